// The object and runtime-library imports called as the game calls them: duplicated handles
// and their references, compares and fills (inside guest memory only), the calendar fields
// against the C++ library's calendar, thread naming, the stop on any other exception, and
// NT statuses turned into Win32 error numbers.

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/thread_registry.h"
#include "runtime/cpu/guest_thread.h"
#include "runtime/kernel/import.h"
#include "runtime/kernel/imports_rtl.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/xdm.h"
#include "tests/support/import_call.h"
#include "tests/support/stderr_capture.h"

// Calls the runtime's import entries the way guest code does and checks three things afterwards:
// the value left in r3, the guest memory written, and host-side state such as reference counts,
// thread names or stderr text. Tests that pass data put it big-endian at fixed guest addresses,
// make the call and read the same addresses back, so they share one scratch area and must store
// fresh inputs and markers before each call. The object, memory, time and thread tests initialise
// the runtime heaps first; the status tests pass plain numbers and don't.
DFMNW_DECLARE_IMPORT(NtDuplicateObject)
DFMNW_DECLARE_IMPORT(NtClose)
DFMNW_DECLARE_IMPORT(ObDereferenceObject)
DFMNW_DECLARE_IMPORT(RtlCompareMemory)
DFMNW_DECLARE_IMPORT(RtlCompareMemoryUlong)
DFMNW_DECLARE_IMPORT(RtlFillMemoryUlong)
DFMNW_DECLARE_IMPORT(RtlTimeToTimeFields)
DFMNW_DECLARE_IMPORT(RtlTimeFieldsToTime)
DFMNW_DECLARE_IMPORT(RtlRaiseException)
DFMNW_DECLARE_IMPORT(RtlNtStatusToDosError)

