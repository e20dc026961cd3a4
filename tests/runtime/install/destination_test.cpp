// Destination checks: one table of folders the player might choose, each with its kind and
// text, the free-space boundary through the free-space seam, and a folder that can't be
// written even by root (checked from a child that gives up root).
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/file.h"
#include "runtime/install/destination.h"
#include "runtime/install/path_rules.h"
#include "runtime/install/test_hooks.h"
#include "runtime/install/verify.h"
#include "tests/runtime/install/install_test_util.h"
#include "tests/support/child_process.h"

namespace install {
namespace {

namespace fs = std::filesystem;
using install_test::TempFolder;
using install_test::WriteText;

constexpr std::uint64_t kGameBytes = 213741;

// Sets the total alone, so the other manifest fields keep their defaults. The space figures below
// all derive from this total plus kSpaceMargin.
Manifest SmallManifest() {
  Manifest manifest;
  manifest.total_bytes = kGameBytes;
  return manifest;
}

// The answer FreeFromTest gives for any path. It is a global because FreeFromTest is a plain
// function and can't capture; an empty optional plays a system that can't report its free space.
std::optional<std::uint64_t> g_free;
std::optional<std::uint64_t> FreeFromTest(const fs::path&) { return g_free; }

// One row of the table. Rows are filled by position, so a new field belongs at the end with a
// default, or the shorter rows would shift or stop compiling.
struct DestinationCase {
  const char* name;
  // Builds the files the case needs inside the row's own temporary folder and returns the path to
  // check, which need not exist.
  std::function<fs::path(const fs::path& temp)> make;  // gives the destination
  ResultKind kind;
  std::string message;  // "{T}" stands for the temporary folder
  bool replaces_install = false;
  std::int64_t reclaimed = 0;  // bytes of a leftover counted as free
  const char* kept = nullptr;  // a file (under the temporary folder) the check leaves in place
};

// The marker's presence is what the install rows turn on; no real game files are needed.
void MarkInstall(const fs::path& folder) {
  WriteText(folder / kInstallMarkerName, "manifest_version = \"old\"\n");
}

TEST(CheckDestination, EveryKindOfFolder) {
  const DestinationCase cases[] = {
      {"the empty path", [](const fs::path&) { return fs::path(); },
       ResultKind::destination_not_writable, "Choose a folder to install into."},
      {"the root", [](const fs::path&) { return fs::path("/"); },
       ResultKind::destination_not_writable,
       "Choose a folder to install into, not the root of a drive."},
      {"the root written /.", [](const fs::path&) { return fs::path("/."); },
       ResultKind::destination_not_writable,
       "Choose a folder to install into, not the root of a drive."},
      {"a dangling link",
       [](const fs::path& t) {
         // The target must not exist on the machine running the test, or the row would no longer
         // describe a dangling link.
         fs::create_symlink("/media/unplugged/Games", t / "link");
         return t / "link";
       },
       ResultKind::destination_not_writable,
       "{T}/link is a link to /media/unplugged/Games, which does not exist. Connect the drive it "
       "points to, or choose another folder."},
      {"a file",
       [](const fs::path& t) {
         WriteText(t / "file", "x");
         return t / "file";
       },
       ResultKind::destination_not_empty, "{T}/file is a file. Choose a folder to install into."},
      {"a folder with other files",
       [](const fs::path& t) {
         WriteText(t / "Games" / "notes.txt", "x");
         return t / "Games";
       },
       ResultKind::destination_not_empty,
       "{T}/Games already holds other files. Choose an empty folder or a new one."},
      {"a folder of dot entries only",
       [](const fs::path& t) {
         WriteText(t / "Games" / ".hidden", "x");
         fs::create_directories(t / "Games" / ".cache");
         // Appending an empty part leaves a trailing slash, so this row also covers a destination
         // written as "Games/".
         return fs::path(t / "Games" / "");
       },
       ResultKind::none, ""},
      {"an install",
       [](const fs::path& t) {
         MarkInstall(t / "Games");
         WriteText(t / "Games" / "default.xex", "x");
         return t / "Games";
       },
       ResultKind::none, "", true},
      {"the installer's leftover .partial counts as free",
       [](const fs::path& t) {
         // The marker is what sets this row apart from the foreign .partial below. It is empty and
         // adds 0 bytes, so the 1,000 bytes of A.BIN are the whole reclaimed amount.
         WriteText(t / "Games.partial" / kPartialMarkerName, "");
         WriteText(t / "Games.partial" / "DFM" / "A.BIN", std::string(1000, 'a'));
         return t / "Games";
       },
       ResultKind::none, "", false, 1000},
      {"a foreign .partial",
       [](const fs::path& t) {
         WriteText(t / "Games.partial" / "mine.txt", "x");
         return t / "Games";
       },
       ResultKind::destination_not_empty,
       "{T}/Games.partial is in the way (the installer copies into it first). Move or delete it."},
      {"a .partial holding only the player's hidden files",
       [](const fs::path& t) {
         // Dot entries alone are accepted in the destination itself, but not here: without the
         // marker they may be the player's data, so the row also names a file that must survive
         // the check.
         WriteText(t / "Games.partial" / ".notes", "x");
         WriteText(t / "Games.partial" / ".config" / "x.ini", "y");
         return t / "Games";
       },
       ResultKind::destination_not_empty,
       "{T}/Games.partial is in the way (the installer copies into it first). Move or delete it.",
       false, 0, "Games.partial/.config/x.ini"},
      {"a non-empty .previous beside a folder",
       [](const fs::path& t) {
         // The destination is a valid install, so the refusal can only come from the foreign file
         // in .previous.
         MarkInstall(t / "Games");
         WriteText(t / "Games.previous" / "mine.txt", "x");
         return t / "Games";
       },
       ResultKind::destination_not_empty,
       "{T}/Games.previous is in the way (the installer moves the current install there while "
       "the new one takes its place). Move or delete it."},
      {"an install in .previous will be restored",
       [](const fs::path& t) {
         // Games itself doesn't exist. The marker in .previous makes the check accept the folder
         // and report a replaced install, as if the install still stood in Games.
         MarkInstall(t / "Games.previous");
         return t / "Games";
       },
       ResultKind::none, "", true},
      {"missing parents up to a writable folder",
       [](const fs::path& t) { return t / "a" / "b" / "Games"; }, ResultKind::none, ""},
      {"a file in the parent chain",
       [](const fs::path& t) {
         WriteText(t / "a", "x");
         return t / "a" / "b" / "Games";
       },
       ResultKind::destination_not_writable,
       "Cannot install to {T}/a/b/Games: {T}/a is a file, not a folder."},
  };
  // The hook is shared by the whole process and stays in force until cleared, so it is reset after
  // the loop.
  Hooks().free_space = FreeFromTest;
  const Manifest manifest = SmallManifest();
  for (const DestinationCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    const fs::path destination = c.make(temp.path());
    // Reports the exact need less what the leftover holds. With 1,000 reclaimed bytes the row
    // passes only if CheckDestination adds them back, which makes plan.free_bytes equal the full
    // need.
    g_free = kGameBytes + kSpaceMargin - c.reclaimed;
    SpacePlan plan;
    const Result result = CheckDestination(destination, &plan, &manifest);
    EXPECT_EQ(ResultKindName(result.kind), ResultKindName(c.kind)) << result.message;
    std::string message = c.message;
    // Loops because a message can hold the mark twice, as the one for a file in the parent chain
    // does.
    for (std::size_t at; (at = message.find("{T}")) != std::string::npos;) {
      message.replace(at, 3, temp.path().string());
    }
    EXPECT_EQ(result.message, message);
    if (c.kept != nullptr) EXPECT_TRUE(fs::exists(temp / c.kept)) << c.kept;
    // Expected on refusals too, so the need has to be in the plan before the first early return,
    // even for the empty path.
    EXPECT_EQ(plan.needed_bytes, kGameBytes + kSpaceMargin);
    if (result.ok()) {
      EXPECT_EQ(plan.replaces_install, c.replaces_install);
      EXPECT_EQ(plan.free_bytes, static_cast<std::int64_t>(kGameBytes + kSpaceMargin));
      EXPECT_EQ(plan.folder, ComparablePath(destination));
    }
  }
  Hooks().free_space = nullptr;
}

TEST(CheckDestination, WholeDriveMountedInAFolder) {
  platform::FileStat shm, dev;
  // A mount point sits on another volume than the folder above it, so equal serials, or a path
  // that can't be read, leave nothing to test on this machine.
  if (platform::StatPath("/dev/shm", &shm) != 0 || platform::StatPath("/dev", &dev) != 0 ||
      shm.volume_serial == dev.volume_serial) {
    GTEST_SKIP() << "/dev/shm is not a mount point here";
  }
  const Manifest manifest = SmallManifest();
  // The plan is optional: null is passed where only the result matters.
  const Result result = CheckDestination("/dev/shm", nullptr, &manifest);
  EXPECT_EQ(result.kind, ResultKind::destination_not_writable);
  EXPECT_EQ(result.message,
            "/dev/shm is a whole drive. Choose a folder on it instead, such as "
            "/dev/shm/Vantrel Kelvane.");
  EXPECT_EQ(result.subject, "/dev/shm");
}

TEST(CheckDestination, FreeSpaceBoundary) {
  TempFolder temp;
  const Manifest manifest = SmallManifest();
  Hooks().free_space = FreeFromTest;
  g_free = kGameBytes + kSpaceMargin;
  SpacePlan plan;
  EXPECT_TRUE(CheckDestination(temp / "Games", &plan, &manifest).ok());
  // One byte short. Both figures in the message still round to 67.3 MB, so the shortfall of 1 byte
  // is the only visible difference.
  g_free = kGameBytes + kSpaceMargin - 1;
  const Result result = CheckDestination(temp / "Games", &plan, &manifest);
  EXPECT_EQ(result.kind, ResultKind::not_enough_space);
  EXPECT_EQ(result.message, fmt::format("Not enough disk space: the game needs 67.3 MB, and {} "
                                        "has 67.3 MB free. Free up 1 bytes or choose another "
                                        "drive.",
                                        temp.path().string()));
  // Games doesn't exist yet, so the message and the subject name the existing folder above it.
  EXPECT_EQ(result.subject, temp.path().string());
  EXPECT_EQ(plan.free_bytes, static_cast<std::int64_t>(kGameBytes + kSpaceMargin - 1));
  // When the system can't tell, the check passes with the figure unknown.
  g_free.reset();
  EXPECT_TRUE(CheckDestination(temp / "Games", &plan, &manifest).ok());
  EXPECT_EQ(plan.free_bytes, -1);
  Hooks().free_space = nullptr;
}

// Root writes everywhere, so the unwritable folder is checked by a child that gives up root
// (or, run by another user, of a folder that user can't write).
TEST(CheckDestination, FolderThatCantBeWritten) {
  TempFolder temp;
  const fs::path locked = temp / "locked";
  fs::create_directory(locked);
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
  // The child's new user needs search permission on the temporary folder to reach locked. Without
  // it the failure would come from the parent folder instead of the one under test.
  ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    // The group goes first, because a process that has given up root may no longer change its
    // group. Exit code 3 tells the parent that the drop failed.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(3);
    const Manifest manifest = SmallManifest();
    const Result result = CheckDestination(locked / "Games", nullptr, &manifest);
    // Assertions made in the child would not reach the parent's test results, so the kind and the
    // message travel through the pipe as text, parted by a newline.
    const std::string text = std::string(ResultKindName(result.kind)) + "\n" + result.message;
    ssize_t ignored = ::write(pipe_ends[1], text.data(), text.size());
    (void)ignored;
    // _exit skips the exit handlers and buffered output inherited from the parent, which a plain
    // exit would run or flush a second time.
    _exit(0);
  }
  const test_support::ChildOutput output =
      test_support::CollectChild(child, pipe_ends[0], pipe_ends[1]);
  ::chmod(locked.c_str(), 0755);
  // Looked at before the success check below, which would otherwise report a machine that forbids
  // the drop as a failure.
  if (WIFEXITED(output.status) && WEXITSTATUS(output.status) == 3) {
    GTEST_SKIP() << "can't drop to an unprivileged user here";
  }
  ASSERT_TRUE(WIFEXITED(output.status) && WEXITSTATUS(output.status) == 0);
  EXPECT_EQ(output.text, "destination_not_writable\nCannot write to " + locked.string() +
                             ": Permission denied. Choose another folder.");
}

TEST(DestinationPredicates, LeftoversAndFolderBytes) {
  TempFolder temp;
  const fs::path leftover = temp / "x.partial";
  WriteText(leftover / "DFM" / "A.BIN", std::string(300, 'a'));
  WriteText(leftover / "B.BIN", std::string(20, 'b'));
  // The total below is 300 + 20 = 320, so the link adds nothing: neither its own length nor the
  // size of the file it points to.
  fs::create_symlink("/etc/passwd", leftover / "link");
  EXPECT_EQ(FolderFileBytes(leftover), 320u);
  EXPECT_FALSE(IsInstallerLeftover(leftover));
  WriteText(leftover / kPartialMarkerName, "");
  EXPECT_TRUE(IsInstallerLeftover(leftover));
  // The target has just passed as a leftover, so the two refusals that follow are due to the link
  // alone.
  fs::create_directory_symlink(leftover, temp / "linked.partial");
  EXPECT_FALSE(IsInstallerLeftover(temp / "linked.partial"));
  EXPECT_FALSE(IsInstallOrNothing(temp / "linked.partial"));
  fs::create_directory(temp / "empty");
  // An empty folder needs no marker to count as a leftover, since it holds nothing that could be
  // lost.
  EXPECT_TRUE(IsInstallerLeftover(temp / "empty"));
  EXPECT_TRUE(IsInstallOrNothing(temp / "empty"));
  EXPECT_TRUE(IsEmptyFolder(temp / "empty"));
  // A missing folder must not pass as empty or as holding dot entries only, although it contains
  // nothing that speaks against either.
  EXPECT_FALSE(IsEmptyFolder(temp / "missing"));
  EXPECT_FALSE(HoldsOnlyDotEntries(temp / "missing"));
}

}  // namespace
}  // namespace install
