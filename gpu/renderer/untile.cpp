/*
 * Turns guest surfaces into linear host data with compute shaders, and works out how each dispatch
 * should run. One shader writes texture levels to a staging buffer or an image; the other writes
 * the front buffer, from guest memory or from the scaled pool. For a texture level, PlanUntile
 * checks whether the source can be read 16 bytes at a time, records the answer in the push
 * constants and returns group counts that fit only that answer. The pipelines live in one shared
 * object: MakeComputePipelines fills the general ones, and FrontFixedPipeline makes one for a
 * given scale on demand.
 */
#include "gpu/renderer/untile.h"

#include <fmt/format.h>

#include <vector>

#include "gpu/render_scale_glsl.h"
#include "gpu/renderer/memory_plan.h"
#include "gpu/renderer/renderer.h"
#include "gpu/renderer/tiling_glsl.h"

namespace gpu::renderer {
namespace {

// With runPart 0 an invocation handles one block, or one output word packed from several 1- or
// 2-byte blocks; otherwise it handles two rows of two 16-byte runs. Both ways must give the same
// words. In a row of five 1-byte blocks the second word has one valid block, so the run path masks
// it with 0xFF, while the other path stops its loop there. expand rounds to nearest: 5-bit 16
// gives (4080 + 15) / 31 = 132. The test on dstRowWords keeps a whole uvec4 store from spilling
// into the next row.
constexpr const char* kUntileBody = R"glsl(
layout(local_size_x = 8, local_size_y = 8) in;
#ifdef TO_IMAGE
layout(set = 0, binding = 1, r32ui) uniform writeonly uimage2D dstImage;
#else
layout(std430, set = 0, binding = 1) writeonly buffer Staging { uvec4 staging[]; };
#endif
layout(push_constant) uniform Push {
  uint srcBase; uint tiled; uint pitch; uint bpbLog2; uint offX; uint offY; uint width; uint height;
  uint endian; uint convert; uint dstWord; uint dstRowWords; uint z; uint heightAligned; uint runPart;
} pc;
// The runs' reads: 16 bytes at a time from the 128 MB part (or the whole memory) that holds them.
#ifdef SPLIT_MEMORY
layout(std430, set = 0, binding = 0) readonly buffer SharedRuns0 { uvec4 g_runs0[]; };
layout(std430, set = 0, binding = 13) readonly buffer SharedRuns1 { uvec4 g_runs1[]; };
layout(std430, set = 0, binding = 14) readonly buffer SharedRuns2 { uvec4 g_runs2[]; };
layout(std430, set = 0, binding = 15) readonly buffer SharedRuns3 { uvec4 g_runs3[]; };
uvec4 runLoad(uint address) {
  uint i = (address >> 4u) & 0x7FFFFFu;
  if (pc.runPart == 1u) return g_runs0[i];
  if (pc.runPart == 2u) return g_runs1[i];
  if (pc.runPart == 3u) return g_runs2[i];
  return g_runs3[i];
}
#else
layout(std430, set = 0, binding = 0) readonly buffer SharedRuns { uvec4 g_runs[]; };
uvec4 runLoad(uint address) { return g_runs[address >> 4u]; }
#endif

uint blockAddress(uint x, uint y) {
  uint bx = pc.offX + x;
  uint by = pc.offY + y;
  uint offset;
  if (pc.tiled == 1u) offset = tiled2D(bx, by, pc.pitch, pc.bpbLog2);
  else if (pc.tiled == 2u) offset = tiled3D(bx, by, pc.z, pc.pitch, pc.heightAligned, pc.bpbLog2);
  else offset = by * pc.pitch + (bx << pc.bpbLog2);
  return (pc.srcBase + offset) & 0x1FFFFFFFu;
}
uint readSwapped(uint address) { return swapWord(memLoad((address & 0x1FFFFFFFu) >> 2u), pc.endian); }
void store(uint x, uint y, uint v) {
#ifdef TO_IMAGE
  imageStore(dstImage, ivec2(x, y), uvec4(v, 0u, 0u, 0u));
#else
  uint w = pc.dstWord + y * pc.dstRowWords + x;
  staging[w >> 2u][w & 3u] = v;
#endif
}
// An n-bit channel to 8 bits, rounded.
uint expand(uint c, uint n) {
  uint m = (1u << n) - 1u;
  return (c * 255u + m / 2u) / m;
}

uvec4 swapWords(uvec4 v) {
  if (pc.endian == 0u) return v;
  if (pc.endian != 3u) v = ((v << 8u) & 0xFF00FF00u) | ((v >> 8u) & 0x00FF00FFu);
  if (pc.endian >= 2u) v = (v << 16u) | (v >> 16u);
  return v;
}
// The 16 bytes of row y from block x on, swapped: one run in guest memory (x << bpbLog2 and the
// level's offset a multiple of 16 bytes), or for 1-byte blocks two runs of 8.
uvec4 runWords(uint x, uint y) {
  if (pc.bpbLog2 == 0u) {
    uint a0 = blockAddress(x, y), a1 = blockAddress(x + 8u, y);
    uvec4 v0 = runLoad(a0), v1 = runLoad(a1);
    return swapWords(uvec4((a0 & 8u) != 0u ? v0.zw : v0.xy, (a1 & 8u) != 0u ? v1.zw : v1.xy));
  }
  return swapWords(runLoad(blockAddress(x, y)));
}
// Four output words from word x of row y on; words at or past the row's rowWords are stored
// only where the row has room for them up to the next multiple of four.
void store4(uint x, uint y, uvec4 v, uint rowWords) {
#ifdef TO_IMAGE
  for (uint k = 0u; k < 4u; ++k)
    if (x + k < rowWords) imageStore(dstImage, ivec2(x + k, y), uvec4(v[k], 0u, 0u, 0u));
#else
  uint w = pc.dstWord + y * pc.dstRowWords + x;
  if (((pc.dstWord | pc.dstRowWords) & 3u) == 0u && pc.dstRowWords >= ((rowWords + 3u) & ~3u)) {
    if (x < rowWords) staging[w >> 2u] = v;
  } else {
    for (uint k = 0u; k < 4u; ++k)
      if (x + k < rowWords) staging[(w + k) >> 2u][(w + k) & 3u] = v[k];
  }
#endif
}
uint convertElement(uint e) {
  uint r, g, b, al;
  if (pc.convert == 1u) {
    r = expand(e & 31u, 5u); g = expand((e >> 5u) & 63u, 6u); b = expand((e >> 11u) & 31u, 5u); al = 255u;
  } else if (pc.convert == 2u) {
    r = expand(e & 31u, 5u); g = expand((e >> 5u) & 31u, 5u); b = expand((e >> 10u) & 31u, 5u);
    al = (e & 0x8000u) != 0u ? 255u : 0u;
  } else {
    r = expand(e & 15u, 4u); g = expand((e >> 4u) & 15u, 4u); b = expand((e >> 8u) & 15u, 4u);
    al = expand((e >> 12u) & 15u, 4u);
  }
  return r | (g << 8u) | (b << 16u) | (al << 24u);
}
// One run of 16 source bytes of row y, its first block x, to its output words.
void untileRun(uint x, uint y, uint rowWords) {
  uvec4 v = runWords(x, y);
  if (pc.convert == 4u) {
    store4(x, y, floatBitsToUint(vec4(v >> 8u) / 16777215.0), rowWords);
  } else if (pc.convert != 0u) {
    uvec4 lo = uvec4(v.x & 0xFFFFu, v.x >> 16u, v.y & 0xFFFFu, v.y >> 16u);
    uvec4 hi = uvec4(v.z & 0xFFFFu, v.z >> 16u, v.w & 0xFFFFu, v.w >> 16u);
    store4(x, y, uvec4(convertElement(lo.x), convertElement(lo.y), convertElement(lo.z), convertElement(lo.w)),
           rowWords);
    store4(x + 4u, y, uvec4(convertElement(hi.x), convertElement(hi.y), convertElement(hi.z), convertElement(hi.w)),
           rowWords);
  } else {
    uint word = (x << pc.bpbLog2) >> 2u;
    if (pc.bpbLog2 < 2u) {
      // Elements past the width read as 0.
      uint n = 4u >> pc.bpbLog2;
      uint bits = 8u << pc.bpbLog2;
      for (uint k = 0u; k < 4u; ++k) {
        uint first = (word + k) * n;
        uint valid = pc.width > first ? min(pc.width - first, n) : 0u;
        if (valid < n) v[k] &= (1u << (valid * bits)) - 1u;
      }
    }
    store4(word, y, v, rowWords);
  }
}

void main() {
  uint gx = gl_GlobalInvocationID.x;
  uint gy = gl_GlobalInvocationID.y;
  if (pc.runPart != 0u) {
    // Two rows of two 16-byte runs an invocation.
    uint rowWords = pc.convert != 0u ? pc.width : ((pc.width << pc.bpbLog2) + 3u) >> 2u;
    uint runBlocks = 16u >> pc.bpbLog2;
    uint x = gx * 2u * runBlocks;
    if (x >= pc.width) return;
    for (uint r = 0u; r < 2u; ++r) {
      uint y = gy * 2u + r;
      if (y >= pc.height) return;
      untileRun(x, y, rowWords);
      if (x + runBlocks < pc.width) untileRun(x + runBlocks, y, rowWords);
    }
    return;
  }
  if (gy >= pc.height) return;
  if (pc.convert != 0u) {
    if (gx >= pc.width) return;
    uint a = blockAddress(gx, gy);
    uint w = readSwapped(a);
    if (pc.convert == 4u) {
      store(gx, gy, floatBitsToUint(float(w >> 8u) / 16777215.0));
      return;
    }
    store(gx, gy, convertElement((a & 2u) != 0u ? (w >> 16u) : (w & 0xFFFFu)));
  } else if (pc.bpbLog2 >= 2u) {
    if (gx >= pc.width) return;
    uint a = blockAddress(gx, gy);
    uint n = 1u << (pc.bpbLog2 - 2u);
    for (uint k = 0u; k < n; ++k) store(gx * n + k, gy, readSwapped(a + 4u * k));
  } else {
    uint n = 4u >> pc.bpbLog2;
    uint first = gx * n;
    if (first >= pc.width) return;
    uint bits = 8u << pc.bpbLog2;
    uint mask = (1u << bits) - 1u;
    uint word = 0u;
    for (uint k = 0u; k < n; ++k) {
      if (first + k >= pc.width) break;
      uint a = blockAddress(first + k, gy);
      word |= ((readSwapped(a) >> ((a & 3u) * 8u)) & mask) << (k * bits);
    }
    store(gx, gy, word);
  }
}
)glsl";

// The scaled path looks up the 4 KB page of the texel's address in s_table: 0 means no slot and
// gives a zero word, and any other value is the slot number plus one. It uses tiled addresses
// whatever pc.tiled says. At scale 3/2, host pixel 7 has quotient 2, hence texel 4, sample 1.
// tiledJoin must exclusive-or the low 12 bits, because row and column both set bit 7. The 16384
// limits in frontPart keep its byte extent within 32 bits; larger surfaces choose the part per
// word.
constexpr const char* kFrontUntileBody = R"glsl(
// Four pixels of a row an invocation: in the tiled layout x & 3 of a 32-bit texel selects a
// word of one 16-byte run, so the four words are neighbours in memory, and what depends on the
// row alone (its tiled part, its texel and sample row) is worked out once for the four.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 1, rgba8) uniform writeonly image2D frontImage;
layout(std430, set = 0, binding = 2) readonly buffer ScaledPool { uint s_pool[]; };
layout(std430, set = 0, binding = 3) readonly buffer ScaledTable { uint s_table[]; };
layout(push_constant) uniform Push {
  uint base; uint pitch; uint tiled; uint endian; uint format; uint swizzle; uint width; uint height;
  uint sx; uint sy; uint slotWords; uint scaled; uint denX; uint denY;
} pc;
#ifdef VT_FIXED_NUM_X
const uint kNumX = VT_FIXED_NUM_X;
const uint kDenX = VT_FIXED_DEN_X;
const uint kNumY = VT_FIXED_NUM_Y;
const uint kDenY = VT_FIXED_DEN_Y;
#define NUM_X kNumX
#define DEN_X kDenX
#define NUM_Y kNumY
#define DEN_Y kDenY
#else
#define NUM_X pc.sx
#define DEN_X pc.denX
#define NUM_Y pc.sy
#define DEN_Y pc.denY
#endif

// h / num without a per-invocation integer division by a pushed number (a software device
// divides lane by lane): the float quotient, put right by one step either way.
uint quotient(uint h, uint num) {
#ifdef VT_FIXED_NUM_X
  return h / num;
#else
  uint q = uint(float(h) / float(num));
  if (q * num > h) --q;
  else if ((q + 1u) * num <= h) ++q;
  return q;
#endif
}
// vtBlockTexel and vtBlockSample of host pixel h together.
uvec2 blockOf(uint h, uint num, uint den) {
  if (den > 2u) return uvec2(vtBlockTexel(h, num, den), vtBlockSample(h, num, den));
  uint q = quotient(h, num);
  return uvec2(q * den, h - q * num);
}
// tiled2D of 32-bit texels as the part of the row and the part of the column: their bits below
// the tile (bit 12) are apart but for the pipe's, which the two exclusive-or; the tile numbers add.
uint tiledRow(uint y, uint pitch) {
  return ((y & 1u) << 4u) | (((y >> 3u) & 1u) << 7u) | (((y >> 1u) & 7u) << 8u) | (((y >> 4u) & 1u) << 11u) |
         (((y >> 5u) * (pitch >> 5u)) << 12u);
}
uint tiledColumn(uint x) {
  return ((x & 3u) << 2u) | (((x >> 2u) & 1u) << 5u) | (((x >> 3u) & 3u) << 6u) | ((x >> 5u) << 12u);
}
uint tiledJoin(uint row, uint column) {
  return ((row ^ column) & 4095u) | ((row & ~4095u) + (column & ~4095u));
}
// Guest memory as 16-byte runs: four pixels from a column that is a multiple of 4 are one run
// (tiled: x & 3 selects the word of a run; linear: a pitch of whole runs), read at once.
#ifdef SPLIT_MEMORY
layout(std430, set = 0, binding = 0) readonly buffer SharedRuns0 { uvec4 g_runs0[]; };
layout(std430, set = 0, binding = 13) readonly buffer SharedRuns1 { uvec4 g_runs1[]; };
layout(std430, set = 0, binding = 14) readonly buffer SharedRuns2 { uvec4 g_runs2[]; };
layout(std430, set = 0, binding = 15) readonly buffer SharedRuns3 { uvec4 g_runs3[]; };
uvec4 runLoadIn(uint part, uint address) {
  uint i = (address >> 4u) & 0x7FFFFFu;
  if (part == 0u) return g_runs0[i];
  if (part == 1u) return g_runs1[i];
  if (part == 2u) return g_runs2[i];
  return g_runs3[i];
}
#else
layout(std430, set = 0, binding = 0) readonly buffer SharedRuns { uvec4 g_runs[]; };
uvec4 runLoadIn(uint part, uint address) { return g_runs[address >> 4u]; }
#endif

float channel(uint word, uint s, bool wide) {
  if (s >= 4u) return s == 4u ? 0.0 : 1.0;
  if (wide) return s == 3u ? float(word >> 30u) / 3.0 : float((word >> (10u * s)) & 1023u) / 1023.0;
  return float((word >> (8u * s)) & 255u) / 255.0;
}
vec4 colour(uint word) {
  word = swapWord(word, pc.endian);
  bool wide = pc.format == 7u || pc.format == 54u;
  return vec4(channel(word, pc.swizzle & 7u, wide), channel(word, (pc.swizzle >> 3u) & 7u, wide),
              channel(word, (pc.swizzle >> 6u) & 7u, wide), 1.0);
}

// The part of guest memory that the whole 1x surface lies in (memPartOf), from the push
// constants alone so that every invocation sees the same.
uint frontPart() {
  if (pc.width == 0u || pc.height == 0u || pc.width > 16384u || pc.height > 16384u || pc.pitch > 16384u) return 4u;
  uint lo = pc.base & 0x1FFFFFFFu;
  uint end = pc.tiled != 0u ? (((pc.height - 1u) >> 5u) * (pc.pitch >> 5u) + ((pc.width - 1u) >> 5u) + 1u) << 12u
                            : ((pc.height - 1u) * pc.pitch + pc.width) * 4u;
  return memPartOf(lo, lo + end - 1u);
}

void main() {
  uint y = gl_GlobalInvocationID.y;
  uint x0 = gl_GlobalInvocationID.x * 4u;
  if (x0 >= pc.width || y >= pc.height) return;
  uint n = min(pc.width - x0, 4u);
  uint words[4];
  if (pc.scaled == 0u) {
    uint part = frontPart();
    uint first = pc.base + (pc.tiled != 0u ? tiledJoin(tiledRow(y, pc.pitch), tiledColumn(x0)) : (y * pc.pitch + x0) * 4u);
#ifdef SPLIT_MEMORY
    bool onePart = part != 4u;
#else
    bool onePart = true;
#endif
    if (n == 4u && onePart && (first & 15u) == 0u) {
      uvec4 run = runLoadIn(part, first & 0x1FFFFFFFu);
      for (uint k = 0u; k < 4u; ++k) words[k] = run[k];
    } else {
      for (uint k = 0u; k < 4u; ++k) words[k] = k < n ? memLoadIn(part, ((first + 4u * k) & 0x1FFFFFFFu) >> 2u) : 0u;
    }
  } else {
    uvec2 by = blockOf(y, NUM_Y, DEN_Y);
    uint row = tiledRow(by.x, pc.pitch);
    uvec2 bx = blockOf(x0, NUM_X, DEN_X);
    for (uint k = 0u; k < 4u; ++k) {
      // The next host pixel: the next sample of the block, or the first of the next block.
      if (k > 0u) {
        if (DEN_X > 2u) bx = blockOf(x0 + k, NUM_X, DEN_X);
        else if (++bx.y == NUM_X) bx = uvec2(bx.x + DEN_X, 0u);
      }
      uint a = (pc.base + tiledJoin(row, tiledColumn(bx.x))) & 0x1FFFFFFFu;
      uint slot = k < n ? s_table[a >> 12u] : 0u;
      words[k] = slot == 0u ? 0u
                            : s_pool[(slot - 1u) * pc.slotWords +
                                     vtSampleWord((a & 4095u) >> 2u, bx.y, by.y, NUM_X, NUM_Y, DEN_X, DEN_Y)];
    }
  }
  for (uint k = 0u; k < n; ++k) imageStore(frontImage, ivec2(x0 + k, y), colour(words[k]));
}
)glsl";

