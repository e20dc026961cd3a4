/*
 * Produces PM4 command words that draw known rectangles, the vertex and index bytes those draws
 * read, and a record of the fills that belong to them. One script runs through a builder for both
 * the data and the commands, so offsets agree between the two results; the data has to lie at the
 * address given for the commands. The stress functions split the work the same way: the vertex
 * data is fixed, and each frame gets its own command words.
 */
#include "sample/title/gpu_draws_stream.h"

#include <bit>
#include <cstring>
#include <optional>

#include "gpu/guest_words.h"
#include "tools/pm4/pm4_builder.h"

namespace sample::gpu_draws {
namespace {

// Vertices grow from offset 0 and indices from here in the same block. At 16 bytes a vertex there
// is room for 4,096 before the two meet.
constexpr uint32_t kIndicesAt = 0x10000;
constexpr uint32_t kFormat4Base = 1200;
constexpr uint32_t kDepthBase = 1024;

constexpr uint32_t kTriangleList = 4, kTriangleStrip = 6, kFan = 5, kRectangleList = 8, kQuadList = 13,
                   kQuadStrip = 14, kPolygon = 15;

struct Vertex {
  float x, y;
};

// Red is the lowest byte: Rgba(255, 128, 0, 255) is 0xFF0080FF.
uint32_t Rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }

// The corners of a rectangle in the order each primitive type draws it whole.
std::vector<Vertex> Corners(uint32_t type, const Rect& r) {
  const Vertex tl{float(r.x0), float(r.y0)}, tr{float(r.x1), float(r.y0)}, bl{float(r.x0), float(r.y1)},
      br{float(r.x1), float(r.y1)};
  // Strips zigzag between the top and bottom edges, while fans, polygons and quads go round the
  // outline. A rectangle list is given three corners, and the fourth follows from them.
  switch (type) {
    case kTriangleList: return {tl, tr, bl, tr, br, bl};
    case kTriangleStrip:
    case kQuadStrip: return {tl, tr, bl, br};
    case kRectangleList: return {tl, tr, bl};
    default: return {tl, tr, br, bl};  // fan, polygon, quad list
  }
}

class Builder {
 public:
  // The block gets its full size here and doesn't grow; vertices and indices are written into it
  // by offset, so they must fit.
  Builder(uint32_t dataAddress, const Shaders& shaders) : data_(kDataBytes), address_(dataAddress), shaders_(shaders) {}

  std::vector<uint8_t>& Data() { return data_; }
  std::vector<Group>& Result() { return groups_; }

  // Has to come before commands or fills, which go to the newest group. The writer is made anew
  // after the push, because adding a group can move the earlier ones in memory.
  void Begin(const char* name) {
    groups_.push_back({name, {}, {}});
    writer_.emplace(groups_.back().words, pm4::ByteOrder::kHost);
  }
  pm4::Writer& W() { return *writer_; }
  void Fill(Fill fill) { groups_.back().fills.push_back(fill); }

