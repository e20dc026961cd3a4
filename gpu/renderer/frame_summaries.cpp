/*
 * Turns cumulative counters into the summary lines written to stderr. The three step functions
 * share one static record of earlier readings: each takes the counters as they stand, prints its
 * line if its option asks for it, and then keeps the reading as its next base. The base moves even
 * when nothing was printed, so a figure covers the time since the step last ran. The line
 * functions use only their arguments and touch no shared state. The steps don't look at the frame
 * number to decide whether they are due, so their caller has to keep the 120-frame interval.
 */
#include "gpu/renderer/frame_summaries.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <cstdio>
#include <cstdlib>

#include "gpu/renderer/options.h"
#include "gpu/renderer/shader_cache.h"

namespace gpu::renderer {
namespace {

unsigned long long U(uint64_t v) { return static_cast<unsigned long long>(v); }

// Growth from 120 to 360 gives 240 / 120 = 2.0 per frame. The divisor is fixed, so a base taken
// over any other span misstates the rate, and the unsigned subtraction needs `now` to be at least
// `base`.
double PerFrame(uint64_t base, uint64_t now) { return static_cast<double>(now - base) / kSummaryFrames; }

// A share in percent; 0 when its base count didn't grow.
double Share(uint64_t part, uint64_t whole) {
  // 30 of 40 gives 75.0. Testing `whole` first keeps an idle window from printing nan.
  return whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

// Each field belongs to one step. Pass counters are held twice, in `barrier` and inside `untiled`,
// because two steps measure from readings of their own.
struct SummaryBases {
  PassCounters barrier;
  ShadowResolveCounts shadow;
  UntiledAreaFigures untiled;
  CacheFigures caches;
};

SummaryBases& Bases() {
  static SummaryBases bases;
  return bases;
}

UntiledAreaFigures UntiledNow() { return {UntiledCounts(), PassCounts()}; }

// The values fill CacheFigures by position. Its four shader fields share one type, so reordering
// them there would still compile and print the figures under wrong labels.
CacheFigures CachesNow() {
  const MicrocodeCache& m = Shaders().microcode;
  return {TextureSlotCacheCounters(), m.lookups, m.foundByAddress, m.bytesCompared, m.mismatches};
}

}  // namespace

std::string BarrierLine(uint32_t level, const PassCounters& b, const PassCounters& n) {
  const auto f = [](uint64_t base, uint64_t now) { return PerFrame(base, now); };
  // Slots 0, 1 and 2 are vertex data, indices and a texture; their sum is printed as the total.
  const double data = f(b.vertexBarriers[0], n.vertexBarriers[0]);
  const double indices = f(b.vertexBarriers[1], n.vertexBarriers[1]);
  const double texture = f(b.vertexBarriers[2], n.vertexBarriers[2]);
  return fmt::sprintf(
      "[barrier] level %u per frame: %.1f pass ends and %.1f resolves narrowed, %.2f full at the cap | vertex barriers "
      "%.2f (vertex data %.2f, indices %.2f, a texture %.2f), %.2f splitting a pass\n",
      level, f(b.lightAtPassEnd, n.lightAtPassEnd), f(b.lightAfterResolve, n.lightAfterResolve),
      f(b.fullAtCap, n.fullAtCap), data + indices + texture, data, indices, texture,
      f(b.splittingPass, n.splittingPass));
}

std::string ShadowLine(uint64_t frame, uint32_t deferMode, bool verify, const ShadowResolveCounts& b,
                       const ShadowResolveCounts& n) {
  const char* mode = "on,";
  // In mode 2 the parity of the window number picks the text: frame 120 gives 1, "off", and frame
  // 240 gives 2, "on".
  if (deferMode == 2) mode = (frame / kSummaryFrames) % 2 == 1 ? "alt: this window off," : "alt: this window on,";
  std::string verifyText;
  if (verify)
    verifyText = fmt::format(
        " | verify: {} resolves recorded, {} texels compared (mod 2^32), {} differ, max |depth - texel| {:.3g} (all so "
        "far)",
        n.verifyRecorded, n.verifyTexels, n.verifyDiffer, n.verifyMaxDifference);
  // The pending and image counts are printed as they stand now, not as growth. fmt::sprintf takes
  // a std::string for %s, which the C function wouldn't.
  return fmt::sprintf(
      "[shadow] %s per frame: %.2f deferred, %.2f fresh images (%.2f copies), runs %.2f texture %.2f guest %.2f vertex, "
      "%.2f superseded, %.2f dropped (CPU) | %zu pending, %u images%s\n",
      mode, PerFrame(b.deferred, n.deferred), PerFrame(b.freshImages, n.freshImages), PerFrame(b.copies, n.copies),
      PerFrame(b.runsTexture, n.runsTexture), PerFrame(b.runsGuest, n.runsGuest), PerFrame(b.runsVertex, n.runsVertex),
      PerFrame(b.superseded, n.superseded), PerFrame(b.droppedCpu, n.droppedCpu), n.pending, n.images, verifyText);
}

std::string UntiledAreaLine(uint64_t frame, uint32_t mode, const UntiledAreaFigures& base, const UntiledAreaFigures& now) {
  const char* text = mode == 1 ? "on" : "off";
  // One is subtracted first, so frames 1 to 120 all fall in window 0, "off", and frames 121 to 240
  // in window 1, "on".
  if (mode == 2) text = ((frame - 1) / kSummaryFrames) % 2 == 1 ? "on" : "off";
  const UntiledAreaCounters& a = now.area;
  const UntiledAreaCounters& ab = base.area;
  const PassCounters& p = now.passes;
  const PassCounters& pb = base.passes;
  // Growth of 240,000,000 over the window is 2,000,000 a frame and prints as 2.00.
  const auto mega = [](uint64_t b, uint64_t n) { return PerFrame(b, n) / 1e6; };
  return fmt::sprintf(
      "[untiled-area] %s per frame: %.1f untiled draws cut to their viewport, %.1f whole target (%.1f clipping off, "
      "%.1f no viewport transform, %.1f read past), %.1f nothing inside; %.2f pass restarts | %.1f passes, %.2f Mpx, "
      "%.1f MB loaded+stored; untiled %.1f passes, %.2f Mpx, %.1f MB | %llu resolves read past (total)\n",
      text, PerFrame(ab.cut, a.cut), PerFrame(ab.wholeTarget, a.wholeTarget), PerFrame(ab.clippingOff, a.clippingOff),
      PerFrame(ab.noViewportTransform, a.noViewportTransform), PerFrame(ab.readPast, a.readPast),
      PerFrame(ab.cutEmpty, a.cutEmpty), PerFrame(pb.restarts, p.restarts), PerFrame(pb.passes, p.passes),
      mega(pb.pixels, p.pixels), mega(pb.bytes, p.bytes), PerFrame(pb.untiledPasses, p.untiledPasses),
      mega(pb.untiledPixels, p.untiledPixels), mega(pb.untiledBytes, p.untiledBytes), U(a.resolvesReadPast));
}

std::string CpCacheLine(const CacheFigures& b, const CacheFigures& n) {
  const TextureSlotCacheCounts& t = n.textures;
  const TextureSlotCacheCounts& tb = b.textures;
  // Two different wholes are used below. With 1000 lookups, 800 kept and 200 of those kept after a
  // write, the line says 80.0% kept and 25.0% of them checked.
  const uint64_t lookups = t.lookups - tb.lookups;
  const uint64_t kept = t.kept - tb.kept;
  const uint64_t loads = n.shaderLoads - b.shaderLoads;
  // The kilobytes compared are for the whole window, not per frame, and the mismatch and raced
  // counts are running totals.
  return fmt::sprintf(
      "[cpcache] textures: %.0f lookups/frame, %.1f%% kept (%.1f%% of them checked after a write, %.1f%% by hash), "
      "%.1f%% stale, %.1f%% not keepable | shaders: %.0f loads/frame, %.1f%% found by address (%.0f KB compared) | "
      "mismatches: %llu textures, %llu shaders (%llu texture checks raced a write)\n",
      PerFrame(tb.lookups, t.lookups), Share(kept, lookups), Share(t.keptAfterWrite - tb.keptAfterWrite, kept),
      Share(t.keptByHash - tb.keptByHash, kept), Share(t.stale - tb.stale, lookups),
      Share(t.notKeepable - tb.notKeepable, lookups), PerFrame(b.shaderLoads, n.shaderLoads),
      Share(n.shadersByAddress - b.shadersByAddress, loads),
      static_cast<double>(n.shaderBytesCompared - b.shaderBytesCompared) / 1024.0, U(t.mismatches),
      U(n.shaderMismatches), U(t.raced));
}

std::string UploadSummaryLine(uint64_t frame, const UploadFrameCounts& c) {
  // A null map leaves its text empty, so the label is printed with nothing after it.
  std::string paths, writers;
  if (c.paths != nullptr)
    for (const auto& [name, count] : *c.paths) paths += fmt::format(" {} {}", name, count);
  if (c.writers != nullptr)
    for (const auto& [name, count] : *c.writers) writers += fmt::format(" {} {},", name, count);
  return fmt::sprintf("[upload] frame %llu summary: %u uploads (%llu KB, %u ending a pass) | paths:%s | writers:%s | "
                      "resolves %u (%u fused)\n",
                      U(frame), c.uploads, U(c.bytes / 1024), c.endingPass, paths, writers, c.resolves,
                      c.fusedResolves);
}

void BarrierSummary(uint64_t) {
  const Options& o = RendererOptions();
  SummaryBases& bases = Bases();
  // One reading serves both the line and the next base, so no growth falls between two windows.
  const PassCounters now = PassCounts();
  if (o.passBarrierConfigured != 0)
    std::fputs(BarrierLine(o.passBarrierLevel, bases.barrier, now).c_str(), stderr);
  bases.barrier = now;
}

void FrameEndSummaries(uint64_t frame) {
  const Options& o = RendererOptions();
  SummaryBases& bases = Bases();
  const ShadowResolveCounts shadow = ShadowResolveCounters();
  // `deferred` is cumulative: after the first deferral the line keeps printing, even for windows
  // without one.
  if (shadow.deferred != 0 || o.shadowDefer == 2)
    std::fputs(ShadowLine(frame, o.shadowDefer, o.shadowVerify, bases.shadow, shadow).c_str(), stderr);
  bases.shadow = shadow;
  const UntiledAreaFigures untiled = UntiledNow();
  if (o.logUntiledArea) std::fputs(UntiledAreaLine(frame, o.untiledArea, bases.untiled, untiled).c_str(), stderr);
  bases.untiled = untiled;
}

void CpCacheSummary(uint64_t) {
  // Evaluated at the first call only; later changes to the variable or the option have no effect.
  static const bool on = std::getenv("DFMNW_LOG_CP_CACHES") != nullptr || RendererOptions().cpCacheVerify;
  SummaryBases& bases = Bases();
  const CacheFigures now = CachesNow();
  if (on) std::fputs(CpCacheLine(bases.caches, now).c_str(), stderr);
  bases.caches = now;
}

}  // namespace gpu::renderer