namespace {

using kernel::HostAddress;

// The offsets below keep the small inputs apart, so one test can use several at once. Tests with
// longer blocks add their own distance, such as kFirst + 0x10000, to stay clear of these slots.
constexpr uint32_t kScratch = 0x7FE10000;  // ordinary memory no heap manages
constexpr uint32_t kCopy = kScratch;
constexpr uint32_t kFirst = kScratch + 0x100;
constexpr uint32_t kSecond = kScratch + 0x200;
constexpr uint32_t kTime = kScratch + 0x300;
// Eight 16-bit fields take 16 bytes, up to kScratch + 0x31F. The 8-byte time at kTime ends before
// them, so source and result of a conversion don't overlap.
constexpr uint32_t kFields = kScratch + 0x310;
constexpr uint32_t kRecord = kScratch + 0x400;
constexpr uint32_t kName = kScratch + 0x500;
constexpr uint32_t kInvalidHandle = 0xC0000008;
// 1 January 1970 counted in 100 ns units from 1 January 1601: 134774 days of 864,000,000,000 units
// each.
constexpr int64_t kUnixEpoch = 116444736000000000;

// The listed values become the call's arguments from r3 on, and the result is r3 after the call.
// An import that returns nothing therefore gives back its first argument.
constexpr auto Call = test_support::CallImport;
constexpr auto Word = test_support::GuestWord;
constexpr auto SetWord = test_support::SetGuestWord;

class RtlImports : public testing::Test {
 protected:
  // ThreadNaming inherits this, so it runs once for each of the two suites, and the exit test
  // below calls InitRuntimeHeaps as well. Repeated calls in one process have to work.
  static void SetUpTestSuite() { kernel::InitRuntimeHeaps(); }
};

// --- NtDuplicateObject and ObDereferenceObject ---

TEST_F(RtlImports, DuplicateIsTheSameHandleWithOneMoreReference) {
  // A new object starts with one reference, so each count below is 1 plus the duplicates still
  // open. The second argument leaves the event clear, which the Set further down relies on.
  auto* event = kernel::NewObject<EventObject>(true, false);
  ASSERT_NE(event, nullptr);
  const uint32_t handle = kernel::ObjectToHandle(event);
  SetWord(kCopy, 0);
  // The slot is zeroed before the call, so a handle found there was stored by this call and isn't
  // left from an earlier one.
  ASSERT_EQ(Call(imports::NtDuplicateObject, {handle, kCopy, 0}), 0u);
  EXPECT_EQ(Word(kCopy), handle);
  EXPECT_EQ(event->reference_count.load(), 2);
  // Closing the source as it duplicates: the count as it was, the same value stored.
  SetWord(kCopy, 0);
  // One reference is taken and the source's is given up, so the count goes 2 to 3 to 2, or stays
  // at 2 throughout; only the net result is checked.
  ASSERT_EQ(Call(imports::NtDuplicateObject, {handle, kCopy, 1}), 0u);
  EXPECT_EQ(Word(kCopy), handle);
  EXPECT_EQ(event->reference_count.load(), 2);
  // Without a pointer the reference is still taken.
  ASSERT_EQ(Call(imports::NtDuplicateObject, {handle, 0, 0}), 0u);
  EXPECT_EQ(event->reference_count.load(), 3);
  // Dereferencing drops nothing and leaves r3 as it was.
  EXPECT_EQ(Call(imports::ObDereferenceObject, {handle}), handle);
  EXPECT_EQ(event->reference_count.load(), 3);
  // Each copy closed once: the object lives until the last close.
  EXPECT_EQ(Call(imports::NtClose, {handle}), 0u);
  EXPECT_EQ(Call(imports::NtClose, {handle}), 0u);
  EXPECT_TRUE(kernel::IsLiveObject(handle));
  // Set returns the previous state. False shows that the event was still clear and that the object
  // still works with its last reference, after two of the three were closed.
  EXPECT_TRUE(event->Set() == false) << "still an event that signals";
  EXPECT_EQ(Call(imports::NtClose, {handle}), 0u);
  EXPECT_FALSE(kernel::IsLiveObject(handle));
  // A dead source is refused before anything changes.
  SetWord(kCopy, 0x11111111);
  // The option to close the source is set here too. A dead handle has to be refused before both
  // the close and the store, and the marker in the slot shows that the store didn't happen.
  EXPECT_EQ(Call(imports::NtDuplicateObject, {handle, kCopy, 1}), kInvalidHandle);
  EXPECT_EQ(Word(kCopy), 0x11111111u);
}

// 0xFFFFFFFE means "the calling thread" and would name a different thread wherever it was used
// next, so a duplicate has to store the thread object's own handle. A separate host thread gives
// the test a thread object of its own.
TEST_F(RtlImports, DuplicateOfTheCallingThreadGivesItsRealHandle) {
  std::thread([] {
    Waitable* self = cpu::CurrentThreadObject();
    ASSERT_NE(self, nullptr);
    // The starting count is read and not assumed, because the runtime may hold references of its
    // own to a thread object. Only the difference matters.
    const int32_t count = self->reference_count.load();
    for (uint32_t options : {0u, 1u}) {
      SetWord(kCopy, 0);
      ASSERT_EQ(Call(imports::NtDuplicateObject, {0xFFFFFFFE, kCopy, options}), 0u);
      EXPECT_EQ(Word(kCopy), kernel::ObjectToHandle(self));
      EXPECT_TRUE(kernel::IsKernelHandle(Word(kCopy)));
      EXPECT_NE(Word(kCopy), 0xFFFFFFFEu);
      // With option 1 an ordinary handle would end at its old count. Here there is no source
      // reference to give up, so both rounds end one higher.
      EXPECT_EQ(self->reference_count.load(), count + 1) << "bit 0 never closes 0xFFFFFFFE";
      // Closing the copy returns the count to its starting value, which the second round relies
      // on.
      EXPECT_EQ(Call(imports::NtClose, {Word(kCopy)}), 0u);
    }
  }).join();
}

TEST_F(RtlImports, DuplicateRefusesValuesThatNameNoObject) {
  auto* event = kernel::NewObject<EventObject>(false, false);
  const uint32_t handle = kernel::ObjectToHandle(event);
  // handle + 16 lies close to a live object's handle without being one, so being near a valid
  // value isn't enough to pass. The others are the invalid handle, zero and values without bit 31.
  for (uint32_t value : {0xFFFFFFFFu, 0x1234u, 0u, 0x7FFFFFF0u, handle + 16}) {
    SetWord(kCopy, 0x22222222);
    EXPECT_EQ(Call(imports::NtDuplicateObject, {value, kCopy, 1}), kInvalidHandle)
        << std::hex << value;
    EXPECT_EQ(Word(kCopy), 0x22222222u);
  }
  // Every call asked for the source to be closed. A count still at 1 shows that no refused value
  // was taken for this event.
  EXPECT_EQ(event->reference_count.load(), 1);
  kernel::ReleaseObject(event);
}

// --- Compares and fills ---

TEST_F(RtlImports, ComparesCountEqualBytesAndWholeWords) {
  struct Case {
    const char* shows;
    uint32_t length;
    int differ_at;  // -1: none
    // The byte compare answers with the offset of the first difference. The word compare answers
    // with the bytes in the equal whole words before it: a difference at 6001 gives 6001 and 1500
    // * 4 = 6000. Bytes after the last whole word are not looked at, so 10 equal bytes give 8.
    uint32_t bytes, words;  // RtlCompareMemory's and RtlCompareMemoryUlong's answers
  };
  const Case cases[] = {
      {"equal blocks", 10, -1, 10, 8},
      {"a difference at byte 3", 10, 3, 3, 0},
      {"a difference at byte 9, past the whole words", 10, 9, 9, 8},
      {"a difference at byte 5", 12, 5, 5, 4},
      {"length 0", 0, 0, 0, 0},
      {"a difference past the length", 8, 8, 8, 8},
      {"equal blocks longer than a chunk", 10000, -1, 10000, 10000},
      {"a difference deep in the second chunk", 10000, 6001, 6001, 6000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    // Both blocks are refilled for each case because the case before may have left a flipped byte.
    // 10004 bytes cover the longest length with a word to spare.
    for (uint32_t i = 0; i < 10004; i += 4) {
      SetWord(kFirst + 0x10000 + i, 0xCAFEF00D);
      SetWord(kSecond + 0x20000 + i, 0xCAFEF00D);
    }
    const uint32_t first = kFirst + 0x10000, second = kSecond + 0x20000;
    // Flipping one bit always changes the byte, whatever it held. In the case with length 0 the
    // flipped byte is the first one, and the answer must still be 0.
    if (c.differ_at >= 0) HostAddress(second)[c.differ_at] ^= 0x40;
    EXPECT_EQ(Call(imports::RtlCompareMemory, {first, second, c.length}), c.bytes);
    // This import compares one block with a repeated 32-bit value, so the changed block is passed
    // alone. The value has to be matched in big-endian order, or even the untouched blocks would
    // differ at the first word.
    EXPECT_EQ(Call(imports::RtlCompareMemoryUlong, {second, c.length, 0xCAFEF00D}), c.words);
  }
}

TEST_F(RtlImports, FillWritesWholeBigEndianWords) {
  // 0 and 3 hold no whole word, 4 and 7 hold one, and 33 and 4099 leave one and three bytes over.
  for (uint32_t length : {0u, 3u, 4u, 7u, 33u, 100u, 4099u}) {
    SCOPED_TRACE(length);
    // Unaligned on purpose: the game's blocks needn't be.
    const uint32_t block = kFirst + 0x1001;
    // The marker starts 8 bytes before the block and reaches 4192 bytes into it. The furthest byte
    // read below is 4096 + 7, so each check outside the fill finds a known value.
    std::memset(HostAddress(block - 8), 0xEE, 4200);
    EXPECT_EQ(Call(imports::RtlFillMemoryUlong, {block, length, 0x01020304}), block);
    // A fill rounds its length down: 4099 gives 4096 and 3 gives 0. The bytes left over must keep
    // the marker.
    uint32_t whole = length / 4 * 4;
    for (uint32_t offset = 0; offset < whole; offset += 4) {
      ASSERT_EQ(Word(block + offset), 0x01020304u) << offset;
    }
    for (uint32_t offset = whole; offset < whole + 8; ++offset) {
      ASSERT_EQ(HostAddress(block)[offset], 0xEE) << "written past its words at " << offset;
    }
    EXPECT_EQ(HostAddress(block)[-1], 0xEE);
  }
}

// Blocks that run past the end of guest memory: nothing read, nothing written, the process
// lives; blocks that end on the last byte are whole.
TEST_F(RtlImports, BlocksPastTheEndOfGuestMemoryDoNothing) {
  const uint32_t low = 0x80000000;
  SetWord(low, 0x55555555);
  // The end, 0x80000000 + 0xFFFFFFFF, is 0x17FFFFFFF. In 32 bits it would wrap to 0x7FFFFFFF and
  // look like an ordinary address, so the range check needs a wider sum.
  Call(imports::RtlFillMemoryUlong, {low, 0xFFFFFFFF, 0x01010101});
  EXPECT_EQ(Word(low), 0x55555555u);
  SetWord(0xFFFFFFF0, 0x55555555);
  // 0xFFFFFFF0 + 0x14 ends four bytes past the 4 GB space. The whole fill is dropped and not
  // shortened to the 16 bytes that fit.
  Call(imports::RtlFillMemoryUlong, {0xFFFFFFF0, 0x14, 0x01010101});
  EXPECT_EQ(Word(0xFFFFFFF0), 0x55555555u);
  SetWord(0xFFFFFFF8, 0);
  SetWord(0xFFFFFFFC, 0);
  Call(imports::RtlFillMemoryUlong, {0xFFFFFFF8, 12, 0x01010101});
  EXPECT_EQ(Word(0xFFFFFFF8), 0u) << "a fill that doesn't fit writes no byte";
  // 0xFFFFFFF8 + 8 is exactly 0x100000000, one past the last byte, so this block is still inside.
  // The word it leaves at 0xFFFFFFFC is what the compares below read.
  Call(imports::RtlFillMemoryUlong, {0xFFFFFFF8, 8, 0x01010101});
  EXPECT_EQ(Word(0xFFFFFFFC), 0x01010101u) << "one that ends on the last byte is done";

  SetWord(kFirst, 0x01010101);
  EXPECT_EQ(Call(imports::RtlCompareMemory, {low, kFirst, 0xFFFFFFFF}), 0u);
  // The four bytes at 0xFFFFFFFC equal those at kFirst, so a compare shortened at the end of
  // memory would answer 4. The 0 shows that a block which doesn't fit is refused whole.
  EXPECT_EQ(Call(imports::RtlCompareMemory, {kFirst, 0xFFFFFFFC, 8}), 0u);
  EXPECT_EQ(Call(imports::RtlCompareMemory, {kFirst, 0xFFFFFFFC, 4}), 4u);
  EXPECT_EQ(Call(imports::RtlCompareMemoryUlong, {0xFFFFFFFC, 8, 0x01010101}), 0u);
  EXPECT_EQ(Call(imports::RtlCompareMemoryUlong, {0xFFFFFFFC, 4, 0x01010101}), 4u);
}

// --- Times ---

void StoreTime(int64_t time) {
  // The guest reads its 64-bit times big-endian, so the host value is byte-swapped before it is
  // copied in.
  uint64_t big = __builtin_bswap64(static_cast<uint64_t>(time));
  std::memcpy(HostAddress(kTime), &big, 8);
}
int64_t LoadTime() { return static_cast<int64_t>(kernel::LoadBig64(HostAddress(kTime))); }
// The fields are in the order year, month, day, hour, minute, second, millisecond, weekday. Taking
// the array by reference makes the compiler refuse a list with more than eight values.
void StoreFields(const uint16_t (&fields)[8]) {
  for (int i = 0; i < 8; ++i) {
    uint16_t big = __builtin_bswap16(fields[i]);
    std::memcpy(HostAddress(kFields + 2 * i), &big, 2);
  }
}
uint16_t Field(int index) {
  uint16_t big;
  std::memcpy(&big, HostAddress(kFields + 2 * index), 2);
  return __builtin_bswap16(big);
}

TEST_F(RtlImports, TimeRowsAndRefusedFields) {
  struct Row {
    int64_t time;
    uint16_t fields[8];
  };
  // Weekdays count from Sunday as 0, so 1 January 1970, a Thursday, has 4. The third row is
  // 951,783,634.567 seconds after 1970, which is 00:20:34.567 on the leap day of 2000.
  const Row rows[] = {
      {kUnixEpoch, {1970, 1, 1, 0, 0, 0, 0, 4}},
      {0, {1601, 1, 1, 0, 0, 0, 0, 1}},
      {125962572345670000, {2000, 2, 29, 0, 20, 34, 567, 2}},
      // The last millisecond of the last year that is allowed.
      {9223149887999990000, {30827, 12, 31, 23, 59, 59, 999, 5}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.time);
    StoreTime(row.time);
    Call(imports::RtlTimeToTimeFields, {kTime, kFields});
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Field(i), row.fields[i]) << "field " << i;
    // The time slot is overwritten before the way back, so the value read afterwards can't be the
    // input of the first conversion.
    StoreTime(-1);
    StoreFields(row.fields);
    EXPECT_EQ(Call(imports::RtlTimeFieldsToTime, {kFields, kTime}), 1u);
    EXPECT_EQ(LoadTime(), row.time);
  }

  // Each row breaks one rule and is otherwise acceptable, so its refusal points at one check.
  struct Refused {
    const char* shows;
    uint16_t fields[8];
  };
  // Years are 16 bits wide. 32768 and 65535 are negative when read as signed and too large when
  // read as unsigned, so they have to be refused either way. 30828 is the year in which the signed
  // 64-bit count runs out, so no part of it is accepted.
  const Refused refused[] = {
      {"1900 isn't a leap year", {1900, 2, 29, 0, 0, 0, 0, 0}},
      {"2001 isn't a leap year", {2001, 2, 29, 0, 0, 0, 0, 0}},
      {"1600 is before 1601", {1600, 12, 31, 0, 0, 0, 0, 0}},
      {"30828 overflows the count", {30828, 1, 1, 0, 0, 0, 0, 0}},
      {"32768", {32768, 1, 1, 0, 0, 0, 0, 0}},
      {"65535", {65535, 1, 1, 0, 0, 0, 0, 0}},
      {"month 0", {2000, 0, 1, 0, 0, 0, 0, 0}},
      {"month 13", {2000, 13, 1, 0, 0, 0, 0, 0}},
      {"day 0", {2000, 1, 0, 0, 0, 0, 0, 0}},
      {"April 31", {2000, 4, 31, 0, 0, 0, 0, 0}},
      {"hour 24", {2000, 1, 1, 24, 0, 0, 0, 0}},
      {"minute 60", {2000, 1, 1, 0, 60, 0, 0, 0}},
      {"second 60", {2000, 1, 1, 0, 0, 60, 0, 0}},
      {"millisecond 1000", {2000, 1, 1, 0, 0, 0, 1000, 0}},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.shows);
    StoreTime(0x1234);
    StoreFields(r.fields);
    EXPECT_EQ(Call(imports::RtlTimeFieldsToTime, {kFields, kTime}), 0u);
    EXPECT_EQ(LoadTime(), 0x1234) << "nothing written";
  }
  // The weekday isn't read.
  StoreFields({2000, 2, 29, 0, 0, 0, 0, 6});
  // 29 February 2000 was a Tuesday, which is 2. The stored 6 contradicts the date and the
  // conversion still succeeds.
  EXPECT_EQ(Call(imports::RtlTimeFieldsToTime, {kFields, kTime}), 1u);
}