  // Sets the registers the groups share, so that most changes made by one group end at the next.
  // Register 0x2205 and the loaded shaders are not restored here; a group that changes them has to
  // put them back itself.
  void State() {
    W().Registers(0x2000, {kTargetWidth, 0, kDepthBase});  // pitch; colour 0 base 0 format 0; depth base
    W().Registers(0x200E, {0, (kTargetHeight << 16) | kTargetWidth});
    W().Registers(0x2081, {0x80000000u, (kTargetHeight << 16) | kTargetWidth});
    // Values go to consecutive registers, so the third one here is 0x2104, the write mask.
    W().Registers(0x2102, {0, 0xFFFF, 0xF});  // index offset, restart index, write mask
    W().Registers(0x2200, {0, 0x00010001u});  // no depth, no blend
    W().Registers(0x2204, {0, 0, 0});         // clip control, rasteriser mode, VTE off: guest pixels
    W().Registers(0x2208, {4});
    W().Registers(0x2302, {1});  // pixel centres on .5
  }
  void Colour(uint32_t rgba) {
    uint32_t c[4];
    // Takes the bytes from the lowest up, so red becomes the first component; 255 gives 1.0 and 0
    // gives 0.0.
    for (int i = 0; i < 4; ++i) c[i] = std::bit_cast<uint32_t>(static_cast<float>((rgba >> (8 * i)) & 0xFF) / 255.0f);
    W().Registers(0x4400, {c[0], c[1], c[2], c[3]});
  }
  // IM_LOAD_IMMEDIATE of a shader's words.
  void Load(uint32_t type, std::span<const uint32_t> words) {
    std::vector<uint32_t> data = {type, static_cast<uint32_t>(words.size())};
    data.insert(data.end(), words.begin(), words.end());
    W().Command(0x2B, data);
  }
  void LoadShaders() {
    Load(0, shaders_.vertex);
    Load(1, shaders_.pixel);
  }
  const Shaders& Programs() const { return shaders_; }
  // Vertices (x, y, z, 1) big-endian from the next free place; fetch constant 0 points at them.
  void Vertices(const std::vector<Vertex>& vertices, float z = 0.5f) {
    // Kept before the loop moves the write position, since the fetch constant needs the start of
    // these vertices.
    const uint32_t at = vertexAt_;
    for (const Vertex& v : vertices) {
      const float xyzw[4] = {v.x, v.y, z, 1.0f};
      for (float f : xyzw) Big(vertexAt_, std::bit_cast<uint32_t>(f)), vertexAt_ += 4;
    }
    // The low two bits of both words carry flags, so the address and the size must be multiples of
    // 4. Six vertices give 96 | 2 = 98.
    W().Registers(0x4800, {(address_ + at) | 3u, (static_cast<uint32_t>(vertices.size()) * 16) | 2u});
  }
  // Indices of `count` from the next free place in the endian mode; the address drawn from.
  uint32_t Indices(const std::vector<uint32_t>& indices, bool wide, uint32_t endian) {
    // Each index list starts on a multiple of 16 bytes: after nine 16-bit indices from 0x10000 the
    // next list starts at 0x10020.
    indexAt_ = (indexAt_ + 15) & ~15u;
    const uint32_t at = indexAt_;
    for (uint32_t v : indices) {
      if (wide) {
        const uint32_t w = gpu::EndianSwap(v, endian);
        std::memcpy(&data_[indexAt_], &w, 4);  // host order: read as the renderer reads it
        indexAt_ += 4;
      } else {
        // Modes 1 and 2 swap a 16-bit index, so 5 is stored as 0x0500; modes 0 and 3 store it
        // unchanged.
        const uint16_t h = endian == 1 || endian == 2 ? __builtin_bswap16(static_cast<uint16_t>(v))
                                                      : static_cast<uint16_t>(v);
        std::memcpy(&data_[indexAt_], &h, 2);
        indexAt_ += 2;
      }
    }
    return address_ + at;
  }
  // The count sits in the upper 16 bits and must stay below 65,536. A triangle list of 6 vertices
  // gives 0x60084, where the 2 at bit 6 asks for automatic indices.
  void DrawAuto(uint32_t type, uint32_t count) { W().Command(0x22, {0, type | 2u << 6 | count << 16}); }
  void DrawIndexed(uint32_t type, uint32_t count, uint32_t address, bool wide, uint32_t endian) {
    // Bit 11 marks 32-bit indices. The last word has the endian mode in its top two bits above the
    // count: mode 2 with 9 indices gives 0x80000009.
    W().Command(0x22, {0, type | (wide ? 1u << 11 : 0u) | count << 16, address, endian << 30 | count});
  }
  // The rectangle drawn whole by `type`, auto-indexed or from memory in reverse order.
  void RectDraw(uint32_t type, const Rect& r, bool fromMemory) {
    std::vector<Vertex> corners = Corners(type, r);
    if (!fromMemory) {
      Vertices(corners);
      DrawAuto(type, static_cast<uint32_t>(corners.size()));
      return;
    }
    const auto n = static_cast<uint32_t>(corners.size());
    // Vertices and indices are both reversed, which cancels out: with four corners the indices are
    // 3, 2, 1, 0, and index 3 fetches the original corner 0. A draw that ignored its indices would
    // get the corners backwards.
    std::vector<Vertex> reversed(corners.rbegin(), corners.rend());
    std::vector<uint32_t> indices;
    for (uint32_t k = 0; k < n; ++k) indices.push_back(n - 1 - k);
    Vertices(reversed);
    DrawIndexed(type, n, Indices(indices, false, 2), false, 2);
  }

