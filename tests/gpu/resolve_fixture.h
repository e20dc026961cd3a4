/*
 * Builds both sides of a resolve test from one pattern. Texel gives the value of each source
 * pixel: TargetBytes encodes it for the upload, and ExpectedWords packs the same value into guest
 * words paired with their tiled addresses. A test sets the registers with SetUpCopy and uploads
 * the target before RunResolve, then compares with ExpectGuestWords. Registers and guest memory
 * are shared, so a later set-up writes over an earlier one.
 */
#pragma once
// What the resolve tests on lavapipe share: the copy registers of a resolve of a known colour
// target into guest memory, the target's texels, and the guest words the CPU packing model
// expects of them.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "gpu/renderer/edram_targets.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/resolve.h"
#include "tests/gpu/surface_fixture.h"
#include "tools/surface_reference/surface_reference.h"

namespace resolve_fixture {

using namespace gpu::renderer;

// Scissors that admit a 1280x720 surface, the pixel centre on whole pixels unless asked.
inline std::vector<uint32_t> CopyRegisters(bool halfPixel = true) {
  std::vector<uint32_t> v(0x5000, 0);
  v[0x2081] = 0x80000000u;
  v[0x2082] = 2048u << 16 | 4096u;
  v[0x200F] = 0x3FFFu << 16 | 0x3FFFu;
  v[0x2302] = halfPixel ? 0 : 1;
  return v;
}

inline constexpr uint32_t kSurfacePitch = 128;
inline constexpr uint32_t kDest = 0x03000000u;
// 15 MB above kDest, so words resolved there stay clear of the rectangle's corners.
inline constexpr uint32_t kVertices = 0x03F00000u;

// bias is a power-of-two exponent: -1 halves each channel, 2 multiplies it by four. swap exchanges
// channels 0 and 2.
struct ResolveCase {
  const char* what;
  uint32_t colourFormat;  // the guest's: 0 8:8:8:8, 7 16-bit float
  uint32_t destFormat;
  uint32_t endian;
  int32_t bias = 0;
  bool swap = false;
};

inline uint32_t Half(float f) { return surface_reference::FloatToHalf(f); }

// The source's texel (x, y) as four floats: 8-bit steps, or eighths for the float target.
inline void Texel(uint32_t colourFormat, uint32_t x, uint32_t y, float c[4]) {
  // Every value is a multiple of 1/8 from 0 to 1, which a half float holds exactly, so the upload
  // adds no rounding. At (5, 6) channel 0 is 11 % 9 = 2, giving 0.25.
  if (colourFormat == 7) {
    c[0] = static_cast<float>((x + y) % 9) / 8.0f;
    c[1] = static_cast<float>((x * 3) % 9) / 8.0f;
    c[2] = static_cast<float>((y * 5) % 9) / 8.0f;
    c[3] = static_cast<float>((x ^ y) % 9) / 8.0f;
    return;
  }
  const uint32_t b[4] = {(x * 3 + y) & 255, (y * 5 + x) & 255, (x ^ y) & 255, (255 - x) & 255};
  for (int i = 0; i < 4; ++i) c[i] = static_cast<float>(b[i]) / 255.0f;
}

inline std::vector<uint8_t> TargetBytes(uint32_t colourFormat, uint32_t width, uint32_t height) {
  const uint32_t bytes = colourFormat == 7 ? 8 : 4;
  std::vector<uint8_t> out(size_t{width} * height * bytes);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      float c[4];
      Texel(colourFormat, x, y, c);
      uint8_t* at = out.data() + (size_t{y} * width + x) * bytes;
      for (int i = 0; i < 4; ++i) {
        if (bytes == 8) {
          const uint16_t h = static_cast<uint16_t>(Half(c[i]));
          std::memcpy(at + 2 * i, &h, 2);
        } else {
          // Rounding returns the very step Texel divided by 255; truncation could lose one when
          // the product lands just below it.
          at[i] = static_cast<uint8_t>(std::lround(c[i] * 255.0f));
        }
      }
    }
  return out;
}

// The bytes must cover the target's whole host size, so build them with TargetBytes at hostWidth
// by hostHeight, not at the rectangle's size.
inline void Upload(const EdramTarget& target, const std::vector<uint8_t>& bytes) {
  surface_fixture::UploadImage(target.image.image, bytes.data(), bytes.size(), target.hostWidth, target.hostHeight);
}

inline uint32_t Swap(uint32_t word) { return __builtin_bswap32(word); }

