// The covers picture check (see covers_check.h).

#include "video/covers_check.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace video {
namespace {

// Coordinates aren't checked: callers clip them or stay within the image's bounds.
std::uint8_t At(const LumaImage& image, int x, int y) { return image.luma[std::size_t(y) * image.width + x]; }

}  // namespace

float LitShare(const LumaImage& image, int threshold, int x0, int x1, int y0, int y1) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, image.width - 1);
  y1 = std::min(y1, image.height - 1);
  if (x1 < x0 || y1 < y0) return 0;
  std::size_t lit = 0;
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) lit += At(image, x, y) > threshold;
  }
  // Both ends are inclusive, hence the + 1 on each side.
  return static_cast<float>(lit) / static_cast<float>(std::size_t(x1 - x0 + 1) * (y1 - y0 + 1));
}

// Walks from the centre to the first brighter pixel in four directions, sorts the rectangle by
// which sides stop short of the image's edge, then confirms that it is dark throughout and lit
// just outside. Any failed test returns a box with `found` false.
CoverBox FindCoverBox(const LumaImage& image, const CoverSearch& s) {
  CoverBox box;
  const int w = image.width, h = image.height;
  if (w < 16 || h < 16) return box;
  const auto dark = [&](int x, int y) { return At(image, x, y) <= s.darkThreshold; };
  const int cx = w / 2, cy = h / 2;
  // The walks start here, so only a dark area that contains the centre can be found.
  if (!dark(cx, cy)) return box;
  // These starting values stand when a walk meets no brighter pixel before the edge.
  int l = 0, r = w - 1, t = 0, b = h - 1;
  for (int x = cx - 1; x >= 0; --x) {
    if (!dark(x, cy)) { l = x + 1; break; }
  }
  for (int x = cx + 1; x < w; ++x) {
    if (!dark(x, cy)) { r = x - 1; break; }
  }
  for (int y = cy - 1; y >= 0; --y) {
    if (!dark(cx, y)) { t = y + 1; break; }
  }
  for (int y = cy + 1; y < h; ++y) {
    if (!dark(cx, y)) { b = y - 1; break; }
  }
  const int m = s.edgeMargin;
  // A side within the margin counts as touching the edge. With a width of 240 and a margin of 2,
  // `l` of 0 or 1 and `r` of 238 or 239 are at the edge, while 2 and 237 are short.
  const bool shortLeft = l >= m, shortTop = t >= m, shortRight = r < w - m, shortBottom = b < h - m;
  std::uint8_t kind = 0;
  if (shortLeft && shortTop && shortRight && shortBottom) {
    kind = 1;
  } else if (shortTop && shortBottom && !shortLeft && !shortRight) {
    kind = 2;
  } else if (shortLeft && shortRight && !shortTop && !shortBottom) {
    kind = 3;
  } else {
    // Other combinations, such as one short side or three, aren't reported.
    return box;
  }
  // Full-width rows 17 to 117 of a 240 × 135 image are 240 * 101 / 32400, about 0.75, which the
  // default limits accept.
  const float share = static_cast<float>(double(r - l + 1) * (b - t + 1) / (double(w) * h));
  if (share < s.minShare || share > s.maxShare) return box;
  std::size_t darkCount = 0, sampled = 0;
  // The walks saw only the centre row and column, so this looks for lit content in the rest, at
  // every second pixel both ways. That 240 × 101 area gives 120 * 51 = 6120 samples, and at a
  // minimum share of 0.995 up to 30 of them may be lit.
  for (int y = t; y <= b; y += 2) {
    for (int x = l; x <= r; x += 2) {
      darkCount += dark(x, y);
      ++sampled;
    }
  }
  if (static_cast<double>(darkCount) < s.minDarkShare * static_cast<double>(sampled)) return box;
  // The strips outside the box leave out a tenth of its length at each end, so what lies near the
  // corners doesn't count. LitShare clips a strip that is deeper than the space left beside the
  // box.
  const int u = (r - l) / 10, v = (b - t) / 10, d = s.stripDepth;
  if (shortLeft) box.litLeft = LitShare(image, s.darkThreshold, l - d, l - 1, t + v, b - v - 1);
  if (shortRight) box.litRight = LitShare(image, s.darkThreshold, r + 1, r + d, t + v, b - v - 1);
  if (shortTop) box.litTop = LitShare(image, s.darkThreshold, l + u, r - u - 1, t - d, t - 1);
  if (shortBottom) box.litBottom = LitShare(image, s.darkThreshold, l + u, r - u - 1, b + 1, b + d);
  // Sides at the picture's edge keep -1 and are skipped. If the surroundings are dark too, the box
  // can't be told from a dark scene; a new CoverBox is returned because this one already holds lit
  // shares.
  for (const float lit : {box.litLeft, box.litTop, box.litRight, box.litBottom}) {
    if (lit >= 0 && lit < s.minLitShare) return CoverBox{};
  }
  box.found = true;
  box.kind = kind;
  box.left = l;
  box.top = t;
  box.right = r + 1;
  box.bottom = b + 1;
  box.share = share;
  return box;
}

