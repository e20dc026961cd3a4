/*
 * Carries out the guest's copies out of EDRAM: a rectangle of a colour or depth target goes to
 * guest memory through a compute dispatch, and the clears asked for with it are queued. Resolve
 * drives it all from the register file: three vertices become a rectangle cut to the scissors, the
 * rectangle becomes a byte range, and one push block is filled step by step by the scaled write,
 * the texture choice and the shadow deferral before it is dispatched. Queued clears wait in a list
 * shared by the targets, and those touching the source are flushed before the copy reads it. The
 * copy's own clears are queued last, so that it still reads what was there before them. Barriers,
 * write stamps and guards follow the dispatch, since later readers find the new data through them.
 */
#include "gpu/renderer/resolve.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/guard/guard.h"
#include "gpu/register_file.h"
#include "gpu/renderer/clock.h"
#include "gpu/renderer/compute_dispatch.h"
#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/draw_area.h"
#include "gpu/renderer/edram_targets.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/front_capture.h"
#include "gpu/renderer/gpu_stamps.h"
#include "gpu/renderer/guard_ranges.h"
#include "gpu/renderer/guest_memory.h"
#include "gpu/renderer/hdr_copies.h"
#include "gpu/renderer/options.h"
#include "gpu/renderer/placeholders.h"
#include "gpu/renderer/render_scale_choice.h"
#include "gpu/renderer/resolve_pipelines.h"
#include "gpu/renderer/deferred_shadow.h"
#include "gpu/renderer/resolve_textures.h"
#include "gpu/renderer/scaled_memory.h"
#include "gpu/renderer/shadow_map.h"
#include "gpu/renderer/shadow_verify.h"
#include "gpu/renderer/warn_keys.h"
#include "gpu/renderer/stand_ins.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/texture.h"
#include "gpu/renderer/tiling.h"
#include "gpu/renderer/untiled_area.h"
#include "gpu/renderer/warn_once.h"

