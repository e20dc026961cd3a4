#pragma once
// Waits for one object by handle, and closing guest handles.

#include <cstdint>

namespace kernel {

// Drops one reference of a kernel handle's object and returns 0; 0xFFFFFFFF for the
// invalid handle. Any other value is a fatal assertion.
uint32_t CloseGuestHandle(uint32_t handle);

// The bodies of the imports of these names (the traced entries are in namespace imports).
// `timeout` points at the guest's big-endian time-out, or is null to wait forever.
uint32_t NtWaitForSingleObjectEx(uint32_t handle, uint32_t wait_mode, bool alertable,
                                 const uint8_t* timeout);
uint32_t NtClose(uint32_t handle);

}  // namespace kernel