// Both ways against std::chrono's calendar over days from before 1601 to 9999, each at a
// different time of day, with times before 1970 and before 1601 on floor division.
TEST_F(RtlImports, TimesAgreeWithTheLibraryCalendar) {
  using namespace std::chrono;
  const sys_days first = sys_days{year{1580} / January / 1};
  const sys_days last = sys_days{year{9999} / December / 31};
  int checked = 0;
  // 997 days is no multiple of 7 and no whole number of years, so the samples move through the
  // weekdays and the months instead of repeating one date.
  for (sys_days day = first; day <= last; day += days{997}) {
    const int64_t day_number = day.time_since_epoch().count();
    // The remainder takes the sign of the day number, so days before 1970 need a whole day added.
    // Day -1 gives -7919 + 86400000 = 86392081 ms, or 23:59:52.081. A remainder of 0 on a negative
    // day becomes a full 86400000, which the % on the next lines turns back into 0.
    const int64_t ms_of_day = (day_number * 7919) % 86400000 + (day_number < 0 ? 86400000 : 0);
    const int64_t ms = day_number * 86400000 + ms_of_day % 86400000;
    // Milliseconds become 100 ns units, and the epoch moves the zero point from 1970 to 1601. Days
    // before 1601 come out negative.
    const int64_t time = ms * 10000 + kUnixEpoch;
    const year_month_day date{day};
    const hh_mm_ss<milliseconds> clock{milliseconds{ms_of_day % 86400000}};
    const kernel::TimeFields fields = kernel::TimeToFields(time);
    SCOPED_TRACE(testing::Message() << int(date.year()) << "-" << unsigned(date.month()) << "-"
                                    << unsigned(date.day()));
    ASSERT_EQ(static_cast<int16_t>(fields.year), int(date.year()));
    ASSERT_EQ(fields.month, unsigned(date.month()));
    ASSERT_EQ(fields.day, unsigned(date.day()));
    ASSERT_EQ(fields.weekday, weekday{day}.c_encoding());
    ASSERT_EQ(fields.hour, clock.hours().count());
    ASSERT_EQ(fields.minute, clock.minutes().count());
    ASSERT_EQ(fields.second, clock.seconds().count());
    ASSERT_EQ(fields.milliseconds, clock.subseconds().count());
    // Sub-millisecond units are dropped on the way to fields.
    EXPECT_EQ(kernel::TimeToFields(time + 9999).milliseconds, fields.milliseconds);
    int64_t back = 0;
    // The way back takes years from 1601 on only. Earlier days are still converted to fields, and
    // then the reverse has to be refused.
    if (int(date.year()) >= 1601) {
      ASSERT_TRUE(kernel::FieldsToTime(fields, &back));
      ASSERT_EQ(back, time);
    } else {
      EXPECT_FALSE(kernel::FieldsToTime(fields, &back));
    }
    ++checked;
  }
  // The range gives 3085 samples, so this fails if the loop ends early or doesn't run.
  EXPECT_GT(checked, 3000);
  // The instant before 1601 is the last millisecond of 1600.
  const kernel::TimeFields before = kernel::TimeToFields(-1);
  EXPECT_EQ(before.year, 1600);
  EXPECT_EQ(before.month, 12);
  EXPECT_EQ(before.day, 31);
  EXPECT_EQ(before.milliseconds, 999);
  // Sunday, the day before the Monday on which the count starts. Division that rounds towards zero
  // would give the Monday.
  EXPECT_EQ(before.weekday, 0);
  // One unit before 1970 is still 1969, not a rounding onto 1970.
  const kernel::TimeFields eve = kernel::TimeToFields(kUnixEpoch - 1);
  EXPECT_EQ(eve.year, 1969);
  EXPECT_EQ(eve.day, 31);
  EXPECT_EQ(eve.hour, 23);
  EXPECT_EQ(eve.milliseconds, 999);
  EXPECT_EQ(eve.weekday, 3);
  // The ends of the count convert without overflow.
  EXPECT_EQ(kernel::TimeToFields(INT64_MAX).year, 30828);
  // The year field has 16 bits, so -27627 is held as 37909 and the cast gets the sign back.
  EXPECT_EQ(static_cast<int16_t>(kernel::TimeToFields(INT64_MIN).year), -27627);
}

