// What the XMA switches print: the call trace and which contexts it shows, the hot-poll line,
// the loop line of initialisation, the monitor's context and statistics lines on an injected
// clock, and the monitor thread, which exists only when a log asks for it.

#include "tests/runtime/apu/xma_fixture.h"

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "runtime/cpu/guest_thread.h"
#include "runtime/kernel/import.h"
#include "tests/support/self_child.h"
#include "tests/support/stderr_capture.h"

DFMNW_DECLARE_IMPORT(XMASetInputBuffer0Valid)
DFMNW_DECLARE_IMPORT(XMASetInputBuffer1)
DFMNW_DECLARE_IMPORT(XMADisableContext)
DFMNW_DECLARE_IMPORT(XMAGetOutputBufferWriteOffset)

namespace xma_test {
namespace {

using test_support::CallImport;

int64_t g_now = 0;
int64_t FakeClock() { return g_now; }

class XmaLogs : public XmaTest {
 protected:
  void SetUp() override {
    XmaTest::SetUp();
    g_now = 0;
    apu::xma::SetClockForTesting(FakeClock);
  }
  void TearDown() override {
    apu::xma::SetClockForTesting(nullptr);
    XmaTest::TearDown();
  }
  std::vector<uint32_t> Contexts(unsigned count, unsigned stereo_from = 1000) {
    std::vector<uint32_t> contexts;
    const auto stream = xma_packets::WriteFrames(std::vector<uint32_t>(2, 6000));
    for (unsigned i = 0; i < count; ++i) {
      StreamSetup setup = OneBuffer(stream);
      setup.stereo = i >= stereo_from;
      contexts.push_back(MakeContext(setup));
    }
    return contexts;
  }
};

unsigned CountOf(const std::string& text, const std::string& part) {
  unsigned count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_F(XmaLogs, TheCallTraceShowsTheContextsAsked) {
  switches_.log = true;
  struct Case {
    int which;
    const char* shown;  // the contexts whose lines appear, of 0 to 5 (4 and 5 stereo)
  };
  const Case cases[] = {
      {apu::xma::Switches::kTraceFirstFour, "0123"},
      {apu::xma::Switches::kTraceStereo, "45"},
      {2, "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    apu::xma::ResetForTesting();
    switches_.log_context = c.which;
    const auto contexts = Contexts(6, 4);
    test_support::StderrCapture capture;
    for (uint32_t context : contexts) CallImport(imports::XMASetInputBuffer0Valid, {context});
    const std::string output = capture.Take();
    for (int i = 0; i < 6; ++i) {
      const std::string line = " ctx " + std::to_string(i) + " (";
      EXPECT_EQ(CountOf(output, line), std::string(c.shown).find(char('0' + i)) != std::string::npos ? 1u : 0u)
          << i << "\n" << output;
    }
  }
  // The line itself: before the setter acts, with the call's arguments.
  apu::xma::ResetForTesting();
  switches_.log_context = apu::xma::Switches::kTraceFirstFour;
  const auto contexts = Contexts(1);
  test_support::StderrCapture capture;
  CallImport(imports::XMASetInputBuffer1, {contexts[0], 0xA0123000, 7});
  CallImport(imports::XMADisableContext, {contexts[0], 0x55});
  const std::string thread = "t" + std::to_string(GuestThread::GetCurrentThreadId());
  EXPECT_EQ(capture.Take(),
            "[xma] " + thread + " call XMASetInputBuffer1 ctx 0 (A0123000, 00000007) | in0 1 in1 0 cur 0 rd 32 out 1 w 0 r 0\n"
            "[xma] " + thread + " call XMADisableContext ctx 0 (00000055, 00000000) | in0 1 in1 0 cur 0 rd 32 out 1 w 0 r 0\n");
}

TEST_F(XmaLogs, AHotPollIsReportedAfterMoreThan20000PollsIn2Seconds) {
  switches_.log = true;
  const auto contexts = Contexts(2);
  test_support::StderrCapture capture;
  for (int i = 0; i < 20001; ++i) CallImport(imports::XMAGetOutputBufferWriteOffset, {contexts[0]});
  for (int i = 0; i < 20000; ++i) CallImport(imports::XMAGetOutputBufferWriteOffset, {contexts[1]});
  g_now = 2'000'000'000;  // not more than 2 s yet
  CallImport(imports::XMAGetOutputBufferWriteOffset, {contexts[1]});
  EXPECT_EQ(capture.Take(), "");
  g_now = 2'000'000'001;
  CallImport(imports::XMAGetOutputBufferWriteOffset, {contexts[0]});
  EXPECT_EQ(capture.Take(), "[xma] hot poll: ctx 0 polled 20002 times in 2 s\n[xma] hot poll: ctx 1 polled 20001 times in 2 s\n");
  // The counts start again with the new window.
  g_now = 4'500'000'000;
  CallImport(imports::XMAGetOutputBufferWriteOffset, {contexts[0]});
  EXPECT_EQ(capture.Take(), "");

  switches_.log = false;
  for (int i = 0; i < 30000; ++i) CallImport(imports::XMAGetOutputBufferWriteOffset, {contexts[0]});
  g_now = 9'000'000'000;
  CallImport(imports::XMAGetOutputBufferWriteOffset, {contexts[0]});
  EXPECT_EQ(capture.Take(), "");
}

TEST_F(XmaLogs, StatisticsAndLoopLines) {
  switches_.stats = true;
  const auto stream = xma_packets::WriteFrames(std::vector<uint32_t>(6, 6000));
  StreamSetup setup = OneBuffer(stream);
  setup.loop_start = stream.frames[1].start_bit;
  setup.loop_end = stream.frames[3].start_bit;
  setup.loop_count = 1;
  setup.loop_subframe_end = 2;
  setup.loop_subframe_skip = 1;
  test_support::StderrCapture capture;
  const uint32_t context = MakeContext(setup);
  EXPECT_EQ(capture.Take(),
            "[xma] loop via init: count 1 start 6032 end 18064 subframe end 2 skip 1 | in0 3 pk, read 32\n");
  // Frames 0, 1, 2, then 1 cut to its subframes 1 and 2, then 2 to 5: 30 blocks, the ring
  // full three times.
  Drain(context);
  // The first wake starts the clock; the statistics fall due 2 s later.
  apu::xma::MonitorTick(10'000'000'000);
  apu::xma::MonitorTick(11'999'999'999);
  EXPECT_EQ(capture.Take(), "");
  apu::xma::MonitorTick(12'000'000'000);
  EXPECT_EQ(capture.Take(),
            "[xma] stats: 8 frames (0 silent, 0 skipped), 1 loops, 3 ring-full, 0 starved (0 undone), "
            "0 split-frame waits | contexts: 1 allocated, 0 with input, 1 output valid, 0 unread | "
            "calls: 1 create 0 release 1 init 5 enable 0 disable 0 input-valid 0 output-valid 0 "
            "block 0 seek 0 loop\n");
  // The counts start again from 0.
  apu::xma::MonitorTick(14'000'000'000);
  EXPECT_NE(capture.Take().find("stats: 0 frames (0 silent, 0 skipped), 0 loops"), std::string::npos);

  // At most 32 loop lines a run.
  for (int i = 0; i < 40; ++i) MakeContext(setup);
  EXPECT_EQ(CountOf(capture.Take(), "[xma] loop via init"), 31u);
}

TEST_F(XmaLogs, TheMonitorListsTheContextsInUse) {
  switches_.log = true;
  const auto contexts = Contexts(3);
  SetField(contexts[1], 0, 20, 1, 0);
  SetField(contexts[1], 1, 31, 1, 0);  // nothing valid: not listed
  SetField(contexts[2], 1, 29, 1, 1);
  apu::DecodeXmaContext(contexts[2]);
  test_support::StderrCapture capture;
  apu::xma::MonitorTick(5'000'000'000);
  EXPECT_EQ(capture.Take(),
            "[xma] ctx   0 in0 1(1 pk) in1 0(0 pk) cur 0 rd 32 | out ok w 0 r 0 /8 | mo 48000Hz loop 0 [0,0) | frames 0\n"
            "[xma] ctx   2 in0 1(1 pk) in1 0(0 pk) cur 0 rd 6032 | out -- w 0 r 0 /8 | st 48000Hz loop 0 [0,0) | frames 1\n");
  apu::xma::MonitorTick(6'000'000'000);
  EXPECT_EQ(capture.Take(), "");
}

// Child: makes a context and reports whether the monitor thread came up.
TEST(XmaMonitorThread, DISABLED_Child) {
  const uint32_t out = test_support::GuestScratch(4);
  ASSERT_EQ(apu::CreateXmaContext(out), 0u);
  auto present = [] {
    DIR* tasks = opendir("/proc/self/task");
    bool found = false;
    while (dirent* entry = readdir(tasks)) {
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string name;
      found |= std::getline(comm, name) && name == "dfmnw-xma";
    }
    closedir(tasks);
    return found;
  };
  // The thread names itself when it starts: give it that long (not a timing the result hangs on:
  // without a log switch it never starts at all).
  bool found = present();
  const bool asked = std::getenv("DFMNW_XMA_LOG") != nullptr || std::getenv("DFMNW_XMA_STATS") != nullptr;
  for (int i = 0; asked && !found && i < 1000; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    found = present();
  }
  std::printf("monitor %s\n", found ? "running" : "absent");
}

TEST(XmaMonitorThread, ExistsOnlyWithALogSwitch) {
  struct Case {
    const char* log;
    const char* stats;
    const char* expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, "monitor absent"},
      {"1", nullptr, "monitor running"},
      {nullptr, "1", "monitor running"},
  };
  for (const Case& c : cases) {
    const auto child = test_support::RunSelf(
        "XmaMonitorThread.DISABLED_Child", {{"DFMNW_XMA_LOG", c.log}, {"DFMNW_XMA_STATS", c.stats}});
    EXPECT_NE(child.text.find(c.expected), std::string::npos) << child.text;
  }
}

}  // namespace
}  // namespace xma_test