std::vector<std::uint8_t> LumaOf(const void* pixels, std::uint32_t width, std::uint32_t height, VkFormat format) {
  const bool bgr = format == VK_FORMAT_B8G8R8A8_UNORM || format == VK_FORMAT_B8G8R8A8_SRGB;
  const auto* texels = static_cast<const std::uint8_t*>(pixels);
  std::vector<std::uint8_t> luma(std::size_t(width) * height);
  for (std::size_t i = 0; i < luma.size(); ++i) {
    const std::uint8_t* t = texels + i * 4;
    const unsigned red = bgr ? t[2] : t[0], blue = bgr ? t[0] : t[2];
    // The weights add up to 8, so white gives 255 * 8 / 8 = 255 and the sum always fits a byte.
    // Pure green gives 159, pure red 63 and pure blue 31.
    luma[i] = static_cast<std::uint8_t>((5u * t[1] + 2u * red + blue) / 8);
  }
  return luma;
}

std::string CoversFindingLine(std::set<std::string>& logged, const CoverBox& box, const CoversShot& shot) {
  if (!box.found || logged.size() >= 256) return {};
  // Edges are compared in steps of a fiftieth of the picture, so a box that shifts by a pixel
  // usually isn't logged as new. At a width of 240, edges 30 and 31 both give 6, while 33 gives 7.
  const auto fiftieths = [](int edge, int size) { return std::lround(edge * 50.0 / size); };
  std::string key = fmt::format("{},{},{},{},{},{}x{},{}", fiftieths(box.left, shot.smallWidth),
                                fiftieths(box.top, shot.smallHeight), fiftieths(box.right, shot.smallWidth),
                                fiftieths(box.bottom, shot.smallHeight), shot.betweenTime != 0 ? 1 : 0,
                                shot.swapchainWidth, shot.swapchainHeight, box.kind);
  // The key holds the rounded edges, whether the picture is an in-between one, the swapchain size
  // and the kind; time and number are left out, as they would make every finding new.
  if (!logged.insert(std::move(key)).second) return {};
  static constexpr const char* kKinds[] = {"", "a dark box inside the picture",
                                           "a dark layer short of the picture's edges",
                                           "a full-screen layer short of the picture's edges"};
  const auto lit = [](float share) {
    return share < 0 ? std::string("its edge") : fmt::format("{:.0f}%", share * 100);
  };
  const std::string between =
      shot.betweenTime != 0 ? fmt::format(", an in-between picture at {:.3f}", shot.betweenTime) : std::string();
  // The box is in pixels of the 1/8-size copy, so the positions in the line come in steps of 8.
  const int left = box.left * 8, top = box.top * 8, right = box.right * 8, bottom = box.bottom * 8;
  return fmt::format(
      "[covers] picture: {} at present {} ({:.2f} s{}): [{},{})x[{},{}) of {}x{} px ({:.0f}% of it; short by left "
      "{} top {} right {} bottom {} px), lit just outside it: left {} top {} right {} bottom {}\n",
      kKinds[box.kind <= 3 ? box.kind : 0], shot.number, shot.seconds, between, left, right, top, bottom,
      shot.swapchainWidth, shot.swapchainHeight, box.share * 100, left, top,
      static_cast<long long>(shot.swapchainWidth) - right, static_cast<long long>(shot.swapchainHeight) - bottom,
      lit(box.litLeft), lit(box.litTop), lit(box.litRight), lit(box.litBottom));
}

}  // namespace video
