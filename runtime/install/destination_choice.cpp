/*
 * Decides whether a folder the player names can take the game, and words the refusal or notes they
 * see. Two entry points, CheckDestinationFolder and CheckExactDestination, probe the folder into
 * facts and judge those against a context drawn from the manifest. The first may move the
 * destination into a new folder inside the chosen one; the second keeps the folder exactly as
 * given. Both run the reserved-folder rules before the storage rules, and the first refusal ends
 * the judging. CheckDestination runs last, and only on a choice still ok, because it replaces the
 * result and fills in the space plan.
 */
#include "runtime/install/destination_choice.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "runtime/install/path_rules.h"

namespace install {
namespace fs = std::filesystem;
namespace {

// 4,294,967,296 bytes. FAT32's largest file is one byte shorter, so a file of exactly this size
// already doesn't fit and the test against it is >=.
constexpr std::uint64_t kFatFileLimit = 1ull << 32;

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    // ASCII letters only, whatever the locale: 'N' is 78 and becomes 110, 'n'. Other bytes, UTF-8
    // ones included, stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return lower;
}

// The name a player knows a Windows file system by.
std::string WindowsFileSystemName(std::string_view type) {
  const std::string lower = Lower(type);
  if (IsFatFileSystem(lower)) return "FAT32";
  if (lower == "exfat") return "exFAT";
  // The prefix test also takes longer names such as "ntfs3". Linux reports "fuseblk" for block
  // devices mounted through FUSE, as ntfs-3g does.
  if (lower == "fuseblk" || (lower.size() >= 4 && lower.compare(0, 4, "ntfs") == 0)) return "NTFS";
  return std::string(type);
}

// C when it lies in the folder a rule concerns, else D: the player sees the folder they named.
const fs::path& Named(const fs::path& destination, const fs::path& chosen, const fs::path& folder) {
  // Returns a reference to one of its arguments, so both paths must outlive the result. The chosen
  // folder can lie outside while the destination is inside: with folder /a/b, chosen /a and
  // destination /a/b, the message names /a/b.
  return IsInsideOrSame(chosen, folder) ? chosen : destination;
}

// The subject is the destination even where the message names the chosen folder, so the two can
// differ.
Result Reserved(std::string message, const fs::path& destination) {
  return Result(ResultKind::destination_not_writable, std::move(message), destination.string());
}

// A folder parent_ok accepts: there, a folder, and not itself a symbolic link.
bool IsPlainFolder(const fs::path& path) {
  struct stat followed {};
  struct stat entry {};
  // stat follows a link and lstat looks at the entry itself, so a link to a folder passes the
  // first test and fails the last. A missing path fails at once.
  return ::stat(path.c_str(), &followed) == 0 && S_ISDIR(followed.st_mode) &&
         ::lstat(path.c_str(), &entry) == 0 && !S_ISLNK(entry.st_mode);
}

// Refusals of the game folder inside a chosen folder; none when it may be used.
std::optional<Result> CheckGameFolder(const DestinationChoice& choice, const FolderFacts& facts,
                                      const fs::path& game_name, bool macos) {
  // Needs choice.destination to be the game folder already, not the chosen one, since the messages
  // and the result's subject are taken from it.
  const fs::path& destination = choice.destination;
  const std::string text = destination.string();
  auto in_the_way = [&](std::string message, ResultKind kind = ResultKind::destination_not_empty) {
    return Result(kind, std::move(message), text);
  };
  // Links come before the kind: a link to an empty folder has an acceptable kind and would pass
  // the switch below. Whatever it leads to, a link on the way is refused; the cases differ only in
  // what the player is told.
  if (facts.link_on_way) {
    if (facts.link_broken && !facts.link_target.empty()) {
      return in_the_way(fmt::format("{} is a link to {}, which isn't there. Remove the link, or "
                                    "choose another folder.",
                                    text, facts.link_target.string()));
    }
    // Reached only when the target is unknown, as the case above took the broken links with a
    // known one.
    if (facts.link_broken) {
      return in_the_way(fmt::format(
          "{} is a link that leads nowhere. Remove it, or choose another folder.", text));
    }
    if (facts.game_kind == FolderKind::not_a_folder) {
      // An unknown target drops the comma as well, so the text reads "is a link to a file." and
      // not "is a link to a file, ."
      return in_the_way(fmt::format("{} is a link to a file{}{}. Move it, or choose another folder.",
                                    text, facts.link_target.empty() ? "" : ", ",
                                    facts.link_target.string()));
    }
    return in_the_way(fmt::format(
        "{} is a link to {}. Choose that folder itself, or another folder.", text,
        facts.link_target.empty() ? std::string("another folder") : facts.link_target.string()));
  }
  switch (facts.game_kind) {
    case FolderKind::holds_other_files:
      return in_the_way(fmt::format("{} already has a folder named \"{}\" with other files in it. "
                                    "Empty it or move it, or choose another folder.",
                                    choice.chosen.string(), game_name.string()));
    // The one refusal here with another kind: the folder may be fine, but it can't be looked into.
    case FolderKind::unreadable:
      return in_the_way(CantReadMessage(destination, facts.game_error, macos),
                        ResultKind::destination_not_writable);
    case FolderKind::not_a_folder:
      return in_the_way(fmt::format("{} is a file, so the game can't go in a folder of that name. "
                                    "Move it, or choose another folder.",
                                    text));
    // Kinds such as empty and holds_install pass. Whether an existing game folder can be written
    // to is left to CheckChosenFolder, after the reserved and storage rules.
    default:
      return std::nullopt;
  }
}

bool GameFolderExists(FolderKind kind) {
  // The kinds whose own writable flag means something. A missing folder has nothing to write to
  // yet, so its flag must not count against it.
  return kind == FolderKind::empty || kind == FolderKind::holds_install;
}

std::string CantWrite(const fs::path& folder) {
  return fmt::format("Vantrel can't write to {}. Choose another folder.", folder.string());
}

// The installer's own checks, once the rules accepted the folder.
void CheckAcceptedFolder(DestinationChoice* choice, const Manifest& manifest) {
  // CheckDestination's result is assigned over the old one, so running it after a refusal could
  // lose the reason. A refused choice therefore keeps the space plan it came with.
  if (choice->result.ok()) {
    choice->result = CheckDestination(choice->destination, &choice->space, &manifest);
  }
}

}  // namespace

