// Scenario "gpu": drives the command processor as the game does, only through the video
// imports and guest memory. It checks the imports' fixed answers, allocates its ring, buffers
// and a 1280x720 front buffer of colour bars, registers an interrupt callback, and writes 300
// frames of packets into the ring, wrapping at its end, checking after each what the packets
// wrote. The first frame also loads its shaders and holds one wait until the scenario has
// seen the command processor stop before it.

#include <cstdint>

#include "sample/title/scenario_call.h"
#include "sample/title/scenarios.h"
#include "tools/pm4/pm4_builder.h"

// Assembled from gpu_vertex_shader.txt and gpu_pixel_shader.txt at build time.
#include "sample/title/gpu_pixel_shader.inc"
#include "sample/title/gpu_vertex_shader.inc"
namespace {

constexpr uint32_t kCallback = 0x821C0100;
constexpr uint32_t kFrames = 300;
constexpr uint32_t kRingLog2 = 13;  // 8-byte units: 64 KB
constexpr uint32_t kRingBytes = 1u << (kRingLog2 + 3);
constexpr uint32_t kRingDwords = kRingBytes / 4;
constexpr uint32_t kWidth = 1280;
constexpr uint32_t kHeight = 720;
constexpr uint32_t kWritePointer = 0x7FC80000 + 4 * 0x1C5;  // the register's mirror word
constexpr uint32_t kMirror = 0x7FC80000;
constexpr uint32_t kDataWord = 0x5CE7A710;

// The scenario's data (.data).
constexpr uint32_t kData = sample::kScratch + 0x1000;
constexpr uint32_t kRecord = kData + 0x000;      // video mode and display records (0x100)
constexpr uint32_t kOut = kData + 0x100;         // out words
constexpr uint32_t kCommandBuffer = kData + 0x200;
constexpr uint32_t kScaler = kData + 0x300;      // 8 dwords and a guard dword
constexpr uint32_t kFetch = kData + 0x400;       // the front buffer's fetch constant
constexpr uint32_t kSizes = kData + 0x420;       // width, height
constexpr uint32_t kTimeout = kData + 0x430;
constexpr uint32_t kCounts = kData + 0x500;      // interrupt calls: [source 1][processor 0-5], source 0, bad data
constexpr uint32_t kPhysical = kData + 0x600;    // ring, work block, front buffer

// The work block (physical), offsets.
constexpr uint32_t kWriteBack = 0x0000;
constexpr uint32_t kFences = 0x0100;       // 16 words
constexpr uint32_t kScratchBack = 0x0200;  // scratch register 0's write-back
constexpr uint32_t kExtents = 0x0240;
constexpr uint32_t kZpd = 0x0280;          // 64-aligned
constexpr uint32_t kHeld = 0x0300;         // the held wait's word
constexpr uint32_t kConstants = 0x0400;    // 8 ALU constant dwords
constexpr uint32_t kIndices = 0x0500;
constexpr uint32_t kIndirect = 0x0800;
constexpr uint32_t kPixelCode = 0x1000;
constexpr uint32_t kVertexCode = 0x2000;
constexpr uint32_t kWorkBytes = 0x10000;

// Fence words.
enum Fence : uint32_t {
  kFrameFence, kShdCounter, kShdValue, kRegToMem, kCondWrite, kSkipped, kPredicated, kIndirectWord, kFenceCount
};

struct Count {
  static constexpr uint32_t Source1(uint32_t processor) { return kCounts + 4 * processor; }
  static constexpr uint32_t kSource0 = kCounts + 0x20;
  static constexpr uint32_t kBadData = kCounts + 0x24;
};

// Appends big-endian packet words at the ring's write position, wrapping at its end.
struct RingWriter {
  uint8_t* base;
  uint32_t ring;  // guest address
  uint32_t at;    // dwords