 private:
  void Big(uint32_t at, uint32_t value) {
    const uint32_t be = __builtin_bswap32(value);
    std::memcpy(&data_[at], &be, 4);
  }
  std::vector<uint8_t> data_;
  uint32_t address_;
  Shaders shaders_;
  std::vector<Group> groups_;
  std::optional<pm4::Writer> writer_;
  uint32_t vertexAt_ = 0;
  uint32_t indexAt_ = kIndicesAt;
};

// Rectangles of the groups, in guest pixels.
constexpr Rect kList{100, 100, 300, 200};
constexpr Rect kStripA{100, 250, 200, 350}, kStripB{250, 250, 350, 350};
constexpr Rect kList32{400, 250, 500, 350}, kList16Mode0{550, 250, 650, 350}, kList16Mode3{700, 250, 800, 350};
constexpr Rect kConstant{900, 100, 1000, 200};
// The hole lies wholly inside the colour rectangle, so the depth test has pixels that fail and
// pixels that pass.
constexpr Rect kDepthHole{900, 250, 1000, 350}, kDepthColour{850, 220, 1050, 380};
constexpr Rect kAdd{100, 600, 300, 700}, kMask{350, 600, 450, 700}, kFormat4{500, 600, 600, 700};

// The groups depend on their order. The first one draws before it loads the shaders, and the later
// ones rely on that load.
void Build(Builder& b) {
  b.Begin("draws before any shader load");
  b.State();
  b.DrawAuto(kTriangleList, 3);
  b.DrawAuto(kTriangleList, 3);
  b.LoadShaders();

  b.Begin("refused and dropped draws");
  // Shaders, state, colour and vertices are complete here, so what stops each draw is the one
  // register changed before it or its primitive type. The group records no fill.
  b.State();
  b.Colour(Rgba(255, 255, 255, 255));
  b.Vertices(Corners(kTriangleList, kList));
  b.W().Registers(0x2208, {0});  // EDRAM mode 0: not a draw
  b.DrawAuto(kTriangleList, 6);
  b.W().Registers(0x2208, {4});
  b.DrawAuto(7, 6);
  b.DrawAuto(7, 6);
  b.W().Registers(0x2000, {0});  // surface pitch 0
  b.DrawAuto(kTriangleList, 6);

  b.Begin("pixel-aligned quads as an auto-indexed triangle list");
  b.State();
  b.Colour(Rgba(255, 0, 0, 255));
  b.RectDraw(kTriangleList, kList, false);
  b.Fill({0, kList, Rgba(255, 0, 0, 255)});

  b.Begin("guest indices in every endian mode, a strip with restarts");
  b.State();
  // Turns primitive restart on; the restart index 0xFFFF comes from the common state.
  b.W().Registers(0x2205, {1u << 21});
  b.Colour(Rgba(0, 255, 0, 255));
  {
    std::vector<Vertex> v = Corners(kTriangleStrip, kStripA);
    const std::vector<Vertex> second = Corners(kTriangleStrip, kStripB);
    v.insert(v.end(), second.begin(), second.end());
    b.Vertices(v);
    // Nine indices: four for each strip and the restart between them. Without the cut, triangles
    // would bridge the gap from x 200 to 250.
    b.DrawIndexed(kTriangleStrip, 9, b.Indices({0, 1, 2, 3, 0xFFFF, 4, 5, 6, 7}, false, 2), false, 2);
  }
  b.Fill({0, kStripA, Rgba(0, 255, 0, 255)});
  b.Fill({0, kStripB, Rgba(0, 255, 0, 255)});
  // Cleared by hand, since the common state leaves this register alone.
  b.W().Registers(0x2205, {0});
  const struct {
    Rect rect;
    bool wide;
    uint32_t endian;
    uint32_t rgba;
  } lists[] = {{kList32, true, 1, Rgba(0, 0, 255, 255)},
               {kList16Mode0, false, 0, Rgba(255, 255, 0, 255)},
               {kList16Mode3, false, 3, Rgba(0, 255, 255, 255)}};
  for (const auto& l : lists) {
    b.Colour(l.rgba);
    b.Vertices(Corners(kTriangleList, l.rect));
    b.DrawIndexed(kTriangleList, 6, b.Indices({0, 1, 2, 3, 4, 5}, l.wide, l.endian), l.wide, l.endian);
    b.Fill({0, l.rect, l.rgba});
  }

  b.Begin("fans, polygons, quads, quad strips and rectangle lists, from memory and auto-indexed");
  b.State();
  const uint32_t types[] = {kFan, kPolygon, kQuadList, kQuadStrip, kRectangleList};
  for (uint32_t t = 0; t < 5; ++t) {
    for (uint32_t fromMemory = 0; fromMemory < 2; ++fromMemory) {
      // One column per type, automatic indices in the upper row and memory in the lower. For t = 2
      // from memory the rectangle is x 320 to 420 and y 480 to 540, and its colour is (130, 200,
      // 200, 255).
      const Rect r{100 + 110 * t, 400 + 80 * fromMemory, 200 + 110 * t, 460 + 80 * fromMemory};
      const uint32_t rgba = Rgba(40 * t + 50, 100 + 100 * fromMemory, 200, 255);
      b.Colour(rgba);
      b.RectDraw(types[t], r, fromMemory != 0);
      b.Fill({0, r, rgba});
    }
  }

  b.Begin("a constant written between two otherwise identical draws");
  b.State();
  b.Colour(Rgba(10, 20, 30, 255));
  b.Vertices(Corners(kTriangleList, kConstant));
  b.DrawAuto(kTriangleList, 6);
  // Vertices and state stay the same between the two draws, so only the colour tells them apart.
  // The second covers the first, and only its colour is recorded.
  b.Colour(Rgba(200, 100, 50, 255));
  b.DrawAuto(kTriangleList, 6);
  b.Fill({0, kConstant, Rgba(200, 100, 50, 255)});

  b.Begin("a depth-only draw, then a colour draw with the depth test");
  b.State();
  // Its fragment shader is empty: a vertex shader without interpolants goes with it.
  b.Load(0, b.Programs().positionOnlyVertex);
  b.W().Registers(0x2208, {5});
  b.W().Registers(0x2200, {0x2u | 0x4u | 7u << 4});  // test, write, always
  b.Vertices(Corners(kTriangleList, kDepthHole), 0.75f);
  b.DrawAuto(kTriangleList, 6);
  // Loaded shaders persist across groups, so the normal vertex shader must return before the
  // colour draw and all that follows.
  b.Load(0, b.Programs().vertex);
  b.W().Registers(0x2208, {4});
  b.W().Registers(0x2200, {0x2u | 4u << 4});  // test, greater
  b.Colour(Rgba(255, 128, 0, 255));
  // In the hole 0.5 is not greater than the stored 0.75, so the colour is rejected there. Around
  // it the draw passes only if the depth buffer held less than 0.5 beforehand.
  b.Vertices(Corners(kTriangleList, kDepthColour), 0.5f);
  b.DrawAuto(kTriangleList, 6);
  {
    // Static because the fill is handed this array and goes back to the caller after this function
    // has ended.
    static constexpr Rect kHole[1] = {kDepthHole};
    b.Fill({0, kDepthColour, Rgba(255, 128, 0, 255), Fill::Replace, kHole, 1});
  }

  b.Begin("an additive blend and a write mask of red and green");
  b.State();
  b.Colour(Rgba(40, 40, 40, 255));
  b.RectDraw(kTriangleList, kAdd, false);
  b.W().Registers(0x2201, {1u | 0u << 5 | 1u << 8 | 1u << 16 | 0u << 21 | 1u << 24});  // one + one
  b.Colour(Rgba(20, 60, 100, 0));
  b.RectDraw(kTriangleList, kAdd, false);
  b.W().Registers(0x2201, {0x00010001u});
  b.W().Registers(0x2104, {0x3});
  b.Colour(Rgba(200, 150, 100, 50));
  b.RectDraw(kTriangleList, kMask, false);
  b.Fill({0, kAdd, Rgba(40, 40, 40, 255)});
  // Comes after the plain fill of the same rectangle, since it adds to that colour: (40, 40, 40,
  // 255) becomes (60, 100, 140, 255).
  b.Fill({0, kAdd, Rgba(20, 60, 100, 0), Fill::Add});
  b.Fill({0, kMask, Rgba(200, 150, 100, 50), Fill::RedGreenOnly});

  b.Begin("a blended draw onto a format-4 target");
  b.State();
  b.W().Registers(0x2001, {kFormat4Base | 4u << 16});
  b.W().Registers(0x2201, {1u | 1u << 8 | 1u << 16 | 1u << 24});
  b.Colour(Rgba(255, 0, 0, 255));
  b.RectDraw(kTriangleList, kFormat4, false);
  // With one + one blending the result is the bare colour only where the target started at zero.
  b.Fill({1, kFormat4, Rgba(255, 0, 0, 255)});

  b.Begin("a copy-mode draw");
  b.State();
  b.W().Registers(0x2208, {6});
  b.DrawAuto(kRectangleList, 3);
}

}  // namespace