// The choice is taken by value and handed back, keeping its note, notes and destination. Callers
// move it in, so the message and subject must not be read from that same choice: its paths may
// already be empty.
DestinationChoice RefuseDestination(DestinationChoice choice, ResultKind kind, std::string message,
                                    const fs::path& subject) {
  choice.result = Result(kind, std::move(message), subject.string());
  return choice;
}

std::string CantReadMessage(const fs::path& folder, int error, bool macos) {
  // macOS answers EPERM when its privacy settings keep an app out of a folder, which the player
  // can change. Ordinary permission bits give EACCES, which goes to the general message with the
  // system's error text.
  if (macos && error == EPERM) {
    return fmt::format("macOS doesn't let Vantrel use {}. Allow it in System Settings > Privacy & "
                       "Security > Files and Folders, or choose another folder.",
                       folder.string());
  }
  return fmt::format("Vantrel can't read {} ({}). Choose another folder.", folder.string(),
                     ErrorText(error));
}

// Both paths must be normal already, because the equality tests compare them as written. Only the
// destination is judged; the chosen folder just helps pick the name in the message. That is why
// choosing the home folder can succeed: by then the destination is a folder inside it.
Result CheckReservedFolder(const fs::path& destination, const fs::path& chosen,
                           const DestinationContext& context) {
  const fs::path& d = destination;
  if (IsRootPath(d)) {
    return Reserved(fmt::format("{} is the system's root folder. Choose a folder in your home "
                                "folder or on a drive.",
                                d.string()),
                    d);
  }
  if (!context.home.empty() && d == NormalFolderPath(context.home)) {
    return Reserved(
        fmt::format("{} is your home folder itself. Choose a folder in it instead.", d.string()), d);
  }
  const fs::path portable = NormalFolderPath(context.portable_root);
  // A destination inside the portable root skips the program folder rule in the else branch.
  // Without that, a default such as data/game would be refused whenever the program folder
  // contains it. A destination outside the portable root still goes through that rule.
  if (!portable.empty() && IsInsideOrSame(d, portable)) {
    if (d == portable) {
      return Reserved(fmt::format("{} is Vantrel's own folder, which holds the program. Choose a "
                                  "folder inside it, such as {} (where the game goes by "
                                  "default), or another folder.",
                                  portable.string(), (portable / "data" / "game").string()),
                      d);
    }
    // With the portable root /p, /p/lib/x gives the relative path lib/x and first "lib", and is
    // refused. /p/data/game gives first "data" and passes, as does /p/games.
    const fs::path relative = d.lexically_relative(portable);
    const std::string first = relative.begin()->string();
    const fs::path& named = Named(d, chosen, portable);
    if (first == "lib" || first == "licenses") {
      return Reserved(fmt::format("{} is inside Vantrel's {} folder, which holds the program's own "
                                  "files: an update overwrites them. Choose another folder.",
                                  named.string(), first),
                      d);
    }
    if (first == "cache") {
      return Reserved(fmt::format("{} is inside Vantrel's cache folder, which can be deleted at "
                                  "any time. Choose another folder.",
                                  named.string()),
                      d);
    }
    // Compares the whole relative path, not its first part, so data itself is refused while
    // folders inside it are allowed.
    if (relative == "data") {
      return Reserved(fmt::format("{} holds your settings and saves. Choose a folder inside it, "
                                  "such as {} (where the game goes by default), or another folder.",
                                  d.string(), (d / "game").string()),
                      d);
    }
  } else if (const fs::path program = NormalFolderPath(context.program_folder);
             !program.empty() && IsInsideOrSame(d, program)) {
    const fs::path& named = Named(d, chosen, program);
    if (program.extension() == ".app") {
      return Reserved(fmt::format("{} is inside the Vantrel app. The game can't go there: an update "
                                  "replaces the app, and files added to it stop macOS from "
                                  "opening it. Choose another folder.",
                                  named.string()),
                      d);
    }
    // True for the program folder itself, and also when the player chose it and the destination
    // was moved inside: chosen /opt/v with destination /opt/v/x is named as /opt/v. The message
    // below would then give the same path twice.
    if (named == program) {
      return Reserved(fmt::format("{} is Vantrel's own folder. The game can't go there: updating "
                                  "or removing Vantrel replaces that folder. Choose another folder.",
                                  named.string()),
                      d);
    }
    return Reserved(fmt::format("{} is inside Vantrel's own folder, {}. The game can't go there: "
                                "updating or removing Vantrel replaces that folder. Choose another "
                                "folder.",
                                named.string(), program.string()),
                    d);
  }
  // Passing one install folder doesn't end the loop. With installs in /g and /g/sub, /g/sub is
  // allowed as a reinstall of itself but still refused for lying inside /g.
  for (const fs::path& folder : context.install_folders) {
    if (folder.empty()) continue;
    const fs::path installed = NormalFolderPath(folder);
    // The install folder itself passes: a reinstall into the same place.
    if (d == installed || !IsInsideOrSame(d, installed)) continue;
    const fs::path& named = Named(d, chosen, installed);
    // The destination isn't the install folder at this point, so this means the player chose the
    // install folder and the game would go in a folder inside it.
    if (named == installed) {
      return Reserved(fmt::format("{} is the game's own install folder. Choose a folder outside it.",
                                  installed.string()),
                      d);
    }
    return Reserved(fmt::format("{} is inside the game installed in {}. Choose a folder outside it.",
                                named.string(), installed.string()),
                    d);
  }
  return Result();
}

