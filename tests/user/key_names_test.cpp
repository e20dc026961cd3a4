/*
 * Checks the key-name table and the two lookups over it, scancode to name and name to scancode.
 * The table test pins the order, the unique names and the lower case; the lookup test pins which
 * texts are accepted.
 */
#include "user/key_names.h"

#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(KeyNames, TableIsAscendingUniqueAndLeavesOutF1) {
  ASSERT_EQ(input::KeyNameTable.size(), 123u);
  std::set<std::string> names;
  int previous = 0;
  for (const input::KeyName& key : input::KeyNameTable) {
    // Starting from 0 also keeps scancode 0 out of the table, which leaves it free to mean "none".
    EXPECT_GT(key.scancode, previous) << key.name;
    previous = key.scancode;
    EXPECT_TRUE(names.insert(key.name).second) << key.name;
    for (const char* c = key.name; *c; ++c) EXPECT_FALSE(*c >= 'A' && *c <= 'Z') << key.name;
  }
  EXPECT_EQ(input::KeyNameForScancode(58), nullptr);  // F1 opens the menu
  EXPECT_EQ(input::KeyNameTable.front().scancode, 4);
  EXPECT_EQ(input::KeyNameTable.back().scancode, 230);
  EXPECT_STREQ(input::KeyNameForScancode(225), "left_shift");
  EXPECT_STREQ(input::KeyNameForScancode(51), "semicolon");
}

TEST(KeyNames, ScancodeByKeyName) {
  struct Case {
    const char* text;
    uint16_t scancode;
  };
  // 0 is a valid answer, for "none"; 0xFFFF marks an unknown name. Case is ignored, but spaces
  // aren't trimmed.
  const Case cases[] = {
      {"none", 0},          {"NoNe", 0},           {"w", 26},
      {"W", 26},            {"Left_Shift", 225},   {"keypad_1", 89},
      {"f2", 59},           {"f1", 0xFFFF},        {"", 0xFFFF},
      {" w", 0xFFFF},       {"w ", 0xFFFF},        {"nonex", 0xFFFF},
      {"right_alt", 230},   {"international_6", 140},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(input::ScancodeByKeyName(c.text, std::strlen(c.text)), c.scancode) << c.text;
  }
  // The length bounds the text: a prefix of a longer buffer.
  EXPECT_EQ(input::ScancodeByKeyName("spacebar", 5), 44);
  EXPECT_EQ(input::ScancodeByKeyName("nonesuch", 4), 0);
}

}  // namespace
