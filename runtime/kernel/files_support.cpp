/*
 * Checks host ranges, stores results in big-endian form and turns a host path's status into record
 * fields. ReadPathFacts gathers the values and StoreNetworkOpen lays them out, so a failed status
 * read reaches the record as zeros. Nothing here keeps state between calls.
 */
#include "runtime/kernel/files_support.h"

#include <cassert>
#include <cstdio>
#include <cstring>

#include "platform/file.h"
#include "runtime/cpu/guest_clock.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/status.h"

namespace kernel::files {

bool BufferFits(const void* host, uint32_t length) {
  if (host == nullptr) return length == 0;
  return HostRangeFits(host, length);
}

bool OptionalFits(const void* host, uint32_t length) {
  return host == nullptr || HostRangeFits(host, length);
}

uint32_t SetIoStatus(uint8_t* io_status, uint32_t status, uint32_t information) {
  if (io_status != nullptr) {
    StoreBig32(io_status, status);
    StoreBig32(io_status + 4, information);
  }
  return status;
}

void SetEventOf(uint32_t event) {
  if (event == 0 || !IsKernelHandle(event)) return;
  // The reference taken here keeps the event alive through Set, even if another thread closes its
  // handle meanwhile.
  EventObject* object = RetainObjectAs<EventObject>(event);
  if (object == nullptr) return;
  object->Set();
  ReleaseObject(object);
}

void CheckCompletionRoutine(const char* import_name, uint32_t routine) {
  if (routine <= 1) return;
  std::fprintf(stderr, "[file] %s with an APC completion routine (%08X) is not supported yet\n",
               import_name, routine);
  std::fflush(stderr);
  assert(false && "I/O APC routines are not implemented");
}

PathFacts ReadPathFacts(const std::filesystem::path& path, bool read_only) {
  PathFacts facts;
  platform::FileStat status;
  if (platform::StatPath(path, &status) != 0) return facts;
  facts.readable = true;
  facts.is_folder = status.is_folder;
  facts.size = status.is_folder ? 0 : status.size;
  // Size 1 gives 4096, 4096 stays 4096, 4097 gives 8192, and 0 stays 0.
  facts.allocation_size = (facts.size + 4095) / 4096 * 4096;
  // 2 s and 500 ns make 20,000,000 + 5 units before the epoch offset is added.
  facts.console_time = static_cast<uint64_t>(status.write_time_seconds * 10'000'000 +
                                             status.write_time_nanoseconds / 100 +
                                             cpu::kSystemTimeEpochOffset);
  // A file on a read-only device gets 0x81, a folder there 0x11.
  facts.attributes = (status.is_folder ? 0x10u : 0x80u) | (read_only ? 0x01u : 0u);
  return facts;
}

void StoreNetworkOpen(uint8_t* record, const PathFacts& facts) {
  // PathFacts carries a single time, so the last write fills all four slots, at offsets 0 to 24.
  for (int time = 0; time < 4; ++time) StoreBig64(record + 8 * time, facts.console_time);
  StoreBig64(record + 32, facts.allocation_size);
  StoreBig64(record + 40, facts.size);
  StoreBig32(record + 48, facts.attributes);
  StoreBig32(record + 52, 0);
}

}  // namespace kernel::files
