#pragma once
// Wide-screen views: the game renders for 16:9, and a window of another shape gives a view
// scale (the main loop's, every frame). The game is told the aspect ratio, the 3D views'
// render targets are widened, the viewport and the front-end matrix are scaled, and the
// renderer reads the scales back. The scale is one 64-bit atomic word: the main loop writes it
// while game threads and the renderer read it.

#include <cstdint>

#include "runtime/cpu/ppc_context.h"

namespace patches {

inline constexpr uint32_t kAspectRatio = 0x820103C0;     // float
inline constexpr uint32_t kViewTable = 0x82C723A0;       // a record a view: the target's pointer first
inline constexpr uint32_t kViewRecordBytes = 480;
inline constexpr uint32_t kFrontEndMatrixSent = 0x82C65274;  // float; 0 sends the matrix again

// Clamps x to 0.1..1 and y to 0.5..1, keeps them (a line when either changed) and writes the
// aspect ratio y × 16/9 / x to the game.
void SetViewScale(float x, float y);
float ViewScaleX();
float ViewScaleY();
// Whether the view-target hook has run.
bool IsViewWidened();
// The last front-end matrix scales; 0 until the hook has run.
float FrontEndScaleX();
float FrontEndScaleY();
// The renderer asks once: always true.
bool WideScreenSupported();

// The replacement of 0x82505248: f1..f4 the viewport's x, y, width and height.
void ScaleViewport(PPCContext& ctx, uint8_t* base);

// Applies DFMNW_FE_RESEND as start-up does and forgets the views seen, the front-end scales
// and the line count; the scale goes back to 1 and 1.
void ApplyFrontEndResendSwitch(const char* value);

}  // namespace patches
