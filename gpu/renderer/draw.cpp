/*
 * Turns one guest draw into recorded Vulkan commands. DrawBody reads the registers, hands resolves
 * on, picks the targets and may widen them to those of the open pass, then gets the pipeline,
 * textures and ring space before it begins the pass, binds state and draws. The order matters: a
 * ring allocation can submit the command buffer, so it comes before the barriers, the pass and the
 * binding. Bound() remembers what the current command buffer holds, which lets BindState leave out
 * repeated commands.
 */
#include "gpu/renderer/draw.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "gpu/options.h"
#include "gpu/register_file.h"
#include "gpu/renderer/bound_state.h"
#include "gpu/renderer/counted_draw.h"
#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/draw_area.h"
#include "gpu/renderer/draw_constants.h"
#include "gpu/renderer/draw_data.h"
#include "gpu/renderer/draw_diagnostics.h"
#include "gpu/renderer/draw_match.h"
#include "gpu/renderer/edram_targets.h"
#include "gpu/renderer/frame_logs.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/frontend.h"
#include "gpu/renderer/hdr_copies.h"
#include "gpu/renderer/occlusion.h"
#include "gpu/renderer/options.h"
#include "gpu/renderer/passes.h"
#include "gpu/renderer/pipeline_layouts.h"
#include "gpu/renderer/placeholders.h"
#include "gpu/renderer/primitives.h"
#include "gpu/renderer/ring_allocation.h"
#include "gpu/renderer/set0.h"
#include "gpu/renderer/shader_cache.h"
#include "gpu/renderer/stand_ins.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/texture.h"
#include "gpu/renderer/texture_slots.h"
#include "gpu/renderer/upload_ring.h"
#include "gpu/renderer/warn_once.h"
#include "settings/store.h"

