// A texture fetch constant is six guest words: whatever they hold, the decode must give
// footprints inside physical memory, mip levels that lie where their level's size allows, and
// a sampler whose level-of-detail range and anisotropy are valid. Input: the six words, then a
// byte for the fetch dimension and the mipmaps setting.
#include <cassert>
#include <cstdint>
#include <cstring>

#include "gpu/renderer/samplers.h"
#include "gpu/renderer/texture.h"
#include "gpu/renderer/texture_layout.h"
#include "gpu/renderer/tiling.h"

using namespace gpu::renderer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 25) return 0;
  uint32_t w[6];
  std::memcpy(w, data, sizeof w);
  const uint32_t fetchDimension = data[24] % 3;
  const bool mipmaps = (data[24] & 4) != 0;
  const FetchFields f = ReadFetchFields(w);
  if (!FormatServed(f.format)) return 0;
  const TextureLayout t = LayOutTexture(f, fetchDimension, mipmaps);
  assert(t.width >= 1 && t.height >= 1 && t.depth >= 1);
  assert(uint64_t{f.base} + t.length <= 0x20000000u);
  assert(!f.tiled || t.rowPitch % 32 == 0);
  assert(f.tiled || t.rowPitch % 256 == 0);
  assert(t.levelsApart <= t.mipCount && t.mipCount <= 15);
  if (t.mipCount != 0) assert(uint64_t{f.mipAddress} + t.mipLength <= 0x20000000u);
  for (uint32_t level = 1; level <= t.mipCount; ++level)
    for (uint32_t layer = 0; layer < t.layers; ++layer) {
      const MipPlacement m = PlaceMip(f, t, level, layer);
      assert(m.storageLevel <= level && m.width >= 1 && m.height >= 1);
      assert(m.blocksAcross >= 1 && m.blocksDown >= 1);
      // Uncut, the mip range must hold every level-layer the upload reads.
      if (uint64_t{f.mipAddress} + t.mipLength < 0x20000000u)
        assert(m.source >= f.mipAddress &&
               uint64_t{m.source} + MipLevelBytes(f, t, m.storageLevel) <= uint64_t{f.mipAddress} + t.mipLength);
    }
  (void)TextureKey(f, t, false);
  (void)TextureIdentity(f, t);
  const int32_t setting = static_cast<int8_t>(data[24] & 0xF8);
  const VkSamplerCreateInfo info = SamplerCreateInfo(w, t.mipCount, AnisotropyInForce(f.format, setting, 4), 16.0f);
  assert(info.minLod <= info.maxLod);
  assert(!info.anisotropyEnable || (info.maxAnisotropy > 1.0f && info.maxAnisotropy <= 16.0f));
  return 0;
}
