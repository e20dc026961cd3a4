/*
 * Does the renderer's work between two frames, in the fixed order of EndFrameBody. It first brings
 * mipmaps, internal resolution and HDR copies in line with the settings and the window, then gives
 * the new frame number to the other parts, and ends with summaries, pipeline budgets and logs.
 * What must last from one frame to the next is kept in FrameEnds(), while FrameEndInputs() can
 * replace the window's answers. Steps that destroy images or textures wait for the GPU to go idle
 * first, so they cost a visible pause and run only on a real change.
 */
#include "gpu/renderer/frame_end.h"

#include <fmt/printf.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <vector>

#include "gpu/guard/guard.h"
#include "gpu/renderer/clock.h"
#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/draw.h"
#include "gpu/renderer/draw_match_frames.h"
#include "gpu/renderer/edram_targets.h"
#include "gpu/renderer/frame_logs.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/frame_summaries.h"
#include "gpu/renderer/hdr_copies.h"
#include "gpu/renderer/occlusion.h"
#include "gpu/renderer/options.h"
#include "gpu/renderer/passes.h"
#include "gpu/renderer/pipeline_cache.h"
#include "gpu/renderer/pipelines.h"
#include "gpu/renderer/render_scale_choice.h"
#include "gpu/renderer/resolve_pipelines.h"
#include "gpu/renderer/split_screen_state.h"
#include "gpu/renderer/shadow_map.h"
#include "gpu/renderer/scaled_memory.h"
#include "gpu/renderer/stand_ins.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/texture_release.h"
#include "gpu/renderer/texture_slots.h"
#include "settings/store.h"
#include "video/picture_geometry.h"
#include "video/swapchain.h"