// Guest memory, the output and, for the front buffer, the scaled pool and page table.
void MakeUntile(const std::string& source, VkDescriptorType output, bool front, const char* preamble,
                uint32_t pushBytes, ComputePipeline& out) {
  // Numbers and types must match the shader text. The output's type also has to agree with the
  // preamble: a storage image goes with TO_IMAGE or the front shader, a storage buffer with the
  // plain untile text.
  std::vector<VkDescriptorSetLayoutBinding> base = {ComputeBinding(0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER),
                                                    ComputeBinding(1, output)};
  // Only the front shader declares ScaledPool and ScaledTable, at these two numbers. Both belong
  // to the layout even when a dispatch reads unscaled memory, since pc.scaled is tested at run
  // time.
  if (front) {
    base.push_back(ComputeBinding(2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER));
    base.push_back(ComputeBinding(3, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER));
  }
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  // The pipeline is made from what this call leaves in bindings, not from base, whose numbers stop
  // at 3 while text built with SPLIT_MEMORY also declares 13 to 15.
  AddMemoryPartBindings(bindings, base.data(), static_cast<uint32_t>(base.size()));
  // The source already begins with its #version line, and GLSL allows only comments and white
  // space before that, so the defines travel as a separate argument instead of being joined on in
  // front.
  CreateComputePipeline(source, bindings.data(), static_cast<uint32_t>(bindings.size()), pushBytes, out.setLayout,
                        out.layout, out.pipeline, preamble);
}

}  // namespace