// The copy registers of a resolve of (left, top)-(right, bottom) of colour target 0 (or the
// depth target) into kDest (or dest) at pitch 128.
inline void SetUpCopy(const ResolveCase& c, bool depthSource, int32_t left, int32_t top, int32_t right, int32_t bottom,
                      uint32_t control = 0, uint32_t dest = kDest) {
  uint32_t* v = renderer_harness::Registers().values;
  const std::vector<uint32_t> base = CopyRegisters(false);
  // 0x200E, 0x2205 and 0x2080 are zero in base, so copying them clears whatever an earlier set-up
  // left.
  for (uint32_t r : {0x2081u, 0x2082u, 0x200Eu, 0x200Fu, 0x2302u, 0x2205u, 0x2080u}) v[r] = base[r];
  v[0x2000] = kSurfacePitch;
  v[0x2001] = c.colourFormat << 16;
  v[0x2002] = 0x400;  // depth at tile 1024, 24-bit unorm
  v[0x2318] = (depthSource ? 4u : 0u) | control;
  v[0x2319] = dest;
  v[0x231A] = 64u << 16 | kSurfacePitch;
  // The mask keeps a negative bias inside its six bits: -1 becomes 0x3F; unmasked, its sign bits
  // would also set the swap bit at 24.
  v[0x231B] = c.endian | c.destFormat << 7 | (static_cast<uint32_t>(c.bias) & 0x3F) << 16 | (c.swap ? 1u << 24 : 0u);
  v[0x4800] = kVertices | 3;
  v[0x4801] = 6u << 2 | 2;
  const float xy[6] = {static_cast<float>(left),  static_cast<float>(top),    static_cast<float>(right),
                       static_cast<float>(top),   static_cast<float>(right),  static_cast<float>(bottom)};
  for (int i = 0; i < 6; ++i) surface_reference::WriteWord(surface_fixture::Guest(), kVertices + 4 * i, Swap(std::bit_cast<uint32_t>(xy[i])));
}

inline EdramTarget* ColourTarget(uint32_t colourFormat) {
  EdramTarget* target = nullptr;
  renderer_harness::OnCommandProcessor([&] {
    // Base 0 and this pitch match what SetUpCopy writes to 0x2001 and 0x2000; the case must use
    // the same colourFormat.
    target = GetEdramTarget(0, colourFormat, false, kSurfacePitch);
    SubmitAndWaitIdle();
  });
  return target;
}

inline void RunResolve() {
  renderer_harness::OnCommandProcessor([] {
    BeginCommandBuffer();
    Resolve();
    SubmitAndWaitIdle();
  });
}

// The guest words the reference expects at each destination word of the rectangle.
inline std::vector<std::pair<uint32_t, uint32_t>> ExpectedWords(const ResolveCase& c, uint32_t width, uint32_t height,
                                                                const float* depth, uint32_t dest = kDest) {
  const uint32_t b = surface_reference::ResolveBppLog2(c.destFormat);
  const float scale = std::ldexp(1.0f, c.bias);
  auto pixel = [&](uint32_t x, uint32_t y, float out[4]) {
    // One depth stands for the whole rectangle, and neither bias nor swap touches it.
    if (depth != nullptr) {
      out[0] = *depth;
      out[1] = out[2] = out[3] = 0;
      return;
    }
    Texel(c.colourFormat, x, y, out);
    for (int i = 0; i < 4; ++i) out[i] *= scale;
    if (c.swap) std::swap(out[0], out[2]);
  };
  std::vector<std::pair<uint32_t, uint32_t>> words;
  // A guest word holds four 1-byte, two 2-byte or one 4-byte texel, so width should be a multiple
  // of perWord: a width of 6 at one byte would also pack pixels 6 and 7.
  const uint32_t perWord = b == 0 ? 4 : b == 1 ? 2 : 1;
  // Texels are taken from (0, 0) on, so the case's source rectangle has to start there.
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; x += perWord) {
      const uint32_t at = dest + surface_reference::Tiled2DOffset(x, y, kSurfacePitch, b);
      float p[4];
      if (b == 3) {
        pixel(x, y, p);
        uint32_t w[2];
        surface_reference::ResolvePack64(c.destFormat, p, w);
        if (c.endian == 4) {  // the 64-bit value reversed; 5-7 swap each word as 2 does
          // With w = {0x11223344, 0x55667788} the guest holds 0x88776655 and then 0x44332211.
          words.emplace_back(at, Swap(w[1]));
          words.emplace_back(at + 4, Swap(w[0]));
        } else {
          words.emplace_back(at, surface_reference::Swap(w[0], c.endian));
          words.emplace_back(at + 4, surface_reference::Swap(w[1], c.endian));
        }
        continue;
      }
      uint32_t word = 0;
      if (b == 2) {
        pixel(x, y, p);
        // A depth source is packed as format 22 whatever destFormat says.
        word = surface_reference::ResolvePack32(depth != nullptr ? 22 : c.destFormat, p);
      } else if (b == 1) {
        for (uint32_t k = 0; k < 2; ++k) {
          pixel(x + k, y, p);
          word |= surface_reference::ResolvePack16(c.destFormat, p) << (16 * k);
        }
      } else {
        for (uint32_t k = 0; k < 4; ++k) {
          pixel(x + k, y, p);
          // Only channel 0 is kept, clamped and rounded: 0.5 gives 127.5 + 0.5 = 128.
          word |= static_cast<uint32_t>(p[0] <= 0 ? 0 : p[0] >= 1 ? 255 : static_cast<uint32_t>(p[0] * 255 + 0.5f)) << (8 * k);
        }
      }
      words.emplace_back(at, surface_reference::Swap(word, c.endian));
    }
  return words;
}

inline void ExpectGuestWords(const std::vector<std::pair<uint32_t, uint32_t>>& expected) {
  uint32_t wrong = 0;
  for (const auto& [address, word] : expected) {
    const uint32_t read = surface_reference::ReadWord(surface_fixture::Guest(), address);
    // Only the first five mismatches are printed, but wrong goes on counting for the final check.
    if (read != word && wrong++ < 5)
      ADD_FAILURE() << std::hex << "at " << address << ": " << read << ", expected " << word;
  }
  EXPECT_EQ(wrong, 0u) << "of " << expected.size();
}

}  // namespace resolve_fixture
