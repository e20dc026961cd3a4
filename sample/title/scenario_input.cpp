// Scenario "input": the controller imports as the game calls them, run with
// DFMNW_INPUT_SCRIPT=4~5:A (A held for one second of script time, no video; the press comes
// late enough that a start-up slowed by a busy machine still reads A up before it). The press is
// measured by its length and its packet numbers, never by when it starts: the guest can't see
// where script time begins.
// Scenario "input_cold": no input switches, so nothing answers.

#include "sample/title/scenario_kernel.h"

namespace {

constexpr uint32_t kData = sample::kScratch + 0x4000;
constexpr uint32_t kRecord = kData;            // 32 bytes: a state or capabilities record
constexpr uint32_t kUserIndex = kData + 0x20;  // the keystroke's user-index word
constexpr uint32_t kKeystroke = kData + 0x28;  // 8-byte keystroke record
constexpr uint32_t kTimeout = kData + 0x30;
constexpr uint32_t kStart = kData + 0x38;
constexpr uint32_t kNow = kData + 0x40;
constexpr uint32_t kReads = kData + 0x100;     // per read: time (u64), packet, buttons
constexpr uint32_t kReadSize = 16;
constexpr uint32_t kKeys = kData + 0x9000;     // per poll: answer, code, flags, user index
constexpr uint32_t kKeySize = 12;
constexpr uint32_t kMaxReads = 2048;
constexpr int64_t kSecond = 10'000'000;         // 100-ns units
constexpr uint32_t kNotConnected = 1167;
constexpr uint32_t kNoneWaiting = 4306;
constexpr uint16_t kButtonA = 0x1000;

// Whether the three calls taking a user index all answer "not connected" for this one.
bool NoneAnswers(PPCContext& ctx, uint8_t* base, uint32_t user) {
  for (sample::Import import : {sample::kXamInputGetCapabilities, sample::kXamInputGetState,
                                sample::kXamInputSetState}) {
    sample::SetArguments(ctx, {user, 0, kRecord});
    ctx.r11.u64 = PPC_LOAD_U32(sample::SlotOf(import));
    ctx.ctr.u64 = ctx.r11.u64;
    ctx.lr = 0x821A8010;
    CallIndirect(ctx, base, ctx.ctr.u32);
    if (ctx.r3.u32 != kNotConnected) return false;
  }
  return true;
}

}  // namespace

