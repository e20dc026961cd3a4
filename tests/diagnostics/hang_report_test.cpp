// The hang report: its frame lines and text over made-up records, and, in child runs of this
// program with a session log of their own, the capture of registered threads of known kinds
// (parked in a known function, holding a guest record, blocking the capture signal), the
// file with its sections, the log line and the toast, a logs folder that can't be written,
// and the pruning to the five newest reports.

#include "diagnostics/hang_report.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <semaphore>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/fixed_writer.h"
#include "diagnostics/session_log.h"
#include "diagnostics/stack_walk.h"
#include "diagnostics/symbols.h"
#include "diagnostics/thread_registry.h"
#include "diagnostics/watchdog.h"
#include "gpu/executor.h"
#include "platform/clock.h"
#include "runtime/cpu/ppc_context.h"
#include "tests/support/in_order.h"
#include "tests/support/program_child.h"
#include "tests/support/self_child.h"
#include "ui/startup_screens.h"
#include "video/suspend.h"
#include "video/video_output.h"

namespace fs = std::filesystem;

namespace {

// The HangFrames and HangText tests compare formatter output with exact text. The HangReport tests
// rerun this same program on one of the DISABLED_ HangChild tests, which an ordinary run skips,
// and then examine the child's output and its logs folder. In the child, threads stay parked on
// g_release while a thread registered as the watchdog writes the report, so their stacks hold
// still and contain a function known by name. FrameText supplies the expected wording of a single
// frame.
std::string FrameText(uint64_t address, bool is_return_address) {
  char buffer[1024];
  diag::FixedWriter writer{buffer, sizeof buffer, 0};
  writer.AppendFrame(address, is_return_address);
  return std::string(buffer, writer.length);
}

// Addresses inside this program, so each frame has a name to show.
uint64_t Here(int i) { return reinterpret_cast<uint64_t>(&FrameText) + 16 * static_cast<uint64_t>(i); }

// The walk may or may not begin with the instruction address itself. With ip Here(0), frames 0 to
// 3 give four lines and not five, while frames 1 and 2 give three, the ip being put in front. Line
// #0 is named by its exact address and the later ones as return addresses.
TEST(HangFrames, NumberedAlignedAndTheInstructionAddressOnce) {
  struct Case {
    const char* name;
    uint64_t ip;
    std::vector<uint64_t> frames;
    std::vector<std::pair<uint64_t, bool>> lines;  // address, named as a return address
  } cases[] = {
      {"the walk begins at the instruction", Here(0), {Here(0), Here(1), Here(2), Here(3)},
       {{Here(0), false}, {Here(1), true}, {Here(2), true}, {Here(3), true}}},
      {"a walk from the caller", Here(0), {Here(1), Here(2)}, {{Here(0), false}, {Here(1), true}, {Here(2), true}}},
      {"not captured", 0, {}, {}},
      {"no frames", Here(5), {}, {{Here(5), false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    diag::HangThreadEntry entry;
    entry.ip = c.ip;
    entry.frame_addresses = c.frames;
    std::string expected;
    for (size_t i = 0; i < c.lines.size(); ++i) {
      expected += "    #" + std::to_string(i) + "   " + FrameText(c.lines[i].first, c.lines[i].second) + "\n";
    }
    EXPECT_EQ(diag::FormatHangFrames(entry), expected);
  }

  // From #10 on the number takes one more column and the text still starts in the same one.
  diag::HangThreadEntry deep;
  // The ip equals the first frame, so the twelve addresses give twelve lines, #0 to #11.
  deep.ip = Here(0);
  for (int i = 0; i < 12; ++i) deep.frame_addresses.push_back(Here(i));
  std::istringstream lines(diag::FormatHangFrames(deep));
  std::vector<std::string> all;
  for (std::string line; std::getline(lines, line);) all.push_back(line);
  ASSERT_EQ(all.size(), 12u);
  // Nine characters come before the frame text: four spaces, the number sign, and the number
  // padded to four columns.
  EXPECT_EQ(all[9].substr(0, 9), "    #9   ");
  EXPECT_EQ(all[10].substr(0, 9), "    #10  ");
  EXPECT_EQ(all[11].substr(9), FrameText(Here(11), true));
}

diag::HangReportFacts Facts() {
  diag::HangReportFacts f;
  f.build_line = "v9 (test)";
  f.session = "2026-01-02_03-04-05";
  // Exactly halfway between two decimals and exact in binary, so printing one decimal rounds to
  // the even digit: 61.2, not 61.3.
  f.session_seconds = 61.25;
  f.written = "2026-01-02_03-05-06";
  f.reason = "no new frame for 20 s, and nothing is loading";
  f.frames = 1234;
  f.since_frame = 20.5;
  // Three and a half times 1048576, which the report shows as 3.5 MB.
  f.bytes_read = 3 * 1048576 + 524288;
  f.since_read = 40.04;
  f.command_processor = "Not in a WAIT_REG_MEM.\nFrames 1234\n";
  f.audio = "Render callbacks: 0\n";
  f.names = "vantrel";
  f.log_lines = "[    1.0] a line\n";
  f.system = "Build: Vantrel v9\n";
  return f;
}

TEST(HangText, TheSectionsInTheirOrder) {
  // Three kinds of entry: captured without guest registers, captured with them, and not captured.
  // The second flag decides whether the heading carries lr and r1.
  diag::HangThreadEntry cp{"dfmnw-cp", true, false, 0, 0, Here(0), {Here(0), Here(1)}};
  diag::HangThreadEntry guest{"dfmnw-main", true, true, 0x82001234, 0x7000FF00, Here(2), {}};
  diag::HangThreadEntry held{"blocker", false, false, 0, 0, 0, {}};
  const std::string text = diag::FormatHangReport(Facts(), {cp, guest, held});
  // The whole text is compared, blank lines included, so any change to wording or section order
  // has to be made here too. The frame lines come from FormatHangFrames, which HangFrames checks
  // by itself.
  EXPECT_EQ(text,
            "Vantrel (DFM: Kelvane, Xbox 360): hang report\n"
            "Build: Vantrel v9 (test)\n"
            "Session: 2026-01-02_03-04-05 (log: 2026-01-02_03-04-05.log), 61.2 s in; written 2026-01-02_03-05-06\n"
            "Why: no new frame for 20 s, and nothing is loading\n"
            "Game frames: 1234, the last 20.5 s ago. Read from disk: 3.5 MB, the last read 40.0 s ago.\n"
            "\nCommand processor:\nNot in a WAIT_REG_MEM.\nFrames 1234\n"
            "\nAudio:\nRender callbacks: 0\n"
            "\nNames: vantrel\n"
            "\nThreads, where each one is (host stacks, innermost first; recompiled guest functions are "
            "sub_<guest address>):\n"
            "  dfmnw-cp:\n" +
                diag::FormatHangFrames(cp) +
                "  dfmnw-main  (guest lr=82001234 r1=7000FF00):\n" + diag::FormatHangFrames(guest) +
                "  blocker: couldn't be suspended to read its stack\n"
                "\nThe log's last lines:\n[    1.0] a line\n"
                "\nSystem:\nBuild: Vantrel v9\n");
}

TEST(HangText, TheFramesLineWithAndWithoutAFrame) {
  struct Case {
    const char* name;
    uint64_t frames;
    const char* line;
  } cases[] = {
      {"frames came", 1234,
       "Game frames: 1234, the last 20.5 s ago. Read from disk: 3.5 MB, the last read 40.0 s ago.\n"},
      // Never a frame: no "last" frame whose age the report could give.
      {"never a frame", 0, "Game frames: 0 (no frame yet). Read from disk: 3.5 MB, the last read 40.0 s ago.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    diag::HangReportFacts f = Facts();
    // since_frame stays at 20.5 in both cases, so it is the zero count, not the age, that has to
    // select "no frame yet".
    f.frames = c.frames;
    const std::string text = diag::FormatHangReport(f, {});
    EXPECT_NE(text.find(std::string("\nWhy: no new frame for 20 s, and nothing is loading\n") + c.line), std::string::npos)
        << text;
  }
}

TEST(HangText, TheSuspendedLineAndTheNamesSuffix) {
  struct Case {
    uint64_t suspends;
    int64_t suspended_ns;
    bool now;
    const char* line;  // null: none
  } cases[] = {
      {0, 0, false, nullptr},
      {1, 2'500'000'000, false, "Suspended (the app inactive): 1 times, 2.5 s in all before the last resume.\n"},
      {3, 7'000'000'000, true, "Suspended (the app inactive): 3 times, 7.0 s in all before the last resume; suspended now.\n"},
  };
  for (const Case& c : cases) {
    diag::HangReportFacts f = Facts();
    f.suspend_count = c.suspends;
    f.suspended_ns = c.suspended_ns;
    f.suspended_now = c.now;
    const std::string text = diag::FormatHangReport(f, {});
    if (c.line == nullptr) {
      // With no suspension the word must be absent from the whole report, not just from its usual
      // place.
      EXPECT_EQ(text.find("Suspended"), std::string::npos) << text;
    } else {
      // The expected text includes the end of the line before and the heading after, which fixes
      // the place of the suspended line as well as its wording.
      EXPECT_NE(text.find(std::string("last read 40.0 s ago.\n") + c.line + "\nCommand processor:\n"), std::string::npos)
          << text;
    }
  }
  diag::HangReportFacts f = Facts();
  // A count above zero adds a suffix to the Names line; the other texts here leave it at its
  // default and expect no suffix.
  f.unwound = 2;
  EXPECT_NE(diag::FormatHangReport(f, {}).find(
                "\nNames: vantrel; 2 of the stacks below walked from the stack copy, without the unwinder\n\n"),
            std::string::npos);
}

// ---------------------------------------------------------------------------------------
// Child runs: the report from a thread registered as the watchdog, with the session log on.

std::binary_semaphore g_release{0};

// Kept out of line so that it has a stack frame of its own, whose name the parent looks for under
// the parked threads.
[[gnu::noinline]] void ParkedInKnownFunction() {
  g_release.acquire();
  // Passes the token on to the next parked thread. One release by the test thus frees all three in
  // turn, and the binary semaphore's count never exceeds its maximum of 1.
  g_release.release();
  // Leaves something to do after release(), so that call can't be turned into a jump that drops
  // this frame.
  asm volatile("" ::: "memory");
}

// The main thread registers here, before a test starts its other threads, and so comes first in
// the report's thread list.
void StartSession() {
  diag::StartSessionLog();
  diag::StartLogPump();
  diag::RegisterThread("main (window)");
  diag::LoadSymbols(nullptr, 0);
}

// The watchdog's own thread writes the report; its slot is left out.
void ReportFromWatchdog(const std::string& reason, int number) {
  // Joined before returning, so the report is finished when the caller goes on, and capturing the
  // parameters by reference is sound.
  std::thread watchdog([&] {
    diag::RegisterThread("dfmnw-watchdog");
    diag::WriteHangReport(reason, 20.5, 3.25, number);
  });
  watchdog.join();
}

// Toasts exist only in the child's memory; printing them lets the parent check them as text, or
// check that there are none.
void PrintToasts() {
  for (const ui::Toast& toast : ui::PendingToasts()) std::printf("toast %.0f s: %s\n", toast.seconds, toast.text.c_str());
  std::fflush(stdout);
  diag::DrainLog();
}

TEST(HangChild, DISABLED_Threads) {
  StartSession();
  // Started one after the other, so their slots come in this order.
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  // Each thread registers before it raises ready, so waiting for the count keeps the next thread
  // from taking an earlier slot.
  auto started = [&](int n) {
    while (ready.load() < n) std::this_thread::yield();
  };
  threads.emplace_back([&] {
    diag::RegisterThread("parked");
    ++ready;
    ParkedInKnownFunction();
  });
  started(1);
  // Static storage keeps the record alive for the whole time the guest thread has it noted.
  static PPCContext guest{};
  // The upper half is filled on purpose: the report must show only the low 32 bits, 82001234.
  guest.lr = 0x1234567882001234ull;
  guest.r1.u64 = 0x000000007000FF00ull;
  threads.emplace_back([&] {
    diag::RegisterThread("guest-thread");
    diag::NoteGuestThread(&guest);
    ++ready;
    ParkedInKnownFunction();
    // Withdraws the record before the thread ends.
    diag::NoteGuestThread(nullptr);
  });
  started(2);
  threads.emplace_back([&] {
    diag::RegisterThread("blocker");
    sigset_t capture;
    sigemptyset(&capture);
    sigaddset(&capture, diag::CaptureSignal());
    // Blocks the signal for this thread alone, and before ready goes up, so the capture can't
    // reach it while it would still answer.
    pthread_sigmask(SIG_BLOCK, &capture, nullptr);
    ++ready;
    ParkedInKnownFunction();
  });
  started(3);

  video::RefreshesPerFrame();
  // One full suspend and resume: the report must count one suspension and must not say "suspended
  // now".
  video::SuspendGame();
  video::ResumeGame();

  // A wait begun 10.2 s ago, found by a pass of the watchdog.
  const int64_t now = platform::MonotonicNs();
  // The wait's age of 10.2 s is past the 10 s limit and is reported as "10 s".
  gpu::Executor().wait.startNs.store(now - 10'200'000'000);
  diag::WatchdogSnapshot before = diag::ReadWatchdogSnapshot();
  // The watchdog's state begins 10.4 s ago, just before the wait did. That is well short of the 20
  // s frame limit, so the wait must be the reason given.
  before.now = now - 10'400'000'000;
  diag::WatchdogState state = diag::StartWatchdogState(before);
  // Puts the previous pass half a second back, as if passes had been running up to now.
  state.last_pass = now - 500'000'000;
  diag::WatchdogSnapshot pass = diag::ReadWatchdogSnapshot();
  const diag::WatchdogDecision decision = diag::WatchdogPass(state, pass, diag::HangLimits{});
  std::fprintf(stderr, "[test] the report comes\n");
  // Drained before the report is written, because the parent expects this line among the log's
  // last lines.
  diag::DrainLog();
  ReportFromWatchdog(decision.reason, decision.report_number);
  gpu::Executor().wait.startNs.store(0);

  // A single release is enough, as each thread hands the token on; all are joined before the
  // toasts are printed.
  g_release.release();
  for (auto& thread : threads) thread.join();
  PrintToasts();
}

TEST(HangChild, DISABLED_Ten) {
  StartSession();
  // The number passed in becomes the end of the file name, so ten calls in one session give ten
  // different files.
  for (int i = 1; i <= 10; ++i) ReportFromWatchdog("no new frame for 20 s, and nothing is loading", i);
  PrintToasts();
}

class HangReport : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("hang-report-" + std::to_string(getpid()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path Logs() const { return root_ / "Vantrel Kelvane" / "logs"; }
  test_support::ChildOutput Run(const char* child) {
    // The child takes its data folder from XDG_DATA_HOME, which is what puts its logs where Logs()
    // looks.
    return test_support::RunSelf(child, {{"XDG_DATA_HOME", root_.c_str()}, {"DFMNW_SESSION_LOG", nullptr}});
  }
  std::vector<std::string> Reports() const {
    std::vector<std::string> names;
    std::error_code error;
    // The error overload makes a missing folder an empty list instead of an exception. The prefix
    // test leaves out the session log and names that begin with a dot.
    for (const auto& entry : fs::directory_iterator(Logs(), error)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("hang-")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path root_;
};

// The session's name, from the child's "[log] session <name> (pid" line.
std::string SessionOf(const std::string& output) {
  std::smatch m;
  // Gives an empty string when the line is missing; tests that build file names from the result
  // assert on that first.
  return std::regex_search(output, m, std::regex("\\[log\\] session ([^ ]+) \\(pid")) ? m[1].str() : "";
}

TEST_F(HangReport, EveryThreadWhereItIsWithTheLogLineAndTheToast) {
  const auto child = Run("HangChild.DISABLED_Threads");
  const std::string session = SessionOf(child.text);
  ASSERT_FALSE(session.empty()) << child.text;
  const fs::path path = Logs() / ("hang-" + session + "-1.txt");
  const std::string text = test_support::ReadWholeFile(path);
  ASSERT_FALSE(text.empty()) << child.text;

  // The threads are expected in the order they registered. ParkedInKnownFunction is listed twice,
  // once after each parked thread's heading, so both stacks must reach it.
  test_support::ExpectInOrder(
      text, {"Vantrel (DFM: Kelvane, Xbox 360): hang report\nBuild: Vantrel ",
             "\nSession: " + session + " (log: " + session + ".log), ",
             "\nWhy: the command processor has waited 10 s in one WAIT_REG_MEM\n",
             "Game frames: 0 (no frame yet). Read from disk: 0.0 MB, the last read 3.2 s ago.\n",
             "Suspended (the app inactive): 1 times, ", " s in all before the last resume.\n",
             "\nCommand processor:\nIn a WAIT_REG_MEM for 1", "\nFrames 0, draws 0, ",
             "\nAudio:\nRender callbacks: 0 (the last never)", "\nNames: ",
             "\nThreads, where each one is (host stacks, innermost first; recompiled guest functions are "
             "sub_<guest address>):\n",
             "  main (window):\n    #0   0x", "  parked:\n    #0   0x", "ParkedInKnownFunction",
             "  guest-thread  (guest lr=82001234 r1=7000FF00):\n    #0   0x", "ParkedInKnownFunction",
             "  blocker: couldn't be suspended to read its stack\n", "\nThe log's last lines:\n",
             "[test] the report comes\n", "\nSystem:\n"});
  // An in-order search can't show that something is absent, so the lookahead checks that no frame
  // line follows the blocker's.
  EXPECT_TRUE(std::regex_search(text, std::regex("\n  blocker: couldn't be suspended to read its stack\n(?!    #)")))
      << "no frame lines for it:\n" << text;
  EXPECT_EQ(text.find("dfmnw-watchdog"), std::string::npos) << "the caller's own slot is left out";
  EXPECT_EQ(text.find("suspended now"), std::string::npos);
  EXPECT_EQ(text.find("walked from the stack copy"), std::string::npos);

  EXPECT_NE(child.text.find("[hang] the command processor has waited 10 s in one WAIT_REG_MEM. Hang report: " +
                            path.string() + "\n"),
            std::string::npos)
      << child.text;
  EXPECT_NE(child.text.find("toast 20 s: The game seems to have stopped. A hang report was saved; to send it: "
                            "Settings (F1, or Back + Start) > Advanced > Save Bug Report.\n"),
            std::string::npos)
      << child.text;
}

TEST_F(HangReport, AnUnwritableLogsFolderIsLoggedWithoutAToast) {
  fs::create_directories(Logs().parent_path());
  // A plain file at the folder's path makes creating the folder fail whatever rights the tests run
  // with, which removed write permission would not do for root.
  std::ofstream(Logs()) << "a file where the folder goes";
  const auto child = Run("HangChild.DISABLED_Ten");
  // The session log couldn't be made either, so the name comes from the line.
  const std::string failed = "[hang] no new frame for 20 s, and nothing is loading. Couldn't write the hang report to " +
                             (Logs() / "hang-").string();
  const size_t at = child.text.find(failed);
  ASSERT_NE(at, std::string::npos) << child.text;
  // Takes the six characters before the line's end. The search found the first of the ten
  // failures, so its file must be number 1.
  EXPECT_EQ(child.text.substr(child.text.find('\n', at) - 6, 6), "-1.txt") << child.text;
  EXPECT_EQ(child.text.find("Hang report: "), std::string::npos) << child.text;
  EXPECT_EQ(child.text.find("toast"), std::string::npos) << child.text;
}

// The earlier session's file and the ten new ones make eleven, of which 6 to 10 stay. The numbers
// must be compared as numbers: as text, "-10" sorts before "-6" and the newest report would be
// pruned as the oldest.
TEST_F(HangReport, TenReportsLeaveTheFiveNewestByNumber) {
  fs::create_directories(Logs());
  std::ofstream(Logs() / "hang-2020-01-01_00-00-00-1.txt") << "an earlier session's";
  std::ofstream(Logs() / ".hang-kept.txt") << "hidden: never pruned";
  const auto child = Run("HangChild.DISABLED_Ten");
  const std::string session = SessionOf(child.text);
  ASSERT_FALSE(session.empty()) << child.text;
  std::vector<std::string> expected;
  for (int i : {10, 6, 7, 8, 9}) expected.push_back("hang-" + session + "-" + std::to_string(i) + ".txt");
  EXPECT_EQ(Reports(), expected);  // in text order, "-10" sorts first
  // Checked by itself because Reports() doesn't list names that begin with a dot.
  EXPECT_TRUE(fs::exists(Logs() / ".hang-kept.txt"));
}

}  // namespace
