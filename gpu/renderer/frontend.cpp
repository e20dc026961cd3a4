/*
 * Fits the guest's front-end draws to a view that is narrower or lower than the screen.
 * ApplyFrontEnd recognises such a draw by its vertex constants, measures its primitives on the CPU
 * and then widens it, scales it up as a cover, or clips its rows, editing the caller's posScale
 * and scissor in place. Draws it left unchanged may instead be matched as edge bars or layers,
 * which fills in a FrontEndCover. RecordCoverFills turns that cover into clears or repeated draws.
 * The log functions read the decisions and print them under shared limits without altering them.
 */
#include "gpu/renderer/frontend.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/draw.h"
#include "gpu/renderer/draw_constants.h"
#include "gpu/renderer/bound_state.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/primitives.h"
#include "gpu/renderer/frontend_diag.h"
#include "gpu/renderer/shader_cache.h"
#include "patches/wide_screen.h"

namespace gpu::renderer {

namespace {

constexpr uint32_t kTriangleList = 4;
constexpr uint32_t kQuadList = 13;
constexpr uint32_t kMostLogLines = 256;
constexpr uint32_t kPrintsACandidate = 4;
constexpr uint32_t kMeasuredPrimitivesInText = 8;

float F(const uint32_t* v, uint32_t index) { return std::bit_cast<float>(v[index]); }

struct FrontendLog {
  uint32_t lines = 0;
  bool capped = false;
  std::unordered_map<uint64_t, uint32_t> candidates;  // key: printed so far
};
FrontendLog& Log() {
  static FrontendLog log;
  return log;
}

// One candidate line under the cap and the four-a-candidate rule.
void PrintCandidate(uint64_t key, const char* kind, uint64_t frame, const std::string& description) {
  FrontendLog& log = Log();
  if (log.capped) return;
  // The limit for this candidate is tested before the overall one, so a candidate that has used up
  // its lines can't set off the cap message. That message appears once, as capped returns early
  // from then on.
  uint32_t& printed = log.candidates[key];
  if (printed >= kPrintsACandidate) return;
  if (log.lines >= kMostLogLines) {
    std::fputs("[frontend] edge candidate: cap reached (256 lines), no more\n", stderr);
    log.capped = true;
    return;
  }
  ++printed;
  ++log.lines;
  std::fprintf(stderr, "[frontend] %s candidate: frame %llu %s\n", kind, static_cast<unsigned long long>(frame),
               description.c_str());
}

// Starts inside out, so the first vertex sets both ends. An axis that was not measured stays that
// way, and Overlaps answers false for it.
struct Extent {
  float xmin = 1e30f, xmax = -1e30f, ymin = 1e30f, ymax = -1e30f;
};

// The three flags hold for the draw as a whole: one primitive that fails clears them. The half
// sizes and smallestTerm are minimums over the primitives. With measured false, the other values
// carry no meaning.
struct Measurement {
  bool measured = false;
  bool fullWidth = true, fullHeight = true, insideBand = true;
  Extent bounds;
  float halfWidth = 1e30f, halfHeight = 1e30f;
  float covered = 0, smallestTerm = 1e30f;
  uint32_t primitives = 0;
  std::string text;  // the first eight primitives' extents
  Extent first[kMeasuredPrimitivesInText];
};

// vsx and vsy are the view's share of the screen, fx and fy the front end's own scales. The bands
// are in clip space, low end first. c points into an array local to ApplyFrontEnd, so a View must
// not outlive that call.
struct View {
  const float* c = nullptr;  // c0..c3 as sixteen floats
  float vsx = 1, vsy = 1, fx = 0, fy = 0;
  bool yMatch = false;
  float yBand[2] = {}, xBand[2] = {};
};

// Touching ends count as overlapping.
bool Overlaps(float lo, float hi, const float band[2]) { return hi >= band[0] && lo <= band[1]; }

// withText: the first primitives' extents for the log (formatting is too slow for every draw).
Measurement Measure(const FrontEndDraw& d, const View& view, uint32_t perPrimitive, bool withY, bool withText) {
  Measurement m;
  const float* c = view.c;
  const uint32_t fetch[2] = {d.registers[0x48BE], d.registers[0x48BF]};
  const FetchedVertices vertices(fetch);
  const uint32_t offset = d.registers[0x2102];
  // A term is the area of a bounding box, and a triangle fills half of its box. Two triangles that
  // make up a rectangle then add up to its area once; the three vertices of a rectangle-list entry
  // already stand for the whole rectangle.
  const float weight = d.type == kTriangleList ? 0.5f : 1.0f;
  for (uint32_t first = 0; first + perPrimitive <= d.count; first += perPrimitive) {
    Extent e;
    for (uint32_t k = 0; k < perPrimitive; ++k) {
      // Added in 64 bits, so a large index plus the base vertex can't wrap round to a vertex that
      // exists.
      const uint64_t v = uint64_t{d.source.indexed ? d.source.At(first + k) : first + k} + offset;
      // One vertex outside the buffer discards the whole measurement, and the caller then treats
      // the draw as not measured.
      if (!vertices.Has(v)) return Measurement{};
      uint32_t w[4] = {vertices.Word(v, 0), vertices.Word(v, 1), vertices.Word(v, 2), 0};
      const float x = std::bit_cast<float>(w[0]), y = std::bit_cast<float>(w[1]), z = std::bit_cast<float>(w[2]);
      const float cx = c[0] * x + c[1] * y + c[2] * z + c[3];
      e.xmin = std::min(e.xmin, cx);
      e.xmax = std::max(e.xmax, cx);
      if (withY) {
        const float cy = c[4] * x + c[5] * y + c[6] * z + c[7];
        e.ymin = std::min(e.ymin, cy);
        e.ymax = std::max(e.ymax, cy);
      }
    }
    // Clip space runs from -1 to 1. With vsx 0.75 a primitive has to reach at least from -0.9 to
    // 0.9 to count as full width.
    m.fullWidth &= e.xmin <= -1.2f * view.vsx && e.xmax >= 1.2f * view.vsx;
    m.fullHeight &= e.ymin <= -0.99f * view.vsy && e.ymax >= 0.99f * view.vsy;
    // Overlapping the band is not enough: the primitive's middle must lie in it too, so one that
    // mostly hangs outside clears insideBand.
    const float middle = (e.ymin + e.ymax) / 2;
    if (!Overlaps(e.ymin, e.ymax, view.yBand) || middle < view.yBand[0] || middle > view.yBand[1])
      m.insideBand = false;
    m.bounds.xmin = std::min(m.bounds.xmin, e.xmin);
    m.bounds.xmax = std::max(m.bounds.xmax, e.xmax);
    m.bounds.ymin = std::min(m.bounds.ymin, e.ymin);
    m.bounds.ymax = std::max(m.bounds.ymax, e.ymax);
    // The shorter of the two reaches from the centre: -0.9..0.95 gives 0.9. The scale factors
    // divide by it, so the side that falls shortest still arrives at the screen's edge.
    m.halfWidth = std::min(m.halfWidth, std::min(e.xmax, -e.xmin));
    m.halfHeight = std::min(m.halfHeight, std::min(e.ymax, -e.ymin));
    // The box is cut to the screen's width and to the band of height vsy about the centre, so a
    // draw that covers the band exactly sums to 2 * 2 * vsy = 4 * vsy.
    const float term = std::max(0.0f, std::min(1.0f, e.xmax) - std::max(-1.0f, e.xmin)) *
                       std::max(0.0f, std::min(view.vsy, e.ymax) - std::max(-view.vsy, e.ymin)) * weight;
    m.covered += term;
    m.smallestTerm = std::min(m.smallestTerm, term);
    if (m.primitives < kMeasuredPrimitivesInText && withText) {
      m.first[m.primitives] = e;
      m.text += fmt::format(" [{:.3f}..{:.3f} {:.3f}..{:.3f}]", e.xmin, e.xmax, e.ymin, e.ymax);
    }
    ++m.primitives;
  }
  m.measured = true;
  return m;
}

// A factor of exactly 1 means no change; ApplyFrontEnd compares against that to decide whether a
// cover may still be matched.
struct Outcome {
  float xFactor = 1, yFactor = 1, coverFactor = 1;
  FrontEndResult result;
};

std::string Textures(const FrontEndDraw& d) {
  std::string text;
  for (uint32_t slot = 0; slot < 2; ++slot) {
    // Fetch constants are six words apart. Width and height are stored less one, in 13 bits each:
    // 0x59E4FF in the third word reads as 1280x720.
    const uint32_t* t = &d.registers[0x4800 + 6 * slot];
    const bool sampled = d.pixel != nullptr && ((d.pixel->translation.textures2D | d.pixel->translation.textures3D |
                                                 d.pixel->translation.texturesCube) >> slot & 1u) != 0;
    if (!sampled) {
      text += " t" + std::to_string(slot) + " -";
      continue;
    }
    text += fmt::format(" t{} {:08X} {}x{} f{}", slot, t[1] & 0x1FFFF000u, (t[2] & 0x1FFFu) + 1,
                        ((t[2] >> 13) & 0x1FFFu) + 1, t[1] & 0x3Fu);
  }
  return text;
}

// The order gives the cover matching precedence over the scaling and clipping results. Kinds that
// need rectangles are named only when there are some.
std::string ActionText(const Outcome& o, const FrontEndCover& cover, const HostBox& scissor) {
  if (cover.kind == kEdgeLayer) return "layer stretched to the screen's edges";
  if (cover.kind == kEdgeVignette) return "vignette stretched to the screen's edges";
  if (cover.kind == kEdgeBackdrop && cover.count > 0) return "backdrop fill";
  if (cover.kind == kEdgeBlackFrame && cover.count > 0) return "black frame fill";
  if (cover.kind != kEdgeNone && cover.count > 0) return "bar fill";
  if (o.result.rowClipped) return fmt::format("clipped to rows {}..{}", scissor.y, scissor.y + scissor.height);
  if (o.result.covered) return fmt::format("cover x{:.3f}", o.coverFactor);
  if (o.result.widened || o.result.yWidened) return fmt::format("widened x{:.3f} y{:.3f}", o.xFactor, o.yFactor);
  return "left alone";
}

// The colour and alpha of a candidate's vertices, or "varies".
std::string ColourText(const EdgeCandidate& c) {
  if (c.colourCount == 0) return "colour -";
  for (uint32_t k = 1; k < c.colourCount; ++k)
    if (c.colours[k] != c.colours[0]) return "colour varies";
  return fmt::format("colour {:06X} alpha {:02X}", c.colours[0] & 0xFFFFFFu, c.colours[0] >> 24);
}

// The edge and inset candidates of the measured primitives, noted through the candidate list
// (which reads the colours of the draw's first vertices) and printed under the log's limits.
void LogCandidates(const FrontEndDraw& d, const View& view, const Measurement& m, const Outcome& o,
                   const FrontEndCover& cover, const HostBox& scissor) {
  const uint32_t* v = d.registers;
  // The bands are shifted by the draw's translation, so distances are taken from the band's centre
  // and not from the screen's.
  const float yCentre = (view.yBand[0] + view.yBand[1]) / 2, xCentre = (view.xBand[0] + view.xBand[1]) / 2;
  CandidateDraw draw;
  draw.number = static_cast<uint32_t>(DrawCounts().draws);
  draw.x = {m.bounds.xmin, m.bounds.xmax, xCentre, view.vsx};
  draw.y = {m.bounds.ymin, m.bounds.ymax, yCentre, view.vsy};
  draw.source = d.source;
  draw.baseVertex = v[0x2102];
  draw.vertexCount = d.count;
  draw.fetch[0] = v[0x48BE];
  draw.fetch[1] = v[0x48BF];
  const char* kinds[kMostEdgeCandidates] = {};
  for (uint32_t k = 0; k < std::min(m.primitives, kMeasuredPrimitivesInText); ++k) {
    if (draw.candidateCount >= kMostEdgeCandidates) break;
    const Extent& e = m.first[k];
    const bool overlaps = Overlaps(e.ymin, e.ymax, view.yBand) && Overlaps(e.xmin, e.xmax, view.xBand);
    const uint32_t before = draw.candidateCount;
    // The 0.005 is slack for rounding. With a y band of -0.75..0.75 and vsy 0.75, a top edge at
    // 0.8 is past 0.75375 and noted as sticking out by 0.05; one at 0.752 is not. An edge beyond
    // the screen is no candidate in its direction. The first direction that fits is used.
    if (overlaps && view.vsy < 1 && e.ymax > view.yBand[1] + 0.005f * view.vsy && e.ymax <= 1)
      NoteEdgeCandidate(draw, "+y", e.ymin, e.ymax, yCentre, view.vsy, e.ymax - view.yBand[1], static_cast<float>(k));
    else if (overlaps && view.vsy < 1 && e.ymin < view.yBand[0] - 0.005f * view.vsy && e.ymin >= -1)
      NoteEdgeCandidate(draw, "-y", e.ymin, e.ymax, yCentre, view.vsy, view.yBand[0] - e.ymin, static_cast<float>(k));
    else if (overlaps && view.vsx < 1 && e.xmax > view.xBand[1] + 0.005f * view.vsx && e.xmax <= 1)
      NoteEdgeCandidate(draw, "+x", e.xmin, e.xmax, xCentre, view.vsx, e.xmax - view.xBand[1], static_cast<float>(k));
    else if (overlaps && view.vsx < 1 && e.xmin < view.xBand[0] - 0.005f * view.vsx && e.xmin >= -1)
      NoteEdgeCandidate(draw, "-x", e.xmin, e.xmax, xCentre, view.vsx, view.xBand[0] - e.xmin, static_cast<float>(k));
    // The count grew if one of the four tests noted the primitive. Its entry sits at the old
    // count, so its kind is stored under that index.
    if (draw.candidateCount != before) {
      kinds[before] = "edge";
      continue;
    }
    // Inset: centred on the band, reaching 0.8 of it on both axes but short of 0.99 on one.
    const float sx = ((e.xmin - xCentre) + (e.xmax - xCentre)) / view.vsx;
    const float sy = ((e.ymin - yCentre) + (e.ymax - yCentre)) / view.vsy;
    const float hx = (e.xmax - e.xmin) / 2 / view.vsx, hy = (e.ymax - e.ymin) / 2 / view.vsy;
    // sx and sy are twice the midpoint's offset as a share of the band's half size, so 0.04 allows
    // a midpoint 0.02 off centre.
    if (std::fabs(sx) > 0.04f || std::fabs(sy) > 0.04f || hx < 0.8f || hy < 0.8f || (hx >= 0.99f && hy >= 0.99f))
      continue;
    NoteEdgeCandidate(draw, "in", e.xmin, e.xmax, xCentre, view.vsx, std::min(hx, hy) - 1, static_cast<float>(k));
    kinds[before] = "inset";
  }
  const uint32_t texture0 = v[0x4801] & 0x1FFFF000u;
  for (uint32_t k = 0; k < draw.candidateCount; ++k) {
    const EdgeCandidate& c = draw.candidates[k];
    bool equal = c.colourCount > 0;
    for (uint32_t j = 1; j < c.colourCount; ++j) equal &= c.colours[j] == c.colours[0];
    // One shared colour uses the low 32 bits; the two markers, for no colours read and for varying
    // ones, lie above them and can't equal a colour.
    const uint64_t colourClass = equal ? c.colours[0] : c.colourCount == 0 ? 0x100000000ull : 0x200000000ull;
    // The texture's address bits land in bits 42 to 58, above the colour class, and bit 63
    // separates insets from edges. The parts don't overlap, so the line limit applies to each
    // combination of texture, colour class and kind.
    const uint64_t key = (uint64_t{texture0} << 30) ^ colourClass ^ (uint64_t{kinds[k][0] == 'i'} << 63);
    const std::string description = fmt::format(
        "vs_{:016x} ps_{:016x} n{} prim {} {} {:.3f}..{:.3f} of the band y {:.3f}..{:.3f} x {:.3f}..{:.3f}, by {:.3f} "
        "(draw {:.3f}..{:.3f}); {}; blend {:08X};{}: {}",
        d.vertex->key, d.pixel->key, d.count, static_cast<uint32_t>(c.values[3]), c.direction, c.values[0],
        c.values[1], view.yBand[0], view.yBand[1], view.xBand[0], view.xBand[1], c.values[2], c.positions[0],
        c.positions[1], ColourText(c), v[0x2201] & 0x1FFF1FFFu, Textures(d), ActionText(o, cover, scissor));
    PrintCandidate(key, kinds[k], d.frame, description);
  }
}

void LogDrawLines(const FrontEndDraw& d, const View& view, const Measurement& m, const Outcome& o, bool textured,
                  const HostBox& scissor, const FrontEndCover& cover) {
  const uint64_t vs = d.vertex->key, ps = d.pixel->key;
  const float* c = view.c;
  const float vsx = view.vsx, vsy = view.vsy;
  const char* tooMany = d.count > 64 ? " (n > 64: not acted on)" : "";
  // Full-width draws get this line even when they were too long to be acted on, with the factors
  // then at 1.
  if (m.measured && m.fullWidth) {
    const std::string line = fmt::format(
        "vs_{:016x} ps_{:016x} n{} x {:.3f}..{:.3f} y {:.3f}..{:.3f} c5 {:.4f} (front end y {:.4f}{}{}) view scale x "
        "{:.4f} y {:.4f}: widened x{:.3f} y{:.3f}{}",
        vs, ps, d.count, m.bounds.xmin, m.bounds.xmax, m.bounds.ymin, m.bounds.ymax, c[5], view.fy,
        view.yMatch ? "" : ", not matched", textured ? ", textured" : "", vsx, vsy, o.xFactor, o.yFactor, tooMany);
    PrintFrontendLine(vs, ps, line.c_str());
  }
  // The band line concerns rows above and below the view, so it needs a view lower than the
  // screen.
  if (!(vsy < 1)) return;
  std::string action;
  if (o.result.covered)
    action = fmt::format("cover x{:.3f}", o.coverFactor);
  else if (o.result.yWidened)
    action = fmt::format("widened y{:.3f}", o.yFactor);
  else if (!o.result.rowClipped)
    action = view.yMatch ? "left alone (no viewport y)" : "not matched, left alone";
  else
    action = fmt::format("clipped to rows {}..{}", scissor.y, scissor.y + scissor.height);
  if (m.measured) {
    const Extent& b = m.bounds;
    // The share of the band that the draw's bounds cover: -1..1 by -vsy..vsy gives 2 * 2 * vsy /
    // (4 * vsy) = 1. It can exceed the primitives' share when there are gaps between them.
    const float box = std::max(0.0f, std::min(1.0f, b.xmax) - std::max(-1.0f, b.xmin)) *
                      std::max(0.0f, std::min(vsy, b.ymax) - std::max(-vsy, b.ymin)) / (4 * vsy);
    const bool atTop = b.ymax >= 0.99f * vsy, atBottom = b.ymin <= -0.99f * vsy;
    const bool past = view.yMatch && (b.ymax > 1.001f * vsy || b.ymin < -1.001f * vsy);
    // Small draws in the middle are skipped. A line needs 95% of the band, or 10% while reaching
    // its top or bottom edge, or a matched draw that goes past the band.
    if (!(box >= 0.95f || (box >= 0.1f && (atTop || atBottom)) || past)) return;
    std::string slots;
    if (o.result.covered) {
      for (uint32_t slot = 0; slot < 32; ++slot) {
        if ((d.pixel->translation.textures2D >> slot & 1u) == 0) continue;
        const uint32_t* t = &d.registers[0x4800 + 6 * slot];
        slots += fmt::format(" t{} {:08X} {}x{}", slot, t[1] & 0x1FFFF000u, (t[2] & 0x1FFFu) + 1,
                             ((t[2] >> 13) & 0x1FFFu) + 1);
      }
    }
    const std::string line = fmt::format(
        "band vs_{:016x} ps_{:016x} prim {} n{} ({} primitives) x {:.3f}..{:.3f} y {:.3f}..{:.3f} (band y +-{:.3f}; "
        "translation c3 {:.3f} c7 {:.3f}): box {:.0f}%, primitives {:.0f}%{}{}{}{}: {}{}{}{}",
        vs, ps, d.type, d.count, m.primitives, b.xmin, b.xmax, b.ymin, b.ymax, vsy, c[3], c[7], box * 100,
        m.covered / (4 * vsy) * 100, textured ? ", textured" : "", atTop ? ", at +y edge" : "",
        atBottom ? ", at -y edge" : "", past ? ", past it" : "", action, tooMany, slots, m.text);
    PrintFrontendLine(vs, ps, line.c_str());
  } else if (view.yMatch) {
    const std::string line =
        fmt::format("band vs_{:016x} ps_{:016x} prim {} n{} (translation c3 {:.3f} c7 {:.3f}): not measured{}: {}", vs,
                    ps, d.type, d.count, c[3], c[7], textured ? ", textured" : "", action);
    PrintFrontendLine(vs, ps, line.c_str());
  }
  (void)cover;
}

// The cover decision: the edge-bar matching when allowed, its line, and the covers' log.
void DecideCover(const FrontEndDraw& d, const float c[16], const float posScale[4], const HostBox& scissor,
                 const View& view, bool fetchesFrontEnd, bool allow, FrontEndCover& cover) {
  const uint32_t* v = d.registers;
  EdgeBarDraw e;
  e.primitiveType = d.type;
  e.vertexCount = d.count;
  e.counted = d.counted;
  e.viewportEnables = v[0x2206];
  e.blend = v[0x2201];
  std::copy(posScale, posScale + 4, e.posScale);
  e.hostWidth = d.hostWidth;
  e.hostHeight = d.hostHeight;
  e.renderScale[0] = d.renderScale[0];
  e.renderScale[1] = d.renderScale[1];
  // The matcher takes left, top, right and bottom edges, while the scissor holds a corner and a
  // size.
  e.area = {scissor.x, scissor.y, scissor.x + scissor.width, scissor.y + scissor.height};
  e.source = d.source;
  e.baseVertex = v[0x2102];
  e.fetch[0] = v[0x48BE];
  e.fetch[1] = v[0x48BF];
  std::copy(v + 0x4800, v + 0x4803, e.texture);
  e.samplesTexture0 = (d.pixel->translation.textures2D & 1u) != 0;
  e.frame = d.frame;
  e.vertexKey = d.vertex->key;
  e.pixelKey = d.pixel->key;
  EdgeBarView ev;
  std::copy(c, c + 8, ev.m);
  ev.frontEndY = view.fy;
  ev.vx = view.vsx;
  ev.vy = view.vsy;
  ev.frontEndMatrix = fetchesFrontEnd;
  ev.candidate = allow;
  EdgeBarMatch match;
  // When matching isn't allowed, the default match is copied into the cover below, and LogCovers
  // still hears of the draw.
  if (allow && BarFillOn()) {
    match = MatchEdgeBars(e, ev);
    match.Log(e, view.vsx, view.vsy);
  }
  cover.kind = match.kind;
  cover.count = match.count;
  // The whole array is copied; entries from count onwards are not to be used.
  std::copy(&match.rects[0][0], &match.rects[0][0] + 4 * kMostFillRects, &cover.rects[0][0]);
  std::copy(match.stretch, match.stretch + 4, cover.posScale);
  const float viewport[4] = {F(v, 0x210F), F(v, 0x2110), F(v, 0x2111), F(v, 0x2112)};
  LogCovers(e, c, ev, viewport, match);
}

}  // namespace

// Read at the first call and on by default; a value that begins with '0' turns it off.
bool BarFillOn() {
  static const bool on = [] {
    const char* text = std::getenv("DFMNW_BAR_FILL");
    return text == nullptr || text[0] != '0';
  }();
  return on;
}

// Being set is what counts, so a value of "0" also turns the log on.
bool FrontendLogOn() {
  static const bool on = std::getenv("DFMNW_LOG_FRONTEND") != nullptr;
  return on;
}

// Clears the line count, the cap and the per-candidate counts together, so output starts over.
void ResetFrontendLogForTesting() { Log() = FrontendLog{}; }

// Works in numbered steps that depend on the earlier ones: measuring, then widening in x, widening
// in y, covering, clipping rows, matching covers, and logging. posScale holds the x and y scales
// followed by the x and y offsets. The cover is reset first, so an early return leaves no fill
// from a previous draw. The caller should skip the draw when result.drawn is false.
FrontEndResult ApplyFrontEnd(const FrontEndDraw& d, float posScale[4], HostBox& scissor, FrontEndCover& cover) {
  Outcome o;
  cover = FrontEndCover{};
  const uint32_t* v = d.registers;
  View view;
  view.vsx = patches::ViewScaleX();
  view.vsy = patches::ViewScaleY();
  view.fx = patches::FrontEndScaleX();
  view.fy = patches::FrontEndScaleY();
  const bool narrowed = view.vsx < 1 || view.vsy < 1;
  if (!narrowed && !BarFillOn()) return o.result;
  // The front end's transform and its vertex constant.
  float c[16];
  for (uint32_t k = 0; k < 16; ++k) c[k] = F(v, 0x4000 + k);
  view.c = c;
  // Recognises the transform by its shape: nothing but x scale and translation in the first row,
  // 0, 0, 0, 1 in the last, and an x scale within a 0.00001 share of the front end's. The
  // translations c[3] and c[7] may be anything; the y row is judged separately for yMatch.
  const bool transform = c[1] == 0 && c[2] == 0 && c[12] == 0 && c[13] == 0 && c[14] == 0 && c[15] == 1 &&
                         view.fx > 0 && std::fabs(c[0] - view.fx) <= view.fx * 0.00001f;
  if (!transform || (v[0x48BE] & 3u) != 3) return o.result;
  o.result.frontEnd = true;
  const auto& vt = d.vertex->translation;
  const auto& pt = d.pixel->translation;
  // The shader has to use what was just tested. Bit 31 of the third word is fetch slot 95, whose
  // two words start at 0x4800 + 2 * 95 = 0x48BE; the low four constant bits are c0 to c3, and
  // relative addressing counts as reading them.
  const bool fetchesFrontEnd =
      (vt.vertexFetchSlots[2] >> 31 & 1u) != 0 && (vt.relativeConstants || (vt.constantsRead[0] & 0xFu) == 0xFu);
  // The y scale may have either sign, so a flipped draw matches too.
  view.yMatch = view.fy > 0 && fetchesFrontEnd && view.vsy < 1 && c[4] == 0 && c[6] == 0 &&
                std::fabs(std::fabs(c[5]) - view.fy) <= view.fy * 0.00001f;
  const bool textured = (pt.textures2D | pt.textures3D | pt.texturesCube) != 0;
  const uint32_t perPrimitive = d.type == kTriangleList || d.type == kRectangleList ? 3 : d.type == kQuadList ? 4 : 0;
  const bool logOn = FrontendLogOn();
  // Draws of up to 64 vertices can be acted on. Longer ones, up to 4096, are measured for the log
  // alone, which is why the steps below test the count again.
  const bool measurable = perPrimitive != 0 && d.count % perPrimitive == 0 &&
                          (d.count <= 64 || (d.count <= 4096 && logOn));
  // The band follows the translation: with c[3] = -1 and vsx 0.75 it is -1..0.5, against the left
  // edge, while c[3] = 0 gives the centred -0.75..0.75.
  view.xBand[0] = c[3] * (1 - view.vsx) - view.vsx;
  view.xBand[1] = c[3] * (1 - view.vsx) + view.vsx;
  view.yBand[0] = c[7] * (1 - view.vsy) - view.vsy;
  view.yBand[1] = c[7] * (1 - view.vsy) + view.vsy;
  if (!narrowed) {
    // The view fills the screen: only the covers.
    DecideCover(d, c, posScale, scissor, view, fetchesFrontEnd, true, cover);
    // These two kinds stretch the draw itself, so its own scale is replaced. For the others,
    // cover.posScale is left for RecordCoverFills.
    if (cover.kind == kEdgeVignette || cover.kind == kEdgeLayer) std::copy(cover.posScale, cover.posScale + 4, posScale);
    return o.result;
  }
  // 1.
  const Measurement m =
      measurable ? Measure(d, view, perPrimitive, view.yMatch || logOn, logOn) : Measurement{};
  const float vsx = view.vsx, vsy = view.vsy;
  // 2.
  if (vsx < 1 && d.count <= 64 && m.measured && m.fullWidth && m.halfWidth < 1) {
    // Aims one percent past the edge, but no further than undoing the view scale. With a half
    // width of 0.9 and vsx 0.75 the factor is 1.01 / 0.9 = 1.122, under the cap of 1.333. Scale
    // and offset are multiplied alike, so the draw grows about the screen's centre.
    o.xFactor = std::min(1.01f / m.halfWidth, 1 / vsx);
    posScale[0] *= o.xFactor;
    posScale[2] *= o.xFactor;
    o.result.widened = true;
  }
  // 3.
  if (d.count <= 64 && m.measured && m.fullWidth && view.yMatch && m.fullHeight && !textured && vsy < 1) {
    // Set even if the draw already reaches the edges and no factor is needed, because the flag
    // also keeps the cover and row-clip steps away.
    o.result.yWidened = true;
    if (m.halfHeight < 1) {
      o.yFactor = std::min(1.01f / m.halfHeight, 1 / vsy);
      posScale[1] *= o.yFactor;
    }
  }
  // 4.
  const Extent& b = m.bounds;
  // A cover must fill the band about once: the summed area has to be within 5% of 4 * vsy, which
  // rules out gaps and stacked layers. No primitive may be smaller than a sixteenth of that area,
  // which rules out pictures pieced together from small parts.
  if (m.measured && b.xmin <= -0.99f && b.xmax >= 0.99f && b.ymin <= -0.99f * vsy && d.count <= 64 && view.yMatch &&
      !o.result.yWidened && b.ymax >= 0.99f * vsy && m.covered >= 3.8f * vsy && m.covered <= 4.2f * vsy &&
      m.smallestTerm >= vsy * 4 * 0.0625f) {
    o.result.covered = true;
    const float h = std::min(b.ymax, -b.ymin);
    if (h < 1) {
      // One factor serves both axes, so the picture keeps its proportions. With h and vsy both at
      // 0.75, 1.01 / 0.75 = 1.347 is capped to 1.333.
      o.coverFactor = std::min(1.01f / h, 1 / vsy);
      posScale[0] *= o.coverFactor;
      posScale[1] *= o.coverFactor;
    }
  }
  // 5.
  if (view.yMatch && !o.result.yWidened && !o.result.covered && !(m.measured && d.count <= 64 && m.insideBand) &&
      (v[0x2206] & 0xCu) == 0xCu) {
    // The band's rows through the draw's own y mapping; a NaN edge takes the scissor's.
    const PixelSpan rows = ClipSpanToPixels(view.yBand[0], view.yBand[1], posScale[1], posScale[3], d.hostHeight,
                                            scissor.y, scissor.y + scissor.height);
    // Intersected with the scissor, so clipping can only shrink it: rows 90..630 in a scissor of
    // 0..720 leave y 90 and height 540. Both ends are worked out before scissor.y is overwritten,
    // as the second needs the old value.
    const int32_t top = std::max(scissor.y, rows.first);
    const int32_t bottom = std::min(scissor.y + scissor.height, rows.end);
    scissor.y = top;
    // When the band and scissor don't meet, the height becomes 0 and not negative; the last step
    // then marks the draw as not drawn.
    scissor.height = std::max(0, bottom - top);
    o.result.rowClipped = true;
  }
  // 6.
  const bool changed = o.result.rowClipped || o.xFactor != 1 || o.yFactor != 1 || o.coverFactor != 1;
  if (BarFillOn()) {
    // A draw that was scaled or clipped above passes false here, so it isn't matched as a bar on
    // top of that but still reaches the covers' log.
    DecideCover(d, c, posScale, scissor, view, fetchesFrontEnd, !changed, cover);
    if (cover.kind == kEdgeVignette || cover.kind == kEdgeLayer) std::copy(cover.posScale, cover.posScale + 4, posScale);
  }
  // 7.
  if (logOn) {
    // Logging comes last so that it reports the final scissor and the chosen cover.
    if (m.measured) LogCandidates(d, view, m, o, cover, scissor);
    LogDrawLines(d, view, m, o, textured, scissor, cover);
  }
  // 8.
  if (o.result.rowClipped && scissor.height == 0) o.result.drawn = false;
  return o.result;
}

// Records into the open command buffer and relies on the draw's render pass, pipeline and bindings
// still being in place. cover.count must not exceed kMostFillRects, the size of the local array.
void RecordCoverFills(const FrontEndCover& cover, const DrawConstants& push, const CoverFillDraw& draw) {
  if (cover.count == 0) return;
  DeviceCommands& vk = Vk();
  const VkCommandBuffer c = Slots().open;
  VkClearRect rects[kMostFillRects];
  for (uint32_t k = 0; k < cover.count; ++k) {
    const int32_t* r = cover.rects[k];
    rects[k] = {};
    // Rectangles are kept as left, top, right, bottom: {0, 90, 160, 630} becomes offset 0, 90 and
    // extent 160x540.
    rects[k].rect = {{r[0], r[1]}, {static_cast<uint32_t>(r[2] - r[0]), static_cast<uint32_t>(r[3] - r[1])}};
    rects[k].baseArrayLayer = 0;
    rects[k].layerCount = 1;
  }
  if (cover.kind == kEdgeBackdrop) {
    VkClearAttachment attachments[4];
    uint32_t n = 0;
    for (uint32_t slot = 0; slot < 4; ++slot) {
      // vkCmdClearAttachments ignores the pipeline's colour write mask, so targets the draw
      // doesn't write are left out here. The mask has four bits a target: 0x00F0 selects slot 1
      // alone.
      if (draw.colour[slot] == nullptr || ((draw.writeMask >> (4 * slot)) & 0xFu) == 0) continue;
      VkClearAttachment& a = attachments[n++];
      a = {};
      a.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
      a.colorAttachment = slot;
      a.clearValue.color = {{0, 0, 0, 1}};
    }
    // Vulkan requires at least one attachment, hence the test for a draw that writes no colour.
    if (n != 0) vk.cmdClearAttachments(c, n, attachments, cover.count, rects);
    return;
  }
  // A copy, so the caller's constants keep the draw's own posScale.
  DrawConstants repeated = push;
  std::copy(cover.posScale, cover.posScale + 4, repeated.posScale);
  BoundState& bound = Bound();
  vk.cmdPushConstants(c, draw.layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof repeated,
                      &repeated);
  // Bound() mirrors the command buffer's state, so it is updated with the push constants, and with
  // the scissor below, to match what was recorded last.
  std::memcpy(bound.pushConstants, &repeated, sizeof repeated);
  // Repeats the whole draw once per rectangle, with the scissor letting through just that part. On
  // return the scissor is the last rectangle's.
  for (uint32_t k = 0; k < cover.count; ++k) {
    vk.cmdSetScissor(c, 0, 1, &rects[k].rect);
    const int32_t* r = cover.rects[k];
    bound.scissor[0] = r[0];
    bound.scissor[1] = r[1];
    bound.scissor[2] = r[2] - r[0];
    bound.scissor[3] = r[3] - r[1];
    if (draw.indexed)
      vk.cmdDrawIndexed(c, draw.vertexCount, 1, 0, 0, 0);
    else
      vk.cmdDraw(c, draw.vertexCount, 1, 0, 0);
  }
}

}  // namespace gpu::renderer
