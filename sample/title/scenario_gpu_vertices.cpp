// Scene "gpu_vertices": the draw's index and vertex data, a layout every 20 frames (six, 130
// frames). Each frame is cleared black, drawn, fenced (a memory write after the draws that the
// guest waits for), then resolved into the front buffer; where a layout rewrites its data it
// does so between the fence and the resolve, so the picture shows the data as it was at the
// draw:
//   0 auto-indexed list, strip, fan and quad list;
//   1 triangle lists from 16-bit and from 32-bit indices, each in the four endian modes;
//   2 strips with restart index 0xFFFF (kept 16-bit) and 0x1234 (widened), and a list whose
//     16-bit indices hold 0xFFFF with restart off (widened), read from the end of a 1 MB buffer;
//   3 a rectangle list reading its indices from memory; after the fence the guest rewrites its
//     small vertex buffer and its indices;
//   4 a quad list of indices 100 to 199 over a 1 MB vertex buffer (narrowed with
//     DFMNW_NARROW_VERTICES=1);
//   5 a list from a 128 KB vertex buffer (watched and guarded, not copied); after the fence the
//     guest rewrites it, which waits in the write guard for the GPU.
// Vertices are (x, y, 0.5, 1) big-endian in clip space, 16 bytes each. Returns 0, or the step
// that failed.

#include <cstdint>
#include <cstring>
#include <vector>

#include "gpu/guest_words.h"
#include "sample/title/gpu_scene_ring.h"
#include "sample/title/renderer_scene.h"
#include "sample/title/scenarios.h"

