#pragma once
// Waits for one object by handle (runtime/kernel/imports_sync.cpp) and closing guest handles
// (runtime/kernel/imports_brindle_system.cpp), for the imports of other families that wait
// or close.

#include <cstdint>

namespace kernel {

// The close NtClose performs: drops one reference of a kernel handle's object and returns 0;
// 0xFFFFFFFF for the invalid handle 0xFFFFFFFF; 0xC0000008, changing nothing, for a value
// with bit 31 that names no live object (a handle closed twice). Any other value is a fatal
// assertion. Callers that close for the game take all three answers.
uint32_t CloseGuestHandle(uint32_t handle);

// The bodies of the imports of these names (the traced entries are in namespace imports).
// `timeout` points at the guest's big-endian time-out, or is null to wait forever.
uint32_t NtWaitForSingleObjectEx(uint32_t handle, uint32_t wait_mode, bool alertable,
                                 const uint8_t* timeout);
uint32_t NtClose(uint32_t handle);

}  // namespace kernel
