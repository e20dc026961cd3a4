/*
 * Turns key names into SDL scancodes and back by linear searches of one table. The name search
 * folds ASCII case on both sides and has two special answers that callers must tell apart: 0 for
 * "none" and 0xFFFF for no match. The scancode search hands out the table's own string literals,
 * so its result stays valid for the whole run and must not be freed.
 */
#include "user/key_names.h"

namespace input {
namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringAsciiCase(const char* text, std::size_t length, const char* name) {
  std::size_t i = 0;
  for (; i < length; ++i) {
    // Testing for the terminator first stops the loop before it reads past the end of a name
    // shorter than the text.
    if (name[i] == '\0' || LowerAscii(text[i]) != LowerAscii(name[i])) return false;
  }
  // The text is used up, so the name must end here too; otherwise "page" would match "page_up".
  return name[i] == '\0';
}

}  // namespace

// Adding a key means raising kKeyNameCount as well: too many entries don't compile, and too few
// leave trailing ones with scancode 0 and a null name.
const std::array<KeyName, kKeyNameCount> KeyNameTable = {{
    {4, "a"}, {5, "b"}, {6, "c"}, {7, "d"}, {8, "e"}, {9, "f"}, {10, "g"}, {11, "h"}, {12, "i"},
    {13, "j"}, {14, "k"}, {15, "l"}, {16, "m"}, {17, "n"}, {18, "o"}, {19, "p"}, {20, "q"},
    {21, "r"}, {22, "s"}, {23, "t"}, {24, "u"}, {25, "v"}, {26, "w"}, {27, "x"}, {28, "y"},
    {29, "z"}, {30, "1"}, {31, "2"}, {32, "3"}, {33, "4"}, {34, "5"}, {35, "6"}, {36, "7"},
    {37, "8"}, {38, "9"}, {39, "0"}, {40, "return"}, {41, "escape"}, {42, "backspace"},
    {43, "tab"}, {44, "space"}, {45, "minus"}, {46, "equals"}, {47, "left_bracket"},
    {48, "right_bracket"}, {49, "backslash"}, {50, "non_us_hash"}, {51, "semicolon"},
    {52, "apostrophe"}, {53, "grave"}, {54, "comma"}, {55, "period"}, {56, "slash"},
    {57, "caps_lock"}, {59, "f2"}, {60, "f3"}, {61, "f4"}, {62, "f5"}, {63, "f6"}, {64, "f7"},
    {65, "f8"}, {66, "f9"}, {67, "f10"}, {68, "f11"}, {69, "f12"}, {70, "print_screen"},
    {71, "scroll_lock"}, {72, "pause"}, {73, "insert"}, {74, "home"}, {75, "page_up"},
    {76, "delete"}, {77, "end"}, {78, "page_down"}, {79, "right"}, {80, "left"}, {81, "down"},
    {82, "up"}, {83, "num_lock"}, {84, "keypad_divide"}, {85, "keypad_multiply"},
    {86, "keypad_minus"}, {87, "keypad_plus"}, {88, "keypad_enter"}, {89, "keypad_1"},
    {90, "keypad_2"}, {91, "keypad_3"}, {92, "keypad_4"}, {93, "keypad_5"}, {94, "keypad_6"},
    {95, "keypad_7"}, {96, "keypad_8"}, {97, "keypad_9"}, {98, "keypad_0"}, {99, "keypad_period"},
    {100, "non_us_backslash"}, {101, "application"}, {103, "keypad_equals"}, {104, "f13"},
    {105, "f14"}, {106, "f15"}, {107, "f16"}, {108, "f17"}, {109, "f18"}, {110, "f19"},
    {111, "f20"}, {112, "f21"}, {113, "f22"}, {114, "f23"}, {115, "f24"}, {133, "keypad_comma"},
    {135, "international_1"}, {136, "international_2"}, {137, "international_3"},
    {138, "international_4"}, {139, "international_5"}, {140, "international_6"},
    {224, "left_ctrl"}, {225, "left_shift"}, {226, "left_alt"}, {228, "right_ctrl"},
    {229, "right_shift"}, {230, "right_alt"},
}};

uint16_t ScancodeByKeyName(const char* text, std::size_t length) {
  if (length == 4 && EqualsIgnoringAsciiCase(text, length, "none")) return 0;
  if (length == 0) return 0xFFFF;
  for (const KeyName& key : KeyNameTable) {
    if (key.name != nullptr && EqualsIgnoringAsciiCase(text, length, key.name)) {
      return static_cast<uint16_t>(key.scancode);
    }
  }
  return 0xFFFF;
}

const char* KeyNameForScancode(uint16_t scancode) {
  for (const KeyName& key : KeyNameTable) {
    // Scancode 0, the answer for "none", has no entry, so it gives nullptr here like an unlisted
    // key.
    if (static_cast<uint16_t>(key.scancode) == scancode) return key.name;
  }
  return nullptr;
}

}  // namespace input
