// The input switches: each reader over its text, and the initialiser in a child program.
#include "user/input_switches.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/platform/temp_folder.h"
#include "tests/runtime/startup_process.h"

namespace input {
namespace {

// Checks the readers that turn the text of the input variables into taps, key entries and ranges,
// and then the initialiser that runs them at program start. ParseLogging runs one reader while
// stderr is captured, so a test can compare the values and the complaints of the same call. The
// initialiser finishes before main, so it is tested in a child program whose whole output is
// compared, line order included.
template <typename Parse>
auto ParseLogging(Parse parse, std::string* log) {
  testing::internal::CaptureStderr();
  auto result = parse();
  *log = testing::internal::GetCapturedStderr();
  return result;
}

TEST(InputSwitches, OtherPadsOnlyForExactlyAlways) {
  EXPECT_TRUE(ParseOtherPads("always"));
  // The last two would count as "on" for a switch that only asks whether it is set; this one wants
  // the exact word.
  for (const char* value : {"Always", "ALWAYS", "always ", "1", ""}) {
    EXPECT_FALSE(ParseOtherPads(value)) << value;
  }
  // Null is what getenv gives for a variable that isn't set.
  EXPECT_FALSE(ParseOtherPads(nullptr));
}

TEST(InputSwitches, TestSplitTakesItemsWithADash) {
  struct Case {
    const char* text;
    std::vector<std::pair<double, double>> ranges;
  };
  // An item without a dash is dropped without failing the rest. In "3-4-5" the second number ends
  // at the next dash, which leaves 3 to 4.
  const Case cases[] = {
      {"5-20,x,30-40", {{5, 20}, {30, 40}}},
      {"", {}},
      {"7,,8", {}},
      {"1.5-2.25", {{1.5, 2.25}}},
      {"a-b", {{0, 0}}},  // unreadable numbers count as 0
      {"3-4-5", {{3, 4}}},
  };
  for (const Case& c : cases) {
    // The sizes are asserted before the loop because it indexes the expected list with the
    // positions of the parsed one.
    const std::vector<SplitRange> ranges = ParseTestSplit(c.text);
    ASSERT_EQ(ranges.size(), c.ranges.size()) << c.text;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      EXPECT_EQ(ranges[i].start, c.ranges[i].first) << c.text;
      EXPECT_EQ(ranges[i].end, c.ranges[i].second) << c.text;
    }
  }
}

// log is the complete text expected on stderr, so an empty string demands that the reader says
// nothing.
struct TapCase {
  const char* text;
  std::vector<ScriptTap> taps;
  const char* log;
};

ScriptTap Tap(double start, double duration, uint16_t buttons, uint8_t skip = 0) {
  ScriptTap tap;
  tap.start = start;
  tap.duration = duration;
  tap.buttons = buttons;
  tap.skip = skip;
  return tap;
}

// A stick or trigger token sets no button bits and lasts the usual 0.15 s of a tap without an end.
ScriptTap Stick(double start, int16_t lx, int16_t ly) {
  ScriptTap tap = Tap(start, 0.15, 0);
  tap.lx = lx;
  tap.ly = ly;
  return tap;
}

ScriptTap Triggers(double start, uint8_t left, uint8_t right) {
  ScriptTap tap = Tap(start, 0.15, 0);
  tap.left_trigger = left;
  tap.right_trigger = right;
  return tap;
}

TEST(InputSwitches, InputScriptTapsAndTheirLines) {
  // START-END/PERIOD:BUTTON repeats a tap and includes the end: 1-2/0.5 gives 1, 1.5 and 2.
  // START~END holds one tap, so 1~3 lasts 2 s. A leading w sets skip to 1, and without an end such
  // a tap lasts 9 s. Infinite and NaN times are refused, as a repeat up to infinity would not end.
  // In the list with empty items, "5" and "" vanish silently and ":A" starts at 0.
  const TapCase cases[] = {
      {"3:Q", {}, "[input] script: unknown button in \"3:Q\"\n"},
      {"2.5:A", {Tap(2.5, 0.15, 0x1000)}, ""},
      {"1-2/0.5:A", {Tap(1, 0.15, 0x1000), Tap(1.5, 0.15, 0x1000), Tap(2, 0.15, 0x1000)}, ""},
      {"3-2/0.5:A", {}, ""},  // START after END
      {"1~3:START", {Tap(1, 2, 0x0010)}, ""},
      {"w4:B", {Tap(4, 9.0, 0x2000, 1)}, ""},
      {"w1~w2:B", {Tap(1, 1, 0x2000, 1)}, ""},
      {"1-inf/1:A", {}, "[input] script: can't read the times in \"1-inf/1:A\"\n"},
      {"nan-2/0.5:A", {}, "[input] script: can't read the times in \"nan-2/0.5:A\"\n"},
      {"1-2/nan:A", {}, "[input] script: can't read the times in \"1-2/nan:A\"\n"},
      {"1:LT,2:RT", {Triggers(1, 255, 0), Triggers(2, 0, 255)}, ""},
      {"1:LL,1:LR,1:LU,1:LD",
       {Stick(1, -32767, 0), Stick(1, 32767, 0), Stick(1, 0, 32767), Stick(1, 0, -32767)}, ""},
      {"5,,:A,x:a", {Tap(0, 0.15, 0x1000)}, "[input] script: unknown button in \"x:a\"\n"},
      {"1:Y:", {}, "[input] script: unknown button in \"1:Y:\"\n"},
  };
  for (const TapCase& c : cases) {
    std::string log;
    const std::vector<ScriptTap> taps = ParseLogging([&] { return ParseInputScript(c.text); }, &log);
    EXPECT_EQ(log, c.log) << c.text;
    // Stops here on a different count, since the loop below reads c.taps at the same index.
    ASSERT_EQ(taps.size(), c.taps.size()) << c.text;
    for (std::size_t i = 0; i < taps.size(); ++i) {
      const ScriptTap& got = taps[i];
      const ScriptTap& want = c.taps[i];
      EXPECT_DOUBLE_EQ(got.start, want.start) << c.text << " tap " << i;
      EXPECT_DOUBLE_EQ(got.duration, want.duration) << c.text << " tap " << i;
      EXPECT_EQ(got.buttons, want.buttons) << c.text << " tap " << i;
      EXPECT_EQ(got.lx, want.lx) << c.text << " tap " << i;
      EXPECT_EQ(got.ly, want.ly) << c.text << " tap " << i;
      EXPECT_EQ(got.left_trigger, want.left_trigger) << c.text << " tap " << i;
      EXPECT_EQ(got.right_trigger, want.right_trigger) << c.text << " tap " << i;
      EXPECT_EQ(got.skip, want.skip) << c.text << " tap " << i;
    }
  }
}

TEST(InputSwitches, ShortPeriodsCountAsAFifthOfASecondSummedInDoubles) {
  const std::vector<ScriptTap> taps = ParseInputScript("1-2/0.1:A");
  // The period 0.1 is raised to 0.2, so the taps start at 1, 1.2, 1.4, 1.6, 1.8 and about 2: six,
  // not eleven.
  ASSERT_EQ(taps.size(), 6u);
  double start = 1;
  for (const ScriptTap& tap : taps) {
    // Exact on purpose. Working out each start as 1 + i * 0.2 rounds differently from adding 0.2
    // each time and could put the last tap at 2 or beyond.
    EXPECT_EQ(tap.start, start);  // exactly the running sum
    EXPECT_EQ(tap.duration, 0.15);
    start += 0.2;
  }
  EXPECT_LT(taps.back().start, 2.0);  // the sixth lies just below 2 and is still taken
}

TEST(InputSwitches, ARangeBeyondTheTableIsRefusedAndTheRestStillReads) {
  std::string log;
  const std::vector<ScriptTap> taps =
      ParseLogging([] { return ParseInputScript("0-1e12/1:A,1:B"); }, &log);
  // The range asks for about 1e12 taps. It is dropped whole rather than cut at the limit, and the
  // B after it is still read.
  ASSERT_EQ(taps.size(), 1u);
  EXPECT_EQ(taps[0].buttons, 0x2000);
  EXPECT_EQ(log, "[input] script: \"0-1e12/1:A\" gives more taps than the 100000 a script "
                 "holds\n");
  // The limit counts the taps of the whole script.
  EXPECT_EQ(ParseInputScript("0-99999/1:A").size(), kMaxScriptTaps);
  // One tap more, 100001, and the range gives none.
  EXPECT_EQ(ParseLogging([] { return ParseInputScript("0-100000/1:A"); }, &log).size(), 0u);
  // The range alone would fit with its 100000 taps, but B already takes one place, so only B
  // remains.
  EXPECT_EQ(ParseLogging([] { return ParseInputScript("5:B,1-100000/1:A"); }, &log).size(), 1u);
  EXPECT_NE(log, "");
  // A start so large that a step can't move it gives a bounded few taps, never a hang.
  EXPECT_LE(ParseInputScript("1e17-1e17/0.2:A").size(), 2u);
}

TEST(InputSwitches, KeyScriptEntries) {
  struct Case {
    const char* text;
    std::vector<KeyScriptEntry> entries;
    const char* log;
  };
  // Stricter than the input script: an item without a colon and an empty item each get a line
  // here. "none" is a known name with scancode 0 and "f1" an unknown one, and both count as no
  // key. Names ignore letter case, so A is scancode 4.
  const Case cases[] = {
      {"1~3:w", {{1, 3, 26}}, ""},
      {"2:w", {{2, 2.15, 26}}, ""},
      {"2:nokey", {}, "[input] key script: no key in \"2:nokey\"\n"},
      {"2:none", {}, "[input] key script: no key in \"2:none\"\n"},
      {"2:f1", {}, "[input] key script: no key in \"2:f1\"\n"},
      {"5", {}, "[input] key script: no key in \"5\"\n"},
      {"1:A,,3:Left_Shift",
       {{1, 1.15, 4}, {3, 3.15, 225}},
       "[input] key script: no key in \"\"\n"},
  };
  for (const Case& c : cases) {
    std::string log;
    const std::vector<KeyScriptEntry> entries =
        ParseLogging([&] { return ParseKeyScript(c.text); }, &log);
    EXPECT_EQ(log, c.log) << c.text;
    ASSERT_EQ(entries.size(), c.entries.size()) << c.text;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_DOUBLE_EQ(entries[i].start, c.entries[i].start) << c.text;
      EXPECT_DOUBLE_EQ(entries[i].end, c.entries[i].end) << c.text;
      EXPECT_EQ(entries[i].scancode, c.entries[i].scancode) << c.text;
    }
  }
}

