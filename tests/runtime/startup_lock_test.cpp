// The data folder's lock: held, busy in another process, failed; and the notice texts.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "runtime/data_folder_lock.h"

namespace fs = std::filesystem;

namespace {

class StartupLock : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vantrel-lock-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // LockDataFolder's result in a child process (a different process for the lock).
  int ResultInChild(const fs::path& data_folder) {
    const pid_t pid = fork();
    if (pid == 0) _exit(app::LockDataFolder(data_folder));
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  fs::path root_;
};

TEST_F(StartupLock, MakesTheLogsFolderHoldsTheLockAndTurnsAwayAnotherProcess) {
  const fs::path data = root_ / "a" / "b" / "Vantrel Kelvane";
  // Unlocked, another process takes it and frees it when it ends.
  EXPECT_EQ(ResultInChild(data), app::kLockHeld);
  EXPECT_TRUE(fs::is_directory(data / "logs"));
  EXPECT_EQ(ResultInChild(data), app::kLockHeld);

  ASSERT_EQ(app::LockDataFolder(data), app::kLockHeld);
  EXPECT_EQ(ResultInChild(data), app::kLockBusy);
  // Another path to the same folder finds the same lock.
  fs::create_directory_symlink(data, root_ / "link");
  EXPECT_EQ(ResultInChild(root_ / "link"), app::kLockBusy);
  // A different data folder has a lock of its own.
  EXPECT_EQ(ResultInChild(root_ / "portable" / "data"), app::kLockHeld);
}

TEST_F(StartupLock, FolderThatCantBeMadeFailsWithoutAHolder) {
  std::ofstream(root_ / "file") << "x";
  EXPECT_EQ(ResultInChild(root_ / "file"), app::kLockFailed);
  EXPECT_EQ(ResultInChild(root_ / "file" / "data"), app::kLockFailed);
}

TEST(StartupNotice, AlreadyRunningTexts) {
  const app::AlreadyRunningNoticeTexts notice = app::AlreadyRunningNotice("Vantrel: Kelvane");
  EXPECT_EQ(notice.title, "Vantrel: Kelvane is already running");
  ASSERT_EQ(notice.lines.size(), 2u);
  EXPECT_EQ(notice.lines[0],
            "Another copy of Vantrel: Kelvane is open. Two copies would share the GPU, so both "
            "would play slowly, and they would have the same saves open.");
  EXPECT_EQ(notice.lines[1],
            "Switch to the copy that's open, or close it, then start the game again. On a Steam "
            "Deck, press the Steam button: the game that's running is at the top.");
}

}  // namespace
