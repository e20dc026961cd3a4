#pragma once
// Present checks: at chosen times (DFMNW_CHECK_PRESENT_SEC) the shown swapchain image is read
// back and saved as build/present_check_N.ppm (and, with DFMNW_CHECK_PRESENT_HDR=1 on a 10-bit
// swapchain, as a PFM of linear light); UI shots take the same road. The rules and the pixel
// conversions are plain functions over buffers so that every swapchain format can be tested
// without a display that offers it. Main-loop thread.

#include <vulkan/vulkan.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace video {

// DFMNW_CHECK_PRESENT_SEC: comma-separated seconds, each read like atof; null gives none.
std::vector<double> PresentCheckTimes(const char* text);
// DFMNW_CHECK_PRESENT_KIND: "between" 1, "real" 2, anything else 0.
int PresentCheckKind(const char* text);

struct PresentCheckState {
  std::vector<double> times;
  int kind = 0;  // 0 any frame, 1 in-between pictures only, 2 new game pictures only
  bool started = false;
  double start = 0;
  std::uint64_t frames = 0;
  std::size_t next = 0;
  int uiShots = 0;
  bool hdrDump = false;
};

enum class ShotKind { kNone, kCheck, kUiShot };
struct ShotChoice {
  ShotKind kind = ShotKind::kNone;
  int number = 0;
};

// One frame recorded through the chain: whether it takes a present check or a UI shot.
// `betweenTime` is the shown in-between picture's time (0 for a game frame), `fresh` whether a
// picture was handed over this frame. `shotRequested` is asked only when no check is due.
ShotChoice ChooseShot(PresentCheckState& state, double nowSeconds, float betweenTime, bool fresh, bool readable,
                      const std::function<bool()>& shotRequested);

// A PQ-encoded BT.2020 colour (each 0..1) as sRGB bytes of BT.709 primaries, paper white at 1.
std::array<std::uint8_t, 3> PqToSrgb8(float r, float g, float b, float paperWhiteNits);
// The same colour in linear BT.709 light, 1 at paper white, unclamped.
std::array<float, 3> PqToLinear709(float r, float g, float b, float paperWhiteNits);

// Readback pixels (4 bytes a texel, or 8 for R16G16B16A16_SFLOAT) as packed R, G, B bytes.
// `pq`: the half floats hold HDR10 values. Empty for formats a swapchain here can't have.
std::vector<std::uint8_t> ShownPixelsToRgb(const void* pixels, std::uint32_t width, std::uint32_t height,
                                           VkFormat format, bool pq, float paperWhiteNits);
// A 10-bit readback as a PFM file's bytes: linear BT.709 light over the paper white, rows from
// the bottom up. Empty for other formats.
std::vector<std::uint8_t> ShownPixelsToPfm(const void* pixels, std::uint32_t width, std::uint32_t height,
                                           VkFormat format, float paperWhiteNits);
bool IsTenBitFormat(VkFormat format);
bool IsBgr8Format(VkFormat format);

// "P6" header and bytes to `path`, written whole (platform::WriteFileWhole); false with errno set
// when it can't be written, the earlier file then left as it was.
bool WritePpm(const std::string& path, std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgb);

// " (an in-between picture at T)" or " (a game frame[, shift S])"; a frame that showed no game
// picture (the installer screen, a notice before the first frame) " (no game picture, the UI alone)".
std::string ShownPictureText(bool picture, float betweenTime, float shift);

// Told the path of every saved present check and UI shot (the renderer's occlusion counts).
using FrameSavedListener = void (*)(const char* path);
void SetFrameSavedListener(FrameSavedListener listener);
void NoteFrameSaved(const char* path);

}  // namespace video