  void Word(uint32_t value) {
    ppc::StoreBig<uint32_t>(base, ring + 4 * at, value);
    at = (at + 1) % kRingDwords;
  }
  void Packet(uint32_t header, std::initializer_list<uint32_t> data) {
    Word(header);
    for (uint32_t value : data) Word(value);
  }
  void Registers(uint32_t first, std::initializer_list<uint32_t> values) {
    Packet(pm4::Type0(first, static_cast<uint32_t>(values.size())), values);
  }
  void Command(uint32_t opcode, std::initializer_list<uint32_t> data, bool predicated = false) {
    Packet(pm4::Type3(opcode, static_cast<uint32_t>(data.size()), predicated), data);
  }
};

}  // namespace

// The interrupt callback: counts calls by source and processor and checks the data word.
PPC_FUNC_IMPL(sub_821C0100) {
  const uint32_t processor = PPC_LOAD_U8(ctx.r13.u32 + 0x10C);
  if (ctx.r4.u32 != kDataWord) PPC_STORE_U32(Count::kBadData, PPC_LOAD_U32(Count::kBadData) + 1);
  if (ctx.r3.u32 == 0) {
    PPC_STORE_U32(Count::kSource0, PPC_LOAD_U32(Count::kSource0) + 1);
  } else if (ctx.r3.u32 == 1 && processor < 6) {
    PPC_STORE_U32(Count::Source1(processor), PPC_LOAD_U32(Count::Source1(processor)) + 1);
  } else {
    PPC_STORE_U32(Count::kBadData, PPC_LOAD_U32(Count::kBadData) + 1);
  }
}

