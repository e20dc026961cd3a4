/*
 * Keeps the scaled copies of guest pages: a pool of slots on the GPU, a table from page to slot,
 * and the rules for when a slot can be relied on. TakeScaledWrite starts a scaled resolve: it sets
 * the memory up on first need, assigns slots, uploads the changed table entries and fills fresh
 * slots from guest memory. FillHeldPages deals with the pages left unfilled until then, and
 * StampScaledPages records the result. Everything shares the one ScaledMemoryState, whose enabled
 * flag gates most queries, while ScaledMemoryPlanned can answer before the set-up has run.
 */
#include "gpu/renderer/scaled_memory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/guard/guard.h"
#include "gpu/renderer/clock.h"
#include "gpu/renderer/compute_dispatch.h"
#include "gpu/renderer/deferred_shadow.h"
#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/edram_targets.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/guard_ranges.h"
#include "gpu/renderer/passes.h"
#include "gpu/renderer/options.h"
#include "gpu/renderer/render_scale_choice.h"
#include "gpu/renderer/resolve.h"
#include "gpu/renderer/resolve_pipelines.h"
#include "gpu/renderer/resolve_textures.h"
#include "gpu/renderer/ring_allocation.h"
#include "gpu/renderer/stand_ins.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/texture.h"
#include "gpu/renderer/texture_layout.h"
#include "gpu/renderer/texture_slots.h"
#include "gpu/renderer/upload_ring.h"
#include "gpu/renderer/video_calls.h"
#include "platform/clock.h"
#include "video/vulkan_context.h"

namespace gpu::renderer {
namespace {

// One 32-bit entry for each guest page. An entry of 0 means the page has no slot, so slot numbers
// in the table start at 1.
constexpr uint64_t kPageTableBytes = uint64_t{kScaledPageCount} * 4;

// The page's last write as the guard knows it. It is handed to the table functions, which compare
// it with the stamps they keep.
uint64_t PageStamp(uint32_t page) { return guard::LastWrite(page << 12, 4096); }

// Only a value that begins with 0 switches the feature off; an unset or empty variable leaves it
// on.
bool Off(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] == '0';
}

// The host formats of the 32-bit guest formats a scaled texture may have (6, 7, 14, 22, 23,
// 25, 31 and 36), each as a mutable 2D image sampled and stored to.
bool AskDirectStoreSupported() {
  Renderer& r = TheRenderer();
  if (Off("DFMNW_SCALED_DIRECT") || r.facts.properties.apiVersion < VK_MAKE_API_VERSION(0, 1, 2, 0)) return false;
  DeviceCommands& vk = Vk();
  VkFormatProperties r32{};
  vk.getPhysicalDeviceFormatProperties(r.context->physicalDevice, VK_FORMAT_R32_UINT, &r32);
  // The extended usage flag below lets an image have storage usage that its own format may lack,
  // provided a view's format has it. R32_UINT is the format tested for that role.
  if ((r32.optimalTilingFeatures & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT) == 0) return false;
  const VkFormat formats[] = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_FORMAT_R32_SFLOAT,
                              VK_FORMAT_R16G16_UNORM, VK_FORMAT_R16G16_SFLOAT};
  for (VkFormat format : formats) {
    VkImageFormatProperties properties{};
    // One format the device refuses turns direct stores off for all of them, and scaled textures
    // then go through the scratch buffer.
    if (vk.getPhysicalDeviceImageFormatProperties(
            r.context->physicalDevice, format, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL,
            VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT,
            VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT | VK_IMAGE_CREATE_EXTENDED_USAGE_BIT, &properties) != VK_SUCCESS)
      return false;
  }
  return true;
}

// The device's answer doesn't change during the run; texture loading asks it before the set-up.
bool DirectStoreSupported() {
  ScaledMemoryState& m = TheScaledMemory();
  // A negative answer means the device hasn't been asked yet.
  if (m.directAnswer < 0) m.directAnswer = AskDirectStoreSupported() ? 1 : 0;
  return m.directAnswer != 0;
}

