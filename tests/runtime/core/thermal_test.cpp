/*
 * Tests the parser for scripted thermal states and the monitor that polls a state and logs its
 * changes. Parsing is checked by its entries and its exact log text. The monitor gets two
 * functions from here, one handing out a script and one playing back a list of system states, and
 * is polled at times the tests choose, so nothing waits on a real clock. Script, states and read
 * count are globals that the fixture resets before each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/core/thermal.h"
#include "runtime/core/thermal_monitor.h"

namespace thermal {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Returns the log, and the entries through out. Captures of standard error can't be nested, so
// this must not be called while another one is open.
std::string Parsed(const char* text, std::vector<ScriptEntry>* out = nullptr) {
  CaptureStderr();
  auto entries = ParseScript(text);
  if (out) *out = entries;
  return GetCapturedStderr();
}

// The item is quoted exactly as written, so an empty one shows as a pair of quotes.
std::string Skipped(const std::string& item) {
  return "[thermal] DFMNW_THERMAL_SIM: \"" + item +
         "\" isn't <seconds>:<nominal|fair|serious|critical>; skipped\n";
}

// A monitor over a fixed script or a scripted system state.
const std::vector<ScriptEntry>* g_script = nullptr;
std::vector<State> g_system_states;
// Doubles as the playback position and as proof of whether the system was asked at all.
std::size_t g_system_reads = 0;

const std::vector<ScriptEntry>* TestScript() { return g_script; }
State TestSystem() {
  if (g_system_states.empty()) return State::unknown;
  // After the last state the list keeps giving that one, so a test may poll more often than it
  // lists states.
  const std::size_t at = std::min(g_system_reads++, g_system_states.size() - 1);
  return g_system_states[at];
}

class MonitorTest : public testing::Test {
 protected:
  void SetUp() override {
    // The globals outlive a test, so a script pointer left from the previous one would point into
    // a destroyed fixture.
    g_script = nullptr;
    g_system_states.clear();
    g_system_reads = 0;
    monitor_.read_script = TestScript;
    monitor_.system_state = TestSystem;
  }
  // Polls at each time and returns what was logged.
  std::string PollAt(std::initializer_list<double> times) {
    CaptureStderr();
    // The qualifier is needed: inside the class, the plain name finds this member function and not
    // the monitor's.
    for (double t : times) thermal::PollAt(monitor_, t);
    return GetCapturedStderr();
  }
  void UseScript(const char* text) {
    // Parsed catches the parser's log, so the texts returned by PollAt hold only the monitor's
    // lines.
    Parsed(text, &script_);
    g_script = &script_;
  }
  State Current() const { return monitor_.current.load(); }

  Monitor monitor_;
  std::vector<ScriptEntry> script_;
};

TEST(ThermalState, Names) {
  EXPECT_STREQ(StateName(State::unknown), "unknown");
  EXPECT_STREQ(StateName(State::nominal), "nominal");
  EXPECT_STREQ(StateName(State::fair), "fair");
  EXPECT_STREQ(StateName(State::serious), "serious");
  EXPECT_STREQ(StateName(State::critical), "critical");
  // Values outside the enumeration still give a printable name.
  EXPECT_STREQ(StateName(static_cast<State>(5)), "unknown");
  EXPECT_STREQ(StateName(static_cast<State>(255)), "unknown");
}

TEST(ThermalScript, SortsEntriesAndLogsThem) {
  std::vector<ScriptEntry> entries;
  // Entries are sorted by time whatever order they were written in, and whole seconds are logged
  // without a decimal point.
  EXPECT_EQ(Parsed("30:serious,10:fair,60:nominal", &entries),
            "[thermal] DFMNW_THERMAL_SIM: fair at 10 s, serious at 30 s, nominal at 60 s "
            "(instead of the system's)\n");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].time, 10);
  EXPECT_EQ(entries[0].state, State::fair);
  EXPECT_EQ(entries[2].state, State::nominal);
  EXPECT_EQ(Parsed("2.5:critical,0.1:fair"),
            "[thermal] DFMNW_THERMAL_SIM: fair at 0.1 s, critical at 2.5 s (instead of the "
            "system's)\n");
}

TEST(ThermalScript, MalformedItemsAreSkipped) {
  // The item must match as a whole: a space, a unit, a second colon or a capital letter spoils it.
  // "nan" would otherwise pass as a number, yet it compares false with every time and so couldn't
  // be sorted.
  for (const char* item : {"5:Hot", "5", "-1:fair", "5 :fair", "5:fair:x", "nan:fair", "5:FAIR",
                           "5:fair ", "x5:fair", "5s:fair"}) {
    std::vector<ScriptEntry> entries;
    EXPECT_EQ(Parsed(item, &entries), Skipped(item)) << item;
    EXPECT_TRUE(entries.empty()) << item;
  }
  std::vector<ScriptEntry> entries;
  EXPECT_EQ(Parsed("5:Hot,7:serious", &entries),
            Skipped("5:Hot") +
                "[thermal] DFMNW_THERMAL_SIM: serious at 7 s (instead of the system's)\n");
  EXPECT_EQ(entries.size(), 1u);
}

TEST(ThermalScript, EmptySecondsReadAsZero) {
  std::vector<ScriptEntry> entries;
  // Only the number may be missing. The colon may not, as the skipped "5" above shows.
  EXPECT_EQ(Parsed(":fair", &entries),
            "[thermal] DFMNW_THERMAL_SIM: fair at 0 s (instead of the system's)\n");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].time, 0);
}

TEST(ThermalScript, CommasSplitItems) {
  std::vector<ScriptEntry> entries;
  // A trailing comma adds nothing; a doubled or leading comma gives an empty, skipped item.
  EXPECT_EQ(Parsed("1:fair,", &entries),
            "[thermal] DFMNW_THERMAL_SIM: fair at 1 s (instead of the system's)\n");
  EXPECT_EQ(entries.size(), 1u);
  EXPECT_EQ(Parsed("1:fair,,2:serious", &entries),
            Skipped("") +
                "[thermal] DFMNW_THERMAL_SIM: fair at 1 s, serious at 2 s (instead of the "
                "system's)\n");
  EXPECT_EQ(entries.size(), 2u);
  EXPECT_EQ(Parsed(",1:fair", &entries),
            Skipped("") + "[thermal] DFMNW_THERMAL_SIM: fair at 1 s (instead of the system's)\n");
  // An empty text as a whole has no items, so even the "skipped" line is absent.
  EXPECT_EQ(Parsed("", &entries), "");
  EXPECT_TRUE(entries.empty());
}

TEST_F(MonitorTest, NothingWithoutScriptOrSystem) {
  g_system_states = {State::unknown};
  EXPECT_EQ(PollAt({0, 1, 2, 50}), "");
  EXPECT_EQ(Current(), State::unknown);
}

TEST_F(MonitorTest, ScriptedCriticalAtStart) {
  UseScript("0:critical");
  // A state found by the very first poll is logged as "at start", without a time.
  EXPECT_EQ(PollAt({0.02}), "[thermal] critical at start (DFMNW_THERMAL_SIM)\n");
  EXPECT_EQ(Current(), State::critical);
  // The last entry holds from then on, and an unchanged state isn't logged again.
  EXPECT_EQ(PollAt({1.5, 3, 100}), "");
}

TEST_F(MonitorTest, FollowsTheScriptAtMostOnceASecond) {
  UseScript("30:serious,10:fair,60:nominal");
  EXPECT_EQ(PollAt({0}), "");           // unknown before the first entry prints nothing
  EXPECT_EQ(PollAt({9.95, 10.5}), "");  // 10.5 is within the second after 9.95
  EXPECT_EQ(Current(), State::unknown);
  // 10.97 is 1.02 seconds after the accepted poll at 9.95, so it counts. The log gives the time of
  // the poll, rounded to 11.0, and not the 10 from the script.
  EXPECT_EQ(PollAt({10.97}), "[thermal] unknown -> fair at 11.0 s (DFMNW_THERMAL_SIM)\n");
  EXPECT_EQ(Current(), State::fair);
  // The poll at 32 comes 0.7 seconds after 31.3 and is dropped.
  EXPECT_EQ(PollAt({31.3, 32, 61}),
            "[thermal] fair -> serious at 31.3 s (DFMNW_THERMAL_SIM)\n"
            "[thermal] serious -> nominal at 61.0 s (DFMNW_THERMAL_SIM)\n");
  EXPECT_EQ(Current(), State::nominal);
}

TEST_F(MonitorTest, LaterEntryWinsAtEqualTimes) {
  // Sorting must keep entries with equal times in their written order, as the last one due
  // decides.
  UseScript("5:fair,5:critical,5:serious");
  EXPECT_EQ(PollAt({5}), "[thermal] serious at start (DFMNW_THERMAL_SIM)\n");
}

TEST_F(MonitorTest, ScriptIsReadOnce) {
  UseScript("0:fair");
  PollAt({0});
  // If the script were fetched again, the monitor would turn to the system, which has no states
  // here, and log a change to unknown.
  g_script = nullptr;
  EXPECT_EQ(PollAt({2}), "");
  EXPECT_EQ(Current(), State::fair);
}

TEST_F(MonitorTest, SystemStateWithoutSuffix) {
  // One state per poll. The polls are exactly one second apart and none is dropped, so a full
  // second is enough. Losing the reading is logged like other changes.
  g_system_states = {State::nominal, State::nominal, State::serious, State::serious,
                     State::unknown};
  EXPECT_EQ(PollAt({0.5}), "[thermal] nominal at start\n");
  EXPECT_EQ(PollAt({1.5, 2.5, 3.5, 4.5}),
            "[thermal] nominal -> serious at 2.5 s\n[thermal] serious -> unknown at 4.5 s\n");
}

TEST_F(MonitorTest, ScriptReplacesTheSystem) {
  g_system_states = {State::critical};
  UseScript("10:nominal");
  EXPECT_EQ(PollAt({0, 1}), "");
  EXPECT_EQ(Current(), State::unknown);
  // Before its first entry the script gives unknown, and the system's critical isn't used to fill
  // the gap.
  EXPECT_EQ(g_system_reads, 0u);
}

TEST_F(MonitorTest, ScriptWithoutGoodItemsLeavesTheSystem) {
  g_system_states = {State::fair};
  // "hot" has no colon and is skipped, which leaves an empty script. That counts as none, so the
  // system's state is used and the log line has no suffix.
  UseScript("hot");
  EXPECT_EQ(PollAt({0}), "[thermal] fair at start\n");
}

}  // namespace
}  // namespace thermal
