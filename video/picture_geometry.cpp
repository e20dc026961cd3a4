/*
 * Turns window sizes into picture sizes and render scales. FitPicture picks the content scales,
 * SizeFor turns them into pixels, and BandOf applies such scales to a picture to find its 16:9
 * part. The scale functions pick a level per axis, and ScaleForWindow and WindowScale then widen
 * one axis through InternalSizeFor for windows outside the 16:9 range, keeping the unwidened scale
 * when the widened one breaks the budget. Budgets come in two units: whole levels in ScaleLevels,
 * WindowScale and BestScale, half levels in ScaleForWindow and FitScale.
 */
#include "video/picture_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include <fmt/format.h>

#include "settings/descriptor.h"
#include "settings/store.h"
#include "video/swapchain.h"
#include "video/video_output.h"

namespace video {
namespace {

constexpr uint32_t kBaseWidth = 1280;
constexpr uint32_t kBaseHeight = 720;

enum class Shape { Wide169, Narrow, Wide };

// Both limits count as 16:9, so 1366x768 (1.7786) is Wide169 while 1920x1200 (1.6) is Narrow. The
// height must not be zero; callers test for that first.
Shape ShapeOf(uint32_t width, uint32_t height) {
  const double aspect = static_cast<double>(width) / height;
  if (aspect < kNarrowestWide) return Shape::Narrow;
  if (aspect > kWidestWide) return Shape::Wide;
  return Shape::Wide169;
}

bool SizedAndNot169(uint32_t width, uint32_t height) {
  return width != 0 && height != 0 && ShapeOf(width, height) != Shape::Wide169;
}

// Host pixels of a guest edge at num/den; a texel axis (den above 2) rounds through halves.
uint32_t HostEdge(uint32_t edge, uint32_t num, uint32_t den) {
  const uint64_t n = num, q = den;
  // Rounds to the nearest pixel with exact halves going down: 5 at 3/6 is 2.5 and gives (30 + 5) /
  // 12 = 2. Denominators 1 and 2 round up instead.
  if (q >= 3) return static_cast<uint32_t>((2 * edge * n + q - 1) / (2 * q));
  return static_cast<uint32_t>((edge * n + q - 1) / q);
}

// u / base in lowest terms, or 1/1 when u doesn't exceed the base.
std::pair<uint32_t, uint32_t> Widened(uint32_t needed, uint32_t base) {
  if (needed <= base) return {1, 1};
  // Reducing loses nothing: 1600 over 720 becomes 20/9, and HostEdge(720, 20, 9) gives 1600 again.
  const uint32_t divisor = std::gcd(needed, base);
  return {needed / divisor, base / divisor};
}

// Half levels to fractions: 3 becomes 3/2 and 4 becomes 2/1. Levels under 2 are raised to 2, so no
// axis goes below 1x.
RenderScale FromHalfLevels(int xHalfLevel, int yHalfLevel) {
  auto axis = [](int level) -> std::pair<uint32_t, uint32_t> {
    const uint32_t v = static_cast<uint32_t>(std::max(level, 2));
    return v % 2 == 0 ? std::pair<uint32_t, uint32_t>{v / 2, 1} : std::pair<uint32_t, uint32_t>{v, 2};
  };
  const auto [xn, xd] = axis(xHalfLevel);
  const auto [yn, yd] = axis(yHalfLevel);
  return {xn, xd, yn, yd};
}

PictureFit SizeFor(uint32_t a, uint32_t b, uint32_t x, uint32_t c, float scaleX, float scaleY) {
  PictureFit fit{scaleX, scaleY, 0, 0};
  // Exact comparison works because FitPicture leaves both scales at literal 1 when nothing is
  // filled. A 1920x1200 target then gets min(1.667, 1.5) = 1.5, a 1920x1080 picture.
  if (scaleX == 1 && scaleY == 1) {
    // The largest x:c rectangle, boxed.
    const double s = std::min(static_cast<double>(b) / c, static_cast<double>(a) / x);
    fit.width = static_cast<uint32_t>(x * s);
    fit.height = static_cast<uint32_t>(c * s);
    return fit;
  }
  // The aspect of the whole picture, including what lies outside the 16:9 view. Neither scale may
  // be zero.
  const double o = (static_cast<double>(x) / c) * scaleY / scaleX;
  const double fullWidthHeight = a / o;
  fit.width = b < fullWidthHeight ? static_cast<uint32_t>(std::lround(o * b)) : a;
  fit.height = static_cast<uint32_t>(std::lround(std::min(static_cast<double>(b), fullWidthHeight)));
  // Float rounding can leave the picture a pixel short on either axis. Snapping to the target
  // avoids a thin uncovered strip along the edge.
  if (fit.width + 1 >= a && fit.height + 1 >= b) {
    fit.width = a;
    fit.height = b;
  }
  return fit;
}

// An edge rounded to 1/256 texel first, then to a whole texel with halves going down.
int32_t BandEdge(double edge) {
  // The content scale is a float, so an edge meant to be 240.5 can arrive slightly above it. The
  // fine rounding removes that error before the half is sent down to 240.
  const double fine = std::round(edge * 256.0) / 256.0;
  return static_cast<int32_t>(std::ceil(fine - 0.5));
}

}  // namespace

PictureFit FitPicture(uint32_t a, uint32_t b, uint32_t x, uint32_t c, bool fillWider, bool fillNarrower) {
  float scaleX = 1, scaleY = 1;
  if (a != 0 && b != 0) {
    const float l = static_cast<float>(a) / static_cast<float>(b);
    const float f = static_cast<float>(x) / static_cast<float>(c);
    // A window within about 1% of the aspect keeps both scales at 1 and is boxed. At 3440x1440 the
    // ratio 2.389 passes the limit, and scaleX becomes 1.778 / 2.389 = 0.744.
    if (fillWider && l > f * 1.01f) {
      scaleX = f / l;
    } else if (fillNarrower && l < f / 1.01f) {
      // A window narrower than 4:3 is filled only to 4:3.
      scaleY = (l < 1.332f ? 1.3333334f : l) / f;
    }
  }
  return SizeFor(a, b, x, c, scaleX, scaleY);
}

PictureFit ScaleRect(uint32_t a, uint32_t b, uint32_t x, uint32_t c, float scaleX, float scaleY) {
  return SizeFor(a, b, x, c, scaleX, scaleY);
}

// A 1720x720 picture with scaleX 0.744186 gets columns 220 to 1500, a 1280-wide band. An axis with
// scale 1 keeps its full range.
BandRect BandOf(uint32_t width, uint32_t height, float scaleX, float scaleY) {
  BandRect band{0, static_cast<int32_t>(width), 0, static_cast<int32_t>(height)};
  if (scaleX < 1) {
    band.x0 = BandEdge((1.0 - scaleX) * width / 2.0);
    band.x1 = BandEdge((1.0 + scaleX) * width / 2.0);
  }
  if (scaleY < 1) {
    band.y0 = BandEdge((1.0 - scaleY) * height / 2.0);
    band.y1 = BandEdge((1.0 + scaleY) * height / 2.0);
  }
  return band;
}

std::pair<uint32_t, uint32_t> PictureArea() {
  const VkExtent2D extent = SwapchainExtent();
  if (!HasWindow() || extent.width == 0 || extent.height == 0) return {0, 0};
  const bool fill = settings::GetValue(settings::ids::kAspectRatio) == 0;
  const PictureFit fit = FitPicture(extent.width, extent.height, kBaseWidth, kBaseHeight, fill, fill);
  return {fit.width, fit.height};
}

// Only the x fraction of the argument is read and it serves both axes, so callers pass a square
// scale. At 2/1 a 1920x1200 window needs 1200 * 2560 / 1920 = 1600 rows, giving 2/1 by 20/9.
RenderScale InternalSizeFor(RenderScale scale, uint32_t w, uint32_t h) {
  const uint32_t n = scale.xNum, q = scale.xDen;
  RenderScale out{n, q, n, q};
  if (w == 0 || h == 0) return out;
  const Shape shape = ShapeOf(w, h);
  if (shape == Shape::Wide169) return out;
  const uint32_t hostWidth = HostEdge(kBaseWidth, n, q);
  const uint32_t hostHeight = HostEdge(kBaseHeight, n, q);
  if (shape == Shape::Narrow) {
    const auto needed = static_cast<uint32_t>(std::lround(static_cast<double>(h) * hostWidth / w));
    std::tie(out.yNum, out.yDen) = Widened(std::max(hostHeight, needed), kBaseHeight);
  } else {
    const auto needed = static_cast<uint32_t>(std::lround(static_cast<double>(w) * hostHeight / h));
    std::tie(out.xNum, out.xDen) = Widened(std::max(hostWidth, needed), kBaseWidth);
  }
  return out;
}

RenderScale ScaleForWindow(int xHalfLevel, int yHalfLevel, uint32_t w, uint32_t h, int budget) {
  const RenderScale plain = FromHalfLevels(xHalfLevel, yHalfLevel);
  if (!SizedAndNot169(w, h)) return plain;
  const bool narrow = ShapeOf(w, h) == Shape::Narrow;
  const RenderScale base = narrow ? RenderScale{plain.xNum, plain.xDen, plain.xNum, plain.xDen}
                                  : RenderScale{plain.yNum, plain.yDen, plain.yNum, plain.yDen};
  const RenderScale widened = InternalSizeFor(base, w, h);
  // The half-level budget test without fractions: (2 * xNum / xDen) * (2 * yNum / yDen) <= budget.
  // For 2/1 by 20/9 and budget 16 that is 160 against 144, so the plain scale is returned, itself
  // not tested against the budget.
  const uint64_t product = 4ull * widened.xNum * widened.yNum;
  const uint64_t allowed = static_cast<uint64_t>(widened.xDen) * widened.yDen * static_cast<uint64_t>(std::max(budget, 0));
  return product <= allowed ? widened : plain;
}

std::pair<int, int> ScaleLevels(uint32_t w, uint32_t h, int budget) {
  auto level = [](uint32_t edge, uint32_t per) { return std::clamp(static_cast<int>((edge + per - 1) / per), 1, 3); };
  int x = level(w, kBaseWidth);
  int y = level(h, kBaseHeight);
  // Narrow windows count 810 rows a level: 1536 rows make level 2 here, where 720 would make 3.
  if (w != 0 && h != 0 && ShapeOf(w, h) == Shape::Narrow) y = level(h, 810);
  // Lowers the larger level, x on a tie: 3x3 under budget 4 goes to 2x3, then 2x2. It stops at 1x1
  // even if the budget is smaller.
  while (x * y > budget && (x > 1 || y > 1)) {
    if (x >= y) --x;
    else --y;
  }
  return {x, y};
}

std::pair<int, int> FitScale(uint32_t w, uint32_t h, int budget) {
  // A budget of 9 admits 3x3, so only the half-level loop below reduces anything.
  auto [xl, yl] = ScaleLevels(w, h, 9);
  int x = xl * 2, y = yl * 2;
  // Steps 6 to 4 to 3 to 2, passing over 5 (2.5x). From 6x6 under budget 16 the loop goes to 4x6
  // and ends at 4x4.
  auto lower = [](int v) { return v >= 5 ? 4 : v == 4 ? 3 : 2; };
  while (!(budget >= x * y) && !(x <= 2 && y < 3)) {
    if (x < y) y = lower(y);
    else x = lower(x);
  }
  return {x, y};
}

RenderScale WindowScale(uint32_t w, uint32_t h, int budget) {
  const auto [x, y] = ScaleLevels(w, h, budget);
  if (SizedAndNot169(w, h)) {
    const auto n = static_cast<uint32_t>(ShapeOf(w, h) == Shape::Narrow ? x : y);
    const RenderScale widened = InternalSizeFor({n, 1, n, 1}, w, h);
    const uint64_t allowed = static_cast<uint64_t>(std::max(budget, 0)) * widened.xDen * widened.yDen;
    if (allowed >= static_cast<uint64_t>(widened.xNum) * widened.yNum) return widened;
  }
  return {static_cast<uint32_t>(x), 1, static_cast<uint32_t>(y), 1};
}

RenderScale BestScale(RenderScale current, uint32_t w, uint32_t h, int budget) {
  if (w == 0 || h == 0) return current;
  const RenderScale window = WindowScale(w, h, budget);
  // Compares window.x * window.y with current.x * current.y by cross-multiplying the denominators.
  // On a tie the current scale stays.
  const uint64_t windowProduct = static_cast<uint64_t>(window.xNum) * window.yNum * current.xDen * current.yDen;
  const uint64_t currentProduct = static_cast<uint64_t>(current.xNum) * current.yNum * window.xDen * window.yDen;
  return windowProduct < currentProduct ? window : current;
}

// The budgets are products of half levels: 16 is 4 by 4 (2x2), 9 is 3 by 3 (1.5x1.5) and 4 is 2 by
// 2 (1x1).
AutoScaleChoice AutoScaleForGpu(int gpuClass) {
  if (gpuClass >= 6)
    return {16, "a discrete GPU", "2x2",
            "Nightwake's 6 host pixels per guest pixel over Kelvane's ~1.4x GPU time a pixel"};
  if (gpuClass >= 4)
    return {9, "an integrated GPU", "1.5x1.5",
            "an M1 Pro in Kelvane's free roam at 2560x1440 is GPU-bound at 2x2, 16-18 ms a frame and windows "
            "under 60 fps, and holds 60 fps at 1.5x1.5 with 12-14 ms"};
  return {4, "this GPU", "1x1", "where Nightwake keeps 1x1 (iPhones and iPads), Kelvane does too"};
}

std::string ResolutionLabel(std::string_view choiceLabel, RenderScale scale) {
  // A label without " (" is kept whole, since find then returns npos.
  const std::string_view label = choiceLabel.substr(0, choiceLabel.find(" ("));
  return fmt::format("{} ({}x{})", label, HostEdge(kBaseWidth, scale.xNum, scale.xDen),
                     HostEdge(kBaseHeight, scale.yNum, scale.yDen));
}

UiLayout UiLayoutSize(float a, float b, uint32_t width, uint32_t height) {
  UiLayout layout{a, b, 1, 1, 0};
  if (a <= 0 || b <= 0 || width == 0 || height == 0) return layout;
  // Fewer pixels than points: never laid out beyond what is presented.
  const float k = std::max(1.0f, static_cast<float>(std::max(width, height)) / std::max(a, b));
  const float pointsWide = width / k, pointsHigh = height / k;
  // Differences up to two points are taken as rounding and keep the window's size. A 1440x900
  // window over a 2560x1440 swapchain gives 1440x810, so the swapchain's shape wins.
  if (std::fabs(pointsWide - a) > 2 || std::fabs(pointsHigh - b) > 2) {
    layout.width = pointsWide;
    layout.height = pointsHigh;
    layout.fromSwapchain = 1;
  }
  layout.pixelsPerPointX = width / layout.width;
  layout.pixelsPerPointY = height / layout.height;
  return layout;
}

int PresentScaleOverride() { return 0; }

}  // namespace video