// The one set of pipelines that the functions below fill and read. It is built on the first call,
// and the reference stays good for the rest of the program, but the handles inside can change when
// FrontFixedPipeline meets a new scale.
UntilePipelines& TheUntilePipelines() {
  static UntilePipelines pipelines;
  return pipelines;
}

// The order matters, as GLSL needs a function declared before its use: the body calls memLoad,
// tiled2D, tiled3D and swapWord. TO_IMAGE is left out of the text, so one string serves both
// outputs. GUEST_MEMORY_WRITE is not defined either, which makes the guest memory read-only here.
const std::string& UntileShaderSource() {
  static const std::string source = std::string("#version 460\n") + kGuestMemoryGlsl + kTilingGlsl + kUntileBody;
  return source;
}

// The scale helpers must come before the body, which calls vtBlockTexel, vtBlockSample and
// vtSampleWord. The general and the fixed-scale pipelines share this text and differ only in their
// preamble.
const std::string& FrontUntileShaderSource() {
  static const std::string source =
      std::string("#version 460\n") + kGuestMemoryGlsl + kTilingGlsl + kRenderScaleGlsl + kFrontUntileBody;
  return source;
}

// Words that one output row holds, by the same rule as rowWords in the shader's run path; the two
// must change together.
uint32_t UntileRowWords(uint32_t widthBlocks, uint32_t bpbLog2, uint32_t convert) {
  // A conversion writes one 32-bit word a block, even from a 2-byte source.
  if (convert != 0) return widthBlocks;
  if (bpbLog2 >= 2) return widthBlocks << (bpbLog2 - 2);
  // Small blocks are packed four or two to a word, and a part-filled last word counts: five 1-byte
  // blocks need (5 + 3) / 4 = 2 words.
  const uint32_t perWord = 4u >> bpbLog2;
  return (widthBlocks + perWord - 1) / perWord;
}

