// Initialisers of the data imports, chosen by the export's name.

#include "runtime/kernel/data_imports.h"

#include <atomic>
#include <cstring>
#include <limits>

#include "runtime/cpu/guest_clock.h"
#include "runtime/cpu/host_thread.h"
#include "runtime/cpu/suspend_gate.h"
#include "runtime/kernel/dispatcher.h"
#include "runtime/kernel/guest_memory.h"
#include "runtime/kernel/image_publish.h"
#include "runtime/kernel/imports_brindle.h"
#include "runtime/kernel/memory.h"

namespace kernel {
namespace {

// Guest address of the one block that the updater thread writes; 0 until InitDataImport claims it.
std::atomic<uint32_t> g_time_stamp_bundle{0};

void StoreBig16(uint8_t* host, uint16_t value) {
  value = __builtin_bswap16(value);
  std::memcpy(host, &value, 2);
}

// One relaxed store, so a reader that loads the whole word gets no half-written value; nothing
// orders it against the bundle's other fields.
void StoreBig32Atomic(uint8_t* host, uint32_t value) {
  __atomic_store_n(reinterpret_cast<uint32_t*>(host), __builtin_bswap32(value),
                   __ATOMIC_RELAXED);
}

void StoreBig64Atomic(uint8_t* host, uint64_t value) {
  __atomic_store_n(reinterpret_cast<uint64_t*>(host), __builtin_bswap64(value),
                   __ATOMIC_RELAXED);
}

}  // namespace

uint32_t TimeStampBundleAddress() { return g_time_stamp_bundle.load(std::memory_order_acquire); }

// The elapsed time is stored in 100 ns units at 0x00 and in milliseconds at 0x10: 2,500,000 ns
// gives 25,000 and 2. The millisecond field wraps after 2^32 ms, about 49.7 days.
void WriteTimeStampBundle(uint8_t* bundle, int64_t start_ns, int64_t now_ns,
                          int64_t system_time) {
  int64_t elapsed = now_ns - start_ns;
  StoreBig64Atomic(bundle + 0x00, static_cast<uint64_t>(elapsed / 100));
  StoreBig64Atomic(bundle + 0x08, static_cast<uint64_t>(system_time));
  StoreBig32Atomic(bundle + 0x10, static_cast<uint32_t>(elapsed / 1000000));
}

void TimeStampBundleThread(void*) {
  // Read once, so the address must be published before this thread starts, as InitDataImport does.
  uint8_t* bundle = HostAddress(TimeStampBundleAddress());
  int64_t start = cpu::ReadGuestNs();
  for (;;) {
    cpu::WaitWhileSuspended();
    WriteTimeStampBundle(bundle, start, cpu::ReadGuestNs(), GuestSystemTime());
    // The pause is timed on the host clock, while the fields come from the guest clock.
    int64_t now = cpu::HostMonotonicNs();
    // Capped at the largest value, as the addition would otherwise overflow.
    int64_t deadline = now > std::numeric_limits<int64_t>::max() - 1000000
                           ? std::numeric_limits<int64_t>::max()
                           : now + 1000000;
    // A sleep that returns early is followed by another for the rest of the time.
    while ((now = cpu::HostMonotonicNs()) < deadline) {
      cpu::SleepForNs(static_cast<uint64_t>(deadline - now));
    }
  }
}

bool InitDataImport(std::string_view name, uint32_t block) {
  uint8_t* host = HostAddress(block);
  // These names are known but nothing is written: their blocks stay zero.
  if (name == "VdGlobalDevice" || name == "VdGlobalXamDevice" || name == "KeCertMonitorData" ||
      name == "KeDebugMonitorData" || name == "ExEventObjectType" ||
      name == "ExTimerObjectType" || name == "ExThreadObjectType" ||
      name == "ExSemaphoreObjectType") {
    return true;
  }
  if (name == "VdGpuClockInMHz") {
    StoreBig32(host, 500);
    return true;
  }
  if (name == "VdHSIOCalibrationLock") {
    InitCriticalSectionAndSpinCount(host, 10000);
    return true;
  }
  if (name == "XboxKrnlVersion") {
    // In guest memory the four halfwords read 00 02 FF FF FF FF 80 00.
    StoreBig16(host + 0, 2);
    StoreBig16(host + 2, 0xFFFF);
    StoreBig16(host + 4, 0xFFFF);
    StoreBig16(host + 6, 0x8000);
    return true;
  }
  if (name == "ExLoadedCommandLine") {
    // 13 characters, quotes included, and the terminating NUL.
    std::memcpy(host, "\"default.xex\"", 14);
    return true;
  }
  if (name == "XexExecutableModuleHandle") {
    StoreBig32(host, ModuleRecordAddress());
    return true;
  }
  if (name == "KeTimeStampBundle") {
    uint32_t expected = 0;
    // One updater for the process: a second bundle block would only be left zero.
    if (g_time_stamp_bundle.compare_exchange_strong(expected, block)) {
      // Filled before the thread starts, so the game finds a system time there at once, with both
      // elapsed fields at 0.
      WriteTimeStampBundle(host, 0, 0, GuestSystemTime());
      cpu::StartDetachedThread("dfmnw-timestamp", TimeStampBundleThread, nullptr);
    }
    return true;
  }
  return false;
}

}  // namespace kernel
