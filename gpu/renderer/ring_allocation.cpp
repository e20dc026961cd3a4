/*
 * Hands out aligned pieces of the upload ring from the region of the current slot, and packs
 * shader constants into such memory. AllocateRing may submit the open command buffer, so work that
 * must stay in one buffer can't straddle a call.
 */
#include "gpu/renderer/ring_allocation.h"

#include <cstring>

#include "gpu/register_file.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/shader_cache.h"
#include "gpu/renderer/upload_ring.h"

namespace gpu::renderer {

int64_t AllocateRing(uint64_t bytes) {
  if (bytes > kRingRegionBytes) return -1;
  BeginCommandBuffer();
  Submission& s = Slots();
  // Rounds the fill up to the next multiple of 256: 300 becomes 512.
  uint64_t offset = (s.ringFill + kRingAlignment - 1) & ~(kRingAlignment - 1);
  if (offset + bytes > kRingRegionBytes) {
    Submit(SubmitSite::Ring);
    BeginCommandBuffer();
    offset = 0;
  }
  s.ringFill = offset + bytes;
  // s is a reference, so after a submission current already names the new slot.
  return static_cast<int64_t>(uint64_t{s.current} * kRingRegionBytes + offset);
}

uint8_t* RingBytes(uint64_t ringOffset) { return TheUploadRing().mapping + ringOffset; }

void CopyConstants(uint8_t* destination, const Shader* shader, uint32_t first) {
  const uint32_t* bank = &TheRenderer().registers->values[kRegConstantsFirst + 4 * first];
  uint8_t* out = destination + uint64_t{first} * 16;
  if (shader == nullptr) {
    std::memcpy(out, bank, 256 * 16);
    return;
  }
  const auto& masks = shader->translation.constantsRead;
  for (uint32_t word = 0; word < 4; ++word) {
    // Visits the set bits from lowest to highest. If constants 2 and 70 are read, they land in
    // slots 0 and 1.
    for (uint64_t mask = masks[word]; mask != 0; mask &= mask - 1) {
      const uint32_t n = word * 64 + static_cast<uint32_t>(__builtin_ctzll(mask));
      std::memcpy(out, bank + 4 * n, 16);
      out += 16;
    }
  }
}

}  // namespace gpu::renderer
