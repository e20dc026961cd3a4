// The signal word records the first interrupt or termination request only, and an inherited
// "ignore" survives the installation.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/signals.h"

namespace {

// Works on the real dispositions of the test process: a test sets the starting handlers it needs,
// runs the installer, raises signals at itself and reads the process-wide app::g_signal_word.
// SavedDisposition is created before a disposition is changed, and its destructor puts the old one
// back even when an ASSERT leaves the test early.
struct SavedDisposition {
  explicit SavedDisposition(int signal_number) : number(signal_number) {
    sigaction(number, nullptr, &saved);
  }
  ~SavedDisposition() { sigaction(number, &saved, nullptr); }
  int number;
  struct sigaction saved = {};
};

void SetDisposition(int signal_number, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

void (*CurrentHandler(int signal_number))(int) {
  struct sigaction current = {};
  sigaction(signal_number, nullptr, &current);
  return current.sa_handler;
}

TEST(StartupSignals, FirstCaughtSignalIsKeptAndTheHandlerStaysInstalled) {
  SavedDisposition int_saved(SIGINT), term_saved(SIGTERM);
  SetDisposition(SIGINT, SIG_DFL);
  SetDisposition(SIGTERM, SIG_DFL);
  // The word outlives a test, so a value left in it would count as the first signal and SIGTERM
  // would not be recorded.
  app::g_signal_word.store(0);
  app::InstallSignalHandlers();
  EXPECT_EQ(CurrentHandler(SIGINT), &app::OnSignal);
  EXPECT_EQ(CurrentHandler(SIGTERM), &app::OnSignal);

  raise(SIGTERM);
  EXPECT_EQ(app::g_signal_word.load(), static_cast<uint32_t>(SIGTERM));
  // A later signal is caught again (the process lives on) but doesn't replace the first.
  raise(SIGINT);
  EXPECT_EQ(app::g_signal_word.load(), static_cast<uint32_t>(SIGTERM));
  EXPECT_EQ(CurrentHandler(SIGINT), &app::OnSignal);
  app::g_signal_word.store(0);
}

TEST(StartupSignals, SignalIgnoredByTheParentStaysIgnored) {
  SavedDisposition int_saved(SIGINT), term_saved(SIGTERM);
  SetDisposition(SIGINT, SIG_IGN);
  SetDisposition(SIGTERM, SIG_DFL);
  app::g_signal_word.store(0);
  app::InstallSignalHandlers();
  EXPECT_EQ(CurrentHandler(SIGINT), SIG_IGN);
  EXPECT_EQ(CurrentHandler(SIGTERM), &app::OnSignal);
  // An ignored signal is discarded before any handler runs, so the word stays 0; a replaced
  // disposition would leave SIGINT in it.
  raise(SIGINT);
  EXPECT_EQ(app::g_signal_word.load(), 0u);
}

TEST(StartupSignals, BrokenPipeIsAWriteErrorInsteadOfTheEnd) {
  SavedDisposition pipe_saved(SIGPIPE);
  app::IgnoreBrokenPipes();
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // With no read end left, the write raises SIGPIPE, whose default action would end the whole test
  // process.
  close(ends[0]);
  errno = 0;
  EXPECT_EQ(write(ends[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  close(ends[1]);
}

TEST(StartupSignals, Names) {
  EXPECT_STREQ(app::SignalName(SIGINT), "SIGINT");
  EXPECT_STREQ(app::SignalName(SIGTERM), "SIGTERM");
  EXPECT_STREQ(app::SignalName(SIGHUP), "a signal");
  EXPECT_STREQ(app::SignalName(0), "a signal");
}

}  // namespace