// Refusals return at once, but notes are appended along the way, so a refused choice can still
// carry the portable note. notes must not be null. Messages name the chosen folder, while the
// result's subject is the destination.
Result CheckStorage(const fs::path& destination, const fs::path& chosen, const FolderFacts& facts,
                    const DestinationContext& context, std::vector<std::string>* notes) {
  const fs::path& d = destination;
  const std::string c = chosen.string();
  const fs::path home = NormalFolderPath(context.home);
  auto refuse = [&](std::string message) {
    return Result(ResultKind::destination_not_writable, std::move(message), d.string());
  };

  const fs::path portable = NormalFolderPath(context.portable_root);
  // Only a note: the game works outside the portable folder but is left behind when that folder is
  // moved.
  if (!portable.empty() && !IsInsideOrSame(d, portable)) {
    notes->push_back(fmt::format("This folder is outside Vantrel's folder ({}): in portable mode, "
                                 "the game there won't move with it.",
                                 portable.string()));
  }
  // With an unknown home only the OneDrive flag decides; the two Library folders can't be placed
  // without it.
  if (context.macos &&
      (facts.in_onedrive ||
       (!home.empty() && (IsInsideOrSame(d, home / "Library/Mobile Documents") ||
                          IsInsideOrSame(d, home / "Library/CloudStorage"))))) {
    return refuse(fmt::format("{} is kept in iCloud Drive or another cloud service. The game can't "
                              "go there: macOS would upload its files and can remove the copies on "
                              "this Mac to free space, while the game reads them as it plays. "
                              "Choose a folder outside it.",
                              c));
  }
  if (context.windows && facts.in_onedrive) {
    return refuse(fmt::format("{} is in OneDrive. The game can't go there: OneDrive would upload "
                              "its files and can keep them online only to free space, while the "
                              "game reads them as it plays. Choose a folder outside it.",
                              c));
  }
  if (IsMemoryFileSystem(facts.file_system)) {
    return refuse(fmt::format("{} is kept in memory ({}), which is emptied when {} restarts. Choose "
                              "a folder on a drive.",
                              c, facts.file_system, context.steamos ? "SteamOS" : "the computer"));
  }
  // Both halves are needed. If the largest file is 4,294,967,295 bytes or less, a FAT drive isn't
  // refused here.
  if (IsFatFileSystem(facts.file_system) && context.largest_file >= kFatFileLimit) {
    return refuse(fmt::format("{} is on a drive formatted FAT32, which can't hold files of 4 GB or "
                              "more, and one of the game's files is {}. Choose a drive formatted "
                              "exFAT, NTFS or ext4.",
                              c, FormatSize(context.largest_file)));
  }
  // Matches the exact name that macOS's own read-only driver reports. A type with a longer name
  // isn't refused here.
  if (context.macos && Lower(facts.file_system) == "ntfs") {
    return refuse(fmt::format("{} is on an NTFS drive, which macOS can only read. Choose another "
                              "drive, or one formatted exFAT.",
                              c));
  }
  // Comes after the refusals, so the note's "That's fine" isn't given for a FAT or NTFS drive just
  // turned down.
  if (IsWindowsFileSystem(facts.file_system)) {
    const std::string name = WindowsFileSystemName(facts.file_system);
    notes->push_back(
        context.steamos
            ? fmt::format("This drive is formatted for Windows ({}). That's fine for the game's "
                          "files, but SteamOS doesn't mount such drives in Game Mode by itself, so "
                          "the game would start only in Desktop Mode.",
                          name)
            : fmt::format("This drive is formatted for Windows ({}). That's fine: the game only "
                          "reads its files.",
                          name));
  }
  if (context.macos) {
    bool ask = false;
    // /Volumes/Games has the parent /Volumes and doesn't set ask; /Volumes/Games/x has the parent
    // /Volumes/Games and does. The home folder test below still runs when ask stays false.
    if (d.parent_path() != "/Volumes") ask = IsInsideOrSame(d, "/Volumes");
    if (!ask && !home.empty()) {
      ask = IsInsideOrSame(d, home / "Desktop") || IsInsideOrSame(d, home / "Documents") ||
            IsInsideOrSame(d, home / "Downloads");
    }
    if (ask) {
      notes->push_back(
          "macOS may ask once whether Vantrel can use this folder when the game starts: choose "
          "Allow.");
    }
  }
  return Result();
}