// --- Thread naming and the stop ---

class ThreadNaming : public RtlImports {
 protected:
  // Take returns what was printed since the last call, so each check sees only the output of the
  // step before it.
  std::string Stderr() { return stderr_.Take(); }
  test_support::StderrCapture stderr_;
  // The record holds the code, the flags, a zero word, the address and the parameter count, then
  // the parameters themselves. For a thread name those are a type, a pointer to the text and a
  // thread id, where 0xFFFFFFFF stands for the caller.
  static void StoreRecord(uint32_t parameters, uint32_t type, uint32_t name, uint32_t target) {
    const uint32_t words[8] = {0x406D1388, 0, 0, 0x82000000, parameters, type, name, target};
    for (int i = 0; i < 8; ++i) SetWord(kRecord + 4 * i, words[i]);
  }
  static std::string SystemName() {
    char name[64] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
  }
};

TEST_F(ThreadNaming, TheCallingThreadNamesItselfAndOthersOnlyInTheLog) {
  std::thread([this] {
    const uint32_t id = GuestThread::GetCurrentThreadId();
    std::strcpy(reinterpret_cast<char*>(HostAddress(kName)), "dfmnw-namer");
    for (uint32_t target : {0xFFFFFFFFu, id}) {
      // The system name is put back before each round, so the second form of the target has to set
      // it again for the check to pass.
      pthread_setname_np(pthread_self(), "before");
      StoreRecord(3, 0x1000, kName, target);
      EXPECT_EQ(Call(imports::RtlRaiseException, {kRecord}), kRecord);
      EXPECT_EQ(Stderr(), "[thread] " + std::to_string(id) + " names itself dfmnw-namer\n");
      EXPECT_EQ(SystemName(), "dfmnw-namer");
      EXPECT_STREQ(diag::CurrentThreadName(), "dfmnw-namer");
    }
    // Another thread's id: printed, nothing renamed.
    std::strcpy(reinterpret_cast<char*>(HostAddress(kName)), "other");
    StoreRecord(3, 0x1000, kName, id + 1000);
    Call(imports::RtlRaiseException, {kRecord});
    EXPECT_EQ(Stderr(), "[thread] " + std::to_string(id) + " names thread " +
                            std::to_string(id + 1000) + " other\n");
    EXPECT_EQ(SystemName(), "dfmnw-namer");
    EXPECT_STREQ(diag::CurrentThreadName(), "dfmnw-namer");

    // Records that name nothing are ignored.
    const uint32_t ignored[][3] = {{2, 0x1000, kName}, {3, 0x1001, kName}, {3, 0x1000, 0}};
    for (const auto& [parameters, type, name] : ignored) {
      StoreRecord(parameters, type, name, 0xFFFFFFFF);
      Call(imports::RtlRaiseException, {kRecord});
      EXPECT_EQ(Stderr(), "");
    }
    EXPECT_EQ(SystemName(), "dfmnw-namer");
  }).join();
}

