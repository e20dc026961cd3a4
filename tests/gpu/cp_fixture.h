#pragma once
// Command-processor tests over guest memory's physical view, with the recording renderer:
// every test starts from a fresh command processor whose set-ups start no thread, so the
// test runs the poll passes itself.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gpu/command_processor.h"
#include "gpu/guest_words.h"
#include "gpu/register_file.h"
#include "gpu/testing.h"
#include "runtime/kernel/memory.h"
#include "tests/support/recording_renderer.h"
#include "tools/pm4/pm4_builder.h"

namespace cp_test {

// Physical addresses clear of the runtime heaps.
inline constexpr uint32_t kRing = 0x18000000;
inline constexpr uint32_t kWriteBack = 0x17F00000;
inline constexpr uint32_t kScratch = 0x17E00000;

// Words (in memory order) into a buffer of `sizeBytes` at physical `base` from dword `at`, with
// wrap at its end.
inline void Place(uint32_t base, uint32_t sizeBytes, uint32_t at, const std::vector<uint32_t>& words) {
  for (uint32_t word : words) {
    std::memcpy(gpu::PhysicalHost(base) + 4 * at, &word, 4);
    at = (at + 1) % (sizeBytes / 4);
  }
}

inline uint32_t Mirror(uint32_t index) { return kernel::LoadBig32(gpu::MirrorWord(index)); }
inline uint32_t File(uint32_t index) { return gpu::Registers().values[index]; }
inline uint32_t Big(uint32_t physical) { return kernel::LoadBig32(gpu::PhysicalHost(physical)); }
inline uint32_t Raw(uint32_t physical) {
  uint32_t word;
  std::memcpy(&word, gpu::PhysicalHost(physical), 4);
  return word;
}

// The game's store of the write pointer, after the packets it covers.
inline void StoreWritePointer(uint32_t writePointer) {
  std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(gpu::MirrorWord(gpu::kRegWritePointer)))
      .store(__builtin_bswap32(writePointer), std::memory_order_release);
}

class CpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gpu::ResetForTesting(true);
    std::memset(gpu::PhysicalHost(kRing), 0, 0x10000);
    std::memset(gpu::PhysicalHost(kWriteBack), 0, 64);
    std::memset(gpu::PhysicalHost(kScratch), 0, 64);
  }

  test_support::RecordingRenderer renderer;
  PPCContext context{};
};

}  // namespace cp_test
