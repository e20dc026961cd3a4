/*
 * Decides how much of its render targets a draw touches and remembers what the cut draws covered.
 * ViewportCut picks a guest area and a result code; CutUntiledArea then takes both by reference,
 * may widen them against the open pass, logs them and adds the area to a union kept on the
 * targets. CheckUntiledAreaRead later holds resolves against that union. The shared state is each
 * target's untiledArea: its union is per frame, while readPast is set here, not cleared, and makes
 * ViewportCut give the whole target outside split screen.
 */
#include "gpu/renderer/untiled_area.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "gpu/renderer/draw_area.h"
#include "gpu/renderer/edram_targets.h"
#include "gpu/renderer/options.h"
#include "gpu/renderer/passes.h"
#include "gpu/renderer/split_screen_state.h"
#include "gpu/renderer/stand_ins.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/warn_keys.h"
#include "gpu/renderer/warn_once.h"

namespace gpu::renderer {
namespace {

constexpr uint64_t kKindKeepsWhole = warn_keys::kUntiledKeepsWhole;
constexpr uint64_t kKindCutLog = warn_keys::kUntiledCut;
constexpr uint64_t kKindRestart = warn_keys::kUntiledRestart;
constexpr uint64_t kKindTwoAreas = warn_keys::kUntiledTwoCuts;
constexpr uint64_t kKeySplitRestart = warn_keys::kSplitScreenRestart;

float Float(const uint32_t* v, uint32_t index) { return std::bit_cast<float>(v[index]); }

// For %llu: uint64_t is unsigned long on some platforms, which wouldn't match the format.
unsigned long long U(uint64_t v) { return static_cast<unsigned long long>(v); }

bool Inside(const HostBox& a, const HostBox& outer) {
  return a.x >= outer.x && a.y >= outer.y && a.x + a.width <= outer.x + outer.width &&
         a.y + a.height <= outer.y + outer.height;
}

// ceil(edge - 0.5) within [0, limit].
int32_t ViewportEdge(double edge, int32_t limit) {
  // Keeps the pixels whose centre lies at or past the edge: 10.5 gives 10, 10.6 gives 11. The
  // clamp comes before the cast, since converting a double outside int32_t's range is undefined.
  return static_cast<int32_t>(std::clamp(std::ceil(edge - 0.5), 0.0, static_cast<double>(limit)));
}

// Host pixels that cover `w` guest pixels at num/den.
uint32_t HostExtent(uint32_t w, uint32_t num, uint32_t den) {
  // Denominators 1 and 2 round up: 5 pixels at 3/2 give (15 + 1) / 2 = 8. Larger ones round to the
  // nearest pixel, halves down: at 4/3, 4 pixels (5.33) give 34 / 6 = 5 and 5 pixels (6.67) give
  // 42 / 6 = 7.
  return den <= 2 ? (w * num + den - 1) / den : (2 * w * num + den - 1) / (2 * den);
}

// All five slots must match, empty ones included, so a pass with one more target attached counts
// as another pass.
bool SamePassTargets(const OpenPass& pass, EdramTarget* const targets[5]) {
  for (int k = 0; k < 4; ++k)
    if (pass.colour[k] != targets[k]) return false;
  return pass.depth == targets[4];
}

// Step 3: a cut draw outside the open pass's area restarts it in split screen; elsewhere its
// targets keep the whole target from now on.
void CheckPassRestart(EdramTarget* const targets[5], const TargetExtent& extent, uint64_t vertexKey,
                      uint64_t pixelKey, ViewportCutResult& code, Edges& area) {
  const OpenPass& pass = ThePass();
  // An empty area can't lie outside the pass, and a pass on other targets isn't restarted on
  // account of its area.
  if (Empty(area) || !pass.open || !SamePassTargets(pass, targets)) return;
  const HostBox host = ToHostRect(extent.scale, area);
  const HostBox passArea{pass.area.x, pass.area.y, pass.area.width, pass.area.height};
  if (Inside(host, passArea)) return;
  const unsigned long long frame = U(TheRenderer().frame);
  if (SplitScreenState()) {
    WarnOnce(kKeySplitRestart,
             "split screen: frame %llu: a draw cut to %ux%u@%d,%d restarts its targets' pass (area %ux%u@%d,%d) over "
             "both (scale %.2fx%.2f)",
             frame, host.width, host.height, host.x, host.y, passArea.width, passArea.height, passArea.x, passArea.y,
             static_cast<double>(extent.scale.xNum) / extent.scale.xDen,
             static_cast<double>(extent.scale.yNum) / extent.scale.yDen);
    return;
  }
  // The mark goes on every present target, so the next ViewportCut on any of them outside split
  // screen returns the whole target and passes stop changing size.
  for (int k = 0; k < 5; ++k)
    if (targets[k] != nullptr) targets[k]->untiledArea.readPast = true;
  WarnOnce(RestartKey(targets),
           "untiled area: frame %llu vs_%016llx ps_%016llx would restart its targets' pass (area %ux%u@%d,%d) for "
           "%ux%u@%d,%d: they keep the whole target from now on",
           frame, U(vertexKey), U(pixelKey), passArea.width, passArea.height, passArea.x, passArea.y, host.width,
           host.height, host.x, host.y);
  // This draw is widened at once as well. With any other code the area wasn't cut to a viewport,
  // so code and area stay as they are.
  if (code == ViewportCutResult::Cut) {
    area = {0, 0, extent.width, extent.height};
    code = ViewportCutResult::ReadPast;
  }
}

// Step 4, with DFMNW_LOG_UNTILED_AREA.
void LogCut(const uint32_t* v, ViewportCutResult code, const TargetExtent& extent, uint64_t vertexKey,
            uint64_t pixelKey, const Edges& area) {
  // Holds the last cut's key, so a run of draws with the same cut skips the WarnOnce call; a cut
  // that comes back after another one asks WarnOnce again.
  static uint64_t previousKey = 0;
  UntiledAreaCounters& c = UntiledCounts();
  if (code == ViewportCutResult::Cut) {
    const bool empty = Empty(area);
    ++(empty ? c.cutEmpty : c.cut);
    const uint64_t pitch = v[0x2000] & 0x3FFFu, samples = (v[0x2000] >> 16) & 3u;
    const auto e = [](int32_t x) { return uint64_t{static_cast<uint32_t>(x)}; };
    const uint64_t key = ((pitch << 40) | (samples << 38) | kKindCutLog) ^ (e(area.left) << 26) ^ (e(area.top) << 14) ^
                         (e(area.right) << 2) ^ (e(area.bottom) * 0x9E3779B1ull) ^ (uint64_t{v[0x2082]} << 50);
    if (key != previousKey)
      WarnOnce(key,
               "untiled area: pitch %u msaa %u target %dx%d, window scissor (%u,%u)-(%u,%u): draws cut to "
               "(%d,%d)-(%d,%d)%s",
               static_cast<uint32_t>(pitch), static_cast<uint32_t>(samples), extent.width, extent.height,
               v[0x2081] & 0x3FFFu, (v[0x2081] >> 16) & 0x3FFFu, v[0x2082] & 0x3FFFu, (v[0x2082] >> 16) & 0x3FFFu,
               area.left, area.top, area.right, area.bottom, empty ? " (nothing: not drawn)" : "");
    previousKey = key;
    return;
  }
  ++c.wholeTarget;
  if (code == ViewportCutResult::ReadPast) {
    ++c.readPast;
    return;
  }
  const bool clippingOff = code == ViewportCutResult::ClippingOff;
  ++(clippingOff ? c.clippingOff : c.noViewportTransform);
  WarnOnce(vertexKey ^ kKindKeepsWhole ^ (pixelKey * 2),
           "untiled area: vs_%016llx ps_%016llx keeps the whole target (%s; VTE %03X, clip control %08X)",
           U(vertexKey), U(pixelKey), clippingOff ? "clipping off" : "no viewport transform", v[0x2206] & 0xFFFu,
           v[0x2204]);
}

// Step 5: this frame's union of cut draws on each target that the draw didn't take from the pass.
void RecordCut(EdramTarget* const targets[5], uint32_t attached, const TargetExtent& extent, ViewportCutResult code,
               const Edges& area) {
  const uint64_t frame = TheRenderer().frame;
  // A cut that still spans the whole extent isn't counted as one: it leaves nothing out that a
  // resolve could read.
  const bool cut = code == ViewportCutResult::Cut &&
                   (area.left > 0 || area.top > 0 || area.right < extent.width || area.bottom < extent.height);
  const HostBox box = ToHostRect(extent.scale, area);
  for (uint32_t k = 0; k < 5; ++k) {
    EdramTarget* t = targets[k];
    if (t == nullptr || (attached >> k & 1u) != 0) continue;
    UntiledArea& u = t->untiledArea;
    // The first draw on a target in a new frame drops the old union, even when that draw isn't
    // cut. Until then the earlier frame's union stays in force, as CheckUntiledAreaRead tests
    // holds and not the frame.
    if (u.frame != frame) {
      u.frame = frame;
      u.holds = false;
    }
    if (!cut) continue;
    // Zeroes the box and the extent for the frame's first cut but carries readPast over, which
    // must outlast the frame.
    if (!u.holds) u = {frame, 0, 0, 0, 0, 0, 0, false, u.readPast};
    u.holds = true;
    const RenderScale& s = extent.scale;
    // The largest extent of the frame's cut draws, in host pixels; CheckUntiledAreaRead clips a
    // resolve's rectangle to it.
    u.extentWidth = std::max(u.extentWidth, HostExtent(static_cast<uint32_t>(extent.width), s.xNum, s.xDen));
    u.extentHeight = std::max(u.extentHeight, HostExtent(static_cast<uint32_t>(extent.height), s.yNum, s.yDen));
    // An empty cut still sets holds and the extent. If it stays the only one, the box has no size
    // and any resolve inside the extent reads past it.
    if (Empty(area)) continue;
    const HostBox held{u.x, u.y, u.width, u.height};
    // One box can stand for both areas only if their union is a rectangle. 100x100@0,0 and
    // 100x100@200,200 would join to 300x300, mostly undrawn, so the target gives up cutting. The
    // test is strict: boxes that partly overlap fail it too, even in line with each other.
    if (held.width > 0 && !Inside(box, held) && !Inside(held, box) && !SharesEdge(held, box) && !SplitScreenState()) {
      u.readPast = true;
      WarnOnce((uint64_t{t->base} << 24) | (uint64_t{t->pitch} * 2 + t->depth) | kKindTwoAreas,
               "untiled area: frame %llu target b%u p%u%s cut to %ux%u@%d,%d and %ux%u@%d,%d: its draws keep the whole "
               "target from now on",
               U(frame), t->base, t->pitch, t->depth != 0 ? " (depth)" : "", held.width, held.height, held.x, held.y,
               box.width, box.height, box.x, box.y);
    }
    if (held.width > 0) {
      const int32_t x0 = std::min(held.x, box.x), y0 = std::min(held.y, box.y);
      const int32_t x1 = std::max(held.x + held.width, box.x + box.width);
      const int32_t y1 = std::max(held.y + held.height, box.y + box.height);
      u.x = x0;
      u.y = y0;
      u.width = x1 - x0;
      u.height = y1 - y0;
    } else {
      // The first box is taken as it is. Joined with the zeroed one, 640x720@640,0 would grow to
      // 1280x720@0,0 and claim a left half that wasn't drawn.
      u.x = box.x;
      u.y = box.y;
      u.width = box.width;
      u.height = box.height;
    }
  }
}

}  // namespace

UntiledAreaCounters& UntiledCounts() {
  static UntiledAreaCounters counters;
  return counters;
}

bool CutApplies(uint32_t mode, bool splitScreen, uint64_t frame) {
  if (mode == 1) return true;
  // Frames 0-119 run uncut, 120-239 cut, and so on: frame 130 gives 1, which is odd, and frame 250
  // gives 2.
  if (mode == 2) return splitScreen || (frame / 120) % 2 == 1;
  return splitScreen;
}

// Mixes base, pitch and depth in slot order. Empty slots add nothing, so the same targets in the
// same order give the same key whichever slots they sit in. The top byte is cleared for the
// message's kind.
uint64_t RestartKey(EdramTarget* const targets[5]) {
  uint64_t key = 0;
  for (int k = 0; k < 5; ++k) {
    const EdramTarget* t = targets[k];
    if (t == nullptr) continue;
    key = key * 0x9E3779B1ull + ((uint64_t{t->base} << 20) ^ (uint64_t{t->pitch} * 2)) + t->depth;
  }
  return (key & 0x00FFFFFFFFFFFFFFull) | kKindRestart;
}

// The edges must match at both ends: 640x360@0,0 and 640x360@0,360 adjoin, but 640x360@0,0 and
// 600x360@0,360 don't. Boxes that overlap or leave a gap don't adjoin either.
bool SharesEdge(const HostBox& a, const HostBox& b) {
  if (a.x == b.x && a.x + a.width == b.x + b.width) return a.y + a.height == b.y || b.y + b.height == a.y;
  if (a.y == b.y && a.y + a.height == b.y + b.height) return a.x + a.width == b.x || b.x + b.width == a.x;
  return false;
}

// The tests run in order and the first that holds gives the code. The one sum checks all four
// floats: an infinity or NaN in any of them leaves it non-finite, and opposite infinities make a
// NaN. Split screen passes over readPast, so its views stay cut. code may be null.
Edges ViewportCut(const RegisterFile& registers, EdramTarget* const targets[5], int32_t width, int32_t height,
                  ViewportCutResult* code) {
  const uint32_t* v = registers.values;
  const Edges whole{0, 0, width, height};
  ViewportCutResult result = ViewportCutResult::Cut;
  const bool split = SplitScreenState();
  const float xs = Float(v, 0x210F), xo = Float(v, 0x2110), ys = Float(v, 0x2111), yo = Float(v, 0x2112);
  if (!CutApplies(RendererOptions().untiledArea, split, TheRenderer().frame))
    result = ViewportCutResult::NotApplied;
  else if ((v[0x2204] & 0x10000u) != 0)
    result = ViewportCutResult::ClippingOff;
  else if ((v[0x2206] & 0xFu) != 0xFu || !std::isfinite(std::fabs(xs) + xo + std::fabs(ys) + yo))
    result = ViewportCutResult::NoViewportTransform;
  else if (!split && std::any_of(targets, targets + 5, [](const EdramTarget* t) { return t != nullptr && t->untiledArea.readPast; }))
    result = ViewportCutResult::ReadPast;
  if (code != nullptr) *code = result;
  if (result != ViewportCutResult::Cut) return whole;
  double cx = xo, cy = yo;
  if ((v[0x2205] & 0x10000u) != 0) {
    cx += Signed15(v[0x2080] & 0x7FFF);
    cy += Signed15((v[0x2080] >> 16) & 0x7FFF);
  }
  // With the bit clear, centres move by half a pixel. Whole edges come out the same either way,
  // but an edge at 10.3 becomes 10.8 and starts at pixel 11 instead of 10.
  if ((v[0x2302] & 1u) == 0) {
    cx += 0.5;
    cy += 0.5;
  }
  // Scales may be negative, as in a viewport flipped in y; their size alone keeps left <= right
  // and top <= bottom.
  const double ex = std::fabs(xs), ey = std::fabs(ys);
  // A viewport wholly off the target clamps to an empty area: x from 1300 to 1400 at width 1280
  // gives 1280 for both edges.
  return {ViewportEdge(cx - ex, width), ViewportEdge(cy - ey, height), ViewportEdge(cx + ex, width),
          ViewportEdge(cy + ey, height)};
}

void CheckUntiledAreaRead(EdramTarget& target, int32_t left, int32_t top, int32_t right, int32_t bottom,
                          uint32_t destination) {
  UntiledArea& u = target.untiledArea;
  if (RendererOptions().untiledArea == 0 || !u.holds || u.readPast || SplitScreenState()) return;
  // Only the part inside both the target and the cut draws' extent counts. With a union of
  // 640x720@0,0 and an extent of 1280x720, a read 1280 wide goes past it; with an extent 640 wide
  // the same read is clipped to 640 and fits.
  right = std::min({right, static_cast<int32_t>(target.hostWidth), static_cast<int32_t>(u.extentWidth)});
  bottom = std::min({bottom, static_cast<int32_t>(target.hostHeight), static_cast<int32_t>(u.extentHeight)});
  if (right <= left || bottom <= top) return;
  const HostBox read{left, top, right - left, bottom - top};
  if (Inside(read, {u.x, u.y, u.width, u.height})) return;
  u.readPast = true;
  ++UntiledCounts().resolvesReadPast;
  WarnOnce(warn_keys::kUntiledResolvePast | (uint64_t{target.base} << 24) | (uint64_t{target.pitch} * 2 + target.depth),
           "untiled area: frame %llu resolve of target b%u p%u%s reads %ux%u@%d,%d, past what its cut draws drew "
           "(%ux%u@%d,%d in frame %llu; dest %08X): its draws keep the whole target from now on",
           U(TheRenderer().frame), target.base, target.pitch, target.depth != 0 ? " (depth)" : "", read.width,
           read.height, read.x, read.y, u.width, u.height, u.x, u.y, U(u.frame), destination);
}

void CutUntiledArea(const RegisterFile& registers, ViewportCutResult& code, EdramTarget* const targets[5],
                    uint32_t attached, const TargetExtent& extent, uint64_t vertexKey, uint64_t pixelKey, Edges& area) {
  const Options& o = RendererOptions();
  // Must come first, since it may turn a cut into the whole target; the log and the union then see
  // the area as finally decided.
  CheckPassRestart(targets, extent, vertexKey, pixelKey, code, area);
  if (o.logUntiledArea) LogCut(registers.values, code, extent, vertexKey, pixelKey, area);
  if (o.untiledArea != 0) RecordCut(targets, attached, extent, code, area);
}

}  // namespace gpu::renderer
