// The write guard's entry points while the guard isn't built: no page is ever watched, so
// writes go straight through and the counters stay zero.

#include <cstring>

#include "gpu/guard/guard.h"

namespace gpu::guard {

void Init() {}

bool OnHostFault(std::uintptr_t, bool, std::uintptr_t) { return false; }

std::atomic<uint8_t> StallRequested{0};

ThreadState& CurrentThreadState() {
  thread_local ThreadState state;
  return state;
}

void WriteGuestMemory(void* destination, const void* source, size_t length) {
  std::memcpy(destination, source, length);
}

void GuardedWrite(void* host, size_t length, Writer writer, void* context) { writer(host, length, context); }

Stats Statistics() { return {}; }

}  // namespace gpu::guard
