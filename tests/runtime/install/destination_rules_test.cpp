// The destination rules: one table over facts and context records that reaches every
// refusal, note and added sentence, under this build's flags and with the macOS, SteamOS and
// Windows ones; then the two entry points on real folders (the home folder, the root, a
// folder in memory, a parent that can't be written, portable mode, the program's and the
// install folders, what lies where the game folder would go, a folder not there yet).
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/install/destination_choice.h"
#include "runtime/install/path_rules.h"
#include "runtime/install/verify.h"
#include "runtime/paths.h"
#include "tests/runtime/install/install_test_util.h"
#include "tests/runtime/install/own_folders.h"
#include "tests/support/unprivileged_child.h"

namespace install {
namespace {

namespace fs = std::filesystem;
using install_test::WriteText;

// The folder most rows choose. It lies in the context's home folder but outside the program's
// folder and both install folders, so it meets no reserved-folder rule by itself. A row that
// changes one fact therefore shows the effect of that fact alone. Moving it under one of those
// folders would change the expected result of many rows at once.
const std::string kGames = "/home/player/Games";
// Where the game goes when it gets a new folder inside the chosen one. At the top of a drive the
// expected place has two levels instead, "Vantrel Kelvane/game", so those rows spell out their
// destination. It is built from kGames, which must stay defined above it: globals in one source
// file are initialized in the order they are written.
const std::string kGame = kGames + "/Vantrel Kelvane Game";
// The first entry of the context's install folders. Rows use it as the chosen path too, to tell
// the folder itself (a reinstall, accepted by the exact check) from other files found in it
// (refused).
const std::string kInstalled = "/home/player/.local/share/Vantrel Kelvane/game";

// Makes a new context for each row, so a row can change it without touching the next one. The
// platform flags and the portable root aren't set here and keep the record's defaults; a row that
// needs macOS, Windows, SteamOS or portable mode sets that itself.
DestinationContext LinuxContext() {
  DestinationContext context;
  context.home = "/home/player";
  context.program_folder = "/opt/vantrel";
  // One install in the data folder and one recorded elsewhere, so the rules have to look through
  // the whole list and not only at its first entry. The portable rows replace the list, since
  // their install lies in the program's data folder.
  context.install_folders = {kInstalled, "/srv/recorded"};
  // Far below the 4 GB limit of FAT32, so a FAT drive is refused only when a row raises this. The
  // rows test both sides of the limit: 1ull << 32 is 4294967296 bytes, which is refused and shown
  // as 4.29 GB, while one byte less is accepted with a note.
  context.largest_file = 1000;
  return context;
}

// The facts of a folder that passes every rule: with nothing changed, the first row expects it as
// its own destination, with no message and no note. Fields not set here keep the record's
// defaults, and the rows lean on those, for example on the folder and its parent being writable.
FolderFacts EmptyFolder(const std::string& path = kGames) {
  FolderFacts facts;
  facts.path = path;
  facts.kind = FolderKind::empty;
  // A file system that brings neither a refusal nor a note. With exfat or ntfs3 here, a Windows
  // note would turn up in rows that test something else.
  facts.file_system = "ext4";
  return facts;
}

// Takes the reason from strerror, so the expected text follows the wording of the C library the
// test runs with. The row whose error is 0 expects the text for EACCES, because the text for 0
// describes no error and would tell the user nothing. EPERM uses this sentence too, except under
// the macOS flag, where the message points to System Settings instead.
std::string CantRead(const std::string& folder, int error) {
  return fmt::format("Vantrel can't read {} ({}). Choose another folder.", folder,
                     std::strerror(error));
}

// The type is the file system's name as the facts give it, tmpfs or ramfs, while the last argument
// says what restarts: "the computer", or "SteamOS" under that flag. The test on the real /dev/shm
// uses the same sentence, so the table and the entry point are held to one wording.
std::string Memory(const std::string& folder, const char* type, const char* system) {
  return fmt::format("{} is kept in memory ({}), which is emptied when {} restarts. Choose a folder "
                     "on a drive.",
                     folder, type, system);
}

// Takes the name shown to the user, which is not the one in the facts: vfat is shown as FAT32,
// exfat as exFAT, and both fuseblk and ntfs3 as NTFS. Under the SteamOS flag the note has another
// ending, which its row spells out.
std::string WindowsNote(const char* name) {
  return fmt::format("This drive is formatted for Windows ({}). That's fine: the game only reads "
                     "its files.",
                     name);
}

// Starts with a space because it is joined directly to the path. Under the macOS flag three cases
// share it: the OneDrive fact, a path in Library/Mobile Documents and one in Library/CloudStorage.
// The OneDrive fact has a sentence of its own under the Windows flag, and with neither flag it
// refuses nothing.
const std::string kICloud =
    " is kept in iCloud Drive or another cloud service. The game can't go there: macOS would "
    "upload its files and can remove the copies on this Mac to free space, while the game reads "
    "them as it plays. Choose a folder outside it.";
// A note on an accepted folder, not a refusal. The macOS rows expect it inside a mounted volume
// (/Volumes/Disk/Games) and in Documents, but not for the volume's top itself or for other places
// in the home folder.
const std::string kAllow =
    "macOS may ask once whether Vantrel can use this folder when the game starts: choose Allow.";

// One row of the table. The defaults describe an accepted folder with no note, so a row states
// only what differs from that. The rows use designated initializers, which must follow the order
// of the fields here: moving a field breaks the rows that name it, and a new one has to be written
// in its place in that order.
struct RuleCase {
  // Shown with a failed check, where it is the quickest way to tell which row failed, since all
  // rows share the same checks.
  const char* name;
  bool exact = false;     // ExplainExactFolder, else CheckChosenFolder
  // Matters for a folder that is missing: with false the exact check answers not_found, as the
  // folder may be on a drive that isn't connected, and with true it accepts the folder, which can
  // then be made. The rows for chosen folders never use it.
  bool parent_ok = true;  // of the exact check
  // Changes the baseline facts and context in place before the rule runs. Every row needs one,
  // even if it does nothing, because calling an empty std::function throws. The lambdas that use
  // the helper "other" hold it by reference, which works because the helper and the table live in
  // the same function.
  std::function<void(FolderFacts&, DestinationContext&)> set;
  // With none the folder is accepted, and the row then expects an empty message and an empty
  // subject.
  ResultKind kind = ResultKind::none;
  std::string message;
  // Compared on refused rows too. The place for the game is reported along with the refusal, so a
  // row can expect both: the portable licenses folder is refused, and still has holds_other_files
  // and a destination inside it.
  NoteKind note = NoteKind::none;
  std::string destination;  // empty: the facts' path
  // Compared as a whole list, so the order counts, and a row that leaves it empty also proves that
  // no note was added.
  std::vector<std::string> notes;
  // Checked only when the folder is accepted. Text given on a refused row would never be compared.
  std::string note_text;
};

void Path(FolderFacts& f, const std::string& path) { f.path = path; }

// The paths are made up, and the facts say what would be found there, so one machine can go
// through the cases of three other systems. The checks in the loop are EXPECT ones: a failing row
// is reported and the rest still run. A new rule needs a new row here, with a neighbour that just
// escapes it where there is a limit.
TEST(DestinationRules, EveryRefusalNoteAndSentence) {
  using K = ResultKind;
  using F = FolderFacts;
  using C = DestinationContext;
  // The sentence uses the folder's last name, Games, and not its whole path, so it fits only rows
  // that keep the default folder. The row for /opt/vantrel/data expects the same sentence with
  // "data".
  const std::string other_files = "Games already holds other files, so the game goes in a new "
                                  "folder inside it.";
  // Makes the chosen folder one that can't be the destination itself, so the game's place becomes
  // a folder inside it. Every row that sets link_on_way or game_kind calls this first, because
  // those facts describe that inner folder.
  auto other = [](F& f) { f.kind = FolderKind::holds_other_files; };
  // Many rows work in pairs. The home folder is accepted when chosen, with a new folder inside it,
  // but refused as the exact destination. Other rows settle which rule wins when two apply: a
  // drive's top that holds other files gets the note top_of_drive, and / is refused as the
  // system's root although it is also marked as a drive's top, unless the Windows flag is set.
  // Changing the order of the rules shows up in these rows first.
  const RuleCase cases[] = {
      // Where the game goes in a chosen folder.
      {.name = "an empty folder is the destination itself", .set = [](F&, C&) {}},
      {.name = "an install is used as it is", .set = [](F& f, C&) { f.kind = FolderKind::holds_install; }},
      {.name = "only hidden entries, replaceable",
       .set = [](F& f, C&) { f.only_hidden_entries = true; }},
      {.name = "other files: a new folder inside", .set = [&](F& f, C&) { other(f); },
       .note = NoteKind::holds_other_files, .destination = kGame, .note_text = other_files},
      {.name = "nothing can be written beside an empty folder",
       .set = [](F& f, C&) { f.parent_writable = false; }, .note = NoteKind::cannot_write_beside,
       .destination = kGame,
       .note_text = "Vantrel can't write next to Games, so the game goes in a new folder inside it."},
      {.name = "only hidden entries, kept in place",
       .set = [](F& f, C&) { f.only_hidden_entries = true; f.replaceable = false; },
       .note = NoteKind::kept_in_place, .destination = kGame,
       .note_text = "macOS keeps Games in place, so the game goes in a new folder inside it."},
      {.name = "the top of a drive",
       .set = [&](F& f, C&) { Path(f, "/media/usb"); other(f); f.top_of_drive = true; },
       .note = NoteKind::top_of_drive, .destination = "/media/usb/Vantrel Kelvane/game",
       .note_text = "That's the top of the drive usb, so the game goes in a folder on it."},
      {.name = "the home folder", .set = [&](F& f, C&) { Path(f, "/home/player"); other(f); },
       .note = NoteKind::home_folder, .destination = "/home/player/Vantrel Kelvane Game",
       .note_text = "That's your home folder, so the game goes in a new folder inside it."},
      {.name = "the root is the system's here",
       .set = [&](F& f, C&) { Path(f, "/"); other(f); f.top_of_drive = true; },
       .kind = K::destination_not_writable,
       .message = "/ is the system's root folder. Choose a folder in your home folder or on a "
                  "drive."},
      {.name = "the root is a drive's top under the Windows flag",
       .set = [&](F& f, C& c) { Path(f, "/"); other(f); f.top_of_drive = true; c.windows = true; },
       .note = NoteKind::top_of_drive, .destination = "/Vantrel Kelvane/game",
       .note_text = "That's the top of the drive /, so the game goes in a folder on it."},
      {.name = "unreadable",
       .set = [](F& f, C&) { f.kind = FolderKind::unreadable; f.error = EACCES; },
       .kind = K::destination_not_writable, .message = CantRead(kGames, EACCES)},
      {.name = "unreadable with no number",
       .set = [](F& f, C&) { f.kind = FolderKind::unreadable; f.error = 0; },
       .kind = K::destination_not_writable, .message = CantRead(kGames, EACCES)},
      {.name = "not permitted",
       .set = [](F& f, C&) { f.kind = FolderKind::unreadable; f.error = EPERM; },
       .kind = K::destination_not_writable, .message = CantRead(kGames, EPERM)},
      {.name = "not permitted on macOS",
       .set = [](F& f, C& c) { f.kind = FolderKind::unreadable; f.error = EPERM; c.macos = true; },
       .kind = K::destination_not_writable,
       .message = "macOS doesn't let Vantrel use " + kGames + ". Allow it in System Settings > "
                  "Privacy & Security > Files and Folders, or choose another folder."},
      {.name = "a file", .set = [](F& f, C&) { f.kind = FolderKind::not_a_folder; },
       .kind = K::destination_not_empty, .message = kGames + " is a file. Choose a folder."},
      {.name = "gone", .set = [](F& f, C&) { f.kind = FolderKind::missing; }, .kind = K::not_found,
       .message = kGames + " isn't there any more. If it's on a drive, connect it, or choose "
                  "another folder."},

      // What lies where the game folder would go.
      {.name = "a dangling link with its target",
       .set = [&](F& f, C&) {
         // Two facts together: link_on_way says a link lies in the game folder's place,
         // link_broken that nothing is at its end. The target only adds the path to the message;
         // the next row leaves it out and expects "leads nowhere" instead.
         other(f); f.link_on_way = f.link_broken = true; f.link_target = "/media/gone/Games";
       },
       .kind = K::destination_not_empty,
       .message = kGame + " is a link to /media/gone/Games, which isn't there. Remove the link, "
                  "or choose another folder.",
       .note = NoteKind::holds_other_files, .destination = kGame},
      {.name = "a dangling link that can't be read",
       .set = [&](F& f, C&) { other(f); f.link_on_way = f.link_broken = true; },
       .kind = K::destination_not_empty,
       .message = kGame + " is a link that leads nowhere. Remove it, or choose another folder.",
       .note = NoteKind::holds_other_files, .destination = kGame},
      {.name = "a link to a file",
       .set = [&](F& f, C&) {
         // With a link on the way, game_kind tells what the link leads to, here a file. The same
         // kind without a link means the file itself has the game folder's name, and a later row
         // expects another sentence for that.
         other(f); f.link_on_way = true; f.game_kind = FolderKind::not_a_folder;
         f.link_target = "/srv/file";
       },
       .kind = K::destination_not_empty,
       .message = kGame + " is a link to a file, /srv/file. Move it, or choose another folder.",
       .note = NoteKind::holds_other_files, .destination = kGame},
      {.name = "a link to a file, target unknown",
       .set = [&](F& f, C&) { other(f); f.link_on_way = true; f.game_kind = FolderKind::not_a_folder; },
       .kind = K::destination_not_empty,
       .message = kGame + " is a link to a file. Move it, or choose another folder.",
       .note = NoteKind::holds_other_files, .destination = kGame},
      {.name = "a link to a folder",
       .set = [&](F& f, C&) {
         // A link is refused even when it leads to an empty folder, and the message sends the user
         // to that folder instead. A real empty folder in the same place is accepted, as the test
         // on real folders shows.
         other(f); f.link_on_way = true; f.game_kind = FolderKind::empty; f.link_target = "/srv/games";
       },
       .kind = K::destination_not_empty,
       .message = kGame + " is a link to /srv/games. Choose that folder itself, or another folder.",
       .note = NoteKind::holds_other_files, .destination = kGame},
      {.name = "a link, target unknown", .set = [&](F& f, C&) { other(f); f.link_on_way = true; },
       .kind = K::destination_not_empty,
       .message = kGame + " is a link to another folder. Choose that folder itself, or another "
                  "folder.",
       .note = NoteKind::holds_other_files, .destination = kGame},
      {.name = "a game folder with other files",
       .set = [&](F& f, C&) { other(f); f.game_kind = FolderKind::holds_other_files; },
       .kind = K::destination_not_empty,
       .message = kGames + " already has a folder named \"Vantrel Kelvane Game\" with other files "
                  "in it. Empty it or move it, or choose another folder.",
       .note = NoteKind::holds_other_files, .destination = kGame},
      {.name = "a game folder with other files at the top of a drive",
       .set = [&](F& f, C&) {
         // At a drive's top the game's place has two levels, so the message has to quote "Vantrel
         // Kelvane/game" and not the one-level name. This guards against a refusal that names a
         // folder other than the one that was looked at.
         Path(f, "/media/usb"); other(f); f.top_of_drive = true;
         f.game_kind = FolderKind::holds_other_files;
       },
       .kind = K::destination_not_empty,
       .message = "/media/usb already has a folder named \"Vantrel Kelvane/game\" with other files "
                  "in it. Empty it or move it, or choose another folder.",
       .note = NoteKind::top_of_drive, .destination = "/media/usb/Vantrel Kelvane/game"},
      {.name = "an unreadable game folder",
       .set = [&](F& f, C&) { other(f); f.game_kind = FolderKind::unreadable; f.game_error = EACCES; },
       .kind = K::destination_not_writable, .message = CantRead(kGame, EACCES),
       .note = NoteKind::holds_other_files, .destination = kGame},
      {.name = "a file named as the game folder",
       .set = [&](F& f, C&) { other(f); f.game_kind = FolderKind::not_a_folder; },
       .kind = K::destination_not_empty,
       .message = kGame + " is a file, so the game can't go in a folder of that name. Move it, or "
                  "choose another folder.",
       .note = NoteKind::holds_other_files, .destination = kGame},
      {.name = "an empty game folder that can't be written",
       .set = [&](F& f, C&) { other(f); f.game_kind = FolderKind::empty; f.game_writable = false; },
       .kind = K::destination_not_writable,
       .message = "Vantrel can't write to " + kGame + ". Choose another folder.",
       .note = NoteKind::holds_other_files, .destination = kGame},
      {.name = "a game folder holding an install",
       .set = [&](F& f, C&) { other(f); f.game_kind = FolderKind::holds_install; },
       .note = NoteKind::holds_other_files, .destination = kGame, .note_text = other_files},
      {.name = "a game folder not there yet isn't tested for writing",
       .set = [&](F& f, C&) { other(f); f.game_writable = false; f.writable = false; },
       .note = NoteKind::holds_other_files, .destination = kGame, .note_text = other_files},
      {.name = "a chosen folder that can't be written",
       .set = [](F& f, C&) { f.writable = false; }, .kind = K::destination_not_writable,
       .message = "Vantrel can't write to " + kGames + ". Choose another folder."},

      // Reserved folders.
      {.name = "exact: the root", .exact = true, .set = [](F& f, C&) { Path(f, "/"); },
       .kind = K::destination_not_writable,
       .message = "/ is the system's root folder. Choose a folder in your home folder or on a "
                  "drive."},
      {.name = "exact: the home folder", .exact = true,
       .set = [](F& f, C&) { Path(f, "/home/player"); }, .kind = K::destination_not_writable,
       .message = "/home/player is your home folder itself. Choose a folder in it instead."},
      {.name = "exact: the portable folder", .exact = true,
       .set = [](F& f, C& c) { Path(f, "/opt/vantrel"); c.portable_root = "/opt/vantrel"; },
       .kind = K::destination_not_writable,
       .message = "/opt/vantrel is Vantrel's own folder, which holds the program. Choose a folder "
                  "inside it, such as /opt/vantrel/data/game (where the game goes by default), or "
                  "another folder."},
      {.name = "exact: inside the portable lib", .exact = true,
       .set = [](F& f, C& c) { Path(f, "/opt/vantrel/lib/x"); c.portable_root = "/opt/vantrel"; },
       .kind = K::destination_not_writable,
       .message = "/opt/vantrel/lib/x is inside Vantrel's lib folder, which holds the program's "
                  "own files: an update overwrites them. Choose another folder."},
      {.name = "chosen: the portable licenses, named as chosen",
       .set = [&](F& f, C& c) { Path(f, "/opt/vantrel/licenses"); other(f); c.portable_root = "/opt/vantrel"; },
       .kind = K::destination_not_writable,
       .message = "/opt/vantrel/licenses is inside Vantrel's licenses folder, which holds the "
                  "program's own files: an update overwrites them. Choose another folder.",
       .note = NoteKind::holds_other_files,
       .destination = "/opt/vantrel/licenses/Vantrel Kelvane Game"},
      {.name = "exact: the portable cache", .exact = true,
       .set = [](F& f, C& c) { Path(f, "/opt/vantrel/cache"); c.portable_root = "/opt/vantrel"; },
       .kind = K::destination_not_writable,
       .message = "/opt/vantrel/cache is inside Vantrel's cache folder, which can be deleted at "
                  "any time. Choose another folder."},
      {.name = "exact: the portable data", .exact = true,
       .set = [](F& f, C& c) { Path(f, "/opt/vantrel/data"); c.portable_root = "/opt/vantrel"; },
       .kind = K::destination_not_writable,
       .message = "/opt/vantrel/data holds your settings and saves. Choose a folder inside it, "
                  "such as /opt/vantrel/data/game (where the game goes by default), or another "
                  "folder."},
      {.name = "chosen: the portable data holding files gets a folder inside",
       .set = [&](F& f, C& c) { Path(f, "/opt/vantrel/data"); other(f); c.portable_root = "/opt/vantrel"; },
       .note = NoteKind::holds_other_files, .destination = "/opt/vantrel/data/Vantrel Kelvane Game",
       .note_text = "data already holds other files, so the game goes in a new folder inside it."},
      {.name = "exact: the portable install folder (a reinstall)", .exact = true,
       .set = [](F& f, C& c) {
         // The portable root and the program's folder are the same path here. Without portable
         // mode anything inside the program's folder is refused, as the row for /opt/vantrel/games
         // shows; with it, data/game must pass, or the default place could never be used. The
         // install list is replaced so that this folder counts as the install, which the exact
         // check accepts as a reinstall.
         Path(f, "/opt/vantrel/data/game"); c.portable_root = "/opt/vantrel";
         c.install_folders = {"/opt/vantrel/data/game"};
       }},
      {.name = "exact: inside the portable install folder", .exact = true,
       .set = [](F& f, C& c) {
         // One level below the install that the previous row accepts. The folder itself may be
         // installed into again, but nothing may go inside it, and the message names both paths so
         // the user can see which install is in the way.
         Path(f, "/opt/vantrel/data/game/sub"); c.portable_root = "/opt/vantrel";
         c.install_folders = {"/opt/vantrel/data/game"};
       },
       .kind = K::destination_not_writable,
       .message = "/opt/vantrel/data/game/sub is inside the game installed in "
                  "/opt/vantrel/data/game. Choose a folder outside it."},
      {.name = "portable, a folder outside it",
       .set = [](F&, C& c) { c.portable_root = "/opt/vantrel"; },
       .notes = {"This folder is outside Vantrel's folder (/opt/vantrel): in portable mode, the "
                 "game there won't move with it."}},
      {.name = "exact: inside the app", .exact = true,
       .set = [](F& f, C& c) {
         // The row sets no platform flag, only the path and a program folder that ends in .app,
         // and expects the app's own sentence instead of the plain one about Vantrel's folder.
         Path(f, "/Applications/Vantrel.app/Contents"); c.program_folder = "/Applications/Vantrel.app";
       },
       .kind = K::destination_not_writable,
       .message = "/Applications/Vantrel.app/Contents is inside the Vantrel app. The game can't go "
                  "there: an update replaces the app, and files added to it stop macOS from "
                  "opening it. Choose another folder."},
      {.name = "exact: the program's folder", .exact = true,
       .set = [](F& f, C&) { Path(f, "/opt/vantrel"); }, .kind = K::destination_not_writable,
       .message = "/opt/vantrel is Vantrel's own folder. The game can't go there: updating or "
                  "removing Vantrel replaces that folder. Choose another folder."},
      {.name = "chosen: the program's folder holding files, named as chosen",
       .set = [&](F& f, C&) { Path(f, "/opt/vantrel"); other(f); },
       .kind = K::destination_not_writable,
       .message = "/opt/vantrel is Vantrel's own folder. The game can't go there: updating or "
                  "removing Vantrel replaces that folder. Choose another folder.",
       .note = NoteKind::holds_other_files, .destination = "/opt/vantrel/Vantrel Kelvane Game"},
      {.name = "exact: inside the program's folder", .exact = true,
       .set = [](F& f, C&) { Path(f, "/opt/vantrel/games"); }, .kind = K::destination_not_writable,
       .message = "/opt/vantrel/games is inside Vantrel's own folder, /opt/vantrel. The game can't "
                  "go there: updating or removing Vantrel replaces that folder. Choose another "
                  "folder."},
      {.name = "chosen: the install folder holding files, named as chosen",
       .set = [&](F& f, C&) { Path(f, kInstalled); other(f); }, .kind = K::destination_not_writable,
       .message = kInstalled + " is the game's own install folder. Choose a folder outside it.",
       .note = NoteKind::holds_other_files, .destination = kInstalled + "/Vantrel Kelvane Game"},
      {.name = "exact: the install folder (a reinstall)", .exact = true,
       .set = [](F& f, C&) { Path(f, kInstalled); }},
      {.name = "exact: inside the recorded install, an empty entry skipped", .exact = true,
       .set = [](F& f, C& c) { Path(f, "/srv/recorded/sub"); c.install_folders = {"", "/srv/recorded"}; },
       .kind = K::destination_not_writable,
       .message = "/srv/recorded/sub is inside the game installed in /srv/recorded. Choose a "
                  "folder outside it."},

      // The exact folder itself.
      {.name = "exact: missing where its parent isn't a plain folder", .exact = true,
       .parent_ok = false, .set = [](F& f, C&) { f.kind = FolderKind::missing; },
       .kind = K::not_found,
       .message = kGames + " isn't there now. If it's on a drive or SD card, connect it, or choose "
                  "another folder."},
      {.name = "exact: missing in a plain folder", .exact = true,
       .set = [](F& f, C&) { f.kind = FolderKind::missing; }},
      {.name = "exact: unreadable", .exact = true,
       .set = [](F& f, C&) { f.kind = FolderKind::unreadable; f.error = EACCES; },
       .kind = K::destination_not_writable, .message = CantRead(kGames, EACCES)},
      {.name = "exact: a file", .exact = true, .set = [](F& f, C&) { f.kind = FolderKind::not_a_folder; },
       .kind = K::destination_not_empty, .message = kGames + " is a file. Choose a folder."},
      {.name = "exact: a whole drive", .exact = true,
       .set = [](F& f, C&) { Path(f, "/media/usb"); f.top_of_drive = true; },
       .kind = K::destination_not_writable,
       .message = "/media/usb is a whole drive. Choose a folder on it instead."},
      {.name = "exact: an empty folder that can't be written", .exact = true,
       .set = [](F& f, C&) { f.writable = false; }, .kind = K::destination_not_writable,
       .message = "Vantrel can't write to " + kGames + ". Choose another folder."},
      {.name = "exact: an install that can't be written", .exact = true,
       .set = [](F& f, C&) { f.kind = FolderKind::holds_install; f.writable = false; },
       .kind = K::destination_not_writable,
       .message = "Vantrel can't write to " + kGames + ". Choose another folder."},
      {.name = "exact: other files are left to the installer's checks", .exact = true,
       .set = [&](F& f, C&) { other(f); f.writable = false; }},
      {.name = "exact: kept in place", .exact = true,
       .set = [](F& f, C&) { f.only_hidden_entries = true; f.replaceable = false; },
       .kind = K::destination_not_writable,
       .message = "macOS keeps " + kGames + " in place, so the game can't take its place. Choose a "
                  "new folder inside it, such as " + kGame + "."},

      // Storage.
      {.name = "in memory, named as chosen",
       .set = [&](F& f, C&) { other(f); f.file_system = "tmpfs"; },
       .kind = K::destination_not_writable, .message = Memory(kGames, "tmpfs", "the computer"),
       .note = NoteKind::holds_other_files, .destination = kGame},
      {.name = "exact: in memory on SteamOS", .exact = true,
       .set = [](F& f, C& c) { f.file_system = "ramfs"; c.steamos = true; },
       .kind = K::destination_not_writable, .message = Memory(kGames, "ramfs", "SteamOS")},
      {.name = "exact: FAT with a file of 4 GB", .exact = true,
       .set = [](F& f, C& c) { f.file_system = "vfat"; c.largest_file = 1ull << 32; },
       .kind = K::destination_not_writable,
       .message = kGames + " is on a drive formatted FAT32, which can't hold files of 4 GB or "
                  "more, and one of the game's files is 4.29 GB. Choose a drive formatted exFAT, "
                  "NTFS or ext4."},
      {.name = "exact: FAT with smaller files", .exact = true,
       .set = [](F& f, C& c) { f.file_system = "vfat"; c.largest_file = (1ull << 32) - 1; },
       .notes = {WindowsNote("FAT32")}},
      {.name = "exact: exFAT", .exact = true, .set = [](F& f, C&) { f.file_system = "exfat"; },
       .notes = {WindowsNote("exFAT")}},
      {.name = "exact: NTFS through FUSE", .exact = true,
       .set = [](F& f, C&) { f.file_system = "fuseblk"; }, .notes = {WindowsNote("NTFS")}},
      {.name = "exact: the kernel's NTFS", .exact = true,
       .set = [](F& f, C&) { f.file_system = "ntfs3"; }, .notes = {WindowsNote("NTFS")}},
      {.name = "exact: a Windows drive on SteamOS", .exact = true,
       .set = [](F& f, C& c) { f.file_system = "exfat"; c.steamos = true; },
       .notes = {"This drive is formatted for Windows (exFAT). That's fine for the game's files, "
                 "but SteamOS doesn't mount such drives in Game Mode by itself, so the game would "
                 "start only in Desktop Mode."}},
      {.name = "exact: NTFS on macOS", .exact = true,
       .set = [](F& f, C& c) { f.file_system = "NTFS"; c.macos = true; },
       .kind = K::destination_not_writable,
       .message = kGames + " is on an NTFS drive, which macOS can only read. Choose another drive, "
                  "or one formatted exFAT."},
      {.name = "exact: OneDrive on macOS", .exact = true,
       .set = [](F& f, C& c) { f.in_onedrive = true; c.macos = true; },
       .kind = K::destination_not_writable, .message = kGames + kICloud},
      {.name = "exact: iCloud Drive on macOS", .exact = true,
       .set = [](F& f, C& c) { Path(f, "/home/player/Library/Mobile Documents/x"); c.macos = true; },
       .kind = K::destination_not_writable,
       .message = "/home/player/Library/Mobile Documents/x" + kICloud},
      {.name = "chosen: cloud storage on macOS, named as chosen",
       .set = [&](F& f, C& c) { Path(f, "/home/player/Library/CloudStorage"); other(f); c.macos = true; },
       .kind = K::destination_not_writable, .message = "/home/player/Library/CloudStorage" + kICloud,
       .note = NoteKind::holds_other_files,
       .destination = "/home/player/Library/CloudStorage/Vantrel Kelvane Game"},
      {.name = "exact: OneDrive on Windows", .exact = true,
       .set = [](F& f, C& c) { f.in_onedrive = true; c.windows = true; },
       .kind = K::destination_not_writable,
       .message = kGames + " is in OneDrive. The game can't go there: OneDrive would upload its "
                  "files and can keep them online only to free space, while the game reads them "
                  "as it plays. Choose a folder outside it."},
      {.name = "exact: OneDrive here", .exact = true, .set = [](F& f, C&) { f.in_onedrive = true; }},
      {.name = "exact: a mounted volume's top on macOS", .exact = true,
       .set = [](F& f, C& c) { Path(f, "/Volumes/Disk"); c.macos = true; }},
      {.name = "exact: inside a mounted volume on macOS", .exact = true,
       .set = [](F& f, C& c) { Path(f, "/Volumes/Disk/Games"); c.macos = true; }, .notes = {kAllow}},
      {.name = "exact: in Documents on macOS", .exact = true,
       .set = [](F& f, C& c) { Path(f, "/home/player/Documents/Games"); c.macos = true; },
       .notes = {kAllow}},
      {.name = "exact: elsewhere in the home folder on macOS", .exact = true,
       .set = [](F&, C& c) { c.macos = true; }},
      {.name = "notes in the order added",
       .set = [](F& f, C& c) { c.portable_root = "/opt/vantrel"; f.file_system = "exfat"; },
       .notes = {"This folder is outside Vantrel's folder (/opt/vantrel): in portable mode, the "
                 "game there won't move with it.",
                 WindowsNote("exFAT")}},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Facts and context are made anew for each row; sharing them would let one row's changes leak
    // into the next and make the order of the rows matter.
    FolderFacts facts = EmptyFolder();
    DestinationContext context = LinuxContext();
    // Has to run before the rule is called, and before facts.path is used below, since the row may
    // change the path.
    c.set(facts, context);
    // The exact check judges the folder as it stands and never moves the game inside it, so its
    // rows leave the destination empty. The other check may pick a folder inside the chosen one,
    // and takes no word on the parent beyond what the facts hold.
    const DestinationChoice choice = c.exact ? ExplainExactFolder(facts, c.parent_ok, context)
                                             : CheckChosenFolder(facts, context);
    // Compares the kinds by name, so a failure prints words instead of numbers. The std::string on
    // one side makes this a comparison of text, even where the names are plain character pointers.
    EXPECT_EQ(ResultKindName(choice.result.kind), std::string(ResultKindName(c.kind)));
    EXPECT_EQ(choice.result.message, c.message);
    // The choice must keep the folder the user picked, even when the game goes elsewhere: for the
    // drive row this stays /media/usb while the destination is /media/usb/Vantrel Kelvane/game.
    EXPECT_EQ(choice.chosen, facts.path);
    EXPECT_EQ(choice.destination, c.destination.empty() ? facts.path : fs::path(c.destination));
    EXPECT_EQ(choice.note, c.note);
    // The last row fixes the order with two notes at once: the one about portable mode comes
    // first, the one about exFAT second.
    EXPECT_EQ(choice.notes, c.notes);
    // Every refusal names the destination as its subject.
    EXPECT_EQ(choice.result.subject, c.kind == ResultKind::none ? "" : choice.destination.string());
    // Holds for refusals as well: everything the user has to know is in the message.
    EXPECT_EQ(choice.result.detail, "");
    // Left out for refusals, because those rows can have a note set while their note_text is
    // empty, such as the row for the portable licenses folder.
    if (choice.result.ok()) EXPECT_EQ(DestinationNote(choice), c.note_text);
  }
  DestinationChoice odd;
  odd.chosen = kGames;
  // A value made from a number instead of a name must give an empty sentence. If a note with a
  // sentence of its own ever gets this number, the check below fails and the number has to change.
  odd.note = static_cast<NoteKind>(6);
  EXPECT_EQ(DestinationNote(odd), "");
}

// The entry points on real folders, in the test's own home and data folders.
class DestinationFolders : public install_test::OwnFolders {
 protected:
  // Goes through the entry point that reads the real folder, with the supported manifest. It
  // returns only the result, which is what most checks compare, and copies the whole choice out
  // when asked. The callers print choice.result.message on failure; that works because the call in
  // the condition has filled the choice by then.
  static Result Chosen(const fs::path& folder, DestinationChoice* choice = nullptr) {
    DestinationChoice made = CheckDestinationFolder(folder, SupportedManifest());
    if (choice != nullptr) *choice = made;
    return made.result;
  }
  // By default a folder that isn't there is accepted, so the tests of reserved folders can name
  // paths without creating them. With false, a missing folder passes only if its parent is a plain
  // folder.
  static Result Exact(const fs::path& folder, bool allow_missing = true) {
    return CheckExactDestination(folder, allow_missing, SupportedManifest()).result;
  }
};

// The same home folder gets opposite answers from the two entry points: chosen, it is accepted
// with a new folder inside; as the exact destination it is refused. The root is refused by both
// with one sentence.
TEST_F(DestinationFolders, TheHomeFolderAndTheRoot) {
  DestinationChoice choice;
  EXPECT_TRUE(Chosen(home_, &choice).ok()) << choice.result.message;
  EXPECT_EQ(choice.note, NoteKind::home_folder);
  EXPECT_EQ(choice.destination, home_ / "Vantrel Kelvane Game");
  // The space is looked up for the place the game will go, not for the folder picked, although
  // nothing here has created that place.
  EXPECT_EQ(choice.space.folder, home_ / "Vantrel Kelvane Game");
  EXPECT_EQ(Exact(home_).message,
            home_.string() + " is your home folder itself. Choose a folder in it instead.");
  const std::string root =
      "/ is the system's root folder. Choose a folder in your home folder or on a drive.";
  EXPECT_EQ(Chosen("/").message, root);
  EXPECT_EQ(Exact("/").message, root);
}

TEST_F(DestinationFolders, AFolderInMemory) {
  // The expected message names tmpfs, and some systems have no /dev/shm or another file system
  // there, so the test can only run where this holds.
  if (FileSystemType("/dev/shm") != "tmpfs") GTEST_SKIP() << "/dev/shm is not a tmpfs here";
  // mkdtemp writes the real name over the six X characters, so this has to be a string that can be
  // changed. After the call it holds the path of the new folder, which the rest of the test uses.
  std::string pattern = "/dev/shm/vantrel-rules-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const Result result = Chosen(pattern);
  // Removed before the checks, as this folder lies in /dev/shm and not under root_. The result is
  // a value of its own and the path is still in the string, so both can be compared afterwards.
  fs::remove_all(pattern);
  EXPECT_EQ(result.kind, ResultKind::destination_not_writable);
  EXPECT_EQ(result.message, Memory(pattern, "tmpfs", "the computer"));
}

// An empty folder is normally the destination itself, but that needs write access to its parent
// too. Here the folder can be written and the parent can't, so the game has to go in a new folder
// inside.
TEST_F(DestinationFolders, AParentThatCantBeWritten) {
  const fs::path parent = root_ / "locked";
  const fs::path chosen = parent / "Games";
  fs::create_directories(chosen);
  // Set by hand because the process's umask can take write access away from a new folder, and the
  // check runs as another user who must be able to write here. Otherwise the folder would be
  // refused as not writable.
  ASSERT_EQ(::chmod(chosen.c_str(), 0777), 0);
  // Comes after the folder inside has been made, since nothing can be added to a 0555 folder by an
  // ordinary user. Read and search access remain, so the folder inside can still be reached.
  ASSERT_EQ(::chmod(parent.c_str(), 0555), 0);
  // The superuser isn't held back by permission bits, so the check has to run without those
  // rights. What it finds comes back as one string, and the comparison is made out here, with
  // note, destination, kind and message separated by bars.
  const std::optional<std::string> seen = test_support::RunUnprivileged([&] {
    DestinationChoice choice;
    const Result result = Chosen(chosen, &choice);
    return fmt::format("{}|{}|{}|{}", static_cast<int>(choice.note), choice.destination.string(),
                       ResultKindName(result.kind), result.message);
  });
  ::chmod(parent.c_str(), 0755);
  // The parent is made writable again above this line, so that leaving early doesn't leave behind
  // a folder whose contents an ordinary user couldn't remove.
  if (!seen) GTEST_SKIP() << "can't drop to an unprivileged user here";
  // Nothing follows the last bar: the folder is accepted, so the message must be empty.
  EXPECT_EQ(*seen, fmt::format("{}|{}|none|", static_cast<int>(NoteKind::cannot_write_beside),
                               (chosen / "Vantrel Kelvane Game").string()));
}

TEST_F(DestinationFolders, PortableMode) {
  const fs::path program = root_ / "Vantrel";
  // With true the portable rules apply to this folder. The next test passes false and gets the
  // refusal for anything inside the program's folder.
  StartProgramIn(program, true);
  // The files make these folders count as holding other files, so the chosen check would put the
  // game in a new folder inside each. For data that is allowed; lib, licenses and cache must be
  // refused all the same.
  WriteText(program / "data" / "settings.toml", "");
  for (const char* folder : {"lib", "licenses", "cache"}) WriteText(program / folder / "x", "x");

  // The folder suggested in the message is worked out from the portable folder, so it must be the
  // real path of data/game below it.
  EXPECT_EQ(Exact(program).message,
            fmt::format("{} is Vantrel's own folder, which holds the program. Choose a folder "
                        "inside it, such as {} (where the game goes by default), or another folder.",
                        program.string(), (program / "data" / "game").string()));
  EXPECT_EQ(Exact(program / "data").message,
            fmt::format("{} holds your settings and saves. Choose a folder inside it, such as {} "
                        "(where the game goes by default), or another folder.",
                        (program / "data").string(), (program / "data" / "game").string()));
  // Both hold files, so the game would go in a new folder inside them, which is allowed.
  for (const fs::path& folder : {program, program / "data"}) {
    DestinationChoice choice;
    EXPECT_TRUE(Chosen(folder, &choice).ok()) << choice.result.message;
    EXPECT_EQ(choice.note, NoteKind::holds_other_files);
    EXPECT_EQ(choice.destination, folder / "Vantrel Kelvane Game");
    // Both places lie inside the portable folder, so the note about a game that won't move with it
    // must not appear.
    EXPECT_TRUE(choice.notes.empty());
  }
  // The chosen check looks at a new folder inside lib or licenses, the exact one at the folder
  // itself, yet the sentence has to be the same: it names the folder the user picked, not the one
  // inside it that they never saw.
  for (const char* name : {"lib", "licenses"}) {
    const std::string text = fmt::format(
        "{} is inside Vantrel's {} folder, which holds the program's own files: an update "
        "overwrites them. Choose another folder.",
        (program / name).string(), name);
    EXPECT_EQ(Chosen(program / name).message, text);
    EXPECT_EQ(Exact(program / name).message, text);
  }
  const std::string cache = (program / "cache").string() +
                            " is inside Vantrel's cache folder, which can be deleted at any time. "
                            "Choose another folder.";
  EXPECT_EQ(Chosen(program / "cache").message, cache);
  EXPECT_EQ(Exact(program / "cache").message, cache);

  // Next to the portable folder, not in it, so the game is allowed there with a note. The
  // comparison with a list of one also fails on any further note, so root_ has to be on a file
  // system that brings none, unlike exFAT or NTFS.
  fs::create_directories(root_ / "Outside");
  DestinationChoice outside;
  EXPECT_TRUE(Chosen(root_ / "Outside", &outside).ok()) << outside.result.message;
  EXPECT_EQ(outside.notes,
            std::vector<std::string>{fmt::format("This folder is outside Vantrel's folder ({}): in "
                                                 "portable mode, the game there won't move with it.",
                                                 program.string())});
}

TEST_F(DestinationFolders, TheProgramsAndTheInstallFolders) {
  const fs::path program = root_ / "Vantrel";
  StartProgramIn(program, false);
  // Left empty, so the destination would be this folder itself; the refusal comes from where it
  // lies and not from what it holds.
  fs::create_directories(program / "games");
  EXPECT_EQ(Chosen(program / "games").message,
            fmt::format("{} is inside Vantrel's own folder, {}. The game can't go there: updating "
                        "or removing Vantrel replaces that folder. Choose another folder.",
                        (program / "games").string(), program.string()));

  const fs::path installed = DefaultGameFolder();
  // An empty install folder can be chosen again and is used as it is, with no new folder inside
  // it.
  fs::create_directories(installed);
  DestinationChoice choice;
  EXPECT_TRUE(Chosen(installed, &choice).ok()) << choice.result.message;
  EXPECT_EQ(choice.destination, installed);
  // The folder "sub" is never created. Missing folders are allowed here, so the refusal can only
  // come from the rule about installs.
  EXPECT_EQ(Exact(installed / "sub").message,
            fmt::format("{} is inside the game installed in {}. Choose a folder outside it.",
                        (installed / "sub").string(), installed.string()));
}

TEST_F(DestinationFolders, WhatLiesWhereTheGameFolderWouldGo) {
  const fs::path games = root_ / "Games";
  const fs::path game = games / "Vantrel Kelvane Game";
  // Stays for the whole test, so Games holds other files at each step and the game's place is
  // always the folder inside it. What lies there is then changed step by step.
  WriteText(games / "notes.txt", "x");

  WriteText(game / "mine.txt", "x");
  EXPECT_EQ(Chosen(games).message,
            games.string() + " already has a folder named \"Vantrel Kelvane Game\" with other files "
                             "in it. Empty it or move it, or choose another folder.");
  // Each step clears the place before the next, because creating a link where something already
  // exists throws.
  fs::remove_all(game);

  fs::create_directories(root_ / "elsewhere");
  fs::create_directory_symlink(root_ / "elsewhere", game);
  EXPECT_EQ(Chosen(games).message,
            fmt::format("{} is a link to {}. Choose that folder itself, or another folder.",
                        game.string(), (root_ / "elsewhere").string()));
  // Removes the link itself and leaves the folder it leads to alone.
  fs::remove(game);

  // Nothing creates "gone", so the link dangles. The message still names the target, which can be
  // read from the link even though it isn't there.
  fs::create_directory_symlink(root_ / "gone", game);
  EXPECT_EQ(Chosen(games).message,
            fmt::format("{} is a link to {}, which isn't there. Remove the link, or choose another "
                        "folder.",
                        game.string(), (root_ / "gone").string()));
  fs::remove(game);

  // A real empty folder in the same place is accepted, where a link to an empty one was refused
  // above.
  fs::create_directories(game);
  DestinationChoice choice;
  EXPECT_TRUE(Chosen(games, &choice).ok()) << choice.result.message;
  EXPECT_EQ(choice.destination, game);
}

TEST_F(DestinationFolders, AnExactFolderNotThereYet) {
  // Neither "a" nor "b" exists, and this passes only because missing folders are allowed. The
  // check must not create them either, as the refusal further down relies on "a" still being
  // absent.
  EXPECT_TRUE(Exact(root_ / "a" / "b" / "Games", true).ok());
  // Missing folders aren't simply allowed here, but the parent, root_, is a plain folder that is
  // there, so only the last level has to be made.
  EXPECT_TRUE(Exact(root_ / "Games", false).ok());
  const std::string gone = (root_ / "a" / "Games").string() +
                           " isn't there now. If it's on a drive or SD card, connect it, or choose "
                           "another folder.";
  // Here the parent is missing as well. That may mean a drive that isn't connected, and making the
  // folders would put the game on the wrong disk, so the message asks for the drive.
  EXPECT_EQ(Exact(root_ / "a" / "Games", false).message, gone);
  fs::create_directories(root_ / "real");
  fs::create_directory_symlink(root_ / "real", root_ / "link");
  // The probe resolves the link, so its parent is the real folder: still a plain one.
  EXPECT_TRUE(Exact(root_ / "link" / "Games", false).ok());
  // This link leads nowhere, so unlike the one above it gives no real folder to serve as the
  // parent, and the answer is the same as for a missing one.
  fs::create_directory_symlink(root_ / "missing-target", root_ / "dangling");
  EXPECT_EQ(Exact(root_ / "dangling" / "Games", false).kind, ResultKind::not_found);
}

}  // namespace
}  // namespace install