// Invocations across for the path without runs. A block of 4 bytes or more takes one invocation,
// which loops over the block's words itself: ten 8-byte blocks make 20 words but need 10
// invocations. Smaller blocks take one invocation for each packed word.
uint32_t UntileInvocationsX(uint32_t widthBlocks, uint32_t bpbLog2, uint32_t convert) {
  return convert != 0 || bpbLog2 >= 2 ? widthBlocks : UntileRowWords(widthBlocks, bpbLog2, 0);
}

// The bytes from srcBase that an untile in runs may read: every block of the level's rows (and
// the rest of their last tile), or 0 when its rows don't keep runs aligned or the level doesn't
// fit its pitch.
uint64_t RunExtent(const UntilePush& p) {
  // Widened to 64 bits so that the shifts and products below can't wrap and make a huge level look
  // small.
  const uint64_t b = p.bpbLog2;
  // A linear pitch is in bytes. Unless it is a multiple of 16, later rows would start inside a
  // run, and runLoad drops the low four address bits. The sum is an upper bound, with 16 bytes
  // added for a last run that reaches past the width.
  if (p.tiled == 0)
    return p.pitch % 16 != 0 ? 0 : (uint64_t{p.offY} + p.height) * p.pitch + ((uint64_t{p.offX} + p.width) << b) + 16;
  // A tiled pitch is in blocks, and tiles are 32 blocks wide. A level wider than the pitch would
  // reach into tiles that the count below leaves out.
  if (p.pitch % 32 != 0 || p.offX + p.width > p.pitch) return 0;
  uint64_t tiles = 0;
  uint64_t shift = 6;
  if (p.tiled == 1) {
    // Rows are rounded up to whole tiles: 40 rows from offset 0 at a pitch of 64 take 2 rows of 2
    // tiles, so 4.
    tiles = (uint64_t{p.offY} + p.height + 31) / 32 * (p.pitch / 32);
  } else {
    // The 3D layout steps in groups of 16 rows and 4 slices, so the height must be whole groups,
    // and rows past it would land in the next group of slices.
    if (p.heightAligned % 16 != 0 || p.offY + p.height > p.heightAligned) return 0;
    // z counts from 0, and every slice group up to its own is included: z = 5 lies in the second
    // group, so two groups are counted.
    tiles = (uint64_t{p.z} / 4 + 1) * (p.heightAligned / 16) * (p.pitch / 32);
    // 3D addresses keep 7 inner bits where 2D ones keep 6, as in the shifts that build outer in
    // tiled3D and tiled2D.
    shift = 7;
  }
  // Follows the address formula, where oi >> 8 becomes the 4 KB page. Four 2D tiles of 4-byte
  // blocks give 1024 >> 8 = 4, plus one is 5 pages, or 20480 bytes. The extra page matters for
  // small blocks: a single tile of 1-byte blocks shifts down to 0, yet its bytes are spread
  // through a 4 KB page.
  return ((((tiles << shift) << b) >> 8) + 1) << 12;
}

