// Start-up's entry into the GPU write guard over guest physical memory.
#pragma once

namespace gpu::guard {

// Sets the guard up before any guest code runs. Nothing to set up yet in this build.
void Init();

}  // namespace gpu::guard