// The handles are cleared afterwards, so a second call does nothing and InitScaledResolve can tell
// by a null handle that a buffer has to be made. The GPU must be done with the buffer.
void DestroyBuffer(VkBuffer& buffer, VkDeviceMemory& memory) {
  Renderer& r = TheRenderer();
  if (buffer != VK_NULL_HANDLE) Vk().destroyBuffer(r.device, buffer, nullptr);
  if (memory != VK_NULL_HANDLE) Vk().freeMemory(r.device, memory, nullptr);
  buffer = VK_NULL_HANDLE;
  memory = VK_NULL_HANDLE;
}

// The buffers may be in recorded or running work.
void WaitForTheGpu() {
  SubmitAndWaitIdle();
  Video().waitQueueIdle();
}

// Copies what a resolve binds into m.bound, so it has to follow the creation of the buffers. The
// range is the pool's real size, which can exceed the size just asked for when a larger pool was
// kept.
void Publish(ScaledMemoryState& m) {
  m.bound.scale = m.scale;
  m.bound.slotWords = m.slotWords;
  m.bound.pool = {m.pool, 0, m.poolBytes};
  m.bound.table = {m.table, 0, kPageTableBytes};
}

}  // namespace

ScaledMemoryState& TheScaledMemory() {
  static ScaledMemoryState state;
  return state;
}

// Null until a set-up has succeeded, and null again after the memory is freed.
const ScaledResolveMemory* ScaledMemory() {
  const ScaledMemoryState& m = TheScaledMemory();
  return m.enabled ? &m.bound : nullptr;
}

// Gives the values in force once the memory is set up, and before that the ones InitScaledResolve
// would choose, worked out by the same functions. Callers can thus decide about a texture before
// the first scaled resolve. plan is left untouched when the answer is false.
bool ScaledMemoryPlanned(ScaledMemoryPlan& plan) {
  const ScaledMemoryState& m = TheScaledMemory();
  if (m.enabled) {
    plan = {m.scale, m.direct, m.scratchBytes};
    return true;
  }
  // A set-up that ran at this scale and failed keeps the scale's pictures at 1x.
  const RenderScale scale = RenderScales().inForce;
  if (m.ran || scale == kOneToOne || Off("DFMNW_SCALED_RESOLVE")) return false;
  const bool direct = DirectStoreSupported();
  // Direct stores need no scratch buffer, hence 0 bytes.
  plan = {scale, direct, direct ? 0 : ScaledScratchBytes(scale)};
  return true;
}

bool ScaledMemoryAvailable() {
  ScaledMemoryPlan plan;
  return ScaledMemoryPlanned(plan);
}

// Makes a buffer with its own memory, bound at offset 0. On failure the buffer handle is null and
// nothing stays allocated, so a later attempt can start afresh.
bool CreateBuffer(uint64_t size, VkBufferUsageFlags usage, VkBuffer& buffer, VkDeviceMemory& memory,
                  const char* name, uint64_t* allocated) {
  Renderer& r = TheRenderer();
  DeviceCommands& vk = Vk();
  VkBufferCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  info.size = size;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (vk.createBuffer(r.device, &info, nullptr, &buffer) != VK_SUCCESS) {
    buffer = VK_NULL_HANDLE;
    std::fprintf(stderr, "[renderer] %s: vkCreateBuffer failed\n", name);
    return false;
  }
  VkMemoryRequirements needs{};
  vk.getBufferMemoryRequirements(r.device, buffer, &needs);
  const VkPhysicalDeviceMemoryProperties& types = r.facts.memory;
  uint32_t type = 0;
  bool found = false;
  // The first device-local type the buffer allows is taken. If there is none, the second loop
  // takes the first allowed type of any kind.
  for (uint32_t i = 0; i < types.memoryTypeCount && !found; ++i)
    if ((needs.memoryTypeBits >> i & 1) != 0 &&
        (types.memoryTypes[i].propertyFlags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) != 0) {
      type = i;
      found = true;
    }
  for (uint32_t i = 0; i < types.memoryTypeCount && !found; ++i)
    if ((needs.memoryTypeBits >> i & 1) != 0) {
      type = i;
      found = true;
    }
  VkMemoryAllocateInfo allocate{};
  allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  allocate.allocationSize = needs.size;
  allocate.memoryTypeIndex = type;
  if (vk.allocateMemory(r.device, &allocate, nullptr, &memory) != VK_SUCCESS) {
    memory = VK_NULL_HANDLE;
    std::fprintf(stderr, "[renderer] %s: vkAllocateMemory (%llu MB) failed\n", name,
                 static_cast<unsigned long long>(needs.size >> 20));
    // The buffer exists by now but has no memory, so it is destroyed before the failure is
    // reported.
    vk.destroyBuffer(r.device, buffer, nullptr);
    buffer = VK_NULL_HANDLE;
    return false;
  }
  vk.bindBufferMemory(r.device, buffer, memory, 0);
  // The size the driver asked for, which may be larger than the size requested.
  if (allocated != nullptr) *allocated = needs.size;
  return true;
}

