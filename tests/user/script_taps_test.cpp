// Input-script taps laid over player 1's state.
#include "user/script_taps.h"

#include <gtest/gtest.h>

#include "user/input_switches.h"
#include "user/script_time.h"

namespace input {
namespace {

class ScriptTaps : public testing::Test {
 protected:
  void TearDown() override {
    ReplaceSwitchesForTesting(Switches());
    SetScriptSecondsForTesting(std::nullopt);
  }
  static void UseScript(const char* text) {
    Switches switches;
    switches.input_script_set = true;
    switches.taps = ParseInputScript(text);
    ReplaceSwitchesForTesting(switches);
  }
};

PadState RealPad() {
  PadState state;
  state.buttons = 0x0001;
  state.left_trigger = 100;
  state.right_trigger = 200;
  state.lx = 1000;
  state.ly = -1000;
  state.rx = 5;
  state.ry = 6;
  return state;
}

TEST_F(ScriptTaps, ActiveTapsAreLaidOverTheState) {
  UseScript("1~2:A,1~2:START,1~2:LT,1.5~2:RT,1~2:LL,1.5~2:LR,w0~9:B,1~2:LU");
  struct Case {
    double t;
    uint16_t result;
    PadState state;
  };
  PadState idle = RealPad();
  PadState early = RealPad();  // 1 <= t < 1.5
  early.buttons = 0x1011;
  early.left_trigger = 255;
  early.lx = -32767;
  early.ly = 32767;
  PadState late = early;  // from 1.5: the later LX tap wins, the right trigger is the tap's
  late.right_trigger = 255;
  late.lx = 32767;
  const Case cases[] = {
      {0.999, 0, idle}, {1.0, 0x1010, early}, {1.25, 0x1010, early},
      {1.5, 0x1010, late}, {1.999, 0x1010, late}, {2.0, 0, idle},
  };
  for (const Case& c : cases) {
    SetScriptSecondsForTesting(c.t);
    PadState state = RealPad();
    EXPECT_EQ(ApplyScriptTaps(state), c.result) << c.t;
    EXPECT_EQ(state, c.state) << c.t;  // the marked B tap never acts
  }
}

TEST_F(ScriptTaps, TriggersTakeTheLargerValueAndAZeroStickLeavesTheRealOne) {
  UseScript("1~2:RT,1~2:A");
  SetScriptSecondsForTesting(1.5);
  PadState state = RealPad();
  state.right_trigger = 10;
  ApplyScriptTaps(state);
  EXPECT_EQ(state.right_trigger, 255);
  EXPECT_EQ(state.left_trigger, 100);  // no tap holds it: the larger is the pad's own
  EXPECT_EQ(state.lx, 1000);           // an A tap's LX is 0
  EXPECT_EQ(state.ly, -1000);
}

TEST_F(ScriptTaps, WithoutTapsTheStateIsUnchanged) {
  SetScriptSecondsForTesting(1.0);
  PadState state = RealPad();
  EXPECT_EQ(ApplyScriptTaps(state), 0);
  EXPECT_EQ(state, RealPad());
}

}  // namespace
}  // namespace input
