// Interrupted-reinstall recovery: one table of destination / ".previous" states with what
// each ends as and the lines it logs, the lock that keeps recovery away from a running
// install, and deletions that leave their marker to the last.
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/folder.h"
#include "runtime/install/recovery.h"
#include "runtime/install/test_hooks.h"
#include "runtime/install/verify.h"
#include "tests/runtime/install/install_test_util.h"

namespace install {
namespace {

namespace fs = std::filesystem;
using install_test::TempFolder;
using install_test::WriteText;

// Sets up the folder states that an interrupted reinstall can leave and checks what recovery and
// deletion make of them. MakeInstall writes small fake installs from these rows, a table of cases
// arranges them as "game" and "game.previous", and one loop runs RecoverInterruptedReinstall on
// each and compares the log and the surviving files. The lock test runs the same recovery with the
// parent folder held and then released. The deletion test watches RemoveInstallerFolder through a
// global hook, which it must set before the call and clear afterwards.
const ManifestFile kRows[] = {
    {"DFM/DATA.BIN", 1, {}}, {"DFM/ZDIR.BIN", 1, {}}, {"default.xex", 1, {}}};

Manifest TestManifest() {
  Manifest manifest;
  manifest.version = "0123456789abcdef";
  manifest.files = kRows;
  return manifest;
}

// Writes the version text into every row's file and then the marker that makes the folder count as
// an install. The rows say 1 byte while "old" and "new" are 3, and the cases still expect such
// folders to be taken for installs.
void MakeInstall(const fs::path& folder, const std::string& version) {
  for (const ManifestFile& row : kRows) WriteText(folder / std::string(row.path), version);
  WriteText(folder / kInstallMarkerName, "manifest_version = \"" + version + "\"\n");
}

// One starting state and its expected end. make builds the two folders inside a fresh temporary
// folder; a folder it doesn't create is simply missing when recovery starts.
struct RecoveryCase {
  const char* name;
  std::function<void(const fs::path& game, const fs::path& previous)> make;
  // The whole log is compared, so the order of the lines counts and an empty list means that
  // nothing may be logged.
  std::vector<std::string> lines;  // "{D}" the destination, "{P}" its ".previous"
  std::vector<std::string> in_game;      // relative paths that must be in the destination
  std::vector<std::string> in_previous;  // and in ".previous" (empty: it must be gone)
  // Needed beside in_previous because looking up a file follows links: the file would be found
  // just the same if a real folder had replaced the link.
  bool previous_is_link = false;
};

TEST(RecoverInterruptedReinstall, EveryStateOfTheTwoFolders) {
  const RecoveryCase cases[] = {
      {"destination missing, old install in .previous: renamed back",
       [](const fs::path&, const fs::path& previous) { MakeInstall(previous, "old"); },
       {"[install] restored {D} from an interrupted reinstall"},
       {"default.xex", kInstallMarkerName}, {}},
      {"destination an empty folder: renamed back",
       [](const fs::path& game, const fs::path& previous) {
         // An empty folder holds nothing to lose, so it is treated like a missing destination and
         // the old install takes its place.
         fs::create_directories(game);
         MakeInstall(previous, "old");
       },
       {"[install] restored {D} from an interrupted reinstall"}, {"DFM/ZDIR.BIN"}, {}},
      {"new install in place: the player's folder moves over, .previous goes",
       [](const fs::path& game, const fs::path& previous) {
         MakeInstall(game, "new");
         MakeInstall(previous, "old");
         // One file lies in a folder that the game doesn't have, the other inside the game's own
         // DFM. The second can't be moved by renaming a whole top-level folder, since DFM already
         // exists in the new install.
         WriteText(previous / "mods" / "car.txt", "mine");
         WriteText(previous / "DFM" / "saves" / "slot1", "mine");
       },
       {}, {"mods/car.txt", "DFM/saves/slot1", "DFM/ZDIR.BIN"}, {}},
      {"a name the new install already has: kept",
       [](const fs::path& game, const fs::path& previous) {
         MakeInstall(game, "new");
         // Both sides have the name, so neither copy may be dropped: the new install keeps its
         // file, and .previous stays with its own file and its marker.
         WriteText(game / "notes.txt", "new");
         MakeInstall(previous, "old");
         WriteText(previous / "notes.txt", "mine");
       },
       {"[install] cannot move {P}/notes.txt: the new install already has {D}/notes.txt",
        "[install] kept the previous install at {P}: it still holds files that could not be "
        "moved into {D}"},
       {"notes.txt"}, {"notes.txt", kInstallMarkerName}},
      {"the player's dfm beside the game's DFM: a clash, kept",
       [](const fs::path& game, const fs::path& previous) {
         MakeInstall(game, "new");
         MakeInstall(previous, "old");
         // Names are compared ignoring case, so "dfm" clashes with "DFM" even where the file
         // system could hold both. The log names each folder by its own spelling.
         WriteText(previous / "dfm" / "mine.bin", "mine");
       },
       {"[install] cannot move {P}/dfm: the new install already has {D}/DFM",
        "[install] kept the previous install at {P}: it still holds files that could not be "
        "moved into {D}"},
       {"DFM/ZDIR.BIN"}, {"dfm/mine.bin"}},
      {"a Default.xex of the player's beside default.xex: a clash, kept",
       [](const fs::path& game, const fs::path& previous) {
         MakeInstall(game, "new");
         MakeInstall(previous, "old");
         WriteText(previous / "Default.xex", "mine");
       },
       {"[install] cannot move {P}/Default.xex: the new install already has {D}/default.xex",
        "[install] kept the previous install at {P}: it still holds files that could not be "
        "moved into {D}"},
       {"default.xex"}, {"Default.xex"}},
      {"a .previous that is a link is left alone",
       [](const fs::path& game, const fs::path& previous) {
         // The link leads to a complete old install and the destination is missing, so a real
         // folder in its place would have been renamed back.
         MakeInstall(previous.parent_path() / "elsewhere", "old");
         fs::create_directory_symlink(previous.parent_path() / "elsewhere", previous);
       },
       {}, {}, {"default.xex"}, true},
      {"a destination with other files and no marker: nothing",
       [](const fs::path& game, const fs::path& previous) {
         // There is no marker here, so these files can't be taken for a finished install. Nothing
         // is moved in beside them and .previous stays whole.
         WriteText(game / "readme.txt", "x");
         MakeInstall(previous, "old");
       },
       {}, {"readme.txt"}, {"default.xex"}},
      {"a .previous with foreign files and no marker: nothing",
       [](const fs::path&, const fs::path& previous) { WriteText(previous / "x.txt", "x"); },
       {}, {}, {"x.txt"}},
  };
  const Manifest manifest = TestManifest();
  for (const RecoveryCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    const fs::path game = temp / "game";
    const fs::path previous = temp / "game.previous";
    c.make(game, previous);
    // Capture begins after make, so the log holds recovery's lines alone.
    testing::internal::CaptureStderr();
    RecoverInterruptedReinstall(game, &manifest);
    const std::string log = testing::internal::GetCapturedStderr();
    std::string expected;
    // Taken by value because the placeholders are replaced in place; the table itself is const.
    for (std::string line : c.lines) {
      for (const auto& [key, value] : {std::pair{"{D}", game.string()}, {"{P}", previous.string()}}) {
        // Replaces every occurrence, 3 being the length of "{D}" and "{P}". With {P} as
        // /tmp/x/game.previous, "{P}/dfm" becomes "/tmp/x/game.previous/dfm". The loop ends
        // because the paths don't contain the placeholders themselves.
        for (std::size_t at; (at = line.find(key)) != std::string::npos;) line.replace(at, 3, value);
      }
      expected += line + "\n";
    }
    EXPECT_EQ(log, expected);
    for (const std::string& rel : c.in_game) EXPECT_TRUE(fs::exists(game / rel)) << rel;
    for (const std::string& rel : c.in_previous) EXPECT_TRUE(fs::exists(previous / rel)) << rel;
    std::error_code error;
    if (c.in_previous.empty()) {
      // symlink_status looks at the link itself, so a leftover link to a missing target would
      // still be noticed.
      EXPECT_FALSE(fs::exists(fs::symlink_status(previous, error)));
    }
    if (c.previous_is_link) {
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(previous, error)));
    }
  }
}

