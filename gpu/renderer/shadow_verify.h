#pragma once
// DFMNW_SHADOW_VERIFY: a deferred shadow resolve is also dispatched, and a compute pass then
// compares every texel its texture got with the depth image the texture would have sampled in
// place. The counters stay in host-visible memory for the frame end's summary. "dfmnw-cp" only.

#include <cstdint>

namespace gpu::renderer {

struct PooledDepth;
struct Texture;

// compared (mod 2^32), differ, and the largest |depth - texel| as float bits.
struct ShadowVerifyCounters {
  uint32_t compared = 0;
  uint32_t differ = 0;
  uint32_t maxDiffBits = 0;
};
// What the GPU has counted so far; zeros before the first check.
ShadowVerifyCounters ReadShadowVerifyCounters();

void VerifyShadowResolve(const PooledDepth& depth, const Texture& texture);

}  // namespace gpu::renderer
