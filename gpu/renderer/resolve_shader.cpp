// The resolve shader's text: one destination word (4 pixels of an 8-bit, 2 of a 16-bit format)
// at a time, four neighbouring words of a row an invocation (the coalesced variant one), the source target averaged or picked down to guest pixels at its scale,
// packed into the destination format, swapped and stored at its tiled address; optionally every
// host sample into the scaled pool's page slots, and a texel into cached textures.

#include "gpu/renderer/resolve_pipelines.h"

#include <string>

#include "gpu/depth24_glsl.h"
#include "gpu/render_scale_glsl.h"
#include "gpu/renderer/tiling_glsl.h"

namespace gpu::renderer {
namespace {

// GLSL wants #version ahead of all other code, so this piece goes first. The extension allows
// texelFetch on `src`, which is a plain texture2D with no sampler. GUEST_MEMORY_WRITE has to be
// defined before the guest memory text, which ResolveShaderSource appends straight after this.
constexpr const char* kHead = R"glsl(#version 460
#extension GL_EXT_samplerless_texture_functions : require
#define GUEST_MEMORY_WRITE
)glsl";

// The Push block must match ResolvePush field by field. The vectors need 8-byte alignment here but
// only 4 in C++, so a single scalar added ahead of srcSize would move the two layouts apart.
// TEX_OFFSET's fields begin at byte 108 and SCALED_FUSE's at 116.
constexpr const char* kBody = R"glsl(
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 1) uniform texture2D src;
layout(std430, set = 0, binding = 2) buffer ScaledPool { uint s_pool[]; };
layout(std430, set = 0, binding = 3) readonly buffer ScaledTable { uint s_table[]; };
layout(set = 0, binding = 4, r32ui) uniform writeonly uimage2D t_image;
#ifdef SCALED_FUSE
layout(set = 0, binding = 5, r32ui) uniform writeonly uimage2D h_image;
#endif
layout(push_constant) uniform Push {
  ivec2 origin; uvec2 size; uint destBase; uint destPitch; uint format; uint endian; uint flags; float expScale;
  uvec2 srcSize; ivec2 srcOrigin; uvec2 scale; uint scaledWrite; uint slotWords; uvec2 den; ivec2 srcGuest;
  uint texWrite; uint texEndian; uint texConvert; uint texWidth; uint texHeight;
#ifdef TEX_OFFSET
  uint texX; uint texY;
#endif
#ifdef SCALED_FUSE
  uint hostWrite; int hostX; int hostY; uint hostWidth; uint hostHeight; uint hostEndian; uint hostConvert;
#endif
} P;

#ifdef VT_FIXED_NUM_X
const uvec2 kNum = uvec2(VT_FIXED_NUM_X, VT_FIXED_NUM_Y);
const uvec2 kTexelDen = uvec2(VT_FIXED_DEN_X, VT_FIXED_DEN_Y);
#define NUM kNum
#define TDEN kTexelDen
#else
#define NUM P.scale
#define TDEN uvec2(P.den.x > 2u ? P.den.x : kDen.x, P.den.y > 2u ? P.den.y : kDen.y)
#endif

#ifndef COALESCED
// Guest memory as 16-byte runs, for stores of four neighbouring words at once.
#ifdef SPLIT_MEMORY
layout(std430, set = 0, binding = 0) buffer SharedRuns0 { uvec4 g_runs0[]; };
layout(std430, set = 0, binding = 13) buffer SharedRuns1 { uvec4 g_runs1[]; };
layout(std430, set = 0, binding = 14) buffer SharedRuns2 { uvec4 g_runs2[]; };
layout(std430, set = 0, binding = 15) buffer SharedRuns3 { uvec4 g_runs3[]; };
void runStoreIn(uint part, uint address, uvec4 v) {
  uint i = (address >> 4u) & 0x7FFFFFu;
  if (part == 0u) g_runs0[i] = v;
  else if (part == 1u) g_runs1[i] = v;
  else if (part == 2u) g_runs2[i] = v;
  else g_runs3[i] = v;
}
#else
layout(std430, set = 0, binding = 0) buffer SharedRuns { uvec4 g_runs[]; };
void runStoreIn(uint part, uint address, uvec4 v) { g_runs[address >> 4u] = v; }
#endif
#endif

