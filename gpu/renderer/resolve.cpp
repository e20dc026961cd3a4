#include "gpu/renderer/resolve.h"

namespace gpu::renderer {

ResolveCounters& TheResolveCounters() {
  static ResolveCounters counters;
  return counters;
}

}  // namespace gpu::renderer
