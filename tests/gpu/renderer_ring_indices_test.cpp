// Upload-ring allocation over the stand-in device (a submission completes only when the test
// says so), constant packing from the register file, and guest indices read from a guest
// memory of the test's own whose last index page is followed by a no-access page.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "gpu/register_file.h"
#include "gpu/renderer/compute_pipelines.h"
#include "gpu/renderer/draw_constants.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/guest_indices.h"
#include "gpu/renderer/guest_memory.h"
#include "gpu/renderer/renderer.h"
#include "gpu/renderer/ring_allocation.h"
#include "gpu/renderer/shader_cache.h"
#include "gpu/renderer/upload_ring.h"
#include "tests/gpu/renderer_fake_device.h"
#include "tests/support/stderr_capture.h"

namespace gpu::renderer {
namespace {

gpu::RegisterFile g_registers;

class FakeRenderer : public testing::Environment {
 public:
  void SetUp() override {
    fake_device::Install(/*hostQueryReset=*/false);
    test_support::StderrCapture capture;
    fake_device::TheDevice().completeAtOnce = true;
    ASSERT_TRUE(Initialize(g_registers));
  }
};
const auto* const g_environment = testing::AddGlobalTestEnvironment(new FakeRenderer);

// Guest physical memory of two readable pages at 0x10000 whose end meets a no-access page;
// SharedMemory().physicalHost points at it for the test.
class GuestPages {
 public:
  static constexpr uint32_t kBase = 0x10000;
  static constexpr uint32_t kBytes = 0x2000;
  GuestPages() {
    saved_ = SharedMemory().physicalHost;
    reserve_ = static_cast<uint8_t*>(mmap(nullptr, kBase + kBytes + 0x1000, PROT_NONE,
                                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
    mprotect(reserve_ + kBase, kBytes, PROT_READ | PROT_WRITE);
    SharedMemory().physicalHost = reserve_;
  }
  ~GuestPages() {
    SharedMemory().physicalHost = saved_;
    munmap(reserve_, kBase + kBytes + 0x1000);
  }
  // The guest address where `bytes` end exactly at the no-access page.
  static uint32_t EndingAtGuard(uint32_t bytes) { return kBase + kBytes - bytes; }
  void Write(uint32_t address, const void* data, size_t size) { std::memcpy(reserve_ + address, data, size); }

 private:
  uint8_t* saved_ = nullptr;
  uint8_t* reserve_ = nullptr;
};

uint64_t SlotStart() { return uint64_t{Slots().current} * kRingRegionBytes; }

void CompleteAll() {
  while (fake_device::TheDevice().CompleteOldest()) {
  }
}

TEST(RingAllocation, BoundsAlignmentAndTheMoveToTheNextSlot) {
  Submission& s = Slots();
  Submit(SubmitSite::Submit);
  CompleteAll();
  // A whole region fits an empty one; a byte more is refused and allocates nothing.
  BeginCommandBuffer();
  EXPECT_EQ(AllocateRing(0x1000000), static_cast<int64_t>(SlotStart()));
  Submit(SubmitSite::Submit);
  CompleteAll();
  BeginCommandBuffer();
  EXPECT_EQ(AllocateRing(0x1000001), -1);
  EXPECT_EQ(s.ringFill, 0u);
  // 100 bytes used: the next request starts on the next 256-byte boundary.
  EXPECT_EQ(AllocateRing(100), static_cast<int64_t>(SlotStart()));
  EXPECT_EQ(AllocateRing(64), static_cast<int64_t>(SlotStart() + 256));
  for (uint64_t odd : {1u, 255u, 257u, 9184u}) EXPECT_EQ(AllocateRing(odd) % 256, 0) << odd;
  Submit(SubmitSite::Submit);
  CompleteAll();
  // Three of 6 MB: the third submits with the "ring" site and takes the next region's start.
  BeginCommandBuffer();
  const uint32_t slot = s.current;
  const uint32_t ringSubmits = s.siteCounts[static_cast<uint32_t>(SubmitSite::Ring)].load();
  const uint64_t submission = s.nextSubmission;
  constexpr uint64_t kSix = 6u << 20;
  EXPECT_EQ(AllocateRing(kSix), static_cast<int64_t>(uint64_t{slot} << 24));
  EXPECT_EQ(AllocateRing(kSix), static_cast<int64_t>((uint64_t{slot} << 24) + kSix));
  EXPECT_EQ(AllocateRing(kSix), static_cast<int64_t>(uint64_t{(slot + 1) % kFrameSlotCount} << 24));
  EXPECT_EQ(s.siteCounts[static_cast<uint32_t>(SubmitSite::Ring)].load(), ringSubmits + 1);
  EXPECT_EQ(s.nextSubmission, submission + 1);
  Submit(SubmitSite::Submit);
  CompleteAll();
}

TEST(ConstantPacking, WholeBanksAndTheUsedConstantsInOrder) {
  for (uint32_t i = 0; i < 512 * 4; ++i) g_registers.values[kRegConstantsFirst + i] = i;
  std::vector<uint32_t> out(512 * 4, 0xEEEEEEEE);
  // Without a shader the whole bank lands at its half.
  CopyConstants(reinterpret_cast<uint8_t*>(out.data()), nullptr, 256);
  EXPECT_EQ(out[256 * 4], 256u * 4);
  EXPECT_EQ(out[511 * 4 + 3], 511u * 4 + 3);
  EXPECT_EQ(out[255 * 4], 0xEEEEEEEEu);
  // Constants 3, 70 and 255 of the pixel bank pack into slots 256, 257 and 258.
  Shader packed;
  packed.translation.constantsRead = {1ull << 3, 1ull << 6, 0, 1ull << 63};
  std::fill(out.begin(), out.end(), 0xEEEEEEEE);
  CopyConstants(reinterpret_cast<uint8_t*>(out.data()), &packed, 256);
  const uint32_t pixelFirst = (256 * 4);
  EXPECT_EQ(out[256 * 4], pixelFirst + 3 * 4);
  EXPECT_EQ(out[257 * 4 + 1], pixelFirst + 70 * 4 + 1);
  EXPECT_EQ(out[258 * 4 + 3], pixelFirst + 255 * 4 + 3);
  EXPECT_EQ(out[259 * 4], 0xEEEEEEEEu);
  // The vertex bank packs from slot 0.
  CopyConstants(reinterpret_cast<uint8_t*>(out.data()), &packed, 0);
  EXPECT_EQ(out[0], 3u * 4);
  EXPECT_EQ(out[4], 70u * 4);
  EXPECT_EQ(out[8], 255u * 4);
}

// The fetch, bool and loop constants each come from their own registers: every register's
// value is its index, so each word of the block names the register it was copied from.
TEST(ConstantPacking, RegisterBlocksComeFromTheirOwnRegisters) {
  for (uint32_t i = 0x4800; i < 0x4A00; ++i) g_registers.values[i] = i;
  std::vector<uint32_t> block(kXenosBytes / 4, 0xEEEEEEEE);
  CopyRegisterBlocks(reinterpret_cast<uint8_t*>(block.data()), g_registers.values);
  const struct {
    const char* name;
    uint32_t offset;
    uint32_t firstRegister;
    uint32_t lastRegister;
  } rows[] = {
      {"fetch constants", 8192, 0x4800, 0x48BF},
      {"bool constants", 8960, 0x4900, 0x4907},
      {"loop constants", 8992, 0x4908, 0x4927},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (uint32_t r = row.firstRegister; r <= row.lastRegister; ++r)
      ASSERT_EQ(block[row.offset / 4 + (r - row.firstRegister)], r) << std::hex << r;
  }
  // Neither the float constants nor drawInfo are touched.
  EXPECT_EQ(block[8192 / 4 - 1], 0xEEEEEEEEu);
  EXPECT_EQ(block[9120 / 4], 0xEEEEEEEEu);
}

// A compute pipeline keeps nothing of its shader module: every module set-up made for its
// compute pipelines is gone again, and so is the one of a pipeline made later.
TEST(ComputeModules, EachIsDestroyedOnceItsPipelineExists) {
  fake_device::Device& device = fake_device::TheDevice();
  EXPECT_GT(device.modulesMade.load(), 0u);
  EXPECT_EQ(device.modulesDestroyed.load(), device.modulesMade.load());
  const uint32_t made = device.modulesMade;
  const std::vector<uint32_t> spirv = {0x07230203u, 0x00010500u, 0u, 1u, 0u};
  EXPECT_NE(MakeComputePipeline(spirv, VK_NULL_HANDLE, "test pipeline"), VK_NULL_HANDLE);
  EXPECT_EQ(device.modulesMade.load(), made + 1);
  EXPECT_EQ(device.modulesDestroyed.load(), made + 1);
}

TEST(GuestIndices, ThePartsCases) {
  GuestPages pages;
  const uint8_t bytes[] = {0x00, 0x00, 0x01, 0x02};
  const uint32_t at = GuestPages::EndingAtGuard(4);
  pages.Write(at, bytes, 4);
  EXPECT_EQ((IndexSource{true, at, true, 2}.At(0)), 0x000102u);
  EXPECT_EQ((IndexSource{true, at, true, 0}.At(0)), 0x010000u);
  // 0xFFFFFFFF is cut to 24 bits before the reset test, in every mode.
  const uint32_t all = 0xFFFFFFFFu;
  pages.Write(at, &all, 4);
  for (uint32_t endian = 0; endian < 4; ++endian) {
    uint32_t out = 0;
    CopyIndices(&out, IndexSource{true, at, true, endian}, 1, false, false, 0);
    EXPECT_EQ(out, 0x00FFFFFFu);
    CopyIndices(&out, IndexSource{true, at, true, endian}, 1, false, true, 0x00FFFFFF);
    EXPECT_EQ(out, 0xFFFFFFFFu);
  }
  // 16-bit 0xFFFF widened: the reset value with reset on, itself without.
  const uint16_t ffff = 0xFFFF;
  const uint32_t at16 = GuestPages::EndingAtGuard(2);
  pages.Write(at16, &ffff, 2);
  uint32_t wide = 0;
  CopyIndices(&wide, IndexSource{true, at16, false, 2}, 1, false, true, 0xFFFF);
  EXPECT_EQ(wide, 0xFFFFFFFFu);
  CopyIndices(&wide, IndexSource{true, at16, false, 2}, 1, false, false, 0xFFFF);
  EXPECT_EQ(wide, 0x0000FFFFu);
  // The last 16-bit index of a buffer is read without its word's other half.
  EXPECT_EQ((IndexSource{true, at16, false, 2}.At(0)), 0xFFFFu);
  EXPECT_EQ((IndexSource{}.At(5)), 5u);
}

// Every count 0..300, both sizes, every endian mode, reset on and off, narrow and wide output
// and every alignment the sizes allow, with the buffer's last byte against the no-access page:
// the vector copy equals the element rule and reads nothing past the end.
TEST(GuestIndices, VectorCopyEqualsTheElementRuleAndStaysInTheBuffer) {
  GuestPages pages;
  std::vector<uint8_t> pattern(GuestPages::kBytes);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 37 + (i >> 8));
  // Some indices equal the reset indices tried.
  for (size_t i = 64; i + 4 <= pattern.size(); i += 97) std::memset(&pattern[i], 0xFF, 4);
  pages.Write(GuestPages::kBase, pattern.data(), pattern.size());
  std::vector<uint32_t> vector(320), scalar(320);
  int checked = 0;
  for (bool wideSource : {false, true}) {
    const uint32_t size = wideSource ? 4 : 2;
    for (uint32_t count = 0; count <= 300; ++count) {
      for (uint32_t endian = 0; endian < 4; ++endian) {
        for (bool narrow : {false, true}) {
          if (narrow && wideSource) continue;
          for (bool reset : {false, true}) {
            const uint32_t resetIndex = wideSource ? 0x00FFFFFF : 0xFFFF;
            // Alignment: the buffer ends at the guard, so its start moves by the element size
            // and, for the start, by the offsets within a 32-byte vector.
            for (uint32_t shift = 0; shift < 32; shift += size) {
              const uint32_t address = GuestPages::EndingAtGuard(count * size + shift);
              IndexSource source{true, address, wideSource, endian};
              std::fill(vector.begin(), vector.end(), 0xABABABAB);
              std::fill(scalar.begin(), scalar.end(), 0xABABABAB);
              CopyIndices(vector.data(), source, count, narrow, reset, resetIndex);
              CopyIndicesScalar(scalar.data(), source, count, narrow, reset, resetIndex);
              ASSERT_EQ(vector, scalar) << "count " << count << " size " << size << " endian " << endian
                                        << " narrow " << narrow << " reset " << reset << " shift " << shift;
              ++checked;
            }
          }
        }
      }
    }
  }
  EXPECT_GT(checked, 10000);
}

TEST(GuestIndices, AtEqualsTheCopyAndTheSearchFindsFfffInEveryPosition) {
  GuestPages pages;
  std::vector<uint16_t> halves(100);
  for (size_t i = 0; i < halves.size(); ++i) halves[i] = static_cast<uint16_t>(0x0102 + i * 0x0101);
  const uint32_t address = GuestPages::EndingAtGuard(200);
  pages.Write(address, halves.data(), 200);
  for (uint32_t endian = 0; endian < 4; ++endian) {
    IndexSource source{true, address, false, endian};
    std::vector<uint32_t> out(100);
    CopyIndicesScalar(out.data(), source, 100, false, false, 0);
    for (uint32_t k = 0; k < 100; ++k) ASSERT_EQ(source.At(k), out[k]) << endian << " " << k;
  }
  IndexSource source{true, address, false, 0};
  EXPECT_FALSE(HoldsFfff(source, 100));
  for (uint32_t position : {0u, 15u, 16u, 31u, 99u}) {
    const uint16_t ffff = 0xFFFF;
    pages.Write(address + 2 * position, &ffff, 2);
    EXPECT_TRUE(HoldsFfff(source, 100)) << position;
    EXPECT_FALSE(HoldsFfff(source, position)) << position;
    pages.Write(address + 2 * position, &halves[position], 2);
  }
}

}  // namespace
}  // namespace gpu::renderer
