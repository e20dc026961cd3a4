/*
 * Chooses the internal resolution as one fraction for each axis, and words the choice for the log.
 * ChooseScaleAtStart stores the GPU class, then takes the forced scale if its text parses, or else
 * asks ChooseRenderScale, which works from the setting or, on automatic, from the picture size and
 * the class's budget. AutoRenderScaleFor answers later questions the same way, with a forced scale
 * taking precedence. PlainChoice leaves the picture's shape out, so that DescribeRenderScale can
 * tell what the shape changed.
 */
#include "gpu/renderer/render_scale_choice.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>

#include "gpu/renderer/options.h"
#include "gpu/renderer/stand_ins.h"
#include "gpu/renderer/state.h"
#include "settings/store.h"

namespace gpu::renderer {
namespace {

constexpr settings::Id kInternalResolution = 18;

// Set after the forced scale is stored, so the settings menu's thread reads the scale it set.
std::atomic<bool> g_forced{false};

RenderScale HalfStepFraction(uint32_t v) {
  // v counts half steps. An even v is a whole factor and an odd one keeps the denominator 2, so
  // the fraction is in lowest terms: 4 gives 2/1 and 3 gives 3/2.
  const uint32_t n = v % 2 == 0 ? v / 2 : v;
  const uint32_t d = v % 2 == 0 ? 1 : 2;
  return {n, d, n, d};
}

uint32_t ClampedSetting(int32_t setting) {
  // The result is in half steps from 2 (1x) to 6 (3x): a setting of 1 becomes 2, and 9 becomes 6.
  // Callers test for a setting above 0 first, so automatic doesn't reach this clamp.
  if (setting <= 2) return 2;
  return setting >= 7 ? 6u : static_cast<uint32_t>(setting);
}

RenderScale PlainFractions(int x, int y) {
  // The comparison comes before the cast, because a negative step count would turn into a huge
  // unsigned one.
  const RenderScale fx = HalfStepFraction(static_cast<uint32_t>(x < 3 ? 2 : x));
  const RenderScale fy = HalfStepFraction(static_cast<uint32_t>(y < 3 ? 2 : y));
  return {fx.xNum, fx.xDen, fy.yNum, fy.yDen};
}

// The choice without the output's own shape.
RenderScale PlainChoice(int32_t setting, uint32_t width, uint32_t height) {
  if (setting > 0) return HalfStepFraction(ClampedSetting(setting));
  if (width == 0 || height == 0) return {};
  const auto [x, y] = video::FitScale(width, height, RenderScales().gpuClass.budget);
  return PlainFractions(x, y);
}

// Digits, a point and digits, an exponent: what strtod reads in its decimal form only.
const char* DecimalEnd(const char* p) {
  const char* q = p;
  if (*q == '+' || *q == '-') ++q;
  const char* digits = q;
  while (std::isdigit(static_cast<unsigned char>(*q))) ++q;
  bool any = q != digits;
  if (*q == '.') {
    const char* fraction = ++q;
    while (std::isdigit(static_cast<unsigned char>(*q))) ++q;
    any = any || q != fraction;
  }
  // Returning p itself tells the caller that there is no number. "1." and ".5" both pass, while a
  // lone sign or point doesn't.
  if (!any) return p;
  if (*q == 'e' || *q == 'E') {
    const char* e = q + 1;
    if (*e == '+' || *e == '-') ++e;
    // An exponent counts only with a digit in it: "2e" ends before the e, which the caller then
    // meets as leftover text.
    if (std::isdigit(static_cast<unsigned char>(*e))) {
      while (std::isdigit(static_cast<unsigned char>(*e))) ++e;
      q = e;
    }
  }
  return q;
}

}  // namespace

RenderScaleState& RenderScales() {
  static RenderScaleState state;
  return state;
}

RenderScale ChooseRenderScale(int32_t setting, uint32_t width, uint32_t height) {
  const bool nativeShape = RendererOptions().nativeShape;
  if (setting > 0) {
    const RenderScale f = HalfStepFraction(ClampedSetting(setting));
    return nativeShape ? video::InternalSizeFor(f, width, height) : f;
  }
  // Without a picture size there is nothing to fit, so the default scale is returned.
  if (width == 0 || height == 0) return {};
  const int budget = RenderScales().gpuClass.budget;
  const auto [x, y] = video::FitScale(width, height, budget);
  if (nativeShape) return video::ScaleForWindow(x, y, width, height, budget);
  return PlainFractions(x, y);
}

RenderScale AutoRenderScaleFor(int32_t setting, uint32_t width, uint32_t height) {
  // The acquire pairs with the release in ChooseScaleAtStart: a thread that sees true here also
  // sees the inForce written before it.
  if (g_forced.load(std::memory_order_acquire)) return RenderScales().inForce;
  return ChooseRenderScale(setting, width, height);
}

std::string DescribeRenderScale(int32_t setting, uint32_t width, uint32_t height) {
  const RenderScaleState& s = RenderScales();
  if (s.forced) return "DFMNW_RENDER_SCALE";
  const RenderScale plain = PlainChoice(setting, width, height);
  const RenderScale chosen = ChooseRenderScale(setting, width, height);
  std::string suffix;
  // Rows are compared first, so a choice that differs on both axes is described by its rows.
  if (chosen.yNum != plain.yNum || chosen.yDen != plain.yDen)
    suffix = ", the picture's own rows";
  else if (chosen.xNum != plain.xNum || chosen.xDen != plain.xDen)
    suffix = ", the picture's own columns";
  if (setting <= 0)
    return fmt::format("auto for Kelvane on {} (at most {}), a {}x{} picture{}", s.gpuClass.deviceWords,
                       s.gpuClass.scaleText, width, height, suffix);
  if (suffix.empty()) return "setting";
  return fmt::format("setting{} for a {}x{} picture", suffix, width, height);
}

std::string FormatScaleAxis(uint32_t num, uint32_t den) {
  if (den == 1) return std::to_string(num);
  const double value = static_cast<double>(num) / den;
  // Halves print exactly, as "1.5"; other fractions are rounded to four significant digits, so
  // 10/9 prints as "1.111".
  return fmt::sprintf(den == 2 ? "%g" : "%.4g", value);
}

std::string FormatScale(const RenderScale& scale) {
  return FormatScaleAxis(scale.xNum, scale.xDen) + "x" + FormatScaleAxis(scale.yNum, scale.yDen);
}

// Reads one axis, either a ratio such as "10/9" or a plain number, and sets end just past it so
// that ParseRenderScale can look for the second axis. The three outputs are written only on
// success.
bool ParseScale(const char* text, const char** end, uint32_t* num, uint32_t* den) {
  const char* start = text;
  while (std::isspace(static_cast<unsigned char>(*start))) ++start;
  const char* after = DecimalEnd(start);
  if (after == start) return false;
  // strtod over the decimal text alone: its hexadecimal, "inf" and "nan" forms never reach it.
  const double b = std::strtod(std::string(start, after).c_str(), nullptr);
  if (*after == '/') {
    const char* p = after + 1;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    uint64_t d = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
      // d stops growing once it passes 4096, so a long row of digits can't wrap round into the
      // valid range. The loop still walks to the last digit.
      if (d <= 4096) d = d * 10 + static_cast<uint64_t>(*p - '0');
      ++p;
    }
    // The numerator must be whole and the ratio between 1 and 4, so "10/9" passes while "1/2" and
    // "9/2" fail. This also limits b to 16384, which fits the cast below.
    if (d < 1 || d > 4096 || b != std::floor(b) || b < static_cast<double>(d) || b > 4.0 * static_cast<double>(d))
      return false;
    const auto n = static_cast<uint32_t>(b);
    const uint32_t g = std::gcd(n, static_cast<uint32_t>(d));
    const uint32_t rn = n / g, rd = static_cast<uint32_t>(d) / g;
    // Of the ratios that reduce to halves only 3/2 is taken, in line with the plain form below:
    // "6/4" becomes 3/2, but "10/4" becomes 5/2 and is refused.
    if (rd == 2 && rn != 3) return false;
    *num = rn;
    *den = rd;
    *end = p;
    return true;
  }
  if (!(b >= 0)) return false;
  // Numbers from 0 up to 1 are raised to 1, while negative ones were refused above.
  const double value = b < 1 ? 1 : b;
  const double twice = 2 * value;
  const double c = std::round(twice);  // halves away from zero
  // Only whole and half values pass: 1.3 doubles to 2.6, which is 0.4 from 3. The negated test
  // also refuses "1e999", which reads as infinity and makes the difference NaN.
  if (!(std::fabs(c - twice) <= 0.000001)) return false;
  // The cap is applied before the cast, as a double too large for uint32_t has no defined
  // conversion. "10" gives c = 20, which becomes 8 steps, or 4x.
  const uint32_t steps = c > 8 ? 8u : static_cast<uint32_t>(c);
  if (steps == 5 || steps == 7) return false;  // 2.5 and 3.5 aren't offered
  const RenderScale f = HalfStepFraction(steps < 2 ? 2 : steps);
  *num = f.xNum;
  *den = f.xDen;
  *end = after;
  return true;
}