void FreeScaledResolveMemory() {
  ScaledMemoryState& m = TheScaledMemory();
  // The wait is skipped when there is nothing to destroy.
  if (m.pool != VK_NULL_HANDLE || m.table != VK_NULL_HANDLE || m.scratch != VK_NULL_HANDLE) WaitForTheGpu();
  DestroyBuffer(m.pool, m.poolMemory);
  DestroyBuffer(m.table, m.tableMemory);
  DestroyBuffer(m.scratch, m.scratchMemory);
  m.poolBytes = m.scratchBytes = 0;
  m.enabled = false;
  m.bound = {};
}

// Clears ran, so that the next InitScaledResolve does the set-up again, for instance at another
// scale. Without free the buffers stay, and the set-up reuses those that are large enough.
void ResetScaledResolveMemory(bool free) {
  ScaledMemoryState& m = TheScaledMemory();
  if (free) FreeScaledResolveMemory();
  m.ran = false;
  m.enabled = false;
  m.scale = {};
  m.slotWords = 0;
  m.slotCount = 0;
  m.bound = {};
  m.held.clear();
  FreeScaledTables(m.tables);
}

bool InitScaledResolve() {
  ScaledMemoryState& m = TheScaledMemory();
  // 1-3.
  if (m.ran) return m.enabled;
  // Set before any test, so a failed or refused set-up isn't tried again with each resolve. Only
  // ResetScaledResolveMemory allows another.
  m.ran = true;
  if (Off("DFMNW_SCALED_RESOLVE")) return false;
  const RenderScale scale = RenderScales().inForce;
  if (scale == kOneToOne) return false;
  const int64_t start = NowNs();
  Renderer& r = TheRenderer();
  // 4, 5.
  const uint32_t slotWords = SlotWords(scale.xNum, scale.yNum, scale.xDen, scale.yDen);
  const bool discrete = r.facts.properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
  const uint64_t poolBytes =
      ScaledPoolBytes(discrete, slotWords, std::getenv("DFMNW_SCALED_MB"), r.facts.maxStorageBufferRange);
  // A pool kept from an earlier set-up is replaced only if it is too small; a larger one is used
  // as it is.
  if (m.pool != VK_NULL_HANDLE && m.poolBytes < poolBytes) {
    WaitForTheGpu();
    DestroyBuffer(m.pool, m.poolMemory);
    m.poolBytes = 0;
  }
  m.scale = scale;
  m.slotWords = slotWords;
  // Counted from the size asked for now, not from a larger pool that was kept.
  m.slotCount = ScaledSlotCount(poolBytes, slotWords);
  // 6, 7.
  m.direct = DirectStoreSupported();
  m.coalesced = TheResolvePipelines().coalescedWrites;
  // 8.
  const uint64_t scratchBytes = m.direct ? 0 : ScaledScratchBytes(scale);
  if (m.scratch != VK_NULL_HANDLE && m.scratchBytes < scratchBytes) {
    WaitForTheGpu();
    DestroyBuffer(m.scratch, m.scratchMemory);
    m.scratchBytes = 0;
  }
  bool made = m.slotCount > 0;  // a pool smaller than one slot holds no page
  if (made && m.pool == VK_NULL_HANDLE) {
    // Transfer source too: the diagnostics and tests read it back.
    made = CreateBuffer(poolBytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT, m.pool,
                        m.poolMemory, "scaled pool", nullptr);
    if (made) m.poolBytes = poolBytes;
  }
  // The table's size doesn't depend on the scale, so a kept table always fits.
  if (made && m.table == VK_NULL_HANDLE)
    made = CreateBuffer(kPageTableBytes,
                        VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                            VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                        m.table, m.tableMemory, "scaled page table", nullptr);
  if (made && scratchBytes > 0 && m.scratch == VK_NULL_HANDLE) {
    made = CreateBuffer(scratchBytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                        m.scratch, m.scratchMemory, "scaled scratch", nullptr);
    if (made) m.scratchBytes = scratchBytes;
  }
  if (!made) {
    std::fprintf(stderr, "[renderer] scaled resolve memory unavailable: textures stay 1x\n");
    // Frees whatever was made before the failure. ran stays set, so ScaledMemoryPlanned answers
    // false from now on.
    FreeScaledResolveMemory();
    return false;
  }
  m.poolMb = poolBytes >> 20;
  // 9-11.
  SizeScaledTables(m.tables, m.slotCount);
  MakeScaledPipelines();
  // A buffer can't be filled inside a render pass, so an open one is ended first.
  EndPass();
  BeginCommandBuffer();
  // Zeroes the table, so that no page points to a slot before one is assigned. A table that was
  // kept could still hold the entries of the previous set-up.
  Vk().cmdFillBuffer(Slots().open, m.table, 0, VK_WHOLE_SIZE, 0);
  // Makes the cleared table visible to the commands that follow.
  FullBarrier();
  Publish(m);
  m.enabled = true;
  ++m.setUps;
  AdvanceTextureSlotEpoch();
  // 12.
  std::fprintf(stderr,
               "[renderer] scaled resolve memory: %u slots of %u KB (%llu MB), scale %s, %s writes, textures %s "
               "(%.1f ms)\n",
               m.slotCount, slotWords / 256, static_cast<unsigned long long>(m.poolMb), FormatScale(scale).c_str(),
               m.coalesced ? "coalesced" : "per-thread", m.direct ? "stored directly" : "through a scratch buffer",
               static_cast<double>(NowNs() - start) / 1e6);
  return true;
}