PPC_FUNC_IMPL(sub_821A8000) {
  {  // the checks leave through `done`, out of this block
  // 1. Capabilities: the fixed record for user 0; nobody else is there.
  SAMPLE_KERNEL_CALL(kXamInputGetCapabilities, 0, 0, kRecord);
  SAMPLE_CHECK(1, ctx.r3.u32 == 0 && PPC_LOAD_U8(kRecord) == 1 &&
                      PPC_LOAD_U16(kRecord + 4) == 0xF3FF && PPC_LOAD_U16(kRecord + 8) == 0xFFC0 &&
                      PPC_LOAD_U16(kRecord + 18) == 0xFFFF);
  SAMPLE_KERNEL_CALL(kXamInputGetState, 1, 0, kRecord);
  SAMPLE_CHECK(1, ctx.r3.u32 == kNotConnected);
  SAMPLE_CHECK(1, NoneAnswers(ctx, base, 4) && NoneAnswers(ctx, base, 254));

  // 2. Reads in 10 ms time-outs until A has come and gone, or for 10 s.
  PPC_STORE_U64(kTimeout, static_cast<uint64_t>(-100000ll));
  SAMPLE_KERNEL_CALL(kKeQuerySystemTime, kStart);
  uint32_t reads = 0;
  uint32_t polls = 0;
  bool seen = false;
  while (reads < kMaxReads) {
    SAMPLE_KERNEL_CALL(kKeQuerySystemTime, kNow);
    const uint64_t now = PPC_LOAD_U64(kNow);
    if (static_cast<int64_t>(now - PPC_LOAD_U64(kStart)) > 10 * kSecond) break;
    SAMPLE_KERNEL_CALL(kXamInputGetState, 0, 0, kRecord);
    SAMPLE_CHECK(2, ctx.r3.u32 == 0);
    const uint32_t entry = kReads + kReadSize * reads++;
    PPC_STORE_U64(entry, now);
    PPC_STORE_U32(entry + 8, PPC_LOAD_U32(kRecord));
    PPC_STORE_U32(entry + 12, PPC_LOAD_U16(kRecord + 4));
    const bool a = (PPC_LOAD_U16(kRecord + 4) & kButtonA) != 0;
    PPC_STORE_U32(kUserIndex, 2);
    SAMPLE_KERNEL_CALL(kXamInputGetKeystrokeEx, kUserIndex, 0x40000000u, kKeystroke);
    const uint32_t key = kKeys + kKeySize * polls++;
    PPC_STORE_U32(key, ctx.r3.u32);
    PPC_STORE_U16(key + 4, PPC_LOAD_U16(kKeystroke));
    PPC_STORE_U16(key + 6, PPC_LOAD_U16(kKeystroke + 4));
    PPC_STORE_U32(key + 8, PPC_LOAD_U32(kUserIndex));
    if (seen && !a) break;
    seen = seen || a;
    SAMPLE_KERNEL_CALL(kNtWaitForSingleObjectEx, 0xFFFFFFFE, 0, 0, kTimeout);
  }
  // A poll after the last read finds nothing waiting.
  PPC_STORE_U32(kUserIndex, 2);
  SAMPLE_KERNEL_CALL(kXamInputGetKeystrokeEx, kUserIndex, 0x40000000u, kKeystroke);
  const uint32_t last_poll = ctx.r3.u32;

  // 3. A rumble request for player 1.
  PPC_STORE_U16(kRecord, 0x4000);
  PPC_STORE_U16(kRecord + 2, 0x8000);
  SAMPLE_KERNEL_CALL(kXamInputSetState, 0, 0, kRecord);
  const uint32_t rumble = ctx.r3.u32;

  // 4. The checks. A's first read and its first read without it lie a second apart, give or
  // take the gap before each of them (a busy machine may stretch any gap), 1 % for the two
  // clocks, and a quarter second for the per-frame update that publishes each change (a busy
  // machine may hold it back too).
  uint32_t first = 0, gone = 0;
  for (uint32_t i = 0; i < reads; ++i) {
    const bool a = (PPC_LOAD_U32(kReads + kReadSize * i + 12) & kButtonA) != 0;
    if (a && first == 0) first = i;
    if (!a && first != 0 && gone == 0) gone = i;
  }
  SAMPLE_CHECK(4, first != 0 && gone != 0);
  auto read_time = [&](uint32_t i) {
    return static_cast<int64_t>(PPC_LOAD_U64(kReads + kReadSize * i));
  };
  const int64_t held = read_time(gone) - read_time(first);
  const int64_t gap_before_first = read_time(first) - read_time(first - 1);
  const int64_t gap_before_gone = read_time(gone) - read_time(gone - 1);
  SAMPLE_CHECK(4, held >= kSecond - gap_before_first - kSecond / 100 - kSecond / 4 &&
                      held <= kSecond + gap_before_gone + kSecond / 100 + kSecond / 4);
  // Packet numbers: one step at each of the two changes, none elsewhere.
  for (uint32_t i = 1; i < reads; ++i) {
    const uint32_t step = PPC_LOAD_U32(kReads + kReadSize * i + 8) -
                          PPC_LOAD_U32(kReads + kReadSize * (i - 1) + 8);
    SAMPLE_CHECK(5, step == ((i == first || i == gone) ? 1u : 0u));
  }
  // Keystrokes: one key-down of A, later one key-up, the user index written back as 0.
  uint32_t downs = 0, ups = 0;
  for (uint32_t i = 0; i < polls; ++i) {
    const uint32_t key = kKeys + kKeySize * i;
    const uint32_t answer = PPC_LOAD_U32(key);
    if (answer == kNoneWaiting) continue;
    SAMPLE_CHECK(6, answer == 0 && PPC_LOAD_U16(key + 4) == 0x5800 && PPC_LOAD_U32(key + 8) == 0);
    const uint16_t flags = PPC_LOAD_U16(key + 6);
    SAMPLE_CHECK(6, (flags == 1 && downs == 0 && ups == 0) || (flags == 2 && downs == 1 && ups == 0));
    if (flags == 1) ++downs; else ++ups;
  }
  SAMPLE_CHECK(6, downs == 1 && ups == 1 && last_poll == kNoneWaiting);
  SAMPLE_CHECK(7, rumble == 0);
  ctx.r3.u64 = 0;
  }
done:;
}

PPC_FUNC_IMPL(sub_821A8100) {
  for (uint32_t user : {0u, 1u, 4u, 255u}) SAMPLE_CHECK(1, NoneAnswers(ctx, base, user));
  PPC_STORE_U32(kUserIndex, 0);
  SAMPLE_KERNEL_CALL(kXamInputGetKeystrokeEx, kUserIndex, 0, kKeystroke);
  SAMPLE_CHECK(2, ctx.r3.u32 == kNotConnected);
  ctx.r3.u64 = 0;
done:;
}
