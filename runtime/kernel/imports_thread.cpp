// ExCreateThread and the critical-section initialisers.

#include "runtime/kernel/imports_thread.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstring>

#include "runtime/cpu/guest_thread.h"
#include "runtime/kernel/import.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/status.h"

namespace kernel {

namespace {

// Writes byte 1 and bytes 16 to 27 only; byte 0 and bytes 2 to 15 keep what the guest had there.
void InitCriticalSection(uint8_t* record, uint8_t spin_byte) {
  record[1] = spin_byte;
  // The free state is -1, not 0, as in the NT critical section.
  StoreBig32(record + 16, 0xFFFFFFFF);  // LockCount
  StoreBig32(record + 20, 0);           // RecursionCount
  std::memset(record + 24, 0, 4);       // OwningThread (host byte order)
}

}  // namespace

void InitCriticalSectionAndSpinCount(uint8_t* record, uint32_t spin_count) {
  // Rounds up to units of 256 spins, so a small count doesn't become 0: 1 and 256 both give 1, and
  // 1000 gives 1255 / 256 = 4.
  InitCriticalSection(record, static_cast<uint8_t>((uint64_t{spin_count} + 255) / 256));
}

// A spin byte of 0 is what a spin count of 0 gives above.
uint32_t RtlInitializeCriticalSection(Required<uint8_t> record) {
  InitCriticalSection(record.get(), 0);
  return 0;
}

uint32_t ExCreateThread(uint8_t* handle_out, uint32_t stack_size, uint8_t* thread_id_out,
                        uint32_t system_routine, uint32_t start_routine,
                        uint32_t start_parameter, uint32_t creation_flags) {
  // The stack size appears in this trace only; it isn't passed on to CreateGuestThread.
  std::fputs(fmt::format("[kernel] {}: {}\n", "ExCreateThread",
                         fmt::format("0x{:X}, 0x{:X}, 0x{:X}, 0x{:X}, 0x{:X}, 0x{:X}, 0x{:X}",
                                     reinterpret_cast<uintptr_t>(handle_out), stack_size,
                                     reinterpret_cast<uintptr_t>(thread_id_out),
                                     system_routine, start_routine, start_parameter,
                                     creation_flags))
                 .c_str(),
             stderr);
  cpu::GuestThreadStart start{};
  if (system_routine != 0) {
    // A system routine takes the first slot and moves the start routine to the second and its
    // parameter to the fourth. Without one, the start routine comes first, its parameter second,
    // and the fourth is 0.
    start = {system_routine, start_routine, creation_flags, start_parameter};
  } else {
    start = {start_routine, start_parameter, creation_flags, 0};
  }
  uint32_t thread_id = 0;
  GuestThreadHandle* thread = cpu::CreateGuestThread(start, &thread_id);
  // A thread that couldn't start is a failure the game can see, not a handle that never
  // signals.
  if (thread == nullptr) return kStatusNoMemory;
  // Both outputs are optional, and they are written only after the thread exists, so a failed call
  // leaves them unchanged.
  if (handle_out != nullptr) StoreBig32(handle_out, ObjectToHandle(thread));
  if (thread_id_out != nullptr) StoreBig32(thread_id_out, thread_id);
  return 0;
}

}  // namespace kernel

DFMNW_IMPORT(ExCreateThread, kernel::ExCreateThread)
DFMNW_IMPORT(RtlInitializeCriticalSection, kernel::RtlInitializeCriticalSection)
