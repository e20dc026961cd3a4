// The tone table and the wrap of the final draw's shader (see tone.h).

#include "video/tone.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace video {

// The wrapped source must declare the fragment output "color", which scaleMain writes and main
// then reads back. Level 0 samples at 0.5/256 and level 1 at 255.5/256, the centres of the first
// and last texels, so the ends aren't blended or cut off.
const char* const kToneBlock = R"(
layout(set = 0, binding = 1) uniform sampler2D toneTable;
// Texel centres of the 256-entry table, linear between them.
vec3 toneOf(vec3 c) {
  vec3 t = clamp(c, 0.0, 1.0) * (255.0 / 256.0) + (0.5 / 256.0);
  return vec3(textureLod(toneTable, vec2(t.r, 0.5), 0.0).r,
              textureLod(toneTable, vec2(t.g, 0.5), 0.0).g,
              textureLod(toneTable, vec2(t.b, 0.5), 0.0).b);
}
void main() {
  scaleMain();
  color = vec4(toneOf(color.rgb), color.a);
}
)";

ToneTable BuildToneTable(int brightness, const GammaRamp* ramp) {
  ToneTable table{};
  // Positive brightness gives an exponent below 1 and lifts the middle: at 5 it is about 0.715, so
  // 0.5 becomes about 0.61; at -5 it is about 1.40 and 0.5 becomes about 0.38. Levels 0 and 1 stay
  // where they are.
  const double exponent = std::pow(0.935, brightness);
  for (int i = 0; i < 256; ++i) {
    for (int c = 0; c < 3; ++c) {
      double x = ramp != nullptr ? (*ramp)[i][c] / 1023.0 : i / 255.0;
      x = std::min(x, 1.0);
      if (brightness != 0) x = std::pow(x, exponent);
      table[i][c] = static_cast<float>(x);
    }
  }
  return table;
}

std::array<std::uint16_t, 256 * 4> ToneTableToHalf(const ToneTable& table) {
  std::array<std::uint16_t, 256 * 4> texels{};
  for (int i = 0; i < 256; ++i) {
    const __m128 rgba = _mm_setr_ps(std::clamp(table[i][0], 0.0f, 1.0f), std::clamp(table[i][1], 0.0f, 1.0f),
                                    std::clamp(table[i][2], 0.0f, 1.0f), 1.0f);
    const __m128i half = _mm_cvtps_ph(rgba, _MM_FROUND_TO_NEAREST_INT);
    // The four halves fill the low 64 bits, exactly one RGBA texel; this store needs no alignment.
    // The conversion needs a CPU with F16C.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&texels[i * 4]), half);
  }
  return texels;
}

std::string WrapWithTone(std::string_view source) {
  constexpr std::string_view kMain = "void main()";
  const std::size_t at = source.find(kMain);
  // A second match would leave a main that clashes with the one in kToneBlock. The match is on the
  // exact text, so "void main(void)" counts as none.
  if (at == std::string_view::npos || source.find(kMain, at + 1) != std::string_view::npos) return {};
  std::string wrapped;
  wrapped.reserve(source.size() + 512);
  wrapped.append(source.substr(0, at));
  wrapped.append("void scaleMain()");
  wrapped.append(source.substr(at + kMain.size()));
  wrapped.append(kToneBlock);
  return wrapped;
}

// Rounds before clamping, halves away from zero: 2.5 gives 3 and -7.2 gives -5.
int ClampBrightness(double setting) { return static_cast<int>(std::clamp(std::lround(setting), -5l, 5l)); }

bool ToneTableStale(const std::optional<ToneInputs>& built, const ToneInputs& now) {
  if (!built) return true;
  if (built->brightness != now.brightness || built->displayGamma != now.displayGamma) return true;
  // With the display gamma off the table is built without the ramp, so a new ramp changes nothing
  // in it.
  return now.displayGamma && built->rampCount != now.rampCount;
}

std::string ToneLine(const ToneInputs& inputs, const ToneTable& table) {
  std::string gamma = "off";
  if (inputs.displayGamma) {
    gamma = inputs.rampCount == 0 ? "on (no ramp from the game yet)"
                                  : "on (the game's ramp #" + std::to_string(inputs.rampCount) + ")";
  }
  char line[320];
  std::snprintf(line, sizeof line,
                "[video] tone: brightness %+d, Xbox 360 display gamma %s, cooler colors %s; 64->%.1f 128->%.1f "
                "192->%.1f (8-bit levels, red; blue %.1f %.1f %.1f)\n",
                inputs.brightness, gamma.c_str(), "off", 255 * table[64][0], 255 * table[128][0],
                255 * table[192][0], 255 * table[64][2], 255 * table[128][2], 255 * table[192][2]);
  return line;
}

}  // namespace video