TEST_F(ThreadNaming, NamesAreCutTo64BytesAndNeverReadPastGuestMemory) {
  std::thread([this] {
    const std::string id = std::to_string(GuestThread::GetCurrentThreadId());
    pthread_setname_np(pthread_self(), "before");
    // 100 characters, unterminated, in the last bytes of guest memory.
    const uint32_t at_end = 0xFFFFFF9C;
    // 0xFFFFFF9C + 100 is exactly the end of the 4 GB space. No zero byte ends the text, so only
    // the 64-byte limit stops the read.
    std::memset(HostAddress(at_end), 'n', 100);
    StoreRecord(3, 0x1000, at_end, 0xFFFFFFFF);
    Call(imports::RtlRaiseException, {kRecord});
    EXPECT_EQ(Stderr(), "[thread] " + id + " names itself " + std::string(64, 'n') + "\n");
    // Longer than the system allows: the registry takes it, the system name stays.
    EXPECT_EQ(SystemName(), "before");
    // The registry keeps one byte for the terminator, so a long name is cut to its size less one.
    EXPECT_EQ(std::string(diag::CurrentThreadName()),
              std::string(64, 'n').substr(0, diag::kThreadNameSize - 1));
    // 40 unterminated bytes that end the space: those 40, nothing after.
    const uint32_t last = 0xFFFFFFD8;
    // 0xFFFFFFD8 + 40 is the end of the space, so here memory runs out before the 64-byte limit
    // does.
    std::memset(HostAddress(last), 'e', 40);
    StoreRecord(3, 0x1000, last, 0xFFFFFFFF);
    Call(imports::RtlRaiseException, {kRecord});
    EXPECT_EQ(Stderr(), "[thread] " + id + " names itself " + std::string(40, 'e') + "\n");
  }).join();
}

