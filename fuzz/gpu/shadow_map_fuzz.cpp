// The shadow-map analysis walks a rectangle, a pitch and a destination base that come from
// guest registers over a copy of guest memory: any values must read only inside the copy and
// count every texel of the rectangle once, inside the copy or outside it. Input: the copy's
// start past the destination base, the base, the pitch, the rectangle (each of 4 bytes), then
// the copy's bytes.
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gpu/renderer/shadow_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kWords = 7;
  if (size < kWords * 4) return 0;
  uint32_t w[kWords];
  std::memcpy(w, data, sizeof w);
  // The copy in a buffer of its own size, so that any read past it is caught.
  const std::vector<uint8_t> copy(data + kWords * 4, data + size);
  gpu::renderer::ShadowMapJob job;
  job.mapped = copy.data();
  job.size = static_cast<uint32_t>(copy.size());
  job.destBase = w[1] & 0x1FFFFFFFu;
  job.address = (job.destBase + (w[0] & 0xFFFFF)) & 0x1FFFFFFFu;
  job.destPitch = w[2] & 0x3FFF;
  // Rectangles as large as a resolve's keep a run short: 2048 on a side at most.
  job.x0 = static_cast<int32_t>(w[3] & 0x7FF) - 16;
  job.y0 = static_cast<int32_t>(w[4] & 0x7FF) - 16;
  job.x1 = job.x0 + static_cast<int32_t>(w[5] & 0x7FF);
  job.y1 = job.y0 + static_cast<int32_t>(w[6] & 0x7FF);
  const gpu::renderer::ShadowMapCounts n = gpu::renderer::CountShadowMap(job);
  assert(n.zero <= n.texels && n.far <= n.texels && n.zero + n.far <= n.texels);
  if (job.x0 >= 0 && job.y0 >= 0 && job.x1 > job.x0 && job.y1 > job.y0)
    // A whole tile is read as its 4 KB: as many words as it has texels.
    assert(n.texels + n.outside == uint64_t(job.x1 - job.x0) * uint64_t(job.y1 - job.y0));
  (void)gpu::renderer::ShadowMapLine(job, n);
  return 0;
}
