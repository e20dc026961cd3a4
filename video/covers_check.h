#pragma once
// The covers picture check (DFMNW_LOG_COVERS=1): a 1/8-size copy of each shown picture is
// searched for a dark box, or a dark layer that stops short of the picture's edges (a game's
// full-screen layer that doesn't cover a widened picture), and each new finding is logged once.
// The search and the finding's line are plain functions over an 8-bit luma image; the presenter
// records the small copy and hands it here after the slot's fence. Main-loop thread.

#include <vulkan/vulkan.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace video {

struct CoverSearch {
  int darkThreshold = 12;  // a luma at or below it is dark
  float minShare = 0.25f;
  float maxShare = 0.97f;
  float minDarkShare = 0.995f;
  int stripDepth = 3;
  float minLitShare = 0.5f;
  int edgeMargin = 2;
};

struct CoverBox {
  bool found = false;
  std::uint8_t kind = 0;  // 1 a box inside, 2 short at top and bottom, 3 short at the sides
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;  // right and bottom one past the last dark
  float share = 0;
  float litLeft = -1, litTop = -1, litRight = -1, litBottom = -1;  // -1: at the picture's edge
};

struct LumaImage {
  const std::uint8_t* luma = nullptr;
  int width = 0;
  int height = 0;
};

// The share of pixels brighter than the threshold in columns x0..x1 and rows y0..y1
// (inclusive), clipped to the image; 0 when nothing is left.
float LitShare(const LumaImage& image, int threshold, int x0, int x1, int y0, int y1);
CoverBox FindCoverBox(const LumaImage& image, const CoverSearch& search);

// A readback's texels (4 bytes, the target format's order) as lumas (5 G + 2 R + B) / 8.
std::vector<std::uint8_t> LumaOf(const void* pixels, std::uint32_t width, std::uint32_t height, VkFormat format);

// What the check knows of the picture it searched.
struct CoversShot {
  std::uint64_t number = 0;  // the readback's
  double seconds = 0;        // since the first covers readback
  float betweenTime = 0;     // 0 for a game frame
  std::uint32_t swapchainWidth = 0, swapchainHeight = 0;
  int smallWidth = 0, smallHeight = 0;
};

// The finding's "[covers]" line, or an empty text when it was logged before or 256 findings are.
std::string CoversFindingLine(std::set<std::string>& logged, const CoverBox& box, const CoversShot& shot);

}  // namespace video
