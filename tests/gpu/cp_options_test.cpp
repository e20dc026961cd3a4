// The command processor's switches, each read before main, so each case runs in a child
// process of its own; and the busy-time accounting's guards.
#include <gtest/gtest.h>

#include <thread>

#include "gpu/cp_clock.h"
#include "gpu/options.h"
#include "platform/clock.h"
#include "tests/support/self_child.h"

namespace {

TEST(CpOptionsChild, DISABLED_Print) {
  std::printf("[child] cp_opt=%08X eager=%d occlusion=%u self_waits=%d\n", gpu::ReadCpOpt(), gpu::ReadEagerWrites(),
              gpu::OcclusionFakeSamples(), gpu::SelfWaitsOn());
}

// What the child read, from its line.
std::string ChildLine(const std::vector<std::pair<const char*, const char*>>& env) {
  const test_support::ChildOutput child = test_support::RunSelf("CpOptionsChild.DISABLED_Print", env);
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.text;
  const size_t at = child.text.find("[child] ");
  if (at == std::string::npos) return child.text;
  return child.text.substr(at, child.text.find('\n', at) - at);
}

TEST(CpOptions, CpOptBitZero) {
  struct Case {
    const char* value;  // null: unset
    bool bulk;
  };
  for (const Case& c : {Case{"0", false}, Case{"1", true}, Case{"0x8", false}, Case{"010", false}, Case{nullptr, true},
                        Case{"0x7F", true}, Case{"", false}}) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    const std::string line = ChildLine({{"DFMNW_CP_OPT", c.value}});
    unsigned value = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "[child] cp_opt=%X", &value), 1) << line;
    EXPECT_EQ(value & 1, c.bulk ? 1u : 0u);
    if (c.value == nullptr) {
      EXPECT_EQ(value, 0xFFFFFFFFu);
    }
  }
}

TEST(CpOptions, OnUnlessZeroSwitches) {
  struct Case {
    const char* value;
    bool on;
  };
  for (const Case& c : {Case{nullptr, true}, Case{"1", true}, Case{"0", false}, Case{"00", false}, Case{"off", true},
                        Case{"", true}}) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    const std::string eager = ChildLine({{"DFMNW_EAGER_WRITES", c.value}});
    EXPECT_NE(eager.find(c.on ? "eager=1" : "eager=0"), std::string::npos) << eager;
    const std::string selfWaits = ChildLine({{"DFMNW_SELF_WAITS", c.value}});
    EXPECT_NE(selfWaits.find(c.on ? "self_waits=1" : "self_waits=0"), std::string::npos) << selfWaits;
  }
}

TEST(CpOptions, OcclusionFakePrintsItsLineAtStart) {
  const char* kLine =
      "[gpu] DFMNW_OCCLUSION_FAKE=5: every occlusion query END reports 5 samples (a diagnostic; it overrides "
      "DFMNW_OCCLUSION=1)\n";
  const test_support::ChildOutput listed = test_support::RunSelf(nullptr, {{"DFMNW_OCCLUSION_FAKE", "5"}});
  const size_t line = listed.text.find(kLine);
  EXPECT_NE(line, std::string::npos) << listed.text;
  EXPECT_LT(line, listed.text.find("CpOptions.")) << "printed before main:\n" << listed.text;
  EXPECT_NE(ChildLine({{"DFMNW_OCCLUSION_FAKE", "0x10"}}).find("occlusion=16"), std::string::npos);
  const test_support::ChildOutput off = test_support::RunSelf(nullptr, {{"DFMNW_OCCLUSION_FAKE", "0"}});
  EXPECT_EQ(off.text.find("DFMNW_OCCLUSION_FAKE"), std::string::npos) << off.text;
}

// A time surely later than `t` on the monotonic clock.
int64_t After(int64_t t) {
  int64_t now;
  while ((now = platform::MonotonicNs()) <= t) {
  }
  return now;
}