#ifdef COALESCED
shared uint g_samples[64 * 16];
shared uint g_offsets[64];
#endif

bool depthSource() { return (P.flags & 2u) != 0u; }
uint bppLog2(uint f) {
  if (f == 26u || f == 32u || f == 34u || f == 37u) return 3u;
  if (f == 3u || f == 4u || f == 10u || f == 15u || f == 24u || f == 30u) return 1u;
  if (f == 2u) return 0u;
  return 2u;
}
vec4 load(ivec2 p) { return texelFetch(src, clamp(p, ivec2(0), ivec2(P.srcSize) - 1), 0); }
vec4 adjust(vec4 c) {
  if (depthSource()) return c;
  c *= P.expScale;
  return (P.flags & 1u) != 0u ? c.bgra : c;
}
bool floatFormat(uint f) { return f == 30u || f == 31u || f == 32u || f == 33u || f == 34u || f == 36u || f == 37u; }
uint unorm(float v, float m) { return uint(clamp(v, 0.0, 1.0) * m + 0.5); }

// The guest pixel (x, y) of the rectangle.
vec4 guestPixel(uint x, uint y) {
#ifdef VT_TEXEL
  uvec2 g = uvec2(ivec2(x, y) + P.srcGuest);
  if (depthSource())
    return load(ivec2(vtCenterHost(g.x, NUM.x, TDEN.x), vtCenterHost(g.y, NUM.y, TDEN.y)));
  // From the first host pixel the guest pixel overlaps: on a texel axis the host edge is the
  // first pixel whose centre lies in it, and starting there would drop a partly covered
  // pixel's weight (the sum falling short of the numerators' product).
  vec4 sum = vec4(0.0);
  for (uint hy = g.y * NUM.y / TDEN.y; hy < vtHostSize(g.y + 1u, NUM.y, TDEN.y); ++hy)
    for (uint hx = g.x * NUM.x / TDEN.x; hx < vtHostSize(g.x + 1u, NUM.x, TDEN.x); ++hx)
      sum += load(ivec2(hx, hy)) * float(vtOverlap(g.x, hx, NUM.x, TDEN.x) * vtOverlap(g.y, hy, NUM.y, TDEN.y));
  return adjust(sum / float(NUM.x * NUM.y));
#else
  if (kDen.x * kDen.y > 1u) {
    if (depthSource())
      return load(P.srcOrigin + ivec2(vtCenterHost(x, P.scale.x, kDen.x), vtCenterHost(y, P.scale.y, kDen.y)));
    vec4 sum = vec4(0.0);
    for (uint hy = vtHostEdge(y, P.scale.y, kDen.y); hy < vtHostSize(y + 1u, P.scale.y, kDen.y); ++hy)
      for (uint hx = vtHostEdge(x, P.scale.x, kDen.x); hx < vtHostSize(x + 1u, P.scale.x, kDen.x); ++hx)
        sum += load(P.srcOrigin + ivec2(hx, hy)) *
               float(vtOverlap(x, hx, P.scale.x, kDen.x) * vtOverlap(y, hy, P.scale.y, kDen.y));
    return adjust(sum / float(P.scale.x * P.scale.y));
  }
  ivec2 at = P.srcOrigin + ivec2(x * P.scale.x, y * P.scale.y);
  if (depthSource()) return load(at);
  // One host pixel a guest pixel: the sum of one divided by one is that pixel, but for the sign
  // of a zero (0.0 + -0.0 is 0.0), which only float formats keep.
  if (P.scale.x == 1u && P.scale.y == 1u && !floatFormat(P.format)) return adjust(load(at));
  vec4 sum = vec4(0.0);
  for (uint j = 0u; j < P.scale.y; ++j)
    for (uint i = 0u; i < P.scale.x; ++i) sum += load(at + ivec2(i, j));
  return adjust(sum / float(P.scale.x * P.scale.y));
#endif
}

