/*
 * Answers the renderer's Vulkan calls from host memory, so a test decides when GPU work finishes
 * and what queries return. Install publishes the context and hands over Load, which fills the
 * command table with the functions here. Events and results copies gather in lists per command
 * buffer, QueueSubmit snapshots those lists with the fence into a queue, and CompleteOldest plays
 * the front entry out and wakes waiters. The queue, the lists and the query answers belong to
 * TheDevice() and are guarded by its mutex; Answer and CarryOut expect the caller to hold it
 * already.
 */
#include "tests/gpu/renderer_fake_device.h"

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gpu/renderer/device_commands.h"
#include "video/testing.h"
#include "video/vulkan_context.h"

namespace fake_device {
namespace {

// Bounds WaitForPending, so a submission that doesn't come ends in a false return and not a hung
// test.
constexpr auto kSafety = std::chrono::seconds(60);

// Fences and events are real host objects whose address is the handle, so FenceOf and EventOf can
// cast straight back. Passing them one of the numbered handles made from g_nextHandle would
// dereference a small integer.
template <typename Handle, typename T>
Handle HandleOf(T* object) {
  return reinterpret_cast<Handle>(object);
}
Fence* FenceOf(VkFence fence) { return reinterpret_cast<Fence*>(fence); }
Event* EventOf(VkEvent event) { return reinterpret_cast<Event*>(event); }
// Command buffers are numbered handles: 1, 2, ...
size_t IndexOf(VkCommandBuffer buffer) { return reinterpret_cast<uintptr_t>(buffer) - 1; }

// Starts at 1 so that no handle equals VK_NULL_HANDLE. Pools, samplers, layouts and pipelines all
// draw from this one count, so a number isn't handed out twice among them.
uint64_t g_nextHandle = 1;
// The timestamp pools made, whose resets the query counts leave out (they count occlusion queries).
std::vector<VkQueryPool> g_timestampPools;

// Fills in just the fields below and leaves the rest of the caller's struct as it was.
void Properties(VkPhysicalDevice, VkPhysicalDeviceProperties2* properties) {
  VkPhysicalDeviceProperties& p = properties->properties;
  p.apiVersion = VK_API_VERSION_1_3;
  p.deviceType = VK_PHYSICAL_DEVICE_TYPE_CPU;
  // 128u << 20 is 134,217,728 bytes, or 128 MiB.
  p.limits.maxStorageBufferRange = 128u << 20;
  // One timestamp tick counts as one nanosecond.
  p.limits.timestampPeriod = 1.0f;
  p.limits.maxSamplerAnisotropy = 16.0f;
  std::strcpy(p.deviceName, "fake device");
  // sType isn't read, so the first struct chained here must be VkPhysicalDeviceDriverProperties;
  // further links in the chain are ignored.
  if (properties->pNext != nullptr) {
    auto* driver = static_cast<VkPhysicalDeviceDriverProperties*>(properties->pNext);
    driver->driverID = VK_DRIVER_ID_MESA_LLVMPIPE;
  }
}
void Features(VkPhysicalDevice, VkPhysicalDeviceFeatures* features) { features->samplerAnisotropy = VK_TRUE; }
// As lavapipe offers it: one device-local heap and one type with flags 0xF.
void MemoryProperties(VkPhysicalDevice, VkPhysicalDeviceMemoryProperties* memory) {
  *memory = {};
  memory->memoryHeapCount = 1;
  // The ull suffix matters: 16 << 30 doesn't fit in 32 bits.
  memory->memoryHeaps[0] = {16ull << 30, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
  memory->memoryTypeCount = 1;
  // 0xF joins the device-local, host-visible, host-coherent and host-cached bits, so this one type
  // serves both GPU-side and mapped allocations. The 0 is the index of the heap above.
  memory->memoryTypes[0] = {0xF, 0};
}
// A count of zero means a caller that asks for the count first has no second call to make, and no
// extension appears to be offered.
VkResult Extensions(VkPhysicalDevice, const char*, uint32_t* count, VkExtensionProperties*) {
  *count = 0;
  return VK_SUCCESS;
}
VkResult CommandPool(VkDevice, const VkCommandPoolCreateInfo*, const VkAllocationCallbacks*, VkCommandPool* pool) {
  *pool = reinterpret_cast<VkCommandPool>(g_nextHandle++);
  return VK_SUCCESS;
}
VkResult AllocateBuffers(VkDevice, const VkCommandBufferAllocateInfo*, VkCommandBuffer* buffer) {
  // Handles start at 1, so IndexOf gives 0 for the first buffer. The count runs on for the whole
  // process, and Device keeps 64 lists of each kind, so handles 1 to 64 are in range. One handle
  // is written per call, whatever count was asked for.
  static uintptr_t next = 1;
  *buffer = reinterpret_cast<VkCommandBuffer>(next++);
  return VK_SUCCESS;
}
// A new fence starts unsignalled; the create flags aren't read.
VkResult CreateFence(VkDevice, const VkFenceCreateInfo*, const VkAllocationCallbacks*, VkFence* fence) {
  *fence = HandleOf<VkFence>(new Fence());
  return VK_SUCCESS;
}
VkResult ResetFences(VkDevice, uint32_t count, const VkFence* fences) {
  Device& d = TheDevice();
  // An injected failure returns before any fence is touched, so their flags stay as they were.
  if (VkResult r = d.resetFencesResult.load(); r != VK_SUCCESS) return r;
  std::lock_guard lock(d.mutex);
  for (uint32_t i = 0; i < count; ++i) FenceOf(fences[i])->signalled = false;
  return VK_SUCCESS;
}
VkResult FenceStatus(VkDevice, VkFence fence) {
  Device& d = TheDevice();
  if (VkResult r = d.fenceStatusResult.load(); r != VK_SUCCESS) return r;
  std::lock_guard lock(d.mutex);
  return FenceOf(fence)->signalled ? VK_SUCCESS : VK_NOT_READY;
}
// Looks at the first fence alone, so it suits callers that wait on one. The injected result is
// read once on entry: setting it later doesn't end a wait already under way.
VkResult WaitForFences(VkDevice, uint32_t, const VkFence* fences, VkBool32, uint64_t timeout) {
  Device& d = TheDevice();
  if (VkResult r = d.waitForFencesResult.load(); r != VK_SUCCESS) return r;
  std::unique_lock lock(d.mutex);
  // The wait releases the mutex, which lets CompleteOldest signal the fence from another thread.
  // Submissions notify the same condition variable, so the predicate filters out wake-ups meant
  // for WaitForPending. It is also tested before sleeping, so a zero timeout works as a poll.
  const bool signalled = d.changed.wait_for(lock, std::chrono::nanoseconds(timeout),
                                            [&] { return FenceOf(fences[0])->signalled; });
  return signalled ? VK_SUCCESS : VK_TIMEOUT;
}
// The one place where both lists are emptied. BeginBuffer leaves them alone, so a buffer recorded
// again without a reset would submit its earlier events and copies as well.
VkResult ResetBuffer(VkCommandBuffer buffer, VkCommandBufferResetFlags) {
  Device& d = TheDevice();
  std::lock_guard lock(d.mutex);
  d.recording[IndexOf(buffer)].clear();
  d.copies[IndexOf(buffer)].clear();
  return VK_SUCCESS;
}
VkResult BeginBuffer(VkCommandBuffer, const VkCommandBufferBeginInfo*) { return VK_SUCCESS; }
VkResult EndBuffer(VkCommandBuffer) { return VK_SUCCESS; }
// Expects one submission holding one command buffer, with a real fence, because CompleteOldest
// dereferences it. An injected failure leaves the queue and the submit count unchanged.
VkResult QueueSubmit(VkQueue, uint32_t, const VkSubmitInfo* submits, VkFence fence) {
  Device& d = TheDevice();
  if (VkResult r = d.queueSubmitResult.load(); r != VK_SUCCESS) return r;
  {
    std::lock_guard lock(d.mutex);
    ++d.submits;
    const size_t index = IndexOf(submits[0].pCommandBuffers[0]);
    // The lists are copied, so the command buffer can be reset and recorded again without altering
    // what is pending.
    d.pending.push_back({fence, d.recording[index], d.copies[index]});
  }
  d.changed.notify_all();
  // Runs after the block above has released the mutex, since CompleteOldest locks it again and
  // std::mutex isn't recursive. It completes the front of the queue, which is this submission if
  // nothing else was pending.
  if (d.completeAtOnce) d.CompleteOldest();
  return VK_SUCCESS;
}
VkResult CreateQueryPool(VkDevice, const VkQueryPoolCreateInfo* info, const VkAllocationCallbacks*,
                         VkQueryPool* pool) {
  *pool = reinterpret_cast<VkQueryPool>(g_nextHandle++);
  // Remembered so that CmdResetQueryPool can tell timestamp pools apart. Entries stay after a pool
  // is destroyed, which does no harm because its number isn't reused.
  if (info->queryType == VK_QUERY_TYPE_TIMESTAMP) g_timestampPools.push_back(*pool);
  return VK_SUCCESS;
}
void DestroyQueryPool(VkDevice, VkQueryPool, const VkAllocationCallbacks*) {}
// What a results read answers, with d.mutex held.
VkResult Answer(Device& d, uint32_t first, uint32_t count, size_t size, void* data, VkDeviceSize stride,
                VkQueryResultFlags flags) {
  // Only the occlusion reads ask for availability; the timestamp reads find nothing.
  if ((flags & VK_QUERY_RESULT_WITH_AVAILABILITY_BIT) == 0) return VK_NOT_READY;
  // VK_NOT_READY isn't treated as a failure: it falls through, and the available flags decide
  // query by query.
  if (d.queryReadResult != VK_SUCCESS && d.queryReadResult != VK_NOT_READY) return d.queryReadResult;
  bool all = true;
  // Stops at whichever comes first, the count or the end of the data. With a stride of 16 and a
  // size of 32, k = 0 and k = 1 pass (16 and 32 bytes) and k = 2 would need 48.
  for (uint32_t k = 0; k < count && (k + 1) * stride <= size; ++k) {
    auto* pair = reinterpret_cast<uint64_t*>(static_cast<uint8_t*>(data) + k * stride);
    const uint32_t q = first + k;
    // Each answer is a pair of 64-bit words, value then availability, so the stride must be at
    // least 16. An unavailable query, or one numbered 256 or above, has neither word written: the
    // caller's memory keeps what it held.
    if (q < 256 && d.available[q]) {
      pair[0] = d.samples[q];
      pair[1] = 1;
    } else {
      all = false;
    }
  }
  return all ? VK_SUCCESS : VK_NOT_READY;
}
// The pool isn't looked at, so query q gives the same answer in any pool.
VkResult QueryResults(VkDevice, VkQueryPool, uint32_t first, uint32_t count, size_t size, void* data,
                      VkDeviceSize stride, VkQueryResultFlags flags) {
  Device& d = TheDevice();
  std::lock_guard lock(d.mutex);
  return Answer(d, first, count, size, data, stride, flags);
}
// Counted when recorded, not when the submission completes, so commands in a buffer that isn't
// submitted count too.
void CmdBeginQuery(VkCommandBuffer, VkQueryPool, uint32_t, VkQueryControlFlags flags) {
  Device& d = TheDevice();
  std::lock_guard lock(d.mutex);
  ++d.queriesBegun;
  if ((flags & VK_QUERY_CONTROL_PRECISE_BIT) != 0) ++d.preciseQueries;
}
void CmdEndQuery(VkCommandBuffer, VkQueryPool, uint32_t) {
  Device& d = TheDevice();
  std::lock_guard lock(d.mutex);
  ++d.queriesEnded;
}
// Adds one call and `count` queries: resetting 8 queries at once raises queryResets by 1 and
// queriesResetByCommand by 8. The available flags aren't cleared, so a test that wants a query
// unavailable after a reset must clear its flag itself.
void CmdResetQueryPool(VkCommandBuffer, VkQueryPool pool, uint32_t, uint32_t count) {
  if (std::find(g_timestampPools.begin(), g_timestampPools.end(), pool) != g_timestampPools.end()) return;
  Device& d = TheDevice();
  std::lock_guard lock(d.mutex);
  ++d.queryResets;
  d.queriesResetByCommand += count;
}
// Neither counted nor acted on, so queryResets and queriesResetByCommand stay put when the
// renderer resets from the host.
void HostResetQueryPool(VkDevice, VkQueryPool, uint32_t, uint32_t) {}
void CmdTimestamp(VkCommandBuffer, VkPipelineStageFlagBits, VkQueryPool, uint32_t) {}
VkResult CreateEvent(VkDevice, const VkEventCreateInfo*, const VkAllocationCallbacks*, VkEvent* event) {
  Device& d = TheDevice();
  std::lock_guard lock(d.mutex);
  ++d.eventsMade;
  *event = HandleOf<VkEvent>(new Event());
  return VK_SUCCESS;
}
VkResult EventStatus(VkDevice, VkEvent event) {
  Device& d = TheDevice();
  std::lock_guard lock(d.mutex);
  return EventOf(event)->set ? VK_EVENT_SET : VK_EVENT_RESET;
}
VkResult ResetEvent(VkDevice, VkEvent event) {
  Device& d = TheDevice();
  std::lock_guard lock(d.mutex);
  EventOf(event)->set = false;
  return VK_SUCCESS;
}
// Recording leaves the event unset. Its flag turns true when the submission completes, or earlier
// through SetEventOfOldest.
void CmdSetEvent(VkCommandBuffer buffer, VkEvent event, VkPipelineStageFlags) {
  Device& d = TheDevice();
  std::lock_guard lock(d.mutex);
  d.recording[IndexOf(buffer)].push_back(event);
}
void CmdBarrier(VkCommandBuffer, VkPipelineStageFlags, VkPipelineStageFlags, VkDependencyFlags, uint32_t,
                const VkMemoryBarrier*, uint32_t, const VkBufferMemoryBarrier*, uint32_t, const VkImageMemoryBarrier*) {}
VkResult CreateSampler(VkDevice, const VkSamplerCreateInfo*, const VkAllocationCallbacks*, VkSampler* sampler) {
  *sampler = reinterpret_cast<VkSampler>(g_nextHandle++);
  return VK_SUCCESS;
}
VkResult CreatePipelineCache(VkDevice, const VkPipelineCacheCreateInfo*, const VkAllocationCallbacks*,
                             VkPipelineCache* cache) {
  *cache = reinterpret_cast<VkPipelineCache>(g_nextHandle++);
  return VK_SUCCESS;
}
VkResult PipelineCacheData(VkDevice, VkPipelineCache, size_t* size, void*) {
  *size = 0;  // nothing to save
  return VK_SUCCESS;
}
void PushDescriptors(VkCommandBuffer, VkPipelineBindPoint, VkPipelineLayout, uint32_t, uint32_t,
                     const VkWriteDescriptorSet*) {}
void BindPipeline(VkCommandBuffer, VkPipelineBindPoint, VkPipeline) {}
void PushConstants(VkCommandBuffer, VkPipelineLayout, VkShaderStageFlags, uint32_t, uint32_t, const void*) {}
void CmdDispatch(VkCommandBuffer, uint32_t, uint32_t, uint32_t) {}

// Buffers remember their size; memory is an untouched private mapping, committed only where
// the renderer writes.
struct FakeMemory {
  VkDeviceSize size = 0;
  // Null until MapMemory runs; CarryOut relies on that to skip memory the host can't see.
  void* mapping = nullptr;
};
struct FakeBuffer {
  VkDeviceSize size = 0;
  // Not owned: the allocation must stay alive until pending copies into this buffer have been
  // carried out.
  FakeMemory* memory = nullptr;
  VkDeviceSize offset = 0;
};
FakeBuffer* BufferOf(VkBuffer buffer) { return reinterpret_cast<FakeBuffer*>(buffer); }
VkResult CreateBuffer(VkDevice, const VkBufferCreateInfo* info, const VkAllocationCallbacks*, VkBuffer* buffer) {
  *buffer = reinterpret_cast<VkBuffer>(new FakeBuffer{info->size});
  return VK_SUCCESS;
}
void DestroyBuffer(VkDevice, VkBuffer buffer, const VkAllocationCallbacks*) { delete BufferOf(buffer); }
// The size goes back unrounded, with an alignment of 256. The type mask 1 has bit 0 set, which
// allows memory type 0, the one type offered.
void BufferNeeds(VkDevice, VkBuffer buffer, VkMemoryRequirements* needs) { *needs = {BufferOf(buffer)->size, 256, 1}; }
VkResult AllocateMemory(VkDevice, const VkMemoryAllocateInfo* info, const VkAllocationCallbacks*,
                        VkDeviceMemory* memory) {
  *memory = reinterpret_cast<VkDeviceMemory>(new FakeMemory{info->allocationSize, nullptr});
  return VK_SUCCESS;
}
// Also does the unmapping, with the same size that MapMemory used. A null handle passes through,
// as deleting null does nothing.
void FreeMemory(VkDevice, VkDeviceMemory memory, const VkAllocationCallbacks*) {
  auto* m = reinterpret_cast<FakeMemory*>(memory);
  if (m != nullptr && m->mapping != nullptr) munmap(m->mapping, m->size);
  delete m;
}
// Ignores the offset and size asked for: the whole allocation is mapped and its base returned.
VkResult MapMemory(VkDevice, VkDeviceMemory memory, VkDeviceSize, VkDeviceSize, VkMemoryMapFlags, void** data) {
  auto* m = reinterpret_cast<FakeMemory*>(memory);
  // Anonymous pages read as zero and take physical memory when first written, so a very large
  // allocation costs little until it is used. MAP_NORESERVE keeps it from reserving swap as well.
  m->mapping = mmap(nullptr, m->size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (m->mapping == MAP_FAILED) return VK_ERROR_MEMORY_MAP_FAILED;
  *data = m->mapping;
  return VK_SUCCESS;
}
VkResult BindBufferMemory(VkDevice, VkBuffer buffer, VkDeviceMemory memory, VkDeviceSize offset) {
  BufferOf(buffer)->memory = reinterpret_cast<FakeMemory*>(memory);
  BufferOf(buffer)->offset = offset;
  return VK_SUCCESS;
}
// Recorded into the buffer's list and carried out when the submission completes, as a results
// read would answer then (d.mutex held).
void CmdCopyResults(VkCommandBuffer commands, VkQueryPool pool, uint32_t first, uint32_t count, VkBuffer buffer,
                    VkDeviceSize offset, VkDeviceSize stride, VkQueryResultFlags flags) {
  Device& d = TheDevice();
  std::lock_guard lock(d.mutex);
  d.copies[IndexOf(commands)].push_back({pool, first, count, buffer, offset, stride, flags});
}
// Writes the answers where the buffer lies inside its mapping. With the buffer bound at 4096 and a
// copy offset of 32, the first pair lands 4128 bytes into the mapping.
void CarryOut(Device& d, const Device::Copy& copy) {
  const FakeBuffer* buffer = BufferOf(copy.buffer);
  // The buffer has to be bound and its memory mapped by completion time, not by recording time;
  // otherwise the copy is dropped.
  if (buffer->memory == nullptr || buffer->memory->mapping == nullptr) return;
  auto* at = static_cast<uint8_t*>(buffer->memory->mapping) + buffer->offset + copy.offset;
  // stride * count lets the loop in Answer reach every query. The result is dropped, as a copy
  // command has no one to return it to; unavailable queries leave their slots unwritten, which
  // read as zero in a fresh mapping.
  Answer(d, copy.first, copy.count, copy.stride * copy.count, at, copy.stride, copy.flags);
}
VkResult CreateSetLayout(VkDevice, const VkDescriptorSetLayoutCreateInfo*, const VkAllocationCallbacks*,
                         VkDescriptorSetLayout* layout) {
  *layout = reinterpret_cast<VkDescriptorSetLayout>(g_nextHandle++);
  return VK_SUCCESS;
}
VkResult CreateDescriptorPool(VkDevice, const VkDescriptorPoolCreateInfo*, const VkAllocationCallbacks*,
                              VkDescriptorPool* pool) {
  *pool = reinterpret_cast<VkDescriptorPool>(g_nextHandle++);
  return VK_SUCCESS;
}
VkResult AllocateSets(VkDevice, const VkDescriptorSetAllocateInfo* info, VkDescriptorSet* sets) {
  for (uint32_t i = 0; i < info->descriptorSetCount; ++i) sets[i] = reinterpret_cast<VkDescriptorSet>(g_nextHandle++);
  return VK_SUCCESS;
}
void UpdateSets(VkDevice, uint32_t, const VkWriteDescriptorSet*, uint32_t, const VkCopyDescriptorSet*) {}
// The compute pipelines set-up makes: bare handles.
VkResult CreatePipelineLayout(VkDevice, const VkPipelineLayoutCreateInfo*, const VkAllocationCallbacks*,
                              VkPipelineLayout* layout) {
  *layout = reinterpret_cast<VkPipelineLayout>(g_nextHandle++);
  return VK_SUCCESS;
}
VkResult CreateShaderModule(VkDevice, const VkShaderModuleCreateInfo*, const VkAllocationCallbacks*,
                            VkShaderModule* module) {
  *module = reinterpret_cast<VkShaderModule>(g_nextHandle++);
  // The module counters are atomic, so they are raised without taking the mutex.
  ++TheDevice().modulesMade;
  return VK_SUCCESS;
}
void DestroyShaderModule(VkDevice, VkShaderModule module, const VkAllocationCallbacks*) {
  // Vulkan allows destroying a null handle, so null isn't counted; the made and destroyed counts
  // can then be compared directly.
  if (module != VK_NULL_HANDLE) ++TheDevice().modulesDestroyed;
}
VkResult CreateComputePipelines(VkDevice, VkPipelineCache, uint32_t count, const VkComputePipelineCreateInfo*,
                                const VkAllocationCallbacks*, VkPipeline* pipelines) {
  for (uint32_t i = 0; i < count; ++i) pipelines[i] = reinterpret_cast<VkPipeline>(g_nextHandle++);
  return VK_SUCCESS;
}
// Images are bare handles: a 4 KB image of memory type 0 in any memory.
template <typename Handle>
Handle NextHandle() {
  // Each handle type gets its own counter, so the first image and the first view are both 0x10000.
  // The counter is atomic, so images and views can be made on several threads at once.
  static std::atomic<uint64_t> next{0x10000};
  return reinterpret_cast<Handle>(next.fetch_add(1));
}
void FormatProperties(VkPhysicalDevice, VkFormat, VkFormatProperties* properties) { *properties = {}; }
VkResult CreateImage(VkDevice, const VkImageCreateInfo*, const VkAllocationCallbacks*, VkImage* image) {
  *image = NextHandle<VkImage>();
  return VK_SUCCESS;
}
void DestroyImage(VkDevice, VkImage, const VkAllocationCallbacks*) {}
void ImageNeeds(VkDevice, VkImage, VkMemoryRequirements* needs) { *needs = {4096, 256, 1}; }
// Writes the requirements alone and leaves pNext and whatever is chained there untouched.
void ImageNeeds2(VkDevice, const VkImageMemoryRequirementsInfo2*, VkMemoryRequirements2* needs) {
  needs->memoryRequirements = {4096, 256, 1};
}
VkResult BindImage(VkDevice, VkImage, VkDeviceMemory, VkDeviceSize) { return VK_SUCCESS; }
VkResult CreateView(VkDevice, const VkImageViewCreateInfo*, const VkAllocationCallbacks*, VkImageView* view) {
  *view = NextHandle<VkImageView>();
  return VK_SUCCESS;
}
void DestroyView(VkDevice, VkImageView, const VkAllocationCallbacks*) {}
void CmdClearColour(VkCommandBuffer, VkImage, VkImageLayout, const VkClearColorValue*, uint32_t,
                    const VkImageSubresourceRange*) {}

// Assigns the entries below and no others. A command the renderer starts to use needs a function
// above and a line here.
void Load(const video::VulkanContext&, gpu::renderer::DeviceCommands& c) {
  c.getPhysicalDeviceFormatProperties = FormatProperties;
  c.createImage = CreateImage;
  c.destroyImage = DestroyImage;
  c.getImageMemoryRequirements = ImageNeeds;
  c.getImageMemoryRequirements2 = ImageNeeds2;
  c.bindImageMemory = BindImage;
  c.createImageView = CreateView;
  c.destroyImageView = DestroyView;
  c.cmdClearColorImage = CmdClearColour;
  c.getPhysicalDeviceProperties2 = Properties;
  c.getPhysicalDeviceFeatures = Features;
  c.getPhysicalDeviceMemoryProperties = MemoryProperties;
  c.enumerateDeviceExtensionProperties = Extensions;
  c.createCommandPool = CommandPool;
  c.allocateCommandBuffers = AllocateBuffers;
  c.createFence = CreateFence;
  c.resetFences = ResetFences;
  c.getFenceStatus = FenceStatus;
  c.waitForFences = WaitForFences;
  c.resetCommandBuffer = ResetBuffer;
  c.beginCommandBuffer = BeginBuffer;
  c.endCommandBuffer = EndBuffer;
  c.queueSubmit = QueueSubmit;
  c.createQueryPool = CreateQueryPool;
  c.destroyQueryPool = DestroyQueryPool;
  c.getQueryPoolResults = QueryResults;
  c.cmdCopyQueryPoolResults = CmdCopyResults;
  c.cmdResetQueryPool = CmdResetQueryPool;
  c.cmdBeginQuery = CmdBeginQuery;
  c.cmdEndQuery = CmdEndQuery;
  c.cmdWriteTimestamp = CmdTimestamp;
  c.createEvent = CreateEvent;
  c.getEventStatus = EventStatus;
  c.resetEvent = ResetEvent;
  c.cmdSetEvent = CmdSetEvent;
  c.cmdPipelineBarrier = CmdBarrier;
  c.createSampler = CreateSampler;
  c.createPipelineCache = CreatePipelineCache;
  c.getPipelineCacheData = PipelineCacheData;
  c.cmdPushDescriptorSet = PushDescriptors;
  c.cmdBindPipeline = BindPipeline;
  c.cmdPushConstants = PushConstants;
  c.cmdDispatch = CmdDispatch;
  c.createBuffer = CreateBuffer;
  c.destroyBuffer = DestroyBuffer;
  c.getBufferMemoryRequirements = BufferNeeds;
  c.allocateMemory = AllocateMemory;
  c.freeMemory = FreeMemory;
  c.mapMemory = MapMemory;
  c.bindBufferMemory = BindBufferMemory;
  c.createDescriptorSetLayout = CreateSetLayout;
  c.createDescriptorPool = CreateDescriptorPool;
  c.allocateDescriptorSets = AllocateSets;
  c.updateDescriptorSets = UpdateSets;
  c.createPipelineLayout = CreatePipelineLayout;
  c.createShaderModule = CreateShaderModule;
  c.destroyShaderModule = DestroyShaderModule;
  c.createComputePipelines = CreateComputePipelines;
}

}  // namespace

// One device for the whole process. Install doesn't reset it, so counters, injected results and
// pending submissions carry over from one test to the next unless the test clears them.
Device& TheDevice() {
  static Device* device = new Device();  // the GPU-done thread outlives main
  return *device;
}

// Returns false if nothing is pending. Queries are answered from samples and available as they
// stand now, so a test may set them after the submission and before this call.
bool Device::CompleteOldest() {
  {
    std::lock_guard lock(mutex);
    if (pending.empty()) return false;
    // Results first, then events, then the fence: whoever sees the signal finds the data already
    // written. The mutex is held throughout, so other calls that lock it see none of this or all
    // of it.
    for (const Copy& copy : pending.front().copies) CarryOut(*this, copy);
    for (VkEvent event : pending.front().events) EventOf(event)->set = true;
    FenceOf(pending.front().fence)->signalled = true;
    // Comes last because the loops and the fence line above still read the front entry.
    pending.pop_front();
  }
  // Wakes WaitForFences. Notifying after the unlock spares the woken thread from blocking on the
  // mutex at once.
  changed.notify_all();
  return true;
}

// Leaves the submission pending, which imitates a GPU part-way through a buffer. No notify is
// needed, since nothing here sleeps on an event: EventStatus is polled.
bool Device::SetEventOfOldest(size_t n) {
  std::lock_guard lock(mutex);
  // n counts from 0 in recording order: with two events recorded, 0 and 1 are valid and 2 returns
  // false.
  if (pending.empty() || n >= pending.front().events.size()) return false;
  EventOf(pending.front().events[n])->set = true;
  return true;
}

size_t Device::PendingCount() {
  std::lock_guard lock(mutex);
  return pending.size();
}

// True once at least `count` are pending, false after kSafety. It compares the current queue
// length, not the submissions made, so with completeAtOnce set an entry can be gone before the
// waiter looks.
bool Device::WaitForPending(size_t count) {
  std::unique_lock lock(mutex);
  return changed.wait_for(lock, kSafety, [&] { return pending.size() >= count; });
}

void Install(bool hostQueryReset, bool intelIntegrated) {
  video::VulkanContext context;
  // The four handles are arbitrary non-null numbers. The functions in this table ignore them, and
  // they must not reach a real driver, which would treat them as pointers.
  context.instance = reinterpret_cast<VkInstance>(uintptr_t{0x1000});
  context.physicalDevice = reinterpret_cast<VkPhysicalDevice>(uintptr_t{0x2000});
  context.device = reinterpret_cast<VkDevice>(uintptr_t{0x3000});
  context.queue = reinterpret_cast<VkQueue>(uintptr_t{0x4000});
  context.occlusionQueries = true;
  // Null says that host reset isn't offered, so query resets have to go through cmdResetQueryPool,
  // where they are counted.
  context.resetQueryPool = hostQueryReset ? HostResetQueryPool : nullptr;
  context.intelIntegrated = intelIntegrated;
  video::UseVulkanContextForTesting(context);
  gpu::renderer::SetDeviceCommandLoaderForTesting(Load);
  // Touching 512 MB of a stand-in copy would only cost the test its memory.
  setenv("DFMNW_SHADOW_PREFAULT", "0", 0);
}

}  // namespace fake_device