// Sends only the entries that changed, as runs of consecutive pages. The copy is recorded in
// command order, so dispatches recorded earlier still see the old table. cmdUpdateBuffer takes the
// data while recording, so pageSlot may change again right afterwards.
void UploadScaledPageTable() {
  ScaledMemoryState& m = TheScaledMemory();
  const std::vector<PageRun> runs = TakeChangedRuns(m.tables);
  EndPass();
  BeginCommandBuffer();
  for (const PageRun& run : runs) {
    Vk().cmdUpdateBuffer(Slots().open, m.table, VkDeviceSize{run.first} * 4, VkDeviceSize{run.count} * 4,
                         &m.tables.pageSlot[run.first]);
    ++m.tableUploads;
  }
  FullBarrier();
}

// Gives newly assigned slots their first content, computed from the 1x bytes in guest memory by
// the slotFill pipeline. An empty list records nothing.
void FillFreshSlots(const std::vector<FreshSlot>& list) {
  if (list.empty()) return;
  ScaledMemoryState& m = TheScaledMemory();
  // 1. Deferred shadow resolves over each run of consecutive pages write their guest part first.
  for (size_t i = 0; i < list.size();) {
    // Pages 5, 6, 7 and 9 make two runs: 0x3000 bytes from 0x5000, then 0x1000 bytes from 0x9000.
    size_t j = i + 1;
    while (j < list.size() && list[j].page == list[j - 1].page + 1) ++j;
    RunDeferredShadowResolvesIn(list[i].page << 12, (list[j - 1].page + 1 - list[i].page) << 12);
    i = j;
  }
  // 2.
  const UploadRing& ring = TheUploadRing();
  for (const PageRun& batch : FillBatches(list.size())) {
    BeginCommandBuffer();
    // Eight bytes for each page: its number and its slot. The allocation can submit the open
    // command buffer, so it comes before the batch's own commands.
    const int64_t at = AllocateRing(uint64_t{batch.count} * 8);
    // The start of the 16 MB region that holds the allocation. The whole region is bound and the
    // shader gets a word offset into it: an allocation 512 bytes into the region is passed as 128.
    const uint64_t region = at & ~(kRingRegionBytes - 1);
    uint32_t* pairs = reinterpret_cast<uint32_t*>(RingBytes(at));
    for (uint32_t i = 0; i < batch.count; ++i) {
      const FreshSlot& f = list[batch.first + i];
      pairs[2 * i] = f.page;
      pairs[2 * i + 1] = f.slot;
      // The slot is now a copy of these guest bytes, so the page is watched for later writes.
      WatchRange(f.page << 12, 4096);
    }
    EndPass();
    BeginCommandBuffer();
    PushedSet set;
    set.GuestMemory();
    set.Buffer(1, m.bound.pool);
    set.Buffer(2, {ring.buffer, region, kRingRegionBytes});
    const uint32_t push[8] = {batch.count, m.slotWords, static_cast<uint32_t>((at - region) / 4), 0,
                              m.scale.xNum, m.scale.yNum, m.scale.xDen, m.scale.yDen};
    Dispatch(m.slotFill, set, push, sizeof push, 16, batch.count);
    // The next batch and the resolve itself may touch the pool, so the fill has to be finished and
    // visible first.
    FullBarrier();
    m.fills += batch.count;
  }
}