uint pack32(vec4 c, uint f) {
  if (f == 6u || f == 14u) return packUnorm4x8(c);
  if (f == 7u)
    return unorm(c.r, 1023.0) | (unorm(c.g, 1023.0) << 10u) | (unorm(c.b, 1023.0) << 20u) | (unorm(c.a, 3.0) << 30u);
  if (f == 22u || f == 23u) return packDepth24(c.r) << 8u;
  if (f == 25u) return packSnorm2x16(c.rg);
  if (f == 31u) return packHalf2x16(c.rg);
  if (f == 33u || f == 36u) return floatBitsToUint(c.r);
  return packUnorm4x8(c);
}
uint pack16(vec4 c, uint f) {
  if (f == 3u) return unorm(c.r, 31.0) | (unorm(c.g, 31.0) << 5u) | (unorm(c.b, 31.0) << 10u) | (unorm(c.a, 1.0) << 15u);
  if (f == 4u) return unorm(c.r, 31.0) | (unorm(c.g, 63.0) << 5u) | (unorm(c.b, 31.0) << 11u);
  if (f == 15u) return unorm(c.r, 15.0) | (unorm(c.g, 15.0) << 4u) | (unorm(c.b, 15.0) << 8u) | (unorm(c.a, 15.0) << 12u);
  if (f == 10u) return unorm(c.r, 255.0) | (unorm(c.g, 255.0) << 8u);
  if (f == 30u) return packHalf2x16(vec2(c.r, 0.0)) & 0xFFFFu;
  return unorm(c.r, 65535.0);
}
uint reverse(uint v) { return swapWord(v, 2u); }
// The word of guest pixels from (gx, gy) on of a format of 8, 16 or 32 bits, before its swap.
uint packedWord(uint gx, uint gy, uint b) {
  if (b == 2u) return pack32(guestPixel(gx, gy), P.format);
  if (b == 1u) return pack16(guestPixel(gx, gy), P.format) | (pack16(guestPixel(gx + 1u, gy), P.format) << 16u);
  uint v = 0u;
  for (uint k = 0u; k < 4u; ++k) v |= unorm(guestPixel(gx + k, gy).r, 255.0) << (8u * k);
  return v;
}
uint texelValue(uint v, uint e, uint convert) {
  v = swapWord(v, e);
  return convert == 4u ? floatBitsToUint(unpackDepth24(v)) : v;
}
// The fused store of a 32-bit destination word into the cached texture that holds this memory.
void texelStore(uint x, uint y, uint stored) {
  if (P.texWrite == 0u) return;
#ifdef TEX_OFFSET
  uvec2 t = uvec2(x + P.texX, y + P.texY);
#else
  uvec2 t = uvec2(x, y);
#endif
  if (t.x < P.texWidth && t.y < P.texHeight)
    imageStore(t_image, ivec2(t), uvec4(texelValue(stored, P.texEndian, P.texConvert), 0u, 0u, 0u));
}

// The part of guest memory that every destination word lies in (memPartOf): the rectangle's
// first and last tiles bound its addresses. From the push constants alone, so uniform.
uint destPart() {
  if (P.size.x == 0u || P.size.y == 0u || P.origin.x < 0 || P.origin.y < 0) return 4u;
  uint b = bppLog2(P.format);
  uint x0 = uint(P.origin.x), y0 = uint(P.origin.y);
  uint x1 = x0 + P.size.x - 1u, y1 = y0 + P.size.y - 1u;
  if (x1 > 16384u || y1 > 16384u || P.destPitch > 16384u) return 4u;
  uint tiles = P.destPitch >> 5u;
  uint first = (y0 >> 5u) * tiles + (x0 >> 5u), last = (y1 >> 5u) * tiles + (x1 >> 5u);
  uint base = P.destBase & 0x1FFFFFFFu;
  uint lo = base + ((first << (10u + b)) & ~4095u);
  uint hi = base + ((((last + 1u) << (10u + b)) + 4095u) & ~4095u) - 1u;
  return memPartOf(lo, hi);
}