// Fills in push.runPart from the other fields, which must be set beforehand. The dispatch has to
// use this push and these counts together: run-path counts with runPart 0 would leave most of a
// large level unwritten.
UntileGroups PlanUntile(UntilePush& push, bool splitMemory) {
  // Cleared first, so both early returns select the path without runs, even when the caller reuses
  // a push from an earlier level.
  push.runPart = 0;
  const uint32_t runBlocks = 16u >> push.bpbLog2;
  const uint64_t extent = RunExtent(push);
  // For 1-byte blocks the shader reads each run as two halves of 8 bytes with their own addresses,
  // so a start on a multiple of 8 is enough; larger blocks need the full 16.
  const uint32_t alignMask = push.bpbLog2 == 0 ? 7u : 15u;
  const uint64_t end = uint64_t{push.srcBase} + extent;
  // The limit on bpbLog2 also keeps runBlocks at 1 or more, so the division below can't be by
  // zero. The limit on end rules out levels whose addresses would wrap round to the start of guest
  // memory; the other path handles those by masking each address.
  const bool runs = push.width != 0 && push.height != 0 && push.bpbLog2 <= 4 && extent != 0 &&
                    push.srcBase % 16 == 0 && ((push.offX << push.bpbLog2) & alignMask) == 0 && end <= kGuestMemoryBytes;
  // Counts are rounded up to the shader's 8 by 8 groups: 100 by 50 blocks of 1 byte make 25
  // invocations across, so 4 by 7 groups. An empty level gives a zero count.
  if (!runs)
    return {(UntileInvocationsX(push.width, push.bpbLog2, push.convert) + 7) / 8, (push.height + 7) / 8};
  if (splitMemory) {
    const uint32_t part = push.srcBase >> 27;
    // end lies one past the last byte, hence the - 1: a level that stops exactly at a 128 MB
    // boundary still fits. One that crosses it can't use runs, because runLoad picks a single
    // binding for the whole dispatch.
    if (((end - 1) >> 27) != part)
      return {(UntileInvocationsX(push.width, push.bpbLog2, push.convert) + 7) / 8, (push.height + 7) / 8};
    // Stored plus one, since 0 already means no runs: memory part 0 is runPart 1, which the shader
    // reads through g_runs0.
    push.runPart = part + 1;
  } else {
    // With memory in one binding the shader only tests this for being nonzero.
    push.runPart = 1;
  }
  // An invocation covers two runs across and two rows down. For 100 by 50 blocks of 4 bytes,
  // runBlocks is 4, so (100 + 7) / 8 = 13 invocations across and 25 down, which make 2 by 4
  // groups.
  const uint32_t across = (push.width + 2 * runBlocks - 1) / (2 * runBlocks);
  return {(across + 7) / 8, ((push.height + 1) / 2 + 7) / 8};
}