// Asks whether any texture wants a scaled copy of the range. The zeros stand for no particular
// texture, where ScaledWantedElsewhere passes one.
bool ScaledWanted(uint32_t start, uint32_t length) {
  if (!RendererOptions().scaledWanted) return true;  // DFMNW_SCALED_WANTED=0: the table isn't kept
  return WantedWithin(TheTextures().scaledChecks, start, length, TheRenderer().frame, 0, 0, 0);
}

bool ScaledWantedElsewhere(uint32_t start, uint32_t length, uint32_t base, uint32_t size, uint64_t key) {
  return WantedWithin(TheTextures().scaledChecks, start, length, TheRenderer().frame, key, base, size);
}

void WantScaledCopy(uint32_t base, uint32_t size, uint64_t frame) {
  RecordScaledWant(TheTextures().scaledChecks, 0, base, size, frame);
}

// Tells whether a page's owner still has its newest samples. The pointer alone wouldn't do, since
// it says nothing about what the texture holds now: identity, base and length must match and
// nothing may have been written since its stamp. SlotsCurrent passes this function to
// PagesCurrent.
bool ScaledTextureHolds(const Texture* owner, uint64_t key, uint32_t base, uint32_t size) {
  return owner->scaled != 0 && owner->loaded != 0 && owner->identity == key && owner->base == base &&
         owner->length == size && !guard::WrittenSince(base, size, owner->writeSequence);
}

// Covers all the pages of a texture, where ScaledPageCurrent asks about a single one. ChooseScaled
// relies on it before storing into a scaled texture.
bool SlotsCurrent(uint32_t base, uint32_t size, uint64_t key) {
  ScaledMemoryState& m = TheScaledMemory();
  if (!m.enabled) return false;
  return PagesCurrent(m.tables, base, size, key, PageStamp, ScaledTextureHolds);
}

