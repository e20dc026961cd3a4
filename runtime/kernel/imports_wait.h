#pragma once
// Closing guest handles.

#include <cstdint>

namespace kernel {

// Drops one reference of a kernel handle's object and returns 0; 0xFFFFFFFF for the
// invalid handle. Any other value is a fatal assertion.
uint32_t CloseGuestHandle(uint32_t handle);

}  // namespace kernel