namespace {

using namespace sample::renderer_scene;

constexpr uint32_t kLayouts = 6;
constexpr uint32_t kFramesEach = 20;
constexpr uint32_t kFrames = 130;
constexpr uint32_t kTriangleList = 4, kTriangleStrip = 6, kFan = 5, kRectangleList = 8, kQuadList = 13;
constexpr uint32_t kLargeBytes = 1u << 20;   // 65,536 vertices
constexpr uint32_t kGuardedBytes = 128 * 1024;

struct Rect {
  float x0, y0, x1, y1;  // guest pixels
};

struct Buffers {
  uint32_t small = 0;    // 4 KB of vertices: 256
  uint32_t indices = 0;  // 4 KB
  uint32_t large = 0;
  uint32_t guarded = 0;
  uint32_t fence = 0;
};

// The corners in the order `type` draws the rectangle whole.
std::vector<std::pair<float, float>> Corners(uint32_t type, const Rect& r) {
  const std::pair<float, float> tl{r.x0, r.y0}, tr{r.x1, r.y0}, bl{r.x0, r.y1}, br{r.x1, r.y1};
  switch (type) {
    case kTriangleList: return {tl, tr, bl, tr, br, bl};
    case kTriangleStrip: return {tl, tr, bl, br};
    case kRectangleList: return {tl, tr, bl};
    default: return {tl, tr, br, bl};  // fan, quad list
  }
}

// The corners as vertices from index `first` of the buffer at `buffer`; how many.
uint32_t PutVertices(uint8_t* base, uint32_t buffer, uint32_t first, uint32_t type, const Rect& r) {
  uint32_t at = buffer + 16 * first;
  const auto corners = Corners(type, r);
  for (const auto& [x, y] : corners) {
    const float xyzw[4] = {X(x), Y(y), 0.5f, 1.0f};
    for (float f : xyzw) {
      uint32_t bits;
      std::memcpy(&bits, &f, 4);
      PPC_STORE_U32(at, bits);
      at += 4;
    }
  }
  return static_cast<uint32_t>(corners.size());
}

// Indices as the guest stores them for the endian mode: the renderer's read undoes it.
void PutIndices(uint8_t* base, uint32_t at, const std::vector<uint32_t>& indices, bool wide, uint32_t endian) {
  for (uint32_t v : indices) {
    if (wide) {
      const uint32_t w = gpu::EndianSwap(v, endian);
      std::memcpy(base + at, &w, 4);
      at += 4;
    } else {
      const auto h = static_cast<uint16_t>(endian == 1 || endian == 2 ? __builtin_bswap16(static_cast<uint16_t>(v)) : v);
      std::memcpy(base + at, &h, 2);
      at += 2;
    }
  }
}

void Fetch(Frame& f, uint32_t buffer, uint32_t bytes) { f.W().Registers(0x4800, {buffer | 3u, bytes | 2u}); }
void DrawAuto(Frame& f, uint32_t type, uint32_t count) { f.W().Command(0x22, {0, type | 2u << 6 | count << 16}); }
void DrawIndexed(Frame& f, uint32_t type, uint32_t count, uint32_t address, bool wide, uint32_t endian) {
  f.W().Command(0x22, {0, type | (wide ? 1u << 11 : 0u) | count << 16, address, endian << 30 | count});
}

void Layout(Frame& f, uint8_t* base, uint32_t layout, const Buffers& b) {
  switch (layout) {
    case 0: {
      const struct {
        uint32_t type;
        Rect rect;
        float rgb[3];
      } draws[] = {{kTriangleList, {100, 100, 300, 200}, {1, 0, 0}},
                   {kTriangleStrip, {400, 100, 600, 200}, {0, 1, 0}},
                   {kFan, {700, 100, 900, 200}, {0, 0, 1}},
                   {kQuadList, {1000, 100, 1200, 200}, {1, 1, 0}}};
      uint32_t first = 0;
      for (const auto& d : draws) {
        const uint32_t n = PutVertices(base, b.small, first, d.type, d.rect);
        Fetch(f, b.small + 16 * first, 16 * n);
        f.Colour(d.rgb[0], d.rgb[1], d.rgb[2]);
        DrawAuto(f, d.type, n);
        first += n;
      }
      break;
    }
    case 1: {
      const float colours[8][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0},
                                   {0, 1, 1}, {1, 0, 1}, {1, 1, 1}, {128 / 255.0f, 128 / 255.0f, 128 / 255.0f}};
      for (uint32_t k = 0; k < 8; ++k) {
        const bool wide = k >= 4;
        const uint32_t endian = k % 4;
        const float x0 = 100 + 280.0f * (k % 4), y0 = wide ? 300.0f : 100.0f;
        PutVertices(base, b.small, 6 * k, kTriangleList, {x0, y0, x0 + 200, y0 + 100});
        const uint32_t indices = b.indices + 64 * k;
        PutIndices(base, indices, {0, 1, 2, 3, 4, 5}, wide, endian);
        Fetch(f, b.small + 96 * k, 96);
        f.Colour(colours[k][0], colours[k][1], colours[k][2]);
        DrawIndexed(f, kTriangleList, 6, indices, wide, endian);
      }
      break;
    }
    case 2: {
      f.W().Registers(0x2205, {1u << 21});  // restart on
      for (uint32_t k = 0; k < 2; ++k) {
        const uint32_t restart = k == 0 ? 0xFFFF : 0x1234;
        const float y0 = k == 0 ? 100.0f : 300.0f;
        PutVertices(base, b.small, 8 * k, kTriangleStrip, {100, y0, 300, y0 + 100});
        PutVertices(base, b.small, 8 * k + 4, kTriangleStrip, {400, y0, 600, y0 + 100});
        const uint32_t indices = b.indices + 64 * k;
        PutIndices(base, indices, {0, 1, 2, 3, restart, 4, 5, 6, 7}, false, 2);
        f.W().Registers(0x2102, {0, restart});
        Fetch(f, b.small + 128 * k, 128);
        f.Colour(k == 0 ? 1.0f : 0.0f, k == 0 ? 0.0f : 1.0f, 0);
        DrawIndexed(f, kTriangleStrip, 9, indices, false, 2);
      }
      f.W().Registers(0x2205, {0});
      f.W().Registers(0x2102, {0, 0xFFFF});
      // 0xFFFF is a vertex here: the last of the 1 MB buffer.
      PutVertices(base, b.large, 0xFFFC, kQuadList, {700, 300, 900, 400});
      const uint32_t indices = b.indices + 128;
      PutIndices(base, indices, {0xFFFC, 0xFFFD, 0xFFFE, 0xFFFC, 0xFFFE, 0xFFFF}, false, 2);
      Fetch(f, b.large, kLargeBytes);
      f.Colour(0, 0, 1);
      DrawIndexed(f, kTriangleList, 6, indices, false, 2);
      break;
    }
    case 3: {
      PutVertices(base, b.small, 0, kRectangleList, {100, 100, 500, 400});
      PutIndices(base, b.indices, {0, 1, 2}, false, 2);
      Fetch(f, b.small, 48);
      f.Colour(1, 1, 1);
      DrawIndexed(f, kRectangleList, 3, b.indices, false, 2);
      break;
    }
    case 4: {
      uint32_t index = 100;
      for (uint32_t j = 0; j < 5; ++j)
        for (uint32_t i = 0; i < 5; ++i) {
          const float x0 = 100 + 100.0f * i, y0 = 100 + 100.0f * j;
          index += PutVertices(base, b.large, index, kQuadList, {x0, y0, x0 + 80, y0 + 80});
        }
      std::vector<uint32_t> indices;
      for (uint32_t k = 100; k < 200; ++k) indices.push_back(k);
      PutIndices(base, b.indices, indices, false, 2);
      Fetch(f, b.large, kLargeBytes);
      f.Colour(0, 1, 1);
      DrawIndexed(f, kQuadList, 100, b.indices, false, 2);
      break;
    }
    case 5:
      PutVertices(base, b.guarded, 0, kTriangleList, {300, 300, 700, 600});
      Fetch(f, b.guarded, kGuardedBytes);
      f.Colour(1, 0, 1);
      DrawAuto(f, kTriangleList, 6);
      break;
  }
}

