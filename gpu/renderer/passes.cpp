/*
 * Records dynamic-rendering passes and decides how much the work after each one has to wait.
 * BeginPass keeps the open pass when it already serves the request; otherwise it ends it, folds in
 * the pending clears of the new attachments and begins another. EndPass closes the pass with a
 * light or a full barrier. Light barriers leave the vertex stages unsynchronised, so
 * NoteLightWrite collects the written ranges, and VertexBarrier checks a draw's inputs against
 * them and adds a full barrier on a hit. CheckShadowFetch does the same for deferred resolves that
 * have yet to run. All of it works on one unlocked PassState, so the calls belong on one thread.
 */
#include "gpu/renderer/passes.h"

#include <fmt/printf.h>

#include <algorithm>
#include <utility>

#include "gpu/guard/guard.h"
#include "gpu/register_file.h"
#include "gpu/renderer/deferred_shadow.h"
#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/edram_targets.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/gpu_stamps.h"
#include "gpu/renderer/options.h"
#include "gpu/renderer/pooled_depth.h"
#include "gpu/renderer/stand_ins.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/warn_keys.h"
#include "gpu/renderer/warn_once.h"
#include "video/vulkan_context.h"

namespace gpu::renderer {
namespace {

constexpr uint64_t kKindClearPastPass = warn_keys::kClearPastPass;
constexpr uint64_t kKindVertexBarrier = warn_keys::kVertexBarrier;  // + the hit's kind
// A profiled pass takes two queries, its start and its end, so 512 hold 256 passes.
constexpr uint32_t kProfileQueries = 512;
// Indexed by the hit kind VertexBarrier finds; PassCounters::vertexBarriers uses the same order.
const char* const kHitNames[3] = {"vertex data", "indices", "a texture"};

struct PassState {
  OpenPass pass;
  std::vector<PendingClear> clears;
  WritesSinceFullBarrier writes;
  PassProfile profile;
  PassCounters counters;
};

// Allocated once and not deleted, so the references that ThePass, Writes and the other accessors
// hand out stay valid through static destruction.
PassState& State() {
  static auto* state = new PassState();
  return *state;
}

// Makes attachment writes visible to fragment, depth, colour, compute and transfer work. The
// vertex and index input stages are missing from the destination, so later vertex work may run
// before earlier passes finish; a draw that reads their results there needs VertexBarrier.
void LightBarrier() {
  MemoryBarrier(VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
                    VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
                    VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT |
                    VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
                VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
                VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT);
}

// Shared edges count as inside, so a rectangle is inside itself.
bool Inside(const PassArea& a, const PassArea& outer) {
  return a.x >= outer.x && a.y >= outer.y && a.x + a.width <= outer.x + outer.width &&
         a.y + a.height <= outer.y + outer.height;
}

// The smallest rectangle around both, including any gap between them. An empty rectangle still
// pulls in its corner: {0,0,0,0} with {100,100,50,50} gives {0,0,150,150}.
PassArea Union(const PassArea& a, const PassArea& b) {
  const int32_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const int32_t x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
  return {x0, y0, x1 - x0, y1 - y0};
}

// The null test comes first: unused colour slots and a missing depth target are null too and would
// otherwise match.
bool Attached(const EdramTarget* target, EdramTarget* const colour[4], const EdramTarget* depth) {
  if (target == nullptr) return false;
  if (target == depth) return true;
  for (int i = 0; i < 4; ++i)
    if (colour[i] == target) return true;
  return false;
}

// A colour target adds 8 or 4 by its format, a depth target 5. A format 5 colour target with depth
// gives 13, which CountUntiledArea doubles to 26 bytes for each pixel.
uint32_t GuestBytesPerPixel(EdramTarget* const colour[4], const EdramTarget* depth) {
  uint32_t bytes = depth != nullptr ? 5 : 0;
  for (int i = 0; i < 4; ++i)
    if (colour[i] != nullptr) bytes += colour[i]->format == 5 || colour[i]->format == 7 || colour[i]->format == 15 ? 8 : 4;
  return bytes;
}

// Adds the pass to the overall totals and, when it counts as untiled, to the second set as well.
// One target with a window offset is enough for that; the registers are consulted only when no
// target has one.
void CountUntiledArea(EdramTarget* const colour[4], EdramTarget* depth, const PassArea& area) {
  PassCounters& c = State().counters;
  // Widened before multiplying, so a large area can't overflow 32 bits.
  const uint64_t pixels = uint64_t(uint32_t(area.width)) * uint32_t(area.height);
  const uint64_t bytes = pixels * GuestBytesPerPixel(colour, depth) * 2;
  ++c.passes;
  c.pixels += pixels;
  c.bytes += bytes;
  bool untiled = false;
  bool any = false;
  for (EdramTarget* t : {colour[0], colour[1], colour[2], colour[3], depth}) {
    if (t == nullptr) continue;
    any = true;
    untiled = untiled || t->windowOffset != 0;
  }
  if (any && !untiled) {
    const RegisterFile& regs = *TheRenderer().registers;
    untiled = RendererOptions().tiling && ((regs.values[0x2000] >> 16) & 3u) != 0 && (regs.values[0x2205] & 0x10000u) != 0;
  }
  if (!untiled) return;
  ++c.untiledPasses;
  c.untiledPixels += pixels;
  c.untiledBytes += bytes;
}

// A clear that doesn't cover the whole render area. It can't be a load operation, so BeginPass
// records it with vkCmdClearAttachments once rendering has begun.
struct InPassClear {
  const EdramTarget* target;
  uint32_t slot;  // colour slot; ignored for depth
  bool depth;
  PendingClear clear;
};

// Adds an entry for the pass about to begin and writes its start timestamp; EndPass writes the end
// into the query after it. It has to run before rendering begins, because vkCmdResetQueryPool
// isn't allowed inside a render pass instance.
void ProfilePass(EdramTarget* const colour[4], const EdramTarget* depth, const PassArea& area) {
  PassProfile& p = TheProfile();
  const Renderer& r = TheRenderer();
  // Once fewer than two queries are left, further passes go unprofiled.
  if (!p.recording || r.passProfilePool == VK_NULL_HANDLE || p.nextQuery + 2 > kProfileQueries) return;
  std::string text = fmt::sprintf("area %ux%u@%d,%d", area.width, area.height, area.x, area.y);
  for (int i = 0; i < 4; ++i)
    if (colour[i] != nullptr)
      text += fmt::sprintf(" C%d[b%u f%u p%u]", i, colour[i]->base, colour[i]->format, colour[i]->pitch);
  if (depth != nullptr) text += fmt::sprintf(" D[b%u p%u]", depth->base, depth->pitch);
  if (text.size() > 256) text.resize(256);
  p.syncedBytes = guard::Statistics().shadowBytesIn;
  const Submission& s = Slots();
  const VkCommandBuffer commands = s.open;
  Vk().cmdResetQueryPool(commands, r.passProfilePool, p.nextQuery, 2);
  Vk().cmdWriteTimestamp(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, r.passProfilePool, p.nextQuery);
  PassProfileEntry entry;
  entry.description = std::move(text);
  entry.slot = s.current;
  entry.firstQuery = p.nextQuery;
  // Counted since the previous entry, so work done between two passes is charged to the later one.
  entry.resolves = static_cast<uint32_t>(p.resolves - p.lastResolves);
  entry.uploads = static_cast<uint32_t>(p.uploads - p.lastUploads);
  entry.submissions = static_cast<uint32_t>(s.submissions - p.lastSubmissions);
  // Whole KB only: 1500 bytes show as 1, and the remainder isn't carried into the next entry.
  entry.syncedKb = (p.syncedBytes - p.lastSyncedBytes) >> 10;
  p.lastResolves = p.resolves;
  p.lastUploads = p.uploads;
  p.lastSubmissions = s.submissions;
  p.lastSyncedBytes = p.syncedBytes;
  p.entries.push_back(std::move(entry));
  p.nextQuery += 2;
  p.endDue = true;
}

// The first recorded range ending above `start` begins below `end`.
bool Overlaps(const WritesSinceFullBarrier& w, uint32_t start, uint32_t end) {
  // The overall bounds reject most misses without a search; an empty query range hits nothing.
  if (end <= start || end <= w.lowest || start >= w.highest) return false;
  // The ranges are disjoint and sorted by end, so if the first one ending past start begins at or
  // after end, the later ones do too. With [0x100,0x200) and [0x400,0x500) recorded, a query of
  // [0x200,0x400) skips the first, finds the second starting at 0x400 and reports no overlap.
  const auto it = std::upper_bound(w.ranges.begin(), w.ranges.end(), start,
                                   [](uint32_t value, const WrittenRange& r) { return value < r.end; });
  return it != w.ranges.end() && it->start < end;
}

// Reads the two words of vertex fetch constant n as a byte range with an exclusive end, cut off at
// 0x20000000. The masks keep the sum at or below 0x23FFFFF8, so it can't wrap. Start 0x1FFFFFFC
// with size 0x10 would reach 0x2000000C and ends at 0x20000000 instead. A size of zero gives an
// empty range.
void FetchRange(const RegisterFile& regs, uint32_t n, uint32_t& start, uint32_t& end) {
  const uint32_t d0 = regs.values[0x4800 + 2 * n];
  const uint32_t d1 = regs.values[0x4800 + 2 * n + 1];
  start = d0 & 0x1FFFFFFCu;
  const uint32_t size = d1 & 0x03FFFFFCu;
  end = start + size > 0x20000000u ? 0x20000000u : start + size;
}

}  // namespace

OpenPass& ThePass() { return State().pass; }
std::vector<PendingClear>& PendingClears() { return State().clears; }
WritesSinceFullBarrier& Writes() { return State().writes; }
PassProfile& TheProfile() { return State().profile; }
PassCounters& PassCounts() { return State().counters; }
uint32_t BarrierLevel() { return RendererOptions().passBarrierLevel; }

bool PassOpen() { return State().pass.open; }

void ForgetWrites() {
  WritesSinceFullBarrier& w = State().writes;
  w.ranges.clear();
  w.textures.clear();
  // These bounds mean "no ranges": highest below lowest is what VertexBarrier tests for, and the
  // first min and max in NoteLightWrite replace both.
  w.lowest = 0xFFFFFFFFu;
  w.highest = 0;
  // Restarts the count that EndPass holds against kLightBarrierCap.
  w.light = 0;
}

// Everything recorded earlier finishes, and its writes become visible to every later stage, vertex
// input included. That is why the record of writes can be emptied here. The callers in this code
// have ended the pass before they get here.
void FullBarrier() {
  MemoryBarrier(VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_MEMORY_WRITE_BIT,
                VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT);
  ForgetWrites();
}

void NoteLightWrite(uint32_t start, uint32_t end) {
  // An empty range would break the order of the list and widen the bounds for nothing.
  if (end <= start) return;
  WritesSinceFullBarrier& w = State().writes;
  // Ranges that overlap or touch [start, end) join it.
  auto first = std::lower_bound(w.ranges.begin(), w.ranges.end(), start,
                                [](const WrittenRange& r, uint32_t value) { return r.end < value; });
  // Adding [0x200,0x300) to [0x100,0x200) and [0x300,0x400) takes in both neighbours and leaves
  // the single range [0x100,0x400).
  auto last = first;
  while (last != w.ranges.end() && last->start <= end) {
    start = std::min(start, last->start);
    end = std::max(end, last->end);
    ++last;
  }
  // The merged range goes in where the swallowed ones were, which keeps the list disjoint and
  // sorted by end, as the binary search in Overlaps requires.
  first = w.ranges.erase(first, last);
  w.ranges.insert(first, {start, end});
  w.lowest = std::min(w.lowest, start);
  w.highest = std::max(w.highest, end);
}

// Cuts each axis to [0, limit]; what is cut from the start also comes off the size. With limit
// 100, start -10 and size 50 become 0 and 40, while start 120 and size 30 become 100 and 0. The
// size doesn't go negative as long as the limit isn't.
PassArea ClampArea(PassArea area, int32_t limitWidth, int32_t limitHeight) {
  auto axis = [](int32_t start, int32_t size, int32_t limit, int32_t& outStart, int32_t& outSize) {
    const int32_t s = start > limit ? limit : std::max(start, 0);
    // 64 bits, because start plus size may not fit in 32.
    const int64_t wantedEnd = int64_t{start} + size;
    const int32_t e = wantedEnd > limit ? limit : static_cast<int32_t>(std::max<int64_t>(wantedEnd, s));
    outStart = s;
    outSize = e - s;
  };
  PassArea out;
  axis(area.x, area.width, limitWidth, out.x, out.width);
  axis(area.y, area.height, limitHeight, out.y, out.height);
  return out;
}

namespace {

// The parts of a clear's rectangle that lie inside its own target but outside the render area
// (the pass's area is the smallest attachment's, so a larger target's clear can reach past
// it): at most four bands, above, below, left and right of the area.
int OutsideParts(const PendingClear& c, const PassArea& render, PassArea parts[4]) {
  const PassArea own = ClampArea({c.x, c.y, c.width, c.height}, static_cast<int32_t>(c.target->hostWidth),
                                 static_cast<int32_t>(c.target->hostHeight));
  // The clear misses its own target altogether, so nothing of it is worth keeping.
  if (own.width <= 0 || own.height <= 0) return 0;
  const int32_t x0 = own.x, y0 = own.y, x1 = own.x + own.width, y1 = own.y + own.height;
  // The render area's edges are pulled into the clear's rectangle; where the two don't meet, both
  // edges of an axis land on the same value.
  const int32_t rx0 = std::clamp(render.x, x0, x1), rx1 = std::clamp(render.x + render.width, x0, x1);
  const int32_t ry0 = std::clamp(render.y, y0, y1), ry1 = std::clamp(render.y + render.height, y0, y1);
  // No overlap with the render area: the whole clear stays pending as one part.
  if (rx0 >= rx1 || ry0 >= ry1) {
    parts[0] = own;
    return 1;
  }
  int n = 0;
  // The bands above and below take the full width, those at the sides only the rows between, so no
  // pixel is in two bands. A clear of 100x100 at 0,0 around a 50x60 area at 20,10 leaves
  // {0,0,100,10}, {0,70,100,30}, {0,10,20,60} and {70,10,30,60}.
  if (ry0 > y0) parts[n++] = {x0, y0, x1 - x0, ry0 - y0};
  if (ry1 < y1) parts[n++] = {x0, ry1, x1 - x0, y1 - ry1};
  if (rx0 > x0) parts[n++] = {x0, ry0, rx0 - x0, ry1 - ry0};
  if (rx1 < x1) parts[n++] = {rx1, ry0, x1 - rx1, ry1 - ry0};
  return n;
}

}  // namespace

// Makes sure a pass over exactly these attachments is open and covers the area. Colour points to
// four entries, and unused ones are null. The order of the steps matters: the old pass has to end
// before the barriers, copies and query resets of the new one are recorded.
void BeginPass(EdramTarget* const colour[4], EdramTarget* depth, PassArea area) {
  PassState& state = State();
  OpenPass& pass = state.pass;
  const Options& o = RendererOptions();
  // 1. The same attachments: nothing to record inside the open area, else one pass over both.
  if (pass.open && pass.depth == depth && std::equal(colour, colour + 4, pass.colour)) {
    // Nothing is recorded on this path, so clears that are pending now wait until a pass is really
    // begun.
    if (Inside(area, pass.area)) return;
    // The new pass also covers the old area, so draws that alternate between the two areas don't
    // restart it again and again.
    area = Union(area, pass.area);
    if (o.logUntiledArea) ++state.counters.restarts;
  }
  // 2. The pending clears of these targets widen it.
  for (const PendingClear& c : state.clears)
    if (Attached(c.target, colour, depth)) area = Union(area, {c.x, c.y, c.width, c.height});
  // 3.
  EndPass();
  BeginCommandBuffer();
  // 4. The attachments, and the smallest of their sizes.
  VkRenderingAttachmentInfo colourInfo[4] = {};
  VkRenderingAttachmentInfo depthInfo{};
  // With no attachment at all these limits stay, and ClampArea then only cuts off negative
  // coordinates.
  int32_t limitWidth = INT32_MAX, limitHeight = INT32_MAX;
  // An empty slot still gets a valid structure with a null view, so the others keep their slot
  // numbers. Contents are loaded and stored by default, since a target's pixels must survive from
  // one pass to the next.
  auto attach = [&](VkRenderingAttachmentInfo& info, const EdramTarget* target) {
    info.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
    info.imageView = target != nullptr ? target->image.view : VK_NULL_HANDLE;
    info.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
    info.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    info.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    if (target == nullptr) return;
    limitWidth = std::min(limitWidth, static_cast<int32_t>(target->hostWidth));
    limitHeight = std::min(limitHeight, static_cast<int32_t>(target->hostHeight));
  };
  for (int i = 0; i < 4; ++i) {
    attach(colourInfo[i], colour[i]);
    // Kept for the comparison in step 1 of the next call.
    pass.colour[i] = colour[i];
  }
  attach(depthInfo, depth);
  pass.depth = depth;
  // 5.
  const PassArea render = ClampArea(area, limitWidth, limitHeight);
  pass.area = render;
  // 6.
  if (o.logUntiledArea) CountUntiledArea(colour, depth, render);
  // 7. Clears over the whole area become load-clears; the others are recorded in the pass.
  std::vector<InPassClear> inPass;
  for (auto it = state.clears.begin(); it != state.clears.end();) {
    if (!Attached(it->target, colour, depth)) {
      ++it;
      continue;
    }
    // A copy, because the erase on the next step invalidates the element.
    const PendingClear c = *it;
    it = state.clears.erase(it);
    const bool isDepth = c.target == depth;
    // Stays 0 for a depth target, where nothing reads it.
    uint32_t slot = 0;
    for (uint32_t i = 0; i < 4; ++i)
      if (colour[i] == c.target) slot = i;
    const PassArea rect{c.x, c.y, c.width, c.height};
    // The clear reaches over the whole render area, so a load operation can do it.
    const bool covers = Inside(render, rect);
    // What of the target this pass can't reach stays pending, in the clear's place in the list.
    PassArea parts[4];
    const int kept = Inside(rect, render) ? 0 : OutsideParts(c, render, parts);
    for (int k = 0; k < kept; ++k) {
      it = state.clears.insert(it, PendingClear{c.target, parts[k].x, parts[k].y, parts[k].width, parts[k].height,
                                                c.value});
      // Steps past the part just put back. Otherwise the loop would take it out again, find it
      // outside the render area and reinsert it without end.
      ++it;
    }
    // With no part kept, what reaches past the pass lies outside the target itself. The key holds
    // the target's base, pitch and depth flag.
    if (o.clearFlushRect && !Inside(rect, render) && kept == 0)
      WarnOnce(kKindClearPastPass | uint64_t{c.target->base} << 20 | uint64_t{c.target->pitch} << 1 | c.target->depth,
               "pending clear %ux%u@%d,%d of target b%u p%u%s reaches past its pass (area %ux%u@%d,%d): the rest is "
               "not cleared%s",
               c.width, c.height, c.x, c.y, c.target->base, c.target->pitch, isDepth ? " (depth)" : "", render.width,
               render.height, render.x, render.y,
               covers ? "" : " (cleared in the pass: a vkCmdClearAttachments rect outside its render area)");
    if (covers) {
      VkRenderingAttachmentInfo& info = isDepth ? depthInfo : colourInfo[slot];
      info.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
      info.clearValue = c.value;
      // Clears run in list order. This one overwrites the whole area, so earlier partial clears of
      // the target are dropped; later ones are still added and run after the load.
      std::erase_if(inPass, [&](const InPassClear& p) { return p.target == c.target; });
    } else {
      inPass.push_back({c.target, slot, isDepth, c});
    }
  }
  // 8. A depth image textures still sample in place: the target takes another before drawing.
  if (depth != nullptr && TargetDepthLent(*depth)) {
    // Only a load clear over the whole image makes the old contents worthless; with a smaller area
    // the pixels around it have to be carried over.
    TakeBackLentDepth(*depth, depthInfo.loadOp == VK_ATTACHMENT_LOAD_OP_CLEAR && render.x == 0 && render.y == 0 &&
                                  render.width == static_cast<int32_t>(depth->hostWidth) &&
                                  render.height == static_cast<int32_t>(depth->hostHeight));
    // The target may have a different image by now, while attach stored the view of the old one.
    // The stencil attachment is copied from depthInfo after this and so gets the new view too.
    depthInfo.imageView = depth->image.view;
  }
  // 9. The stencil attachment, or the shadow experiment's don't-care copy.
  VkRenderingAttachmentInfo stencilInfo = depthInfo;
  // With shadowExpAlt set, the variant alternates every 120 frames: frames 0 to 119 run without
  // it, 120 to 239 with it.
  if (depth != nullptr && (o.shadowExp & 4) != 0 && depth->pitch == 1600 &&
      (!o.shadowExpAlt || (TheRenderer().frame / 120) % 2 == 1)) {
    stencilInfo.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    stencilInfo.storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  }
  // 10.
  ProfilePass(colour, depth, render);
  // 11.
  VkRenderingInfo info{};
  info.sType = VK_STRUCTURE_TYPE_RENDERING_INFO;
  info.renderArea = {{render.x, render.y}, {static_cast<uint32_t>(render.width), static_cast<uint32_t>(render.height)}};
  info.layerCount = 1;
  // Four even when slots are empty: Vulkan wants this count to match the pipeline's, and
  // DescribeGraphicsPipeline declares four.
  info.colorAttachmentCount = 4;
  info.pColorAttachments = colourInfo;
  info.pDepthAttachment = depth != nullptr ? &depthInfo : nullptr;
  info.pStencilAttachment = depth != nullptr ? &stencilInfo : nullptr;
  const VkCommandBuffer commands = Slots().open;
  // Opened before rendering begins and closed in EndPass after it ends, so the pair brackets the
  // pass.
  pass.stamps = BeginStage(GpuStage::kPass);
  TheRenderer().context->cmdBeginRendering(commands, &info);
  ++state.counters.passesBegun;
  pass.open = true;
  // 12. The part inside the render area; the rest of the target's stays pending (step 7).
  for (const InPassClear& p : inPass) {
    // For a render area of 100x100 at 50,0, a clear of 80x100 at 0,0 is cut to x 50 to 80 here,
    // and its left 50 columns went back to the pending list.
    const int32_t x0 = std::max(p.clear.x, render.x), y0 = std::max(p.clear.y, render.y);
    const int32_t x1 = std::min(p.clear.x + p.clear.width, render.x + render.width);
    const int32_t y1 = std::min(p.clear.y + p.clear.height, render.y + render.height);
    if (x1 <= x0 || y1 <= y0) continue;  // nothing of it inside: an empty rectangle is invalid
    VkClearAttachment attachment{};
    // Depth targets have both aspects cleared together, from the one depth-stencil value.
    attachment.aspectMask = p.depth ? VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
    attachment.colorAttachment = p.slot;
    attachment.clearValue = p.clear.value;
    VkClearRect rect{};
    rect.rect = {{x0, y0}, {static_cast<uint32_t>(x1 - x0), static_cast<uint32_t>(y1 - y0)}};
    rect.layerCount = 1;
    Vk().cmdClearAttachments(commands, 1, &attachment, 1, &rect);
  }
}

// Does nothing when no pass is open, not even a barrier, so callers needn't check first.
void EndPass() {
  PassState& state = State();
  OpenPass& pass = state.pass;
  if (!pass.open) return;
  const Renderer& r = TheRenderer();
  const Submission& s = Slots();
  DeviceCommands& vk = Vk();
  // 1, 2.
  if (pass.query >= 0) {
    // A query begun inside a render pass instance has to end inside it, so this comes before
    // cmdEndRendering.
    vk.cmdEndQuery(s.open, r.occlusionPools[s.current], static_cast<uint32_t>(pass.query));
    pass.query = -1;
  }
  r.context->cmdEndRendering(s.open);
  pass.open = false;
  EndStage(std::exchange(pass.stamps, -1));
  // 3.
  PassProfile& p = state.profile;
  // Once an entry: a query written twice without a reset is invalid.
  if (p.recording && p.endDue && !p.entries.empty() && p.entries.back().firstQuery + 1 < p.nextQuery) {
    vk.cmdWriteTimestamp(s.open, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, r.passProfilePool, p.entries.back().firstQuery + 1);
    p.endDue = false;
  }
  // 4. Light while the level allows and the cap isn't reached.
  const uint32_t level = BarrierLevel();
  WritesSinceFullBarrier& w = state.writes;
  // Levels 0 and 3 take the full barrier at every pass end. At levels 1 and 2, once 48 light
  // barriers have been counted, the next pass end records a full one, and ForgetWrites sets the
  // count back to zero.
  if ((level == 1 || level == 2) && w.light < kLightBarrierCap) {
    LightBarrier();
    ++w.light;
    ++state.counters.lightAtPassEnd;
  } else {
    // Counts only the full barriers the cap caused, not those the level asks for.
    if (level == 1 || level == 2) ++state.counters.fullAtCap;
    FullBarrier();
  }
  // 5.
  SetJobEvent();
}

// Checks what a draw's vertex stage reads against the writes that only light barriers followed,
// and stops at the first hit. On a hit it leaves no pass open, so the draw's pass has to be begun
// afterwards.
void VertexBarrier(const VertexShaderUse& shader, uint32_t textureMask0, uint32_t textureMask1, uint32_t textureMask2,
                   uint32_t indexBase, uint32_t indexBytes) {
  PassState& state = State();
  const WritesSinceFullBarrier& w = state.writes;
  if (w.highest <= w.lowest && w.textures.empty()) return;
  const RegisterFile& regs = *TheRenderer().registers;
  int kind = -1;
  // Textures first, then vertex data, then indices.
  for (const uint32_t mask : {textureMask0, textureMask1, textureMask2}) {
    for (uint32_t n = 0; n < 32 && kind < 0 && !w.textures.empty(); ++n) {
      if ((mask & (1u << n)) == 0) continue;
      // A texture constant takes six words and its base is in the second: constant 3 is read from
      // 0x4800 + 19. The mask aligns the base to 4 KB like the recorded ones, and only an equal
      // base counts as a hit.
      const uint32_t base = regs.values[0x4800 + 6 * n + 1] & 0x1FFFF000u;
      if (std::find(w.textures.begin(), w.textures.end(), base) != w.textures.end()) kind = 2;
    }
  }
  for (uint32_t n = 0; n < 96 && kind < 0; ++n) {
    // Constant 40 is bit 8 of the second mask.
    if ((shader.vertexFetches[n / 32] & (1u << (n % 32))) == 0) continue;
    uint32_t start = 0, end = 0;
    FetchRange(regs, n, start, end);
    if (Overlaps(w, start, end)) kind = 0;
  }
  if (kind < 0 && indexBytes > 0) {
    const uint32_t start = indexBase & 0x1FFFFFFFu;
    // Added in 64 bits, since a large index size could wrap a 32-bit end below its start.
    const uint64_t end = std::min<uint64_t>(uint64_t{start} + indexBytes, 0x20000000u);
    if (Overlaps(w, start, static_cast<uint32_t>(end))) kind = 1;
  }
  if (kind < 0) return;
  // Read now because EndPass clears the flag.
  const bool split = state.pass.open;
  // The kind goes into the top byte above 56 bits of the shader key, so each pairing of shader and
  // kind has its own warning.
  WarnOnce((kKindVertexBarrier + (uint64_t(kind) << 56)) ^ (shader.key & 0x00FFFFFFFFFFFFFFull),
           "vertex barrier (DFMNW_PASS_BARRIER): vs_%016llx reads %s a resolve wrote since the last full barrier%s",
           static_cast<unsigned long long>(shader.key), kHitNames[kind], split ? " (its pass is split)" : "");
  ++state.counters.vertexBarriers[kind];
  if (split) ++state.counters.splittingPass;
  // The pass has to end first, because this barrier can't be recorded inside it. EndPass may add
  // just a light barrier, which doesn't cover the vertex stages, so the full one follows
  // regardless.
  EndPass();
  BeginCommandBuffer();
  FullBarrier();
}

void TakeBackLentDepth(EdramTarget& depth, bool wholeLoadClear) {
  // Cleared whole by the pass: the old contents aren't wanted.
  if (wholeLoadClear) return CreatePooledDepth(depth);
  if (RendererOptions().shadowCopy) {
    // Taken before CreatePooledDepth gives the target a new image, since the copy still reads the
    // old one.
    const DepthHandle lent = depth.pooledDepthOwner;
    CreatePooledDepth(depth);
    // The copy needs earlier depth writes finished; the second barrier makes the copied pixels
    // visible to the pass that loads them.
    FullBarrier();
    VkImageCopy region{};
    region.srcSubresource = {VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 0, 1};
    region.dstSubresource = region.srcSubresource;
    region.extent = {depth.hostWidth, depth.hostHeight, 1};
    Vk().cmdCopyImage(Slots().open, lent->image.image, VK_IMAGE_LAYOUT_GENERAL, depth.image.image,
                      VK_IMAGE_LAYOUT_GENERAL, 1, &region);
    FullBarrier();
    ++State().counters.lentDepthCopies;
    return;
  }
  // The resolves to run are recognised by the image they hold, so only those borrowing this one
  // are run.
  const PooledDepth* image = depth.pooledDepth;
  // Runs may prune the list: walk it by index.
  std::vector<DeferredShadowResolve>& list = DeferredShadowResolves();
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].depth.get() == image) list[i].Run(true, true);
  PruneDeferredShadowResolves();
  if (TargetDepthLent(depth))
    WarnOnce(warn_keys::kTargetStillLent | depth.base, "deferred shadow resolve: target b%u still lent after its resolves ran",
             depth.base);
}