bool ParseRenderScale(const char* text, RenderScale* scale) {
  RenderScale s;
  const char* p = text;
  if (!ParseScale(p, &p, &s.xNum, &s.xDen)) return false;
  // A single number serves both axes, and a second one after the x replaces the copy.
  s.yNum = s.xNum;
  s.yDen = s.xDen;
  if (*p == 'x' || *p == 'X') {
    if (!ParseScale(p + 1, &p, &s.yNum, &s.yDen)) return false;
  }
  // Leftover text refuses the whole string and leaves the caller's scale as it was: "2 " fails
  // here for its trailing space.
  if (*p != '\0') return false;
  *scale = s;
  return true;
}

void ParseScalePitch(const char* text, uint32_t* low, uint32_t* high) {
  auto field = [](const char*& p, uint32_t* out) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    uint64_t v = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
      v = v * 10 + static_cast<uint64_t>(*p++ - '0');
      // Testing after each digit keeps v far from the 64-bit limit, and a number that is too large
      // leaves its output unchanged.
      if (v > 0xFFFFFFFFu) return false;
    }
    *out = static_cast<uint32_t>(v);
    return true;
  };
  const char* p = text;
  // The low bound is stored before the dash is looked for, so "640" alone sets it and keeps the
  // high bound.
  if (!field(p, low) || *p != '-') return;
  ++p;
  field(p, high);
}

