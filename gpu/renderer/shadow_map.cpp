/*
 * Samples a depth resolve without stalling the GPU. CopyShadowMap records a buffer copy into the
 * open command buffer, ShadowMapFrameEnd polls until that submission has retired, and a detached
 * thread counts the texels and prints. ShadowMapCopyState passes ownership along: at 0 the
 * recording side may replace the buffer and job, at 1 the frame end waits on them, and at 2 the
 * thread reads them. The thread, or a failed start, puts it back to 0.
 */
#include "gpu/renderer/shadow_map.h"

#include <cstdio>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "gpu/renderer/background_threads.h"
#include "gpu/renderer/clock.h"
#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/guest_memory.h"
#include "gpu/renderer/passes.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/stand_ins.h"
#include "gpu/renderer/tiling.h"
#include "runtime/cpu/guest_thread.h"

namespace gpu::renderer {
namespace {

constexpr uint32_t kGuestWrap = 0x20000000u;  // 512 MB

// Counts one guest word of the map, or counts it outside when it isn't wholly in the copy.
void CountWord(const ShadowMapJob& job, uint32_t guestAddress, ShadowMapCounts& counts) {
  // The subtraction wraps in 32 bits, so a word before the copy becomes a huge offset: 0x0FFC
  // against 0x1000 gives 0xFFFFFFFC. Holding it in 64 bits keeps the + 4 below from wrapping to 0
  // and passing the test.
  const uint64_t at = static_cast<uint32_t>(guestAddress - job.address);
  if (at + 4 > job.size) {
    ++counts.outside;
    return;
  }
  const uint8_t* p = job.mapped + at;
  // Assembles the big-endian guest word. Depth is the upper 24 bits, so the low byte is ignored by
  // both limits: 0x0000007F counts as zero and 0xFFFFFF12 as far.
  const uint32_t word = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
  ++counts.texels;
  if (word < 256) ++counts.zero;
  if (word >= 0xFFFFFF00u) ++counts.far;
}

// The single analysis in flight (the thread's body takes no arguments).
ShadowMapJob g_job;

void ShadowMapThreadBody() { ShadowMapThread(g_job); }

// Works on a half-made readback too, as each handle is checked, and clears them so that a second
// call does nothing. Capacity 0 makes the next copy build a new buffer.
void FreeReadback(ShadowMapRecord& m) {
  const VkDevice device = TheRenderer().device;
  if (m.mapped != nullptr) Vk().unmapMemory(device, m.memory);
  if (m.buffer != VK_NULL_HANDLE) Vk().destroyBuffer(device, m.buffer, nullptr);
  if (m.memory != VK_NULL_HANDLE) Vk().freeMemory(device, m.memory, nullptr);
  m.buffer = VK_NULL_HANDLE;
  m.memory = VK_NULL_HANDLE;
  m.mapped = nullptr;
  m.capacity = 0;
}

// A readback of `size` bytes, or false with everything made freed again.
bool MakeReadback(ShadowMapRecord& m, uint32_t size) {
  // Freeing the old buffer first relies on the caller having seen state 0: no recorded copy or
  // running analysis still uses it.
  FreeReadback(m);
  const VkDevice device = TheRenderer().device;
  DeviceCommands& vk = Vk();
  VkBufferCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  info.size = size;
  info.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (vk.createBuffer(device, &info, nullptr, &m.buffer) != VK_SUCCESS) {
    // Nulled so that a later FreeReadback doesn't destroy a handle that was never made.
    m.buffer = VK_NULL_HANDLE;
    return false;
  }
  VkMemoryRequirements needs{};
  vk.getBufferMemoryRequirements(device, m.buffer, &needs);
  const VkPhysicalDeviceMemoryProperties& memory = TheRenderer().facts.memory;
  const int32_t type = ChooseReadbackMemoryType(needs.memoryTypeBits, memory);
  if (type < 0) return FreeReadback(m), false;
  VkMemoryAllocateInfo allocation{};
  allocation.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  allocation.allocationSize = needs.size;
  allocation.memoryTypeIndex = static_cast<uint32_t>(type);
  if (vk.allocateMemory(device, &allocation, nullptr, &m.memory) != VK_SUCCESS) {
    m.memory = VK_NULL_HANDLE;
    return FreeReadback(m), false;
  }
  void* mapped = nullptr;
  if (vk.bindBufferMemory(device, m.buffer, m.memory, 0) != VK_SUCCESS ||
      vk.mapMemory(device, m.memory, 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS)
    return FreeReadback(m), false;
  m.mapped = static_cast<uint8_t*>(mapped);
  // Remembered for the frame end, which has to invalidate the mapping when the memory isn't
  // coherent.
  m.coherent = (memory.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
  // Set last, so a nonzero capacity means a buffer that is bound and mapped.
  m.capacity = size;
  return true;
}

}  // namespace

ShadowMapCounts CountShadowMap(const ShadowMapJob& job) {
  ShadowMapCounts counts;
  // Negative corners have to be turned away before the casts below, where they would become huge
  // unsigned values. Empty rectangles return all zeros.
  if (job.x1 <= job.x0 || job.y1 <= job.y0 || job.x0 < 0 || job.y0 < 0) return counts;
  const uint32_t x0 = static_cast<uint32_t>(job.x0), y0 = static_cast<uint32_t>(job.y0);
  const uint32_t x1 = static_cast<uint32_t>(job.x1), y1 = static_cast<uint32_t>(job.y1);
  const uint32_t tilesPerRow = job.destPitch / 32;
  // The right and bottom edges are exclusive, hence the - 1: y1 = 64 ends at tile row 1. For x
  // from 16 to 80, columns 0 and 2 are partial and column 1 can be whole.
  for (uint32_t row = y0 / 32; row <= (y1 - 1) / 32; ++row)
    for (uint32_t column = x0 / 32; column <= (x1 - 1) / 32; ++column) {
      const uint32_t left = column * 32, top = row * 32;
      if (left >= x0 && top >= y0 && left + 32 <= x1 && top + 32 <= y1) {
        // A whole 32x32 tile of 4-byte texels is one 4 KB run of guest memory.
        ++counts.wholeTiles;
        // Tiles lie row after row. With a pitch of 1600 there are 50 per row, so column 2 of row 1
        // starts at (2 + 50) * 4096 = 0x34000 past destBase.
        const uint32_t tile = static_cast<uint32_t>((uint64_t{column} + uint64_t{tilesPerRow} * row) * 4096 +
                                                    job.destBase) % kGuestWrap;
        // The order of texels inside a tile doesn't matter for counting, so its 1024 words are
        // read straight through without Tiled2D.
        for (uint32_t i = 0; i < 1024; ++i) CountWord(job, (tile + 4 * i) % kGuestWrap, counts);
        continue;
      }
      ++counts.partialTiles;
      // Clips the tile to the rectangle; each remaining texel needs its own tiled address.
      for (uint32_t y = std::max(top, y0); y < std::min(top + 32, y1); ++y)
        for (uint32_t x = std::max(left, x0); x < std::min(left + 32, x1); ++x)
          CountWord(job, (job.destBase + Tiled2D(x, y, job.destPitch, 2)) % kGuestWrap, counts);
    }
  return counts;
}

std::string ShadowMapLine(const ShadowMapJob& job, const ShadowMapCounts& counts) {
  const double texels = static_cast<double>(counts.texels);
  // Percentages are of the texels found in the copy; words outside it are reported separately. The
  // test avoids dividing by zero when none were found.
  const double zero = counts.texels == 0 ? 0.0 : 100.0 * static_cast<double>(counts.zero) / texels;
  const double far = counts.texels == 0 ? 0.0 : 100.0 * static_cast<double>(counts.far) / texels;
  const std::string outside = counts.outside == 0 ? "" : fmt::format(" ({} texels outside the copy)", counts.outside);
  return fmt::format(
      "[shadowmap] frame {} ({:.1f} s): depth resolve b{} p1600 fmt {} rect ({},{})-({},{}) -> {:08X}: {} texels, "
      "zero {:.2f}%, far {:.2f}%{}\n",
      job.frame, job.seconds, job.sourceBase, job.destFormat, job.x0, job.y0, job.x1, job.y1, job.destBase,
      counts.texels, zero, far, outside);
}

int32_t ChooseReadbackMemoryType(uint32_t typeBits, const VkPhysicalDeviceMemoryProperties& memory) {
  constexpr VkMemoryPropertyFlags kVisible = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
  constexpr VkMemoryPropertyFlags kCoherent = kVisible | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  constexpr VkMemoryPropertyFlags kCached = kCoherent | VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
  // Cached memory comes first because the analysis reads every byte on the CPU. If type 0 is
  // device-local only and type 1 is visible and coherent, the first pass finds nothing and the
  // second returns 1.
  for (VkMemoryPropertyFlags wanted : {kCached, kCoherent, VkMemoryPropertyFlags{0}})
    for (uint32_t i = 0; i < memory.memoryTypeCount && i < 32; ++i) {
      if ((typeBits & (1u << i)) == 0 || (memory.memoryTypes[i].propertyFlags & wanted) != wanted) continue;
      return (memory.memoryTypes[i].propertyFlags & kVisible) != 0 ? static_cast<int32_t>(i) : -1;
    }
  return -1;
}

ShadowMapRecord& TheShadowMap() {
  static ShadowMapRecord record;
  return record;
}

std::atomic<uint8_t>& ShadowMapCopyState() {
  static std::atomic<uint8_t> state{0};
  return state;
}

void CopyShadowMap(uint32_t address, uint32_t size, uint32_t destBase, uint32_t destPitch, uint32_t destFormat,
                   uint32_t destEndian, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t sourceBase) {
  // 1.
  ShadowMapRecord& m = TheShadowMap();
  m.made = true;
  const int64_t now = NowNs();
  // nextCopyNs starts at 0, so the first resolve is due at once. A state other than 0 means the
  // buffer still belongs to an earlier copy.
  if (m.off || ShadowMapCopyState().load() != 0 || size == 0 || now < m.nextCopyNs) return;
  // 2.
  if (m.capacity < size && !MakeReadback(m, size)) {
    std::fprintf(stderr, "[shadowmap] no host-visible buffer for the copy (%u bytes): off\n", size);
    m.off = true;
    return;
  }
  // 3.
  EndPass();
  // A buffer copy isn't allowed inside a render pass, so the pass is ended before this.
  BeginCommandBuffer();
  Submission& s = Slots();
  // Makes the resolve's compute writes available to the copy; without it the transfer could read
  // older words.
  MemoryBarrier(VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_SHADER_WRITE_BIT,
                VK_ACCESS_TRANSFER_READ_BIT);
  // The mask reduces the address to its offset in the 512 MB buffer: 0xA0010000 becomes
  // 0x00010000.
  const VkBufferCopy region{address & 0x1FFFFFFFu, 0, size};
  Vk().cmdCopyBuffer(s.open, SharedMemory().buffer, m.buffer, 1, &region);
  // Completion of the submission alone doesn't make the copied bytes visible to the CPU; this
  // barrier does its part of that.
  MemoryBarrier(VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                VK_ACCESS_HOST_READ_BIT);
  // 4.
  m.submission = s.nextSubmission;
  ShadowMapJob& job = m.job;
  job.mapped = m.mapped;
  job.address = address & 0x1FFFFFFFu;
  job.size = size;
  job.destBase = destBase;
  job.destPitch = destPitch;
  job.destFormat = destFormat;
  job.destEndian = destEndian;
  job.sourceBase = sourceBase;
  job.x0 = x0;
  job.y0 = y0;
  job.x1 = x1;
  job.y1 = y1;
  job.frame = TheRenderer().frame;
  // The line's seconds are 0 for a copy taken before the first frame end has set the start time.
  job.seconds = m.started ? static_cast<double>(now - m.startNs) / 1e9 : 0.0;
  m.nextCopyNs = now + kShadowMapCopyIntervalNs;
  // Stored last, once the submission number and the job are complete, because the frame end acts
  // on them when it sees 1.
  ShadowMapCopyState().store(1);
}

void ShadowMapFrameEnd(uint64_t) {
  ShadowMapRecord& m = TheShadowMap();
  // The first frame end only starts the clock; a copy already recorded waits for a later one.
  if (!m.started) {
    m.started = true;
    m.startNs = NowNs();
    return;
  }
  if (ShadowMapCopyState().load() != 1) return;
  Submission& s = Slots();
  std::lock_guard lock(s.slotMutex);
  // Both tests are needed, since nothing in flight may also mean the copy is still in the open
  // command buffer. For a copy in submission 41, a next number of 41 means not yet submitted; with
  // 43 next, it is done once the oldest in flight is 42.
  const bool made = m.submission < s.nextSubmission;
  const bool retired = s.inFlightCount == 0 || m.submission < s.slots[OldestInFlight(s)].submission;
  if (!made || !retired) return;
  // Non-coherent memory has to be invalidated before the CPU reads it, or the thread could count
  // stale bytes.
  if (!m.coherent) {
    VkMappedMemoryRange range{};
    range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
    range.memory = m.memory;
    range.size = VK_WHOLE_SIZE;
    Vk().invalidateMappedMemoryRanges(TheRenderer().device, 1, &range);
  }
  // Set before the thread starts. The other way round, a quick thread could store 0 first and this
  // 2 would then block further copies for good.
  ShadowMapCopyState().store(2);
  // No analysis is running when the state was 1, so nothing reads g_job while it is overwritten.
  g_job = m.job;
  std::string error;
  if (StartDetached(ShadowMapThreadBody, &error)) return;
  // An optional analysis: this copy goes unread, and a later one (5 s on) is taken instead.
  std::fprintf(stderr, "[renderer] dfmnw-shadowmap couldn't be started (%s): a later copy is analysed\n",
               error.c_str());
  ShadowMapCopyState().store(0);
}

void ShadowMapThread(const ShadowMapJob& job) {
  cpu::NameCurrentThread("dfmnw-shadowmap");
  const std::string line = ShadowMapLine(job, CountShadowMap(job));
  std::fputs(line.c_str(), stderr);
  // Has to be the last step: from here on CopyShadowMap may free or refill the mapped buffer.
  ShadowMapCopyState().store(0);
}

}  // namespace gpu::renderer
