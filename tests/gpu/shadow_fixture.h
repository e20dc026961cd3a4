#pragma once
// What the shadow tests on lavapipe share: a depth target of pitch 1600 cleared to a known
// depth and resolved whole into a format-22, endian-2 destination, as the game resolves its
// shadow maps.
#include <bit>
#include <cstdint>

#include "gpu/renderer/edram_targets.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/renderer.h"
#include "gpu/renderer/resolve.h"
#include "tests/gpu/renderer_harness.h"
#include "tests/gpu/surface_fixture.h"
#include "tools/surface_reference/surface_reference.h"

namespace shadow_fixture {

inline constexpr uint32_t kPitch = 1600;
inline constexpr uint32_t kVertices = 0x00F00000;

// The copy registers of a depth resolve of (0,0)-(width,height) of the depth target at `base`
// into `dest`, clearing nothing.
inline void SetUpDepthResolve(uint32_t base, uint32_t dest, uint32_t width, uint32_t height) {
  uint32_t* v = renderer_harness::Registers().values;
  v[0x2081] = 0x80000000u;
  v[0x2082] = 2048u << 16 | 4096u;
  v[0x200E] = 0;
  v[0x200F] = 0x3FFFu << 16 | 0x3FFFu;
  v[0x2302] = 1;
  v[0x2205] = 0;
  v[0x2080] = 0;
  v[0x2000] = kPitch;
  v[0x2002] = base;  // 24-bit unorm depth
  v[0x2318] = 4;
  v[0x2319] = dest;
  v[0x231A] = height << 16 | kPitch;
  v[0x231B] = 2u | 22u << 7;
  v[0x4800] = kVertices | 3;
  v[0x4801] = 6u << 2 | 2;
  const float xy[6] = {0, 0, static_cast<float>(width), 0, static_cast<float>(width), static_cast<float>(height)};
  for (int i = 0; i < 6; ++i)
    surface_reference::WriteWord(surface_fixture::Guest(), kVertices + 4 * i,
                                 __builtin_bswap32(std::bit_cast<uint32_t>(xy[i])));
}

// The depth target at `base`, cleared whole to `depth` (24-bit, in the top bits of the word).
inline gpu::renderer::EdramTarget* ClearedDepthTarget(uint32_t base, uint32_t depthWord) {
  gpu::renderer::EdramTarget* target = nullptr;
  renderer_harness::Registers().values[0x231D] = depthWord;
  renderer_harness::OnCommandProcessor([&] {
    target = gpu::renderer::GetEdramTarget(base, 0, true, kPitch);
    target->QueueClear(0, 0, static_cast<int32_t>(target->guestWidth), static_cast<int32_t>(target->guestHeight));
    gpu::renderer::SubmitAndWaitIdle();
  });
  return target;
}

inline void RunResolve() {
  renderer_harness::OnCommandProcessor([] {
    gpu::renderer::BeginCommandBuffer();
    gpu::renderer::Resolve();
    gpu::renderer::SubmitAndWaitIdle();
  });
}

}  // namespace shadow_fixture
