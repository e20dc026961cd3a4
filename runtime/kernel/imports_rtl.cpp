// The object-manager and runtime-library imports. The memory imports have no status, so a
// block that runs past the end of guest memory makes them do nothing.

#include "runtime/kernel/imports_rtl.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/cpu/guest_thread.h"
#include "runtime/kernel/import.h"
#include "runtime/kernel/imports_wait.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/status.h"
#include "runtime/kernel/unimplemented_imports.h"
#include "runtime/kernel/xdm.h"

namespace kernel {
namespace {

// 100-ns units from 1601-01-01 to 1970-01-01.
constexpr int64_t kUnixEpoch = 116444736000000000;
// 24 * 3600 * 1000000.
constexpr int64_t kMicrosecondsPerDay = 86400000000;
// The last year whose every instant fits the signed 64-bit count.
constexpr uint32_t kLastYear = 30827;

// The exception code by which Windows programs conventionally tell a debugger a thread's name.
// RtlRaiseException handles this code and stops on all others.
constexpr uint32_t kThreadNamingCode = 0x406D1388;
constexpr uint32_t kThreadNameLimit = 64;

// Days from 1970-01-01 to a proleptic Gregorian date, and back (eras of 400 years).
int64_t DaysFromCivil(int64_t year, uint32_t month, uint32_t day) {
  // Years are counted from March, which puts a leap day at the very end of its year. January and
  // February therefore belong to the year before.
  year -= month <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down: year -1
  // gives -400 / 400 = era -1.
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t year_of_era = year - era * 400;
  // March becomes month 0 and February month 11. (153 * m + 2) / 5 is the number of days before
  // month m: 0 for March, 31 for April, 61 for May.
  int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // An era has 146097 days, and 719468 is the day number of 1970-01-01 counted from 0000-03-01.
  // That date itself gives era 4 and day 135080 of the era: 584388 + 135080 - 719468 = 0.
  return era * 146097 + day_of_era - 719468;
}

// Undoes DaysFromCivil step by step with the same March-based years, so a change to one must be
// mirrored in the other.
void CivilFromDays(int64_t days, int64_t& year, uint32_t& month, uint32_t& day) {
  days += 719468;
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t day_of_era = days - era * 146097;
  // Takes out the leap days before dividing by 365. Day 1460 is the leap day that ends the era's
  // fourth year: (1460 - 1) / 365 = 3, where a plain division would give 4 and spill into the next
  // year.
  int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // The inverse of the days-before-month formula: day 30 gives 152 / 153 = 0 (March), day 31 gives
  // 157 / 153 = 1 (April).
  int64_t shifted_month = (5 * day_of_year + 2) / 153;
  day = static_cast<uint32_t>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  month = static_cast<uint32_t>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  // January and February go back to the calendar year that follows their March-based one.
  year = year_of_era + era * 400 + (month <= 2);
}

// For a positive divisor.
int64_t FloorDiv(int64_t value, int64_t divisor) {
  // The remainder takes the sign of the value, so a negative one means that truncation rounded up:
  // -1 by 10 gives 0 - 1 = -1, while -10 by 10 stays -1.
  int64_t quotient = value / divisor;
  return quotient - (value % divisor < 0);
}

bool IsLeapYear(uint32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month indexes the table, so it must be 1 to 12; FieldsToTime tests that before it calls.
uint32_t DaysInMonth(uint32_t year, uint32_t month) {
  static constexpr uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The status table, built from its data file at compile time.
struct StatusRun {
  // The run covers the statuses from first to first + count - 1.
  uint32_t first;
  uint32_t count;
  uint32_t offset;  // of its first number in kStatusErrors
};

// The data file is included twice, each time with one of its two macros expanding to nothing: here
// it yields the runs, below the rows. Each offset is the sum of the counts before it, so runs of 3
// and 5 entries start at 0 and 3.
constexpr auto kStatusRuns = [] {
  constexpr uint32_t kRuns[][2] = {
#define DFMNW_NT_STATUS_RUN(first, count) {first, count},
#define DFMNW_NT_STATUS_ERROR(status, error)
#include "runtime/kernel/nt_status_table.inc"
#undef DFMNW_NT_STATUS_RUN
#undef DFMNW_NT_STATUS_ERROR
  };
  std::array<StatusRun, std::size(kRuns)> runs{};
  uint32_t offset = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    runs[i] = {kRuns[i][0], kRuns[i][1], offset};
    offset += kRuns[i][1];
  }
  return runs;
}();

constexpr uint32_t kStatusErrorCount = kStatusRuns.back().offset + kStatusRuns.back().count;

// The index of a status in the numbers, or kStatusErrorCount when no run holds it.
constexpr uint32_t StatusIndex(uint32_t status) {
  for (const StatusRun& run : kStatusRuns) {
    // Subtracting instead of comparing with first + count keeps a run at the top of the 32-bit
    // range from wrapping.
    if (status >= run.first && status - run.first < run.count) return run.offset + status - run.first;
  }
  return kStatusErrorCount;
}

// NtStatusToDosError stops at the first run that starts above its key, which is right only while
// the runs ascend. The sum is taken in 64 bits so that a run's end can't wrap.
constexpr bool RunsAscend() {
  for (size_t i = 1; i < kStatusRuns.size(); ++i) {
    if (kStatusRuns[i].first < uint64_t{kStatusRuns[i - 1].first} + kStatusRuns[i - 1].count) {
      return false;
    }
  }
  return true;
}
static_assert(RunsAscend(), "the status runs must ascend without overlapping");

constexpr uint32_t kStatusRows[][2] = {
#define DFMNW_NT_STATUS_RUN(first, count)
#define DFMNW_NT_STATUS_ERROR(status, error) {status, error},
#include "runtime/kernel/nt_status_table.inc"
#undef DFMNW_NT_STATUS_RUN
#undef DFMNW_NT_STATUS_ERROR
};

// The rows give every entry of every run once: as many rows as entries, each in a run, in
// ascending order.
constexpr bool RowsCoverTheRuns() {
  if (std::size(kStatusRows) != kStatusErrorCount) return false;
  for (size_t i = 0; i < std::size(kStatusRows); ++i) {
    if (StatusIndex(kStatusRows[i][0]) == kStatusErrorCount) return false;
    // Strictly ascending rows can't repeat a status; with as many rows as entries, no entry is
    // left without one.
    if (i > 0 && kStatusRows[i][0] <= kStatusRows[i - 1][0]) return false;
  }
  return true;
}
static_assert(RowsCoverTheRuns(), "the status rows must give each entry of the runs once, in order");

// The error numbers packed run after run, without space for the gaps between runs. An entry of 0
// means that the status has no mapping.
constexpr auto kStatusErrors = [] {
  std::array<uint32_t, kStatusErrorCount> errors{};
  for (const auto& row : kStatusRows) errors[StatusIndex(row[0])] = row[1];
  return errors;
}();

}  // namespace

TimeFields TimeToFields(int64_t time) {
  // Floor division all the way, so an instant before 1970 (or 1601) falls on its own day and
  // millisecond; the epoch is whole microseconds, so shifting after the division can't
  // overflow for the earliest times.
  int64_t microseconds = FloorDiv(time, 10) - kUnixEpoch / 10;
  int64_t days = FloorDiv(microseconds, kMicrosecondsPerDay);
  // Floor division keeps this between 0 and 86399999 even for instants before 1970, so the hour,
  // minute, second and millisecond below can't come out negative.
  int64_t of_day = (microseconds - days * kMicrosecondsPerDay) / 1000;  // whole milliseconds
  int64_t year;
  uint32_t month, day;
  CivilFromDays(days, year, month, day);
  TimeFields fields{};
  fields.year = static_cast<uint16_t>(year);
  fields.month = static_cast<uint16_t>(month);
  fields.day = static_cast<uint16_t>(day);
  fields.hour = static_cast<uint16_t>(of_day / 3600000);
  fields.minute = static_cast<uint16_t>(of_day / 60000 % 60);
  fields.second = static_cast<uint16_t>(of_day / 1000 % 60);
  fields.milliseconds = static_cast<uint16_t>(of_day % 1000);
  // 1970-01-01 was a Thursday.
  fields.weekday = static_cast<uint16_t>(((days % 7) + 7 + 4) % 7);
  return fields;
}

// The weekday is not looked at, and *time is written only when every other field is in range.
bool FieldsToTime(const TimeFields& fields, int64_t* time) {
  // The month is tested before the day because DaysInMonth uses it as an index.
  if (fields.year < 1601 || fields.year > kLastYear || fields.month < 1 || fields.month > 12 ||
      fields.day < 1 || fields.day > DaysInMonth(fields.year, fields.month) || fields.hour > 23 ||
      fields.minute > 59 || fields.second > 59 || fields.milliseconds > 999) {
    return false;
  }
  int64_t days = DaysFromCivil(fields.year, fields.month, fields.day);
  *time = ((((days * 24 + fields.hour) * 60 + fields.minute) * 60 + fields.second) * 1000 +
           fields.milliseconds) *
              10000 +
          kUnixEpoch;
  return true;
}

uint32_t NtStatusToDosError(uint32_t status) {
  // Success, and any status with bit 0x20000000 set, comes back unchanged.
  if (status == 0 || (status & 0x20000000) != 0) return status;
  // An HRESULT that wraps a Win32 error gives that error back: 0x80070005 becomes 5.
  if ((status & 0xFFFF0000) == 0x80070000) return status & 0xFFFF;
  uint32_t key = status;
  // Brings a status that starts with 0xD to its 0xC form, the one looked up: 0xD0000022 becomes
  // 0xC0000022.
  if ((key & 0xD0000000) == 0xD0000000) key &= ~0x30000000u;
  if (key >= 0x103) {
    for (const StatusRun& run : kStatusRuns) {
      if (run.first > key) break;
      if (key - run.first < run.count) {
        uint32_t error = kStatusErrors[run.offset + key - run.first];
        // A zero entry ends the search but not the function; the 0xC001 rule below still gets its
        // turn.
        if (error != 0) return error;
        break;
      }
    }
  }
  // These statuses carry their error in the low half: 0xC0010035 gives 0x35.
  if ((key & 0xDFFF0000) == 0xC0010000) return key & 0xFFFF;
  // Logs the status as the caller passed it, not the adjusted key.
  std::fprintf(stderr, "[kernel] RtlNtStatusToDosError: no mapping for %08X\n", status);
  return 317;
}

uint32_t NtDuplicateObject(uint32_t source, uint8_t* handle_out, uint32_t options) {
  // The current-thread pseudo-handle is let through by name, and the branch below resolves it.
  if (source == GUEST_INVALID_HANDLE_VALUE ||
      (source != CURRENT_THREAD_HANDLE && !IsKernelHandle(source))) {
    return kStatusInvalidHandle;
  }
  // The duplicate's reference is the look-up's: a source on its way out gives nothing.
  KernelObject* object = nullptr;
  if (source == CURRENT_THREAD_HANDLE) {
    object = cpu::CurrentThreadObject();
    // The current thread's object arrives without a reference of its own, so one must be taken
    // here, and that can be refused.
    if (object != nullptr && !TryRetainObject(object)) object = nullptr;
  } else {
    object = RetainKernelObject(source);
  }
  if (object == nullptr) return kStatusInvalidHandle;
  if (handle_out != nullptr) StoreBig32(handle_out, ObjectToHandle(object));
  // Bit 0 of the options closes the source. This comes last, when the duplicate already holds its
  // own reference and keeps the object alive. The pseudo-handle has nothing to close.
  if ((options & 1) != 0 && source != CURRENT_THREAD_HANDLE) CloseGuestHandle(source);
  return kStatusSuccess;
}

// Ignores its argument, so no reference count changes here.
void ObDereferenceObject(uint32_t) {}

// Returns how many leading bytes match, not an ordering. A bad range gives 0, the same answer as a
// difference in the first byte.
uint32_t RtlCompareMemory(GuestAddress first, GuestAddress second, uint32_t length) {
  if (!IsGuestRange(first.value, length) || !IsGuestRange(second.value, length)) return 0;
  const uint8_t* a = HostAddress(first.value);
  const uint8_t* b = HostAddress(second.value);
  // Whole chunks through memcmp, then the bytes of the first chunk that differs.
  constexpr uint32_t kChunk = 4096;
  uint32_t equal = 0;
  // With 5000 bytes that differ at 4500, one chunk matches, the 904 bytes left are too few for
  // another, and the byte loop stops at 4500.
  while (length - equal >= kChunk && std::memcmp(a + equal, b + equal, kChunk) == 0) {
    equal += kChunk;
  }
  while (equal < length && a[equal] == b[equal]) ++equal;
  return equal;
}

uint32_t RtlCompareMemoryUlong(GuestAddress block, uint32_t length, uint32_t pattern) {
  if (!IsGuestRange(block.value, length)) return 0;
  const uint8_t* words = HostAddress(block.value);
  // Only whole words are compared: a length of 10 checks 8 bytes. The result is the byte offset of
  // the first word that differs, or this rounded length.
  uint32_t whole = length & ~3u;
  for (uint32_t offset = 0; offset < whole; offset += 4) {
    if (LoadBig32(words + offset) != pattern) return offset;
  }
  return whole;
}

void RtlFillMemoryUlong(GuestAddress block, uint32_t length, uint32_t pattern) {
  if (!IsGuestRange(block.value, length)) return;
  uint8_t* out = HostAddress(block.value);
  uint32_t whole = length & ~3u;
  // Guest words are big-endian, so the pattern is swapped once here and then copied as it is.
  uint32_t big = __builtin_bswap32(pattern);
  // 32-byte stores of the repeated word, then the words left.
  uint8_t run[32];
  for (uint32_t i = 0; i < 32; i += 4) std::memcpy(run + i, &big, 4);
  uint32_t offset = 0;
  // For 44 bytes this makes one 32-byte store and leaves three words to the next loop.
  for (; whole - offset >= 32; offset += 32) std::memcpy(out + offset, run, 32);
  for (; offset < whole; offset += 4) std::memcpy(out + offset, &big, 4);
}

void RtlTimeToTimeFields(Required<uint8_t> time, Required<uint8_t> fields_out) {
  TimeFields fields = TimeToFields(static_cast<int64_t>(LoadBig64(time.get())));
  // The order is the record's layout: eight big-endian 16-bit values, 16 bytes in all, with the
  // weekday last.
  const uint16_t values[8] = {fields.year,   fields.month,        fields.day,
                              fields.hour,   fields.minute,       fields.second,
                              fields.milliseconds, fields.weekday};
  for (int i = 0; i < 8; ++i) {
    uint16_t big = __builtin_bswap16(values[i]);
    std::memcpy(fields_out.get() + 2 * i, &big, 2);
  }
}

bool RtlTimeFieldsToTime(Required<uint8_t> fields_in, Required<uint8_t> time_out) {
  uint16_t values[8];
  for (int i = 0; i < 8; ++i) {
    std::memcpy(&values[i], fields_in.get() + 2 * i, 2);
    values[i] = __builtin_bswap16(values[i]);
  }
  TimeFields fields{values[0], values[1], values[2], values[3],
                    values[4], values[5], values[6], values[7]};
  int64_t time;
  // On false the output record is left untouched.
  if (!FieldsToTime(fields, &time)) return false;
  uint64_t big = __builtin_bswap64(static_cast<uint64_t>(time));
  std::memcpy(time_out.get(), &big, 8);
  return true;
}

void RtlRaiseException(Required<uint8_t> record) {
  uint32_t code = LoadBig32(record.get());
  // The record holds the code at 0, flags at 4, address at 12 and parameter count at 16; the
  // parameters follow from 20.
  uint32_t parameters = LoadBig32(record.get() + 16);
  if (code != kThreadNamingCode) {
    std::fprintf(stderr,
                 "[rtl] RtlRaiseException: code %08X flags %08X at %08X, %u parameters: no SEH "
                 "here, stopping\n",
                 code, LoadBig32(record.get() + 4), LoadBig32(record.get() + 12), parameters);
    StopAfterReport();
  }
  // A naming request needs three parameters: the constant 0x1000, the name's address and the
  // thread's id. Anything else under this code is ignored.
  if (parameters < 3 || LoadBig32(record.get() + 20) != 0x1000) return;
  uint32_t name_address = LoadBig32(record.get() + 24);
  uint32_t target = LoadBig32(record.get() + 28);
  if (name_address == 0) return;
  // At most the printed limit, and never past the end of guest memory.
  uint64_t room = kGuestSpaceSize - name_address;
  const char* name = reinterpret_cast<const char*>(HostAddress(name_address));
  // The name may lack a terminator within the limit, so the string is built from this length and
  // not from the pointer alone.
  size_t length = strnlen(name, room < kThreadNameLimit ? room : kThreadNameLimit);
  uint32_t caller = GuestThread::GetCurrentThreadId();
  // The id 0xFFFFFFFF stands for the calling thread. Only a thread naming itself has the name
  // applied; a name for another thread is just logged.
  bool itself = target == 0xFFFFFFFF || target == caller;
  std::string text(name, length);
  if (itself) {
    std::fprintf(stderr, "[thread] %u names itself %s\n", caller, text.c_str());
    cpu::NameCurrentThread(text.c_str());
  } else {
    std::fprintf(stderr, "[thread] %u names thread %u %s\n", caller, target, text.c_str());
  }
}

uint32_t RtlNtStatusToDosError(uint32_t status) { return NtStatusToDosError(status); }

}  // namespace kernel

DFMNW_IMPORT(NtDuplicateObject, kernel::NtDuplicateObject)
DFMNW_IMPORT(ObDereferenceObject, kernel::ObDereferenceObject)
DFMNW_IMPORT(RtlCompareMemory, kernel::RtlCompareMemory)
DFMNW_IMPORT(RtlCompareMemoryUlong, kernel::RtlCompareMemoryUlong)
DFMNW_IMPORT(RtlFillMemoryUlong, kernel::RtlFillMemoryUlong)
DFMNW_IMPORT(RtlTimeToTimeFields, kernel::RtlTimeToTimeFields)
DFMNW_IMPORT(RtlTimeFieldsToTime, kernel::RtlTimeFieldsToTime)
DFMNW_IMPORT(RtlRaiseException, kernel::RtlRaiseException)
DFMNW_IMPORT(RtlNtStatusToDosError, kernel::RtlNtStatusToDosError)
