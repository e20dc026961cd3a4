// The vblank options, read once by the grid's first use: one child process per value.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/self_child.h"
#include "video/refresh_grid.h"

namespace {

// In the child: the grid as the options left it, and whether a valid fit locks it.
TEST(RefreshGridOptionsChild, DISABLED_Report) {
  // The report goes to stderr, where the grid's own lines are expected too, so the parent finds
  // them in one text in the order they were written.
  video::RefreshGrid& grid = video::RefreshGridStats();
  video::RefreshGridStats();  // the lines come once
  // Rounded to whole nanoseconds: 75 Hz is 13,333,333.3 and prints 13333333, while 240 Hz is
  // 4,166,666.7 and prints 4166667.
  std::fprintf(stderr, "period %.0f\n", grid.VblankPeriod());
  video::RefreshGridFitState fit;
  // A 120 Hz display with two refreshes a vblank, so a grid that locks reports a hold multiple of
  // 2 and one that doesn't reports 1. The options, not the fit, then decide the line.
  fit.fitValid = true;
  fit.period = 8'333'333;
  fit.divisor = 2;
  grid.TakeFit(fit);
  // One vblank is made before the state is read, because the grid acts on its lock state in
  // NextVblank.
  grid.NextVblank(1'000'000'000);
  std::fprintf(stderr, "locked %d hold %d\n", grid.Snapshot().locked, grid.PresentHoldMultiple());
  const bool useDefault = video::UseDefaultVblankTimer();
  // The suffix appears only if a timer object was created. The expected texts all end in
  // "ordinary" without it, so creation is expected to return null for both choices here.
  std::fprintf(stderr, "default timer %d, %s%s\n", useDefault,
               video::VblankTimerName(useDefault, video::CreateVblankTimer(useDefault, 16'666'667)),
               video::CreateVblankTimer(useDefault, 16'666'667) ? " with a timer" : "");
}

TEST(RefreshGridOptions, EachValueInItsOwnProcess) {
  struct Case {
    const char* name;
    const char* value;
    std::string output;
  };
  // The tail for a value that leaves the lock alone. A rejected value such as 20, 241 or "sixty"
  // must give exactly the free-running period and this tail, with no line of its own.
  const std::string locked = "locked 1 hold 2\ndefault timer 1, ordinary\n";
  // The accepted range is pinned at its top: 240 fixes the rate, 241 is ignored. A fixed rate also
  // keeps a valid fit from locking. Parsing differs by option: "0ff" counts as 0 for the lock, but
  // "sleepy" doesn't count as "sleep" for the timer.
  const Case cases[] = {
      {"DFMNW_VBLANK_HZ", "75",
       "[vblank] fixed at 75.0000 Hz (DFMNW_VBLANK_HZ)\nperiod 13333333\nlocked 0 hold 1\ndefault timer 1, ordinary\n"},
      {"DFMNW_VBLANK_HZ", "240",
       "[vblank] fixed at 240.0000 Hz (DFMNW_VBLANK_HZ)\nperiod 4166667\nlocked 0 hold 1\ndefault timer 1, ordinary\n"},
      {"DFMNW_VBLANK_HZ", "20", "period 16667000\n" + locked},
      {"DFMNW_VBLANK_HZ", "241", "period 16667000\n" + locked},
      {"DFMNW_VBLANK_HZ", "sixty", "period 16667000\n" + locked},
      {"DFMNW_VBLANK_LOCK", "0",
       "[vblank] lock off (DFMNW_VBLANK_LOCK=0): free-running every 16.667 ms\nperiod 16667000\nlocked 0 hold 1\n"
       "default timer 1, ordinary\n"},
      {"DFMNW_VBLANK_LOCK", "0ff", "[vblank] lock off (DFMNW_VBLANK_LOCK=0): free-running every 16.667 ms\n"
                                   "period 16667000\nlocked 0 hold 1\ndefault timer 1, ordinary\n"},
      {"DFMNW_VBLANK_LOCK", "1", "period 16667000\n" + locked},
      {"DFMNW_PRESENT_HOLD", "0",
       "[vblank] new frames presented when ready at a multiple of 60 Hz too (DFMNW_PRESENT_HOLD=0)\nperiod "
       "16667000\nlocked 1 hold 1\ndefault timer 1, ordinary\n"},
      {"DFMNW_VBLANK_TIMER", "sleep", "period 16667000\nlocked 1 hold 2\ndefault timer 0, ordinary\n"},
      {"DFMNW_VBLANK_TIMER", "sleepy", "period 16667000\n" + locked},
  };
  for (const Case& c : cases) {
    // All four names are passed every time, three of them with null, so that a case gives a value
    // to one option alone.
    std::vector<std::pair<const char*, const char*>> env = {{"DFMNW_VBLANK_HZ", nullptr},
                                                            {"DFMNW_VBLANK_LOCK", nullptr},
                                                            {"DFMNW_PRESENT_HOLD", nullptr},
                                                            {"DFMNW_VBLANK_TIMER", nullptr}};
    // Compared as strings, since comparing two `const char*` would compare addresses.
    for (auto& [name, value] : env)
      if (std::string(name) == c.name) value = c.value;
    // The DISABLED_ prefix keeps the reporting test out of an ordinary run; it is started by name
    // here, in a process where the grid hasn't been used yet.
    const auto child = test_support::RunSelf("RefreshGridOptionsChild.DISABLED_Report", env);
    // Skips what GoogleTest prints before the report. The report begins with the option's own log
    // line if there is one, otherwise with the period.
    const size_t begin = child.text.find("[vblank]") != std::string::npos ? child.text.find("[vblank]")
                                                                            : child.text.find("period ");
    ASSERT_NE(begin, std::string::npos) << c.name << "=" << c.value << "\n" << child.text;
    // The cut runs through the line break of the "default timer" line. The comparison is exact, so
    // an extra or repeated log line between the two ends fails the case.
    const size_t end = child.text.find("\n", child.text.find("default timer", begin));
    EXPECT_EQ(child.text.substr(begin, end + 1 - begin), c.output) << c.name << "=" << c.value;
  }
}

}  // namespace
