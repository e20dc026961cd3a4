// The system, configuration and string imports through their entries.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/kernel/dispatcher.h"
#include "runtime/kernel/import.h"
#include "runtime/kernel/runtime_heaps.h"
#include "runtime/kernel/status.h"
#include "tests/support/import_call.h"

// Calls the system imports with literal guest arguments, then checks both the value CallImport
// returns and what the call left in guest memory. Inputs are placed in scratch blocks, the entry
// runs, and GuestWord or Bytes reads the outcome back. The table-driven tests for configuration
// and conversion first fill their output with 0xEE, so a byte the import wrote as zero can be told
// from one it never touched. Guest data is big-endian, so expected bytes are listed high byte
// first.
DFMNW_DECLARE_IMPORT(ExGetXConfigSetting)
DFMNW_DECLARE_IMPORT(XexCheckExecutablePrivilege)
DFMNW_DECLARE_IMPORT(KeGetCurrentProcessType)
DFMNW_DECLARE_IMPORT(KeQueryPerformanceFrequency)
DFMNW_DECLARE_IMPORT(KeQuerySystemTime)
DFMNW_DECLARE_IMPORT(FscSetCacheElementCount)
DFMNW_DECLARE_IMPORT(RtlInitAnsiString)
DFMNW_DECLARE_IMPORT(RtlUnicodeToMultiByteN)
DFMNW_DECLARE_IMPORT(RtlMultiByteToUnicodeN)