std::vector<uint8_t> DataBlock() {
  // Address 0 and empty shaders are enough, as both only affect command words, which are dropped
  // here.
  Builder b(0, Shaders{});
  Build(b);
  return std::move(b.Data());
}

std::vector<Group> Groups(uint32_t dataAddress, const Shaders& shaders) {
  Builder b(dataAddress, shaders);
  Build(b);
  return std::move(b.Result());
}

namespace {

// Quad q: 20x20 pixels on a 64x32 grid of 20-pixel cells, wrapping over the target.
Rect StressQuad(uint32_t q) {
  const uint32_t x = (q % 64) * 20, y = (q / 64 % 36) * 20;
  return {x, y, x + 20, y + 20};
}

}  // namespace

std::vector<uint8_t> StressDataBlock() {
  std::vector<uint8_t> data(kStressDataBytes);
  uint32_t at = 0;
  for (uint32_t q = 0; q < kStressQuads; ++q) {
    // Each quad takes six vertices of 16 bytes, so quad q starts at byte 96 × q; the frame's index
    // offset of 6 × q counts on this.
    for (const Vertex& v : Corners(kTriangleList, StressQuad(q))) {
      const float xyzw[4] = {v.x, v.y, 0.5f, 1.0f};
      for (float f : xyzw) {
        const uint32_t be = __builtin_bswap32(std::bit_cast<uint32_t>(f));
        std::memcpy(&data[at], &be, 4);
        at += 4;
      }
    }
  }
  return data;
}