TEST(RtlRaiseException, AnyOtherCodeStopsTheRunWithExitCode3) {
  kernel::InitRuntimeHeaps();
  const uint32_t words[7] = {0xC0000005, 0x00000001, 0, 0x82123456, 2, 0x10, 0x20};
  for (int i = 0; i < 7; ++i) SetWord(kRecord + 4 * i, words[i]);
  // The call ends the process, so it runs in a child. The anchors in the pattern demand that this
  // one line is all the child prints; word 4 of the record supplies the "2 parameters".
  EXPECT_EXIT(Call(imports::RtlRaiseException, {kRecord}), testing::ExitedWithCode(3),
              "^\\[rtl\\] RtlRaiseException: code C0000005 flags 00000001 at 82123456, 2 "
              "parameters: no SEH here, stopping\n$");
}

// --- Status numbers ---

TEST(RtlNtStatusToDosError, TheTableAndEveryRule) {
  struct Row {
    uint32_t status, error;
    bool prints;
  };
  // 0xD0000034 is looked up without bit 28, as 0xC0000034, and gives 2. 0x90000034 becomes
  // 0x80000034, which lies past the 37 entries from 0x80000001, and so has no mapping. The 0x8007
  // and 0xC001 rules keep the low 16 bits: 0x57 is 87. Bit 29 marks a customer code and is tested
  // ahead of those rules, so 0xA0070005 stays whole.
  const Row rows[] = {
      // Rows of the table, statuses the runtime's own imports return among them.
      {0xC0000004, 24, false},  {0xC0000023, 122, false}, {0xC00000A0, 487, false},
      {0xC0000103, 267, false}, {0xC0000225, 1168, false}, {0xC0000002, 1, false},
      {0xC0000109, 317, false}, {0x80000001, 0x80000001, false}, {0xC000001D, 0xC000001D, false},
      {0xC0020063, 1915, false}, {0xC0030061, 1918, false}, {0x40020056, 1824, false},
      {0x80090331, 1, false},   {0xC00002EA, 82, false},
      {0x00000103, 997, false}, {0x80000005, 234, false}, {0x80000006, 18, false},
      {0xC0000001, 31, false},  {0xC0000008, 6, false},   {0xC000000D, 87, false},
      {0xC000000F, 2, false},   {0xC0000011, 38, false},  {0xC0000017, 8, false},
      {0xC0000022, 5, false},   {0xC0000024, 6, false},   {0xC0000034, 2, false},
      {0xC0000035, 183, false}, {0xC0000046, 288, false}, {0xC0000047, 298, false},
      {0xC00000BA, 5, false},   {0xC0000102, 1392, false}, {0xC0000120, 995, false},
      // 0 and customer codes unchanged.
      {0x00000000, 0, false}, {0xE0000001, 0xE0000001, false}, {0x20000000, 0x20000000, false},
      {0xA0070005, 0xA0070005, false}, {0xE0010057, 0xE0010057, false},
      // An HRESULT made from a Win32 error, and one made from an NT status.
      {0x80070005, 5, false}, {0x8007FFFF, 0xFFFF, false}, {0xD0000034, 2, false},
      {0xD0000022, 5, false},
      // The 0xC001xxxx rule.
      {0xC0010057, 87, false}, {0xC001FFFF, 0xFFFF, false},
      // No mapping: below the runs, a 0 in a run (the search ends there, before the
      // 0xC001 rule), between runs, past the last run.
      {0x00000102, 317, true}, {0x00000104, 317, true}, {0xC000000C, 317, true},
      {0xC0000200, 317, true}, {0xC0980009, 317, true}, {0x40000001, 317, true},
      {0x90000034, 317, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << row.status);
    test_support::StderrCapture capture;
    EXPECT_EQ(Call(imports::RtlNtStatusToDosError, {row.status}), row.error);
    char line[80];
    // The line names the status as it was passed in, before bit 28 is dropped: 90000034 and not
    // 80000034.
    std::snprintf(line, sizeof line, "[kernel] RtlNtStatusToDosError: no mapping for %08X\n",
                  row.status);
    EXPECT_EQ(capture.Take(), row.prints ? line : "");
  }
}

