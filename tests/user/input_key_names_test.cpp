// Key names, button names and whether a key binding is held.
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "settings/store.h"
#include "settings/testing.h"
#include "user/button_names.h"
#include "user/input_switches.h"
#include "user/key_bindings.h"
#include "user/key_names.h"
#include "user/script_time.h"

namespace input {
namespace {

// Checks the tables that turn names into scancodes and button bits, and the test of whether a key
// binding is held. A binding is a setting that holds a scancode, and IsBindingDown looks for that
// scancode in the keyboard array and in the key script at the current script time. Settings,
// switches and script time are shared by the whole process, so the KeyBindings fixture resets them
// around each test.
TEST(InputKeyNames, KeyNamesIgnoreLetterCase) {
  struct Case {
    const char* text;
    uint16_t scancode;
  };
  const Case cases[] = {
      {"left_shift", 225}, {"LEFT_SHIFT", 225}, {"lEfT_sHiFt", 225}, {"NONE", 0},
      {"f1", 0xFFFF},      {"a", 4},            {"0", 39},           {"keypad_0", 98},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScancodeByKeyName(c.text, std::strlen(c.text)), c.scancode) << c.text;
  }
}

TEST(InputKeyNames, ButtonNamesAreExactAndUpperCase) {
  struct Case {
    const char* name;
    uint16_t bits;
  };
  // Each name stands for one bit. The zeros are near misses: wrong case, a space too many, a name
  // cut short or run on. LT gives 0 as well, since a trigger isn't a button bit.
  const Case cases[] = {
      {"UP", 0x0001},  {"DOWN", 0x0002}, {"LEFT", 0x0004}, {"RIGHT", 0x0008}, {"START", 0x0010},
      {"BACK", 0x0020}, {"LS", 0x0040},  {"RS", 0x0080},   {"LB", 0x0100},    {"RB", 0x0200},
      {"A", 0x1000},   {"B", 0x2000},    {"X", 0x4000},    {"Y", 0x8000},
      {"a", 0},        {"ls", 0},        {"Start", 0},     {"", 0},           {"AA", 0},
      {"A ", 0},       {"LT", 0},        {"STAR", 0},      {"STARTS", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ButtonBitsByName(c.name), c.bits) << c.name;
}

constexpr settings::Id kKeyA = 72;  // keys.a

class KeyBindings : public testing::Test {
 protected:
  void SetUp() override {
    settings::ResetForTesting();
    std::memset(keyboard_, 0, sizeof keyboard_);
  }
  void TearDown() override {
    // A script or a fixed time left in force would hold keys in the next test.
    ReplaceSwitchesForTesting(Switches());
    SetScriptSecondsForTesting(std::nullopt);
    settings::ResetForTesting();
  }
  // Replaces all switches, not just the script: every other switch goes back to its default.
  static void UseKeyScript(std::vector<KeyScriptEntry> entries) {
    Switches switches;
    switches.key_script_set = true;
    switches.key_script = std::move(entries);
    ReplaceSwitchesForTesting(switches);
  }
  // The store refuses scancodes that no key name has, so a binding beyond them is written
  // straight into the value in force, as the store would hand it over.
  static void ForceBinding(double scancode) {
    settings::GetValue(kKeyA);  // fills the store
    settings::detail::g_readable.in_force[kKeyA].store(scancode);
  }
  // One byte per SDL scancode, nonzero while the key is down, as SDL_GetKeyboardState lays it out.
  uint8_t keyboard_[512];
};

TEST_F(KeyBindings, AKeyScriptEntryHoldsFromItsStartUpToItsEnd) {
  ASSERT_EQ(settings::Set(kKeyA, 26), settings::SetResult::Applied);  // "w"
  UseKeyScript(ParseKeyScript("1~3:w"));
  struct Case {
    double t;
    bool held;
  };
  // The start belongs to the entry and the end doesn't: held at 1.0, no longer at 3.0.
  const Case cases[] = {{0.999, false}, {1.0, true}, {2.5, true}, {2.999, true}, {3.0, false}};
  for (const Case& c : cases) {
    SetScriptSecondsForTesting(c.t);
    EXPECT_EQ(IsBindingDown(keyboard_, kKeyA), c.held) << c.t;
  }
  // Without an end the entry lasts 0.15 s, so 2:w covers 2 up to but not including 2.15.
  UseKeyScript(ParseKeyScript("2:w"));
  SetScriptSecondsForTesting(2.149);
  EXPECT_TRUE(IsBindingDown(keyboard_, kKeyA));
  SetScriptSecondsForTesting(2.15);
  EXPECT_FALSE(IsBindingDown(keyboard_, kKeyA));
}

TEST_F(KeyBindings, TheKeyboardHoldsABindingWithoutAScript) {
  ASSERT_EQ(settings::Set(kKeyA, 225), settings::SetResult::Applied);
  EXPECT_FALSE(IsBindingDown(keyboard_, kKeyA));
  keyboard_[225] = 1;
  EXPECT_TRUE(IsBindingDown(keyboard_, kKeyA));
  keyboard_[225] = 0;
  keyboard_[224] = 1;  // another key
  EXPECT_FALSE(IsBindingDown(keyboard_, kKeyA));
}

TEST_F(KeyBindings, BindingsOutsideOneTo511AreNeverHeld) {
  SetScriptSecondsForTesting(1.0);
  // 0 means no key, and from 512 on a scancode would index past the keyboard array.
  for (double binding : {0.0, 512.0, 600.0, 65534.0}) {
    const auto scancode = static_cast<uint16_t>(binding);
    // The script holds this very scancode at 1.0 s, and the keyboard does too where it has a place
    // for it. Only the range check can make the answer false.
    UseKeyScript({{0, 10, scancode}});
    ForceBinding(binding);
    if (scancode < 512) keyboard_[scancode] = 1;
    EXPECT_FALSE(IsBindingDown(keyboard_, kKeyA)) << binding;
  }
  // The edges that are keys: 511 by the script, 1 by the keyboard.
  UseKeyScript({{0, 10, 511}});
  ForceBinding(511);
  EXPECT_TRUE(IsBindingDown(keyboard_, kKeyA));
  // The script still holds only 511, so this hit comes from the keyboard: a script in force adds
  // keys and doesn't shut the keyboard out.
  ForceBinding(1);
  keyboard_[1] = 1;
  EXPECT_TRUE(IsBindingDown(keyboard_, kKeyA));
}

}  // namespace
}  // namespace input
