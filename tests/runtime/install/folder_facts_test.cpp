// Folder facts on real folders: one table of what a player's folder can hold (hidden entries,
// a marker, a file, a link where the game folder would go), the tops of drives, a folder
// denied to an unprivileged child, root paths, and the file-system look-up over a mount table.
#include <cerrno>
#include <functional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/file.h"
#include "runtime/install/folder_facts.h"
#include "runtime/install/path_rules.h"
#include "runtime/install/verify.h"
#include "tests/runtime/install/install_test_util.h"
#include "tests/support/unprivileged_child.h"

namespace install {
namespace {

namespace fs = std::filesystem;
using install_test::TempFolder;
using install_test::WriteText;

// Checks the folder-probing functions against real directory trees that the tests build, and the
// mount-point look-up against a table written out in the test. The main test runs a table of
// cases: a row builds its tree in a new temporary folder and returns the path to probe, and the
// loop compares the resulting facts with the row. The later tests call the lower-level functions
// directly. Kinds are turned into names so that a failed comparison prints words and the
// unprivileged child can hand its result back as text.
const char* KindName(FolderKind kind) {
  switch (kind) {
    case FolderKind::missing: return "missing";
    case FolderKind::empty: return "empty";
    case FolderKind::holds_install: return "holds_install";
    case FolderKind::holds_other_files: return "holds_other_files";
    case FolderKind::not_a_folder: return "not_a_folder";
    case FolderKind::unreadable: return "unreadable";
  }
  return "?";
}

// Rows fill this by position, so a new field belongs at the end with a default. The defaults
// describe a folder with no game folder and no link in it.
struct FactsCase {
  const char* name;
  // The returned path need not exist; the row for a missing folder creates nothing.
  std::function<fs::path(const fs::path& temp)> make;  // gives the folder to probe
  FolderKind kind;
  bool only_hidden = false;
  // What is found at "Vantrel Kelvane Game" inside the probed folder, judged separately from the
  // folder itself.
  FolderKind game_kind = FolderKind::missing;
  bool link_on_way = false;
  bool link_broken = false;
  std::string link_target;  // "{T}" the temporary folder's comparable form
  // An errno value. Probing a plain file still expects 0; only the missing folder expects ENOENT.
  int error = 0;
};

TEST(ProbeFolder, WhatAFolderHolds) {
  const FactsCase cases[] = {
      {"a new folder", [](const fs::path& t) {
         fs::create_directory(t / "Games");
         return t / "Games";
       }, FolderKind::empty},
      {"dot entries only", [](const fs::path& t) {
         WriteText(t / "Games" / ".hidden", "x");
         fs::create_directories(t / "Games" / ".config");
         return t / "Games";
       }, FolderKind::empty, true},
      {"a marker without a version is a hidden entry", [](const fs::path& t) {
         // The version line, not the marker's presence, makes a folder an install. Without it the
         // marker counts as one more dot entry, so the folder is empty with only_hidden set.
         WriteText(t / "Games" / kInstallMarkerName, "# no version\n");
         return t / "Games";
       }, FolderKind::empty, true},
      {"dot entries and x", [](const fs::path& t) {
         WriteText(t / "Games" / ".hidden", "x");
         // One visible entry is enough to turn both answers: the kind becomes holds_other_files
         // and only_hidden goes back to false.
         WriteText(t / "Games" / "x", "x");
         return t / "Games";
       }, FolderKind::holds_other_files},
      {"a marker with a version and other files", [](const fs::path& t) {
         // A marker with a version outweighs the other files beside it.
         WriteText(t / "Games" / kInstallMarkerName, "manifest_version = \"0123\"\n");
         WriteText(t / "Games" / "notes.txt", "x");
         return t / "Games";
       }, FolderKind::holds_install},
      {"a marker without a version and other files", [](const fs::path& t) {
         WriteText(t / "Games" / kInstallMarkerName, "# no version\n");
         WriteText(t / "Games" / "notes.txt", "x");
         return t / "Games";
       }, FolderKind::holds_other_files},
      {"a file", [](const fs::path& t) {
         WriteText(t / "notes.txt", "x");
         return t / "notes.txt";
       }, FolderKind::not_a_folder},
      {"missing several levels down", [](const fs::path& t) { return t / "a" / "b" / "Games"; },
       FolderKind::missing, false, FolderKind::missing, false, false, "", ENOENT},
      {"a game folder with other files", [](const fs::path& t) {
         WriteText(t / "Games" / "Vantrel Kelvane Game" / "x", "x");
         return t / "Games";
       }, FolderKind::holds_other_files, false, FolderKind::holds_other_files},
      {"a file named as the game folder", [](const fs::path& t) {
         WriteText(t / "Games" / "Vantrel Kelvane Game", "x");
         return t / "Games";
       }, FolderKind::holds_other_files, false, FolderKind::not_a_folder},
      {"a link to a folder in the game folder's place", [](const fs::path& t) {
         fs::create_directories(t / "Games");
         fs::create_directories(t / "elsewhere");
         // The kind follows the link, so the game folder is empty like elsewhere, while the link
         // itself is a visible entry that makes Games hold other files.
         fs::create_directory_symlink(t / "elsewhere", t / "Games" / "Vantrel Kelvane Game");
         return t / "Games";
       }, FolderKind::holds_other_files, false, FolderKind::empty, true, false, "{T}/elsewhere"},
      {"a dangling link", [](const fs::path& t) {
         fs::create_directories(t / "Games");
         // The game folder's kind is missing, as if nothing had that name; link_on_way and
         // link_broken tell the two situations apart. The row needs this target to be absent on
         // the machine.
         fs::create_directory_symlink("/media/unplugged/Games", t / "Games" / "Vantrel Kelvane Game");
         return t / "Games";
       }, FolderKind::holds_other_files, false, FolderKind::missing, true, true,
       "/media/unplugged/Games"},
      {"a dangling relative link", [](const fs::path& t) {
         fs::create_directories(t / "Games");
         // A relative target counts from the folder that holds the link, and is tidied:
         // {T}/Games/../gone/./there is reported as {T}/gone/there.
         fs::create_directory_symlink("../gone/./there", t / "Games" / "Vantrel Kelvane Game");
         return t / "Games";
       }, FolderKind::holds_other_files, false, FolderKind::missing, true, true,
       "{T}/gone/there"},
  };
  for (const FactsCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    // Link targets are compared as text below, so the root is put into its comparable form before
    // any tree is built on it.
    const fs::path root = ComparablePath(temp.path());
    const FolderFacts facts = ProbeFolder(c.make(root));
    EXPECT_STREQ(KindName(facts.kind), KindName(c.kind));
    EXPECT_EQ(facts.only_hidden_entries, c.only_hidden);
    EXPECT_EQ(facts.error, c.error);
    EXPECT_STREQ(KindName(facts.game_kind), KindName(c.game_kind));
    EXPECT_EQ(facts.link_on_way, c.link_on_way);
    EXPECT_EQ(facts.link_broken, c.link_broken);
    std::string target = c.link_target;
    // Searching backwards from position 0 can match only at the start. The three characters of
    // "{T}" give way to the root, so "{T}/elsewhere" becomes the root plus "/elsewhere"; other
    // targets stay as written.
    if (target.rfind("{T}", 0) == 0) target.replace(0, 3, root.string());
    EXPECT_EQ(facts.link_target.string(), target);
    // Root writes everywhere: the writability probes all pass.
    EXPECT_TRUE(facts.parent_writable);
    EXPECT_TRUE(facts.writable);
    EXPECT_TRUE(facts.game_writable);
    EXPECT_FALSE(facts.top_of_drive);
    // A missing folder still has a file system to report; only the row that probes a file has
    // none.
    EXPECT_EQ(facts.file_system.empty(), c.kind == FolderKind::not_a_folder);
    // The probes leave nothing behind.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
      // The walk doesn't enter linked folders, which is the iterator's default, but elsewhere is
      // visited in its own place under the root.
      EXPECT_EQ(entry.path().filename().string().find(".vantrel-write-test"), std::string::npos)
          << entry.path();
    }
  }
}

TEST(ProbeFolder, TopsOfDrives) {
  const FolderFacts root = ProbeFolder("/");
  EXPECT_TRUE(root.top_of_drive);
  EXPECT_EQ(root.path, "/");
  EXPECT_FALSE(root.file_system.empty());

  platform::FileStat shm, dev;
  // A mounted folder has a different volume serial from its parent. Equal serials mean /dev/shm is
  // a plain folder of /dev, where the expectations below wouldn't hold.
  if (platform::StatPath("/dev/shm", &shm) != 0 || platform::StatPath("/dev", &dev) != 0 ||
      shm.volume_serial == dev.volume_serial) {
    GTEST_SKIP() << "/dev/shm is not a mount point here";
  }
  const FolderFacts mounted = ProbeFolder("/dev/shm");
  EXPECT_TRUE(mounted.top_of_drive);
  EXPECT_EQ(mounted.file_system, "tmpfs");
}

// An unprivileged child can stat a folder that denies it access, but not list it.
TEST(ProbeFolder, FolderThatDeniesAccess) {
  TempFolder temp;
  // The child must be able to pass through the temporary folder, or the refusal would come from
  // there instead of from locked.
  ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
  const fs::path locked = temp / "locked";
  WriteText(locked / "x", "x");
  ASSERT_EQ(::chmod(locked.c_str(), 0700), 0);
  const std::optional<std::string> seen = test_support::RunUnprivileged([&] {
    const FolderFacts facts = ProbeFolder(locked);
    // The format writes a bool as "true" or "false", which the expected text relies on. The
    // parent's mode 0755 gives the child no write permission, hence false.
    return fmt::format("{} {} {}", KindName(facts.kind), facts.error, facts.parent_writable);
  });
  if (!seen) GTEST_SKIP() << "can't drop to an unprivileged user here";
  EXPECT_EQ(*seen, fmt::format("unreadable {} false", EACCES));
}

TEST(ClassifyFolder, ErrorAndHiddenFlagStartCleared) {
  TempFolder temp;
  // Both start with values the call must overwrite; a result left untouched would show as 99 or
  // true.
  int error = 99;
  bool only_hidden = true;
  EXPECT_EQ(ClassifyFolder(temp / "missing", &error, &only_hidden), FolderKind::missing);
  EXPECT_EQ(error, ENOENT);
  EXPECT_FALSE(only_hidden);
  WriteText(temp / "file", "x");
  // A path through a file isn't there.
  EXPECT_EQ(ClassifyFolder(temp / "file" / "below", &error, nullptr), FolderKind::missing);
  // The kind is the same as for a plain missing path, so only the error tells them apart. The null
  // pointer above shows that the hidden flag may be left out.
  EXPECT_EQ(error, ENOTDIR);
  EXPECT_EQ(ClassifyFolder(temp / "file", &error, &only_hidden), FolderKind::not_a_folder);
  // A file is an answer and not a failure, so the ENOTDIR from the call before has to be cleared.
  EXPECT_EQ(error, 0);
}

TEST(RootPaths, RootsAndNearestExisting) {
  const struct {
    const char* path;
    bool root;
  } cases[] = {{"/", true}, {"/.", true}, {"/games/..", true}, {"/games", false},
               {"games", false}, {"", false}};
  // "/games/.." counts as the root though the test never creates /games. A relative or empty path
  // is no root.
  for (const auto& c : cases) EXPECT_EQ(IsRootPath(c.path), c.root) << c.path;

  TempFolder temp;
  // None of a, b and c exists, so the search climbs three levels to the temporary folder. "/" and
  // the empty path have nothing above them and come back unchanged.
  EXPECT_EQ(NearestExistingPath(temp / "a" / "b" / "c"), temp.path());
  EXPECT_EQ(NearestExistingPath(temp.path()), temp.path());
  EXPECT_EQ(NearestExistingPath("/"), "/");
  EXPECT_EQ(NearestExistingPath(""), "");
}

TEST(FileSystemType, LongestMountPointThatLeadsThePath) {
  // The order of lines matters, because /mnt/win/hidden is mounted twice. In mount tables a space
  // is written as \040, which the parser must turn back for "My Disc" to match.
  const std::vector<platform::MountEntry> table = platform::ParseMountTable(
      "/dev/sda1 / ext4 rw 0 0\n"
      "/dev/sdb1 /media/player/USB vfat rw 0 0\n"
      "/dev/sdc1 /media/player/USB2 exfat rw 0 0\n"
      "/dev/sdd1 /mnt/win fuseblk rw 0 0\n"
      "tmpfs /mnt/win/hidden tmpfs rw 0 0\n"
      "/dev/sde1 /mnt/win/hidden ext4 rw 0 0\n"
      "/dev/sdf1 /media/player/My\\040Disc ntfs3 ro 0 0\n");
  const struct {
    const char* path;
    const char* type;
  } cases[] = {
      {"/home/player/Games", "ext4"},
      {"/", "ext4"},
      {"/media/player/USB", "vfat"},
      {"/media/player/USB/Games", "vfat"},
      {"/media/player/USB2/Games", "exfat"},  // a longer name is no leading part
      {"/mnt/win/Games", "fuseblk"},
      {"/mnt/win/hidden/Games", "ext4"},  // the later mount hides the earlier one
      {"/media/player/My Disc/Games", "ntfs3"},
  };
  // For /mnt/win/Games both "/" and "/mnt/win" lead the path, and the longer one gives fuseblk.
  for (const auto& c : cases) EXPECT_EQ(FileSystemTypeIn(table, c.path), c.type) << c.path;
  EXPECT_EQ(FileSystemTypeIn({}, "/home"), "");
  // Without an entry for "/" a path can lie under no mount point at all, and the type is then
  // empty.
  EXPECT_EQ(FileSystemTypeIn(platform::ParseMountTable("/dev/sdb1 /media vfat rw 0 0\n"), "/home"),
            "");
}

}  // namespace
}  // namespace install