TEST(CpOptions, TimeScopesChargeOnlyOnTheCommandProcessor) {
  gpu::CpClocks& clocks = gpu::Clocks();
  std::thread other([&] {
    const uint64_t excluded = clocks.excludedTotal.load();
    gpu::CpTimeScope scope;
    scope.Switch(3);
    After(scope.start);
    scope.Switch(4);
    After(scope.start);
    scope.Stop();
    gpu::CpTimeScope renderers{5, platform::MonotonicNs() - 1000, true};
    renderers.End();
    EXPECT_EQ(clocks.excludedTotal.load(), excluded) << "another thread charges nothing";
    EXPECT_EQ(clocks.kindTotals[3].load() + clocks.kindTotals[4].load() + clocks.kindTotals[5].load(), 0u);
  });
  other.join();

  std::thread cp([&] {
    gpu::MarkCommandProcessorThread();
    // A swap run outside the polling loop accounts with no stretch begun: a mark of 0 is no
    // mark, and the clock's whole reading is not busy time.
    clocks.busyMark.store(0);
    const uint64_t unbegun = clocks.busyTotal.load();
    gpu::AccountCpBusy();
    EXPECT_EQ(clocks.busyTotal.load(), unbegun) << "nothing charged without a begun stretch";
    gpu::CpTimeScope scope;
    scope.Switch(3);
    After(scope.start);
    scope.Switch(4);
    After(scope.start);
    scope.Stop();
    EXPECT_GT(clocks.kindTotals[3].load(), 0u);
    EXPECT_GT(clocks.kindTotals[4].load(), 0u);
    EXPECT_EQ(clocks.excludedTotal.load(), clocks.kindTotals[3].load() + clocks.kindTotals[4].load());
    const uint64_t charged = clocks.excludedTotal.load();
    scope.Stop();
    EXPECT_EQ(clocks.excludedTotal.load(), charged) << "a closed scope charges nothing";

    // A wait that began before the busy mark leaves more excluded than elapsed.
    gpu::CpTimeScope early;
    early.Switch(0);
    After(early.start);
    gpu::BeginCpBusy();
    const uint64_t busy = clocks.busyTotal.load();
    early.Stop();
    // However the thread is scheduled, the wait must outweigh the time since the mark: make it
    // an hour longer than it was.
    clocks.excludedTotal.fetch_add(3'600'000'000'000ull);
    gpu::AccountCpBusy();
    EXPECT_EQ(clocks.busyTotal.load(), busy) << "never lowered, never wrapped";
    gpu::BeginCpBusy();
    After(platform::MonotonicNs());
    gpu::AccountCpBusy();
    EXPECT_GT(clocks.busyTotal.load(), busy);
  });
  cp.join();
}

// With its CPU timed, a charged wait of the command processor also charges the CPU it took,
// on that thread alone; untimed, nothing (the clock isn't read).
TEST(CpOptions, TimedScopesChargeTheirWaitsCpu) {
  gpu::CpClocks& clocks = gpu::Clocks();
  // Burns a millisecond of this thread's CPU inside the scope.
  const auto spinInScope = [] {
    gpu::CpTimeScope scope;
    scope.Switch(3);
    const uint64_t start = gpu::ThreadCpuNs();
    while (gpu::ThreadCpuNs() - start < 1'000'000) {
    }
    scope.Stop();
  };
  struct Case {
    const char* what;
    bool timed, onCommandProcessor;
    bool charged;
  };
  const Case cases[] = {
      {"timed, on the command processor", true, true, true},
      {"not timed", false, true, false},
      {"timed, another thread", true, false, false},
  };
  for (const Case& c : cases) {
    clocks.cpuTimed.store(c.timed);
    const uint64_t before = clocks.waitCpuTotal.load();
    std::thread thread([&] {
      if (c.onCommandProcessor) gpu::MarkCommandProcessorThread();
      spinInScope();
    });
    thread.join();
    const uint64_t charged = clocks.waitCpuTotal.load() - before;
    if (c.charged) EXPECT_GE(charged, 1'000'000u) << c.what;
    else EXPECT_EQ(charged, 0u) << c.what;
  }
  clocks.cpuTimed.store(false);
}

}  // namespace