std::vector<uint32_t> StressFrame(uint32_t dataAddress, const Shaders& shaders, uint32_t frame) {
  Builder b(dataAddress, shaders);
  b.Begin("stress frame");
  // Only frame 0 loads the shaders, so it has to run before the others.
  if (frame == 0) b.LoadShaders();
  b.State();
  b.W().Registers(0x4800, {dataAddress | 3u, kStressDataBytes | 2u});
  static constexpr uint32_t kBlends[4] = {0x00010001u, 0x01010101u, 0x00040105u, 0x00010501u};
  for (uint32_t q = 0; q < kStressQuads; ++q) {
    // Four quads in a row share a colour, and the frame number shifts it from frame to frame. The
    // blend changes every 500 quads and returns to the first setting at quad 2,000.
    if (q % 4 == 0) b.Colour(Rgba((q + frame) & 0xFF, (q >> 8) & 0xFF, frame & 0xFF, 255));
    if (q % 500 == 0) b.W().Registers(0x2201, {kBlends[q / 500 % 4]});
    // One fetch constant covers the whole block, so this offset alone picks the quad: quad 10
    // starts at vertex 60, byte 960.
    b.W().Registers(0x2102, {q * 6});  // the quad's vertices through the index offset
    b.DrawAuto(kTriangleList, 6);
  }
  return std::move(b.Result().back().words);
}

}  // namespace sample::gpu_draws