namespace {

// Stores the write pointer, then waits in 1 ms timed waits (`kGpuWaitSteps` at most) until the
// read-pointer write-back shows it; false when it never did.
bool Submit(PPCContext& ctx, uint8_t* base, uint32_t writeBack, uint32_t writePointer) {
  ppc::StoreBig<uint32_t>(base, kWritePointer, writePointer);
  for (int k = 0; k < sample::kGpuWaitSteps; ++k) {
    if (ppc::LoadBig<uint32_t>(base, writeBack) == writePointer) return true;
    ctx.r3.u64 = 0xFFFFFFFE;
    ctx.r4.u64 = 0;
    ctx.r5.u64 = 0;
    ctx.r6.u64 = kTimeout;
    SAMPLE_CALL_IMPORT(kNtWaitForSingleObjectEx, 0x821C0210);
  }
  return ppc::LoadBig<uint32_t>(base, writeBack) == writePointer;
}

// 1 ms timed waits until the condition holds, `kGpuWaitSteps` at most.
template <typename Done>
bool WaitFor(PPCContext& ctx, uint8_t* base, Done done) {
  for (int k = 0; k < sample::kGpuWaitSteps; ++k) {
    if (done()) return true;
    ctx.r3.u64 = 0xFFFFFFFE;
    ctx.r4.u64 = 0;
    ctx.r5.u64 = 0;
    ctx.r6.u64 = kTimeout;
    SAMPLE_CALL_IMPORT(kNtWaitForSingleObjectEx, 0x821C0220);
  }
  return done();
}

uint32_t Allocate(PPCContext& ctx, uint8_t* base, uint32_t size, uint32_t alignment) {
  ctx.r3.u64 = 0;
  ctx.r4.u64 = size;
  ctx.r5.u64 = 0x04;  // PAGE_READWRITE
  ctx.r6.u64 = 0;
  ctx.r7.u64 = 0xFFFFFFFF;
  ctx.r8.u64 = alignment;
  SAMPLE_CALL_IMPORT(kMmAllocatePhysicalMemoryEx, 0x821C0230);
  return ctx.r3.u32;
}

// The fixed answers of the video imports; 0 when all hold, else the number of the first that
// failed (from 1).
uint32_t CheckVideoAnswers(PPCContext& ctx, uint8_t* base) {
  auto u32 = [&](uint32_t address) { return PPC_LOAD_U32(address); };
  auto u16 = [&](uint32_t address) { return PPC_LOAD_U16(address); };
  ctx.r3.u64 = kRecord;
  SAMPLE_CALL_IMPORT(kVdQueryVideoMode, 0x821C0300);
  if (ctx.r3.u32 != kRecord) return 1;
  const uint32_t mode[12] = {1280, 720, 0, 1, 1, 0x42700000, 1, 0x4A, 1, 0, 0, 0};
  for (uint32_t k = 0; k < 12; ++k)
    if (u32(kRecord + 4 * k) != mode[k]) return 2;
  SAMPLE_CALL_IMPORT(kVdQueryVideoFlags, 0x821C0304);
  if (ctx.r3.u32 != 3) return 3;
  ctx.r3.u64 = kOut;
  ctx.r4.u64 = kOut + 4;
  SAMPLE_CALL_IMPORT(kVdGetCurrentDisplayGamma, 0x821C0308);
  if (u32(kOut) != 2 || u32(kOut + 4) != 0x400E38E4) return 4;
  for (uint32_t k = 0; k < 88; k += 4) PPC_STORE_U32(kRecord + k, 0xEEEEEEEE);
  ctx.r3.u64 = kRecord;
  SAMPLE_CALL_IMPORT(kVdGetCurrentDisplayInformation, 0x821C030C);
  if (u16(kRecord) != 1280 || u16(kRecord + 2) != 720 || u32(kRecord + 4) != 0 || u32(kRecord + 0xC) != 0) return 5;
  if (u32(kRecord + 0x10) != 1280 || u32(kRecord + 0x14) != 720 || u32(kRecord + 0x18) != 1280 ||
      u32(kRecord + 0x1C) != 720 || u32(kRecord + 0x20) != 1 || u32(kRecord + 0x24) != 0 || u32(kRecord + 0x30) != 1)
    return 6;
  if (u16(kRecord + 0x40) != 320 || u16(kRecord + 0x42) != 180 || u16(kRecord + 0x44) != 320 ||
      u16(kRecord + 0x46) != 180 || u16(kRecord + 0x48) != 1280 || u16(kRecord + 0x4A) != 720 ||
      u32(kRecord + 0x4C) != 0x42700000 || u32(kRecord + 0x50) != 0 || u16(kRecord + 0x54) != 0 ||
      u16(kRecord + 0x56) != 1280)
    return 7;
  struct Fixed {
    sample::Import import;
    uint32_t expected;  // with 0x1234 in r3 on the way in
  };
  const Fixed fixed[] = {
      {sample::kVdSetDisplayMode, 0},       {sample::kVdInitializeEngines, 1},
      {sample::kVdShutdownEngines, 0x1234}, {sample::kVdEnableDisableClockGating, 0},
      {sample::kVdIsHSIOTrainingSucceeded, 1}, {sample::kVdRetrainEDRAMWorker, 0},
      {sample::kVdRetrainEDRAM, 0},         {sample::kVdSetSystemCommandBufferGpuIdentifierAddress, 0x1234},
      {sample::kVdCallGraphicsNotificationRoutines, 0}, {sample::kVdSetSystemCommandBuffer, 0},
  };
  for (const Fixed& f : fixed) {
    ctx.r3.u64 = 0x1234;
    ctx.r11.u64 = PPC_LOAD_U32(sample::SlotOf(f.import));
    ctx.ctr.u64 = ctx.r11.u64;
    ctx.lr = 0x821C0310;
    CallIndirect(ctx, base, ctx.ctr.u32);
    if (ctx.r3.u32 != f.expected) return 8;
  }
  PPC_STORE_U32(kCommandBuffer + 148, 0x77777777);
  ctx.r3.u64 = kCommandBuffer;
  ctx.r4.u64 = kOut;
  SAMPLE_CALL_IMPORT(kVdGetSystemCommandBuffer, 0x821C0314);
  if (ctx.r3.u32 != kCommandBuffer || u32(kCommandBuffer) != 0xBEEF0000 || u32(kOut) != 0xBEEF0001) return 9;
  for (uint32_t k = 4; k < 148; k += 4)
    if (u32(kCommandBuffer + k) != 0) return 9;
  if (u32(kCommandBuffer + 148) != 0x77777777) return 9;
  ctx.r3.u64 = kCommandBuffer;
  ctx.r4.u64 = kOut;
  SAMPLE_CALL_IMPORT(kVdQuerySystemCommandBuffer, 0x821C0318);
  if (ctx.r3.u32 != 0) return 10;
  // The scaler buffer: the 11th and 12th arguments on the stack.
  for (uint32_t k = 0; k < 9; ++k) PPC_STORE_U32(kScaler + 4 * k, 0x12121212);
  PPC_STORE_U32(ctx.r1.u32 + 0x64, kScaler);
  PPC_STORE_U32(ctx.r1.u32 + 0x6C, 8);
  SAMPLE_CALL_IMPORT(kVdInitializeScalerCommandBuffer, 0x821C031C);
  if (ctx.r3.u32 != 8 || u32(kScaler + 32) != 0x12121212) return 11;
  for (uint32_t k = 0; k < 8; ++k)
    if (u32(kScaler + 4 * k) != 0x80000000) return 11;
  PPC_STORE_U32(kScaler, 0x12121212);
  PPC_STORE_U32(ctx.r1.u32 + 0x6C, 0);
  SAMPLE_CALL_IMPORT(kVdInitializeScalerCommandBuffer, 0x821C0320);
  if (ctx.r3.u32 != 0 || u32(kScaler) != 0x12121212) return 12;
  ctx.r4.u64 = 0;
  SAMPLE_CALL_IMPORT(kVdPersistDisplay, 0x821C0324);
  if (ctx.r3.u32 != 1) return 13;
  PPC_STORE_U32(kOut, 0);
  ctx.r4.u64 = kOut;
  SAMPLE_CALL_IMPORT(kVdPersistDisplay, 0x821C0328);
  const uint32_t persisted = u32(kOut);
  if (ctx.r3.u32 != 1 || persisted < 0xA0000000 || persisted > 0xBFFFFFC0 || persisted % 32 != 0) return 14;
  return 0;
}

// Colour bars: eight vertical bars, 0xAARRGGBB words stored big-endian.
void FillColourBars(uint8_t* base, uint32_t frontBuffer) {
  const uint32_t bars[8] = {0xFFFFFFFF, 0xFFFFFF00, 0xFF00FFFF, 0xFF00FF00,
                            0xFFFF00FF, 0xFFFF0000, 0xFF0000FF, 0xFF000000};
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x)
      ppc::StoreBig<uint32_t>(base, frontBuffer + 4 * (y * kWidth + x), bars[x * 8 / kWidth]);
}