uint32_t InternalWidth(const RenderScale& scale) { return HostEdge(1280, scale.xNum, scale.xDen); }
uint32_t InternalHeight(const RenderScale& scale) { return HostEdge(720, scale.yNum, scale.yDen); }

std::string ChooseScaleAtStart(uint32_t gpuClassLevel, int32_t setting, const char* forcedText, uint32_t width,
                               uint32_t height, const char* pitchText) {
  RenderScaleState& s = RenderScales();
  // This must come before ChooseRenderScale, which reads the budget from the stored class.
  s.gpuClass = video::AutoScaleForGpu(static_cast<int>(gpuClassLevel));
  std::string lines = fmt::sprintf("[renderer] Auto internal resolution for Kelvane on %s: at most %s (%s)\n",
                                   s.gpuClass.deviceWords, s.gpuClass.scaleText, s.gpuClass.reason);
  if (forcedText != nullptr && forcedText[0] != '\0') {
    RenderScale forced;
    if (ParseRenderScale(forcedText, &forced)) {
      s.inForce = forced;
      s.forced = true;
      g_forced.store(true, std::memory_order_release);
    } else {
      // A forced text that doesn't parse is only reported; s.forced stays as it was, so the
      // setting decides below.
      lines += fmt::sprintf(
          "[renderer] DFMNW_RENDER_SCALE=%s ignored: each axis takes 1, 1.5, 2, 3 or 4 or a ratio (\"1.5\", "
          "\"3x2\", \"1x10/9\")\n",
          forcedText);
    }
  }
  if (!s.forced) s.inForce = ChooseRenderScale(setting, width, height);
  if (pitchText != nullptr) ParseScalePitch(pitchText, &s.pitchLow, &s.pitchHigh);
  // Built last because it prints the scale and the pitches settled above.
  lines += fmt::sprintf("[renderer] internal resolution %s (%ux%u, %s; surface pitches %u-%u)\n",
                        FormatScale(s.inForce), InternalWidth(s.inForce), InternalHeight(s.inForce),
                        DescribeRenderScale(setting, width, height), s.pitchLow, s.pitchHigh);
  return lines;
}

// Set-up's step: the class level read with the device's properties, the setting, the
// variables and the picture area of the moment.
void ChooseRenderScale() {
  // The picture area is read once, so the choice and its log line use the same size. An unset
  // variable arrives as null, which ChooseScaleAtStart accepts for both texts.
  const auto [width, height] = video::PictureArea();
  const std::string lines =
      ChooseScaleAtStart(TheRenderer().facts.gpuClassLevel, static_cast<int32_t>(settings::GetValue(kInternalResolution)),
                         std::getenv("DFMNW_RENDER_SCALE"), width, height, std::getenv("DFMNW_SCALE_PITCH"));
  std::fputs(lines.c_str(), stderr);
}

}  // namespace gpu::renderer
