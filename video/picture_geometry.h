// Where the game's 16:9 picture goes inside the window, the 16:9 band of a wider or taller
// picture, the internal render scale for a window, the automatic scale by GPU class, and the
// size the UI lays out at. Pure arithmetic shared by the presenter, the renderer and the UI;
// only PictureArea reads state (the swapchain's size and the "Aspect Ratio" setting).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "gpu/render_scale.h"

namespace video {

using gpu::renderer::RenderScale;

// The share of the picture's width and height that the game's 16:9 view covers (1 when it
// covers all), and the picture's size in pixels.
struct PictureFit {
  float contentScaleX = 1;
  float contentScaleY = 1;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Columns [x0, x1) and rows [y0, y1) of the picture, in texels.
struct BandRect {
  int32_t x0 = 0;
  int32_t x1 = 0;
  int32_t y0 = 0;
  int32_t y1 = 0;
  friend bool operator==(const BandRect&, const BandRect&) = default;
};

// The automatic internal resolution for a class of GPU; the budget is in half levels.
struct AutoScaleChoice {
  int budget = 4;
  std::string deviceWords;
  std::string scaleText;
  std::string reason;
};

// The size the UI lays out at, in points, and the pixels a point covers.
struct UiLayout {
  float width = 0;
  float height = 0;
  float pixelsPerPointX = 1;
  float pixelsPerPointY = 1;
  uint8_t fromSwapchain = 0;
};

// A window whose width / height lies within these counts as 16:9.
inline constexpr double kNarrowestWide = 1.7689332;
inline constexpr double kWidestWide = 1.7866666;

PictureFit FitPicture(uint32_t targetWidth, uint32_t targetHeight, uint32_t aspectWidth, uint32_t aspectHeight,
                      bool fillWider, bool fillNarrower);
// For a picture shown again, whose content scales are already known.
PictureFit ScaleRect(uint32_t targetWidth, uint32_t targetHeight, uint32_t aspectWidth, uint32_t aspectHeight,
                     float contentScaleX, float contentScaleY);
BandRect BandOf(uint32_t width, uint32_t height, float contentScaleX, float contentScaleY);
// The game picture's size inside the current swapchain; (0, 0) without a window or swapchain.
std::pair<uint32_t, uint32_t> PictureArea();

RenderScale InternalSizeFor(RenderScale scale, uint32_t windowWidth, uint32_t windowHeight);
RenderScale ScaleForWindow(int xHalfLevel, int yHalfLevel, uint32_t windowWidth, uint32_t windowHeight,
                           int halfLevelBudget);
// Whole levels (1..3) for a window within a budget of x level times y level.
std::pair<int, int> ScaleLevels(uint32_t windowWidth, uint32_t windowHeight, int levelBudget);
// Half levels (2 = 1x, 3 = 1.5x, 4 = 2x, 6 = 3x) within a budget of their product.
std::pair<int, int> FitScale(uint32_t windowWidth, uint32_t windowHeight, int halfLevelBudget);
RenderScale WindowScale(uint32_t windowWidth, uint32_t windowHeight, int levelBudget);
RenderScale BestScale(RenderScale current, uint32_t windowWidth, uint32_t windowHeight, int levelBudget);

// gpuClass: 1 an Intel integrated GPU, 6 another discrete GPU, 4 otherwise.
AutoScaleChoice AutoScaleForGpu(int gpuClass);
// "2x (2560x1440)" for the choice label "2x (sharper)" at 2/1.
std::string ResolutionLabel(std::string_view choiceLabel, RenderScale scale);
// The UI's layout size in points from the window's size in points and the swapchain's in
// pixels. A swapchain with fewer pixels than the window has points (a fullscreen request the
// window system didn't grant: the window reports the asked size, the picture keeps the old one)
// is what is presented: the UI is laid out at its size, a pixel a point.
UiLayout UiLayoutSize(float windowWidth, float windowHeight, uint32_t swapchainWidth, uint32_t swapchainHeight);
// An environment override of "Screen Resolution" is never in force on this system.
int PresentScaleOverride();

}  // namespace video