TEST(RecoverInterruptedReinstall, NothingWhileAnotherHoldsTheLock) {
  TempFolder temp;
  const Manifest manifest = TestManifest();
  MakeInstall(temp / "game.previous", "old");
  bool busy = false;
  // The lock is on the parent folder, which holds both the destination and its .previous, and not
  // on the destination, which doesn't exist yet.
  const platform::FolderLock held = platform::LockFolder(temp.path(), &busy);
  ASSERT_NE(held, platform::kNoFolderLock);
  RecoverInterruptedReinstall(temp / "game", &manifest);
  EXPECT_FALSE(fs::exists(temp / "game"));
  platform::UnlockFolder(held);
  testing::internal::CaptureStderr();
  // The same call as before with the lock released. Its success shows that the lock, and not the
  // state of the folders, stopped the first one.
  RecoverInterruptedReinstall(temp / "game", &manifest);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(fs::exists(temp / "game" / "default.xex"));
}

// NoteMarkers receives nothing but the point's name, so the folder reaches it through this
// pointer. It points at a local of the test below and is valid while that test runs.
const fs::path* g_deleting = nullptr;
std::vector<bool> g_marker_seen;
// Called at named points of the installer's work; names other than "deleting" are ignored. Each
// recorded value says whether both markers were still there at that moment, so one false is enough
// to show a marker removed too early.
void NoteMarkers(const char* name) {
  if (std::string(name) != "deleting") return;
  g_marker_seen.push_back(fs::exists(*g_deleting / kInstallMarkerName) &&
                          fs::exists(*g_deleting / kPartialMarkerName));
}