// The counterpart of VertexBarrier for resolves whose writes to guest memory are still deferred:
// the draw would otherwise fetch old data. One overlap makes every pending resolve in the list
// run, not just the one that was hit.
void CheckShadowFetch(const VertexShaderUse& shader, uint32_t indexBase, uint32_t indexBytes) {
  std::vector<DeferredShadowResolve>& list = DeferredShadowResolves();
  // 1.
  if (list.empty()) return;
  // 2.
  auto pendingOver = DeferredShadowWritePending;
  const RegisterFile& regs = *TheRenderer().registers;
  bool hit = false;
  for (uint32_t n = 0; n < 96 && !hit; ++n) {
    if ((shader.vertexFetches[n / 32] & (1u << (n % 32))) == 0) continue;
    uint32_t start = 0, end = 0;
    FetchRange(regs, n, start, end);
    // Empty ranges are left out before asking.
    hit = end > start && pendingOver(start, end);
  }
  if (!hit && indexBytes > 0) {
    const uint32_t start = indexBase & 0x1FFFFFFFu;
    hit = pendingOver(start, static_cast<uint32_t>(std::min<uint64_t>(uint64_t{start} + indexBytes, 0x20000000u)));
  }
  if (!hit) return;
  // 3.
  WarnOnce(warn_keys::kShadowFetchRunsFirst,
           "deferred shadow resolve: a draw fetches vertices or indices from its memory: its guest part runs first");
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].pending != 0) list[i].Run(false, true);
  PruneDeferredShadowResolves();
  ++State().counters.shadowFetchRuns;
  ++DeferralCounts().guestForced;
  // What the runs wrote must reach the vertex stages, which a light barrier at the pass end
  // wouldn't ensure. As in VertexBarrier, the draw's pass has to be begun again after this.
  EndPass();
  BeginCommandBuffer();
  FullBarrier();
}

}  // namespace gpu::renderer