bool ScaledPageCurrent(uint32_t page) {
  const ScaledMemoryState& m = TheScaledMemory();
  return m.enabled && PageSlotCurrent(m.tables, page, PageStamp);
}

void MarkScaledSlotUsed(uint32_t page) {
  ScaledMemoryState& m = TheScaledMemory();
  // The last test matters for the next line: a page without a slot has entry 0, and 0 - 1 would
  // index far out of the array.
  if (!m.enabled || page > kScaledLastPage || m.tables.pageSlot[page] == 0) return;
  // Table entries start at 1 and the array at 0, so entry 5 marks element 4.
  m.tables.referenced[m.tables.pageSlot[page] - 1] = 1;
}

// Does nothing if the page has another owner by now, so a late call can't take the page from it.
// The bound check also covers tables that have no entries.
void ForgetScaledOwner(uint32_t page, const Texture* texture) {
  ScaledTables& t = TheScaledMemory().tables;
  if (page >= t.pageOwner.size() || t.pageOwner[page] != texture) return;
  t.pageOwner[page] = nullptr;
  // The texture alone held the page's newest samples, so its slot holds older ones.
  t.pageStamp[page] = 0;
}

// Decides whether a texture may be made at the render scale. It works from the plan rather than
// the live state, so it can answer before the first scaled resolve has set anything up.
bool ScaledCopyAllowed(const FetchFields& f, const TextureLayout& t, uint32_t fetchDimension) {
  ScaledMemoryPlan m;
  if (!ScaledMemoryPlanned(m) || fetchDimension != kFetch2D || !f.tiled || f.bit10 || t.bpbLog2 != 2 || t.blockSize != 1) return false;
  const bool shadowShape = f.format == 22 && t.width == 1600 && t.height == 1600 && t.pitch == 1600;
  // Conversion 4 is accepted only for the one 1600x1600 shape tested above; any other texture must
  // need no conversion.
  if (!(t.conversion == 0 || (t.conversion == 4 && shadowShape))) return false;
  if (t.offX != 0 || t.offY != 0 || t.mipCount != 0) return false;
  // With a denominator of 2 the size has to divide evenly: at 3/2 a width of 641 would give 961.5
  // host pixels and is refused. Larger denominators aren't held to this.
  if ((m.scale.xDen <= 2 && t.width % m.scale.xDen != 0) || (m.scale.yDen <= 2 && t.height % m.scale.yDen != 0))
    return false;
  // An image the device can't make would end the run: such a texture stays 1x.
  const uint32_t largest = TheRenderer().facts.properties.limits.maxImageDimension2D;
  if (HostAxis(t.width, m.scale.xNum, m.scale.xDen) > largest || HostAxis(t.height, m.scale.yNum, m.scale.yDen) > largest)
    return false;
  // Without direct stores the whole picture passes through the scratch buffer at 4 bytes a host
  // pixel. At scale 2, 1280x720 becomes 2560x1440 and needs 14,745,600 bytes.
  return m.direct || 4 * HostPixelCount(m.scale, t.width, t.height) <= m.scratchBytes;
}

// Returns false, with push untouched, when the resolve has to stay 1x. The cheap tests come first,
// so the memory isn't set up until a resolve at the scale in force covers a range that is wanted.
bool TakeScaledWrite(EdramTarget& target, uint32_t start, uint32_t end, bool wholeBlocks, ResolvePush& push) {
  ScaledMemoryState& m = TheScaledMemory();
  // Cleared before any test, so that a refused resolve doesn't inherit held pages or the fresh
  // flag from the one before.
  m.held.clear();
  m.freshFilled = false;
  if (target.scale == kOneToOne || !(target.scale == RenderScales().inForce) || !wholeBlocks || end <= start)
    return false;
  // The scale is compared again after the set-up, because memory that already exists keeps the
  // scale it was made for.
  if (!ScaledWanted(start, end - start) || !InitScaledResolve() || !(target.scale == m.scale)) return false;
  std::vector<FreshSlot> fresh;
  // end is exclusive and the last page inclusive: [0x1000, 0x3000) takes pages 1 and 2.
  TakeResolveSlots(m.tables, start >> 12, (end - 1) >> 12, PageStamp, fresh, m.held);
  UploadScaledPageTable();
  // A slot covers a whole page while the resolve may write only part of it, so fresh slots get
  // their guest content before the resolve is recorded.
  FillFreshSlots(fresh);
  m.freshFilled = !fresh.empty();
  push.scaledWrite = 1;
  push.slotWords = m.slotWords;
  TheResolveCounters().scaledHostBytes += 4 * HostPixelCount(m.scale, push.size[0], push.size[1]);
  return true;
}