// Works in stages: refuse kinds that can't be used, decide whether the game goes in the folder or
// in a new one inside it, apply the rules to the resulting destination, and test writing last. The
// order settles which message the player sees when several apply.
DestinationChoice CheckChosenFolder(const FolderFacts& facts, const DestinationContext& context) {
  DestinationChoice choice;
  choice.chosen = NormalFolderPath(facts.path);
  choice.destination = choice.chosen;
  // Copies: a refusal moves the choice away.
  const fs::path chosen = choice.chosen;
  const std::string text = chosen.string();

  switch (facts.kind) {
    case FolderKind::unreadable:
      return RefuseDestination(std::move(choice), ResultKind::destination_not_writable,
                               CantReadMessage(chosen, facts.error, context.macos), chosen);
    case FolderKind::not_a_folder:
      return RefuseDestination(std::move(choice), ResultKind::destination_not_empty,
                               fmt::format("{} is a file. Choose a folder.", text), chosen);
    case FolderKind::missing:
      return RefuseDestination(std::move(choice), ResultKind::not_found,
                               fmt::format("{} isn't there any more. If it's on a drive, connect "
                                           "it, or choose another folder.",
                                           text),
                               chosen);
    // A folder that is empty, holds an install or holds other files goes on. Other files are no
    // refusal here, as the game can go in a folder inside.
    default:
      break;
  }
  // Must come before the note is picked: a root holding other files would otherwise get a game
  // folder inside it, and CheckReservedFolder would see that folder and not the root. On Windows a
  // root goes on, so that top_of_drive can place the game on that drive.
  if (IsRootPath(chosen) && !context.windows) {
    return RefuseDestination(std::move(choice), ResultKind::destination_not_writable,
                             fmt::format("{} is the system's root folder. Choose a folder in your "
                                         "home folder or on a drive.",
                                         text),
                             chosen);
  }

  // The first match wins, and a note other than none sends the game into a new folder inside. A
  // drive's top comes first because it also picks the folder's name, even when the drive holds
  // other files. An existing install that is neither a drive's top nor the home folder gets no
  // note, so it is reinstalled in place.
  if (facts.top_of_drive) {
    choice.note = NoteKind::top_of_drive;
  } else if (!context.home.empty() && chosen == NormalFolderPath(context.home)) {
    choice.note = NoteKind::home_folder;
  } else if (facts.kind == FolderKind::holds_other_files) {
    choice.note = NoteKind::holds_other_files;
  } else if (facts.kind == FolderKind::empty && !facts.parent_writable) {
    choice.note = NoteKind::cannot_write_beside;
  } else if (facts.kind == FolderKind::empty && facts.only_hidden_entries && !facts.replaceable) {
    choice.note = NoteKind::kept_in_place;
  }
  const bool inside = choice.note != NoteKind::none;
  if (inside) {
    const fs::path game_name = GameFolderName(choice.note == NoteKind::top_of_drive);
    // Set before CheckGameFolder and the rules below, which all judge choice.destination.
    choice.destination = chosen / game_name;
    if (std::optional<Result> refused = CheckGameFolder(choice, facts, game_name, context.macos)) {
      choice.result = std::move(*refused);
      return choice;
    }
  }
  if (Result r = CheckReservedFolder(choice.destination, chosen, context); !r.ok()) {
    choice.result = std::move(r);
    return choice;
  }
  if (Result r = CheckStorage(choice.destination, chosen, facts, context, &choice.notes); !r.ok()) {
    choice.result = std::move(r);
    return choice;
  }
  // When the game goes inside, only a game folder that already exists is tested here. If it is
  // still missing, this is false and CheckDestination does the testing, on the nearest existing
  // folder.
  const bool cant_write = inside ? GameFolderExists(facts.game_kind) && !facts.game_writable
                                 : !facts.writable;
  if (cant_write) {
    const fs::path destination = choice.destination;
    return RefuseDestination(std::move(choice), ResultKind::destination_not_writable,
                             CantWrite(destination), destination);
  }
  return choice;
}

