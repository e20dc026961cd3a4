/*
 * Holds two blocks of GLSL that a shader's source pastes in ahead of its own body: access to guest
 * memory by word index, and the arithmetic for tiled addresses and byte order. A shader turns a
 * texel into a byte offset, adds the surface's base, shifts right by two to get the word index,
 * loads that word and then swaps it. The blocks don't call each other, but both must stand before
 * the code that calls them.
 */
#pragma once
// The GLSL copy of tiling.h and the guest-memory bindings that the renderer's compute shaders
// put in their text: binding 0 "SharedMemory" and, with SPLIT_MEMORY, bindings 13-15 for the
// other three 128 MB parts (word w lives in part w >> 25). A shader that stores into guest
// memory defines GUEST_MEMORY_WRITE before this text; others see it read only.
namespace gpu::renderer {

// Indices count 32-bit words, not bytes. With SPLIT_MEMORY the low 25 bits are the place within a
// part, so word 0x2000004 is g_mem1[4]. memLoadIn and memStoreIn take the part as given and drop
// the higher bits, so a wrong part reaches another word. Part 4 falls through to the choice per
// word: bytes 0x7FFFFFC to 0x8000003 cross from part 0 into part 1, so memPartOf gives 4.
inline constexpr const char* kGuestMemoryGlsl = R"glsl(
#ifdef GUEST_MEMORY_WRITE
#define VT_MEM_ACCESS
#else
#define VT_MEM_ACCESS readonly
#endif
layout(std430, set = 0, binding = 0) VT_MEM_ACCESS buffer SharedMemory { uint g_mem[]; };
#ifdef SPLIT_MEMORY
layout(std430, set = 0, binding = 13) VT_MEM_ACCESS buffer SharedMemory1 { uint g_mem1[]; };
layout(std430, set = 0, binding = 14) VT_MEM_ACCESS buffer SharedMemory2 { uint g_mem2[]; };
layout(std430, set = 0, binding = 15) VT_MEM_ACCESS buffer SharedMemory3 { uint g_mem3[]; };
uint memLoad(uint w) {
  uint i = w & 0x1FFFFFFu;
  switch (w >> 25) {
    case 0u: return g_mem[i];
    case 1u: return g_mem1[i];
    case 2u: return g_mem2[i];
    default: return g_mem3[i];
  }
}
#ifdef GUEST_MEMORY_WRITE
void memStore(uint w, uint v) {
  uint i = w & 0x1FFFFFFu;
  switch (w >> 25) {
    case 0u: g_mem[i] = v; break;
    case 1u: g_mem1[i] = v; break;
    case 2u: g_mem2[i] = v; break;
    default: g_mem3[i] = v; break;
  }
}
#endif
#else
uint memLoad(uint w) { return g_mem[w]; }
#ifdef GUEST_MEMORY_WRITE
void memStore(uint w, uint v) { g_mem[w] = v; }
#endif
#endif
// The part of guest memory that holds every byte of [lo, hi] (guest byte addresses below
// 512 MB), or 4 when they lie in two or more. A dispatch whose words share one part passes it,
// uniform, to memLoadIn and memStoreIn, which then take one binding instead of choosing per
// word (a software device otherwise reads or writes every binding for each word).
uint memPartOf(uint lo, uint hi) { return hi < 0x20000000u && (lo >> 27) == (hi >> 27) ? lo >> 27 : 4u; }
uint memLoadIn(uint part, uint w) {
#ifdef SPLIT_MEMORY
  uint i = w & 0x1FFFFFFu;
  if (part == 0u) return g_mem[i];
  if (part == 1u) return g_mem1[i];
  if (part == 2u) return g_mem2[i];
  if (part == 3u) return g_mem3[i];
#endif
  return memLoad(w);
}
#ifdef GUEST_MEMORY_WRITE
void memStoreIn(uint part, uint w, uint v) {
#ifdef SPLIT_MEMORY
  uint i = w & 0x1FFFFFFu;
  if (part == 0u) { g_mem[i] = v; return; }
  if (part == 1u) { g_mem1[i] = v; return; }
  if (part == 2u) { g_mem2[i] = v; return; }
  if (part == 3u) { g_mem3[i] = v; return; }
#endif
  memStore(w, v);
}
#endif
)glsl";

// The offset is put together from separate bit fields, with the tile number from bit 12 up. For
// 4-byte texels (b = 2), texel (5, 1) has inner 5 and oi 20: 16 from the odd row, 4 from oi's low
// bits and 32 from its bit 4 make byte 52. In swapWord, 0x11223344 becomes 0x22114433, 0x44332211
// or 0x33441122 for modes 1, 2 and 3.
inline constexpr const char* kTilingGlsl = R"glsl(
// Tiled guest surfaces and byte orders (gpu/renderer/tiling.h).
uint tiled2D(uint x, uint y, uint pitch, uint b) {
  uint outer = ((y >> 5u) * (pitch >> 5u) + (x >> 5u)) << 6u;
  uint inner = (((y >> 1u) & 7u) << 3u) | (x & 7u);
  uint oi = (outer | inner) << b;
  uint bank = (y >> 4u) & 1u;
  uint pipe = ((x >> 3u) & 3u) ^ (((y >> 3u) & 1u) << 1u);
  return ((y & 1u) << 4u) | (pipe << 6u) | (bank << 11u) | (oi & 15u) | (((oi >> 4u) & 1u) << 5u) |
         (((oi >> 5u) & 7u) << 8u) | ((oi >> 8u) << 12u);
}
uint tiled3D(uint x, uint y, uint z, uint pitch, uint heightAligned, uint b) {
  uint outer = (((z >> 2u) * (heightAligned >> 4u) + (y >> 4u)) * (pitch >> 5u) + (x >> 5u)) << 7u;
  uint inner = ((z & 3u) << 5u) | (((y >> 1u) & 3u) << 3u) | (x & 7u);
  uint oi = (outer | inner) << b;
  uint bank = ((y >> 3u) ^ (z >> 2u)) & 1u;
  uint pipe = ((x >> 3u) & 3u) ^ (bank << 1u);
  return ((y & 1u) << 4u) | (pipe << 6u) | (bank << 11u) | (oi & 15u) | (((oi >> 4u) & 1u) << 5u) |
         (((oi >> 5u) & 7u) << 8u) | ((oi >> 8u) << 12u);
}
// 1 bytes within halves, 2 all four reversed, 3 halves swapped, 4 and above as 2.
uint swapWord(uint v, uint e) {
  if (e == 0u) return v;
  if (e != 3u) v = ((v << 8u) & 0xFF00FF00u) | ((v >> 8u) & 0x00FF00FFu);
  if (e >= 2u) v = (v << 16u) | (v >> 16u);
  return v;
}
)glsl";

}  // namespace gpu::renderer
