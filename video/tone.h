#pragma once
// The tone stage: Brightness and the game's display gamma ramp as one lookup in a 256-entry
// table a channel, folded into the final draw of the post-processing chain by wrapping its
// fragment shader. These are the table, its half-float texels, the wrap and the rules of when
// the table is rebuilt; all pure, so the CPU references of the tests use them too.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "video/display_gamma.h"

namespace video {

// Entry i: the output level (0..1) of 8-bit level i for red, green and blue.
using ToneTable = std::array<std::array<float, 3>, 256>;

// x = the ramp's level / 1023 (or i / 255 without one), at most 1, then x^(0.935^brightness).
ToneTable BuildToneTable(int brightness, const GammaRamp* ramp);
// 256 RGBA half floats, each channel clamped to 0..1 and alpha 1.0: 2,048 bytes.
std::array<std::uint16_t, 256 * 4> ToneTableToHalf(const ToneTable& table);

// Appended by WrapWithTone: the table's sampler at binding 1, toneOf and the new main.
extern const char* const kToneBlock;
// The source's one "void main()" renamed "void scaleMain()" and kToneBlock appended; empty
// when the source has none or more than one.
std::string WrapWithTone(std::string_view source);

// What the table was last built from.
struct ToneInputs {
  int brightness = 0;
  bool displayGamma = false;
  std::uint64_t rampCount = 0;
};
// The Brightness setting clamped to -5..5.
int ClampBrightness(double setting);
// Off when the display gamma is off and Brightness is 0.
inline bool ToneWanted(int brightness, bool displayGamma) { return displayGamma || brightness != 0; }
// Rebuilt when never built, when Brightness or the switch changed, or, with the display gamma
// on, when the game's ramp count moved.
bool ToneTableStale(const std::optional<ToneInputs>& built, const ToneInputs& now);

// "[video] tone: brightness +0, Xbox 360 display gamma on (no ramp from the game yet), cooler
// colors off; 64->64.0 ... (8-bit levels, red; blue ...)\n".
std::string ToneLine(const ToneInputs& inputs, const ToneTable& table);

}  // namespace video