#define GPU_CHECK(number, condition) \
  do {                               \
    if (!(condition)) return (number); \
  } while (0)

// The scenario; 0 when every check passed, else the number of the first that failed.
uint32_t RunFrames(PPCContext& ctx, uint8_t* base) {
  PPC_STORE_U64(kTimeout, static_cast<uint64_t>(-10000ll));  // 1 ms, relative
  for (uint32_t k = 0; k < 10; ++k) PPC_STORE_U32(kCounts + 4 * k, 0);

  // The imports' fixed answers fail as 100 + the number of their check.
  if (const uint32_t failed = CheckVideoAnswers(ctx, base)) return 100 + failed;

  const uint32_t ring = Allocate(ctx, base, kRingBytes, kRingBytes);
  const uint32_t work = Allocate(ctx, base, kWorkBytes, 0x10000);
  const uint32_t front = Allocate(ctx, base, 4 * kWidth * kHeight, 0x1000);
  GPU_CHECK(2, ring != 0 && work != 0 && front != 0 && ring >= 0xA0000000 && front >= 0xA0000000);
  for (uint32_t k = 0; k < kWorkBytes; k += 4) PPC_STORE_U32(work + k, 0);
  FillColourBars(base, front);
  // Fetch constant: pitch 1280 / 32 in bits 22-30 of dword 0 (linear layout: bit 31 clear);
  // dword 1 the address with byte order 2 (bits 6-7) and format 8_8_8_8 (6); dword 2 the
  // size; dword 3 the swizzle x, y, z from channels 0, 1, 2.
  const uint32_t fetch[6] = {(kWidth / 32) << 22, (front & 0x1FFFF000) | (2 << 6) | 6 | 0xE0000000,
                             (kWidth - 1) | ((kHeight - 1) << 13), (0 << 1) | (1 << 4) | (2 << 7), 0, 0};
  for (uint32_t k = 0; k < 6; ++k) PPC_STORE_U32(kFetch + 4 * k, fetch[k]);
  PPC_STORE_U32(kSizes, kWidth);
  PPC_STORE_U32(kSizes + 4, kHeight);
  for (uint32_t k = 0; k < sizeof kGpuVertexShader / 4; ++k) PPC_STORE_U32(work + kVertexCode + 4 * k, kGpuVertexShader[k]);
  for (uint32_t k = 0; k < sizeof kGpuPixelShader / 4; ++k) PPC_STORE_U32(work + kPixelCode + 4 * k, kGpuPixelShader[k]);
  for (uint32_t k = 0; k < 8; ++k) PPC_STORE_U32(work + kConstants + 4 * k, 0x3F800000 + k);
  for (uint32_t k = 0; k < 6; ++k) PPC_STORE_U16(work + kIndices + 2 * k, static_cast<uint16_t>(k));

  ctx.r3.u64 = kCallback;
  ctx.r4.u64 = kDataWord;
  SAMPLE_CALL_IMPORT(kVdSetGraphicsInterruptCallback, 0x821C0010);
  ctx.r3.u64 = ring;
  ctx.r4.u64 = kRingLog2;
  SAMPLE_CALL_IMPORT(kVdInitializeRingBuffer, 0x821C0014);
  ctx.r3.u64 = work + kWriteBack;
  ctx.r4.u64 = 6;
  SAMPLE_CALL_IMPORT(kVdEnableRingBufferRPtrWriteBack, 0x821C0018);

  {
    RingWriter w{base, ring, 0};
    const uint32_t fences = work + kFences;
    auto fence = [&](Fence f) { return (fences + 4 * f) | 2; };  // endian mode 2: big-endian
    uint32_t eventCounter = 0;
    for (uint32_t frame = 1; frame <= kFrames; ++frame) {
      for (uint32_t k = 0; k < kFenceCount; ++k) PPC_STORE_U32(fences + 4 * k, 0);
      for (uint32_t k = 0; k < 32; k += 4) PPC_STORE_U32(work + kZpd + k, 0xFFFFFFFF);
      PPC_STORE_U32(work + kScratchBack, 0);
      // The indirect buffer: one MEM_WRITE of the frame number.
      {
        RingWriter ib{base, work + kIndirect, 0};
        ib.Command(0x3D, {fence(kIndirectWord), frame});
      }

      if (frame == 1) {
        // Shaders: the vertex shader immediately, the pixel shader from memory, the vertex
        // shader's words again as a pixel shader.
        const uint32_t vsDwords = sizeof kGpuVertexShader / 4;
        w.Word(pm4::Type3(0x2B, 2 + vsDwords));
        w.Word(0);
        w.Word(vsDwords);
        for (uint32_t k = 0; k < vsDwords; ++k) w.Word(kGpuVertexShader[k]);
        w.Command(0x27, {(work + kPixelCode) | 1, sizeof kGpuPixelShader / 4});
        w.Command(0x27, {(work + kVertexCode) | 1, vsDwords});
        // Up to here first, then a wait that holds until the scenario has seen the command
        // processor stop before it for 20 ms.
        GPU_CHECK(3, Submit(ctx, base, work + kWriteBack, w.at));
        const uint32_t before = w.at;
        w.Command(0x3C, {0x13, (work + kHeld) | 2, 1, 0xFFFFFFFF, 0});
        ppc::StoreBig<uint32_t>(base, kWritePointer, w.at);
        // 20 timed waits of 1 ms with the read pointer still before the wait.
        for (int k = 0; k < 20; ++k) {
          GPU_CHECK(4, PPC_LOAD_U32(work + kWriteBack) == before);
          ctx.r3.u64 = 0xFFFFFFFE;
          ctx.r4.u64 = 0;
          ctx.r5.u64 = 0;
          ctx.r6.u64 = kTimeout;
          SAMPLE_CALL_IMPORT(kNtWaitForSingleObjectEx, 0x821C0020);
        }
        PPC_STORE_U32(work + kHeld, 1);
      }

      // Registers: runs (one reaching scratch register 0 with its write-back), a pair,
      // fillers, the coherency register.
      w.Registers(0x01DC, {1, work + kScratchBack});  // write-back mask, address
      w.Registers(0x0578, {frame});
      w.Registers(0x2000, {frame, frame + 1, frame + 2});
      w.Registers(0x1810, {frame});
      w.Packet(pm4::Type1(0x100, 0x101), {0xAAAA0000 | frame, 0xBBBB0000 | frame});
      w.Word(pm4::Type2());
      w.Word(pm4::Type2());
      w.Registers(0x0A31, {1});
      w.Registers(0x2325, {work + kZpd});
      // Constants and a read-modify-write.
      w.Command(0x2D, {0x00000000, 1, 2, 3, 4});         // ALU constants
      w.Command(0x2D, {0x00010006, 5, 6, 7, 8, 9, 10});  // fetch constant 1
      w.Command(0x2F, {work + kConstants, 0x00000010, 8});
      w.Command(0x21, {0x1810, 0xFFFF00FF, 0x00003300});  // the register field has 13 bits
      // Draws: auto indices, then an index buffer.
      w.Command(0x36, {0x00000084});
      w.Command(0x22, {0, 0x00000004, work + kIndices, 6});
      // A fence and the wait for it.
      w.Command(0x3D, {fence(kFrameFence), frame});
      w.Command(0x3C, {0x13, fence(kFrameFence), frame, 0xFFFFFFFF, 0});
      // Event writes, stores and queries.
      w.Command(0x58, {0x80000014, fence(kShdCounter), 0});
      w.Command(0x58, {0x00000014, fence(kShdValue), 0x5D});
      w.Command(0x5A, {0x15, work + kExtents});
      w.Command(0x5B, {0x16});
      w.Command(0x3E, {0x1810, fence(kRegToMem)});
      w.Command(0x45, {0x113, fence(kFrameFence), frame, 0xFFFFFFFF, fence(kCondWrite), 0xC0DE});
      w.Command(0x23, {0x100 | 3});
      // Predication: skipped under a zero bin mask, run once it is restored.
      w.Command(0x50, {0, 0});
      w.Command(0x3D, {fence(kSkipped), 0xBAD}, true);
      w.Command(0x50, {0xFFFFFFFF, 0xFFFFFFFF});
      w.Command(0x3D, {fence(kPredicated), frame}, true);
      w.Command(0x3F, {work + kIndirect, 3});
      w.Command(0x54, {0x21});
      w.Command(0x11, {0x1111, 0x2222});
      // VdSwap writes its 64 dwords in one piece: pad to the ring's end when they don't fit.
      if (kRingDwords - w.at < 64)
        while (w.at != 0) w.Word(pm4::Type2());
      ctx.r3.u64 = ring + 4 * w.at;
      ctx.r4.u64 = kFetch;
      PPC_STORE_U32(ctx.r1.u32 + 0x54, kSizes);
      PPC_STORE_U32(ctx.r1.u32 + 0x5C, kSizes + 4);
      SAMPLE_CALL_IMPORT(kVdSwap, 0x821C0030);
      w.at = (w.at + 64) % kRingDwords;

      GPU_CHECK(5, Submit(ctx, base, work + kWriteBack, w.at));
      // Without eager writes the frame's stores wait for the submissions queued before them (the
      // swap's present) to retire, in order: the indirect buffer's, the last, is waited for.
      GPU_CHECK(13, WaitFor(ctx, base, [&] { return PPC_LOAD_U32(fences + 4 * kIndirectWord) == frame; }));
      GPU_CHECK(6, PPC_LOAD_U32(fences + 4 * kFrameFence) == frame);
      GPU_CHECK(7, PPC_LOAD_U32(work + kScratchBack) == frame);
      GPU_CHECK(8, PPC_LOAD_U32(fences + 4 * kShdValue) == 0x5D);
      const uint32_t counter = PPC_LOAD_U32(fences + 4 * kShdCounter);
      GPU_CHECK(9, counter >= eventCounter && (frame == 1 || counter > eventCounter));
      eventCounter = counter;
      GPU_CHECK(10, PPC_LOAD_U32(fences + 4 * kRegToMem) == ((frame & 0xFFFF00FF) | 0x3300));
      GPU_CHECK(11, PPC_LOAD_U32(fences + 4 * kCondWrite) == 0xC0DE);
      GPU_CHECK(12, PPC_LOAD_U32(fences + 4 * kSkipped) == 0 && PPC_LOAD_U32(fences + 4 * kPredicated) == frame);
      GPU_CHECK(13, PPC_LOAD_U32(fences + 4 * kIndirectWord) == frame);
      GPU_CHECK(14, PPC_LOAD_U32(kMirror + 4 * 0x21FC) == 4 && PPC_LOAD_U32(kMirror + 4 * 0x21FA) == work + kIndices &&
                           PPC_LOAD_U32(kMirror + 4 * 0x21FB) == 6);
      GPU_CHECK(15, PPC_LOAD_U32(kMirror + 4 * 0x21F9) == 0x16);
      GPU_CHECK(16, PPC_LOAD_U32(kMirror + 4 * 0x0A31) == 0x80000001);
      GPU_CHECK(17, PPC_LOAD_U32(kMirror + 4 * 0x4800) == fetch[0] &&
                           PPC_LOAD_U32(kMirror + 4 * 0x4801) == (fetch[1] & 0x1FFFFFFF) &&
                           PPC_LOAD_U32(kMirror + 4 * 0x4802) == fetch[2] &&
                           PPC_LOAD_U32(kMirror + 4 * 0x4803) == fetch[3] &&
                           PPC_LOAD_U32(kMirror + 4 * 0x4804) == fetch[4] &&
                           PPC_LOAD_U32(kMirror + 4 * 0x4805) == fetch[5]);
      GPU_CHECK(18, PPC_LOAD_U32(kMirror + 4 * 0x4806) == 5 && PPC_LOAD_U32(kMirror + 4 * 0x4017) == 0x3F800007);
      GPU_CHECK(19, PPC_LOAD_U16(work + kExtents) == 0 && PPC_LOAD_U16(work + kExtents + 2) == 1024 &&
                           PPC_LOAD_U16(work + kExtents + 6) == 1024 && PPC_LOAD_U16(work + kExtents + 10) == 1);
      // The Z-pass block: written at once with the renderer off, when its submission retires
      // with it on; either way it ends up all zeros.
      GPU_CHECK(20, WaitFor(ctx, base, [&] {
        for (uint32_t k = 0; k < 32; k += 4)
          if (PPC_LOAD_U32(work + kZpd + k) == 0xFFFFFFFF) return false;
        return true;
      }));
      for (uint32_t k = 0; k < 32; k += 4) GPU_CHECK(21, PPC_LOAD_U32(work + kZpd + k) == 0);
    }
  }
  // Exactly two source-1 interrupts a frame, for processors 0 and 5; source-0 calls (the
  // vertical blank's) only need the right data word.
  GPU_CHECK(22, PPC_LOAD_U32(Count::Source1(0)) == kFrames && PPC_LOAD_U32(Count::Source1(5)) == kFrames);
  for (uint32_t k = 1; k < 5; ++k) GPU_CHECK(23, PPC_LOAD_U32(Count::Source1(k)) == 0);
  GPU_CHECK(24, PPC_LOAD_U32(Count::kBadData) == 0);
  return 0;
}

}  // namespace

PPC_FUNC_IMPL(sub_821C0000) {
  ctx.r1.u64 -= 0x100;  // a frame with room for the 9th to 12th arguments
  const uint32_t failed = RunFrames(ctx, base);
  ctx.r1.u64 += 0x100;
  ctx.r3.u64 = failed;
}