// The table itself: its runs, its size, how many entries have no mapping, and every entry
// answered by the import as its row says (a 0 answers 317 with the line).
TEST(RtlNtStatusToDosError, EveryEntryOfTheTable) {
  struct Run {
    uint32_t first, count;
    bool operator==(const Run&) const = default;
  };
  // The table file is a list of macro calls, included twice with different definitions. This pass
  // keeps the runs and drops the entries, the next does the opposite; the #undef lines let the
  // names be defined again.
  const std::vector<Run> runs = {
#define DFMNW_NT_STATUS_RUN(first, count) Run{first, count},
#define DFMNW_NT_STATUS_ERROR(status, error)
#include "runtime/kernel/nt_status_table.inc"
#undef DFMNW_NT_STATUS_RUN
#undef DFMNW_NT_STATUS_ERROR
  };
  const uint32_t rows[][2] = {
#define DFMNW_NT_STATUS_RUN(first, count)
#define DFMNW_NT_STATUS_ERROR(status, error) {status, error},
#include "runtime/kernel/nt_status_table.inc"
#undef DFMNW_NT_STATUS_RUN
#undef DFMNW_NT_STATUS_ERROR
  };
  EXPECT_EQ(runs, (std::vector<Run>{{0x00000103, 11}, {0x40000002, 12}, {0x40020056, 1},
                                    {0x400200AF, 1},  {0x80000001, 37}, {0x80000288, 2},
                                    {0x80090300, 50}, {0xC0000001, 411}, {0xC0000202, 233},
                                    {0xC0020001, 99}, {0xC0030001, 12}, {0xC0030059, 9},
                                    {0xC0050003, 2},  {0xC0980001, 8}}));
  // The fourteen run lengths above add up to 888, so an entry added to a run changes both numbers.
  ASSERT_EQ(std::size(rows), 888u);
  size_t unmapped = 0;
  for (const auto& row : rows) unmapped += row[1] == 0;
  EXPECT_EQ(unmapped, 190u);

  size_t next = 0;
  for (const Run& run : runs) {
    // The condition compares the distance from the start and not an end address, so it would hold
    // even for a run reaching 0xFFFFFFFF. next goes on counting across runs, because the rows are
    // one flat list.
    for (uint32_t status = run.first; status - run.first < run.count; ++status, ++next) {
      // Checked before the row is read, so runs that claim more entries than exist fail here and
      // don't index past the array.
      ASSERT_LT(next, std::size(rows));
      ASSERT_EQ(rows[next][0], status) << "the rows follow the runs";
      const uint32_t error = rows[next][1];
      test_support::StderrCapture capture;
      EXPECT_EQ(Call(imports::RtlNtStatusToDosError, {status}), error == 0 ? 317 : error)
          << std::hex << status;
      EXPECT_EQ(capture.Take().empty(), error != 0) << std::hex << status;
    }
  }
  // Every row was reached, so none stands outside the runs.
  EXPECT_EQ(next, std::size(rows));
}

}  // namespace
