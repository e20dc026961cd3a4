/*
 * Creates the upload ring's buffer, finds memory for it and reports where it went. MakeUploadRing
 * reads the placement of guest memory, so that must be settled first. It tries the plan's places
 * in order, fills the shared UploadRing from the first that works and ends in FailGpuMemory when
 * none does.
 */
#include "gpu/renderer/upload_ring.h"

#include <cstdio>
#include <string>

#include "gpu/renderer/guest_memory.h"
#include "gpu/renderer/memory_places.h"
#include "gpu/renderer/setup.h"

namespace gpu::renderer {
namespace {

const char* RingPlace(uint8_t kind) {
  if (kind == kPlaceVram) return "CPU-mapped VRAM";
  return kind == kPlaceCached ? "cached host memory" : "host memory";
}

constexpr const char* kFirmwareOptions = "\"Above 4G Decoding\" and \"Re-Size BAR\"";

}  // namespace

UploadRing& TheUploadRing() {
  static UploadRing* ring = new UploadRing();  // read by detached threads to the end
  return *ring;
}

// Empty for any GPU that isn't discrete, and when the guest memory copy is in device-local memory.
// Otherwise the wording depends on whether the ring is in system memory as well.
std::string PcieNoteLine(uint8_t gpuKind, bool copyInDeviceLocal, bool ringDeviceLocal) {
  if (gpuKind != kGpuDiscrete || copyInDeviceLocal) return {};
  if (ringDeviceLocal)
    return std::string("[renderer] note: the GPU reads guest memory over PCIe (it is in system memory); where "
                       "Resizable BAR is off, turning it on (") +
           kFirmwareOptions + " in the firmware) puts it in VRAM\n";
  return std::string("[renderer] note: the GPU reads guest memory and the upload ring over PCIe (both are in system "
                     "memory); where Resizable BAR is off, turning it on (") +
         kFirmwareOptions + " in the firmware) puts them in VRAM\n";
}

void MakeUploadRing() {
  const SharedMemoryBuffer& shared = SharedMemory();
  UploadRing& ring = TheUploadRing();
  PlacedBuffer placed;
  placed.what = "ring";
  placed.ring = true;
  placed.info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  placed.info.size = kUploadRingBytes;
  placed.info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                      VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
                      VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
  MakePlacedBuffer(placed);
  // The buffer exists before the plan is made because the plan needs the memory types the buffer
  // accepts.
  const MemoryPlan plan =
      PlaceUploadRing(shared.memory, placed.needs.memoryTypeBits, shared.type, shared.inputs.ringMemory);
  std::string failures;
  const MemoryPlace* where = nullptr;
  // The first place that takes the buffer wins. Failed tries add to failures, which is printed
  // whether or not a later place works. where points into plan.places, so plan must live as long
  // as it is used.
  for (const MemoryPlace& place : plan.places) {
    if (TryPlace(placed, shared.memory, place, failures)) {
      where = &place;
      break;
    }
  }
  if (where == nullptr) {
    std::fprintf(stderr, "[renderer] upload ring: no place could hold it (%s failed; %s)\n", failures.c_str(),
                 plan.text.c_str());
    // The lines below dereference where, so this call must not return.
    FailGpuMemory();
  }
  ring.buffer = placed.buffer;
  ring.memory = placed.memory;
  ring.mapping = placed.mapping;
  ring.type = where->type;
  ring.kind = where->kind;
  const uint32_t flags = shared.memory.typeFlags[where->type];
  std::fprintf(stderr, "[renderer] upload ring: memory type %u (flags %X)\n", where->type, flags);
  std::fprintf(stderr, "[renderer] memory: guest memory %s; upload ring in %s, memory type %u (%s)%s\n",
               shared.summary.c_str(), RingPlace(where->kind), where->type, plan.text.c_str(),
               FailuresText(failures).c_str());
  // A guest memory copy counts as being in VRAM only if it exists and is device-local. An empty
  // note prints nothing.
  std::fputs(PcieNoteLine(shared.inputs.gpuKind, shared.copy && shared.deviceLocal,
                          (flags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) != 0)
                 .c_str(),
             stderr);
}

}  // namespace gpu::renderer