// Every line of the initialiser comes before main, in the initialiser's order.
TEST(InputSwitches, TheInitialiserReadsTheEnvironmentBeforeMain) {
  const char* helper = std::getenv("INPUT_STARTUP_HELPER");
  ASSERT_NE(helper, nullptr);
  TempFolder folder;
  // std::nullopt leaves a variable unset, while "" sets it to empty text. The two differ: an empty
  // DFMNW_INPUT_LOG turns the log on, and an unset DFMNW_WHEEL_LOG leaves it off.
  const startup_test::ProgramRun run = startup_test::RunProgram(
      {helper},
      {{"DFMNW_TEST_SPLIT", "5-20,x,30-40"},
       {"DFMNW_INPUT_SCRIPT", "3:Q,2.5:A,1-2/0.1:A"},
       {"DFMNW_KEY_SCRIPT", "1~3:w,2:nokey"},
       {"DFMNW_OTHER_PADS", "always"},
       {"DFMNW_INPUT_LOG", ""},
       {"DFMNW_WHEEL_LOG", std::nullopt},
       {"DFMNW_INPUT_FILE", "/tmp/input.txt"},
       {"DFMNW_VIRTUAL_PAD_LIVE", ""}},
      folder / "output.txt");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // The 7 taps are one from 2.5:A and six from 1-2/0.1:A, while 3:Q gives only its complaint. The
  // 2 ranges leave out "x", and the single key is w. The variables are listed above in another
  // order than the lines, which follow the initialiser.
  EXPECT_EQ(run.output,
            "[input] DFMNW_OTHER_PADS=always: other controllers are XInput users 1-3 outside "
            "split screen too\n"
            "[input] DFMNW_TEST_SPLIT: 2 ranges of input-side split screen\n"
            "[input] script: unknown button in \"3:Q\"\n"
            "[input] script: 7 taps\n"
            "[input] key script: no key in \"2:nokey\"\n"
            "[input] key script: 1 keys\n"
            "[test] main\n"
            "[test] input log on, wheel log off, input file \"/tmp/input.txt\", live \"\"\n");

  // Run again with the readers' variables unset or, for "Always", not matching: the initialiser
  // must then print nothing, so main's marker is the first line.
  const startup_test::ProgramRun quiet = startup_test::RunProgram(
      {helper},
      {{"DFMNW_TEST_SPLIT", std::nullopt},
       {"DFMNW_INPUT_SCRIPT", std::nullopt},
       {"DFMNW_KEY_SCRIPT", std::nullopt},
       {"DFMNW_OTHER_PADS", "Always"},
       {"DFMNW_INPUT_LOG", std::nullopt},
       {"DFMNW_WHEEL_LOG", ""},
       {"DFMNW_INPUT_FILE", std::nullopt},
       {"DFMNW_VIRTUAL_PAD_LIVE", "/tmp/live.txt"}},
      folder / "quiet.txt");
  ASSERT_EQ(quiet.exit_code, 0) << quiet.output;
  EXPECT_EQ(quiet.output,
            "[test] main\n"
            "[test] input log off, wheel log on, input file \"\", live \"/tmp/live.txt\"\n");
}

}  // namespace
}  // namespace input