namespace gpu::renderer {
namespace {

constexpr settings::Id kMipmaps = 17;
constexpr settings::Id kInternalResolution = 18;

unsigned long long U(uint64_t v) { return static_cast<unsigned long long>(v); }

// Compares pixel counts without dividing: PixelProduct(a, b) < PixelProduct(b, a) when a gives
// fewer pixels. For 3/2 by 3/2 against 2/1 by 2/1 that is 9 against 16, as 2.25 is to 4. The first
// factor makes the whole product 64-bit.
uint64_t PixelProduct(const RenderScale& s, const RenderScale& other) {
  return uint64_t{s.xNum} * s.yNum * other.xDen * other.yDen;
}

// 2. Mipmaps: every cached texture goes, to be loaded again as it is drawn.
void ApplyMipmaps() {
  Renderer& r = TheRenderer();
  const bool wanted = settings::GetValue(kMipmaps) != 0;
  // The change count moves for other settings too, so an unchanged value must not cost a wait and
  // a reload.
  if (wanted == r.mipmaps) return;
  const int64_t start = NowNs();
  // Commands already recorded may still use the textures released below.
  SubmitAndWaitIdle();
  r.mipmaps = wanted;
  AdvanceTextureSlotEpoch();
  const size_t dropped = ReleaseCachedTextures();
  std::fprintf(stderr, "[renderer] mipmaps %s: %zu textures dropped in %.1f ms (loaded again as they are drawn)\n",
               wanted ? "on" : "off", dropped, static_cast<double>(NowNs() - start) / 1e6);
}

// 3. The internal resolution.
void ApplyInternalResolution(uint64_t frame) {
  FrameEndState& state = FrameEnds();
  const Options& o = RendererOptions();
  const double setting = settings::GetValue(kInternalResolution);
  // The setting is cut to a whole number, and 0 means Auto.
  const int32_t halfSteps = static_cast<int32_t>(setting);
  const bool split = o.splitScale && SplitScreenStateAt(frame);
  uint32_t width = 0;
  uint32_t height = 0;
  // The picture's size is asked for only where the choice depends on it; otherwise width and
  // height stay 0.
  if (split || halfSteps == 0 || o.nativeShape) {
    const FrameEndSources& in = FrameEndInputs();
    std::tie(width, height) = in.pictureArea != nullptr ? in.pictureArea() : video::PictureArea();
    // Without a picture area the scale in force stays, and the debounce count isn't touched.
    if (width == 0 || height == 0) return;
  }
  RenderScale choice = ChooseRenderScale(halfSteps, width, height);
  std::string splitText;
  if (split) {
    // No more than Auto would give this area: two views share the GPU.
    const RenderScale automatic = ChooseRenderScale(0, width, height);
    // At equal pixel counts the player's own choice stands.
    if (PixelProduct(automatic, choice) < PixelProduct(choice, automatic)) {
      choice = automatic;
      splitText = ", split screen: at most Auto's";
    }
  }
  if (!DebounceScale(state.scale, choice, RenderScales().inForce, setting)) return;
  SwitchRenderScale(choice, DescribeRenderScale(halfSteps, width, height) + splitText);
}

// 4. The HDR scene's float copies: dropped on the way off, made at their next use on the way on.
void ApplyHdrScene() {
  // The environment is read once, at the first frame end.
  static const bool forced = OnIfOne(std::getenv("DFMNW_HDR_SCENE"));
  FrameEndState& state = FrameEnds();
  const FrameEndSources& in = FrameEndInputs();
  const bool wanted = forced || (in.hdrOutput != nullptr ? in.hdrOutput() : video::IsHdrOutput());
  if (wanted == state.hdrScene) return;
  state.hdrScene = wanted;
  std::fprintf(stderr, "[renderer] HDR: %s\n",
               wanted ? "the scene's float copies on (an HDR swapchain)" : "the scene's float copies off");
  if (wanted) return;
  SubmitAndWaitIdle();
  DestroyHdrFloatCopies();
}

// 9. The barrier level alternates every 120 frames with DFMNW_PASS_BARRIER_ALT.
void AlternateBarrierLevel(uint64_t frame) {
  Options& o = RendererOptions();
  if (!o.passBarrierAlternates) return;
  // Runs when the frame number is a multiple of 120: frame 120 gives 1, the configured level for
  // frames 121 to 240, and frame 240 gives 2, level 0 for 241 to 360.
  const uint32_t level = (frame / 120) % 2 == 1 ? o.passBarrierConfigured : 0;
  o.passBarrierLevel = level;
  const WritesSinceFullBarrier& w = Writes();
  // Writes still on record when the level drops to 0 are closed with a full barrier; with none on
  // record no command is needed.
  if (level == 0 && (w.highest > w.lowest || !w.textures.empty() || w.light != 0)) {
    BeginCommandBuffer();
    FullBarrier();
  }
  std::fprintf(stderr, "[barrier] alt: frames %llu-%llu run with level %u\n", U(frame + 1), U(frame + 120), level);
}

// 11, 12. The pipeline waits of the next frame and the draws this one skipped.
void PipelineBudgets(uint64_t frame) {
  FrameEndState& state = FrameEnds();
  RefillPipelineWaitBudget();
  const uint64_t draws = DrawCounts().draws;
  // The draw count runs on from frame to frame, so the difference is this frame's draws. A frame
  // of fewer than 64 puts the timed waits off.
  if (draws - state.drawsAtLastEnd <= 63) PutOffTimedPipelineWaits(frame);
  state.drawsAtLastEnd = draws;
  PipelineState& p = Pipelines();
  if (p.toldNotReady == 0) return;
  std::fputs(SkippedDrawsLine(state, frame, p.toldNotReady, p.pending.size()).c_str(), stderr);
  // Starts the count again, so the next line tells only of draws skipped after this one.
  p.toldNotReady = 0;
}

}  // namespace

// A source left null falls back to the video functions.
FrameEndSources& FrameEndInputs() {
  static FrameEndSources sources;
  return sources;
}

FrameEndState& FrameEnds() {
  static FrameEndState state;
  return state;
}

// Tells whether to switch now. A changed setting switches at once, while a choice that moved for
// another reason, such as a window being resized, must hold for kScaleDebounceFrames frames in a
// row. That keeps a drag from re-making the targets at each size it passes.
bool DebounceScale(ScaleDebounce& d, const RenderScale& choice, const RenderScale& inForce, double setting) {
  bool switchNow = false;
  // Coming back to the scale in force clears the count, so a choice that flickers never adds up.
  if (choice == inForce) {
    d.setting = setting;
    d.frames = 0;
  } else if (setting != d.setting) {
    switchNow = true;
  } else if (choice == d.candidate && d.frames > 0) {
    switchNow = ++d.frames >= kScaleDebounceFrames;
  } else {
    d.candidate = choice;
    // The first sighting counts as 1, and a different choice starts over from here.
    d.frames = 1;
  }
  if (switchNow) {
    d.setting = setting;
    d.frames = 0;
  }
  return switchNow;
}

// Converts the two edges rather than the size, by way of guest pixels, so rectangles that touched
// still touch. From 1:1 to 2:1, x 100 with width 50 has edges 100 and 150, which become 200 and
// 300: x 200, width 100. A negative edge counts as 0.
HostBox RescaleClear(const HostBox& rect, const RenderScale& from, const RenderScale& to) {
  const auto axis = [](int32_t lo, int32_t size, uint32_t fromNum, uint32_t fromDen, uint32_t toNum, uint32_t toDen) {
    const auto convert = [&](int32_t host) {
      const uint32_t guest = GuestEdge(static_cast<uint32_t>(std::max(host, 0)), fromNum, fromDen);
      return static_cast<int32_t>(HostEdge(guest, toNum, toDen));
    };
    const int32_t a = convert(lo), b = convert(lo + size);
    return std::pair<int32_t, int32_t>(a, std::max(b - a, 0));
  };
  const auto [x, width] = axis(rect.x, rect.width, from.xNum, from.xDen, to.xNum, to.xDen);
  const auto [y, height] = axis(rect.y, rect.height, from.yNum, from.yDen, to.yNum, to.yDen);
  return {x, y, width, height};
}

size_t SwitchRenderScale(const RenderScale& scale, const std::string& description) {
  RenderScaleState& scales = RenderScales();
  const int64_t start = NowNs();
  SubmitAndWaitIdle();
  const RenderScale old = scales.inForce;
  // Must be set before the loop, since CreateEdramTarget reads the scale in force from here.
  scales.inForce = scale;
  PrepareResolvePipelines(scale);
  const bool mirror = RendererOptions().scaleMirror;
  std::vector<PendingClear>& clears = PendingClears();
  size_t replaced = 0;
  for (EdramTarget* t : AllEdramTargets()) {
    const TargetSize size = SizeTarget(t->base, t->format, t->depth != 0, t->pitch, t->windowOffset != 0, scale,
                                       scales.pitchLow, scales.pitchHigh, mirror);
    // Targets whose scale doesn't change, such as those outside the scaled pitches, keep their
    // image and contents.
    if (size.scale == t->scale) continue;
    // Kept for the pending clears, because CreateEdramTarget overwrites the target's scale.
    const RenderScale was = t->scale;
    if (t->pooledDepthOwner != nullptr) {
      t->pooledDepthOwner.reset();  // its share of a pooled image; the pool owns the image
      t->pooledDepth = nullptr;
    } else {
      // Only a depth target has a sample view of its own; a colour target's is the image's view
      // and goes with the image.
      if (t->sampleView != t->image.view) Vk().destroyImageView(TheRenderer().device, t->sampleView, nullptr);
      t->image.Destroy();
    }
    t->image = {};
    t->sampleView = VK_NULL_HANDLE;
    // The same object is filled again, so pointers to it, those in the pending clears included,
    // stay good. The old picture is lost and the new image starts cleared.
    CreateEdramTarget(*t, t->base, t->format, t->depth != 0, t->pitch, t->windowOffset != 0);
    ++replaced;
    // Its pending clears move to the end of the list, at the new scale.
    auto own = std::stable_partition(clears.begin(), clears.end(), [&](const PendingClear& c) { return c.target != t; });
    // The stable partition keeps the target's clears in their order, which matters where they
    // overlap.
    for (auto c = own; c != clears.end(); ++c) {
      const HostBox at = RescaleClear({c->x, c->y, c->width, c->height}, was, t->scale);
      c->x = at.x;
      c->y = at.y;
      c->width = at.width;
      c->height = at.height;
    }
  }
  ForgetCachedTargets();
  AdvanceTextureSlotEpoch();
  const size_t textures = ReleaseScaledTextures();
  ResetScaledResolveMemory(scale == kOneToOne);
  std::fprintf(stderr, "[renderer] internal resolution %s -> %s (%ux%u, %s): %zu targets and %zu scaled textures replaced in %.1f ms\n",
               FormatScale(old).c_str(), FormatScale(scale).c_str(), InternalWidth(scale), InternalHeight(scale),
               description.c_str(), replaced, textures, static_cast<double>(NowNs() - start) / 1e6);
  return replaced;
}

// The total goes on counting after the limit on lines is reached; from then on the text is empty
// and the caller prints nothing.
std::string SkippedDrawsLine(FrameEndState& state, uint64_t frame, uint32_t skipped, size_t compiling) {
  state.skippedTotal += skipped;
  if (state.skippedLines >= kSkippedDrawLines) return {};
  ++state.skippedLines;
  return fmt::sprintf("[pipelines] frame %llu: %u draws skipped, %zu pipelines compiling\n", U(frame), skipped, compiling);
}

void EndFrameBody(uint64_t frame) {
  Renderer& r = TheRenderer();
  FrameEndState& state = FrameEnds();
  if (!state.started) {
    state.started = true;
    // Seeds the debounce with the setting the renderer started with, so the first frame isn't
    // taken for a change by the player.
    state.scale.setting = r.internalResolution;
  }
  // 1.
  DrawMatchFrameEnd(frame);
  // 2.
  const uint64_t changes = settings::GetChangeCount();
  if (changes != r.settingsChangeCount) {
    r.settingsChangeCount = changes;
    ApplyMipmaps();
  }
  // 3, 4.
  if (!RenderScales().forced) ApplyInternalResolution(frame);
  // Asked at each frame end, outside the settings check, because the output can change without a
  // setting doing so.
  ApplyHdrScene();
  // 5, 6, 7.
  UploadLogFrameEnd(frame);
  guard::SetTag(static_cast<uint32_t>(frame));
  r.frame = frame;
  Pipelines().frame = frame;
  OcclusionFrameEnd(frame);
  // 8.
  ShadowMapFrameEnd(frame);
  // 9, 10.
  if (frame % 120 == 0) {
    // The summary comes before the level changes, so it is written while the level those frames
    // ran with is still set.
    BarrierSummary(frame);
    AlternateBarrierLevel(frame);
    FrameEndSummaries(frame);
    CpCacheSummary(frame);
  }
  // 11, 12.
  PipelineBudgets(frame);
  // 13.
  SavePipelineCacheIfChanged(frame, Pipelines().collected);
  // 14.
  DrawLogFrameEnd(frame);
}

}  // namespace gpu::renderer
