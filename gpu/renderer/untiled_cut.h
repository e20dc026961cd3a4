#pragma once
// The pieces of a draw's area that the window offset and split screen decide: the guest
// scissor, the cut of an untiled draw to its viewport with its result code, and guest edges
// as host pixels. "dfmnw-cp" only; the registers are the draw's.

#include <cstdint>

#include "gpu/register_file.h"
#include "gpu/render_scale.h"
#include "gpu/renderer/passes.h"

namespace gpu::renderer {

struct EdramTarget;

// Guest pixels; right and bottom exclusive.
struct Edges {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  friend bool operator==(const Edges&, const Edges&) = default;
};
// Host pixels, as a pass's area is.
using HostBox = PassArea;

enum class ViewportCutResult : uint32_t {
  Cut = 0,
  ClippingOff = 1,
  NoViewportTransform = 2,
  ReadPast = 3,
  NotApplied = 4,
};

// A signed 15-bit field.
inline int32_t Signed15(uint32_t bits) { return static_cast<int32_t>(bits << 17) >> 17; }

// The window scissor (offset unless disabled) within the screen scissor.
Edges ScissorRect(const RegisterFile& registers);

// The draw's area cut to its viewport, or the whole target with the code that says why.
Edges ViewportCut(const RegisterFile& registers, EdramTarget* const targets[5], int32_t width, int32_t height,
                  ViewportCutResult* code);

// Guest edges at the render scale, edges at or below 0 becoming 0.
HostBox ToHostRect(const RenderScale& scale, const Edges& edges);

// Whether two boxes adjoin along a whole edge.
bool SharesEdge(const HostBox& a, const HostBox& b);

}  // namespace gpu::renderer
