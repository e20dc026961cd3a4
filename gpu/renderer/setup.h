#pragma once
// Renderer set-up's body, once the test stand-in of testing.h has been asked.

namespace gpu {
struct RegisterFile;
}

namespace gpu::renderer {

bool InitializeBody(RegisterFile& registers);

}  // namespace gpu::renderer
