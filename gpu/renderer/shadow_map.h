#pragma once
// Shadow-map diagnostics (DFMNW_LOG_SHADOWMAP): at most every 5 s a 1600-pitch depth resolve's
// guest words are copied into a host-visible buffer; once the submission holding the copy has
// completed, the frame end hands it to a short-lived thread "dfmnw-shadowmap" that counts the
// texels at the near and far limits and prints one "[shadowmap]" line. One copy in flight at a
// time; a readback buffer that can't be made turns the diagnostics off for the run.

#include <vulkan/vulkan.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace gpu::renderer {

// What the analysis reads: the mapped copy and where it came from.
struct ShadowMapJob {
  const uint8_t* mapped = nullptr;
  uint32_t address = 0;  // guest physical address of the copy's first byte
  uint32_t size = 0;
  uint32_t destBase = 0;  // physical
  uint32_t destPitch = 0;
  uint32_t destFormat = 0;
  uint32_t destEndian = 0;
  uint32_t sourceBase = 0;  // the depth target's EDRAM base
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  uint64_t frame = 0;
  double seconds = 0;
};

struct ShadowMapCounts {
  uint64_t texels = 0;
  uint64_t zero = 0;  // 24-bit depth 0
  uint64_t far = 0;   // 24-bit depth all ones
  uint64_t outside = 0;  // words of the rectangle past the copy's ends
  uint64_t wholeTiles = 0;
  uint64_t partialTiles = 0;
};

// The tile walk over the job's rectangle (32x32 texels a tile, 4-byte texels).
ShadowMapCounts CountShadowMap(const ShadowMapJob& job);
// "[shadowmap] frame ...", with its newline.
std::string ShadowMapLine(const ShadowMapJob& job, const ShadowMapCounts& counts);

// The readback's memory type among those `typeBits` allows: host-visible, coherent and
// cached first, then host-visible and coherent, then the first allowed; -1 when that one
// isn't host-visible.
int32_t ChooseReadbackMemoryType(uint32_t typeBits, const VkPhysicalDeviceMemoryProperties& memory);

inline constexpr int64_t kShadowMapCopyIntervalNs = 5'000'000'000;

struct ShadowMapRecord {
  bool made = false;
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  uint8_t* mapped = nullptr;
  bool coherent = true;
  uint64_t capacity = 0;
  bool off = false;
  // The copy in flight.
  uint64_t submission = 0;
  ShadowMapJob job;
  int64_t nextCopyNs = 0;
  // The frame end's: when the first frame end was (the seconds of the line count from it).
  bool started = false;
  int64_t startNs = 0;
};
ShadowMapRecord& TheShadowMap();

// 0 idle, 1 copy recorded, 2 being analysed.
std::atomic<uint8_t>& ShadowMapCopyState();

// Records the copy of [address, address + size) when one is due; "dfmnw-cp", after the
// resolve's dispatch and barrier.
void CopyShadowMap(uint32_t address, uint32_t size, uint32_t destBase, uint32_t destPitch, uint32_t destFormat,
                   uint32_t destEndian, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t sourceBase);
// The frame end's step: starts the analysis once the copy's submission has completed.
void ShadowMapFrameEnd(uint64_t frame);
// The body of "dfmnw-shadowmap".
void ShadowMapThread(const ShadowMapJob& job);

}  // namespace gpu::renderer
