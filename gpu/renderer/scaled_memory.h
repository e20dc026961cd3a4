#pragma once
// Scaled-resolve memory: beside the 1x guest-memory copy, a GPU pool of page slots holding
// every host sample of the 4 KB pages that resolves at a raised render scale write, with a
// page table (slot + 1 a page, 0 for none) that the resolve, the front-buffer capture and the
// scaled-texture read shader look pages up in. Set up at the first resolve that wants scaled
// data (InitScaledResolve), reset by the frame end when the scale changes. The CPU-side rules
// are scaled_tables.h's. "dfmnw-cp" only.

#include <vulkan/vulkan.h>

#include <cstdint>
#include <vector>

#include "gpu/render_scale.h"
#include "gpu/renderer/compute_pipelines.h"
#include "gpu/renderer/renderer.h"
#include "gpu/renderer/scaled_tables.h"

namespace gpu::renderer {

struct EdramTarget;
struct FetchFields;
struct ResolvePush;
struct TextureLayout;

// What the resolve and the capture bind: the pool and the page table, the scale the memory
// was made for and the words of one page's slot.
struct ScaledResolveMemory {
  RenderScale scale;
  VkDescriptorBufferInfo pool{};
  VkDescriptorBufferInfo table{};
  uint32_t slotWords = 0;
};

struct ScaledMemoryState {
  ScaledResolveMemory bound;
  VkBuffer pool = VK_NULL_HANDLE, table = VK_NULL_HANDLE, scratch = VK_NULL_HANDLE;
  VkDeviceMemory poolMemory = VK_NULL_HANDLE, tableMemory = VK_NULL_HANDLE, scratchMemory = VK_NULL_HANDLE;
  uint64_t poolBytes = 0, scratchBytes = 0;
  uint64_t poolMb = 0;
  uint32_t slotCount = 0;
  uint32_t slotWords = 0;
  RenderScale scale;
  bool ran = false;  // set up for the scale in force
  bool enabled = false;
  bool direct = false;
  bool coalesced = false;
  int8_t directAnswer = -1;  // the device's, asked once: -1 not yet
  ScaledTables tables;
  std::vector<FreshSlot> held;  // of the resolve being recorded
  bool freshFilled = false;     // its slot step filled fresh slots
  uint64_t setUps = 0;
  uint64_t fills = 0;          // pages filled from guest memory
  uint64_t tableUploads = 0;   // runs of page-table entries
  ComputePipeline slotFill;
  ComputePipeline readDirect;  // the scaled-texture read shader into a storage image
  ComputePipeline readBuffer;  // ... or into the scratch buffer
};
ScaledMemoryState& TheScaledMemory();

// The memory while it is enabled, else null (every capture then reads guest memory at 1x).
const ScaledResolveMemory* ScaledMemory();

// The memory as it is, or as its set-up at the scale in force would make it: the scale, whether
// scaled textures are stored directly and the scratch buffer's bytes.
struct ScaledMemoryPlan {
  RenderScale scale;
  bool direct = false;
  uint64_t scratchBytes = 0;
};
// Whether the memory exists, or can still be set up at the scale in force (scaled resolves on,
// a scale above 1x, no set-up tried at it yet): the front buffer and textures then record the
// ranges that want scaled copies, so that the next resolve into them sets the memory up.
bool ScaledMemoryPlanned(ScaledMemoryPlan& plan);
bool ScaledMemoryAvailable();

// Sets the memory up for the scale in force on the first call after each scale change; later
// calls answer whether it is enabled.
bool InitScaledResolve();
// A device-local buffer if the device has one; false with its line on failure.
bool CreateBuffer(uint64_t size, VkBufferUsageFlags usage, VkBuffer& buffer, VkDeviceMemory& memory,
                  const char* name, uint64_t* allocated);
void FreeScaledResolveMemory();
// The frame end's reset at a scale change: the buffers freed when `free` (the new scale is
// 1x), the set-up to run again, the CPU tables freed.
void ResetScaledResolveMemory(bool free);

void UploadScaledPageTable();
void FillFreshSlots(const std::vector<FreshSlot>& list);

bool ScaledWanted(uint32_t start, uint32_t length);
bool ScaledWantedElsewhere(uint32_t start, uint32_t length, uint32_t base, uint32_t size, uint64_t key);
// Records the front buffer's range in texture loading's table of ranges that want scaled
// copies; `frame` is the frame + 1.
void WantScaledCopy(uint32_t base, uint32_t size, uint64_t frame);
// Whether a scaled texture holding pages' samples instead of their slots is loaded with this
// key, base and size and unwritten since its load.
bool ScaledTextureHolds(const Texture* owner, uint64_t key, uint32_t base, uint32_t size);
bool SlotsCurrent(uint32_t base, uint32_t size, uint64_t key);
// The capture's page test and its mark of the slots it reads.
bool ScaledPageCurrent(uint32_t page);
void MarkScaledSlotUsed(uint32_t page);
// A released scaled texture: the 4 KB page forgets its owner when it is that texture, and its
// slot counts as holding nothing valid.
void ForgetScaledOwner(uint32_t page, const Texture* texture);

// The resolve's scaled write: the decision, the slots of [start, end), the page-table upload
// and the fills; true with scaledWrite and slotWords pushed.
bool TakeScaledWrite(EdramTarget& target, uint32_t start, uint32_t end, bool wholeBlocks, ResolvePush& push);
// Whether the last scaled write's slot step filled fresh slots.
bool FreshSlotsFilled();
// After the scaled texture is chosen: the held pages not owned by `alone` are filled and lose
// their owner.
void FillHeldPages(const Texture* alone);
// The resolve's stamps: the current neighbours before its write record, then the range's
// stamps after it (and the guard's watch of a scaled write).
std::vector<uint32_t> ScaledNeighbours(uint32_t start, uint32_t length);
// `current`: the pages hold the resolve's samples (it wrote scaled data, and not into a scaled
// texture alone that didn't become current); `owner`: the scaled texture that became current
// and took the store alone.
void StampScaledPages(uint32_t start, uint32_t length, bool scaledWrite, bool current, const Texture* owner,
                      const std::vector<uint32_t>& neighbours);

// Whether a texture may be read from the pool at the memory's scale (never when the memory is
// not available):
// a 2D fetch of a tiled 32-bit texture without conversion (or the shadow map's depth), mips or
// a tail offset, whose size the scale's half-scale denominators divide, that the memory can
// store. Its host size per axis: HostSize up to a denominator of 2, HostEdge above.
bool ScaledCopyAllowed(const FetchFields& fetch, const TextureLayout& layout, uint32_t fetchDimension);

// The statistics: the bytes of the pool, the page table and the scratch buffer as they are now
// (kept across a scale change until freed), and the run's scaled counters.
uint64_t ScaledResolveBytes();
ScaledCounters ScaledResolveCounters();

// The scaled-texture read shader's push constants, in its order.
struct ScaledReadPush {
  uint32_t base = 0;
  uint32_t pitch = 0;  // blocks
  uint32_t width = 0;  // host texels
  uint32_t height = 0;
  uint32_t endian = 0;
  uint32_t slotWords = 0;
  uint32_t scale[2] = {1, 1};
  uint32_t den[2] = {1, 1};
  uint32_t convert = 0;
};
static_assert(sizeof(ScaledReadPush) == 44);

// The slot-fill and scaled-texture read pipelines, made once for the run.
void MakeScaledPipelines();
const char* SlotFillShaderText();
const char* ScaledReadShaderText();

}  // namespace gpu::renderer