namespace {

using kernel::kStatusInvalidParameter;
using test_support::CallImport;
using test_support::GuestScratch;
using test_support::SetGuestWord;
using test_support::GuestWord;

// Returns a copy, not a view, so a result stays as it was when guest memory is refilled later. The
// helper checks no range itself: size has to stay inside the block behind the address.
std::vector<uint8_t> Bytes(uint32_t guest, size_t size) {
  const uint8_t* host = kernel::HostAddress(guest);
  return {host, host + size};
}

void Fill(uint32_t guest, size_t size, uint8_t value) {
  std::memset(kernel::HostAddress(guest), value, size);
}

TEST(SystemImports, ConfigurationAnswers) {
  uint32_t buffer = GuestScratch(32);
  uint32_t required = GuestScratch(4);
  using B = std::vector<uint8_t>;
  struct Case {
    const char* name;
    uint32_t category, setting, size;
    uint32_t result;
    B written;  // the buffer's first bytes afterwards (0xEE: untouched)
    uint32_t required;
  } cases[] = {
      {"3/14 in 4 bytes", 3, 14, 4, 0, {0, 0, 0, 0x67, 0xEE}, 4},
      {"3/14 in 2 bytes", 3, 14, 2, 0, {0, 0, 0xEE}, 4},
      {"3/10", 3, 10, 4, 0, {0, 4, 0, 0}, 4},
      {"3/9", 3, 9, 4, 0, {0, 0, 0, 1}, 4},
      {"3/12 in 20 bytes: 16 copied", 3, 12, 20, 0,
       {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xEE}, 4},
      {"3/1", 3, 1, 4, 0, {0, 0, 0, 0}, 4},
      {"2/2", 2, 2, 4, 0, {0, 0, 0, 0}, 4},
      {"7/any: zeros", 7, 123, 4, 0, {0, 0, 0, 0}, 4},
      {"3/8 isn't answered", 3, 8, 4, 1, {0xEE, 0xEE}, 0xEEEEEEEE},
      {"3/0 isn't answered", 3, 0, 4, 1, {0xEE}, 0xEEEEEEEE},
      {"3/15 isn't answered", 3, 15, 4, 1, {0xEE}, 0xEEEEEEEE},
      {"2/1 isn't answered", 2, 1, 4, 1, {0xEE}, 0xEEEEEEEE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Refilled for each row, since the rows share both blocks and an earlier answer could
    // otherwise satisfy a later check.
    Fill(buffer, 32, 0xEE);
    Fill(required, 4, 0xEE);
    EXPECT_EQ(CallImport(imports::ExGetXConfigSetting, {c.category, c.setting, buffer, c.size, required}),
              c.result);
    // Compares only as many bytes as the row lists, so a trailing 0xEE is what proves the copy
    // stopped in time. With 3/14 in 2 bytes, {0, 0, 0xEE} shows a shortened copy that still
    // succeeds, while the required size stays 4.
    EXPECT_EQ(Bytes(buffer, c.written.size()), c.written);
    EXPECT_EQ(GuestWord(required), c.required);
  }
  // Null pointers are skipped; a buffer ending past 4 GB is refused.
  EXPECT_EQ(CallImport(imports::ExGetXConfigSetting, {3, 14, 0, 4, 0}), 0u);
  // 0xFFFFFFFE + 4 is 0x100000002, two bytes past the 32-bit range, so the sum must not be allowed
  // to wrap to 2.
  EXPECT_EQ(CallImport(imports::ExGetXConfigSetting, {3, 14, 0xFFFFFFFE, 4, required}),
            kStatusInvalidParameter);
}

TEST(SystemImports, FixedAnswersAndTheClock) {
  EXPECT_EQ(CallImport(imports::XexCheckExecutablePrivilege, {1}), 0u);
  EXPECT_EQ(CallImport(imports::KeGetCurrentProcessType, {}), 1u);
  EXPECT_EQ(CallImport(imports::KeQueryPerformanceFrequency, {}), 49'875'000u);
  EXPECT_EQ(CallImport(imports::FscSetCacheElementCount, {1, 2}), 0u);
  uint32_t time = GuestScratch(8);
  // Read before the call and again after it, so the stored time is bracketed without assuming how
  // long the call takes.
  int64_t before = kernel::GuestSystemTime();
  EXPECT_EQ(CallImport(imports::KeQuerySystemTime, {time}), time) << "r3 unchanged";
  auto stored = static_cast<int64_t>(kernel::LoadBig64(kernel::HostAddress(time)));
  EXPECT_GE(stored, before);
  EXPECT_LE(stored, kernel::GuestSystemTime());
  // System time counts 100 ns steps from 1601, and this bound is the start of 2020. It catches a
  // wrong epoch or unit, which the bracket would miss because both of its ends come from
  // GuestSystemTime.
  EXPECT_GT(stored, 132'223'104'000'000'000) << "later than 2020";
  CallImport(imports::KeQuerySystemTime, {0});  // null: skipped
  CallImport(imports::KeQuerySystemTime, {0xFFFFFFFC});  // past 4 GB: nothing written
}

TEST(SystemImports, InitAnsiString) {
  uint32_t string = GuestScratch(8);
  uint32_t text = GuestScratch(4);
  // Four bytes, so the terminator is copied too; the length is found from it.
  std::memcpy(kernel::HostAddress(text), "abc", 4);
  CallImport(imports::RtlInitAnsiString, {string, text});
  // One big-endian word holds two 16-bit fields: Length 3 in the high half, MaximumLength 4, which
  // counts the terminator, in the low half.
  EXPECT_EQ(GuestWord(string), 0x00030004u);
  EXPECT_EQ(GuestWord(string + 4), text);
  // A null text still fills in the record: Length 0, MaximumLength 1 and a null buffer pointer.
  CallImport(imports::RtlInitAnsiString, {string, 0});
  EXPECT_EQ(GuestWord(string), 0x00000001u);
  EXPECT_EQ(GuestWord(string + 4), 0u);
  CallImport(imports::RtlInitAnsiString, {0, text});  // no record: skipped

  // Long texts are kept to 65,534 bytes, so MaximumLength never wraps to 0 nor Length to 0.
  const uint32_t long_text = GuestScratch(70'000);
  struct Long {
    uint32_t bytes, word;
  };
  // The rows straddle the limit. 65,533 bytes give 0xFFFD and 0xFFFE, and 65,534 give 0xFFFE and
  // 0xFFFF. Unlimited, 65,535 would need a MaximumLength of 65,536, which is 0 in 16 bits.
  for (const Long& row : {Long{65'533, 0xFFFDFFFEu}, Long{65'534, 0xFFFEFFFFu},
                          Long{65'535, 0xFFFEFFFFu}, Long{65'536, 0xFFFEFFFFu},
                          Long{69'999, 0xFFFEFFFFu}}) {
    // Also overwrites the terminator left by the shorter row before. The longest row, 69,999 bytes
    // plus its terminator, fills the block exactly.
    Fill(long_text, row.bytes, 'x');
    *kernel::HostAddress(long_text + row.bytes) = 0;
    CallImport(imports::RtlInitAnsiString, {string, long_text});
    EXPECT_EQ(GuestWord(string), row.word) << row.bytes << " bytes";
    EXPECT_EQ(GuestWord(string + 4), long_text);
  }
  // A record that would end past 4 GB is refused: nothing is written beyond guest memory.
  CallImport(imports::RtlInitAnsiString, {0xFFFFFFFC, text});
}

TEST(SystemImports, StringConversions) {
  uint32_t source = GuestScratch(16);
  uint32_t destination = GuestScratch(16);
  uint32_t written = GuestScratch(4);
  // Code units 0x0041 0x00E9 0x4E2D become 0x41, 0xE9 and "?".
  const uint8_t units[] = {0x00, 0x41, 0x00, 0xE9, 0x4E, 0x2D, 0x12};
  // Copies all seven bytes; the seventh is there only for the odd-size row.
  std::memcpy(kernel::HostAddress(source), units, sizeof units);
  struct Case {
    const char* name;
    uint32_t destination_size, source_size, result, written;
    std::vector<uint8_t> bytes;
  } narrowing[] = {
      {"three units", 3, 6, 0, 3, {0x41, 0xE9, 0x3F, 0xEE}},
      {"an odd last byte is ignored", 8, 7, 0, 3, {0x41, 0xE9, 0x3F, 0xEE}},
      {"one byte too small: the count, nothing converted", 2, 6, 0xC0000229, 3, {0xEE}},
  };
  for (const Case& c : narrowing) {
    SCOPED_TRACE(c.name);
    Fill(destination, 16, 0xEE);
    EXPECT_EQ(CallImport(imports::RtlUnicodeToMultiByteN,
                         {destination, c.destination_size, written, source, c.source_size}),
              c.result);
    // Checked on failure as well: the row that is too small still reports 3, the size a caller
    // would need.
    EXPECT_EQ(GuestWord(written), c.written);
    EXPECT_EQ(Bytes(destination, c.bytes.size()), c.bytes);
  }
  const uint8_t text[] = {0xE9, 0x41, 0x42, 0x43};
  std::memcpy(kernel::HostAddress(source), text, sizeof text);
  struct Widening {
    const char* name;
    uint32_t destination_size, source_size, written;
    std::vector<uint8_t> bytes;
  } widening[] = {
      {"0xE9 becomes 0x00E9", 2, 1, 2, {0x00, 0xE9, 0xEE}},
      {"a 5-byte destination takes 2 of 4", 5, 4, 4, {0x00, 0xE9, 0x00, 0x41, 0xEE}},
      {"all four", 8, 4, 8, {0x00, 0xE9, 0x00, 0x41, 0x00, 0x42, 0x00, 0x43, 0xEE}},
  };
  // Unlike narrowing, widening into a short destination succeeds with what fits. Five bytes hold
  // two whole units, so 4 is reported, counted in bytes rather than characters, and the fifth byte
  // stays 0xEE.
  for (const Widening& c : widening) {
    SCOPED_TRACE(c.name);
    Fill(destination, 16, 0xEE);
    EXPECT_EQ(CallImport(imports::RtlMultiByteToUnicodeN,
                         {destination, c.destination_size, written, source, c.source_size}),
              0u);
    EXPECT_EQ(GuestWord(written), c.written);
    EXPECT_EQ(Bytes(destination, c.bytes.size()), c.bytes);
  }
  // Buffers ending past 4 GB are refused before anything is read or written.
  EXPECT_EQ(CallImport(imports::RtlMultiByteToUnicodeN, {0xFFFFFFFC, 8, written, source, 4}),
            kStatusInvalidParameter);
  // Here the destination is valid and the source runs past the end, so the source range needs its
  // own check.
  EXPECT_EQ(CallImport(imports::RtlUnicodeToMultiByteN, {destination, 16, written, 0xFFFFFFFE, 4}),
            kStatusInvalidParameter);
}

}  // namespace