// The destination word `id` (in words along x, pixels down); `part` as destPart gives.
void resolveWord(uvec2 id, uint part) {
  uint b = bppLog2(P.format);
  uint perInvocation = b == 0u ? 4u : (b == 1u ? 2u : 1u);
#ifdef COALESCED
  uint l = gl_LocalInvocationIndex;
#endif
  uint gx = id.x * perInvocation;
  uint gy = id.y;
  bool inside = gx < P.size.x && gy < P.size.y;
#ifndef COALESCED
  if (!inside) return;
#endif
  uint x = uint(P.origin.x) + gx;
  uint y = uint(P.origin.y) + gy;
  uint word = ((P.destBase + tiled2D(x, y, P.destPitch, b)) & 0x1FFFFFFFu) >> 2u;
  // At a whole scale the samples written to the pool are the host pixels of the guest pixel's
  // average, in the same order: summed as they are read, each is fetched once.
  bool averaged = false;
  vec4 sum = vec4(0.0);

  // Every host sample of the texel into its page slot of the scaled pool.
  if (b == 2u && P.scaledWrite != 0u) {
    uint a = word * 4u;
    uint slot = inside ? s_table[a >> 12u] : 0u;
    uint k = (a & 4095u) / 4u;
    uint subX = vtSubX(k, kDen.x);
    uint subY = vtSubY(k, kDen.y);
    uint strideX = vtStride(NUM.x, TDEN.x);
    uint s = strideX * vtStride(NUM.y, TDEN.y);
    uint o = (slot - 1u) * P.slotWords + vtBlockIndex(k, kDen.x, kDen.y) * s;
#ifdef VT_TEXEL
    uint i0 = vtSampleLo(subX, NUM.x, TDEN.x), i1 = vtSampleHi(subX, NUM.x, TDEN.x);
    uint j0 = vtSampleLo(subY, NUM.y, TDEN.y), j1 = vtSampleHi(subY, NUM.y, TDEN.y);
#else
    uint i0 = vtHostEdge(subX, P.scale.x, kDen.x), i1 = vtHostEdge(subX + 1u, P.scale.x, kDen.x);
    uint j0 = vtHostEdge(subY, P.scale.y, kDen.y), j1 = vtHostEdge(subY + 1u, P.scale.y, kDen.y);
#endif
    bool toPool = slot != 0u;
#ifdef SCALED_FUSE
    if (P.hostWrite == 2u) toPool = false;
    bool toHost = inside && P.hostWrite != 0u && int(x) + P.hostX < int(P.hostWidth) && int(y) + P.hostY < int(P.hostHeight);
#endif
#ifdef COALESCED
    uint block = vtBlockIndex(l, kDen.x, kDen.y);
    if (subX == 0u && subY == 0u) g_offsets[block] = toPool ? o : 0xFFFFFFFFu;
#endif
#ifndef VT_TEXEL
    averaged = kDen.x * kDen.y == 1u && inside && !depthSource();
#endif
    if (slot != 0u || inside) {
      for (uint j = j0; j < j1; ++j)
        for (uint i = i0; i < i1; ++i) {
          if (!inside) continue;
#ifdef VT_TEXEL
          ivec2 at = ivec2(vtSampleHost(uint(P.srcGuest.x) + gx, subX, i, NUM.x, TDEN.x),
                           vtSampleHost(uint(P.srcGuest.y) + gy, subY, j, NUM.y, TDEN.y));
#else
          ivec2 at = P.srcOrigin + ivec2(vtHostEdge(gx, P.scale.x, kDen.x), vtHostEdge(gy, P.scale.y, kDen.y)) -
                     ivec2(i0, j0) + ivec2(i, j);
#endif
          vec4 texel = load(at);
          if (averaged) sum += texel;
          uint sampleWord = swapWord(pack32(adjust(texel), P.format), P.endian);
#ifdef COALESCED
          g_samples[block * s + j * strideX + i] = sampleWord;
#else
          if (toPool) s_pool[o + j * strideX + i] = sampleWord;
#endif
#ifdef SCALED_FUSE
          if (toHost) {
            uint hx = vtReaderHost(x + uint(P.hostX), subX, i, NUM.x, TDEN.x);
            uint hy = vtReaderHost(y + uint(P.hostY), subY, j, NUM.y, TDEN.y);
            if (hx != kVtNoHost && hy != kVtNoHost)
              imageStore(h_image, ivec2(hx, hy), uvec4(texelValue(sampleWord, P.hostEndian, P.hostConvert), 0u, 0u, 0u));
          }
#endif
        }
    }
#ifdef COALESCED
    barrier();
    uint total = 64u / (kDen.x * kDen.y) * s;
    if ((s & (s - 1u)) == 0u) {
      // A block of a power of two samples (2x: 4): shifts, not a division a lane.
      uint shift = findLSB(s);
      for (uint q = l; q < total; q += 64u) {
        uint offset = g_offsets[q >> shift];
        if (offset != 0xFFFFFFFFu) s_pool[offset + (q & (s - 1u))] = g_samples[q];
      }
    } else {
      for (uint q = l; q < total; q += 64u) {
        uint offset = g_offsets[q / s];
        if (offset != 0xFFFFFFFFu) s_pool[offset + q % s] = g_samples[q];
      }
    }
#endif
  }
  if (!inside) return;

  uint stored;
  if (b == 3u) {
    vec4 c = guestPixel(gx, gy);
    uint w0, w1;
    if (P.format == 26u) { w0 = packSnorm2x16(c.rg); w1 = packSnorm2x16(c.ba); }
    else if (P.format == 32u) { w0 = packHalf2x16(c.rg); w1 = packHalf2x16(c.ba); }
    else { w0 = floatBitsToUint(c.r); w1 = floatBitsToUint(c.g); }
    if (P.endian == 4u) { uint t = reverse(w1); w1 = reverse(w0); w0 = t; }
    else { w0 = swapWord(w0, P.endian); w1 = swapWord(w1, P.endian); }
    if ((P.flags & 4u) == 0u) { memStoreIn(part, word, w0); memStoreIn(part, word + 1u, w1); }
    return;
  }
  stored = swapWord(averaged ? pack32(adjust(sum / float(P.scale.x * P.scale.y)), P.format) : packedWord(gx, gy, b),
                    P.endian);
  if ((P.flags & 4u) == 0u) memStoreIn(part, word, stored);
  if (b == 2u) texelStore(x, y, stored);
}

