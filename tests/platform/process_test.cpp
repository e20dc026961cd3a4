#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "tests/support/child_process.h"

namespace {

// Runs body in a child process and gives back what it wrote to the pipe at descriptor `out`.
std::string RunInChild(void (*body)(int out)) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    body(pipe_fds[1]);
    _exit(0);
  }
  return test_support::CollectChild(child, pipe_fds[0], pipe_fds[1]).text;
}

void Say(int out, const std::string& text) {
  [[maybe_unused]] ssize_t ignored = write(out, text.data(), text.size());
}

std::string OpenState() {
  std::string state;
  for (int fd = 0; fd <= 2; ++fd) state += fcntl(fd, F_GETFD) != -1 ? 'o' : '-';
  return state;
}

TEST(Console, NoteStaysEmptyWhenTheStandardStreamsAreOpen) {
  EXPECT_EQ(RunInChild([](int out) {
              // Make sure the child starts with all three open, whatever ctest gave us.
              for (int fd = 0; fd <= 2; ++fd) {
                if (fcntl(fd, F_GETFD) == -1) dup2(open("/dev/null", O_RDWR), fd);
              }
              platform::SetUpConsole();
              Say(out, OpenState() + "|" + platform::ConsoleNote());
            }),
            "ooo|");
}

TEST(Console, ClosedStreamsAreReopenedOnTheirOwnNumbers) {
  EXPECT_EQ(RunInChild([](int out) {
              close(1);
              close(2);
              platform::SetUpConsole();
              Say(out, OpenState() + "|" + platform::ConsoleNote());
              // Both now lead to /dev/null, not to some other file that took the number.
              char path[64] = {};
              [[maybe_unused]] ssize_t n = readlink("/proc/self/fd/2", path, sizeof path - 1);
              Say(out, std::string("|") + path);
            }),
            "ooo|no console (stdout or stderr was closed at start, now /dev/null): output goes "
            "to this log only|/dev/null");
  // No descriptor can be opened on those numbers: the note says lines may be missing.
  EXPECT_EQ(RunInChild([](int out) {
              close(1);
              close(2);
              const rlimit one{1, 1};  // only descriptor 0 may be opened
              setrlimit(RLIMIT_NOFILE, &one);
              platform::SetUpConsole();
              Say(out, OpenState() + "|" + platform::ConsoleNote());
            }),
            "o--|no console, and stdout or stderr couldn't be reopened on its own number: lines "
            "may be missing from this log");
  // A closed input alone changes nothing that reaches the log.
  EXPECT_EQ(RunInChild([](int out) {
              close(0);
              platform::SetUpConsole();
              Say(out, OpenState() + "|" + platform::ConsoleNote());
            }),
            "ooo|");
}

TEST(InvalidParameter, ReportsTenTimesAtMostWithProgramOffsets) {
  const std::string text = RunInChild([](int out) {
    // Reports go straight to descriptor 2.
    dup2(out, 2);
    for (int i = 0; i < 12; ++i) platform::InvalidParameterHandler(nullptr, nullptr, nullptr, 0, 0);
  });
  std::istringstream lines(text);
  std::vector<std::string> reports;
  for (std::string line; std::getline(lines, line);) reports.push_back(line);
  ASSERT_EQ(reports.size(), 10u) << text;
  const std::string prefix =
      "[crt] the C runtime refused a call (an invalid argument); it failed with an error, as on "
      "POSIX. Called from";
  ASSERT_EQ(prefix.size(), 107u);
  for (const std::string& report : reports) {
    ASSERT_EQ(report.substr(0, prefix.size()), prefix);
    // The first caller is this test, inside the program.
    EXPECT_EQ(report.substr(prefix.size(), 7), " exe+0x") << report;
    EXPECT_LE(report.size(), 511u);
  }
}

TEST(TimerResolution, IsSilent) {
  EXPECT_EQ(RunInChild([](int out) {
              dup2(out, 2);
              dup2(out, 1);
              platform::RaiseTimerResolution();
            }),
            "");
}

}  // namespace
