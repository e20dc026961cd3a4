// Scenario "rtl": handle duplication of a thread and of the calling thread, the memory
// compares and fills, time conversions, thread naming and status numbers.

#include "sample/title/scenario_call.h"

namespace {

using sample::CallImport;

constexpr uint32_t kHandle = sample::kScratch + 0x1000;
constexpr uint32_t kThreadId = sample::kScratch + 0x1004;
constexpr uint32_t kCopy = sample::kScratch + 0x1008;
constexpr uint32_t kFirst = sample::kScratch + 0x1010;   // 16 bytes
constexpr uint32_t kSecond = sample::kScratch + 0x1020;  // 16 bytes
constexpr uint32_t kTime = sample::kScratch + 0x1030;    // 8 bytes
constexpr uint32_t kFields = sample::kScratch + 0x1040;  // 16 bytes
constexpr uint32_t kRecord = sample::kScratch + 0x1060;  // exception record, 32 bytes
constexpr uint32_t kName = sample::kScratch + 0x1080;
constexpr uint32_t kBody = 0x82141100;
constexpr uint32_t kInvalidHandle = 0xC0000008;
// Calendar fields that name no instant: not leap years, before 1601, past 30827.
constexpr uint16_t kRefusedDates[][3] = {{1900, 2, 29}, {2001, 2, 29}, {1600, 6, 1}, {30828, 1, 1}};
// Statuses and their Win32 numbers: a table row, the two HRESULT forms, the 0xC001 rule, an
// unknown status, a customer code and success unchanged.
constexpr uint32_t kStatusRows[][2] = {{0xC0000034, 2},   {0x80070005, 5},         {0xC0010057, 87},
                                       {0x00000102, 317}, {0xE0000001, 0xE0000001}, {0, 0},
                                       {0x00000103, 997}, {0xD0000022, 5}};

void StoreText(uint8_t* base, uint32_t address, const char* text) {
  do {
    PPC_STORE_U8(address++, static_cast<uint8_t>(*text));
  } while (*text++ != '\0');
}

void StoreFields(uint8_t* base, uint16_t year, uint16_t month, uint16_t day) {
  const uint16_t fields[8] = {year, month, day, 12, 30, 15, 250, 0};
  for (uint32_t i = 0; i < 8; ++i) PPC_STORE_U16(kFields + 2 * i, fields[i]);
}

bool FieldsAre(uint8_t* base, uint16_t year, uint16_t month, uint16_t day, uint16_t weekday) {
  return PPC_LOAD_U16(kFields) == year && PPC_LOAD_U16(kFields + 2) == month &&
         PPC_LOAD_U16(kFields + 4) == day && PPC_LOAD_U16(kFields + 6) == 0 &&
         PPC_LOAD_U16(kFields + 12) == 0 && PPC_LOAD_U16(kFields + 14) == weekday;
}

// Thread naming: code 0x406D1388, three parameters (type 0x1000, name, thread id).
void StoreNamingRecord(uint8_t* base, uint32_t thread_id) {
  PPC_STORE_U32(kRecord + 0, 0x406D1388);
  PPC_STORE_U32(kRecord + 4, 0);
  PPC_STORE_U32(kRecord + 8, 0);
  PPC_STORE_U32(kRecord + 12, 0x82141000);
  PPC_STORE_U32(kRecord + 16, 3);
  PPC_STORE_U32(kRecord + 20, 0x1000);
  PPC_STORE_U32(kRecord + 24, kName);
  PPC_STORE_U32(kRecord + 28, thread_id);
}

}  // namespace

