#pragma once
// Renderer set-up's body, once the test stand-in of testing.h has been asked, and its fatal
// memory road.

#include "gpu/renderer/renderer.h"

namespace gpu {
struct RegisterFile;
}

namespace gpu::renderer {

bool InitializeBody(RegisterFile& registers);

// No place worked for guest memory or the upload ring: a message box, then exit code 1.
[[noreturn]] void FailGpuMemory();

}  // namespace gpu::renderer
