/*
 * Switches portable mode on and off by copying data between the user's data folder and the
 * program's folder. Both directions keep one order: checks, locks, a full copy into a ".partial"
 * folder beside the destination, a rename into place, and last the marker file that decides the
 * mode. A copy or rename that fails drops the partial folder, and the source data is not deleted.
 * PortableOn refuses a destination that holds files, while PortableOff renames it aside. The
 * outcome goes to *result and the sentences for the player to *messages.
 */
#include "runtime/install/portable_mode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "runtime/install/path_rules.h"
#include "runtime/install/game_location.h"

namespace install {

namespace fs = std::filesystem;

namespace {

// Uses lstat so that a dangling link also counts as something occupying the name.
bool SomethingAt(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

bool IsFolder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// Callers pass errno by value as error, so it is captured before any clean-up makes system calls
// of its own. subject is the path attached to the result, apart from the two named in the message.
Result RenameFailure(const fs::path& from, const fs::path& to, int error, const fs::path& subject) {
  return Result(ResultKind::write_error,
                fmt::format("Couldn't rename {} to {} ({}): nothing was changed.", from.string(),
                            to.string(), std::strerror(error)),
                subject.string());
}

// The unfinished copy made afresh beside the place the data goes, and the data folder copied
// into it; on failure nothing of the copy is left.
bool CopyDataIntoUnfinished(Result* result, const fs::path& partial, const fs::path& from,
                            const DataFolderGame& game, CopyStats* stats, Messages* messages) {
  ClearUnfinishedCopy(result, partial, messages);
  if (!result->ok()) return false;
  StartUnfinishedCopy(result, partial);
  if (!result->ok()) return false;
  // A source folder that doesn't exist is no failure: the copy then holds only its marker, stats
  // stay at zero, and DescribeDataCopy later says there was nothing to copy.
  if (IsFolder(from)) {
    CopyDataTree(result, from, partial, game.game_folders, stats, true);
    if (!result->ok()) {
      *result = DropUnfinishedCopy(partial, *result);
      return false;
    }
  }
  return true;
}

}  // namespace

void PortableOn(Result* result, const fs::path& program_folder, const fs::path& user_data_folder,
                const GameCopier& copy_game, Messages* messages, const Manifest& manifest) {
  *result = Result();
  if (program_folder.empty() || !program_folder.is_absolute()) {
    *result = Result(ResultKind::not_found,
                     "Vantrel can't tell which folder it runs from, so it can't make that folder "
                     "portable. Start it with the vantrel.sh in that folder.");
    return;
  }
  // Resolved once here, because the inside-or-same tests below compare text and would miss a
  // folder reached through a link.
  const fs::path root = ComparablePathOrEmpty(program_folder);
  const fs::path data = root / "data";
  const fs::path marker = root / paths::kPortableMarker;
  if (SomethingAt(marker)) {
    *result = Result(ResultKind::destination_not_empty,
                     fmt::format("Portable mode is already on ({} is there): nothing was copied.",
                                 marker.string()),
                     marker.string());
    return;
  }
  // An empty data folder is let through, as the rmdir before the final rename can clear it away.
  if (!IsAbsentOrEmptyFolder(data)) {
    *result = Result(ResultKind::destination_not_empty,
                     fmt::format("{} already holds files (from an earlier portable setup?), so "
                                 "nothing was copied. To use them as they are, create {} yourself. "
                                 "To copy this computer's data instead, move {} somewhere else "
                                 "first.",
                                 data.string(), marker.string(), data.string()),
                     data.string());
    return;
  }
  const fs::path user = ComparablePathOrEmpty(user_data_folder);
  // Copying a folder into a folder inside itself would never end.
  if (IsInsideOrSame(root, user)) {
    *result = Result(ResultKind::destination_not_writable,
                     fmt::format("Vantrel's folder, {}, is inside this computer's data folder "
                                 "({}): nothing was copied. Move Vantrel's folder somewhere else "
                                 "first.",
                                 root.string(), user.string()),
                     root.string());
    return;
  }
  // The user's own data folder isn't portable, so its game-location is read with an empty
  // PortablePaths.
  const DataFolderGame game = FindDataFolderGame(user, paths::PortablePaths{}, manifest);
  // Stops only for a recorded install that can't be used. With no record and no game in the
  // default folder, the switch goes on without one.
  if (game.game.empty() && game.stale_location) {
    *result = Result(
        ResultKind::not_found,
        fmt::format("The game is installed in {}, which isn't there now or isn't a current "
                    "install (a drive not connected?), so nothing was copied. Connect it and try "
                    "again. If it's gone for good, delete {} and try again: Vantrel then installs "
                    "the game into {} at its first start.",
                    game.stale_location->string(), (user / "game-location").string(),
                    (data / "game").string()),
        game.stale_location->string());
    return;
  }
  // A copy of the program running on the data folder could be writing a save right now.
  DataFolderHold hold;
  if (!hold.Take(result, user)) return;

  // Lies in the same folder as data, so the final rename stays within one directory and the
  // finished copy appears under its real name in one step.
  const fs::path partial = root / "data.partial";
  CopyStats stats;
  if (!CopyDataIntoUnfinished(result, partial, user, game, &stats, messages)) return;
  // CopyDataTree left out the game folders, so the install is brought over separately. Wherever it
  // was before, it lands in partial/game, which becomes data/game with the rename.
  if (!game.game.empty()) {
    *result = copy_game(game.game, partial / "game");
    if (!result->ok()) {
      *result = DropUnfinishedCopy(partial, *result);
      return;
    }
  }
  ::unlink((partial / kUnfinishedCopyMarker).c_str());
  // Found absent or empty before the copy; something that arrived since makes the rename fail
  // rather than be deleted.
  ::rmdir(data.c_str());
  if (::rename(partial.c_str(), data.c_str()) != 0) {
    *result = DropUnfinishedCopy(partial, RenameFailure(partial, data, errno, data));
    return;
  }
  // Written only once data is complete, so a failure here leaves portable mode off and keeps the
  // copy. Running the switch again would be refused if data holds anything, hence the advice to
  // create the marker by hand.
  if (!WritePortableMarker(marker)) {
    *result = Result(ResultKind::write_error,
                     fmt::format("The data was copied to {}, but {} couldn't be written. Create it "
                                 "yourself (an empty file will do) to turn portable mode on.",
                                 data.string(), marker.string()),
                     marker.string());
    return;
  }

  DescribeDataCopy(stats, user, data, messages);
  if (!game.game.empty()) {
    messages->push_back(
        fmt::format("Copied the game to {} and checked every file.", (data / "game").string()));
  } else {
    messages->push_back(fmt::format("No installed game was found, so none was copied: Vantrel "
                                    "installs it into {} at its first start.",
                                    (data / "game").string()));
  }
  messages->push_back(fmt::format("Portable mode is on ({}): Vantrel keeps everything in {} now. "
                                  "Move or copy that whole folder to take it all along.",
                                  marker.string(), root.string()));
  // Left out when neither files nor a game were copied, as there are then no old copies to speak
  // of.
  if (stats.files != 0 || !game.game.empty()) {
    std::string game_elsewhere;
    // The game is named separately only when it lies outside the data folder: with user /u, a game
    // in /u/game adds nothing, while one in /mnt/g adds " (and the game in /mnt/g)".
    if (!game.game.empty() && !IsInsideOrSame(ComparablePathOrEmpty(game.game), user)) {
      game_elsewhere = fmt::format(" (and the game in {})", game.game.string());
    }
    messages->push_back(fmt::format("Nothing was removed: the old copies are still in {}{}. Delete "
                                    "them once you're happy with the portable folder, or keep "
                                    "them as a backup.",
                                    user.string(), game_elsewhere));
  }
}

// Copies the portable data back to the user's data folder. Of the portable folder's contents, only
// the marker is removed.
void PortableOff(Result* result, const paths::PortablePaths& portable,
                 const fs::path& user_data_folder, const GameCopier& copy_game, Messages* messages,
                 const Manifest& manifest) {
  *result = Result();
  if (portable.root.empty()) {
    *result = Result(ResultKind::not_found,
                     fmt::format("Portable mode isn't on (there's no {} in Vantrel's folder): "
                                 "nothing to do.",
                                 paths::kPortableMarker));
    return;
  }
  const fs::path root = ComparablePathOrEmpty(portable.root);
  const fs::path data = ComparablePathOrEmpty(portable.data);
  const fs::path target = ComparablePathOrEmpty(user_data_folder);
  const fs::path marker = root / paths::kPortableMarker;
  // The closing message tells the player that root can be deleted, which would take a data folder
  // inside it along.
  if (IsInsideOrSame(target, root)) {
    *result = Result(ResultKind::destination_not_writable,
                     fmt::format("This computer's data folder, {}, is inside Vantrel's folder ({}): "
                                 "nothing was copied. Is XDG_DATA_HOME set to a folder in it?",
                                 target.string(), root.string()),
                     target.string());
    return;
  }
  // Moving the target aside would move the running program's own folder with it.
  if (IsInsideOrSame(root, target)) {
    *result = Result(ResultKind::destination_not_writable,
                     fmt::format("This computer's data folder, {}, holds Vantrel's folder ({}): "
                                 "nothing was copied. Is XDG_DATA_HOME set to a folder above it?",
                                 target.string(), root.string()),
                     target.string());
    return;
  }
  const DataFolderGame game = FindDataFolderGame(data, portable, manifest);
  // Decides what happens to the game: an install under root is copied, because root may be deleted
  // afterwards, while one elsewhere stays put and only has its path recorded.
  const bool game_inside =
      !game.game.empty() && IsInsideOrSame(ComparablePathOrEmpty(game.game), root);

  DataFolderHold hold;
  // The folder being read and the one about to be replaced both need to be free of a running copy.
  // If the second is refused, the destructor of hold frees the first.
  if (!hold.Take(result, data) || !hold.Take(result, target)) return;

  // Added to the text so that the copy sits beside target and not in it: /u/v gives /u/v.partial.
  const fs::path partial(target.string() + ".partial");
  CopyStats stats;
  if (!CopyDataIntoUnfinished(result, partial, data, game, &stats, messages)) return;
  if (game_inside) {
    *result = copy_game(game.game, partial / "game");
    if (!result->ok()) {
      *result = DropUnfinishedCopy(partial, *result);
      return;
    }
  } else if (!game.game.empty()) {
    // CopyDataTree skips the old game-location at the top level, so a fresh one is written. The
    // empty PortablePaths matches how PortableOn reads the record of a folder that isn't portable.
    const fs::path record = partial / "game-location";
    if (!WriteRecordFile(record, paths::StoredPathText(game.game, paths::PortablePaths{}))) {
      *result = DropUnfinishedCopy(
          partial, Result(ResultKind::write_error,
                          fmt::format("Couldn't write {}: nothing was changed.", record.string()),
                          partial.string()));
      return;
    }
  }
  ::unlink((partial / kUnfinishedCopyMarker).c_str());

  // Stays empty unless something is moved out of the way. The steps below test it to know whether
  // there is a folder to put back or a rename to report.
  fs::path aside;
  if (SomethingAt(target)) {
    if (IsAbsentOrEmptyFolder(target)) {
      ::rmdir(target.c_str());
    } else {
      // Anything but an empty folder keeps its contents under a new name, even a plain file in
      // that place.
      aside = BeforePortableOffName(target);
      if (::rename(target.c_str(), aside.c_str()) != 0) {
        *result = DropUnfinishedCopy(partial, RenameFailure(target, aside, errno, target));
        return;
      }
    }
  }
  if (::rename(partial.c_str(), target.c_str()) != 0) {
    // Made before the roll-back, whose own rename could overwrite errno. If the old folder was
    // moved aside, it then gets its name back before the partial copy is dropped.
    const Result failure = RenameFailure(partial, target, errno, target);
    if (!aside.empty()) ::rename(aside.c_str(), target.c_str());
    *result = DropUnfinishedCopy(partial, failure);
    return;
  }
  // Comes last, so a failure in any earlier step leaves portable mode on. If the marker can't be
  // removed, the new data stays at target and the player finishes the switch by deleting the
  // marker.
  if (::unlink(marker.c_str()) != 0) {
    *result = Result(ResultKind::write_error,
                     fmt::format("The data was copied to {}, but {} couldn't be removed ({}). "
                                 "Delete it yourself to turn portable mode off.",
                                 target.string(), marker.string(), std::strerror(errno)),
                     marker.string());
    return;
  }

  // Sentences about the outcome are added only from here on, once the switch has succeeded; until
  // then messages can hold only the note about a deleted unfinished copy.
  if (!aside.empty()) {
    messages->push_back(fmt::format("Renamed the data folder that was already there, {}, to {}: "
                                    "kept as it was. Delete it once you're happy.",
                                    target.string(), aside.string()));
  }
  DescribeDataCopy(stats, data, target, messages);
  // Follows the same three cases as the copy: game copied, game left outside and recorded, or none
  // found.
  if (game_inside) {
    messages->push_back(
        fmt::format("Copied the game to {} and checked every file.", (target / "game").string()));
  } else if (!game.game.empty()) {
    messages->push_back(fmt::format("The game stays where it is, {} (outside Vantrel's folder), "
                                    "and is recorded there.",
                                    game.game.string()));
  } else {
    messages->push_back(
        "No installed game was found, so none was copied: Vantrel installs it at its first start.");
  }
  messages->push_back(fmt::format("Portable mode is off ({} removed): Vantrel uses {} again. "
                                  "Nothing in {} was removed: delete it once you're happy, or keep "
                                  "it as a backup.",
                                  marker.string(), target.string(), root.string()));
}

fs::path BeforePortableOffName(const fs::path& target) {
  return BeforePortableOffNameAt(target, std::time(nullptr));
}

// Gives the first free name for the folder moved aside, stamped in UTC. With now = 0 the name ends
// in ".before-portable-off-19700101-000000"; if that is taken, "-2" is added, then "-3" and so on.
fs::path BeforePortableOffNameAt(const fs::path& target, std::time_t now) {
  std::tm utc {};
  ::gmtime_r(&now, &utc);
  // For a four-digit year the stamp is 8 + 1 + 6 = 15 characters plus the terminator, so it fits.
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  const std::string first = target.string() + ".before-portable-off-" + stamp;
  std::string candidate = first;
  for (int n = 2; SomethingAt(candidate); ++n) candidate = first + "-" + std::to_string(n);
  return candidate;
}

}  // namespace install
