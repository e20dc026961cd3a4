#pragma once
// Where guest memory's buffer and the upload ring live: the device's memory as placement sees
// it, the order in which places are tried and the text that explains that order. Everything
// here is a pure function of the memory properties and the switches, so every device's plan
// can be tried in tests; guest_memory.cpp and upload_ring.cpp try the places.

#include <vulkan/vulkan.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gpu::renderer {

inline constexpr uint64_t kMb = 1ull << 20;
inline constexpr uint64_t kGuestMemoryBytes = 0x20000000;  // 512 MB
inline constexpr uint64_t kUploadRingBytes = 0xC000000;    // 192 MB
inline constexpr uint32_t kNoMemoryType = 0xFFFFFFFFu;

// The device's memory types (the first 32) and heaps. With the BAR test cap, every heap of a
// device-local host-visible type reads as the cap.
struct MemoryInfo {
  uint32_t typeCount = 0;
  uint32_t typeFlags[32] = {};
  uint32_t typeHeap[32] = {};
  uint32_t heapCount = 0;
  uint64_t heapSize[VK_MAX_MEMORY_HEAPS] = {};
  uint32_t heapFlags[VK_MAX_MEMORY_HEAPS] = {};
};
MemoryInfo ReadMemoryInfo(const VkPhysicalDeviceMemoryProperties& properties, uint32_t testBarHeapMb);

enum PlaceKind : uint8_t { kPlaceImport = 0, kPlaceVram = 1, kPlaceSystem = 2, kPlaceCached = 3 };
// "import", "copy-vram", ... or, for the ring, "ring-vram", ...; "?" for anything else.
const char* PlaceName(uint8_t kind, bool ring);

struct MemoryPlace {
  PlaceKind kind = kPlaceImport;
  uint32_t type = kNoMemoryType;  // none for import
  bool halfHeapHolds = false;
};

struct MemoryPlan {
  std::vector<MemoryPlace> places;
  std::string text;
  // Kinds already planned, and kinds without a memory type, are left out.
  void AddPlaces(const MemoryInfo& memory, uint32_t allowed, const std::vector<PlaceKind>& kinds, bool cachedFallback,
                 uint64_t size, uint64_t vramExtra);
};

inline constexpr uint8_t kGpuDiscrete = 0, kGpuIntegrated = 1, kGpuOther = 2;

struct PlacementInputs {
  uint8_t gpuKind = kGpuOther;
  bool canImport = false;
  const char* reasonAgainstImport = nullptr;
  uint32_t allowedBits = 0;
  uint8_t sharedMemory = 0;  // 0 unset, 1 "import", 2 "shadow"
  uint8_t shadowMemory = 0;  // 0 unset, 1 "vram", 2 "gtt"
  uint8_t ringMemory = 0;    // 0 unset, 1 "vram", 2 "system", 3 "cached"
};

MemoryPlan PlaceSharedMemory(const MemoryInfo& memory, const PlacementInputs& inputs);
// copyType: the guest-memory copy's type, or kNoMemoryType when imported.
MemoryPlan PlaceUploadRing(const MemoryInfo& memory, uint32_t allowed, uint32_t copyType, uint8_t ringMemory);

uint32_t MemoryTypeForKind(const MemoryInfo& memory, uint32_t allowed, uint8_t kind, bool cachedFallback);
// The first allowed type holding every wanted flag, else the first allowed type, else 0.
uint32_t FindMemoryType(const MemoryInfo& memory, uint32_t allowed, uint32_t wanted);
// The same over the device's memory as set-up read it.
uint32_t FindMemoryType(uint32_t allowed, uint32_t wanted);

// True when DFMNW_TEST_ALLOC_FAIL names the place; it says so on standard error.
bool TestRefusesAllocation(uint8_t kind, bool ring);

std::string FormatBytes(uint64_t bytes);
std::string DescribeHeapOfType(const MemoryInfo& memory, uint32_t type);
std::string FailuresText(const std::string& failures);
bool EnvEquals(const char* value, const char* word);

// The "[renderer] memory heaps: ..." line.
std::string HeapsLine(const MemoryInfo& memory, uint32_t testBarHeapMb);
uint8_t GpuKindOf(VkPhysicalDeviceType type);
// DFMNW_TEST_GPU_KIND's kind (the device's own for an unknown value) and its line.
uint8_t PlannedGpuKind(uint8_t deviceKind, const std::optional<std::string>& testKind, std::string* line);
// Why guest memory isn't imported on this driver, or null. driverId counts from Vulkan 1.2.
const char* ReasonAgainstImport(uint32_t apiVersion, uint32_t driverId);

}  // namespace gpu::renderer