#ifndef COALESCED
// The four destination words from word `id` on when they are one aligned 16-byte run of guest
// memory and all inside: 32-bit pixels from a column that is a multiple of 4, or 16-bit from
// one of 8 (x & 3, x & 7 select the bytes of a run in the tiled layout), and no pool writes. The
// address is worked out once and the four words stored at once; false leaves them to
// resolveWord.
bool resolveRun(uvec2 id, uint part) {
  uint b = bppLog2(P.format);
  if ((b != 2u && b != 1u) || (b == 2u && P.scaledWrite != 0u) || P.origin.x < 0 || (P.destBase & 15u) != 0u)
    return false;
#ifdef SPLIT_MEMORY
  if (part == 4u) return false;
#endif
  uint perWord = b == 2u ? 1u : 2u;
  uint gx = id.x * perWord;
  uint gy = id.y;
  uint x = uint(P.origin.x) + gx;
  if ((x & (4u * perWord - 1u)) != 0u || gx + 4u * perWord > P.size.x || gy >= P.size.y) return false;
  uint y = uint(P.origin.y) + gy;
  uvec4 v;
  for (uint k = 0u; k < 4u; ++k) v[k] = swapWord(packedWord(gx + k * perWord, gy, b), P.endian);
  if ((P.flags & 4u) == 0u) runStoreIn(part, (P.destBase + tiled2D(x, y, P.destPitch, b)) & 0x1FFFFFFFu, v);
  if (b == 2u)
    for (uint k = 0u; k < 4u; ++k) texelStore(x + k, y, v[k]);
  return true;
}
#endif

void main() {
  uint part = destPart();
#ifdef COALESCED
  uint l = gl_LocalInvocationIndex;
  resolveWord(uvec2(gl_WorkGroupID.x * 32u + ((l & 3u) | ((l >> 3u) << 2u)), gl_WorkGroupID.y * 2u + ((l >> 2u) & 1u)),
              part);
#else
  // Four neighbouring words of a row an invocation: what depends on the row alone is worked
  // out once for them, and a group's invocations are fewer.
  uvec2 id = uvec2(gl_GlobalInvocationID.x * 4u, gl_GlobalInvocationID.y);
  if (resolveRun(id, part)) return;
  for (uint k = 0u; k < 4u; ++k) resolveWord(id + uvec2(k, 0u), part);
#endif
}
)glsl";

}  // namespace

// The text is the same for all variants; they differ only in the header that CreateResolvePipeline
// passes beside it. The returned reference stays valid for the run.
const std::string& ResolveShaderSource() {
  // Joined once, on the first call. The order matters: GLSL needs a function declared before it is
  // used, and the body calls the memory, tiling, scale and depth helpers, so it comes last.
  static const std::string source =
      std::string(kHead) + kGuestMemoryGlsl + kTilingGlsl + kRenderScaleGlsl + gpu::kDepth24Glsl + kBody;
  return source;
}

}  // namespace gpu::renderer
