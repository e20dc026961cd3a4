/*
 * Lays out textured quads in several pictures and turns each picture into a packet stream, with
 * the vertex data and fetch constants its draws need. The layouts are built once and shared:
 * DataBlock writes the vertices in their order, and Frame finds them again through VerticesAt.
 * Places gives the textures their addresses in table order, which FetchOf combines with a quad's
 * sampler. The caller has to put the texture bytes and the data block in guest memory at the
 * addresses it hands to Frame.
 */
#include "sample/title/gpu_textures_stream.h"

#include <bit>
#include <cstring>
#include <span>

#include "tools/pm4/pm4_builder.h"

#include "sample/title/gpu_resolve_vertex_shader.inc"
#include "sample/title/gpu_textures_2d_pixel_shader.inc"
#include "sample/title/gpu_textures_3d_pixel_shader.inc"
#include "sample/title/gpu_textures_cube_pixel_shader.inc"

extern const texture_writer::GeneratedTexture kGpuTextures[];
extern const uint32_t kGpuTexturesCount;

namespace sample::gpu_textures {
namespace {

using texture_writer::FetchSampler;

constexpr uint32_t kQuadBytes = 6 * 8 * 4;  // six vertices of x, y, z, w and the interpolant
constexpr uint32_t kCopyBytes = 32;         // the copy's three vertices of x, y, padded
constexpr uint32_t kTriangleList = 4, kRectangleList = 8;
// Three bits for each output channel, x lowest, where 0 to 3 pick a source component. The plain
// order x, y, z, w is 0 | 1 << 3 | 2 << 6 | 3 << 9 = 0x688, as used in Build.
constexpr uint32_t kSwizzleZyxw = 2 | 1 << 3 | 0 << 6 | 3 << 9;
constexpr uint32_t kSwizzleWzyx = 3 | 2 << 3 | 1 << 6 | 0 << 9;
constexpr uint32_t kSwizzleOneZeroZw = 4 | 5 << 3 | 2 << 6 | 3 << 9;

// Quads left to right from (16, 16) with 16 pixels between them, a new row past the width.
class Rows {
 public:
  Quad Next(const char* texture, uint32_t kind, uint32_t w, uint32_t h) {
    // A row is as high as its tallest quad. With x_ at 1200, a 64-wide quad would need 1280 with
    // its margin and still fits; at 1201 it starts a new row. The height of the target isn't
    // checked, so a layout with more quads has to be measured by hand.
    if (x_ + w + 16 > kWidth) x_ = 16, y_ += rowHeight_ + 16, rowHeight_ = 0;
    Quad q{texture, kind, x_, y_, w, h, 0, 0, 1, 1, 0, {}};
    x_ += w + 16;
    rowHeight_ = std::max(rowHeight_, h);
    return q;
  }