// Unlike CheckChosenFolder, this never moves the destination or sets a note kind, so folders that
// would get a game folder inside there are refused here or left as they are. parent_ok tells
// whether a missing folder may still be created.
DestinationChoice ExplainExactFolder(const FolderFacts& facts, bool parent_ok,
                                     const DestinationContext& context) {
  DestinationChoice choice;
  const fs::path folder = NormalFolderPath(facts.path);
  choice.chosen = folder;
  choice.destination = folder;
  const std::string text = folder.string();
  // Moves the choice out, so it can run only once and its result must be returned straight away.
  // It reads folder, a separate copy, and not the choice's own paths.
  auto refuse = [&](ResultKind kind, std::string message) {
    return RefuseDestination(std::move(choice), kind, std::move(message), folder);
  };

  // A missing folder with a usable parent isn't refused: it goes on through the reserved and
  // storage rules and skips the writing test.
  if (facts.kind == FolderKind::missing && !parent_ok) {
    return refuse(ResultKind::not_found,
                  fmt::format("{} isn't there now. If it's on a drive or SD card, connect it, or "
                              "choose another folder.",
                              text));
  }
  if (facts.kind == FolderKind::unreadable) {
    return refuse(ResultKind::destination_not_writable,
                  CantReadMessage(folder, facts.error, context.macos));
  }
  if (facts.kind == FolderKind::not_a_folder) {
    return refuse(ResultKind::destination_not_empty,
                  fmt::format("{} is a file. Choose a folder.", text));
  }
  if (Result r = CheckReservedFolder(folder, folder, context); !r.ok()) {
    choice.result = std::move(r);
    return choice;
  }
  // CheckChosenFolder would put the game in a folder on the drive; here the path is fixed, so the
  // player has to name one.
  if (facts.top_of_drive) {
    return refuse(ResultKind::destination_not_writable,
                  fmt::format("{} is a whole drive. Choose a folder on it instead.", text));
  }
  if (Result r = CheckStorage(folder, folder, facts, context, &choice.notes); !r.ok()) {
    choice.result = std::move(r);
    return choice;
  }
  if (GameFolderExists(facts.kind)) {
    if (!facts.writable) return refuse(ResultKind::destination_not_writable, CantWrite(folder));
    // The counterpart of kept_in_place: the same test, but a refusal that suggests a folder
    // inside. An empty folder may still hold dot entries, and on their own they don't cause a
    // refusal when the folder is replaceable.
    if (facts.kind == FolderKind::empty && facts.only_hidden_entries && !facts.replaceable) {
      return refuse(ResultKind::destination_not_writable,
                    fmt::format("macOS keeps {} in place, so the game can't take its place. Choose "
                                "a new folder inside it, such as {}.",
                                text, (folder / "Vantrel Kelvane Game").string()));
    }
  }
  // A folder holding other files is left to the installer's own checks.
  return choice;
}