namespace gpu::renderer {
namespace {

constexpr uint32_t kLogBudget = 200;
// The info register of each colour source, by the copy control's select 0 to 3. They aren't
// consecutive: 0x2002 between them is the depth info.
constexpr uint32_t kColourInfo[4] = {0x2001, 0x2003, 0x2004, 0x2005};

// Read once from the environment, but for budget, which counts down. A pitch of -1 matches
// nothing. The extent flag isn't about logging: it chooses how DestinationRange measures the
// written range.
struct LogOptions {
  bool all = false;
  int32_t pitch = -1;
  bool extent = true;
  uint32_t budget = kLogBudget;
};
LogOptions& Logging() {
  static LogOptions o = [] {
    LogOptions l;
    l.all = std::getenv("DFMNW_LOG_RESOLVES") != nullptr;
    l.pitch = LogResolvesPitch();
    const char* extent = std::getenv("DFMNW_RESOLVE_EXTENT");
    // On unless the text begins with 0, so unset and empty both leave it on.
    l.extent = extent == nullptr || extent[0] != '0';
    return l;
  }();
  return o;
}

// Sign-extends the low bits of a field: the left shift puts its top bit at bit 31 and drops
// whatever lies above, and the right shift copies the sign down. Signed(0x3F, 6) shifts by 26 and
// gives -1; Signed(0x1F, 6) gives 31. The width must be 1 to 32, as a shift by 32 is undefined.
int32_t Signed(uint32_t value, uint32_t bits) {
  const uint32_t shift = 32 - bits;
  return static_cast<int32_t>(value << shift) >> shift;
}

// Register 0x2080: the window offset, x bits 0-14 and y bits 16-30, signed.
void WindowOffsetRegister(const uint32_t* v, int32_t& x, int32_t& y) {
  x = Signed(v[0x2080] & 0x7FFF, 15);
  y = Signed((v[0x2080] >> 16) & 0x7FFF, 15);
}

// A 16-bit float's bits to a float. 0x3C00 has exponent 15 and mantissa 0, so 1024 * 2^-10 = 1.0;
// exponent 0 has no hidden bit and counts in steps of 2^-24.
float HalfToFloat(uint32_t h) {
  const uint32_t sign = (h >> 15) & 1, exponent = (h >> 10) & 31, mantissa = h & 1023;
  float value;
  // Becomes the largest finite half, with the sign applied below.
  if (exponent == 31) value = 65504.0f;  // no infinities or NaNs in a clear
  else if (exponent == 0) value = std::ldexp(static_cast<float>(mantissa), -24);
  else value = std::ldexp(static_cast<float>(mantissa | 1024), static_cast<int>(exponent) - 25);
  return sign != 0 ? -value : value;
}

// Areas are half-open, so two that only touch don't overlap: 0 to 8 and 8 to 16 share no pixel.
bool Overlaps(const PassArea& a, const PassArea& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}
// Equal edges count as covered, so a clear of exactly the same area is covered too.
bool Covers(const PassArea& outer, const PendingClear& c) {
  return c.x >= outer.x && c.y >= outer.y && c.x + c.width <= outer.x + outer.width &&
         c.y + c.height <= outer.y + outer.height;
}
// A guest edge to host pixels; edges of 0 or less give 0.
int32_t HostOf(int32_t guest, uint32_t num, uint32_t den) {
  return guest <= 0 ? 0 : static_cast<int32_t>(HostEdge(static_cast<uint32_t>(guest), num, den));
}

void LogResolve(const uint32_t* v, const ResolveRect& rect, const float vertices[6], uint32_t pitch) {
  LogOptions& log = Logging();
  const bool byPitch = log.pitch >= 0 && static_cast<uint32_t>(log.pitch) == pitch;
  // Budget is spent only on resolves that pass the filter, and the test for 0 comes before the
  // decrement, so the unsigned count can't wrap round and start the log again.
  if ((!log.all && !byPitch) || log.budget == 0) return;
  --log.budget;
  int32_t wx = 0, wy = 0;
  WindowOffsetRegister(v, wx, wy);
  const uint32_t info = v[0x231B];
  const uint32_t control = v[0x2318];
  const uint32_t select = control & 7;
  std::fprintf(stderr,
               "[resolve] rect (%d,%d)-(%d,%d) wo (%d,%d) woEn %u src %u pitch %u msaa %u | dest %08X pitch %u h %u "
               "info %08X (fmt %u endian %u swap %u bias %d) | ctl %08X color %08X depth %08X clear c%08X d%08X\n",
               rect.left, rect.top, rect.right, rect.bottom, wx, wy, (v[0x2205] >> 16) & 1, select, pitch,
               (v[0x2000] >> 16) & 3, v[0x2319], v[0x231A] & 0x3FFF, (v[0x231A] >> 16) & 0x3FFF, info,
               (info >> 7) & 0x3F, info & 7, (info >> 24) & 1, Signed((info >> 16) & 0x3F, 6), control,
               select < 4 ? v[kColourInfo[select]] : v[0x2001], v[0x2002], v[0x231E], v[0x231D]);
  // The raw vertices are printed only for the pitch asked for, and cost no budget of their own.
  if (byPitch)
    for (int i = 0; i < 6; ++i) std::fprintf(stderr, "[resolve]   v%d.%c = %.1f\n", i / 2, i % 2 == 0 ? 'x' : 'y', vertices[i]);
}

// Step 25: the clears the copy control asks for.
void QueueCopyClears(const uint32_t* v, EdramTarget* source, bool depthSource, uint32_t pitch, ResolveRect rect) {
  const bool tiling = RendererOptions().tiling;
  // The rectangle arrives in the guest's coordinates and the clears are queued in the target's, so
  // the window offset is added first. The rectangle is a copy: the caller's stays unshifted.
  const WindowOffsetXY shift = WindowOffset(*TheRenderer().registers, tiling);
  rect.left += shift.x;
  rect.right += shift.x;
  rect.top += shift.y;
  rect.bottom += shift.y;
  const uint32_t control = v[0x2318];
  // The colour and depth bits are independent, so one copy can queue both. A colour clear goes to
  // the copy's source, which the depth bank can't be; hence the warning.
  if ((control & 0x100) != 0) {
    if (depthSource)
      WarnOnce(0x400, "color clear requested with a depth resolve source");
    else if (source != nullptr)
      source->QueueClear(rect.left, rect.top, rect.right, rect.bottom);
  }
  if ((control & 0x200) != 0) {
    const uint32_t depthInfo = v[0x2002];
    // The depth target comes from its own register whatever the source was, so a colour copy can
    // clear depth as well. It uses the copy's pitch.
    EdramTarget* depth = GetEdramTarget(depthInfo & 0x7FF, (depthInfo >> 16) & 1, true, pitch);
    if (depth != nullptr) depth->QueueClear(rect.left, rect.top, rect.right, rect.bottom);
  }
}

// DFMNW_SHADOW_EXP's bits hold in every frame, or with DFMNW_SHADOW_EXP_ALT in frames whose
// number / 120 is odd.
bool ShadowExpFrame(const Options& o, uint64_t frame) { return !o.shadowExpAlt || (frame / 120) % 2 == 1; }

// Whether the copy's origin falls on a host pixel edge both before and after the window offset. At
// 1.5x two guest pixels span three host pixels, so an odd origin begins inside a host pixel: left
// 8 shifted by 3 gives 11 and fails, shifted by 2 it gives 10 and passes. A negative shifted
// origin fails at any scale.
bool WholeBlocks(const ResolveRect& rect, const WindowOffsetXY& shift, const RenderScale& scale) {
  const int32_t sx = rect.left + shift.x, sy = rect.top + shift.y;
  if (sx < 0 || sy < 0) return false;
  auto axis = [](int32_t origin, int32_t shifted, uint32_t den) {
    // Denominator 1 passes always, as every guest edge is a host edge; above 2 the axis isn't
    // tested. ResolveRectangle gives origins that are multiples of 8, so for denominator 2 it is
    // the shifted one that decides.
    return den > 2 || (origin % static_cast<int32_t>(den) == 0 && shifted % static_cast<int32_t>(den) == 0);
  };
  // The floor of 1 keeps the remainder from dividing by zero.
  return axis(rect.left, sx, std::max(scale.xDen, 1u)) && axis(rect.top, sy, std::max(scale.yDen, 1u));
}

// Step 22's deferral: the test, the texture's lent depth and the record; true when deferred.
bool DecideDeferral(EdramTarget& target, ResolvePush& push, const ResolveRect& rect, bool scaledWrite,
                    uint32_t physicalBase, uint32_t start, uint32_t length, VkImageView& direct) {
  const bool depthSource = (push.flags & 2) != 0;
  // Only a depth source looks for a texture; for a colour source it stays null, in the facts as in
  // the request.
  Texture* texture = depthSource ? ExactCachedTexture(physicalBase, push.destPitch) : nullptr;
  const bool enabled = ShadowDeferEnabled();
  bool deferred = false;
  if (enabled) {
    DeferralFacts facts;
    facts.depthSource = depthSource;
    facts.format = push.format;
    facts.endian = push.endian;
    facts.scale = target.scale;
    facts.scaledWrite = scaledWrite;
    facts.texture = texture;
    facts.targetWidth = target.hostWidth;
    facts.targetHeight = target.hostHeight;
    facts.left = rect.left;
    facts.top = rect.top;
    facts.width = push.size[0];
    facts.height = push.size[1];
    facts.texX = push.texX;
    facts.texY = push.texY;
    // Null means nothing stands against deferring; otherwise the text says why not.
    const char* reason = WhyNotDeferred(facts);
    // The key joins the destination with the reason's first letter, so one address warns again for
    // a different reason, while reasons with the same first letter share a key.
    if (reason != nullptr && depthSource && push.endian == 2)
      WarnOnce(warn_keys::kDepthResolveNotDeferred | uint64_t{physicalBase} << 8 | static_cast<uint8_t>(reason[0]),
               "depth resolve to %08X (%ux%u) not deferred: %s", physicalBase, push.size[0], push.size[1], reason);
    deferred = reason == nullptr;
  }
  DeferRequest request;
  request.target = &target;
  request.texture = texture;
  request.physicalBase = physicalBase;
  request.start = start;
  request.length = length;
  request.left = rect.left;
  request.top = rect.top;
  request.right = rect.right;
  request.bottom = rect.bottom;
  request.deferred = deferred;
  // The copy replaces the whole texture: it starts at the corner and reaches at least the width
  // and height.
  request.wholeTexture = texture != nullptr && rect.left == 0 && rect.top == 0 && push.size[0] >= texture->width &&
                         push.size[1] >= texture->height;
  // Called before the early return, so lent depth is settled for copies that aren't deferred too,
  // and with deferral switched off.
  SettleLentDepth(request);
  if (!deferred) return false;
  // The record's texture part stores into its texture whatever store the search chose.
  if (push.texWrite == 0) {
    // From here the texture is used without a null test, so WhyNotDeferred must give a reason
    // whenever facts.texture is null. The block is Resolve's own, so these fields also hold for
    // the dispatch that verifies.
    push.texWrite = 1;
    push.texEndian = texture->untile.endian;
    push.texConvert = texture->untile.conversion;
    push.texWidth = texture->width;
    push.texHeight = texture->height;
  }
  // Binding 4 gets the texture's first storage view; without one the view chosen before stays.
  if (texture->storageViewCount > 0) direct = texture->storageViews[0];
  // Points at Resolve's local block, which lives only until Resolve returns.
  request.push = &push;
  request.pushBytes = TheResolvePipelines().pushSize;
  // Only depth copies come this far, in format 22 or 23, both four bytes a pixel: hence the fixed
  // 2 and the plain, not coalesced, group size.
  request.groupsX = ResolveGroupsX(false, push.size[0], 2);
  request.groupsY = ResolveGroupsY(false, push.size[1]);
  DeferShadowResolve(request);
  return true;
}

}  // namespace

ResolveCounters& TheResolveCounters() {
  static ResolveCounters counters;
  return counters;
}

// -1 when unset or empty. Text without digits reads as 0, which selects nothing, as Resolve
// returns at pitch 0 before it logs.
int32_t LogResolvesPitch() {
  static const int32_t pitch = [] {
    const char* text = std::getenv("DFMNW_LOG_RESOLVES_PITCH");
    return text == nullptr || *text == '\0' ? -1 : static_cast<int32_t>(std::strtol(text, nullptr, 10));
  }();
  return pitch;
}

// A float to signed fixed point with 8 fraction bits, halves rounded away from zero and the range
// clamped to 24 bits: 10.5 gives 2688.
int32_t ToFixed24_8(float value) {
  // Guest data: a coordinate that isn't a number is taken as infinitely negative.
  if (std::isnan(value)) return -32768 * 256;
  // 8388607 is 32767 * 256 + 255, the largest value of the format.
  if (value > 32767.996f) return 8388607;
  const double scaled = std::max(static_cast<double>(value), -32768.0) * 256.0;
  // The cast cuts towards zero, so half a step is added in the value's own direction: -2.5 becomes
  // -3.0, then -3.
  return static_cast<int32_t>(scaled + (scaled < 0 ? -0.5 : 0.5));
}

// The copied rectangle in guest pixels: the bounding box of the three vertices, moved by the
// window offset, cut to both scissors and widened outwards to multiples of 8. Right never passes
// the pitch, and no edge pair comes out reversed, so an empty result has equal edges.
ResolveRect ResolveRectangle(const uint32_t* v, const float vertices[6], uint32_t pitch) {
  // With bit 0 of 0x2302 clear, half a pixel is added to each vertex before rounding.
  const float centre = (v[0x2302] & 1) != 0 ? 0.0f : 0.5f;
  int32_t x[3], y[3];
  for (int i = 0; i < 3; ++i) {
    x[i] = ToFixed24_8(vertices[2 * i] + centre);
    y[i] = ToFixed24_8(vertices[2 * i + 1] + centre);
  }
  ResolveRect r;
  // Adding 127 rounds to the nearest pixel with an exact half going down: 10.5 is 2688, plus 127
  // is 2815, which shifts to 10; one step more gives 11. The shift rounds downwards, so negative
  // edges follow the same rule.
  r.left = (*std::min_element(x, x + 3) + 127) >> 8;
  r.right = (*std::max_element(x, x + 3) + 127) >> 8;
  r.top = (*std::min_element(y, y + 3) + 127) >> 8;
  r.bottom = (*std::max_element(y, y + 3) + 127) >> 8;
  int32_t wx = 0, wy = 0;
  WindowOffsetRegister(v, wx, wy);
  // This bit moves the vertices only; the window scissor has its own switch in bit 31 of 0x2081.
  if ((v[0x2205] & 0x10000) != 0) {
    r.left += wx;
    r.right += wx;
    r.top += wy;
    r.bottom += wy;
  }
  // The scissors.
  int32_t wtlx = static_cast<int32_t>(v[0x2081] & 0x3FFF), wtly = static_cast<int32_t>((v[0x2081] >> 16) & 0x3FFF);
  int32_t wbrx = static_cast<int32_t>(v[0x2082] & 0x3FFF), wbry = static_cast<int32_t>((v[0x2082] >> 16) & 0x3FFF);
  // With bit 31 clear the window scissor moves with the offset. The results are held at 0, so an
  // offset that pushes it off the left or top can't make the corner negative.
  if ((v[0x2081] & 0x80000000u) == 0) {
    wtlx = std::max(wtlx + wx, 0);
    wtly = std::max(wtly + wy, 0);
    wbrx = std::max(wbrx + wx, 0);
    wbry = std::max(wbry + wy, 0);
  }
  // The second scissor's edges are signed and aren't moved by the window offset.
  const int32_t stlx = Signed(v[0x200E] & 0x7FFF, 15), stly = Signed((v[0x200E] >> 16) & 0x7FFF, 15);
  const int32_t sbrx = Signed(v[0x200F] & 0x7FFF, 15), sbry = Signed((v[0x200F] >> 16) & 0x7FFF, 15);
  const int32_t tlx = std::max(wtlx, stlx), tly = std::max(wtly, stly);
  // Where the scissors don't meet, the far corner is raised to the near one: the clamps below then
  // always have a lower bound no greater than the upper.
  const int32_t brx = std::max(std::min(wbrx, sbrx), tlx), bry = std::max(std::min(wbry, sbry), tly);
  r.left = std::max(std::min(r.left, brx), tlx) & ~7;
  // Edges 3 and 1277 within wide scissors become 0 and 1280. The limit is the pitch rounded down
  // to 8, so a pitch of 1285 also stops at 1280.
  r.right = std::min((std::max(std::min(r.right, brx), tlx) + 7) & ~7, static_cast<int32_t>(pitch & ~7u));
  // The pitch limit can leave right below left; left then follows it, which makes the rectangle
  // empty and keeps the width from wrapping when it is cast to unsigned.
  r.left = std::min(r.left, r.right);
  r.top = std::max(std::min(r.top, bry), tly) & ~7;
  r.bottom = (std::max(std::min(r.bottom, bry), tly) + 7) & ~7;
  r.top = std::min(r.top, r.bottom);
  return r;
}

// Log2 of a format's bytes per pixel, for use as a shift. Anything not listed counts as four
// bytes, supported or not, which lets Resolve size the range before it checks the format.
uint32_t ResolveBppLog2(uint32_t format) {
  switch (format) {
    case 2: return 0;
    case 3: case 4: case 10: case 15: case 24: case 30: return 1;
    case 26: case 32: case 34: case 37: return 3;
    default: return 2;
  }
}

bool ResolveFormatSupported(uint32_t format) {
  constexpr uint64_t kSupported = 1ull << 2 | 1ull << 3 | 1ull << 4 | 1ull << 6 | 1ull << 7 | 1ull << 10 |
                                  1ull << 14 | 1ull << 15 | 1ull << 22 | 1ull << 23 | 1ull << 24 | 1ull << 25 |
                                  1ull << 26 | 1ull << 30 | 1ull << 31 | 1ull << 32 | 1ull << 33 | 1ull << 34 |
                                  1ull << 36 | 1ull << 37;
  // The bound is tested first, because a shift of 64 or more is undefined.
  return format <= 37 && ((kSupported >> format) & 1) != 0;
}

// The bytes a copy can touch, as offsets from physicalBase, for a destination laid out in tiles of
// 32 by 32 pixels. With extent it runs from the rectangle's first tile to its last in whole 4 KiB
// pages; without, from 0 to the end of the last tile row. The rectangle must not be empty, as
// bottom - 8 and right - 8 would wrap at 0.
ResolveRange DestinationRange(const ResolveRect& rect, uint32_t destPitchRegister, uint32_t b, bool extent,
                              uint32_t physicalBase) {
  // Rounds a partial tile up: a pitch of 1285 gives 1316, so 41 tiles and 1312 aligned pixels.
  const uint32_t pitch = (destPitchRegister & 0x3FFF) + 31;
  const uint32_t tilesPerRow = pitch >> 5;
  const uint32_t alignedPitch = pitch & ~31u;
  ResolveRange range;
  if (extent) {
    const uint32_t top = static_cast<uint32_t>(rect.top), left = static_cast<uint32_t>(rect.left);
    const uint32_t bottom = static_cast<uint32_t>(rect.bottom), right = static_cast<uint32_t>(rect.right);
    // A tile is 1024 pixels, hence b + 10 to turn a tile index into bytes.
    range.start = (((top >> 5) * tilesPerRow + (left >> 5)) << (b + 10)) & ~0xFFFu;
    // Edges are multiples of 8, so 8 back from the end lies in the last block. For 1280x720 at
    // pitch 1280 and four bytes, the last tile is 22 * 40 + 39 = 919; one more makes 920 tiles of
    // 4096 bytes. Taking 32 off, rounding down and adding a page again gives 3768320.
    range.end = (((((bottom - 8) >> 5) * tilesPerRow + ((right - 8) >> 5) + 1) << (b + 10)) - 32) & ~0xFFFu;
    range.end += 0x1000;
  } else {
    range.end = ((static_cast<uint32_t>(rect.bottom) + 31) & ~31u) * alignedPitch << b;
  }
  // The last page is at most 0x1FFFF.
  const uint32_t room = 0x20000000u - physicalBase;
  // Nothing passes the end of the 512 MB of physical memory, and start is held at or below end so
  // the caller's length can't wrap. The base must already be masked to 29 bits.
  range.end = std::min(range.end, room);
  range.start = std::min(range.start, range.end);
  return range;
}

// The clear registers as the value Vulkan wants for this target. Depth takes the top 24 bits of
// its word and stencil the low 8; colours are unpacked from c, with l holding the second half of
// 64-bit pixels.
VkClearValue ClearValueFor(const EdramTarget& target, uint32_t depthClear, uint32_t c, uint32_t l) {
  VkClearValue value{};
  if (target.depth != 0) {
    float depth;
    // Format 1 is a 24-bit float of 4 exponent and 20 mantissa bits. 0xF0000000 has exponent 15
    // and mantissa 0, which gives 1.0; exponent 0 counts the mantissa in steps of 2^-34.
    if (target.format == 1) {
      const uint32_t exponent = (depthClear >> 28) & 0xF, mantissa = (depthClear >> 8) & 0xFFFFF;
      depth = exponent == 0 ? std::ldexp(static_cast<float>(mantissa), -34)
                            : std::ldexp(1.0f + std::ldexp(static_cast<float>(mantissa), -20),
                                         static_cast<int>(exponent) - 15);
    } else {
      depth = static_cast<float>(depthClear >> 8) / 16777215.0f;
    }
    // The float format reaches nearly 2.0, above what a depth clear is given here.
    value.depthStencil.depth = std::clamp(depth, 0.0f, 1.0f);
    value.depthStencil.stencil = depthClear & 0xFF;
    return value;
  }
  float* f = value.color.float32;
  // Chosen by the host format, since that decides how the clear value is read. A format not listed
  // keeps the zeros the value began with.
  switch (target.vkFormat) {
    case VK_FORMAT_R8G8B8A8_UNORM:
      // Red is the lowest byte: 0xFF000000 clears to black with alpha 1.
      for (int i = 0; i < 4; ++i) f[i] = static_cast<float>((c >> (8 * i)) & 0xFF) / 255.0f;
      break;
    case VK_FORMAT_A2B10G10R10_UNORM_PACK32:
      for (int i = 0; i < 3; ++i) f[i] = static_cast<float>((c >> (10 * i)) & 1023) / 1023.0f;
      f[3] = static_cast<float>(c >> 30) / 3.0f;
      break;
    case VK_FORMAT_R16G16_SFLOAT:
      f[0] = HalfToFloat(c & 0xFFFF);
      f[1] = HalfToFloat(c >> 16);
      break;
    case VK_FORMAT_R16G16B16A16_SFLOAT:
      f[0] = HalfToFloat(c & 0xFFFF);
      f[1] = HalfToFloat(c >> 16);
      f[2] = HalfToFloat(l & 0xFFFF);
      f[3] = HalfToFloat(l >> 16);
      break;
    case VK_FORMAT_R32_SFLOAT: f[0] = std::bit_cast<float>(c); break;
    case VK_FORMAT_R32G32_SFLOAT:
      f[0] = std::bit_cast<float>(c);
      f[1] = std::bit_cast<float>(l);
      break;
    default: break;
  }
  return value;
}

// Records a clear rather than drawing it. The value is read from the registers now, since the
// guest may change them before the clear is flushed. Edges are the target's guest pixels, window
// offset included.
void EdramTarget::QueueClear(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  const uint32_t* v = TheRenderer().registers->values;
  // 1.
  const VkClearValue value = ClearValueFor(*this, v[0x231D], v[0x231E], v[0x231F]);
  // Recorded ahead of the size test, so it happens even when the rectangle misses the target.
  if (depth != 0) RecordDepthClear(base, value.depthStencil.depth, value.depthStencil.stencil);
  // 2.
  const auto edge = [](int32_t g, uint32_t size, uint32_t num, uint32_t den) {
    // Clamped in guest pixels before scaling, so the host edges are those of the target's own size
    // at most: at 1.5x a guest edge of 720 becomes 1080.
    return HostOf(std::clamp(g, 0, static_cast<int32_t>(size)), num, den);
  };
  const int32_t x0 = edge(left, guestWidth, scale.xNum, scale.xDen), x1 = edge(right, guestWidth, scale.xNum, scale.xDen);
  const int32_t y0 = edge(top, guestHeight, scale.yNum, scale.yDen), y1 = edge(bottom, guestHeight, scale.yNum, scale.yDen);
  if (x1 <= x0 || y1 <= y0) return;
  PassArea area{x0, y0, x1 - x0, y1 - y0};
  // 3.
  const OpenPass& pass = ThePass();
  // A pass drawing to this target ends here, so that draws made after the clear can't go on in a
  // pass begun before it.
  if (pass.open && (pass.depth == this || std::find(pass.colour, pass.colour + 4, this) != pass.colour + 4)) EndPass();
  std::vector<PendingClear>& clears = PendingClears();
  // 4. The newest clear of this target joins when it shares a whole edge and the value.
  if (RendererOptions().clearFlushRect) {
    // Searched from the newest, and only this target's newest is considered: joining an older one
    // would move it past the clears queued between.
    for (auto it = clears.rbegin(); it != clears.rend(); ++it) {
      if (it->target != this) continue;
      // The bytes can be compared because ClearValueFor starts from a zeroed value, so the part a
      // depth clear doesn't use is equal.
      const bool same = std::memcmp(&it->value, &value, sizeof value) == 0;
      // One directly above or below the other with the same columns: (0,0) 1280x360 and (0,360)
      // 1280x360 join as 1280x720. The rows test below is the same sideways. Only these shapes
      // have a union that is itself a rectangle.
      const bool columns = it->x == area.x && it->width == area.width &&
                           (it->y + it->height == area.y || area.y + area.height == it->y);
      const bool rows = it->y == area.y && it->height == area.height &&
                        (it->x + it->width == area.x || area.x + area.width == it->x);
      if (same && (columns || rows)) {
        const int32_t ux = std::min(it->x, area.x), uy = std::min(it->y, area.y);
        area = {ux, uy, std::max(it->x + it->width, area.x + area.width) - ux,
                std::max(it->y + it->height, area.y + area.height) - uy};
        // Base of the next reverse iterator is the forward iterator to this same element. The
        // erase ends the reverse iterator's validity, so the loop must leave right after.
        clears.erase(std::next(it).base());
      }
      break;
    }
  }
  // 5.
  std::erase_if(clears, [&](const PendingClear& c) { return c.target == this && Covers(area, c); });
  // Appended last, so the list stays in the order the clears were asked for. Older clears fully
  // covered are gone; partly covered ones stay and must still come before this one.
  clears.push_back({this, area.x, area.y, area.width, area.height, value});
}

// Carries out a target's queued clears, all of them or those a host rectangle needs; the others
// wait in the queue. Clears of other targets aren't touched.
void FlushPendingClears(EdramTarget& target, const std::optional<PassArea>& hostRect) {
  std::vector<PendingClear>& clears = PendingClears();
  std::vector<PendingClear> takenOut;
  if (hostRect) {
    std::vector<PassArea> kept{*hostRect};
    std::vector<bool> out(clears.size(), false);
    // From newest to oldest, a clear is kept if it overlaps the rectangle or a newer kept clear.
    // With the rectangle at 0 to 100, a newer clear at 50 to 200 and an older at 150 to 300, the
    // older is kept as well: left for later, it would overwrite the newer one where they meet.
    for (size_t i = clears.size(); i-- > 0;) {
      const PendingClear& c = clears[i];
      if (c.target != &target) continue;
      const PassArea area{c.x, c.y, c.width, c.height};
      if (std::any_of(kept.begin(), kept.end(), [&](const PassArea& k) { return Overlaps(area, k); }))
        kept.push_back(area);
      else
        out[i] = true;
    }
    std::vector<PendingClear> left;
    // A forward pass, so both lists keep the order of the queue.
    for (size_t i = 0; i < clears.size(); ++i) (out[i] ? takenOut : left).push_back(clears[i]);
    clears.swap(left);
  }
  const auto oldest = std::find_if(clears.begin(), clears.end(), [&](const PendingClear& c) { return c.target == &target; });
  if (oldest != clears.end()) {
    // The clears are carried out by way of an empty pass on the target, begun and ended at once.
    // Those set aside are out of the shared list meanwhile, so the pass can't find them.
    EdramTarget* colour[4] = {};
    if (target.depth == 0) colour[0] = &target;
    BeginPass(colour, target.depth != 0 ? &target : nullptr, {oldest->x, oldest->y, oldest->width, oldest->height});
    EndPass();
  }
  // The clears set aside go back after the flush, in their old order.
  clears.insert(clears.end(), takenOut.begin(), takenOut.end());
}

// Orders the copy's compute writes before later uses. At the low barrier levels it is a full
// barrier; above them a light one, whose writes are noted for those who may still need a full one.
// A textureBase of 0 means no texture was written.
void ResolveBarrier(uint32_t start, uint32_t length, uint32_t textureBase) {
  if (BarrierLevel() <= 1) {
    FullBarrier();
    return;
  }
  // The destination stages leave out vertex input and vertex shading, so the written range and
  // texture are recorded below.
  MemoryBarrier(VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
                    VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT |
                    VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
                VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT);
  WritesSinceFullBarrier& w = Writes();
  ++w.light;
  ++PassCounts().lightAfterResolve;
  // Each texture is listed once, however often it is copied to between full barriers.
  if (textureBase != 0 && std::find(w.textures.begin(), w.textures.end(), textureBase) == w.textures.end())
    w.textures.push_back(textureBase);
  if (length != 0) NoteLightWrite(start, start + length);
}

bool StarveAtCopiesOn(const char* text) { return text == nullptr || text[0] != '0'; }

bool CopiesSubmitDue(bool on, bool eagerWrites, bool recording, int64_t openAgeNs, int64_t starveUs,
                     uint32_t inFlight) {
  // Copies add their own three conditions to the test draws use, so both keep to the same age and
  // in-flight limits.
  return on && eagerWrites && recording && DrawSubmitDue(false, openAgeNs, starveUs, inFlight);
}

void StarveAtCopies() {
  static const bool on = StarveAtCopiesOn(std::getenv("DFMNW_STARVE_AT_COPIES"));
  Submission& s = Slots();
  if (!on || !s.eagerWrites || !s.recording) return;
  // The in-flight count takes the slot mutex: only for a buffer old enough.
  const int64_t age = NowNs() - s.beginNs;
  // Age is in nanoseconds and the limit in microseconds: a limit of 500 is reached at 500000.
  if (age < s.starveSubmitUs * 1000) return;
  if (CopiesSubmitDue(on, s.eagerWrites, s.recording, age, s.starveSubmitUs, InFlightCount()))
    Submit(SubmitSite::Copies);
}

// Runs one copy from the current registers. A zero pitch, unexpected vertices or an empty
// rectangle end it with no copy and no clears; a missing destination or target, or an unsupported
// format, still queues the clears.
void Resolve() {
  if (!RendererOn()) return;
  Renderer& r = TheRenderer();
  const uint32_t* v = r.registers->values;
  ResolveCounters& counters = TheResolveCounters();
  // 1, 2.
  ++counters.resolves;
  ++TheProfile().resolves;
  CopySceneToFloat();
  const uint32_t pitch = v[0x2000] & 0x3FFF;
  if (pitch == 0) return;
  // 3.
  const uint32_t fetch0 = v[0x4800], fetch1 = v[0x4801];
  // The copy must be described by a vertex constant of exactly six dwords: three corners of x and
  // y.
  if ((fetch0 & 3) != 3 || ((fetch1 >> 2) & 0xFFFFFF) != 6) {
    WarnOnce(0x100, "resolve with unexpected vertex fetch constant %08X %08X", fetch0, fetch1);
    return;
  }
  // 4-6.
  float vertices[6];
  const uint8_t* memory = SharedMemory().physicalHost;
  const uint32_t at = fetch0 & 0x1FFFFFFCu;
  for (uint32_t i = 0; i < 6; ++i) {
    uint32_t word;
    // Each dword's address is masked on its own, so vertices at the top of physical memory wrap to
    // its start and don't read past it.
    std::memcpy(&word, memory + ((at + 4 * i) & 0x1FFFFFFCu), 4);
    vertices[i] = std::bit_cast<float>(SwapWord(word, fetch1 & 3));
  }
  const ResolveRect rect = ResolveRectangle(v, vertices, pitch);
  if (rect.Empty()) return;
  // 7.
  LogResolve(v, rect, vertices, pitch);
  // 8.
  const uint32_t control = v[0x2318];
  const uint32_t select = control & 7;
  const bool depthSource = select >= 4;
  const uint32_t destInfo = v[0x231B];
  EdramTarget* target;
  uint32_t format;
  if (depthSource) {
    const uint32_t info = v[0x2002];
    target = GetEdramTarget(info & 0x7FF, (info >> 16) & 1, true, pitch);
    // A depth source decides the format itself, 23 for float depth and 22 otherwise; the format
    // field of the destination info counts for colour only.
    format = (info >> 16) & 1 ? 23 : 22;
  } else {
    const uint32_t info = v[kColourInfo[select]];
    target = GetEdramTarget(info & 0x7FF, (info >> 16) & 0xF, false, pitch);
    format = (destInfo >> 7) & 0x3F;
  }
  // 9.
  const uint32_t destBase = v[0x2319];
  // Nothing to copy, but clears may still be asked for. The target can be null here, which
  // QueueCopyClears tests before it uses it.
  if (destBase == 0 || (control & 0x200000) != 0 || target == nullptr)
    return QueueCopyClears(v, target, depthSource, pitch, rect);
  // 10-12.
  const uint32_t b = ResolveBppLog2(format);
  const uint32_t physicalBase = destBase & 0x1FFFFFFFu;
  const ResolveRange range = DestinationRange(rect, v[0x231A], b, Logging().extent, physicalBase);
  const uint32_t start = physicalBase + range.start, length = range.end - range.start;
  const uint32_t alignedPitch = ((v[0x231A] & 0x3FFF) + 31) & ~31u;
  // Run before this copy is recorded, so that a deferred shadow copy to the same place can't land
  // on top of the newer data. An unsupported format writes nothing and so disturbs none.
  if (ResolveFormatSupported(format))
    RunOverlappingShadowResolves(physicalBase, alignedPitch, format, rect.left, rect.top, rect.right, rect.bottom,
                                 start, start + length);
  WatchRange(start, length);
  // 13, 14.
  if ((destInfo & 8) != 0) WarnOnce(0x200, "resolve to a 3D/array destination is not implemented (copying slice 0)");
  if (!ResolveFormatSupported(format)) {
    WarnOnce(0x300 + format, "resolve to texture format %u not implemented", format);
    return QueueCopyClears(v, target, depthSource, pitch, rect);
  }
  // 15-17.
  EndPass();
  // The pass was ended first because Vulkan allows no dispatch inside a render pass.
  BeginCommandBuffer();
  const Options& o = RendererOptions();
  const WindowOffsetXY shift = WindowOffset(*r.registers, o.tiling);
  const RenderScale& scale = target->scale;
  // The source edges include the window offset, the destination's don't: the copy reads from the
  // shifted place in the target and writes at the unshifted one in the texture.
  const int32_t hostLeft = HostOf(rect.left + shift.x, scale.xNum, scale.xDen);
  const int32_t hostTop = HostOf(rect.top + shift.y, scale.yNum, scale.yDen);
  const int32_t hostRight = HostOf(rect.right + shift.x, scale.xNum, scale.xDen);
  const int32_t hostBottom = HostOf(rect.bottom + shift.y, scale.yNum, scale.yDen);
  CheckUntiledAreaRead(*target, hostLeft, hostTop, hostRight, hostBottom, destBase);
  // Left unset, it makes the flush carry out every queued clear of the target.
  std::optional<PassArea> flushRect;
  if (o.clearFlushRect) {
    const int32_t w = static_cast<int32_t>(target->hostWidth), h = static_cast<int32_t>(target->hostHeight);
    // Held within the target, and at least one pixel even when the source lies wholly outside:
    // past the right edge it becomes the last column, w - 1 to w.
    const int32_t x = std::clamp(hostLeft, 0, std::max(w - 1, 0)), xe = std::clamp(hostRight, 1, std::max(w, 1));
    const int32_t y = std::clamp(hostTop, 0, std::max(h - 1, 0)), ye = std::clamp(hostBottom, 1, std::max(h, 1));
    flushRect = PassArea{x, y, xe - x, ye - y};
  }
  FlushPendingClears(*target, flushRect);
  // 18.
  EndPass();
  BeginCommandBuffer();
  ResolvePush push;
  push.origin[0] = rect.left;
  push.origin[1] = rect.top;
  push.size[0] = static_cast<uint32_t>(rect.right - rect.left);
  push.size[1] = static_cast<uint32_t>(rect.bottom - rect.top);
  push.destBase = physicalBase;
  push.destPitch = alignedPitch;
  push.format = format;
  push.endian = destInfo & 7;
  // Bit 0 is the destination's swap and bit 1 marks a depth source, which DecideDeferral reads
  // back; bit 2 is added later for the shadow experiment.
  push.flags = ((destInfo >> 24) & 1) | (depthSource ? 2u : 0u);
  // A signed 6-bit power of two: 0x3F is -1 and scales by 0.5, 2 scales by 4.
  push.expScale = std::ldexp(1.0f, Signed((destInfo >> 16) & 0x3F, 6));
  push.srcSize[0] = target->hostWidth;
  push.srcSize[1] = target->hostHeight;
  push.srcOrigin[0] = hostLeft;
  push.srcOrigin[1] = hostTop;
  push.scale[0] = scale.xNum;
  push.scale[1] = scale.yNum;
  push.den[0] = scale.xDen;
  push.den[1] = scale.yDen;
  // Held at 0 as HostOf holds the host origin, so the two origins agree when the offset points
  // outside the target.
  push.srcGuest[0] = std::max(rect.left + shift.x, 0);
  push.srcGuest[1] = std::max(rect.top + shift.y, 0);
  // 19.
  const bool whole = WholeBlocks(rect, shift, scale);
  if (!whole)
    WarnOnce(0x2500,
             "resolve at (%d,%d) (tile shift %d,%d) from a %s target isn't whole blocks: kept at 1x only, its 1x "
             "average up to half a host pixel off",
             rect.left, rect.top, shift.x, shift.y, FormatScale(scale).c_str());
  // 20-22.
  const bool scaledWrite = (destInfo & 8) == 0 && b == 2 && TakeScaledWrite(*target, start, start + length, whole, push);
  ResolveTextureInput fuse;
  fuse.destination = physicalBase;
  fuse.start = start;
  fuse.length = length;
  fuse.pitch = push.destPitch;
  fuse.bppLog2 = b;
  fuse.right = rect.right;
  fuse.scaledWrite = scaledWrite;
  // Fresh slots belong to a scaled write just taken, so they aren't asked about without one.
  fuse.freshSlots = scaledWrite && FreshSlotsFilled();
  fuse.scaleMatches = ScaledMemory() != nullptr && ScaledMemory()->scale == scale;
  ResolveTextureChoice fused = ChooseResolveTextures(fuse, o);
  // Waits for the texture choice, because it needs the scaled texture when that alone will hold
  // the samples, and null otherwise.
  if (scaledWrite) FillHeldPages(fused.alone ? fused.scaled : nullptr);
  ResolveLogFacts facts;
  facts.frame = r.frame;
  facts.destination = physicalBase;
  facts.start = start;
  facts.length = length;
  facts.width = push.size[0];
  facts.height = push.size[1];
  facts.format = format;
  facts.pitch = push.destPitch;
  facts.depth = depthSource;
  facts.scaledWrite = scaledWrite;
  LogResolveDest(facts, fused);
  // Both start as the placeholder, so bindings 4 and 5 have a view even when no texture is
  // written.
  VkImageView direct = ThePlaceholders().storage.view, scaledTexture = ThePlaceholders().storage.view;
  ApplyResolveTextures(fused, physicalBase, push, direct, scaledTexture);
  // 22. A shadow map stored into its texture alone, for the experiment.
  const bool shadowShape = depthSource && pitch == 1600 && b == 2;
  // Only a texture covered in full qualifies, as a partial one would leave the rest of the copy
  // nowhere.
  if (fused.direct != nullptr && !fused.partial && shadowShape && (o.shadowExp & 1) != 0 && ShadowExpFrame(o, r.frame))
    push.flags |= 4;
  // After the texture choice, since it looks at push.texWrite and may fill in the texture fields
  // and replace the direct view.
  const bool deferred = DecideDeferral(*target, push, rect, scaledWrite, physicalBase, start, length, direct);
  // 23.
  ++counters.dispatches;
  const ScaledResolveMemory* scaledMemory = ScaledMemory();
  // Writes are coalesced only for scaled memory at the target's own scale, when the pipelines
  // offer it and the scale fits.
  const bool coalesced = scaledWrite && scaledMemory != nullptr && scaledMemory->scale == scale &&
                         TheResolvePipelines().coalescedWrites && CoalescedFits(scale);
  PushedSet set;
  set.GuestMemory();
  set.Image(1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, target->sampleView);
  if (scaledMemory != nullptr) {
    set.Buffer(2, scaledMemory->pool);
    set.Buffer(3, scaledMemory->table);
  } else {
    set.GuestMemoryStandIn(2);
    set.GuestMemoryStandIn(3);
  }
  set.Image(4, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, direct);
  set.Image(5, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, scaledTexture);
  // A 1x target pushes the shorter block the pipelines give; any other scale needs the scaled
  // fields as well.
  const uint32_t pushBytes = scale == kOneToOne ? TheResolvePipelines().pushSize : kResolvePushScaled;
  // A deferred resolve is dispatched only to be verified.
  const bool dispatched = !deferred || o.shadowVerify;
  // The experiment bits drop the dispatch alone: dispatched stays true, so barriers, stamps and
  // guards go on as usual.
  if (dispatched && (o.gpuExp & 2) == 0 && !(shadowShape && (o.shadowExp & 2) != 0 && ShadowExpFrame(o, r.frame))) {
    const uint32_t groupsX = ResolveGroupsX(coalesced, push.size[0], b);
    const uint32_t groupsY = ResolveGroupsY(coalesced, push.size[1]);
    const int32_t stamps = BeginStage(GpuStage::kResolve);
    Dispatch(GetResolvePipeline(coalesced, scale), TheResolvePipelines().layout, set,
             &push, pushBytes, groupsX, groupsY);
    EndStage(stamps);
  }
  // A scaled write also reaches the scaled pool, which the light barrier's record of one guest
  // range wouldn't show. A copy deferred without verifying has written nothing yet and needs no
  // barrier.
  if (scaledWrite)
    FullBarrier();
  else if (dispatched)
    ResolveBarrier(start, length, fused.direct != nullptr ? fused.direct->base : 0);
  if (deferred && o.shadowVerify) {
    // The newest record is the one DecideDeferral has just added. Its pending part is cleared
    // because the dispatch above has already done the whole copy.
    DeferredShadowResolve& record = DeferredShadowResolves().back();
    record.pending = 0;
    VerifyShadowResolve(*record.depth, *record.texture);
  }
  if (SceneFloatCopiesOn()) {
    // Eligible is a half-float colour target copied unscaled in value to format 6, in whole
    // blocks, to a flat destination with the pitch of the last captured front buffer. The call is
    // made either way, and is told which it is.
    const bool eligible = !depthSource && (target->format == 3 || target->format == 7 || target->format == 12) &&
                          target->vkFormat == VK_FORMAT_R16G16B16A16_SFLOAT && format == 6 && push.expScale == 1.0f &&
                          whole && (destInfo & 8) == 0 && push.destPitch == TheFrontCapture().lastPitch;
    CopyResolveToFloat(*target, push, (v[0x231A] >> 16) & 0x3FFF, eligible, hostRight, hostBottom);
  }
  if (shadowShape && o.logShadowmap)
    CopyShadowMap(start, length, physicalBase, push.destPitch, format, push.endian, rect.left, rect.top, rect.right,
                  rect.bottom, target->base);
  // 24. The write record stamps whole host pages: the current slots beside the range are
  // stamped again after it.
  const std::vector<uint32_t> neighbours = ScaledNeighbours(start, length);
  // One stamp stands for this write: the deferred record, the textures and the pages take it or
  // are stamped after it, so its order against later writes can be told.
  const uint64_t stamp = guard::NoteWrite(start, length, 2, physicalBase);
  if (deferred) StampNewestDeferred(stamp);
  StampResolvedTextures(fused, stamp, start, length, r.frame, physicalBase);
  // Samples the scaled texture alone holds count only once it is current; its pages are
  // then its own.
  const bool aloneStore = fused.scaled != nullptr && fused.alone;
  StampScaledPages(start, length, scaledWrite, scaledWrite && !(aloneStore && !fused.scaledCurrent),
                   aloneStore && fused.scaledCurrent ? fused.scaled : nullptr, neighbours);
  // A deferred copy that isn't verified leaves guest memory unwritten, so its range isn't
  // registered or protected here.
  if (!deferred || o.shadowVerify) {
    GuardRange(start, length, true, "resolve", 0);
    guard::ReprotectRange(start, length);
  }
  // After the guard range: a submission here must carry the write it registers, else a guest
  // read of the destination waits for a submission that nothing opens.
  StarveAtCopies();
  // 25.
  QueueCopyClears(v, target, depthSource, pitch, rect);
}

}  // namespace gpu::renderer
