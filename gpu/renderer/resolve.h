#pragma once
// Resolves: a copy-mode draw copies a rectangle of an EDRAM target back into guest memory in
// the destination's tiled format, then queues the clears the copy control asks for. Draw
// hands every such draw to Resolve. "dfmnw-cp" only.

#include <cstdint>

namespace gpu::renderer {

// Since the start; the frame statistics read them.
struct ResolveCounters {
  uint64_t resolves = 0;
  uint64_t droppedShadowGuestParts = 0;  // an identical pending deferred shadow resolve
  uint64_t untiledReadPast = 0;
  uint64_t deferredShadowResolves = 0;
  uint64_t scaledHostBytes = 0;
  uint64_t dispatches = 0;
};
ResolveCounters& TheResolveCounters();

}  // namespace gpu::renderer