// Speaks of the latest TakeScaledWrite and is overwritten by the next one.
bool FreshSlotsFilled() { return TheScaledMemory().freshFilled; }

// Settles the pages TakeScaledWrite held back. Those owned by the given texture are dropped from
// the list unfilled and keep their owner; with no texture given, every held page is filled.
void FillHeldPages(const Texture* alone) {
  ScaledMemoryState& m = TheScaledMemory();
  if (m.held.empty()) return;
  std::vector<FreshSlot>& held = m.held;
  if (alone != nullptr)
    held.erase(std::remove_if(held.begin(), held.end(),
                              [&](const FreshSlot& f) { return m.tables.pageOwner[f.page] == alone; }),
               held.end());
  FillFreshSlots(held);
  // The slots have now been filled from guest memory, so these pages no longer depend on the
  // texture that owned them.
  for (const FreshSlot& f : held) m.tables.pageOwner[f.page] = nullptr;
  held.clear();
}

std::vector<uint32_t> ScaledNeighbours(uint32_t start, uint32_t length) {
  const ScaledMemoryState& m = TheScaledMemory();
  if (!m.enabled || length == 0) return {};
  // If the platform's page is 16384 bytes, one host page spans 4 guest pages, and a write to one
  // can concern the other three. A smaller result than 4096 still counts as 1.
  const uint32_t pagesPerHostPage = std::max(1, platform::PageSize(30) / 4096);
  return CurrentNeighbours(m.tables, start >> 12, (start + length - 1) >> 12, pagesPerHostPage, PageStamp);
}

// Records the outcome of a resolve for each page it touched, the last one included even if only
// partly covered. neighbours has the form that ScaledNeighbours returns.
void StampScaledPages(uint32_t start, uint32_t length, bool scaledWrite, bool current, const Texture* owner,
                      const std::vector<uint32_t>& neighbours) {
  ScaledMemoryState& m = TheScaledMemory();
  if (!m.enabled || length == 0) return;
  StampResolvedPages(m.tables, start >> 12, (start + length - 1) >> 12, current, owner, neighbours, PageStamp);
  // Pages now backed by scaled samples are watched, so that a later guest write shows up in their
  // stamp.
  if (scaledWrite) guard::WatchRange(start, length);
}

// Counts buffers that are allocated even while the memory isn't enabled, as after a reset that
// kept them.
uint64_t ScaledResolveBytes() {
  const ScaledMemoryState& m = TheScaledMemory();
  return m.poolBytes + (m.table != VK_NULL_HANDLE ? kPageTableBytes : 0) + m.scratchBytes;
}

// Gathers totals kept in several places into one snapshot; nothing is reset by reading them.
ScaledCounters ScaledResolveCounters() {
  const TextureCounters& textures = TextureCounts();
  const ScaledTables& t = TheScaledMemory().tables;
  ScaledCounters c;
  c.scaledLoads = textures.scaledStores;
  c.bytesUntiled = textures.scaledStoreBytes;
  c.bytesResolved = TheResolveCounters().scaledHostBytes;
  c.slotAllocations = t.assignments;
  c.evictions = t.evictions;
  c.fallbacksTo1x = TheTextures().scaledFallbacks;
  c.resolvesIntoTextures = ScaledTexturesMadeCurrent();
  return c;
}

}  // namespace gpu::renderer