 private:
  uint32_t x_ = 16, y_ = 16, rowHeight_ = 0;
};

// Quads take the texture's own size, so each texel covers one pixel.
Layout Flat(const char* name, std::initializer_list<const char*> textures) {
  Layout l{name, {}};
  Rows rows;
  for (const char* t : textures) {
    const texture_writer::GeneratedTexture& g = Texture(t);
    l.quads.push_back(rows.Next(t, 0, g.width, g.height));
  }
  return l;
}

std::vector<Layout> Build() {
  std::vector<Layout> l;
  l.push_back(Flat("tiled 2D textures of 8- to 64-bit formats",
                   {"f2", "f3", "f4", "f6", "f7", "f10", "f14", "f15", "f24", "f25", "f26"}));
  l.push_back(Flat("half and 32-bit floats and the depth formats",
                   {"f30", "f31", "f32", "f36", "f37", "f38", "f22", "f23"}));
  l.push_back(Flat("BC blocks and linear textures", {"f18", "f19", "f20", "f49", "linear0", "linear3"}));
  {
    Layout cube{"a cube at its face centres and a 3D texture at its slice centres", {}};
    Rows rows;
    for (uint32_t face = 0; face < 6; ++face) {
      Quad q = rows.Next("cube", 2, 32, 32);
      // The third coordinate selects the face here, while for the 3D texture below it is a depth
      // from 0 to 1.
      q.third = static_cast<float>(face);
      cube.quads.push_back(q);
    }
    for (uint32_t slice = 0; slice < 3; ++slice) {
      Quad q = rows.Next("vol", 1, 32, 32);
      // The centres of three slices lie at 1/6, 1/2 and 5/6, where no neighbouring slice is
      // blended in.
      q.third = (static_cast<float>(slice) + 0.5f) / 3.0f;
      cube.quads.push_back(q);
    }
    l.push_back(cube);
  }
  {
    Layout mips{"64 x 64 with packed mips, each level", {}};
    Rows rows;
    for (uint32_t level = 0; level <= 6; ++level) {
      // The quad shrinks with its level, from 64 pixels at level 0 to a single one at level 6. The
      // bias grows by 32 a level, so level 3 has an 8-pixel quad and a bias of 96.
      Quad q = rows.Next("mips", 0, 64 >> level, 64 >> level);
      q.level = level;
      q.sampler.lodBias = static_cast<int32_t>(32 * level);
      mips.quads.push_back(q);
    }
    l.push_back(mips);
  }
  {
    Layout modes{"swizzles, address modes and borders; refusals in white", {}};
    Rows rows;
    struct Mode {
      uint32_t clamp, border, swizzle;
    };
    const Mode cases[] = {{0, 0, 0x688},        {1, 0, kSwizzleZyxw}, {2, 0, kSwizzleWzyx},
                          {5, 0, kSwizzleOneZeroZw}, {6, 0, kSwizzleZyxw}, {7, 1, 0x688}};
    // 32 pixels over coordinates -1.5 to 2.5 of an 8-texel side: one texel a pixel.
    for (const Mode& m : cases) {
      Quad q = rows.Next("small", 0, 32, 32);
      q.u0 = q.v0 = -1.5f;
      q.u1 = q.v1 = 2.5f;
      q.sampler.clamp[0] = q.sampler.clamp[1] = m.clamp;
      q.sampler.border = m.border;
      q.sampler.swizzle = m.swizzle;
      modes.quads.push_back(q);
    }
    // CubeAs2D needs nothing from FetchOf: kind 0 already sends the cube's constant to the 2D
    // shader. The other two have their constants altered there.
    const std::pair<const char*, Refusal> refusals[] = {
        {"cube", Refusal::CubeAs2D}, {"small", Refusal::Format12}, {"small", Refusal::NoBase}};
    for (const auto& [texture, refusal] : refusals) {
      Quad q = rows.Next(texture, 0, 32, 32);
      q.refusal = refusal;
      modes.quads.push_back(q);
    }
    l.push_back(modes);
  }
  return l;
}

// The one set of quads for the whole program. VerticesAt compares addresses, so a quad passed to
// it must come from this vector, not from a copy.
const std::vector<Layout>& All() {
  static const std::vector<Layout> layouts = Build();
  return layouts;
}

// A name that isn't in the table gives 0, the same as the first entry, so a caller can't tell a
// miss from a hit.
uint32_t IndexOf(const char* name) {
  for (uint32_t i = 0; i < kGpuTexturesCount; ++i)
    if (std::strcmp(kGpuTextures[i].name, name) == 0) return i;
  return 0;
}

// Rounds up to whole 4 KiB pages: 1 gives 0x1000, 0x1000 stays as it is and 0 stays 0.
uint32_t Page(uint32_t bytes) { return (bytes + 0xFFF) & ~0xFFFu; }

// Each quad's vertices at their own place in the data block, in order of layouts and quads;
// the copy's after them.
uint32_t VerticesAt(const Quad* quad) {
  // A null quad matches none, so the walk runs to the end and returns the size of all quads, which
  // is where the copy's vertices start. The second quad of the first layout lies at 192.
  uint32_t at = 0;
  for (const Layout& l : All())
    for (const Quad& q : l.quads) {
      if (&q == quad) return at;
      at += kQuadBytes;
    }
  return at;
}

void Big(std::vector<uint8_t>& data, uint32_t at, float value) {
  // Guest memory is big-endian, so the float's bits are swapped from the little-endian host's
  // order before they are stored.
  const uint32_t be = __builtin_bswap32(std::bit_cast<uint32_t>(value));
  std::memcpy(&data[at], &be, 4);
}

// The shader travels inside the packet: its type (0 vertex, 1 pixel), its length in words, then
// the code itself.
void LoadShader(pm4::Writer& w, uint32_t type, std::span<const uint32_t> words) {
  std::vector<uint32_t> packet = {type, static_cast<uint32_t>(words.size())};
  packet.insert(packet.end(), words.begin(), words.end());
  w.Command(0x2B, packet);
}

std::span<const uint32_t> PixelShader(uint32_t kind) {
  if (kind == 1) return kGpuTextures3dPixelShader;
  if (kind == 2) return kGpuTexturesCubePixelShader;
  return kGpuTextures2dPixelShader;
}

void State(pm4::Writer& w) {
  w.Registers(0x2000, {kWidth, 0, 0});  // pitch; colour 0 at base 0, 8_8_8_8; no depth
  w.Registers(0x200E, {0, (kHeight << 16) | kWidth});
  w.Registers(0x2081, {0x80000000u, (kHeight << 16) | kWidth});
  w.Registers(0x2102, {0, 0xFFFF, 0xF});
  w.Registers(0x2200, {0, 0x00010001u});  // no depth test, no blend
  w.Registers(0x2204, {0, 0, 0});         // guest pixels
  w.Registers(0x2208, {4});
  w.Registers(0x2302, {1});  // edges on whole pixels
}

// The whole target into the tiled 8_8_8_8 front buffer (endian 2), cleared to kClear; with no
// destination it only clears.
void Copy(pm4::Writer& w, uint32_t vertices, uint32_t dest) {
  const uint32_t clear = kClear[0] | kClear[1] << 8 | kClear[2] << 16 | 0xFF000000u;
  w.Registers(0x2318, {1u << 8, dest, kHeight << 16 | kWidth, 2u | 6u << 7});
  w.Registers(0x231D, {0xFFFFFF00u, clear, 0});
  // The address shares its word with the two low type bits, so vertices must lie on a multiple of
  // 4. The size is 6 words, three vertices of two floats.
  w.Registers(0x4800, {vertices | 3u, 6u << 2 | 2u});
  // Mode 6 makes the next draw a copy instead of a coloured rectangle. Mode 4 is put back
  // afterwards, since the quads that follow a clearing copy rely on it.
  w.Registers(0x2208, {6});
  w.Command(0x22, {0, kRectangleList | 2u << 6 | 3u << 16});
  w.Registers(0x2208, {4});
}

}  // namespace

const texture_writer::GeneratedTexture* Textures() { return kGpuTextures; }
uint32_t TextureCount() { return kGpuTexturesCount; }
const texture_writer::GeneratedTexture& Texture(const char* name) { return kGpuTextures[IndexOf(name)]; }

// Takes over what the table knows; the addresses depend on where the block lies and are filled in
// by FetchOf.
surface_reference::TextureDesc DescOf(const texture_writer::GeneratedTexture& t) {
  surface_reference::TextureDesc d;
  d.format = t.format;
  d.dimension = t.dimension;
  d.width = t.width;
  d.height = t.height;
  d.depth = t.depth;
  d.tiled = t.tiled != 0;
  d.pitchField = t.pitchField;
  d.endian = t.endian;
  d.packedMips = t.packedMips != 0;
  d.highestMip = t.highestMip;
  return d;
}

const std::vector<Layout>& Layouts() { return All(); }

// Base and mips each start on a page of their own, provided `block` itself is page-aligned.
// Entries keep the table's order, as FetchOf indexes them by IndexOf.
std::vector<Place> Places(uint32_t block) {
  std::vector<Place> places;
  uint32_t at = block;
  for (uint32_t i = 0; i < kGpuTexturesCount; ++i) {
    Place p;
    p.base = at;
    at += Page(kGpuTextures[i].baseBytes);
    if (kGpuTextures[i].highestMip != 0) {
      p.mips = at;
      // A packed tail may lie past the counted mip length: a base's room more.
      at += Page(kGpuTextures[i].mipBytes) + Page(kGpuTextures[i].baseBytes);
    }
    places.push_back(p);
  }
  return places;
}

uint32_t BlockBytes() {
  const std::vector<Place> places = Places(0);
  const texture_writer::GeneratedTexture& last = kGpuTextures[kGpuTexturesCount - 1];
  // With a block at 0 the last base is also its offset. The sum after it repeats the steps Places
  // takes for one texture, so a change to the spacing there belongs here too.
  return places.back().base + Page(last.baseBytes) + (last.highestMip != 0 ? Page(last.mipBytes) + Page(last.baseBytes) : 0);
}

std::array<uint32_t, 6> FetchOf(const Quad& q, const std::vector<Place>& places) {
  const uint32_t i = IndexOf(q.texture);
  surface_reference::TextureDesc d = DescOf(kGpuTextures[i]);
  d.base = places[i].base;
  d.mipAddress = places[i].mips;
  // Refusals are applied last, over the real description and address, so that just the one field
  // differs from a valid constant.
  if (q.refusal == Refusal::Format12) d.format = 12;
  if (q.refusal == Refusal::NoBase) d.base = 0;
  return texture_writer::FetchConstant(d, q.sampler);
}

uint32_t DataBytes() { return VerticesAt(nullptr) + kCopyBytes; }

std::vector<uint8_t> DataBlock() {
  std::vector<uint8_t> data(DataBytes());
  for (const Layout& l : All())
    for (const Quad& q : l.quads) {
      uint32_t at = VerticesAt(&q);
      const float x0 = static_cast<float>(q.x), y0 = static_cast<float>(q.y);
      const float x1 = static_cast<float>(q.x + q.w), y1 = static_cast<float>(q.y + q.h);
      const float shift = q.kind == 2 ? 1.0f : 0.0f;  // a cube face's coordinates from 1 to 2
      // Two triangles that share the diagonal from top right to bottom left.
      const float corners[6][4] = {{x0, y0, q.u0, q.v0}, {x1, y0, q.u1, q.v0}, {x0, y1, q.u0, q.v1},
                                   {x1, y0, q.u1, q.v0}, {x1, y1, q.u1, q.v1}, {x0, y1, q.u0, q.v1}};
      for (const auto& c : corners) {
        // Position first, then the interpolant. The depth of 0.5 has no effect on the picture, as
        // State turns the depth test off.
        const float words[8] = {c[0], c[1], 0.5f, 1.0f, c[2] + shift, c[3] + shift, q.third, 0.0f};
        for (float f : words) Big(data, at, f), at += 4;
      }
    }
  const uint32_t copy = VerticesAt(nullptr);
  const float corners[6] = {0, 0, static_cast<float>(kWidth), 0, static_cast<float>(kWidth), static_cast<float>(kHeight)};
  for (uint32_t k = 0; k < 6; ++k) Big(data, copy + 4 * k, corners[k]);
  return data;
}

std::vector<uint32_t> Frame(uint32_t layout, bool first, const Addresses& at) {
  std::vector<uint32_t> words;
  pm4::Writer w(words, pm4::ByteOrder::kHost);
  const std::vector<Place> places = Places(at.textures);
  State(w);
  LoadShader(w, 0, kGpuResolveVertexShader);
  const uint32_t copyVertices = at.data + VerticesAt(nullptr);
  // Later frames start from the clear that the copy at the end of the previous frame leaves
  // behind; the first has none before it and clears the target itself.
  if (first) Copy(w, copyVertices, 0);
  // No quad has kind 3, so the first one always loads its shader. After that a load happens only
  // when the kind changes: the cube layout loads twice for its nine quads.
  uint32_t loaded = 3;
  for (const Quad& q : All()[layout].quads) {
    if (q.kind != loaded) LoadShader(w, 1, PixelShader(q.kind)), loaded = q.kind;
    const std::array<uint32_t, 6> fetch = FetchOf(q, places);
    // Each kind has its own slot of six words, after slot 0 with the vertices: kind 0 writes at
    // 0x4806, kind 2 at 0x4812.
    w.Registers(0x4800 + 6 * (q.kind + 1), std::span<const uint32_t>(fetch));
    w.Registers(0x4800, {(at.data + VerticesAt(&q)) | 3u, (6u * 8u) << 2 | 2u});
    w.Command(0x22, {0, kTriangleList | 2u << 6 | 6u << 16});
  }
  // Must follow the last quad, because the copy also clears the target for the next frame.
  Copy(w, copyVertices, at.front);
  return words;
}

}  // namespace sample::gpu_textures