// Defining VT_FIXED_NUM_X switches the front shader to constants, and the other three names are
// read under that same test, so all four must be written. The u suffix makes them unsigned
// literals, as the shader's uint arithmetic expects.
std::string FixedScalePreamble(const RenderScale& scale) {
  return fmt::format("#define VT_FIXED_NUM_X {}u\n#define VT_FIXED_DEN_X {}u\n#define VT_FIXED_NUM_Y {}u\n"
                     "#define VT_FIXED_DEN_Y {}u\n",
                     scale.xNum, scale.xDen, scale.yNum, scale.yDen);
}

// Keeps a single pipeline, for the last scale asked for. Callers that alternate between two scales
// would rebuild it each time and wait for the device. The reference names the same object after a
// rebuild, but a handle copied out of it earlier is then destroyed.
const ComputePipeline& FrontFixedPipeline(const RenderScale& scale) {
  UntilePipelines& p = TheUntilePipelines();
  if (!p.frontFixedMade || !(p.frontFixedScale == scale)) {
    // The old one may be in a submitted or the open command buffer: destroyed once all of
    // that work is done. Scale changes are rare, and the capture's image replacement waits too.
    if (p.frontFixedMade) {
      SubmitAndWaitIdle();
      DestroyComputePipeline(p.frontFixed);
      ++p.frontFixedDestroyed;
    }
    // Clears the destroyed handles before new ones are written.
    p.frontFixed = {};
    // The push constants keep the general pipeline's layout and size, so a caller fills the same
    // FrontUntilePush for either; the scale fields in it are simply not read by this variant.
    MakeUntile(FrontUntileShaderSource(), VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, true,
               FixedScalePreamble(scale).c_str(), sizeof(FrontUntilePush), p.frontFixed);
    // Set after the pipeline is made, so a match on scale means that the pipeline for it exists.
    p.frontFixedScale = scale;
    p.frontFixedMade = true;
  }
  return p.frontFixed;
}

// The fixed-scale pipeline isn't made here, as its scale is known only when it is asked for.
void MakeComputePipelines() {
  UntilePipelines& p = TheUntilePipelines();
  MakeUntile(UntileShaderSource(), VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, false, "", sizeof(UntilePush), p.toStaging);
  // Same text as the staging one. The define and the descriptor type must change together, since
  // TO_IMAGE turns binding 1 from a buffer into an image.
  MakeUntile(UntileShaderSource(), VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, false, "#define TO_IMAGE\n", sizeof(UntilePush),
             p.toImage);
  // With an empty preamble the scale comes from the push constants, so this one works for any
  // scale without a rebuild, at the cost of the float quotient and its correction in the shader.
  MakeUntile(FrontUntileShaderSource(), VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, true, "", sizeof(FrontUntilePush), p.front);
}

}  // namespace gpu::renderer
