/*
 * Checks that a folder lock shuts out other processes and disappears with its holder, and that the
 * write probe reports why a folder can't be written and leaves nothing in it. Forked children try
 * or hold the lock and answer through an exit status or a pipe, while the parent compares the
 * answers. LockFolder separates a lock held elsewhere from a folder that can't be locked through
 * its busy flag, so tests that check the flag first set it to the opposite value. A child from
 * StartHolder lives until its pipe is closed or it is killed, and the test has to reap it.
 */
#include "platform/folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/file.h"
#include "tests/platform/temp_folder.h"
#include "tests/support/child_process.h"

namespace {

// A default-constructed iterator is the end iterator, so equality means that there was no first
// entry.
bool IsEmpty(const std::filesystem::path& folder) {
  return std::filesystem::directory_iterator(folder) == std::filesystem::directory_iterator();
}

// What LockFolder gives in a separate process: "held", "busy" or "failed".
std::string LockFromAnotherProcess(const std::filesystem::path& folder) {
  // The child never unlocks: a lock it obtains goes when it exits, so a "held" answer leaves the
  // folder free for the next call.
  const pid_t child = fork();
  if (child == 0) {
    bool busy = false;
    const platform::FolderLock lock = platform::LockFolder(folder, &busy);
    // The exit status is the index into the results table below: 0 held, 1 busy, 2 failed.
    _exit(lock != platform::kNoFolderLock ? 0 : busy ? 1 : 2);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status)) return "crashed";
  const char* results[] = {"held", "busy", "failed"};
  return WEXITSTATUS(status) <= 2 ? results[WEXITSTATUS(status)] : "crashed";
}

// A process that takes the lock and holds it until its pipe is closed; -1 if it couldn't.
pid_t StartHolder(const std::filesystem::path& folder, int* release) {
  // The child reports through ready and then waits on hold, so the caller knows that the lock is
  // taken before it goes on.
  int ready[2], hold[2];
  if (pipe(ready) != 0 || pipe(hold) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    // With its own copy of the write end open, the child would never see end of file on hold and
    // would wait forever.
    close(hold[1]);
    bool busy = false;
    const char answer = platform::LockFolder(folder, &busy) != platform::kNoFolderLock ? 'y' : 'n';
    [[maybe_unused]] ssize_t n = write(ready[1], &answer, 1);
    char byte;
    while (read(hold[0], &byte, 1) > 0) {
    }
    _exit(0);
  }
  // Closed here so that a child that dies before answering gives end of file instead of blocking
  // the read.
  close(ready[1]);
  close(hold[0]);
  char answer = 'n';
  const bool got = read(ready[0], &answer, 1) == 1;
  close(ready[0]);
  if (!got || answer != 'y') {
    close(hold[1]);
    waitpid(child, nullptr, 0);
    return -1;
  }
  *release = hold[1];
  // The caller now owns both the process, which it must reap, and the descriptor in release, which
  // it must close.
  return child;
}

TEST(WriteProbe, MakesAnEntryAndLeavesNothingBehind) {
  TempFolder temp;
  EXPECT_EQ(platform::ProbeFolderWritable(temp.path(), false), 0);
  EXPECT_EQ(platform::ProbeFolderWritable(temp.path(), true), 0);
  EXPECT_TRUE(IsEmpty(temp.path()));

  std::ofstream(temp / "file") << "x";
  EXPECT_EQ(platform::ProbeFolderWritable(temp / "missing", false), ENOENT);
  EXPECT_EQ(platform::ProbeFolderWritable(temp / "missing", true), ENOENT);
  EXPECT_EQ(platform::ProbeFolderWritable(temp / "file", false), ENOTDIR);
  EXPECT_EQ(platform::ProbeFolderWritable(temp / "file", true), ENOTDIR);
}

TEST(WriteProbe, GivesUpWithEexistAfterFourCollisions) {
  TempFolder temp;
  // The names this thread would try next: the counter has been used a few times at most.
  for (int n = 0; n < 200; ++n) {
    // Takes numbers 0 to 199 for this process and thread. If the counter stood at 6, the names
    // ending in 6, 7, 8 and 9 would all exist already.
    std::ofstream(temp / (".vantrel-write-test-" + std::to_string(getpid()) + "-" +
                          std::to_string(gettid()) + "-" + std::to_string(n)));
  }
  EXPECT_EQ(platform::ProbeFolderWritable(temp.path(), false), EEXIST);
  EXPECT_EQ(platform::ProbeFolderWritable(temp.path(), true), EEXIST);
  // Emptying the folder frees the names, which shows that the earlier collisions don't make later
  // probes fail.
  std::filesystem::remove_all(temp.path());
  std::filesystem::create_directory(temp.path());
  EXPECT_EQ(platform::ProbeFolderWritable(temp.path(), true), 0);
  EXPECT_TRUE(IsEmpty(temp.path()));
}