PPC_FUNC_IMPL(sub_82141000) {
  uint32_t handle = 0, worker = 0;

  // A thread handle duplicated: the same value; a duplicate that closes its source leaves
  // the count as it was; one close of two copies leaves a handle that waits and signals.
  SAMPLE_CHECK(1, CallImport(ctx, base, sample::kExCreateThread, 0x82141010,
                             {kHandle, 0x10000, kThreadId, 0, kBody, 0, 0}) == 0);
  handle = PPC_LOAD_U32(kHandle);
  worker = PPC_LOAD_U32(kThreadId);
  PPC_STORE_U32(kCopy, 0);
  SAMPLE_CHECK(2, CallImport(ctx, base, sample::kNtDuplicateObject, 0x82141020,
                             {handle, kCopy, 1}) == 0 &&
                      PPC_LOAD_U32(kCopy) == handle);
  PPC_STORE_U32(kCopy, 0);
  SAMPLE_CHECK(3, CallImport(ctx, base, sample::kNtDuplicateObject, 0x82141030,
                             {handle, kCopy, 0}) == 0 &&
                      PPC_LOAD_U32(kCopy) == handle);
  SAMPLE_CHECK(4, CallImport(ctx, base, sample::kNtClose, 0x82141010, {handle}) == 0);
  SAMPLE_CHECK(5, CallImport(ctx, base, sample::kNtWaitForSingleObjectEx, 0x82141050,
                             {handle, 0, 0, 0}) == 0);
  SAMPLE_CHECK(6, CallImport(ctx, base, sample::kNtClose, 0x82141020, {handle}) == 0);

  // The calling thread: its real handle, with bit 31. A made-up value names nothing.
  SAMPLE_CHECK(7, CallImport(ctx, base, sample::kNtDuplicateObject, 0x82141070,
                             {0xFFFFFFFE, kCopy, 1}) == 0);
  SAMPLE_CHECK(8, (PPC_LOAD_U32(kCopy) & 0x80000000) != 0 && PPC_LOAD_U32(kCopy) != 0xFFFFFFFE);
  SAMPLE_CHECK(9, CallImport(ctx, base, sample::kNtClose, 0x82141030, {PPC_LOAD_U32(kCopy)}) == 0);
  SAMPLE_CHECK(10, CallImport(ctx, base, sample::kNtDuplicateObject, 0x82141090,
                              {0x1234, kCopy, 0}) == kInvalidHandle &&
                       CallImport(ctx, base, sample::kNtDuplicateObject, 0x821410A0,
                                  {0xFFFFFFFF, 0, 0}) == kInvalidHandle);
  // Dereferencing drops nothing and leaves r3 alone.
  SAMPLE_CHECK(11, CallImport(ctx, base, sample::kObDereferenceObject, 0x82141040, {0x5A5A}) == 0x5A5A);

  // Compares and fills.
  for (uint32_t i = 0; i < 16; ++i) {
    PPC_STORE_U8(kFirst + i, static_cast<uint8_t>(i));
    PPC_STORE_U8(kSecond + i, static_cast<uint8_t>(i));
  }
  SAMPLE_CHECK(12, CallImport(ctx, base, sample::kRtlCompareMemory, 0x82141050, {kFirst, kSecond, 10}) == 10);
  PPC_STORE_U8(kSecond + 3, 0xFF);
  SAMPLE_CHECK(13, CallImport(ctx, base, sample::kRtlCompareMemory, 0x82141060, {kFirst, kSecond, 10}) == 3);
  for (uint32_t i = 0; i < 3; ++i) PPC_STORE_U32(kFirst + 4 * i, 0xCAFEF00D);
  SAMPLE_CHECK(14, CallImport(ctx, base, sample::kRtlCompareMemoryUlong, 0x821410E0,
                              {kFirst, 10, 0xCAFEF00D}) == 8);
  for (uint32_t i = 0; i < 16; ++i) PPC_STORE_U8(kSecond + i, 0);
  CallImport(ctx, base, sample::kRtlFillMemoryUlong, 0x82141070, {kSecond, 7, 0x01020304});
  SAMPLE_CHECK(15, PPC_LOAD_U32(kSecond) == 0x01020304 && PPC_LOAD_U32(kSecond + 4) == 0);
  // A block running past the end of guest memory: nothing read, nothing written.
  CallImport(ctx, base, sample::kRtlFillMemoryUlong, 0x82141080, {0x80000000, 0xFFFFFFFF, 1});
  SAMPLE_CHECK(16, CallImport(ctx, base, sample::kRtlCompareMemory, 0x82141400,
                              {0x80000000, kFirst, 0xFFFFFFFF}) == 0);

  // Times: the start of 1970 (a Thursday) and of 1601 (a Monday).
  PPC_STORE_U64(kTime, 116444736000000000ull);
  CallImport(ctx, base, sample::kRtlTimeToTimeFields, 0x82141090, {kTime, kFields});
  SAMPLE_CHECK(17, FieldsAre(base, 1970, 1, 1, 4));
  PPC_STORE_U64(kTime, 0);
  CallImport(ctx, base, sample::kRtlTimeToTimeFields, 0x821410A0, {kTime, kFields});
  SAMPLE_CHECK(18, FieldsAre(base, 1601, 1, 1, 1));
  StoreFields(base, 2000, 2, 29);
  SAMPLE_CHECK(19, CallImport(ctx, base, sample::kRtlTimeFieldsToTime, 0x821410B0, {kFields, kTime}) == 1);
  CallImport(ctx, base, sample::kRtlTimeToTimeFields, 0x821410C0, {kTime, kFields});
  SAMPLE_CHECK(20, PPC_LOAD_U16(kFields) == 2000 && PPC_LOAD_U16(kFields + 2) == 2 &&
                       PPC_LOAD_U16(kFields + 4) == 29 && PPC_LOAD_U16(kFields + 12) == 250 &&
                       PPC_LOAD_U16(kFields + 14) == 2);
  for (const auto& date : kRefusedDates) {
    StoreFields(base, date[0], date[1], date[2]);
    SAMPLE_CHECK(21, CallImport(ctx, base, sample::kRtlTimeFieldsToTime, 0x82141410,
                                {kFields, kTime}) == 0);
  }

  // Thread naming: the calling thread names itself, then the worker by its id.
  StoreText(base, kName, "dfmnw-rtl-main");
  StoreNamingRecord(base, 0xFFFFFFFF);
  CallImport(ctx, base, sample::kRtlRaiseException, 0x821410D0, {kRecord});
  StoreText(base, kName, "rtl-worker");
  StoreNamingRecord(base, worker);
  CallImport(ctx, base, sample::kRtlRaiseException, 0x821410E0, {kRecord});

  // Status numbers.
  for (const auto& row : kStatusRows) {
    SAMPLE_CHECK(22, CallImport(ctx, base, sample::kRtlNtStatusToDosError, 0x82141420,
                                {row[0]}) == row[1]);
  }

  ctx.r3.u64 = 0;
done:;
}

PPC_FUNC_IMPL(sub_82141100) { ctx.r3.u64 = 0; }
