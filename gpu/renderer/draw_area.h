#pragma once
// A draw's area in guest pixels, its host scissor, and the viewport folded into the vertex
// shader's posScale. Every EDRAM target is one host image of the whole surface, so the guest
// viewport is mapped onto the whole target and the area only limits the scissor (and, with
// the window offset in use, the pass). "dfmnw-cp" only.

#include <cstdint>

#include "gpu/register_file.h"
#include "gpu/render_scale.h"
#include "gpu/renderer/untiled_cut.h"

namespace gpu::renderer {

struct EdramTarget;

struct WindowOffsetXY {
  int32_t x = 0;
  int32_t y = 0;
};

// With the window offset in use (tiling on, multisampled, register 0x2205 bit 16), the
// negated offset of register 0x2080; otherwise (0, 0).
WindowOffsetXY WindowOffset(const RegisterFile& registers, bool tiling);
bool WindowOffsetInUse(const RegisterFile& registers, bool tiling);

// The smallest guest width and height of the present targets, and the scale of the last
// present one in the order colour 0-3, depth (1/1 without any).
struct TargetExtent {
  int32_t width = 0;
  int32_t height = 0;
  RenderScale scale;
};
TargetExtent ExtentOf(EdramTarget* const targets[5]);

// Steps 1 and 2 of the area: the scissor (or the viewport cut with the window offset in use)
// clamped to the targets' size. `code` gets the cut's result (NotApplied without the offset).
Edges ClampedArea(const RegisterFile& registers, bool windowOffsetInUse, EdramTarget* const targets[5],
                  int32_t width, int32_t height, ViewportCutResult* code);
// The area a draw on those targets would get.
Edges DrawArea(const RegisterFile& registers, bool windowOffsetInUse, EdramTarget* const targets[5]);

// Steps 3 to 5, with the window offset in use and a cut code other than NotApplied: the
// restart over the open pass, the untiled-area lines and the targets' untiled records.
// `attached` has bit k for colour slot k and bit 4 for depth taken from the open pass.
void CutUntiledArea(const RegisterFile& registers, ViewportCutResult& code, EdramTarget* const targets[5],
                    uint32_t attached, const TargetExtent& extent, uint64_t vertexKey, uint64_t pixelKey,
                    Edges& area);

inline bool Empty(const Edges& e) { return e.right <= e.left || e.bottom <= e.top; }

struct DrawViewport {
  float xScale = 1, xOffset = 0, yScale = 1, yOffset = 0, zScale = 1, zOffset = 0;
};
// From PA_CL_VTE_CNTL's enables, the vertex window offset and the pixel-centre convention.
DrawViewport ViewportOf(const RegisterFile& registers);

struct HostViewport {
  float x = 0, y = 0, width = 0, height = 0, minDepth = 0, maxDepth = 1;
};
// The whole target in host pixels, with the depth range clamped to 0..1.
HostViewport HostViewportOf(const DrawViewport& viewport, const TargetExtent& extent);
// (2 sx / w, 2 sy / h, 2 ox / w - 1, 2 oy / h - 1).
void PosScale(const DrawViewport& viewport, int32_t width, int32_t height, float out[4]);

}  // namespace gpu::renderer