namespace gpu::renderer {
namespace {

// Cannot clash with a real blend value, since those are masked with 0x1FFF1FFF before they enter
// the key.
constexpr uint32_t kBlendOff = 0xFFFFFFFFu;

float FloatRegister(const uint32_t* v, uint32_t index) { return std::bit_cast<float>(v[index]); }

// Counts every skipped draw but warns only once per key. Being void, it can stand in a caller's
// return statement.
void Skip(uint64_t key, const char* reason) {
  ++DrawCounts().skipped;
  WarnOnce(key, "draw skipped: %s", reason);
}

// Doubling the pixel key keeps two equal shader keys from cancelling out and makes the order of
// the pair count. The kind separates the different messages about one pair.
uint64_t MergeKey(const Shader* vertex, const Shader* pixel, uint64_t kind) {
  return vertex->key ^ (pixel->key * 2) ^ kind;
}

// The draw's targets: colour slots 0-3, depth.
struct DrawTargets {
  EdramTarget* targets[5] = {};
  uint32_t attachMask = 0;  // colour slot k taken from the open pass
  // Depth taken from the open pass. MakePipelineKey then uses a depth control of zero, so this
  // draw neither tests nor writes it.
  bool depthAttached = false;
  // Four bits a colour slot, slot k starting at bit 4k. Slots taken from the pass keep zero here,
  // so the draw leaves their contents alone.
  uint32_t writeMask = 0;
};

bool SameTargets(const DrawTargets& t, const OpenPass& pass) {
  return t.targets[4] == pass.depth && std::equal(t.targets, t.targets + 4, pass.colour);
}

// A target the draw does not use fits anything; those it does use have to be the pass's own in the
// same slot.
bool FitsPass(const DrawTargets& t, const OpenPass& pass) {
  if (t.targets[4] != nullptr && t.targets[4] != pass.depth) return false;
  for (int k = 0; k < 4; ++k)
    if (t.targets[k] != nullptr && t.targets[k] != pass.colour[k]) return false;
  return true;
}

// The viewport box inside the pass's area, with the transform fully on and clipping on.
bool ViewportInside(const uint32_t* v, const Edges& area) {
  if ((v[0x2206] & 0xF) != 0xF || (v[0x2204] & 0x10000u) != 0) return false;
  // The box is the offset plus and minus the scale's size: scale 640 and offset 640 span 0 to
  // 1280. The absolute value allows for a negative scale, which flips the axis.
  const float xs = std::fabs(FloatRegister(v, 0x210F)), xo = FloatRegister(v, 0x2110);
  const float ys = std::fabs(FloatRegister(v, 0x2111)), yo = FloatRegister(v, 0x2112);
  return xo - xs >= static_cast<float>(area.left) && xo + xs <= static_cast<float>(area.right) &&
         yo - ys >= static_cast<float>(area.top) && yo + ys <= static_cast<float>(area.bottom);
}

// Fills the draw's empty target slots from the open pass, so that its attachments equal the
// pass's. It does nothing when they already match or when a used slot differs.
void MergeIntoPass(const uint32_t* v, DrawTargets& t, bool windowOffsetInUse, const Shader* vertex,
                   const Shader* pixel) {
  const OpenPass& pass = ThePass();
  if (!FitsPass(t, pass) || SameTargets(t, pass)) return;
  EdramTarget* passTargets[5] = {pass.colour[0], pass.colour[1], pass.colour[2], pass.colour[3], pass.depth};
  const RegisterFile& registers = *TheRenderer().registers;
  const Edges passArea = DrawArea(registers, windowOffsetInUse, passTargets);
  // With the window offset in use the target set takes part in the draw area, so extra targets
  // could change which pixels are drawn. The merge goes ahead only if the area stays equal or the
  // viewport already lies inside the pass's area.
  const bool merges = !windowOffsetInUse || DrawArea(registers, windowOffsetInUse, t.targets) == passArea ||
                      ViewportInside(v, passArea);
  if (!merges) return;
  bool colourAttached = false;
  for (int k = 0; k < 4; ++k) {
    if (t.targets[k] == nullptr && pass.colour[k] != nullptr) {
      t.targets[k] = pass.colour[k];
      // Marks the slot as borrowed, which turns its blending off in the pipeline key.
      t.attachMask |= 1u << k;
      colourAttached = true;
    }
  }
  if (t.targets[4] == nullptr && pass.depth != nullptr) {
    t.targets[4] = pass.depth;
    t.depthAttached = true;
  }
  const char* what = t.depthAttached ? (colourAttached ? "colour and depth" : "depth") : "colour";
  WarnOnce(MergeKey(vertex, pixel, 0x2601), "pass merge: vs_%016llx ps_%016llx drawn in the open pass (%s attached)",
           static_cast<unsigned long long>(vertex->key), static_cast<unsigned long long>(pixel->key), what);
}

// Step 23: the textures of set 1 in binding order (2D slots 0-31, 3D, cube), the sampled slots
// only, each from the slot cache, or its kind's default view and sampler.
struct DrawTextures {
  VkDescriptorImageInfo infos[kTextureBindingsMax];
  VkWriteDescriptorSet writes[kTextureBindingsMax];
  uint32_t count = 0;
};

// Builds one descriptor write per texture slot that either shader samples. The arrays are refilled
// from the start for each draw and only the first count entries are meaningful.
void LookUpTextures(const ShaderLayouts& layouts, DrawTextures& out) {
  CheckTextureSlotSettings(settings::GetChangeCount());
  const Placeholders& defaults = ThePlaceholders();
  const VkImageView views[3] = {defaults.white2d.view, defaults.white3d.view, defaults.whiteCube.view};
  // Bit 3 of gpuExp leaves every slot on its default texture.
  const bool lookUp = (RendererOptions().gpuExp & 8) == 0;
  out.count = 0;
  for (uint32_t kind = 0; kind < 3; ++kind) {
    // Clearing the lowest set bit each time visits slots in rising order: mask 0b101 gives slot 0,
    // then slot 2. SampleGradeFloatCopy relies on this order to find slot 0 first.
    for (uint32_t mask = layouts.vertexMasks[kind] | layouts.pixelMasks[kind]; mask != 0; mask &= mask - 1) {
      const uint32_t slot = static_cast<uint32_t>(__builtin_ctz(mask));
      VkDescriptorImageInfo& info = out.infos[out.count];
      info = {TheRenderer().defaultSampler, views[kind], VK_IMAGE_LAYOUT_GENERAL};
      if (lookUp) info.imageView = GetTextureSlot(slot, kind, info.sampler);
      VkWriteDescriptorSet& w = out.writes[out.count];
      w = {};
      w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
      // Each kind owns 32 bindings: 3D slot 5 becomes binding 37 and cube slot 2 becomes binding
      // 66.
      w.dstBinding = kind * 32 + slot;
      w.descriptorCount = 1;
      w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
      // Points into the same DrawTextures, so the struct must not be copied: the copy's writes
      // would still refer to the old infos.
      w.pImageInfo = &info;
      ++out.count;
    }
  }
}

// Step 23's grade flag: while the scene's float copies are on, a grade-pass pixel shader that
// samples 2D slot 0 reads this frame's float copy of the resolve its fetch constant 0 names
// (base, width, height; the constant's swizzle), and its patched code learns so from flags bit
// 31. Slot 0 of 2D is then the first write of set 1.
bool SampleGradeFloatCopy(const ShaderLayouts& layouts, const Shader& pixel, const uint32_t* v,
                          DrawTextures& textures) {
  // Bit 0 of the pixel mask also proves that the first info belongs to 2D slot 0, which the
  // replacement below depends on.
  if (!SceneFloatCopiesOn() || !pixel.gradePassPatched || (layouts.pixelMasks[0] & 1u) == 0) return false;
  const uint32_t base = v[0x4801] & 0x1FFFF000u;
  // The sizes are stored less one in 13 bits each: 0x59E4FF gives 1280 by 720.
  const uint32_t width = (v[0x4802] & 0x1FFFu) + 1, height = ((v[0x4802] >> 13) & 0x1FFFu) + 1;
  FloatCopy* copy = FindFloatCopy(base, width, height);
  if (copy == nullptr) return false;
  // Only the view is exchanged; the sampler found by the slot look-up stays.
  textures.infos[0].imageView = GetFloatCopyView(copy->image, copy->views, copy->swap, (v[0x4803] >> 1) & 0xFFFu);
  return true;
}

// Step 32: the pipeline, the dynamic state, set 0, set 1 and the push constants, each
// recorded only when it differs from what this command buffer holds (with the filter on).
struct DynamicState {
  // Position, size, then minimum and maximum depth. These arrays have the same shapes as their
  // counterparts in BoundState, so that Changed can compare them as raw bytes.
  float viewport[6];
  int32_t scissor[4];
  // Front and back in turn: compare masks, write masks, references.
  uint32_t stencil[6];
  float blendConstants[4];
  float depthBias[3];
};

// Compares bits, not numbers, so 0.0 and -0.0 count as different and merely cost one more command.
// The new value is remembered even with filtering off.
template <typename T, size_t N>
bool Changed(bool filtering, T (&remembered)[N], const T (&value)[N]) {
  if (filtering && std::memcmp(remembered, value, sizeof value) == 0) return false;
  std::memcpy(remembered, value, sizeof value);
  return true;
}

// Needs the command buffer the draw itself will go into, so nothing between this call and the draw
// may submit.
void BindState(VkPipeline pipeline, const ShaderLayouts& layouts, const DynamicState& d, uint64_t constantsRing,
               const DrawTextures& textures, const DrawConstants& push) {
  DeviceCommands& vk = Vk();
  const Submission& s = Slots();
  const VkCommandBuffer c = s.open;
  BoundState& bound = Bound();
  // On a new command buffer this forgets everything remembered, because Vulkan carries no bound
  // state from one command buffer to the next.
  const bool filtering = BeginFiltering(bound, s.buffersBegun, (ReadCpOpt() & 0x10u) != 0);
  if (!filtering || bound.pipeline != pipeline) {
    vk.cmdBindPipeline(c, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    bound.pipeline = pipeline;
  }
  if (Changed(filtering, bound.viewport, d.viewport)) {
    const VkViewport viewport{d.viewport[0], d.viewport[1], d.viewport[2], d.viewport[3], d.viewport[4], d.viewport[5]};
    vk.cmdSetViewport(c, 0, 1, &viewport);
  }
  if (Changed(filtering, bound.scissor, d.scissor)) {
    const VkRect2D scissor{{d.scissor[0], d.scissor[1]},
                           {static_cast<uint32_t>(d.scissor[2]), static_cast<uint32_t>(d.scissor[3])}};
    vk.cmdSetScissor(c, 0, 1, &scissor);
  }
  // One changed value records all six again, since the remembered array is replaced as a whole.
  if (Changed(filtering, bound.stencil, d.stencil)) {
    vk.cmdSetStencilCompareMask(c, VK_STENCIL_FACE_FRONT_BIT, d.stencil[0]);
    vk.cmdSetStencilCompareMask(c, VK_STENCIL_FACE_BACK_BIT, d.stencil[1]);
    vk.cmdSetStencilWriteMask(c, VK_STENCIL_FACE_FRONT_BIT, d.stencil[2]);
    vk.cmdSetStencilWriteMask(c, VK_STENCIL_FACE_BACK_BIT, d.stencil[3]);
    vk.cmdSetStencilReference(c, VK_STENCIL_FACE_FRONT_BIT, d.stencil[4]);
    vk.cmdSetStencilReference(c, VK_STENCIL_FACE_BACK_BIT, d.stencil[5]);
  }
  if (Changed(filtering, bound.blendConstants, d.blendConstants)) vk.cmdSetBlendConstants(c, d.blendConstants);
  if (Changed(filtering, bound.depthBias, d.depthBias))
    vk.cmdSetDepthBias(c, d.depthBias[0], d.depthBias[1], d.depthBias[2]);
  // Set 0 of the constants' slot.
  const uint32_t dynamicOffset = ConstantsDynamicOffset(constantsRing);
  const auto ringWord = static_cast<uint32_t>(constantsRing);
  // The pipeline layout is not part of this test. Leaving the set bound across a change of layout
  // requires the layouts to be compatible for set 0, including their push constant ranges.
  if (!filtering || bound.constantsOffset != ringWord) {
    // Bits from 24 up name the slot, so a slot spans 16 MiB: ring offset 0x03001000 uses the set
    // of slot 3.
    const VkDescriptorSet set = Set0ForSlot(static_cast<uint32_t>(constantsRing >> 24));
    vk.cmdBindDescriptorSets(c, VK_PIPELINE_BIND_POINT_GRAPHICS, layouts.pipelineLayout, 0, 1, &set, 1,
                             &dynamicOffset);
    bound.constantsOffset = ringWord;
  }
  // Set 1.
  const VkDescriptorImageInfo* infos = textures.infos;
  const uint32_t count = textures.count;
  // A draw without textures pushes nothing and leaves the remembered ones valid for the next draw.
  if (count != 0) {
    // The layout is compared as well as the images, so a change of layout always pushes set 1
    // again.
    const bool same = filtering && bound.textureLayout == layouts.pipelineLayout && bound.textureCount == count &&
                      std::equal(infos, infos + count, bound.textures, [](const auto& a, const auto& b) {
                        return a.sampler == b.sampler && a.imageView == b.imageView && a.imageLayout == b.imageLayout;
                      });
    if (!same) {
      vk.cmdPushDescriptorSet(c, VK_PIPELINE_BIND_POINT_GRAPHICS, layouts.pipelineLayout, 1, count, textures.writes);
      bound.textureLayout = layouts.pipelineLayout;
      bound.textureCount = count;
      std::copy(infos, infos + count, bound.textures);
    }
  }
  if (!filtering || std::memcmp(bound.pushConstants, &push, sizeof push) != 0) {
    vk.cmdPushConstants(c, layouts.pipelineLayout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                        sizeof push, &push);
    std::memcpy(bound.pushConstants, &push, sizeof push);
  }
}

DynamicState DynamicStateOf(const uint32_t* v, const HostViewport& viewport, const HostBox& scissor,
                            const TargetExtent& extent, bool polygonOffset) {
  DynamicState d{};
  const float vp[6] = {viewport.x, viewport.y, viewport.width, viewport.height, viewport.minDepth, viewport.maxDepth};
  std::copy(vp, vp + 6, d.viewport);
  d.scissor[0] = scissor.x;
  d.scissor[1] = scissor.y;
  d.scissor[2] = scissor.width;
  d.scissor[3] = scissor.height;
  const uint32_t front = v[0x210D];
  // Bit 7 of the depth control gives back faces their own stencil values; without it both faces
  // share the front's.
  const uint32_t back = (v[0x2200] & 0x80u) != 0 ? v[0x210C] : front;
  // The reference is the low byte, the compare mask the next and the write mask the third:
  // 0x00FF0F01 gives reference 1, compare mask 0x0F and write mask 0xFF.
  d.stencil[0] = (front >> 8) & 0xFF;
  d.stencil[1] = (back >> 8) & 0xFF;
  d.stencil[2] = (front >> 16) & 0xFF;
  d.stencil[3] = (back >> 16) & 0xFF;
  d.stencil[4] = front & 0xFF;
  d.stencil[5] = back & 0xFF;
  for (int i = 0; i < 4; ++i) d.blendConstants[i] = FloatRegister(v, 0x2105 + i);
  // Without polygon offset all three bias values stay zero from the initialiser, so such draws
  // compare equal whatever the registers hold.
  if (polygonOffset) {
    const float sx = static_cast<float>(extent.scale.xNum) / static_cast<float>(extent.scale.xDen);
    const float sy = static_cast<float>(extent.scale.yNum) / static_cast<float>(extent.scale.yDen);
    // Vulkan takes the constant bias in smallest depth steps. With the factor of 2^24, a register
    // value of 2^-20 becomes 16.
    d.depthBias[0] = FloatRegister(v, 0x2381) * 16777216.0f;
    // A scaled target has more pixels over the same slope, so depth changes less from pixel to
    // pixel; the larger scale makes up for that. A register value of 16 gives 1 unscaled and 2 at
    // double size.
    d.depthBias[2] = FloatRegister(v, 0x2380) * 0.0625f * std::max(sx, sy);
  }
  return d;
}

// The draw's ring request: the constants copy when one is needed and the indices. A request
// that moved the ring to another slot makes the copy needed after all.
struct RingPlacement {
  uint64_t constantsRing = 0;
  uint64_t indexRing = 0;
  uint64_t snapshotRing = 0;
};

// Reserves one block for constants, indices and snapshots together, and writes only the constants;
// the caller fills in the rest. False means no space was had and the draw has to be dropped.
bool PlaceInRing(const Shader* vertex, const Shader* pixel, uint64_t indexBytes, uint64_t snapshotBytes,
                 RingPlacement& out) {
  Submission& s = Slots();
  RegisterFile& registers = *TheRenderer().registers;
  for (;;) {
    const uint64_t submission = s.nextSubmission;
    const bool copy =
        ConstantsCopyNeeded(LastConstants(), registers.constantsDirty.load(std::memory_order_relaxed) != 0,
                            submission, s.recording, vertex, pixel);
    DrawRingLayout layout;
    layout.constantsBytes = copy ? kXenosBytes : 0;
    layout.indexBytes = indexBytes;
    layout.snapshotBytes = snapshotBytes;
    const uint64_t request = layout.Request();
    // Nothing to place: the draw reuses the constants written last, and its index and snapshot
    // offsets stay zero.
    if (request == 0) {
      out.constantsRing = LastConstants().ringOffset;
      return true;
    }
    const int64_t allocated = AllocateRing(request);
    if (allocated < 0) return false;
    // The allocation submitted the buffer for which the old constants were found reusable. The
    // need for a copy is judged again for the new submission, and the block just taken is left
    // unused. When a copy was already planned, no retry is needed.
    if (!copy && s.nextSubmission != submission) continue;
    const auto at = static_cast<uint64_t>(allocated);
    // nextSubmission is read afresh because the allocation may have advanced it since the top of
    // the loop.
    if (copy) WriteXenosConstants(RingBytes(at), at, s.nextSubmission, vertex, pixel);
    out.constantsRing = LastConstants().ringOffset;
    out.indexRing = layout.IndexOffset(at);
    out.snapshotRing = layout.SnapshotOffset(at);
    return true;
  }
}

void ProfileDraw(const Shader* vertex, const Shader* pixel, uint32_t vertexCount) {
  PassProfile& p = TheProfile();
  if (!p.recording || p.entries.empty()) return;
  PassProfileEntry& entry = p.entries.back();
  // Only the first three draws of an entry are named, which keeps its text short; all of them are
  // counted.
  if (entry.draws < 3)
    entry.description += fmt::sprintf(" [vs_%016llx ps_%016llx n%u]", static_cast<unsigned long long>(vertex->key),
                                      static_cast<unsigned long long>(pixel->key), vertexCount);
  ++entry.draws;
}

}  // namespace

DrawCounters& DrawCounts() {
  static DrawCounters counters;
  return counters;
}

BoundState& Bound() {
  static BoundState bound;
  return bound;
}

// Returns true when the remembered state still describes this command buffer. Otherwise it resets
// the memory and adopts the new number, so after a step from buffer 7 to 8 the first draw records
// everything. Number 0 never filters.
bool BeginFiltering(BoundState& bound, uint64_t number, bool filterOn) {
  if (filterOn && bound.commandBuffer == number && number != 0) return true;
  bound = BoundState{};
  bound.commandBuffer = number;
  return false;
}

// Gathers only state that is baked into a pipeline. Values that do not matter for a draw are
// normalised, so that draws differing only in those share one pipeline.
PipelineKey MakePipelineKey(const uint32_t* v, const KeyInputs& in) {
  PipelineKey key{};
  key.vertexShader = in.vertex->key;
  key.pixelShader = in.pixel->key;
  key.topology = in.topology;
  key.primitiveRestart = in.restart ? 1 : 0;
  static constexpr uint32_t kBlendRegisters[4] = {0x2201, 0x2209, 0x220A, 0x220B};
  for (int k = 0; k < 4; ++k) {
    const EdramTarget* target = in.targets[k];
    key.colorFormats[k] = target != nullptr ? static_cast<uint32_t>(target->vkFormat) : 0;
    const uint32_t blend = v[kBlendRegisters[k]] & 0x1FFF1FFFu;
    // Blending is off for an empty or borrowed slot, for a format that cannot blend, and for the
    // value 0x00010001. All of these give the same key value.
    const bool off = target == nullptr || blend == 0x00010001u || !target->blendable || (in.attachMask >> k & 1u);
    key.blend[k] = off ? kBlendOff : blend;
  }
  const EdramTarget* depth = in.targets[4];
  key.depthFormat = depth != nullptr ? static_cast<uint32_t>(depth->vkFormat) : 0;
  key.colorWriteMask = in.writeMask;
  // Zero without a depth target or with a borrowed one, so the pass's depth is neither tested nor
  // changed.
  key.depthControl = depth != nullptr && !in.depthAttached ? v[0x2200] : 0;
  const uint32_t mode = v[0x2205];
  uint32_t bits = 0;
  // The low two bits count only for triangles that are not a rectangle list; other draws leave
  // them zero.
  if (in.triangles && !in.rectangleList) bits |= mode & 3u;
  bits |= (mode >> 2 & 1u) << 2;
  bits |= (v[0x2204] >> 16 & 1u) << 3;
  // DrawBody reads this bit back to decide whether to set a depth bias. For a triangle list with
  // mode 0x802 and the other source registers zero, the result is 0x12: 2 from the low bits and
  // this bit.
  if (in.triangles && (mode & 0x2800u) != 0) bits |= 1u << 4;
  const uint32_t colorControl = v[0x2202];
  // A depth-only draw whose pixel shader was replaced never sets this bit, so it does not split
  // the pipelines.
  if ((colorControl & 8u) != 0 && (colorControl & 7u) != 7 && (!in.depthOnly || in.depthOnlyPs)) bits |= 1u << 5;
  key.stateBits = bits;
  return key;
}

// The initiator holds the primitive type in its low 6 bits, the index source in bits 6-7, the
// index width in bit 11 and the count in the top 16. 0x00060804 is type 4 with six 32-bit indices
// from memory.
void DrawBody(uint32_t initiator, uint32_t indexBase, uint32_t indexSize) {
  // 1.
  if (!RendererOn()) return;
  Renderer& r = TheRenderer();
  const uint32_t* v = r.registers->values;
  const Options& o = RendererOptions();
  DrawCounters& counts = DrawCounts();
  // 2.
  const uint32_t mode = v[0x2208] & 7u;
  // Handled before the shader checks and the draw count, so a resolve works without loaded shaders
  // and is not counted as a draw.
  if (mode == 6) {
    Resolve();
    return;
  }
  if (mode != 4 && mode != 5) return;
  // 3. The current pixel shader stays as it is: the draw uses its own pointer.
  ShaderCache& shaders = Shaders();
  const Shader* vertex = shaders.currentVertex;
  const Shader* pixel = shaders.currentPixel;
  const bool depthOnly = mode == 5;
  if (depthOnly && !o.depthOnlyPs) pixel = DepthOnlyFragmentShader();
  // 4.
  ++counts.draws;
  // 5.-10.
  if (vertex == nullptr || pixel == nullptr) return Skip(kSkipNoShaders, "no shaders loaded");
  if (!vertex->translation.ok || !pixel->translation.ok) return Skip(kSkipTranslation, "a shader failed to translate");
  const uint32_t count = initiator >> 16;
  // An empty draw returns without counting as skipped.
  if (count == 0) return;
  const uint32_t sourceSelect = (initiator >> 6) & 3u;
  if (sourceSelect == 1) return Skip(kSkipImmediate, "immediate indices");
  if ((v[0x2293] & 0x81u) == 0x81u) return;
  const uint32_t pitch = v[0x2000] & 0x3FFFu;
  if (pitch == 0) return Skip(kSkipZeroPitch, "zero surface pitch");
  // 11. With the window offset in use only the tile at (0, 0) draws, into the whole surface.
  const RegisterFile& registers = *r.registers;
  const WindowOffsetXY offset = WindowOffset(registers, o.tiling);
  if (offset.x != 0 || offset.y != 0) {
    ++counts.windowOffsetDrops;
    return;
  }
  // 12.
  const bool windowOffsetInUse = WindowOffsetInUse(registers, o.tiling);
  // 13.
  DrawTargets t;
  // A depth-only draw keeps its colour slots empty and its write mask zero, whatever the colour
  // registers hold.
  if (!depthOnly) {
    static constexpr uint32_t kColourRegisters[4] = {0x2001, 0x2003, 0x2004, 0x2005};
    const uint32_t written = pixel->translation.colorTargetsWritten;
    for (uint32_t k = 0; k < 4; ++k) {
      const uint32_t nibble = (v[0x2104] >> (4 * k)) & 0xFu;
      // A slot gets a target only if the shader writes it and its mask lets something through, so
      // an unused colour register cannot bring an attachment into the pass.
      if ((written >> k & 1u) == 0 || nibble == 0) continue;
      const uint32_t info = v[kColourRegisters[k]];
      t.targets[k] = GetEdramTarget(info & 0x7FFu, (info >> 16) & 0xFu, false, pitch);
      t.writeMask |= nibble << (4 * k);
    }
  }
  const uint32_t depthControl = v[0x2200];
  // Either of the low two depth control bits is enough to need the depth target.
  if ((depthControl & 3u) != 0) t.targets[4] = GetEdramTarget(v[0x2002] & 0x7FFu, (v[0x2002] >> 16) & 1u, true, pitch);
  if (t.targets[4] == nullptr && t.writeMask == 0) return;
  // 14.
  const bool counted = ZpdBracketOpen() && r.occlusionQueries;
  // 15.
  if (!counted && (o.passMerge & 1u) != 0 && t.writeMask == 0 && (depthControl & 6u) != 6u &&
      (depthControl & 1u) == 0) {
    // Here only a depth target is in use, and the depth control neither has bits 1 and 2 both set
    // nor has bit 0 set. A counted draw is exempt because its samples are wanted even if it writes
    // nothing.
    WarnOnce(MergeKey(vertex, pixel, 0x2600), "pass merge: vs_%016llx ps_%016llx writes nothing (depth control %08X): skipped",
             static_cast<unsigned long long>(vertex->key), static_cast<unsigned long long>(pixel->key), depthControl);
    return;
  }
  // 16.
  if ((o.passMerge & 2u) != 0 && PassOpen()) MergeIntoPass(v, t, windowOffsetInUse, vertex, pixel);
  // 17. The texture look-ups of later steps read whether any target is scaled.
  TheTextureSlots().drawScaled = std::any_of(t.targets, t.targets + 5, [](const EdramTarget* target) {
    // Runs after the merge, so targets borrowed from the pass count too. A scale of 2/2 is
    // unscaled, 3/2 is not.
    return target != nullptr && (target->scale.xNum != target->scale.xDen || target->scale.yNum != target->scale.yDen);
  });
  // 18.
  LogTiles(v, counts.draws, pitch);
  // 19.
  IndexSource source;
  source.indexed = sourceSelect == 0;
  // Keeps the 29-bit physical address.
  source.address = indexBase & 0x1FFFFFFFu;
  source.wide = (initiator >> 11 & 1u) != 0;
  source.endian = indexSize >> 30;
  const bool restart = source.indexed && (v[0x2205] & 0x200000u) != 0;
  const uint32_t restartIndex = v[0x2103] & 0xFFFFFFu;
  const uint32_t type = initiator & 0x3Fu;
  // Kept between draws to reuse its storage. Its contents have to last until the index copy below,
  // so no other conversion may run on this thread before that.
  static thread_local std::vector<uint32_t> hostList;
  const ConvertedPrimitive primitive =
      ConvertPrimitive(type, source, count, restart, restartIndex, (ReadCpOpt() & 2u) != 0, hostList);
  if (!primitive.supported) {
    // Counts by hand instead of calling Skip because the message carries the type; the warning
    // comes once per type.
    ++counts.skipped;
    WarnOnce(type | 0x1000u, "primitive type %u not supported", type);
    return;
  }
  // 20.
  if (primitive.vertexCount == 0) return;
  // 21. A pair with more textures than the device pushes has no layout; it was told once.
  const ShaderLayouts* layouts = GetPipelineLayout(vertex, pixel);
  if (layouts == nullptr) {
    ++counts.skipped;
    return;
  }
  // 22.
  const PrimitiveInfo info = PrimitiveOf(type);
  const bool rectangleList = type == kRectangleList;
  KeyInputs keyInputs;
  keyInputs.vertex = vertex;
  keyInputs.pixel = pixel;
  keyInputs.topology = primitive.topology;
  keyInputs.triangles = info.triangles;
  keyInputs.rectangleList = rectangleList;
  // Restart enters the key only for primitive types that ask for it, so the others do not get a
  // second pipeline.
  keyInputs.restart = info.restartInKey && restart;
  keyInputs.targets = t.targets;
  keyInputs.attachMask = t.attachMask;
  keyInputs.depthAttached = t.depthAttached;
  keyInputs.writeMask = t.writeMask;
  keyInputs.depthOnly = depthOnly;
  keyInputs.depthOnlyPs = o.depthOnlyPs;
  const PipelineKey key = MakePipelineKey(v, keyInputs);
  bool notReady = false;
  const VkPipeline pipeline = GetPipeline(key, layouts->pipelineLayout, notReady);
  // A pipeline still in preparation drops this draw without a warning; the next draw with the same
  // key asks again. A null handle that is not in preparation is a failure and is reported.
  if (notReady) return;
  if (pipeline == VK_NULL_HANDLE) return Skip(kSkipPipeline, "pipeline creation failed");
  // 23.
  static thread_local DrawTextures textures;
  LookUpTextures(*layouts, textures);
  // Has to follow the look-up, which would otherwise overwrite the exchanged view.
  const bool graded = SampleGradeFloatCopy(*layouts, *pixel, v, textures);
  // 24.
  const uint64_t rangesFor = Slots().nextSubmission;
  // The submission number is taken just before, so that a submit caused by the ring below can be
  // noticed.
  const DrawSnapshots snapshots =
      RegisterDrawRanges(*vertex, *pixel, source, count, restart, restartIndex, rectangleList);
  if (o.logTextureUse != 0) LogTextureUse(*vertex, *pixel, v);
  // 25. The index element size of a direct copy, then the ring.
  bool narrow = false;
  uint64_t indexBytes = 0;
  if (primitive.form == IndexForm::Direct) {
    // Even 16-bit source indices are copied as 32-bit when KeepsNarrow refuses. Six indices take
    // 12 bytes narrow and 24 otherwise.
    narrow = !source.wide && KeepsNarrow(source, count, primitive.restart, restartIndex);
    indexBytes = uint64_t{count} << (narrow ? 1 : 2);
  } else if (primitive.form == IndexForm::HostList) {
    indexBytes = uint64_t{primitive.vertexCount} * 4;
  }
  RingPlacement ring;
  // The last step that can change the open command buffer before the draw is recorded.
  if (!PlaceInRing(vertex, pixel, indexBytes, snapshots.Bytes(), ring)) return;
  // The ring submitted the buffer the ranges were registered for: the draw's own submission
  // reads them too (the snapshots already planned are copied all the same).
  if (Slots().nextSubmission != rangesFor) RegisterDrawRangesAgain();
  if (primitive.form == IndexForm::Direct) {
    CopyIndices(RingBytes(ring.indexRing), source, count, narrow, primitive.restart, restartIndex);
    if (IndexCopyVerifyOn())
      VerifyIndexCopy(RingBytes(ring.indexRing), source, count, narrow, primitive.restart, restartIndex);
  } else if (primitive.form == IndexForm::HostList) {
    std::memcpy(RingBytes(ring.indexRing), hostList.data(), indexBytes);
  }
  uint32_t vfRedirect[4][4] = {};
  CopySnapshots(snapshots, ring.snapshotRing, vfRedirect);
  // 26.
  const TargetExtent extent = ExtentOf(t.targets);
  ViewportCutResult code = ViewportCutResult::NotApplied;
  Edges area = ClampedArea(registers, windowOffsetInUse, t.targets, extent.width, extent.height, &code);
  // Bit 4 of the mask marks borrowed depth, in line with index 4 of the targets.
  if (windowOffsetInUse && code != ViewportCutResult::NotApplied)
    CutUntiledArea(registers, code, t.targets, t.attachMask | (t.depthAttached ? 0x10u : 0u), extent, vertex->key,
                   pixel->key, area);
  // Nothing would be visible, so the pass is not begun; the ring space already taken is simply
  // left.
  if (Empty(area)) return;
  // 27.
  const DrawViewport viewport = ViewportOf(registers);
  DrawConstants push;
  if (graded) push.flags = kHdrGradeFlag | 1u;
  PosScale(viewport, extent.width, extent.height, push.posScale);
  const HostViewport hostViewport = HostViewportOf(viewport, extent);
  HostBox scissor = ToHostRect(extent.scale, area);
  if (counted && !ClampCountedDraw(registers, viewport, extent.scale, scissor, vertex->key, pixel->key)) return;
  // 28. A rectangle list from memory has its shader read the guest indices.
  const uint32_t fetchedAddress = rectangleList && source.indexed ? source.address : 0;
  // Only an indexed rectangle list has its indices fetched by the shader; for other draws the
  // range is empty.
  const uint32_t fetchedBytes = rectangleList && source.indexed ? source.Bytes(count) : 0;
  VertexShaderUse vertexUse;
  vertexUse.key = vertex->key;
  std::copy(vertex->translation.vertexFetchSlots.begin(), vertex->translation.vertexFetchSlots.end(),
            vertexUse.vertexFetches);
  // The fetch check, the barrier and the scene copy stand before BeginPass because Vulkan does not
  // allow dispatches or copies inside a render pass.
  if (BarrierLevel() >= 2) CheckShadowFetch(vertexUse, fetchedAddress, fetchedBytes);
  VertexBarrier(vertexUse, layouts->vertexMasks[0], layouts->vertexMasks[1], layouts->vertexMasks[2], fetchedAddress,
                fetchedBytes);
  EdramTarget* colour[4] = {t.targets[0], t.targets[1], t.targets[2], t.targets[3]};
  CopySceneToFloat();
  BeginPass(colour, t.targets[4], scissor);
  // 29. The grade pass reads the scene the next draw or resolve copies.
  if (SceneFloatCopiesOn() && pixel->gradePassPatched) RequestSceneFloatCopy(t.targets[0], scissor);
  // 30.
  ProfileDraw(vertex, pixel, primitive.vertexCount);
  // 31.
  FillDrawConstants(push, v, rectangleList, source);
  // Put in after FillDrawConstants, so the redirects to the snapshots are what the shaders
  // receive.
  std::memcpy(push.vfRedirect, vfRedirect, sizeof vfRedirect);
  // The constants' place in the ring is passed only to shaders that index constants relatively.
  if (vertex->translation.relativeConstants || pixel->translation.relativeConstants)
    push.constRing = ShaderRingOffset(ring.constantsRing);
  FrontEndDraw frontEnd;
  frontEnd.type = type;
  frontEnd.count = count;
  frontEnd.counted = counted;
  frontEnd.registers = v;
  frontEnd.vertex = vertex;
  frontEnd.pixel = pixel;
  const RenderScale& scale = extent.scale;
  // A 1280 wide extent at scale 3/2 is 1920 host pixels, with 1.5 as the render scale.
  frontEnd.hostWidth = static_cast<int32_t>(HostSize(static_cast<uint32_t>(extent.width), scale.xNum, scale.xDen));
  frontEnd.hostHeight = static_cast<int32_t>(HostSize(static_cast<uint32_t>(extent.height), scale.yNum, scale.yDen));
  frontEnd.renderScale[0] = static_cast<float>(scale.xNum) / static_cast<float>(scale.xDen);
  frontEnd.renderScale[1] = static_cast<float>(scale.yNum) / static_cast<float>(scale.yDen);
  frontEnd.source = source;
  frontEnd.frame = r.frame;
  FrontEndCover cover;
  // A draw turned down here ends with its pass begun but without bound state or a recorded draw.
  if (!ApplyFrontEnd(frontEnd, push.posScale, scissor, cover).drawn) return;
  if (DrawLog().thisFrame) {
    const DrawLineValues line{extent.width, extent.height, viewport.xScale, viewport.yScale, viewport.xOffset,
                              viewport.yOffset, area.left, area.top, area.right, area.bottom, vertex->key, pixel->key,
                              cover.kind, cover.count};
    LogDraw(line, *pixel, v);
  }
  if (DrawMatch().recording) RecordDrawMatchOf(*vertex, *pixel, count, type, v);
  // 32.
  const bool polygonOffset = (key.stateBits & 0x10u) != 0;
  // Comes after everything that works out the viewport, scissor and push constants, as it records
  // their values at once.
  BindState(pipeline, *layouts, DynamicStateOf(v, hostViewport, scissor, extent, polygonOffset), ring.constantsRing,
            textures, push);
  // 33.
  static bool submitRequested = false;
  // The request is static so that it survives the early return below; the next draw that reaches
  // the end then submits.
  if (Slots().eagerWrites) {
    if (DrawWantsSubmit(counts.paced)) submitRequested = true;
    ++counts.paced;
  }
  // 34.
  if ((o.gpuExp & 1) != 0) return;
  // 35. Host samples back to guest samples: the scale's pixels and the guest's samples a pixel.
  if (counted) {
    const RenderScale& s = extent.scale;
    // Kept for the trace line, which reports whether the call below started a new segment.
    const uint64_t segmentBefore = Occlusion().nextSegment;
    // At double size both ways without multisampling this is 1/4, so 400 host samples count as
    // 100. With a shift of 2 it is 4/4 and the count stays.
    const uint32_t numerator = (s.xDen * s.yDen) << ((v[0x2000] >> 16) & 3u), denominator = s.xNum * s.yNum;
    BeginOcclusionSegment(numerator, denominator);
    ++counts.counted;
    if (ZpdTraceOpen()) {
      CountedDrawValues line{r.frame, vertex->key, pixel->key, primitive.vertexCount, ThePass().query < 0,
                             Occlusion().nextSegment != segmentBefore, Occlusion().nextSegment, numerator, denominator,
                             t.targets, t.attachMask, scissor.x, scissor.y, static_cast<uint32_t>(scissor.width),
                             static_cast<uint32_t>(scissor.height)};
      PrintZpdTrace(CountedDrawLine(line));
    }
  }
  // 36.
  DeviceCommands& vk = Vk();
  const VkCommandBuffer c = Slots().open;
  if (primitive.indexed) {
    // Host-built lists always hold 32-bit indices; only a direct copy can be narrow.
    const bool sixteen = primitive.form == IndexForm::Direct && narrow;
    vk.cmdBindIndexBuffer(c, TheUploadRing().buffer, ring.indexRing,
                          sixteen ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32);
    vk.cmdDrawIndexed(c, primitive.vertexCount, 1, 0, 0, 0);
  } else {
    vk.cmdDraw(c, primitive.vertexCount, 1, 0, 0);
  }
  // 37.
  if (cover.count != 0) {
    // The fills are recorded right after the draw and take over its layout, index use and vertex
    // count.
    CoverFillDraw fill;
    fill.colour = t.targets;
    fill.writeMask = t.writeMask;
    fill.layout = layouts->pipelineLayout;
    fill.indexed = primitive.indexed;
    fill.vertexCount = primitive.vertexCount;
    RecordCoverFills(cover, push, fill);
  }
  // 38.
  if (submitRequested) {
    // Cleared before submitting, so one request causes one submit. Submitting last puts this draw
    // in the submitted buffer.
    submitRequested = false;
    Submit(SubmitSite::Draw);
  }
}

}  // namespace gpu::renderer
