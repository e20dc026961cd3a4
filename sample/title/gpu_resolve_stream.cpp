#include "sample/title/gpu_resolve_stream.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "tools/pm4/pm4_builder.h"

namespace sample::gpu_resolve {
namespace {

constexpr uint32_t kDepthBase = 1024;
constexpr uint32_t kDepthFar = 0xFFFFFF00u;  // 24-bit unorm 1.0, stencil 0
constexpr uint32_t kRectangleList = 8, kTriangleList = 4;
constexpr uint32_t kDrawBytes = 6 * 8 * 4;  // at most six vertices of x, y, z, w and r, g, b, a
constexpr uint32_t kCopyBytes = 32;         // three vertices of x, y, padded

constexpr uint32_t To10(uint32_t v) { return (v * 1023 + 127) / 255; }

Step Draw(Rect r, uint32_t red, uint32_t green, uint32_t blue, float z = 0.5f,
          Primitive primitive = Primitive::TriangleList) {
  Step s{Step::Draw, r};
  const float c[4] = {red / 255.0f, green / 255.0f, blue / 255.0f, 1.0f};
  std::memcpy(s.rgba, c, sizeof c);
  s.z = z;
  s.primitive = primitive;
  return s;
}

// A draw's guest primitive type and its corners in vertex order.
uint32_t TypeOf(Primitive p) {
  switch (p) {
    case Primitive::TriangleStrip: return 6;
    case Primitive::TriangleFan: return 5;
    case Primitive::QuadList: return 13;
    case Primitive::TriangleList: break;
  }
  return kTriangleList;
}
std::vector<std::array<float, 2>> Corners(const Step& s) {
  const float x0 = float(s.rect.x0), y0 = float(s.rect.y0), x1 = float(s.rect.x1), y1 = float(s.rect.y1);
  switch (s.primitive) {
    case Primitive::TriangleStrip: return {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
    case Primitive::TriangleFan:
    case Primitive::QuadList: return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    case Primitive::TriangleList: break;
  }
  return {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x1, y1}, {x0, y1}};
}
Step FloatDraw(Rect r, float red, float green, float blue) {
  Step s{Step::Draw, r};
  const float c[4] = {red, green, blue, 1.0f};
  std::memcpy(s.rgba, c, sizeof c);
  return s;
}
Step Copy(Rect r = {0, 0, kWidth, kHeight}) { return Step{Step::Copy, r}; }
Step CopyOut(uint32_t format, bool depth, uint32_t first, uint32_t second = 0) {
  Step s{Step::CopyOut, {0, 0, kCheckWidth, kCheckHeight}};
  s.destFormat = format;
  s.depthSource = depth;
  s.expected[0] = first;
  s.expected[1] = second;
  return s;
}

Layout Unorm8(const char* name, uint32_t r, uint32_t g, uint32_t b, std::vector<Step> steps) {
  return {name, 0, {r / 255.0f, g / 255.0f, b / 255.0f, 1.0f}, r | g << 8 | b << 16 | 0xFF000000u, 0, 0, false,
          std::move(steps)};
}

std::vector<Layout> Build() {
  std::vector<Layout> l;
  l.push_back(Unorm8("rectangles over the clear colour with a depth test", 20, 40, 60,
                     {Draw({200, 150, 500, 400}, 255, 0, 0, 0.25f),
                      Draw({400, 300, 800, 600}, 0, 255, 0, 0.5f, Primitive::TriangleStrip),
                      Draw({900, 100, 1100, 300}, 0, 0, 255, 0.75f, Primitive::TriangleFan),
                      Draw({950, 150, 1200, 350}, 255, 255, 0, 0.875f, Primitive::QuadList), Copy()}));
  // The copy of the whole target clears it; the second copy takes x and y 3..13 as 0..16.
  l.push_back(Unorm8("a resolve rectangle from 3 to 13", 60, 20, 40,
                     {Copy(), Draw({0, 0, 24, 24}, 250, 250, 250), Copy({3, 3, 13, 13})}));
  l.push_back({"a 10:10:10:2 target",
               2,
               {To10(100) / 1023.0f, To10(150) / 1023.0f, To10(200) / 1023.0f, 1.0f},
               To10(100) | To10(150) << 10 | To10(200) << 20 | 3u << 30,
               0,
               0,
               false,
               {Draw({100, 100, 400, 300}, 30, 60, 90), Draw({300, 200, 700, 500}, 200, 10, 120, 0.25f), Copy()}});
  // Halves whose half (the bias) times 255 is never a tie between two bytes.
  l.push_back({"a 16-bit float target with exponent bias -1 and the red/blue swap",
               7,
               {1.5f, 0.75f, 0.375f, 1.0f},
               0x3A00u << 16 | 0x3E00u,
               0x3C00u << 16 | 0x3600u,
               -1,
               true,
               {FloatDraw({200, 200, 600, 500}, 1.25f, 0.625f, 1.875f),
                FloatDraw({500, 100, 900, 400}, 0.3125f, 1.75f, 0.875f), Copy()}});
  // The draws cover the read-back area: the words read are those of the front copy's clears,
  // 5:6:5 of magenta in both halves of a word; 16-bit signed
  // norms 1, 0, 1, 1.
  l.push_back(Unorm8("resolves into a 16-bit and a 64-bit destination", 255, 0, 255,
                     {Draw({0, 0, 500, 700}, 0, 128, 64), Copy(), CopyOut(4, false, 0xF81FF81Fu),
                      CopyOut(26, false, 0x00007FFFu, 0x7FFF7FFFu)}));
  l.push_back(Unorm8("a depth resolve after a depth clear to 1.0", 0, 128, 255,
                     {Draw({0, 0, 640, 360}, 128, 64, 32), Copy(), CopyOut(22, true, kDepthFar)}));
  return l;
}

// Scene gpu_hdr's: colours k / 255 in a 16-bit float target resolved without bias or swap (a
// float copy of the front buffer's resolves), then an 8-bit target into the same front buffer.
std::vector<Layout> BuildHdr() {
  std::vector<Layout> l;
  l.push_back({"a 16-bit float target drawn with colours k / 255",
               7,
               {0.0f, 0.0f, 0.0f, 1.0f},
               0,
               0x3C00u << 16,
               0,
               false,
               {Draw({100, 100, 700, 500}, 51, 102, 204), Draw({500, 300, 1100, 650}, 255, 17, 85, 0.25f), Copy()}});
  l.push_back(Unorm8("an 8-bit target into the same front buffer", 30, 60, 90,
                     {Draw({200, 150, 900, 600}, 170, 34, 221), Copy()}));
  return l;
}

const std::vector<Layout>& All() {
  static const std::vector<Layout> layouts = Build();
  return layouts;
}

// Each step's vertices lie at their own place in the data block, in order of layouts and steps.
uint32_t VerticesAt(const std::vector<Layout>& layouts, const Layout& layout, const Step& step) {
  uint32_t at = 0;
  for (const Layout& l : layouts)
    for (const Step& s : l.steps) {
      if (&l == &layout && &s == &step) return at;
      at += s.kind == Step::Draw ? kDrawBytes : kCopyBytes;
    }
  return at;
}

void Big(std::vector<uint8_t>& data, uint32_t at, float value) {
  const uint32_t be = __builtin_bswap32(std::bit_cast<uint32_t>(value));
  std::memcpy(&data[at], &be, 4);
}

void State(pm4::Writer& w, const Layout& l) {
  w.Registers(0x2000, {kWidth, l.colourFormat << 16, kDepthBase});  // pitch; colour 0 at base 0; depth
  w.Registers(0x200E, {0, (kHeight << 16) | kWidth});
  w.Registers(0x2081, {0x80000000u, (kHeight << 16) | kWidth});
  w.Registers(0x2102, {0, 0xFFFF, 0xF});
  w.Registers(0x2200, {0x2u | 0x4u | 1u << 4, 0x00010001u});  // depth test "less" with writes; no blend
  w.Registers(0x2204, {0, 0, 0});                            // guest pixels
  w.Registers(0x2208, {4});
  w.Registers(0x2302, {1});  // edges on whole pixels
}

void Resolve(pm4::Writer& w, const Layout& l, uint32_t vertices, uint32_t control, uint32_t dest,
             uint32_t pitch, uint32_t height, uint32_t info) {
  w.Registers(0x2318, {control, dest, height << 16 | pitch, info});
  w.Registers(0x231D, {kDepthFar, l.clearHigh, l.clearLow});
  w.Registers(0x4800, {vertices | 3u, 6u << 2 | 2u});
  w.Registers(0x2208, {6});
  w.Command(0x22, {0, kRectangleList | 2u << 6 | 3u << 16});
  w.Registers(0x2208, {4});
}

}  // namespace

const std::vector<Layout>& Layouts() { return All(); }

const std::vector<Layout>& HdrLayouts() {
  static const std::vector<Layout> layouts = BuildHdr();
  return layouts;
}

std::vector<uint8_t> DataBlock() { return DataBlock(All()); }

std::vector<uint8_t> DataBlock(const std::vector<Layout>& layouts) {
  std::vector<uint8_t> data(kDataBytes);
  for (const Layout& l : layouts)
    for (const Step& s : l.steps) {
      uint32_t at = VerticesAt(layouts, l, s);
      const Rect& r = s.rect;
      if (s.kind == Step::Draw) {
        for (const auto& c : Corners(s)) {
          const float words[8] = {c[0], c[1], s.z, 1.0f, s.rgba[0], s.rgba[1], s.rgba[2], s.rgba[3]};
          for (float f : words) Big(data, at, f), at += 4;
        }
      } else {
        const float corners[6] = {float(r.x0), float(r.y0), float(r.x1), float(r.y0), float(r.x1), float(r.y1)};
        for (float f : corners) Big(data, at, f), at += 4;
      }
    }
  return data;
}

std::vector<Piece> Frame(uint32_t layout, bool firstOfLayout, const Addresses& at, uint32_t fenceBase) {
  return Frame(All(), layout, firstOfLayout, at, fenceBase);
}

std::vector<Piece> Frame(const std::vector<Layout>& layouts, uint32_t layout, bool firstOfLayout,
                         const Addresses& at, uint32_t fenceBase) {
  const Layout& l = layouts[layout];
  const bool newTarget = layout == 0 || layouts[layout - 1].colourFormat != l.colourFormat;
  std::vector<Piece> pieces;
  std::vector<uint32_t> words;
  pm4::Writer w(words, pm4::ByteOrder::kHost);
  State(w, l);
  constexpr uint32_t kClears = 1u << 8 | 1u << 9;
  const uint32_t frontInfo = 2u | 6u << 7 | (static_cast<uint32_t>(l.bias) & 0x3F) << 16 | (l.swap ? 1u << 24 : 0u);
  for (const Step& s : l.steps) {
    const uint32_t vertices = at.data + VerticesAt(layouts, l, s);
    if (firstOfLayout && newTarget && &s == &l.steps.front()) {
      // A copy without a destination only clears: a new target starts from its clear colour.
      // A layout on the target before starts from the clears of that layout's last copy.
      const Step& whole = *std::find_if(l.steps.begin(), l.steps.end(), [](const Step& c) { return c.kind == Step::Copy; });
      Resolve(w, l, at.data + VerticesAt(layouts, l, whole), kClears, 0, kWidth, kHeight, frontInfo);
    }
    switch (s.kind) {
      case Step::Draw: {
        const uint32_t n = static_cast<uint32_t>(Corners(s).size());
        w.Registers(0x4800, {vertices | 3u, (n * 8u) << 2 | 2u});
        w.Command(0x22, {0, TypeOf(s.primitive) | 2u << 6 | n << 16});
        break;
      }
      case Step::Copy: Resolve(w, l, vertices, kClears, at.front, kWidth, kHeight, frontInfo); break;
      case Step::CopyOut:
        Resolve(w, l, vertices, s.depthSource ? 4u : 0u, at.check, kCheckWidth, kCheckHeight, 2u | s.destFormat << 7);
        w.Command(0x3D, {at.fence | 2u, fenceBase + static_cast<uint32_t>(pieces.size())});
        pieces.push_back({std::move(words), &s, fenceBase + static_cast<uint32_t>(pieces.size())});
        words.clear();
        State(w, l);
        break;
    }
  }
  pieces.push_back({std::move(words)});
  return pieces;
}

}  // namespace sample::gpu_resolve
