/*
 * Turns the device's memory properties and the switches into an ordered list of places to try,
 * with a text that explains the order. ReadMemoryInfo makes the bounded table that the rest works
 * on. PlaceSharedMemory and PlaceUploadRing each build a preference list of kinds, put a forced
 * kind at its front and hand it to AddPlaces, which finds a memory type for each kind and drops
 * repeats. The copy is planned before the ring, because the ring's plan needs to know which heap
 * the copy landed in.
 */
#include "gpu/renderer/memory_plan.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstring>

#include "gpu/renderer/options.h"
#include "gpu/renderer/state.h"

namespace gpu::renderer {
namespace {

constexpr uint32_t kDeviceLocal = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
constexpr uint32_t kHostVisible = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
constexpr uint64_t kGiB = 1ull << 30;
// This and the next value are VkDriverId numbers.
constexpr uint32_t kDriverIntelMesa = 6;
constexpr uint32_t kDriverLlvmpipe = 13;
// Version 1.2 as Vulkan packs it: 1 << 22 | 2 << 12.
constexpr uint32_t kVulkan12 = 0x402000;

uint32_t FirstVramType(const MemoryInfo& memory, uint32_t allowed) {
  return MemoryTypeForKind(memory, allowed, kPlaceVram, false);
}

// An unknown type or heap gives 0, which fails the size comparisons made with it.
uint64_t HeapOfType(const MemoryInfo& memory, uint32_t type) {
  if (type >= memory.typeCount) return 0;
  const uint32_t heap = memory.typeHeap[type];
  return heap < memory.heapCount ? memory.heapSize[heap] : 0;
}

// Tells a missing heap from one of size zero; HeapOfType gives 0 for both.
bool HeapKnown(const MemoryInfo& memory, uint32_t type) {
  return type < memory.typeCount && memory.typeHeap[type] < memory.heapCount;
}

}  // namespace

MemoryInfo ReadMemoryInfo(const VkPhysicalDeviceMemoryProperties& p, uint32_t testBarHeapMb) {
  MemoryInfo m;
  // An allowed mask has 32 bits, so this bound also keeps the shifts by type index in range.
  m.typeCount = p.memoryTypeCount < 32 ? p.memoryTypeCount : 32;
  m.heapCount = p.memoryHeapCount < VK_MAX_MEMORY_HEAPS ? p.memoryHeapCount : VK_MAX_MEMORY_HEAPS;
  for (uint32_t i = 0; i < m.heapCount; ++i) {
    m.heapSize[i] = p.memoryHeaps[i].size;
    m.heapFlags[i] = p.memoryHeaps[i].flags;
  }
  for (uint32_t i = 0; i < m.typeCount; ++i) {
    m.typeFlags[i] = p.memoryTypes[i].propertyFlags;
    m.typeHeap[i] = p.memoryTypes[i].heapIndex;
    const bool bar = (m.typeFlags[i] & (kDeviceLocal | kHostVisible)) == (kDeviceLocal | kHostVisible);
    // Must follow the heap loop, which would overwrite the cap. The cap belongs to the heap, so
    // other types in the same heap see it too: where one heap serves both plain and CPU-mapped
    // VRAM, a cap of 256 makes it read as 256 MB for both.
    if (testBarHeapMb > 0 && bar && m.typeHeap[i] < m.heapCount) m.heapSize[m.typeHeap[i]] = testBarHeapMb * kMb;
  }
  return m;
}

const char* PlaceName(uint8_t kind, bool ring) {
  switch (kind) {
    case kPlaceImport: return "import";
    case kPlaceVram: return ring ? "ring-vram" : "copy-vram";
    case kPlaceSystem: return ring ? "ring-system" : "copy-system";
    case kPlaceCached: return ring ? "ring-cached" : "copy-cached";
    default: return "?";
  }
}

// The first mention of a kind wins, so a forced kind can be put in front of a full list without
// removing its later repeat. A place too small by the half-heap test is still added, only with
// halfHeapHolds false: for the 512 MB copy, a 256 MB heap gives 128 >= 512, which is false, while
// an 8 GB heap passes.
void MemoryPlan::AddPlaces(const MemoryInfo& memory, uint32_t allowed, const std::vector<PlaceKind>& kinds,
                           bool cachedFallback, uint64_t size, uint64_t vramExtra) {
  for (PlaceKind kind : kinds) {
    bool planned = false;
    for (const MemoryPlace& p : places) planned = planned || p.kind == kind;
    if (planned) continue;
    if (kind == kPlaceImport) {
      places.push_back({kPlaceImport, kNoMemoryType, false});
      continue;
    }
    const uint32_t type = MemoryTypeForKind(memory, allowed, kind, cachedFallback);
    if (type == kNoMemoryType) continue;
    const uint64_t needed = size + (kind == kPlaceVram ? vramExtra : 0);
    places.push_back({kind, type, HeapOfType(memory, type) / 2 >= needed});
  }
}

MemoryPlan PlaceSharedMemory(const MemoryInfo& memory, const PlacementInputs& in) {
  const uint32_t vram = FirstVramType(memory, in.allowedBits);
  // One GiB is twice the copy's 512 MB, the same half-heap margin that AddPlaces applies.
  const bool barHolds = vram != kNoMemoryType && HeapOfType(memory, vram) >= kGiB;
  // The "import" switch overrides a reason against importing, but not a driver that can't import.
  const bool importPlanned = in.canImport && in.sharedMemory != 2 &&
                             (in.sharedMemory == 1 || in.reasonAgainstImport == nullptr);
  std::vector<PlaceKind> order;
  if (in.gpuKind == kGpuDiscrete && barHolds)
    order = {kPlaceVram, kPlaceSystem, kPlaceCached};
  else if (in.gpuKind == kGpuDiscrete || in.gpuKind == kGpuIntegrated)
    order = {kPlaceSystem, kPlaceCached, kPlaceVram};
  else
    order = {kPlaceVram, kPlaceSystem, kPlaceCached};
  // The kind stays in the list a second time; AddPlaces drops the repeat.
  if (in.shadowMemory == 1) order.insert(order.begin(), kPlaceVram);
  if (in.shadowMemory == 2) order.insert(order.begin(), kPlaceSystem);
  // Import normally leads. On a discrete GPU one copy place goes ahead of it if the VRAM is large
  // enough or a copy kind was forced, unless import itself was forced.
  const bool copyFirst =
      in.gpuKind == kGpuDiscrete && in.sharedMemory != 1 && (barHolds || in.shadowMemory != 0);
  std::vector<PlaceKind> kinds;
  if (importPlanned && copyFirst) {
    // With large VRAM, import possible and "gtt" set, order is system, VRAM, system, cached. The
    // kinds become system, import, VRAM, system, cached, and the plan keeps system, import, VRAM,
    // cached.
    kinds = {order[0], kPlaceImport};
    kinds.insert(kinds.end(), order.begin() + 1, order.end());
  } else if (importPlanned) {
    kinds = {kPlaceImport};
    kinds.insert(kinds.end(), order.begin(), order.end());
  } else {
    kinds = order;
  }
  MemoryPlan plan;
  plan.AddPlaces(memory, in.allowedBits, kinds, false, kGuestMemoryBytes, 0);

  // From here on only the explanation is built; the places are settled.
  std::string& t = plan.text;
  if (in.gpuKind == kGpuDiscrete) {
    if (vram == kNoMemoryType)
      t = "a discrete GPU without CPU-mapped VRAM";
    else if (barHolds)
      t = "a discrete GPU whose CPU-mapped VRAM (" + DescribeHeapOfType(memory, vram) +
          ") holds the 512 MB copy: resizable BAR";
    else
      t = "a discrete GPU whose CPU-mapped VRAM (" + DescribeHeapOfType(memory, vram) +
          ") is too small for the 512 MB copy: no resizable BAR";
  } else if (in.gpuKind == kGpuIntegrated) {
    t = "an integrated GPU (system memory)";
  } else {
    t = "a GPU neither discrete nor integrated";
  }
  // The first matching case speaks. A driver that can't import goes unmentioned on a discrete GPU
  // with large VRAM, where the copy would lead anyway.
  if (in.sharedMemory == 2)
    t += "; DFMNW_SHARED_MEMORY=shadow";
  else if (in.sharedMemory == 1)
    t += in.canImport ? "; DFMNW_SHARED_MEMORY=import"
                      : "; DFMNW_SHARED_MEMORY=import, but the driver can't import host memory";
  else if (!in.canImport && !(in.gpuKind == kGpuDiscrete && barHolds))
    t += "; the driver can't import host memory";
  else if (in.canImport && in.reasonAgainstImport != nullptr)
    t += std::string("; not imported: ") + in.reasonAgainstImport;
  if (in.shadowMemory == 2) t += "; DFMNW_SHADOW_MEMORY=gtt";
  if (in.shadowMemory == 1) t += "; DFMNW_SHADOW_MEMORY=vram";
  return plan;
}

MemoryPlan PlaceUploadRing(const MemoryInfo& memory, uint32_t allowed, uint32_t copyType, uint8_t ringMemory) {
  const uint32_t vram = FirstVramType(memory, allowed);
  // Compares heaps rather than types, since two types can draw on the same bytes. An imported copy
  // has kNoMemoryType, which fails the range test, so nothing is reserved for it.
  const bool besideCopy = vram != kNoMemoryType && copyType < memory.typeCount &&
                          memory.typeHeap[copyType] == memory.typeHeap[vram];
  const uint64_t extra = besideCopy ? kGuestMemoryBytes : 0;
  // Alone, the 192 MB ring needs a heap of 384 MB. Beside the copy it needs (192 + 512) * 2 = 1408
  // MB, so a 1 GB heap that holds the copy still sends the ring to cached memory first.
  const bool holds =
      vram != kNoMemoryType && HeapKnown(memory, vram) && HeapOfType(memory, vram) / 2 >= kUploadRingBytes + extra;
  std::vector<PlaceKind> kinds = holds ? std::vector<PlaceKind>{kPlaceVram, kPlaceCached, kPlaceSystem}
                                       : std::vector<PlaceKind>{kPlaceCached, kPlaceSystem, kPlaceVram};
  // The switch's values 1 to 3 equal the PlaceKind values, so the cast needs no table. The range
  // test keeps out 0, which would mean import.
  if (ringMemory >= 1 && ringMemory <= 3) kinds.insert(kinds.begin(), static_cast<PlaceKind>(ringMemory));
  MemoryPlan plan;
  plan.AddPlaces(memory, allowed, kinds, true, kUploadRingBytes, extra);
  if (vram == kNoMemoryType)
    plan.text = "no CPU-mapped VRAM";
  else if (holds)
    plan.text = "CPU-mapped VRAM (" + DescribeHeapOfType(memory, vram) + ") holds it";
  else
    plan.text = "CPU-mapped VRAM (" + DescribeHeapOfType(memory, vram) + ") is too small for the 192 MB ring" +
                (besideCopy ? " beside the copy" : "");
  static const char* const kSwitch[4] = {"", "; DFMNW_RING_MEMORY=vram", "; DFMNW_RING_MEMORY=system",
                                         "; DFMNW_RING_MEMORY=cached"};
  if (ringMemory >= 1 && ringMemory <= 3) plan.text += kSwitch[ringMemory];
  return plan;
}

// Compares the low flag bits: 1 device-local, 2 host-visible, 4 coherent, 8 cached. Each kind asks
// for coherent memory, so writes need no flush. The lowest matching index wins, and kNoMemoryType
// means that the device lacks the kind.
uint32_t MemoryTypeForKind(const MemoryInfo& memory, uint32_t allowed, uint8_t kind, bool cachedFallback) {
  auto first = [&](auto matches) {
    for (uint32_t i = 0; i < memory.typeCount; ++i)
      if ((allowed >> i & 1) != 0 && matches(memory.typeFlags[i])) return i;
    return kNoMemoryType;
  };
  switch (kind) {
    // The mask leaves out the cached bit, so flags 7 and 15 both count as VRAM.
    case kPlaceVram: return first([](uint32_t f) { return (f & 0xF7) == 7; });
    // An exact match: device-local or cached memory is not taken here, so a device whose
    // host-visible types are all device-local has no system place.
    case kPlaceSystem: return first([](uint32_t f) { return (f & 0xFF) == 6; });
    case kPlaceCached: {
      const uint32_t plain = first([](uint32_t f) { return (f & 0xFF) == 14; });
      if (plain != kNoMemoryType || !cachedFallback) return plain;
      // Device-local cached memory serves the ring as well.
      return first([](uint32_t f) { return (f & 0xFE) == 14; });
    }
    default: return kNoMemoryType;
  }
}

// The result may lack the wanted flags, and the caller isn't told. With flags 1, 6 and 7 and a
// mask allowing types 1 and 2, wanting 7 gives type 2, while wanting 8 falls back to type 1.
uint32_t FindMemoryType(const MemoryInfo& memory, uint32_t allowed, uint32_t wanted) {
  uint32_t firstAllowed = kNoMemoryType;
  for (uint32_t i = 0; i < memory.typeCount; ++i) {
    if ((allowed >> i & 1) == 0) continue;
    if ((memory.typeFlags[i] & wanted) == wanted) return i;
    if (firstAllowed == kNoMemoryType) firstAllowed = i;
  }
  return firstAllowed != kNoMemoryType ? firstAllowed : 0;
}

uint32_t FindMemoryType(uint32_t allowed, uint32_t wanted) {
  // No cap is passed, as only the flags matter to the search and not the heap sizes.
  return FindMemoryType(ReadMemoryInfo(TheRenderer().facts.memory, 0), allowed, wanted);
}

// The list has to begin and end with a comma, as in ",copy-vram,import,", because a name is looked
// up with a comma on both sides to match it whole.
bool TestRefusesAllocation(uint8_t kind, bool ring) {
  const std::string& list = RendererOptions().testAllocFail;
  const char* name = PlaceName(kind, ring);
  if (list.empty() || list.find(std::string(",") + name + ",") == std::string::npos) return false;
  std::fprintf(stderr, "[renderer] DFMNW_TEST_ALLOC_FAIL: %s refused (out of device memory)\n", name);
  return true;
}

// Megabytes are cut, not rounded, so less than 1 MB reads "0 MB". 1.5 GiB reads "1.50 GB", and
// from 10 GiB on the decimals go.
std::string FormatBytes(uint64_t bytes) {
  const double gb = static_cast<double>(bytes) / static_cast<double>(kGiB);
  if (bytes < kGiB) return fmt::format("{} MB", bytes >> 20);
  if (bytes < 10 * kGiB) return fmt::format("{:.2f} GB", gb);
  return fmt::format("{:.0f} GB", gb);
}

// An unknown type would read as "heap 0, 0 MB"; both planners check for kNoMemoryType before
// calling.
std::string DescribeHeapOfType(const MemoryInfo& memory, uint32_t type) {
  const uint32_t heap = type < memory.typeCount ? memory.typeHeap[type] : 0;
  return fmt::format("heap {}, {}", heap, FormatBytes(HeapOfType(memory, type)));
}

// The leading space lets the result be appended directly to a sentence, whether or not anything
// failed.
std::string FailuresText(const std::string& failures) {
  return failures.empty() ? std::string() : " after " + failures + " failed";
}

// An unset variable is null, which strcmp must not be given.
bool EnvEquals(const char* value, const char* word) { return value != nullptr && std::strcmp(value, word) == 0; }

// Sizes come from the table, so a cap shows here if it was given to ReadMemoryInfo. Two heaps and
// two types could read "0 8.00 GB device-local, 1 16 GB; types (type:heap/flags): 0:0/1 1:1/6",
// with the flags in hexadecimal.
std::string HeapsLine(const MemoryInfo& m, uint32_t testBarHeapMb) {
  std::string line = "[renderer] memory heaps: ";
  for (uint32_t i = 0; i < m.heapCount; ++i)
    line += fmt::format("{}{} {}{}", i == 0 ? "" : ", ", i, FormatBytes(m.heapSize[i]),
                        (m.heapFlags[i] & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0 ? " device-local" : "");
  line += "; types (type:heap/flags):";
  for (uint32_t i = 0; i < m.typeCount; ++i) line += fmt::format(" {}:{}/{:X}", i, m.typeHeap[i], m.typeFlags[i]);
  if (testBarHeapMb > 0)
    line += fmt::format(" (DFMNW_TEST_BAR_HEAP_MB: CPU-mapped VRAM's heaps read as {} MB)", testBarHeapMb);
  return line + "\n";
}

// Virtual and CPU devices count as other, for which PlaceSharedMemory puts VRAM first among the
// copy places whatever its size.
uint8_t GpuKindOf(VkPhysicalDeviceType type) {
  if (type == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU) return kGpuDiscrete;
  return type == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU ? kGpuIntegrated : kGpuOther;
}

// Without a test kind `line` is left untouched. An unknown word still writes the line, naming the
// device's own kind, so deviceKind must be one of the three constants that index kPhrase.
uint8_t PlannedGpuKind(uint8_t deviceKind, const std::optional<std::string>& testKind, std::string* line) {
  if (!testKind) return deviceKind;
  uint8_t kind = deviceKind;
  if (*testKind == "discrete") kind = kGpuDiscrete;
  if (*testKind == "integrated") kind = kGpuIntegrated;
  if (*testKind == "other") kind = kGpuOther;
  static const char* const kPhrase[3] = {"a discrete", "an integrated", "another"};
  if (line != nullptr)
    *line = fmt::format("[renderer] DFMNW_TEST_GPU_KIND={}: memory planned as for {} GPU\n", *testKind,
                        kPhrase[kind]);
  return kind;
}

// The version is tested first because an older device's driverId means nothing. The texts are
// literals, so the pointer stays valid for as long as PlacementInputs holds it.
const char* ReasonAgainstImport(uint32_t apiVersion, uint32_t driverId) {
  if (apiVersion < kVulkan12) return nullptr;
  if (driverId == kDriverIntelMesa)
    return "Intel's Linux driver can't keep imported memory mapped while the write watch protects its pages (issue "
           "#2)";
  // The "GPU" is the host's own threads: a resolve they run would fault on a page protected
  // for their own submission and wait for it forever.
  if (driverId == kDriverLlvmpipe)
    return "llvmpipe's worker threads write imported guest pages that the write watch protects, and would wait for "
           "their own work";
  return nullptr;
}

}  // namespace gpu::renderer