TEST(RemoveInstallerFolder, MarkersGoLastAndLinksAreNotFollowed) {
  TempFolder temp;
  const fs::path outside = temp / "outside";
  WriteText(outside / "keep.txt", "player's");
  const fs::path folder = temp / "game.partial";
  // Names that sort on either side of the markers.
  for (const char* name : {"!first", "DFM/A.BIN", "default.xex", "zzz", ".a"}) {
    WriteText(folder / name, "x");
  }
  WriteText(folder / kPartialMarkerName, "");
  WriteText(folder / kInstallMarkerName, "manifest_version = \"v\"\n");
  // A deletion that followed this link would empty the folder outside, which the check on keep.txt
  // would reveal.
  fs::create_directory_symlink(outside, folder / "link");
  g_deleting = &folder;
  g_marker_seen.clear();
  Hooks().at_point = NoteMarkers;
  std::error_code error;
  EXPECT_TRUE(RemoveInstallerFolder(folder, error)) << error.message();
  Hooks().at_point = nullptr;
  // Six entries sit beside the markers: !first, DFM, default.xex, zzz, .a and link. The comparison
  // covers the number of calls as well as their values, so a skipped or an extra call fails too.
  EXPECT_EQ(g_marker_seen, std::vector<bool>(6, true));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));

  // A link in the folder's place is removed, never entered.
  fs::create_directory_symlink(outside, temp / "linked.partial");
  EXPECT_TRUE(RemoveInstallerFolder(temp / "linked.partial", error));
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp / "linked.partial")));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

TEST(ManifestFolderPrefix, FolderNamesIgnoringCase) {
  EXPECT_TRUE(ManifestFolderPrefix(kRows, "DFM"));
  EXPECT_TRUE(ManifestFolderPrefix(kRows, "dfm"));
  // The match is on whole path components: "DF" begins the text "DFM/DATA.BIN" but names no folder
  // in it. A row's full path is a file, so it doesn't count either.
  EXPECT_FALSE(ManifestFolderPrefix(kRows, "DF"));
  EXPECT_FALSE(ManifestFolderPrefix(kRows, "default.xex"));
  EXPECT_FALSE(ManifestFolderPrefix(kRows, "DFM/DATA.BIN"));
}

}  // namespace
}  // namespace install
