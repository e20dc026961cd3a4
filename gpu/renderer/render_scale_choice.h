#pragma once
// The render scale in force and how it is chosen, parsed, formatted and explained: from the
// Internal Resolution setting (half steps: 0 Auto, 2 1x, 3 1.5x, 4 2x, 6 3x), the GPU class's
// automatic budget and the game picture's area, or forced for the run by DFMNW_RENDER_SCALE.
// The scale is written on "dfmnw-cp" only (set-up, frame end); the settings menu's
// AutoRenderScaleFor reads only the forced flag and the forced scale, both set once.

#include <cstdint>
#include <string>

#include "gpu/render_scale.h"
#include "video/picture_geometry.h"

namespace gpu::renderer {

struct RenderScaleState {
  RenderScale inForce;        // 1x1 until set-up chooses
  bool forced = false;        // by DFMNW_RENDER_SCALE; set once, never cleared
  video::AutoScaleChoice gpuClass = video::AutoScaleForGpu(4);
  uint32_t pitchLow = 640;    // the scaled pitch range of EDRAM targets
  uint32_t pitchHigh = 1280;
};

RenderScaleState& RenderScales();
// The constant 1x1 of targets not drawn at the scale in force.
inline constexpr RenderScale kOneToOne{};

// Pure but for the GPU class's budget and DFMNW_NATIVE_SHAPE.
RenderScale ChooseRenderScale(int32_t setting, uint32_t width, uint32_t height);
RenderScale AutoRenderScaleFor(int32_t setting, uint32_t width, uint32_t height);
std::string DescribeRenderScale(int32_t setting, uint32_t width, uint32_t height);
std::string FormatScaleAxis(uint32_t num, uint32_t den);
std::string FormatScale(const RenderScale& scale);
// One axis from the start of text: a decimal number (1, 1.5, 2, 3 or 4 once rounded to half
// steps) or a ratio num/den; the outputs are written only when it reads one.
bool ParseScale(const char* text, const char** end, uint32_t* num, uint32_t* den);
// DFMNW_RENDER_SCALE's text: one axis for both, or two joined by "x" or "X", all consumed.
bool ParseRenderScale(const char* text, RenderScale* scale);
// DFMNW_SCALE_PITCH's "%u-%u"; a field that doesn't read keeps its value.
void ParseScalePitch(const char* text, uint32_t* low, uint32_t* high);
// The internal picture's size of a scale.
uint32_t InternalWidth(const RenderScale& scale);
uint32_t InternalHeight(const RenderScale& scale);

// The choice at start, with its lines: the GPU class level, the setting, DFMNW_RENDER_SCALE
// (its text, null when unset), the picture area and DFMNW_SCALE_PITCH; returns the lines.
std::string ChooseScaleAtStart(uint32_t gpuClassLevel, int32_t setting, const char* forcedText, uint32_t width,
                               uint32_t height, const char* pitchText);

}  // namespace gpu::renderer
