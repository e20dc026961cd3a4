/*
 * Recognises quads that were laid out for a narrower picture and works out what is needed to cover
 * the rest of the screen. MatchEdgeBars transforms the four vertices, classifies the rectangle by
 * shape, colour, blend and texture, and returns host-pixel rectangles to fill as well as a
 * stretching scale and offset. EdgeBarMatch::Log reports such matches. LogCovers takes a match's
 * result too, but measures every quad of a draw against the picture and lets ClassifyCover judge
 * it. The two loggers share one static EdgeBarLogs, which keeps repeated frames from flooding
 * stderr.
 */
#include "gpu/renderer/edge_bars.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>

#include <fmt/format.h>

#include "gpu/renderer/frontend.h"
#include "gpu/renderer/frontend_diag.h"
#include "gpu/renderer/tiling.h"
#include "gpu/renderer/warn_once.h"
#include "patches/matrix_origin.h"
#include "patches/patches.h"

namespace gpu::renderer {

namespace {

constexpr uint32_t kQuadList = 13;
constexpr uint32_t kAlphaBlend = 0x07060706u;
constexpr uint32_t kOpaqueBlend = 0x00010001u;
// In clip units; it also sets the narrowest rectangle accepted, because IsAxisRect refuses one
// whose opposite edges are within the tolerance.
constexpr float kRectTolerance = 0.001f;
// Bounds both the memory the set takes and the number of "[covers]" lines in a run.
constexpr uint32_t kMostCoverKeys = 512;

struct Texture0 {
  uint32_t width = 0, height = 0, format = 0, base = 0, endian = 0, pitch = 0;
  bool tiled = false;
};

// Unpacks the fetch constant's first three words. Width and height are stored less one, so a field
// of 255 means 256 texels; the pitch is stored in steps of 32 texels, so 4 means 128. The base
// keeps only its 4 KiB-aligned bits, as the low bits of the same word hold the format and the
// endianness.
Texture0 Texture0Of(const uint32_t t[3]) {
  Texture0 out;
  out.width = (t[2] & 0x1FFFu) + 1;
  out.height = ((t[2] >> 13) & 0x1FFFu) + 1;
  out.format = t[1] & 0x3Fu;
  out.base = t[1] & 0x1FFFF000u;
  out.endian = (t[1] >> 6) & 3u;
  out.tiled = (t[0] >> 31) != 0;
  out.pitch = ((t[0] >> 22) & 0x1FFu) * 32;
  return out;
}

// A 32-bit texel of texture 0; false outside its pitch and height.
bool ReadTexel(const Texture0& t, uint32_t x, uint32_t y, uint32_t* texel) {
  // The x limit is the pitch, not the width, since rows are a pitch apart in memory. A pitch of 0
  // makes every read fail.
  if (x >= t.pitch || y >= t.height) return false;
  const uint32_t offset = t.tiled ? Tiled2D(x, y, t.pitch, 2) : 4 * (y * t.pitch + x);
  *texel = SwapWord(Load32(GuestBytes(PhysicalAddress(t.base, offset))), t.endian);
  return true;
}

bool In(float v, float lo, float hi) { return v >= lo && v <= hi; }
// The middle may be off by 1% of the view scale on each axis. Both scales must be above 0, which
// MatchEdgeBars checks beforehand.
bool Centred(const RectBounds& b, float vx, float vy) {
  return std::fabs((b.xmin + b.xmax) / 2) / vx <= 0.01f && std::fabs((b.ymin + b.ymax) / 2) / vy <= 0.01f;
}
float HalfWidth(const RectBounds& b) { return (b.xmax - b.xmin) / 2; }
float HalfHeight(const RectBounds& b) { return (b.ymax - b.ymin) / 2; }

// The vignette is clear in the middle: five texels all 0.
bool ClearInTheMiddle(const Texture0& t) {
  // For 256x128 the points are (128,64), (64,64), (192,64), (128,32) and (128,96). A texel that
  // can't be read counts as not clear, so the texture is then refused.
  const uint32_t w = t.width, h = t.height;
  const uint32_t points[5][2] = {{w / 2, h / 2}, {w / 4, h / 2}, {(3 * w) >> 2, h / 2}, {w / 2, h / 4}, {w / 2, (3 * h) >> 2}};
  for (const auto& p : points) {
    uint32_t texel;
    if (!ReadTexel(t, p[0], p[1], &texel) || texel != 0) return false;
  }
  return true;
}

// The left and right bars share group 0, so a pair drawn in one frame is followed as one; the
// other kinds get a group each. The results index the arrays of five in EdgeBarLogs.
uint32_t GroupOf(uint8_t kind) { return kind <= kEdgeRightBar ? 0 : kind - 2u; }

const char* KindDescription(uint8_t kind) {
  switch (kind) {
    case kEdgeLeftBar: return "the left vid-cam bar";
    case kEdgeRightBar: return "the right vid-cam bar";
    case kEdgeBlackFrame: return "a black frame";
    case kEdgeBackdrop: return "a full-band backdrop (black outside it)";
    case kEdgeVignette: return "the Showcase's vignette (clear in the middle)";
    default: return "a full-screen layer short of the screen's edges (a fade)";
  }
}
// Indexes the table directly, so the names must stay in the order of the kind values, and the kind
// must have been range-checked as Log does.
const char* KindShortName(uint8_t kind) {
  static const char* const names[] = {"", "left bar", "right bar", "black frame", "backdrop", "vignette", "layer"};
  return names[kind];
}

// lastKey is indexed by kind, lastFrame and matched by GroupOf's group, and coverKeys belongs to
// LogCovers alone. A new kind needs the array sizes raised with it.
struct EdgeBarLogs {
  uint64_t lastKey[7] = {};
  uint64_t lastFrame[5] = {};
  bool matched[5] = {};
  std::unordered_set<uint64_t> coverKeys;
};
EdgeBarLogs& Logs() {
  static EdgeBarLogs logs;
  return logs;
}

// The limit is 2^24, up to which a float holds every whole number exactly. It also brings
// infinities into a range that the later conversion to int32_t can take.
float ClampPixel(float p) { return std::clamp(p, -16777216.0f, 16777216.0f); }

}  // namespace

// Adds the base vertex in 64 bits, so a large index plus the base can't wrap round to a low
// vertex.
bool ReadQuadVertex(const EdgeBarDraw& draw, uint32_t i, uint32_t j, uint32_t* word) {
  return ReadFetchedVertexWord(draw.fetch, uint64_t{draw.source.At(i)} + draw.baseVertex, j, word);
}

// Accepts four points only if they go round an axis-aligned rectangle, in either direction and
// from any corner. The points (0,0), (1,0), (1,1), (0,1) get corners 0, 1, 3, 2, and neighbours
// differ by 1, 2, 1, 2. The bounds are written only on success.
bool IsAxisRect(const float p[8], float tolerance, RectBounds* bounds) {
  RectBounds b{p[0], p[0], p[1], p[1]};
  for (int k = 1; k < 4; ++k) {
    b.xmin = std::min(b.xmin, p[2 * k]);
    b.xmax = std::max(b.xmax, p[2 * k]);
    b.ymin = std::min(b.ymin, p[2 * k + 1]);
    b.ymax = std::max(b.ymax, p[2 * k + 1]);
  }
  // Each point's corner: bit 0 its x at xmax, bit 1 its y at ymax.
  int corner[4];
  uint32_t seen = 0;
  for (int k = 0; k < 4; ++k) {
    const float x = p[2 * k], y = p[2 * k + 1];
    const bool nearXmin = std::fabs(x - b.xmin) <= tolerance, nearXmax = std::fabs(x - b.xmax) <= tolerance;
    const bool nearYmin = std::fabs(y - b.ymin) <= tolerance, nearYmax = std::fabs(y - b.ymax) <= tolerance;
    // The two flags are equal when the point is near neither edge, so it is no corner, or near
    // both, so the rectangle is too thin to tell its sides apart.
    if (nearXmin == nearXmax || nearYmin == nearYmax) return false;
    corner[k] = (nearXmax ? 1 : 0) | (nearYmax ? 2 : 0);
    seen |= 1u << corner[k];
  }
  // All four corners must occur; a doubled point would leave one bit unset.
  if (seen != 0xF) return false;
  // Consecutive points share one coordinate and change the other: their corners differ in one bit.
  for (int k = 0; k < 4; ++k) {
    // A difference of 3 is a diagonal step, as in the order 0, 1, 2, 3, where the outline crosses
    // itself.
    const int change = corner[k] ^ corner[(k + 1) % 4];
    if (change != 1 && change != 2) return false;
  }
  if (bounds != nullptr) *bounds = b;
  return true;
}

// Gives the first pixel whose centre lies at or beyond the edge, which suits both the start and
// the exclusive end of a span. With n 1280, s 1 and o 0, c = 0 gives p = 640 and pixel 640. A p of
// 10.5 gives pixel 10, whose centre is exactly there, and 10.6 gives 11.
int32_t PixelEdge(float c, float s, float o, int32_t n, int32_t nanEdge) {
  const float p = static_cast<float>(n) * ((s * c + o) + 1) / 2;
  if (std::isnan(p)) return nanEdge;
  const double scaled = static_cast<double>(ClampPixel(p)) * 256;
  // Snaps to 1/256 pixel. Adding slightly less than a half before truncating sends exact halves
  // towards zero: 2.5 becomes 2 and -2.5 becomes -2.
  const double nearest = std::trunc(scaled + std::copysign(0.49999997, scaled));
  return static_cast<int32_t>(std::ceil(nearest / 256 - 0.5));
}

PixelSpan ClipSpanToPixels(float c0, float c1, float scale, float offset, int32_t n, int32_t nanFirst, int32_t nanEnd) {
  const int32_t a = PixelEdge(c0, scale, offset, n, nanFirst);
  const int32_t b = PixelEdge(c1, scale, offset, n, nanEnd);
  // A negative scale, as for a flipped y axis, swaps the two edges, so they are put in order here.
  // The span excludes its end.
  return {std::min(a, b), std::max(a, b)};
}

// Converts a clip-space rectangle to host pixels, cuts it to the draw's area and appends it. One
// that ends up empty uses up no capacity, so callers can pass rectangles that may be degenerate
// without testing them first.
void AddFillRect(const EdgeBarDraw& draw, float x0, float x1, float y0, float y1, uint32_t capacity,
                 uint32_t& added, EdgeBarMatch& match) {
  // Written as negated comparisons so that a NaN bound is refused along with empty and reversed
  // ranges.
  if (!(x0 < x1) || !(y0 < y1)) return;
  const float* s = draw.posScale;
  const Edges& a = draw.area;
  const PixelSpan x = ClipSpanToPixels(x0, x1, s[0], s[2], draw.hostWidth, a.left, a.right);
  const PixelSpan y = ClipSpanToPixels(y0, y1, s[1], s[3], draw.hostHeight, a.top, a.bottom);
  const int32_t left = std::max(x.first, a.left), right = std::min(x.end, a.right);
  const int32_t top = std::max(y.first, a.top), bottom = std::min(y.end, a.bottom);
  if (left >= right || top >= bottom) return;
  // Two limits apply: the caller's own for its group of rectangles, and the size of the array that
  // all groups of a match share.
  if (added >= capacity || match.count >= kMostFillRects) return;
  int32_t* r = match.rects[match.count++];
  r[0] = left;
  r[1] = top;
  r[2] = right;
  r[3] = bottom;
  ++added;
}

// Extends one bar past the view. With vy at 1 or more the gap is at the sides: for vx 0.75, a
// right bar ending at 0.95 gets a strip from 0.75 to the screen's edge. A bar that already reaches
// the edge needs nothing.
void BarFillRects(const EdgeBarDraw& draw, float vx, float vy, EdgeBarMatch& match) {
  const float* b = match.bounds;
  uint32_t added = 0;
  const bool right = match.kind == kEdgeRightBar;
  if (vy >= 1) {
    if (vx >= 1) return;
    if (right && b[1] < 1) AddFillRect(draw, vx, 1.02f, -1.02f, 1.02f, 1, added, match);
    if (!right && b[0] > -1) AddFillRect(draw, -1.02f, -vx, -1.02f, 1.02f, 1, added, match);
    return;
  }
  // Here the gap is above and below. Each bar takes its own half of the width, so the left and
  // right bars together close both strips without overlapping. For vy 0.75 the upper strip runs
  // from 0.75 to 1.02; the excess over 1 is cut off by the area.
  const float x0 = right ? 0 : -1.02f, x1 = right ? 1.02f : 0;
  AddFillRect(draw, x0, x1, vy, 1.02f, 2, added, match);
  AddFillRect(draw, x0, x1, -1.02f, -vy, 2, added, match);
}

// The upper and lower strips take the full width, and the side strips run only between ymin and
// ymax, so the four don't overlap at the corners.
void FrameFillRects(const EdgeBarDraw& draw, EdgeBarMatch& match) {
  const float xmin = match.bounds[0], xmax = match.bounds[1], ymin = match.bounds[2], ymax = match.bounds[3];
  uint32_t added = 0;
  AddFillRect(draw, -1.02f, 1.02f, ymax, 1.02f, 4, added, match);
  AddFillRect(draw, -1.02f, 1.02f, -1.02f, ymin, 4, added, match);
  AddFillRect(draw, -1.02f, xmin, ymin, ymax, 4, added, match);
  AddFillRect(draw, xmax, 1.02f, ymin, ymax, 4, added, match);
}

// Fills what lies beyond the view's band but leaves out the part that the backdrop itself covers.
// The gap inside the band is left to the caller, which adds up to two more rectangles.
void BackdropFillRects(const EdgeBarDraw& draw, float vx, float vy, EdgeBarMatch& match) {
  const float xmin = match.bounds[0], xmax = match.bounds[1], ymin = match.bounds[2], ymax = match.bounds[3];
  uint32_t added = 0;
  if (vx < 1) {
    // Splits the side where the backdrop ends. With vx 0.75 and xmax 0.8, the column from 0.8 to
    // 1.02 is filled over the full height, and between 0.75 and 0.8 only the parts above ymax and
    // below ymin. If xmax is not beyond vx, those two are empty and drop out.
    const float right = std::min(1.02f, std::max(vx, xmax));
    AddFillRect(draw, right, 1.02f, -1.02f, 1.02f, 6, added, match);
    AddFillRect(draw, vx, right, ymax, 1.02f, 6, added, match);
    AddFillRect(draw, vx, right, -1.02f, ymin, 6, added, match);
    const float left = std::max(-1.02f, std::min(-vx, xmin));
    AddFillRect(draw, -1.02f, left, -1.02f, 1.02f, 6, added, match);
    AddFillRect(draw, left, -vx, ymax, 1.02f, 6, added, match);
    AddFillRect(draw, left, -vx, -1.02f, ymin, 6, added, match);
  } else if (vy < 1) {
    // The same split turned by 90 degrees: full-width rows beyond the backdrop, then the pieces to
    // its left and right between vy and its edge.
    const float top = std::min(1.02f, std::max(vy, ymax));
    AddFillRect(draw, -1.02f, 1.02f, top, 1.02f, 6, added, match);
    AddFillRect(draw, xmax, 1.02f, vy, top, 6, added, match);
    AddFillRect(draw, -1.02f, xmin, vy, top, 6, added, match);
    const float bottom = std::max(-1.02f, std::min(-vy, ymin));
    AddFillRect(draw, -1.02f, 1.02f, -1.02f, bottom, 6, added, match);
    AddFillRect(draw, xmax, 1.02f, bottom, -vy, 6, added, match);
    AddFillRect(draw, -1.02f, xmin, bottom, -vy, 6, added, match);
  }
}

// Returns a match of kind kEdgeNone as soon as a condition fails. The cheap state checks come
// before the vertex reads, and the kinds are tried from the narrowest rule to the loosest, so the
// first that fits wins and kEdgeLayer only gets what the others left.
EdgeBarMatch MatchEdgeBars(const EdgeBarDraw& draw, const EdgeBarView& view) {
  EdgeBarMatch match;
  const float* m = view.m;
  const float vx = view.vx, vy = view.vy;
  if (draw.primitiveType != kQuadList || draw.vertexCount != 4 || draw.counted) return match;
  if (!view.frontEndMatrix || !view.candidate) return match;
  // With these terms at 0 neither axis is shifted, and the transformed y depends on the vertex's y
  // alone. The sizes measured below can then be taken about the screen's centre.
  if (m[3] != 0 || m[4] != 0 || m[6] != 0 || m[7] != 0) return match;
  const float f = view.frontEndY;
  if (f > 0) {
    // Allows a relative error of 0.00001 and either sign of m[5]. The negated form also refuses a
    // NaN.
    if (!(std::fabs(std::fabs(m[5]) - f) <= f * 0.00001f)) return match;
  } else if (!(f == 0 && vy >= 1)) {
    return match;
  }
  if ((draw.viewportEnables & 0xFu) != 0xFu || !draw.samplesTexture0) return match;
  // Both are divisors from here on; the negated form turns away 0, negatives and NaN alike.
  if (!(vx > 0) || !(vy > 0)) return match;
  float points[8];
  uint32_t colours[4];
  for (uint32_t i = 0; i < 4; ++i) {
    uint32_t w[4];
    for (uint32_t j = 0; j < 4; ++j)
      if (!ReadQuadVertex(draw, i, j, &w[j])) return match;
    // A vertex is read as four words: x, y and z as float bits, then a packed colour with alpha in
    // the top byte.
    const float x = std::bit_cast<float>(w[0]), y = std::bit_cast<float>(w[1]), z = std::bit_cast<float>(w[2]);
    points[2 * i] = m[0] * x + m[1] * y + m[2] * z + m[3];
    points[2 * i + 1] = m[4] * x + m[5] * y + m[6] * z + m[7];
    colours[i] = w[3];
  }
  const uint32_t blend = draw.blend & 0x1FFF1FFFu;
  const bool alphaOrNone = blend == kAlphaBlend || blend == kOpaqueBlend;
  const Texture0 t = Texture0Of(draw.texture);
  // The two sizes leave a gap on purpose of the rules: a texture of 64x64 or 16x256 is neither
  // small nor large, and no kind below accepts it.
  const bool small = t.width <= 32 && t.height <= 32;
  const bool large = t.width >= 128 && t.height >= 128;
  const bool equal = colours[1] == colours[0] && colours[2] == colours[0] && colours[3] == colours[0];
  RectBounds b;
  const bool rect = IsAxisRect(points, kRectTolerance, &b);
  if (!rect) return match;
  // Half sizes in units of the view: 1 means the quad just reaches the view's edge, whatever the
  // view scale is.
  const float hw = HalfWidth(b) / vx, hh = HalfHeight(b) / vy;
  const bool centred = Centred(b, vx, vy);
  uint8_t kind = kEdgeNone;
  // Black with an alpha of 0xF0 or more: 0xFA000000 passes, while 0xEF000000 and 0xFA000001 do
  // not.
  if (alphaOrNone && small && (colours[0] & 0xF0FFFFFFu) == 0xF0000000u && equal) {
    const bool barRows = In(-b.ymin / vy, 1.01f, 1.1f) && In(b.ymax / vy, 1.01f, 1.1f);
    // A bar starts inside the view and ends well beyond it. With vx 0.75, x from 0.45 to 1.05
    // gives 0.6 and 1.4, a right bar; the left bar is its mirror image.
    if (barRows && In(b.xmin / vx, 0.5f, 0.8f) && In(b.xmax / vx, 1.2f, 2.0f))
      kind = kEdgeRightBar;
    else if (barRows && In(b.xmax / vx, -0.8f, -0.5f) && In(b.xmin / vx, -2.0f, -1.2f))
      kind = kEdgeLeftBar;
    else if (centred && In(hw, 0.9f, 0.99f) && In(hh, 0.9f, 0.99f))
      kind = kEdgeBlackFrame;
  }
  // Alpha must be high at all four corners, but the colours may differ, so a shaded or tinted
  // backdrop qualifies as well.
  if (kind == kEdgeNone && alphaOrNone && large &&
      std::all_of(colours, colours + 4, [](uint32_t c) { return (c >> 24) >= 0xF0; }) && centred && hw >= 0.99f &&
      hw < 1.2f && hh >= 0.95f && hh < 1.2f)
    kind = kEdgeBackdrop;
  // The texel test stands last because it reads guest memory, and it runs only once everything
  // else fits.
  if (kind == kEdgeNone && blend == kAlphaBlend && t.format == 6 && large && t.pitch != 0 && equal && centred &&
      In(hw, 0.9f, 0.99f) && In(hh, 0.9f, 0.99f) && ClearInTheMiddle(t))
    kind = kEdgeVignette;
  // The quad has to cover the view almost fully and yet stop short of the screen on some axis.
  // With vx 0.75 and a half width of 0.75, 0.75 is below 0.99925, so it qualifies. With vx 1, an
  // edge at 0.9995 counts as reaching the screen.
  if (kind == kEdgeNone && alphaOrNone && small && equal && centred && hw >= 0.95f && hh >= 0.95f &&
      (std::min(b.xmax, -b.xmin) < 1 - 0.001f * vx || std::min(b.ymax, -b.ymin) < 1 - 0.001f * vy))
    kind = kEdgeLayer;
  if (kind == kEdgeNone) return match;
  match.kind = kind;
  match.bounds[0] = b.xmin;
  match.bounds[1] = b.xmax;
  match.bounds[2] = b.ymin;
  match.bounds[3] = b.ymax;
  match.colour = colours[0];
  if (kind == kEdgeLeftBar || kind == kEdgeRightBar) {
    BarFillRects(draw, vx, vy, match);
  } else if (kind == kEdgeBlackFrame) {
    FrameFillRects(draw, match);
  } else if (kind == kEdgeBackdrop) {
    BackdropFillRects(draw, vx, vy, match);
    // Closes the gap between the backdrop and the band's upper and lower edges. These two have
    // their own counter, so a backdrop can reach eight rectangles, if the array has room.
    const float x = vx < 1 ? vx : 1.02f, y = vy < 1 ? vy : 1.02f;
    uint32_t added = 0;
    AddFillRect(draw, -x, x, b.ymax, y, 2, added, match);
    AddFillRect(draw, -x, x, -y, b.ymin, 2, added, match);
  }
  // Folds a stretch into the position scale and offset so that the quad's edges land on -1.02 and
  // 1.02. For x from -0.75 to 0.75, kx is 1.36 and 1.36 * 0.75 = 1.02. The divisors can't be 0, as
  // IsAxisRect has refused anything that thin. It is worked out for every kind, filled or not.
  const float kx = 2.04f / (b.xmax - b.xmin), ky = 2.04f / (b.ymax - b.ymin);
  const float* s = draw.posScale;
  match.stretch[0] = kx * s[0];
  match.stretch[1] = ky * s[1];
  match.stretch[2] = s[0] * (-1.02f - kx * b.xmin) + s[2];
  match.stretch[3] = s[1] * (-1.02f - ky * b.ymin) + s[3];
  return match;
}

// Writes up to two messages: a description for each new combination of kind, rectangle count and
// view scale, and a short line whenever a group starts matching again after a pause.
void EdgeBarMatch::Log(const EdgeBarDraw& draw, float vx, float vy) const {
  if (kind == kEdgeNone || kind > kEdgeLayer) return;
  EdgeBarLogs& logs = Logs();
  // Packs the fields side by side: vy from bit 0 and vx from bit 18 in steps of 1/4096, so 0.75
  // becomes 3072, then the count from bit 36 and the kind from bit 40.
  const uint64_t key = uint64_t{0x36} << 56 | uint64_t{kind} << 40 | uint64_t{count} << 36 |
                       static_cast<uint64_t>(std::lround(4096 * vx)) << 18 |
                       static_cast<uint64_t>(std::lround(4096 * vy));
  // Skips building the text while the same kind keeps the same key from frame to frame.
  if (logs.lastKey[kind] != key) {
    logs.lastKey[kind] = key;
    std::string fill;
    if (count > 0) {
      const char* where = kind == kEdgeBackdrop     ? "outside it (past the 16:9 band, and the band's overscan rows)"
                          : kind == kEdgeBlackFrame ? "outside it (past the 16:9 band, and the band's border round it)"
                                                    : "past the 16:9 band";
      fill = fmt::format("fills {} rectangle(s) {}, first [{},{})x[{},{}) (host px)", count, where, rects[0][0],
                         rects[0][2], rects[0][1], rects[0][3]);
    } else {
      fill = kind >= kEdgeVignette   ? "stretched to the screen's edges"
             : kind >= kEdgeBlackFrame ? "fills nothing"
                                       : "reaches the screen edge: nothing to fill";
    }
    WarnOnce(key,
             "edge bars: frame %llu vs_%016llx ps_%016llx: %s (clip x %.3f..%.3f y %.3f..%.3f, colour %08X; view "
             "scale x %.4f y %.4f) %s",
             static_cast<unsigned long long>(draw.frame), static_cast<unsigned long long>(draw.vertexKey),
             static_cast<unsigned long long>(draw.pixelKey), KindDescription(kind), bounds[0], bounds[1], bounds[2],
             bounds[3], colour, vx, vy, fill.c_str());
  }
  const uint32_t group = GroupOf(kind);
  const uint64_t frame = draw.frame;
  // A match in this frame or the one before continues a run. After matches in frames 100 and 101,
  // frame 102 stays quiet, but a next match in frame 105 prints again.
  const bool recent = logs.matched[group] && (logs.lastFrame[group] == frame || logs.lastFrame[group] + 1 == frame);
  if (FrontendLogOn() && !recent) {
    const Texture0 t = Texture0Of(draw.texture);
    std::fprintf(stderr,
                 "[frontend] edge bars: matching from frame %llu: %s x %.3f..%.3f y %.3f..%.3f colour %08X blend %08X "
                 "t0 %08X %ux%u, %u rect(s)\n",
                 static_cast<unsigned long long>(frame), KindShortName(kind), bounds[0], bounds[1], bounds[2],
                 bounds[3], colour, draw.blend & 0x1FFF1FFFu, t.base, t.width, t.height, count);
  }
  // Updated even when the log is off or the line was skipped, or every later frame would look like
  // a new start.
  logs.matched[group] = true;
  logs.lastFrame[group] = frame;
}

// Judges one quad by how far it stops short of the picture, how much of it it covers, and how
// dark, even and opaque it can appear. Verdict 0 means nothing to report.
CoverVerdict ClassifyCover(const CoverQuad& q) {
  CoverVerdict v;
  constexpr int32_t kTolerance = 1;
  // Left, top, right, bottom, positive where the quad ends inside the picture. A single pixel is
  // put down to rounding and becomes 0.
  const int32_t shortBy[4] = {q.rect[0] - q.picture[0], q.rect[1] - q.picture[1], q.picture[2] - q.rect[2],
                              q.picture[3] - q.rect[3]};
  bool anyShort = false, allShort = true;
  for (int k = 0; k < 4; ++k) {
    v.shortBy[k] = shortBy[k] <= kTolerance ? 0 : shortBy[k];
    anyShort |= v.shortBy[k] > 0;
    allShort &= v.shortBy[k] > 0;
  }
  const int64_t pw = q.picture[2] - q.picture[0], ph = q.picture[3] - q.picture[1];
  // Overlap of quad and picture, held at 0 when they don't meet. The product is taken in 64 bits,
  // and an empty picture gives a share of 0 instead of a division by zero.
  const int64_t iw = std::max(0, std::min(q.rect[2], q.picture[2]) - std::max(q.rect[0], q.picture[0]));
  const int64_t ih = std::max(0, std::min(q.rect[3], q.picture[3]) - std::max(q.rect[1], q.picture[1]));
  v.share = pw > 0 && ph > 0 ? static_cast<float>(static_cast<double>(iw * ih) / static_cast<double>(pw * ph)) : 0;
  const uint32_t darkAlpha = q.darkest >> 24;
  uint32_t minAlpha = 255;
  uint32_t lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
  for (uint32_t c : q.colours) {
    minAlpha = std::min(minAlpha, c >> 24);
    for (int ch = 0; ch < 3; ++ch) {
      // Tints the vertex colour with the darkest texel, as if the shader multiplied them: 128 and
      // 128 give 64. A texel of all ones leaves the colour as it is.
      const uint32_t value = ((c >> (16 - 8 * ch)) & 0xFFu) * ((q.darkest >> (16 - 8 * ch)) & 0xFFu) / 255;
      lo[ch] = std::min(lo[ch], value);
      hi[ch] = std::max(hi[ch], value);
    }
  }
  // Blending that ignores alpha counts as fully opaque; otherwise the faintest corner decides.
  v.alpha = q.opaqueBlend ? 255 : minAlpha * darkAlpha / 255;
  v.maxChannel = std::max({hi[0], hi[1], hi[2]});
  if (!anyShort || q.filledFrameOrBackdrop || v.alpha < 64) return v;
  const bool dark = v.maxChannel <= 48;
  const bool even = hi[0] - lo[0] <= 24 && hi[1] - lo[1] <= 24 && hi[2] - lo[2] <= 24;
  // A dark quad must cover at least half of the picture. Short on all four sides it is a box,
  // otherwise a layer that misses some edges.
  if (dark && even && q.textureSmallOrVignette && v.share >= 0.5f) {
    v.verdict = allShort ? 1 : 2;
  } else if (-q.band[0] >= 0.999f && q.band[1] >= 0.999f && -q.band[2] >= 0.999f && q.band[3] >= 0.999f) {
    // Reached also by quads that are not dark or not even: what counts is that they span the whole
    // band, from -1 to 1, on both axes.
    v.verdict = 3;
  }
  return v;
}

const char* CoverVerdictText(uint32_t verdict) {
  switch (verdict) {
    case 1: return "a dark box inside the picture";
    case 2: return "a dark layer short of the picture's edges";
    case 3: return "a full-screen layer short of the picture's edges";
    default: return "";
  }
}

// Diagnostic only: it reads the draw and the match and changes nothing but the set of reported
// keys. The log switch is tested first, so a normal run pays for no vertex reads.
void LogCovers(const EdgeBarDraw& draw, const float c[16], const EdgeBarView& view, const float viewport[4],
               const EdgeBarMatch& match) {
  if (!patches::IsMatrixOriginLogOn()) return;
  const uint32_t n = draw.vertexCount;
  if (draw.primitiveType != kQuadList || n % 4 != 0 || n < 4 || n > 256) return;
  const float fx = patches::FrontEndScaleX();
  // Keeps to draws whose matrix has the front end's x scale with no y or z part in x. A scale of 0
  // or NaN ends it here.
  if (!(fx > 0) || !(std::fabs(c[0] - fx) <= fx * 0.00001f) || c[1] != 0 || c[2] != 0) return;
  if ((draw.fetch[0] & 3u) != 3 || !view.frontEndMatrix) return;
  // The picture: the viewport in host pixels.
  const auto edge = [](float v, float ratio, int32_t limit) {
    const float p = std::clamp(v * ratio, 0.0f, static_cast<float>(limit));
    return std::isnan(p) ? 0 : static_cast<int32_t>(std::lround(p));
  };
  // A viewport axis is an offset plus or minus a scale, and the scale may be negative, hence the
  // absolute value. Scale 640 and offset 640 cover 0 to 1280 before the render scale is applied.
  const float xs = std::fabs(viewport[0]), xo = viewport[1], ys = std::fabs(viewport[2]), yo = viewport[3];
  const int32_t picture[4] = {edge(xo - xs, draw.renderScale[0], draw.hostWidth),
                              edge(yo - ys, draw.renderScale[1], draw.hostHeight),
                              edge(xo + xs, draw.renderScale[0], draw.hostWidth),
                              edge(yo + ys, draw.renderScale[1], draw.hostHeight)};
  // Texture 0's darkest texel.
  const Texture0 t = Texture0Of(draw.texture);
  // All ones is the neutral value: without a sampled texel, ClassifyCover sees the plain vertex
  // colours.
  uint32_t darkest = 0xFFFFFFFFu;
  if (draw.samplesTexture0 && t.format == 6 && t.width > 32 && t.height > 32) {
    const uint32_t w = t.width, h = t.height;
    const uint32_t points[5][2] = {{w / 2, h / 2}, {w / 4, h / 4}, {(3 * w) >> 2, h / 4}, {w / 4, (3 * h) >> 2},
                                   {(3 * w) >> 2, (3 * h) >> 2}};
    uint32_t best = ~0u;
    for (const auto& p : points) {
      uint32_t texel;
      if (!ReadTexel(t, p[0], p[1], &texel)) continue;
      // Ranks the texels by the sum of their three colour channels, without alpha. Points that
      // can't be read are passed over.
      const uint32_t sum = (texel >> 16 & 0xFF) + (texel >> 8 & 0xFF) + (texel & 0xFF);
      if (sum < best) {
        best = sum;
        darkest = texel;
      }
    }
  }
  uint32_t words[16];
  for (int k = 0; k < 16; ++k) words[k] = std::bit_cast<uint32_t>(c[k]);
  // Hashes the matrix's exact bits, the key under which its origin is looked up for the line.
  const uint64_t hash = patches::HashMatrix(words);
  const float vx = view.vx, vy = view.vy;
  const uint32_t blend = draw.blend & 0x1FFF1FFFu;
  const char* outcome = match.kind == kEdgeNone                                       ? "none"
                        : match.count > 0                                              ? "filled"
                        : match.kind == kEdgeVignette || match.kind == kEdgeLayer ? "stretched"
                                                                                       : "matched, nothing to fill";
  EdgeBarLogs& logs = Logs();
  for (uint32_t quad = 0; quad < n / 4; ++quad) {
    CoverQuad q;
    float xmin = 1e30f, xmax = -1e30f, ymin = 1e30f, ymax = -1e30f;
    for (uint32_t k = 0; k < 4; ++k) {
      uint32_t w[4];
      // A vertex that can't be read ends the whole draw, not just this quad; quads already printed
      // stand.
      for (uint32_t j = 0; j < 4; ++j)
        if (!ReadQuadVertex(draw, 4 * quad + k, j, &w[j])) return;
      const float x = std::bit_cast<float>(w[0]), y = std::bit_cast<float>(w[1]), z = std::bit_cast<float>(w[2]);
      const float X = c[0] * x + c[1] * y + c[2] * z + c[3];
      const float Y = c[4] * x + c[5] * y + c[6] * z + c[7];
      xmin = std::min(xmin, X);
      xmax = std::max(xmax, X);
      ymin = std::min(ymin, Y);
      ymax = std::max(ymax, Y);
      q.colours[k] = w[3];
    }
    // Takes the view scale back out, so that -1 and 1 are the band's edges. With vx 0.75 and c[3]
    // 0, an xmax of 0.75 becomes 1. A shift in c[3] is taken into account, so shifted matrices
    // give the same scale of values.
    q.band[0] = (xmin - (1 - vx) * c[3]) / vx;
    q.band[1] = (xmax - (1 - vx) * c[3]) / vx;
    q.band[2] = (ymin - (1 - vy) * c[7]) / vy;
    q.band[3] = (ymax - (1 - vy) * c[7]) / vy;
    const Edges& a = draw.area;
    const PixelSpan px = ClipSpanToPixels(xmin, xmax, draw.posScale[0], draw.posScale[2], draw.hostWidth, a.left, a.right);
    const PixelSpan py = ClipSpanToPixels(ymin, ymax, draw.posScale[1], draw.posScale[3], draw.hostHeight, a.top, a.bottom);
    q.rect[0] = std::clamp(px.first, a.left, a.right);
    q.rect[1] = std::clamp(py.first, a.top, a.bottom);
    q.rect[2] = std::clamp(px.end, a.left, a.right);
    q.rect[3] = std::clamp(py.end, a.top, a.bottom);
    std::copy(picture, picture + 4, q.picture);
    q.darkest = darkest;
    // Looks at the low half's two factors only: 0x00010001 passes, and 0x07060706 fails because
    // its lowest field is 6.
    q.opaqueBlend = (blend & 0x1Fu) == 1 && ((blend >> 8) & 0x1Fu) == 0;
    q.filledFrameOrBackdrop = (match.kind == kEdgeBlackFrame || match.kind == kEdgeBackdrop) && match.count > 0;
    q.textureSmallOrVignette = !draw.samplesTexture0 || (t.width <= 32 && t.height <= 32) || t.format == 6;
    const CoverVerdict v = ClassifyCover(q);
    if (v.verdict == 0) continue;
    // At least 1, because it divides the shortfalls in the key below.
    const int32_t side = std::max(1, std::min(picture[2] - picture[0], picture[3] - picture[1]));
    uint64_t key = uint64_t{v.verdict} << 62 | uint64_t{v.alpha > 0xEF} << 61;
    // Shortfalls enter as whole percentages of the picture's shorter side, so small differences
    // don't produce new lines: 54 pixels at a side of 1080 count as 5.
    for (int k = 0; k < 4; ++k) key = key * 131 + static_cast<uint64_t>(v.shortBy[k] * 100 / side);
    key = key * 131 + static_cast<uint64_t>(std::lround(vx * 1000));
    key = key * 131 + static_cast<uint64_t>(std::lround(vy * 1000));
    // Prints each key once. When the set is full, the size test comes first and no further quad is
    // reported, new or not.
    if (logs.coverKeys.size() >= kMostCoverKeys || !logs.coverKeys.insert(key).second) continue;
    patches::MatrixOrigin origin;
    const std::string caller =
        patches::FindMatrixOrigin(hash, &origin)
            ? patches::FormatMatrixOrigin(origin)
            : fmt::format("unknown (key {:016X}, {} quads noted)", hash, patches::MatrixOriginCount());
    const std::string texture =
        draw.samplesTexture0 ? fmt::format("{:08X} {}x{} f{} darkest {:08X}", t.base, t.width, t.height, t.format, darkest)
                             : std::string("-");
    std::fprintf(stderr,
                 "[covers] %s: frame %llu caller %s; host [%d,%d)x[%d,%d) of the picture [%d,%d)x[%d,%d) (%.0f%% of "
                 "it; short by left %d top %d right %d bottom %d px), band x %.3f..%.3f y %.3f..%.3f, view scale x "
                 "%.4f y %.4f; colour %08X %08X %08X %08X (max RGB %02X, alpha %02X) blend %08X t0 %s; edge-bar "
                 "rules: %s; vs_%016llx ps_%016llx n%u quad %u\n",
                 CoverVerdictText(v.verdict), static_cast<unsigned long long>(draw.frame), caller.c_str(), q.rect[0],
                 q.rect[2], q.rect[1], q.rect[3], picture[0], picture[2], picture[1], picture[3], v.share * 100,
                 v.shortBy[0], v.shortBy[1], v.shortBy[2], v.shortBy[3], q.band[0], q.band[1], q.band[2], q.band[3],
                 vx, vy, q.colours[0], q.colours[1], q.colours[2], q.colours[3], v.maxChannel, v.alpha, blend,
                 texture.c_str(), outcome, static_cast<unsigned long long>(draw.vertexKey),
                 static_cast<unsigned long long>(draw.pixelKey), n, quad);
  }
}

// Forgets both loggers' keys and the running matches, so that a test starts from the state of a
// fresh process.
void ResetEdgeBarLogsForTesting() { Logs() = EdgeBarLogs{}; }

}  // namespace gpu::renderer