std::string DestinationNote(const DestinationChoice& choice) {
  // A root such as / has no last part, so the whole path is shown. For /mnt/games the name is just
  // "games".
  const std::string name = choice.chosen.has_filename() ? choice.chosen.filename().string()
                                                        : choice.chosen.string();
  switch (choice.note) {
    case NoteKind::holds_other_files:
      return fmt::format("{} already holds other files, so the game goes in a new folder inside it.",
                         name);
    case NoteKind::top_of_drive:
      return fmt::format("That's the top of the drive {}, so the game goes in a folder on it.", name);
    case NoteKind::home_folder:
      return "That's your home folder, so the game goes in a new folder inside it.";
    case NoteKind::cannot_write_beside:
      return fmt::format("Vantrel can't write next to {}, so the game goes in a new folder inside it.",
                         name);
    case NoteKind::kept_in_place:
      return fmt::format("macOS keeps {} in place, so the game goes in a new folder inside it.", name);
    // Covers none: an empty string means the game goes in the chosen folder itself.
    default:
      return {};
  }
}

// The player picked this folder, so the destination may end up inside it; callers must use the
// returned destination, not the folder they passed.
DestinationChoice CheckDestinationFolder(const fs::path& folder, const Manifest& manifest) {
  const DestinationContext context = GetDestinationContext(manifest);
  const FolderFacts facts = ProbeFolder(folder);
  DestinationChoice choice = CheckChosenFolder(facts, context);
  CheckAcceptedFolder(&choice, manifest);
  return choice;
}

// allow_missing accepts a missing folder without looking at its parent. Otherwise the parent must
// exist and not be a link, so an unplugged drive is reported as not there now.
DestinationChoice CheckExactDestination(const fs::path& folder, bool allow_missing,
                                        const Manifest& manifest) {
  const FolderFacts facts = ProbeFolder(folder);
  // Every drive here is a mount point: the parent need only be a folder that isn't a link.
  const bool parent_ok = allow_missing || IsPlainFolder(facts.path.parent_path());
  const DestinationContext context = GetDestinationContext(manifest);
  DestinationChoice choice = ExplainExactFolder(facts, parent_ok, context);
  CheckAcceptedFolder(&choice, manifest);
  return choice;
}

}  // namespace install
