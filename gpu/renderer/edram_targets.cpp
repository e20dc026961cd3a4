/*
 * Sizes, creates and finds the images that stand for EDRAM render targets. A lookup the inline
 * cache can't answer builds the key again, goes to the table and, on first use, has the image made
 * and its first clear recorded into the open command buffer. The table owns the targets by
 * unique_ptr, so the plain pointers held by the cache and by callers survive its growth. Depth
 * clears are remembered by base, and a depth target made later at that base starts from them.
 */
#include "gpu/renderer/edram_targets.h"

#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <unordered_map>

#include "gpu/register_file.h"
#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/options.h"
#include "gpu/renderer/passes.h"
#include "gpu/renderer/render_scale_choice.h"
#include "gpu/renderer/stand_ins.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/vulkan_failure.h"
#include "video/vulkan_context.h"

namespace gpu::renderer {
namespace {

struct DepthClear {
  float depth = 0;
  uint32_t stencil = 0;
};

struct TargetTable {
  std::unordered_map<uint64_t, std::unique_ptr<EdramTarget>> targets;
  std::unordered_map<uint32_t, DepthClear> depthClears;  // by base
};

TargetTable* g_table = nullptr;

TargetTable& Table() {
  if (g_table == nullptr) g_table = new TargetTable();  // "dfmnw-cp" only
  return *g_table;
}

uint32_t ScaledEdge(uint32_t guest, uint32_t num, uint32_t den) {
  return den > 2 ? HostEdge(guest, num, den) : HostSize(guest, num, den);
}

}  // namespace

// Colour formats 3 and 12 give the same host format, which lets TargetKey fold them into one
// target. Formats 2 and 10 also share a host format but keep separate targets. Depth ignores the
// guest format.
VkFormat TargetFormat(uint32_t format, bool depth) {
  if (depth) return VK_FORMAT_D32_SFLOAT_S8_UINT;
  switch (format) {
    case 2:
    case 10:
      return VK_FORMAT_A2B10G10R10_UNORM_PACK32;
    case 3:
    case 7:
    case 12:
      return VK_FORMAT_R16G16B16A16_SFLOAT;
    case 4:
      return VK_FORMAT_R16G16_SNORM;
    case 5:
      return VK_FORMAT_R16G16B16A16_SNORM;
    case 6:
      return VK_FORMAT_R16G16_SFLOAT;
    case 14:
      return VK_FORMAT_R32_SFLOAT;
    case 15:
      return VK_FORMAT_R32G32_SFLOAT;
    default:
      return VK_FORMAT_R8G8B8A8_UNORM;
  }
}

// Formats 5, 7 and 15 hold 64 bits a pixel: a pitch of 1280 takes 16 tiles a row in format 0 and
// 32 in format 7.
uint32_t TilesPer80(uint32_t format, bool depth) {
  return !depth && (format == 5 || format == 7 || format == 15) ? 2 : 1;
}

// The height is what the tiles from the base to the end can hold. At pitch 1280 in format 0, base
// 1024 leaves 1024 tiles, which is 64 rows of 16 tiles and so 1024 lines.
TargetSize SizeTarget(uint32_t base, uint32_t format, bool depth, uint32_t pitch, bool windowOffset,
                      const RenderScale& inForce, uint32_t pitchLow, uint32_t pitchHigh, bool scaleMirror) {
  TargetSize s;
  uint32_t tilesPerRow = pitch / 80 + (pitch % 80 != 0 ? 1 : 0);
  // A pitch of 0 would otherwise divide by zero below.
  if (tilesPerRow == 0) tilesPerRow = 1;
  tilesPerRow *= TilesPer80(format, depth);
  // The clamp keeps the subtraction from wrapping and leaves at least one tile.
  const uint32_t tilesLeft = 2048 - (base > 2047 ? 2047 : base);
  const uint32_t rows = tilesLeft / tilesPerRow;
  s.guestWidth = windowOffset ? 1280 : pitch;
  // A tile row is 16 lines. Less than one whole row still gives 16 lines, so the image height is
  // never 0.
  s.guestHeight = rows > 128 ? 2048 : (rows == 0 ? 16 : rows * 16);
  const bool scaled = (pitch >= pitchLow && pitch <= pitchHigh) || (windowOffset && pitch == 320 && scaleMirror);
  // A depth target of pitch 1600 stays 1:1 even when that pitch lies in the scaled range.
  s.scale = scaled && !(depth && pitch == 1600) ? inForce : kOneToOne;
  s.hostWidth = ScaledEdge(s.guestWidth, s.scale.xNum, s.scale.xDen);
  s.hostHeight = ScaledEdge(s.guestHeight, s.scale.yNum, s.scale.yDen);
  return s;
}

TargetCache g_targetCache;

EdramTarget* GetEdramTargetSlow(uint32_t base, uint32_t format, bool depth, uint32_t pitch) {
  TargetCache& cache = g_targetCache;
  if (cache.registers == nullptr) {  // taken once, so that a hit reads nothing else
    cache.registers = TheRenderer().registers;
    cache.tiling = RendererOptions().tiling;
  }
  const bool windowOffset = WindowOffsetKey(*cache.registers, cache.tiling, pitch);
  const uint64_t key = TargetKey(base, format, depth, pitch, windowOffset);
  // The depth flag isn't part of the slot number, so a colour and a depth target with equal
  // numbers push each other out; the key tells them apart.
  const uint32_t slot = (base ^ pitch ^ format) & 15;
  if (cache.targets[slot] != nullptr && cache.keys[slot] == key) {
    ++cache.hits;
    return cache.targets[slot];
  }
  std::unique_ptr<EdramTarget>& entry = Table().targets[key];
  if (entry == nullptr) {
    entry = std::make_unique<EdramTarget>();
    // The format is taken from the key, so colour 12 is made as 3 whichever of the two is asked
    // for first.
    CreateEdramTarget(*entry, base, (key >> 12) & 0xF, depth, pitch, windowOffset);
  }
  cache.keys[slot] = key;
  cache.targets[slot] = entry.get();
  return entry.get();
}

void CreateEdramTarget(EdramTarget& t, uint32_t base, uint32_t format, bool depth, uint32_t pitch,
                       bool windowOffset) {
  const Renderer& r = TheRenderer();
  const RenderScaleState& scales = RenderScales();
  DeviceCommands& vk = Vk();
  const TargetSize size = SizeTarget(base, format, depth, pitch, windowOffset, scales.inForce, scales.pitchLow,
                                     scales.pitchHigh, RendererOptions().scaleMirror);
  t.base = base;
  t.format = format;
  t.pitch = pitch;
  t.depth = depth ? 1 : 0;
  t.windowOffset = windowOffset ? 1 : 0;
  t.guestWidth = size.guestWidth;
  t.guestHeight = size.guestHeight;
  t.hostWidth = size.hostWidth;
  t.hostHeight = size.hostHeight;
  t.scale = size.scale;
  t.vkFormat = TargetFormat(format, depth);
  VkFormatProperties properties{};
  vk.getPhysicalDeviceFormatProperties(r.context->physicalDevice, t.vkFormat, &properties);
  t.blendable = (properties.optimalTilingFeatures & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT) != 0 ? 1 : 0;

  const VkImageAspectFlags aspect =
      depth ? VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
  ImageRequest request;
  request.format = t.vkFormat;
  request.extent = {t.hostWidth, t.hostHeight, 1};
  // The clears below need the transfer destination usage.
  request.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                  (depth ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
  request.aspect = aspect;
  CreateImage(t.image, request);
  t.sampleView = t.image.view;
  // A view that shaders sample may name just one of depth and stencil, hence the second view. For
  // colour, sampleView is the image's own view, so code that destroys both must compare them
  // first.
  if (depth) {
    VkImageViewCreateInfo view{};
    view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    view.image = t.image.image;
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = t.vkFormat;
    view.subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 1};
    CheckVulkan("vkCreateImageView(depth)", vk.createImageView(r.device, &view, nullptr, &t.sampleView));
  }

  // Image clears aren't allowed inside a render pass, so an open one has to end first.
  EndPass();
  BeginCommandBuffer();
  const VkCommandBuffer commands = Slots().open;
  ImageBarrier(t.image.image, aspect, 1);
  if (depth) {
    VkClearDepthStencilValue value{0.0f, 0};
    const auto cleared = Table().depthClears.find(base);
    if (cleared != Table().depthClears.end()) {
      value = {cleared->second.depth, cleared->second.stencil};
      std::fprintf(stderr,
                   "[renderer] EDRAM target at base %u (pitch %u) starts at the depth last cleared there: %g, "
                   "stencil %u\n",
                   base, pitch, static_cast<double>(value.depth), value.stencil);
    }
    const VkImageSubresourceRange range{aspect, 0, 1, 0, 1};
    vk.cmdClearDepthStencilImage(commands, t.image.image, VK_IMAGE_LAYOUT_GENERAL, &value, 1, &range);
  } else {
    const VkClearColorValue zero{};
    const VkImageSubresourceRange range{aspect, 0, 1, 0, 1};
    vk.cmdClearColorImage(commands, t.image.image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &range);
  }
  FullBarrier();
  const std::string host =
      t.scale == kOneToOne ? std::string() : fmt::format(" (host {}x{})", t.hostWidth, t.hostHeight);
  std::fprintf(stderr, "[renderer] EDRAM target: base %u %s format %u pitch %u -> %ux%u%s\n", base,
               depth ? "depth" : "color", format, pitch, t.guestWidth, t.guestHeight, host.c_str());
}

// The keys can stay, because both lookups test the pointer before the key.
void ForgetCachedTargets() {
  for (EdramTarget*& target : g_targetCache.targets) target = nullptr;
}

// The pointers are borrowed; the table goes on owning the targets.
std::vector<EdramTarget*> AllEdramTargets() {
  std::vector<EdramTarget*> all;
  all.reserve(Table().targets.size());
  for (const auto& [key, target] : Table().targets) all.push_back(target.get());
  return all;
}

// The last clear at a base wins, whatever the pitch. A target that already exists isn't touched.
void RecordDepthClear(uint32_t base, float depth, uint32_t stencil) { Table().depthClears[base] = {depth, stencil}; }

}  // namespace gpu::renderer
