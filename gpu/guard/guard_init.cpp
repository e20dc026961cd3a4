#include "gpu/guard/guard_init.h"

namespace gpu::guard {

void Init() {}

}  // namespace gpu::guard
