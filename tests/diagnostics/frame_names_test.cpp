// The fixed writer's appends, the names of generated functions in symbol files, the
// recompiled-function table built over byte-array "functions", and frames named from it.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "diagnostics/fixed_writer.h"
#include "diagnostics/frame_names.h"
#include "diagnostics/symbols.h"

namespace {

// Checks the fixed writer and the symbol-name parsers on their own, then builds function tables
// over bytes in g_code that imitate function entries, and last has the writer name frames from
// such a table. The table is state of the whole process: each build replaces the published one,
// while the probe pair stays as the first build set it. Tests therefore use their own offsets in
// g_code, and the rebuild test depends on the one before it. Expected addresses are given as
// offsets into g_code, since its load address varies.
std::string Text(const diag::FixedWriter& w) { return std::string(w.buffer, w.length); }

TEST(CrashFixedWriter, AppendsHaveTheirExactForms) {
  struct Case {
    const char* name;
    void (*append)(diag::FixedWriter&);
    const char* expected;
  };
  // The minimum width pads with zeros but stops at 16 digits, all a 64-bit value can have, so a
  // minimum of 20 still gives 16. Zero with minimum 0 must still print one digit. LLONG_MIN is
  // listed because negating it overflows a signed 64-bit integer, so the digits can't come from a
  // plain negation.
  const Case cases[] = {
      {"hex of 0, minimum 0", [](diag::FixedWriter& w) { w.AppendHex(0, 0, false); }, "0"},
      {"hex 1F, minimum 8, upper", [](diag::FixedWriter& w) { w.AppendHex(0x1F, 8, true); },
       "0000001F"},
      {"hex minimum 20 pads to 16", [](diag::FixedWriter& w) { w.AppendHex(0xab, 20, false); },
       "00000000000000ab"},
      {"hex all 16 digits", [](diag::FixedWriter& w) { w.AppendHex(~0ull, 1, true); },
       "FFFFFFFFFFFFFFFF"},
      {"hex lower case", [](diag::FixedWriter& w) { w.AppendHex(0xC0FFEE, 1, false); }, "c0ffee"},
      {"decimal -5", [](diag::FixedWriter& w) { w.AppendDecimal(-5); }, "-5"},
      {"decimal 0", [](diag::FixedWriter& w) { w.AppendDecimal(0); }, "0"},
      {"decimal most negative", [](diag::FixedWriter& w) { w.AppendDecimal(LLONG_MIN); },
       "-9223372036854775808"},
      {"decimal largest", [](diag::FixedWriter& w) { w.AppendDecimal(LLONG_MAX); },
       "9223372036854775807"},
      {"null string appends nothing",
       [](diag::FixedWriter& w) { w.Append("a").Append(nullptr).Append("b"); }, "ab"},
      {"appends chain", [](diag::FixedWriter& w) { w.Append("x=").AppendDecimal(7).AppendChar(';'); },
       "x=7;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char buffer[64];
    diag::FixedWriter w{buffer, sizeof buffer, 0};
    c.append(w);
    EXPECT_EQ(Text(w), c.expected);
  }
}

TEST(CrashFixedWriter, StopsSilentlyAtItsCapacityWithoutATerminator) {
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  // The capacity is 3 in a buffer of 8, so the '#' fill shows whether anything was written past
  // the limit.
  diag::FixedWriter w{buffer, 3, 0};
  // The first append already fills the writer with "kel"; the three that follow must add nothing
  // and leave the length at 3.
  w.Append("kelvan").AppendChar('!').AppendDecimal(-12345).AppendHex(0xFFFF, 8, true);
  EXPECT_EQ(w.length, 3u);
  EXPECT_EQ(std::string(buffer, 4), "kel#");

  diag::FixedWriter digits{buffer, 4, 0};
  // A number is cut like text: the sign and the leading digits stay, so -123456 in four bytes
  // becomes -123.
  digits.AppendDecimal(-123456);
  EXPECT_EQ(Text(digits), "-123");
}

TEST(CrashSymbolNames, GuestFunctionNamesAreFourHexDigitPairsInUpperCase) {
  struct Case {
    const char* text;
    bool guest;
  };
  // Only the start of the text is judged, so a name with an offset such as "+0x10" passes.
  // Lower-case digits, seven digits or a non-hex eighth character don't.
  const Case cases[] = {
      {"sub_82110000", true},     {"sub_8211ABCD+0x10", true}, {"sub_8211abcd", false},
      {"sub_8211000", false},     {"sub_8211000G", false},     {"Sub_82110000", false},
      {"sub_", false},            {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(diag::IsGuestFunctionName(c.text), c.guest);
  }
}

TEST(CrashSymbolNames, RecompiledSymbolsAreRecognisedByTheirFirstMatchingForm) {
  struct Case {
    const char* symbol;
    const char* name;  // null: not a recompiled function
  };
  // The forms differ in what may follow the name. The mangled _Z form needs the exact parameter
  // list, and its 12 is the length of "sub_" plus eight digits. The bare form allows nothing after
  // the digits, while the forms with '?' accept what follows "@@".
  const Case cases[] = {
      {"__imp__sub_82110010", "sub_82110010"},
      {"__imp__sub_whatever", "sub_whatever"},  // the first row takes any rest
      {"_Z12sub_82110010R10PPCContextPh", "sub_82110010"},
      {"_Z12sub_82110010R10PPCContext", nullptr},
      {"_Z12sub_82110010v", nullptr},
      {"_imp__sub_8211ABCD", "sub_8211ABCD"},
      {"_imp__sub_8211abcd", nullptr},
      {"sub_8211ABCD", "sub_8211ABCD"},
      {"sub_8211ABCD0", nullptr},
      {"?sub_8211ABCD@@YAXAEAUPPCContext@@PEAE@Z", "sub_8211ABCD"},
      {"weak.?sub_82110020@@YAX", "sub_82110020"},
      {".weak.?sub_82110030@@YAX", "sub_82110030"},
      {"?sub_8211abcd@@", nullptr},
      {"main", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.symbol);
    // Room for the 12 characters of a name and its terminator. The 'x' fill means a forgotten
    // terminator isn't hidden by a zero that happened to be there.
    char out[13];
    std::memset(out, 'x', sizeof out);
    const char* got = diag::ParseRecompiledSymbol(c.symbol, out);
    if (c.name == nullptr) {
      EXPECT_EQ(got, nullptr);
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_STREQ(got, c.name);
    }
  }
}

// Byte-array "functions": the table only reads their first instructions.
alignas(16) uint8_t g_code[16384];

uint8_t* At(std::size_t offset) { return g_code + offset; }

// An entry at `at` that jumps to `target`, with or without an end-branch marker first.
void Jump(std::size_t at, std::size_t target, bool end_branch, bool near_jump) {
  uint8_t* p = At(at);
  if (end_branch) {
    const uint8_t marker[4] = {0xF3, 0x0F, 0x1E, 0xFA};
    std::memcpy(p, marker, 4);
    p += 4;
  }
  // A jump's displacement counts from the end of its instruction, which is 5 bytes long for the
  // near form and 2 for the short one. Jump(0, 8000, true, true) puts the jump at 4 after the
  // marker, so it counts from 9 and stores 7991.
  const std::ptrdiff_t from = (p - g_code) + (near_jump ? 5 : 2);
  const int32_t displacement = static_cast<int32_t>(static_cast<std::ptrdiff_t>(target) - from);
  if (near_jump) {
    p[0] = 0xE9;
    std::memcpy(p + 1, &displacement, 4);
  } else {
    p[0] = 0xEB;
    // The short form holds one signed byte, so its target must lie within -128 to 127 bytes of the
    // jump's end. Jump(64, 100, false, false) stores 34.
    p[1] = static_cast<uint8_t>(static_cast<int8_t>(displacement));
  }
}

PPCFunc* Host(std::size_t offset) { return reinterpret_cast<PPCFunc*>(At(offset)); }

// Also past the array's end, as region bounds are.
uint64_t Address(std::size_t offset) { return reinterpret_cast<uint64_t>(g_code) + offset; }

struct Entry {
  std::size_t host;
  // 0 skips the comparison of the guest address, for bodies where more than one answer is right.
  uint32_t guest;
  bool flagged;
};

void ExpectTable(const std::vector<Entry>& expected) {
  const diag::FunctionTableView view = diag::PublishedFunctionTable();
  // The count is asserted first so the loop can't index past the published entries. The order
  // matters as well: entries are expected by rising host address, whatever the order of the
  // mapping.
  ASSERT_EQ(view.count, expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(view.entries[i].host_start, Address(expected[i].host));
    if (expected[i].guest != 0) {
      EXPECT_EQ(view.entries[i].guest_address, expected[i].guest);
    }
    EXPECT_EQ(view.entries[i].reached_through_jump != 0, expected[i].flagged);
  }
}

// The tests below run in one order: the probe pair is set by the first build of the process.
TEST(CrashFunctionTable, EntriesFollowOneJumpAndKeepOneEntryABody) {
  // Fills the array with one-byte no-ops, so an entry holds a jump only where the test writes one.
  std::memset(g_code, 0x90, sizeof g_code);
  Jump(0, 8000, true, true);     // end-branch, near jump forward
  Jump(16, 9000, true, true);
  Jump(32, 8000, true, true);    // a second entry point of the first body
  Jump(48, 10000, false, true);  // near jump without end-branch
  Jump(64, 100, false, false);   // short jump
  // Differs from the end-branch marker in its last byte only, so the 0xE9 behind it must not be
  // followed: offset 80 stays a body of its own, unflagged.
  const uint8_t not_end_branch[] = {0xF3, 0x0F, 0x1E, 0xFB, 0xE9, 0, 0, 0, 0};
  std::memcpy(At(80), not_end_branch, sizeof not_end_branch);
  // The displacement is -5, back to the jump itself. Following it leads nowhere new, so the entry
  // must be kept at 96 and not flagged.
  Jump(96, 96, false, true);     // a jump to itself is its own body
  // Seven rows have a host function but only six entries result, because offsets 0 and 32 both
  // lead to the body at 8000. The row with a guest address and a null host adds nothing.
  const cpu::FunctionMapping table[] = {
      {0x82110000, Host(0)},  {0x82110010, Host(16)}, {0x82110020, Host(32)},
      {0x82110030, Host(48)}, {0x82110040, Host(64)}, {0x82110050, Host(80)},
      {0x82110060, Host(96)}, {0x82110070, nullptr},  {0, nullptr},
  };
  diag::BuildFunctionTableFrom(table, false);

  // Guest 0 means either entry point of a body reached from two.
  ExpectTable({{80, 0x82110050, false},
               {96, 0x82110060, false},
               {100, 0x82110040, true},
               {8000, 0, true},
               {9000, 0x82110010, true},
               {10000, 0x82110030, true}});
  const diag::FunctionTableView view = diag::PublishedFunctionTable();
  const uint32_t shared = view.entries[3].guest_address;
  EXPECT_TRUE(shared == 0x82110000 || shared == 0x82110020) << std::hex << shared;

  // Flagged starts 100, 8000, 9000, 10000: the widest gap (7,900) exceeds 2,048.
  EXPECT_EQ(view.region_low, Address(100));
  // The end is the last flagged start plus the larger of 2,048 and the widest gap. Here that is
  // offset 17,900, past the 16,384 bytes of g_code, so the bound is only compared and never read
  // through.
  EXPECT_EQ(view.region_high, Address(10000 + 7900));
  EXPECT_EQ(view.probe_region_low, Address(100));
  EXPECT_NE(view.probe_test_crash, 0u);
}

TEST(CrashFunctionTable, ARebuildPublishesItsTableAndKeepsTheFirstProbePair) {
  // Takes the view left by the test before, which is why this test can't run alone.
  const diag::FunctionTableView first = diag::PublishedFunctionTable();
  Jump(200, 12000, true, true);
  Jump(216, 12500, true, true);
  const cpu::FunctionMapping flagged[] = {
      {0x82120000, Host(200)}, {0x82120010, Host(216)}, {0, nullptr}};
  diag::BuildFunctionTableFrom(flagged, false);
  ExpectTable({{12000, 0x82120000, true}, {12500, 0x82120010, true}});
  diag::FunctionTableView view = diag::PublishedFunctionTable();
  EXPECT_EQ(view.region_low, Address(12000));
  // The only gap is 500 bytes, below the minimum, so 2,048 is added instead: the region ends at
  // offset 14,548.
  EXPECT_EQ(view.region_high, Address(12500 + 2048));
  EXPECT_EQ(view.probe_region_low, first.probe_region_low);
  EXPECT_EQ(view.probe_test_crash, first.probe_test_crash);
  // The earlier array stays readable for a reader that loaded it before.
  EXPECT_EQ(first.entries[0].host_start, Address(80));

  // No flagged entry: the region keeps its bounds.
  const cpu::FunctionMapping plain[] = {{0x82130000, Host(300)}, {0, nullptr}};
  diag::BuildFunctionTableFrom(plain, false);
  view = diag::PublishedFunctionTable();
  // The entries are replaced even though the region isn't, so the table and the bounds can come
  // from different builds.
  ExpectTable({{300, 0x82130000, false}});
  EXPECT_EQ(view.region_low, Address(12000));
  EXPECT_EQ(view.region_high, Address(12500 + 2048));
}

TEST(CrashFunctionTable, LookUpsMatchTheRegionForJumpedBodiesAnd2048BytesOtherwise) {
  Jump(400, 4000, true, true);
  Jump(416, 6000, true, true);
  const uint8_t plain_entry[] = {0x55};
  // 0x55 is neither a marker nor a jump, so offset 1000 becomes an unflagged entry.
  std::memcpy(At(1000), plain_entry, 1);
  const cpu::FunctionMapping table[] = {
      {0x82140000, Host(400)}, {0x82140010, Host(416)}, {0x82140020, Host(1000)}, {0, nullptr}};
  diag::BuildFunctionTableFrom(table, false);
  // Region: 4000 to 6000 + 2048.
  struct Case {
    std::size_t offset;
    uint32_t guest;  // 0: no match
  };
  // An unflagged entry covers 2,048 bytes: 3047 still matches the body at 1000, but 3048 doesn't,
  // and 3999 finds nothing although that body is the nearest one below. Flagged bodies run on to
  // the next entry or the region's end, so 5999 belongs to 4000, and 8047 is the last match before
  // the end at 8048.
  const Case cases[] = {
      {999, 0},           {1000, 0x82140020}, {1000 + 2047, 0x82140020}, {1000 + 2048, 0},
      {3999, 0},          {4000, 0x82140000}, {5999, 0x82140000},       {6000, 0x82140010},
      {8047, 0x82140010}, {8048, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    const diag::FunctionRange* e = diag::FindRecompiledFunction(Address(c.offset));
    // No mapping uses guest address 0, so it can stand for a null result.
    EXPECT_EQ(e == nullptr ? 0u : e->guest_address, c.guest);
  }
}

std::string ProgramSuffix(uint64_t address) {
  Dl_info info{};
  EXPECT_NE(dladdr(reinterpret_cast<void*>(address), &info), 0);
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  // readlink adds no terminator, hence the byte kept free in the call above; on failure the name
  // becomes empty.
  exe[n > 0 ? n : 0] = '\0';
  const char* file = std::strrchr(exe, '/');
  char offset[32];
  std::snprintf(offset, sizeof offset, "%llx",
                static_cast<unsigned long long>(address - reinterpret_cast<uint64_t>(info.dli_fbase)));
  return std::string("  (") + (file ? file + 1 : exe) + "+0x" + offset + ")";
}

TEST(CrashFrames, FramesAreNamedFromTheTableWhenNoSymbolNamesThem) {
  Jump(500, 2000, true, true);
  std::memset(At(7000), 0x90, 16);
  const cpu::FunctionMapping table[] = {
      {0x8215ABC0, Host(500)}, {0x82150100, Host(7000)}, {0, nullptr}};
  // The single flagged body at 2000 has no gap to measure, so its region is 2,048 bytes long. The
  // body at 7000 lies outside it and is unflagged.
  diag::BuildFunctionTableFrom(table, false);
  // The module list is loaded before any frame is written, as the expected text of each frame ends
  // in its module and offset.
  diag::LoadModuleList();

  struct Case {
    const char* name;
    uint64_t address;
    bool return_address;
    std::string name_part;
  };
  // A return address is looked up one byte lower, inside the call it follows. So 7000 + 2048, one
  // byte past the body's range, still finds it, while the printed offset is measured from the
  // address itself: 0x800. Without that step the frame would be "?", as the last case is at 3,000
  // bytes.
  const Case cases[] = {
      {"100 bytes into a jumped-to body", Address(2100), false, "sub_8215ABC0+0x64"},
      {"a return address names its call", Address(2000 + 1), true, "sub_8215ABC0+0x1"},
      {"a return address just past an unflagged body", Address(7000 + 2048), true,
       "sub_82150100+0x800"},
      {"3,000 bytes past an unflagged entry", Address(7000 + 3000), false, "?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char buffer[512];
    diag::FixedWriter w{buffer, sizeof buffer, 0};
    w.AppendFrame(c.address, c.return_address);
    char head[32];
    std::snprintf(head, sizeof head, "0x%012llx  ", static_cast<unsigned long long>(c.address));
    EXPECT_EQ(Text(w), head + c.name_part + ProgramSuffix(c.address));
  }

  // An address in no module: no suffix, and null is looked up as itself.
  char buffer[64];
  diag::FixedWriter w{buffer, sizeof buffer, 0};
  // Stepping back one byte from 0 would wrap round to the highest 64-bit address, so a null return
  // address must not be lowered.
  w.AppendFrame(0, true);
  EXPECT_EQ(Text(w), "0x000000000000  ?");
}

}  // namespace