TEST(FolderLock, FolderThatCantBeExaminedIsNotBusy) {
  TempFolder temp;
  std::ofstream(temp / "file") << "x";
  for (const char* name : {"missing", "file", "file/under"}) {
    bool busy = true;
    EXPECT_EQ(platform::LockFolder(temp / name, &busy), platform::kNoFolderLock) << name;
    EXPECT_FALSE(busy) << name;
  }
  // A link planted in place of the lock file is not followed.
  std::filesystem::create_directory(temp / "planted");
  // The link's target doesn't exist, so an open that followed the link and created the file would
  // leave "elsewhere" behind, which is checked below.
  std::filesystem::create_symlink(temp / "elsewhere", temp / "planted" / platform::kFolderLockFileName);
  bool busy = true;
  EXPECT_EQ(platform::LockFolder(temp / "planted", &busy), platform::kNoFolderLock);
  EXPECT_FALSE(busy);
  EXPECT_FALSE(std::filesystem::exists(temp / "elsewhere"));
}

TEST(FolderLock, AnotherProcessIsRefusedAsBusyUntilTheHolderEnds) {
  TempFolder temp;
  std::filesystem::create_directory(temp / "logs");
  // The second path leads to the same folder, so the lock has to belong to the folder and not to
  // the spelling of its path.
  std::filesystem::create_directory_symlink(temp / "logs", temp / "other-name");
  int release = -1;
  const pid_t holder = StartHolder(temp / "logs", &release);
  ASSERT_GT(holder, 0);
  EXPECT_EQ(LockFromAnotherProcess(temp / "logs"), "busy");
  EXPECT_EQ(LockFromAnotherProcess(temp / "other-name"), "busy");
  bool busy = false;
  EXPECT_EQ(platform::LockFolder(temp / "logs", &busy), platform::kNoFolderLock);
  EXPECT_TRUE(busy);

  close(release);
  // Closing the pipe only asks the holder to end; waiting for it ensures that its lock is gone
  // before the next attempt.
  waitpid(holder, nullptr, 0);
  const platform::FolderLock lock = platform::LockFolder(temp / "logs", &busy);
  EXPECT_NE(lock, platform::kNoFolderLock);
  EXPECT_FALSE(busy);
  platform::UnlockFolder(lock);

  // A holder that is killed frees the lock too.
  const pid_t killed = StartHolder(temp / "logs", &release);
  ASSERT_GT(killed, 0);
  EXPECT_EQ(LockFromAnotherProcess(temp / "logs"), "busy");
  // SIGKILL can't be caught, so no code of the holder runs and the release has to come from the
  // system.
  kill(killed, SIGKILL);
  waitpid(killed, nullptr, 0);
  close(release);
  EXPECT_EQ(LockFromAnotherProcess(temp / "logs"), "held");

  // The lock file is the owner's alone.
  struct stat info {};
  ASSERT_EQ(stat((temp / "logs" / platform::kFolderLockFileName).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Waits until the process has run exec of a program whose path holds `name`.
void WaitForExec(pid_t process, const char* name) {
  // After fork this link still names the test program; it changes once exec has succeeded.
  const std::string exe = "/proc/" + std::to_string(process) + "/exe";
  // Waits at most about 1000 * 10 ms = 10 s and then returns without reporting that exec wasn't
  // seen.
  for (int i = 0; i < 1000; ++i) {
    // readlink adds no terminator, so the zeroed buffer and the size reduced by one provide it.
    char target[256] = {};
    if (readlink(exe.c_str(), target, sizeof target - 1) > 0 && std::strstr(target, name)) return;
    usleep(10'000);
  }
}

TEST(FolderLock, AProgramStartedByTheHolderDoesNotKeepIt) {
  TempFolder temp;
  // The program outlives the holder; it comes back to this process, which can then reap it.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // The holder takes the lock, starts a program and ends without unlocking, as a copy of the
  // game that crashes after starting a helper would.
  const pid_t holder = fork();
  if (holder == 0) {
    close(pipe_fds[0]);
    bool busy = false;
    if (platform::LockFolder(temp.path(), &busy) == platform::kNoFolderLock) _exit(1);
    const pid_t program = fork();
    if (program == 0) {
      execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Until exec, the program has copies of the holder's descriptors, which close-on-exec can't
    // have closed yet. Ending earlier could make the lock look kept when it was only not yet
    // dropped.
    WaitForExec(program, "sleep");
    [[maybe_unused]] ssize_t n = write(pipe_fds[1], &program, sizeof program);
    _exit(0);
  }
  close(pipe_fds[1]);
  pid_t program = -1;
  const bool got = read(pipe_fds[0], &program, sizeof program) == sizeof program;
  close(pipe_fds[0]);
  int status = 0;
  waitpid(holder, &status, 0);
  ASSERT_TRUE(got && WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // Signal 0 delivers nothing and only checks that the process exists. Without this, a free lock
  // might just mean that the program had ended.
  EXPECT_EQ(kill(program, 0), 0);  // the program still runs
  EXPECT_EQ(LockFromAnotherProcess(temp.path()), "held");
  kill(program, SIGKILL);
  waitpid(program, nullptr, 0);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(FolderLock, UnlockFreesItAtOnce) {
  TempFolder temp;
  bool busy = true;
  const platform::FolderLock lock = platform::LockFolder(temp.path(), &busy);
  ASSERT_NE(lock, platform::kNoFolderLock);
  EXPECT_FALSE(busy);
  // The forked child has copies of this process's descriptors, yet its own attempt must still be
  // refused.
  EXPECT_EQ(LockFromAnotherProcess(temp.path()), "busy");
  platform::UnlockFolder(lock);
  EXPECT_EQ(LockFromAnotherProcess(temp.path()), "held");
  // The "no lock" value has to be accepted, which lets a caller pass on a failed LockFolder result
  // without checking it.
  platform::UnlockFolder(platform::kNoFolderLock);
}

// In a private mount namespace, with temp bound read-only over itself: what the lock and the
// write probes give. "skip:<errno>" when the namespace or the mounts can't be made.
std::string ReadOnlyResults(const std::filesystem::path& folder) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "skip:pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    std::string text;
    // The order matters: the new namespace comes first, then private propagation keeps the mounts
    // from reaching the host. Read-only needs a separate remount, because the first bind call
    // ignores that flag. The chain stops at the first failure, so errno belongs to that step.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      text = "skip:" + std::string(std::strerror(errno));
    } else {
      for (const char* name : {"fresh", "locked-before"}) {
        bool busy = true;
        const platform::FolderLock lock = platform::LockFolder(folder / name, &busy);
        text += std::string(name) + (lock != platform::kNoFolderLock ? " held" : busy ? " busy" : " failed") + ";";
      }
      text += "probe " + std::to_string(platform::ProbeFolderWritable(folder / "fresh", false)) + " " +
              std::to_string(platform::ProbeFolderWritable(folder / "fresh", true));
    }
    [[maybe_unused]] ssize_t n = write(pipe_fds[1], text.data(), text.size());
    _exit(0);
  }
  return test_support::CollectChild(child, pipe_fds[0], pipe_fds[1]).text;
}

TEST(FolderLock, ReadOnlyFolderIsNotBusy) {
  TempFolder temp;
  std::filesystem::create_directory(temp / "fresh");
  std::filesystem::create_directory(temp / "locked-before");
  bool busy = false;
  // One folder now has a lock file and the other has none, so the read-only run covers both
  // opening an existing file and creating one.
  platform::UnlockFolder(platform::LockFolder(temp / "locked-before", &busy));  // leaves its file

  const std::string results = ReadOnlyResults(temp.path());
  if (results.rfind("skip:", 0) == 0) {
    GTEST_SKIP() << "no private read-only mount (needs root and mount namespaces): " << results;
  }
  // Both folders must report failed and not busy, or a read-only folder would look as if another
  // process were using it.
  EXPECT_EQ(results, "fresh failed;locked-before failed;probe " + std::to_string(EROFS) + " " +
                         std::to_string(EROFS));
}

}  // namespace