// After the fence: the layouts whose data changes once drawn.
void Rewrite(uint8_t* base, uint32_t layout, const Buffers& b) {
  if (layout == 3) {
    PutVertices(base, b.small, 0, kRectangleList, {600, 100, 1000, 400});
    PutIndices(base, b.indices, {0, 0, 0}, false, 2);
  }
  if (layout == 5) PutVertices(base, b.guarded, 0, kTriangleList, {800, 100, 1000, 200});
}

uint32_t RunScene(PPCContext& ctx, uint8_t* base) {
  Ring ring;
  Buffers b;
  b.small = Allocate(ctx, base, 0x1000, 0x1000);
  b.indices = Allocate(ctx, base, 0x1000, 0x1000);
  b.large = Allocate(ctx, base, kLargeBytes, 0x1000);
  b.guarded = Allocate(ctx, base, kGuardedBytes, 0x1000);
  b.fence = Allocate(ctx, base, 0x1000, 0x1000);
  const uint32_t clear = Allocate(ctx, base, 0x1000, 0x1000);  // the clearing quad and the resolve
  if (!ring.Start(ctx, base) || b.small == 0 || b.indices == 0 || b.large == 0 || b.guarded == 0 || b.fence == 0 ||
      clear == 0)
    return 1;
  const uint32_t frames = sample::gpu_scene::SceneFrames(kFrames);
  for (uint32_t frame = 0; frame < frames; ++frame) {
    const uint32_t layout = (frame / kFramesEach) % kLayouts;
    std::vector<uint32_t> words;
    Frame f(words, clear);
    f.State(0);
    if (frame == 0) f.Shaders();
    f.W().Registers(0x2102, {0, 0xFFFF});
    f.Colour(0, 0, 0);
    f.Quad(base, 0, -1, 1, 1, -1);
    Layout(f, base, layout, b);
    f.W().Command(0x3D, {b.fence | 2u, frame + 1});
    if (!ring.Run(ctx, base, words)) return 2;
    for (int k = 0; k < sample::kGpuWaitSteps && PPC_LOAD_U32(b.fence) != frame + 1; ++k) Wait1Ms(ctx, base);
    if (PPC_LOAD_U32(b.fence) != frame + 1) return 4;
    Rewrite(base, layout, b);
    std::vector<uint32_t> resolve;
    Frame r(resolve, clear);
    r.ResolveToFront(base, 1, ring.front);
    if (!ring.Run(ctx, base, resolve)) return 2;
    if (!ring.Swap(ctx, base)) return 3;
  }
  return 0;
}

}  // namespace

PPC_FUNC_IMPL(sub_821EEC00) {
  ctx.r1.u64 -= 0x100;  // a frame with room for the 9th to 12th arguments
  const uint32_t failed = RunScene(ctx, base);
  ctx.r1.u64 += 0x100;
  ctx.r3.u64 = failed;
}
