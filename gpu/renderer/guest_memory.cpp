/*
 * Chooses and sets up the Vulkan buffer through which the GPU sees guest physical memory: either
 * that memory itself, imported by host pointer, or a separate mapped copy. PlanGuestMemory gathers
 * the device's heaps and import facts, then PlaceGuestMemory adds the environment switches and
 * tries the planned places in order until one works. The result lands in the one shared
 * SharedMemoryBuffer, whose copy flag tells the range watching whether there is a copy to keep
 * current. FindGuestMemoryHost has to run before placement, since the import needs the host
 * pointer.
 */
#include "gpu/renderer/guest_memory.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "gpu/guard/guard.h"
#include "gpu/renderer/clock.h"
#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/memory_places.h"
#include "gpu/renderer/options.h"
#include "gpu/renderer/setup.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/vulkan_failure.h"
#include "runtime/kernel/guest_memory.h"
#include "runtime/kernel/page_heap.h"
#include "video/vulkan_context.h"

namespace gpu::renderer {
namespace {

// Used for both the imported buffer and the copy, so either can stand behind the same transfers
// and storage bindings.
constexpr VkBufferUsageFlags kUsage =
    VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
constexpr VkExternalMemoryHandleTypeFlagBits kHostAllocation =
    VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;

// In these three switches 0 stands for an unset or unrecognised text, which leaves the choice to
// the plan.
uint8_t SharedMemorySwitch(const char* text) {
  if (EnvEquals(text, "import")) return 1;
  return EnvEquals(text, "shadow") ? 2 : 0;
}
uint8_t ShadowMemorySwitch(const char* text) {
  if (EnvEquals(text, "vram")) return 1;
  return EnvEquals(text, "gtt") ? 2 : 0;
}
uint8_t RingMemorySwitch(const char* text) {
  if (EnvEquals(text, "vram")) return 1;
  if (EnvEquals(text, "system")) return 2;
  return EnvEquals(text, "cached") ? 3 : 0;
}

// Guest memory itself as the buffer's memory; false (with its line) when the driver won't.
bool TryImport(SharedMemoryBuffer& s) {
  const video::VulkanContext& context = *TheRenderer().context;
  if (context.getMemoryHostPointerProperties == nullptr) return false;
  // A refusal asked for by a test prints a line of the same form as a real allocation failure.
  if (TestRefusesAllocation(kPlaceImport, false)) {
    std::fprintf(stderr, "[renderer] importing guest memory failed (%d)\n", -2);
    return false;
  }
  DeviceCommands& vk = Vk();
  const VkDevice device = TheRenderer().device;
  VkMemoryHostPointerPropertiesEXT pointer{};
  pointer.sType = VK_STRUCTURE_TYPE_MEMORY_HOST_POINTER_PROPERTIES_EXT;
  if (const VkResult result = context.getMemoryHostPointerProperties(device, kHostAllocation, s.physicalHost, &pointer);
      result != VK_SUCCESS) {
    std::fprintf(stderr, "[renderer] importing guest memory failed: the driver doesn't take its host pointer (%d)\n",
                 static_cast<int>(result));
    return false;
  }
  VkExternalMemoryBufferCreateInfo external{};
  external.sType = VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_BUFFER_CREATE_INFO;
  external.handleTypes = kHostAllocation;
  VkBufferCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  // Vulkan wants the external handle type named when the buffer is created, not just at the
  // import, before imported memory may be bound to it.
  info.pNext = &external;
  info.size = kGuestMemoryBytes;
  info.usage = kUsage;
  VkBuffer buffer = VK_NULL_HANDLE;
  CheckVulkan("vkCreateBuffer(shared)", vk.createBuffer(device, &info, nullptr, &buffer));
  VkMemoryRequirements needs{};
  vk.getBufferMemoryRequirements(device, buffer, &needs);
  VkImportMemoryHostPointerInfoEXT import{};
  import.sType = VK_STRUCTURE_TYPE_IMPORT_MEMORY_HOST_POINTER_INFO_EXT;
  import.handleType = kHostAllocation;
  import.pHostPointer = s.physicalHost;
  VkMemoryAllocateInfo allocate{};
  allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  allocate.pNext = &import;
  allocate.allocationSize = kGuestMemoryBytes;
  // The type has to suit both the buffer and the host pointer, hence the AND: masks 0b1110 and
  // 0b0110 leave types 1 and 2. Coherent memory lets CPU writes reach the GPU without explicit
  // flushes.
  allocate.memoryTypeIndex =
      FindMemoryType(s.memory, needs.memoryTypeBits & pointer.memoryTypeBits,
                     VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkResult result = vk.allocateMemory(device, &allocate, nullptr, &memory);
  if (result == VK_SUCCESS) {
    result = vk.bindBufferMemory(device, buffer, memory, 0);
    if (result == VK_SUCCESS) {
      s.buffer = buffer;
      s.deviceMemory = memory;
      return true;
    }
    vk.freeMemory(device, memory, nullptr);
  }
  // Holds the error of the allocation or of the bind, whichever failed; after a failed bind the
  // memory has already been freed above.
  std::fprintf(stderr, "[renderer] importing guest memory failed (%d)\n", static_cast<int>(result));
  vk.destroyBuffer(device, buffer, nullptr);
  return false;
}

// The timing text of the guest-memory line; empty with DFMNW_SHADOW_PREFAULT off.
std::string Prefault(uint8_t* mapping, uint64_t size) {
  const char* prefault = std::getenv("DFMNW_SHADOW_PREFAULT");
  // Only the first character counts, so any value that begins with 0 turns the touching off.
  if (prefault != nullptr && prefault[0] == '0') return {};
  return fmt::format(" (pages touched in {:.0f} ms)", PrefaultCopy(mapping, size));
}

const char* SummaryPlace(uint8_t kind) {
  if (kind == kPlaceVram) return "CPU-mapped VRAM";
  return kind == kPlaceCached ? "cached host memory" : "host memory";
}

}  // namespace

// Stores a zero in the first byte of each 4096-byte page so that the pages are backed before first
// use, and returns the milliseconds taken. It overwrites data, so it may run only while the
// mapping holds nothing of value. A size of 40960 gives a run of eight pages and one of two. The
// volatile store keeps the compiler from dropping the writes.
double PrefaultCopy(uint8_t* mapping, uint64_t size) {
  const int64_t start = NowNs();
  constexpr uint64_t kPage = 4096, kRun = 8 * kPage;
  for (uint64_t run = 0; run < size; run += kRun)
    for (uint64_t page = run; page < run + kRun && page < size; page += kPage)
      *reinterpret_cast<volatile uint8_t*>(mapping + page) = 0;
  double ms = 0;
  AddMsSince(ms, start);
  return ms;
}

SharedMemoryBuffer& SharedMemory() {
  static SharedMemoryBuffer* shared = new SharedMemoryBuffer();  // read by detached threads to the end
  return *shared;
}

void FindGuestMemoryHost() {
  SharedMemory().physicalHost = kernel::g_guest_memory.base + kernel::PhysicalHeap().base();
}

// Fills s.memory and the device's part of s.inputs, which PlaceGuestMemory reads, so it must run
// first. The heap size and GPU kind can be replaced by test options.
void PlanGuestMemory() {
  Renderer& r = TheRenderer();
  SharedMemoryBuffer& s = SharedMemory();
  const Options& o = RendererOptions();
  s.memory = ReadMemoryInfo(r.facts.memory, o.testBarHeapMb);
  std::fputs(HeapsLine(s.memory, o.testBarHeapMb).c_str(), stderr);
  std::string line;
  const std::optional<std::string> testKind =
      o.testGpuKindSet ? std::optional<std::string>(o.testGpuKind) : std::nullopt;
  s.inputs.gpuKind = PlannedGpuKind(GpuKindOf(r.facts.properties.deviceType), testKind, &line);
  std::fputs(line.c_str(), stderr);
  s.inputs.canImport = r.context->getMemoryHostPointerProperties != nullptr;
  s.inputs.reasonAgainstImport = ReasonAgainstImport(r.facts.properties.apiVersion, r.facts.driverId);
}

void PlaceGuestMemory() {
  Renderer& r = TheRenderer();
  SharedMemoryBuffer& s = SharedMemory();
  s.inputs.sharedMemory = SharedMemorySwitch(std::getenv("DFMNW_SHARED_MEMORY"));
  s.inputs.shadowMemory = ShadowMemorySwitch(std::getenv("DFMNW_SHADOW_MEMORY"));
  s.inputs.ringMemory = RingMemorySwitch(std::getenv("DFMNW_RING_MEMORY"));
  PlacedBuffer copy;
  copy.what = "shadow";
  copy.info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  copy.info.size = kGuestMemoryBytes;
  copy.info.usage = kUsage;
  // The copy's buffer is made before the plan, even if the import wins later, because its
  // memoryTypeBits tell the plan which memory types are allowed.
  MakePlacedBuffer(copy);
  s.inputs.allowedBits = copy.needs.memoryTypeBits;
  const MemoryPlan plan = PlaceSharedMemory(s.memory, s.inputs);
  std::string failures;
  const MemoryPlace* placed = nullptr;
  // The first place that works ends the search. Earlier failures are kept in the text and still
  // show up in the summary after a later success.
  for (const MemoryPlace& place : plan.places) {
    const bool worked = place.kind == kPlaceImport ? TryImport(s) : TryPlace(copy, s.memory, place, failures);
    if (place.kind == kPlaceImport && !worked) AddFailure(failures, "import");
    if (worked) {
      placed = &place;
      break;
    }
  }
  if (placed == nullptr) {
    std::fprintf(stderr, "[renderer] guest memory: no place could hold it (%s failed; %s)\n", failures.c_str(),
                 plan.text.c_str());
    FailGpuMemory();
  }
  if (placed->kind == kPlaceImport) {
    // The import brought its own buffer, so the one made for the copy is no longer needed. s.copy
    // isn't set on this path, and WatchRange then has nothing to do.
    Vk().destroyBuffer(r.device, copy.buffer, nullptr);
    std::fputs("[renderer] guest memory: imported (zero-copy)\n", stderr);
    s.summary = "imported (zero-copy)";
  } else {
    // Touching the pages writes zeros, so it comes before the guard is given the mapping;
    // afterwards it could wipe guest bytes already copied there.
    const std::string timing = Prefault(copy.mapping, copy.needs.size);
    guard::SetShadowMemory(copy.mapping);
    s.buffer = copy.buffer;
    s.deviceMemory = copy.memory;
    s.mapping = copy.mapping;
    s.type = placed->type;
    // From here on WatchRange snapshots ranges into the copy before the GPU reads them.
    s.copy = true;
    const uint32_t flags = s.memory.typeFlags[placed->type];
    s.deviceLocal = (flags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) != 0;
    std::fprintf(stderr, "[renderer] guest memory: GPU copy in %s (memory type %u, flags %X), updated from the write watch%s\n",
                 s.deviceLocal ? "VRAM (CPU-mapped)" : "host memory", placed->type, flags, timing.c_str());
    s.summary = fmt::format("as a GPU copy in {}, memory type {}", SummaryPlace(placed->kind), placed->type);
  }
  s.summary += " (" + plan.text + ")" + FailuresText(failures);
  // Comes last because the ranges store the buffer handle, which is known only once a place has
  // been chosen.
  SetGuestMemoryRanges(s, r.splitMemory);
}

// Split, the four ranges are consecutive quarters: of 512 MB, range 2 starts at 256 MB and covers
// 128 MB. Otherwise all four describe the whole buffer, so the descriptors have the same count
// either way.
void SetGuestMemoryRanges(SharedMemoryBuffer& s, bool split) {
  constexpr VkDeviceSize kPart = kGuestMemoryBytes / 4;
  for (uint32_t k = 0; k < 4; ++k)
    s.ranges[k] = split ? VkDescriptorBufferInfo{s.buffer, k * kPart, kPart}
                        : VkDescriptorBufferInfo{s.buffer, 0, kGuestMemoryBytes};
}

// Meaningful only after PlaceGuestMemory, which sets both flags it reads.
const char* ReadyPhrase(const SharedMemoryBuffer& s) {
  if (!s.copy) return "imported";
  return s.deviceLocal ? "copied for the GPU, in VRAM" : "copied for the GPU, in host memory";
}

void ReportReady() {
  std::fprintf(stderr, "[renderer] ready: guest physical memory %s (%llu MB)\n", ReadyPhrase(SharedMemory()),
               static_cast<unsigned long long>(kGuestMemoryBytes >> 20));
}

}  // namespace gpu::renderer
