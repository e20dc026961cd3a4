// The resolve's rectangle and destination range come from guest registers and guest vertex
// words: any values must give a rectangle aligned to 8 inside the scissors and the pitch, and
// a range inside physical memory (no undefined conversion of a coordinate that isn't a
// number). Input: six vertex words, the registers the rectangle reads, the destination pitch
// register and base, then any text for DFMNW_SHOW_TEXTURE's reader.
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/renderer/front_checks.h"
#include "gpu/renderer/resolve.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kWords = 6 + 9 + 3;
  if (size < kWords * 4) return 0;
  uint32_t w[kWords];
  std::memcpy(w, data, sizeof w);
  float vertices[6];
  for (int i = 0; i < 6; ++i) vertices[i] = std::bit_cast<float>(w[i]);
  std::vector<uint32_t> v(0x2400, 0);
  const uint32_t registers[9] = {0x2080, 0x2081, 0x2082, 0x200E, 0x200F, 0x2205, 0x2302, 0x2000, 0x231B};
  for (int i = 0; i < 9; ++i) v[registers[i]] = w[6 + i];
  const uint32_t pitch = v[0x2000] & 0x3FFF;
  const gpu::renderer::ResolveRect r = gpu::renderer::ResolveRectangle(v.data(), vertices, pitch);
  if (!r.Empty()) {
    assert(r.left % 8 == 0 && r.top % 8 == 0 && r.right % 8 == 0 && r.bottom % 8 == 0);
    assert(r.right <= static_cast<int32_t>(pitch & ~7u));
    const uint32_t format = (w[15] >> 7) & 0x3F;
    const uint32_t base = w[17] & 0x1FFFFFFFu;
    for (bool extent : {true, false}) {
      const gpu::renderer::ResolveRange range =
          gpu::renderer::DestinationRange(r, w[16], gpu::renderer::ResolveBppLog2(format), extent, base);
      assert(range.start <= range.end);
      assert(uint64_t{base} + range.end <= 0x20000000u);
    }
  }
  const std::string text(reinterpret_cast<const char*>(data) + kWords * 4, size - kWords * 4);
  const gpu::renderer::ShowTexture show = gpu::renderer::ParseShowTexture(text.c_str());
  assert(show.base != 0 || (show.width == 0 && show.height == 0));
  return 0;
}
