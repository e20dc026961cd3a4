// The post-processing chain in a window: the front scenario's known picture handed over as the
// command processor does and captured from a 1920x1080 window, against the same chain on the
// CPU: the 9-fetch bicubic at Sharpening 0.3 alone (the anti-aliasing and the display gamma off
// by their switches), or after the anti-aliasing and before the tone (both on, the defaults).
#include <gtest/gtest.h>

#include <string>

#include "settings/descriptor.h"
#include "settings/store.h"
#include "tests/support/front_picture.h"
#include "tests/support/window_session.h"
#include "tests/video/frame_road.h"
#include "tests/video/post_reference.h"
#include "video/swapchain.h"
#include "video/tone.h"
#include "video/video_output.h"

namespace {

using post_reference::Band;
using post_reference::Picture;
using post_reference::Rgb;
using testing::internal::CaptureStdout;

using namespace frame_road;

Picture Known() {
  Picture p;
  p.width = kWidth;
  p.height = kHeight;
  for (std::uint32_t y = 0; y < kHeight; ++y)
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const std::array<std::uint8_t, 3> t = test_support::KnownPixel(x, y);
      p.texels.push_back({t[0] / 255.0f, t[1] / 255.0f, t[2] / 255.0f});
    }
  return p;
}

// The largest difference of the capture from the CPU's chain, in 8-bit levels.
int Worst(const video::CapturedFrame& frame, const Picture& source, bool tone) {
  EXPECT_EQ(frame.width, 1920u);
  EXPECT_EQ(frame.height, 1080u);
  if (frame.rgb.size() != std::size_t(1920) * 1080 * 3) return 255;
  const video::ToneTable identity = video::BuildToneTable(0, nullptr);
  int worst = 0;
  for (int y = 0; y < 1080; ++y)
    for (int x = 0; x < 1920; ++x) {
      Rgb want = post_reference::Scaled(source, Band{}, post_reference::Scale::kBicubic, 0.3f, (x + 0.5f) / 1920,
                                        (y + 0.5f) / 1080);
      if (tone) want = post_reference::Toned(identity, want);
      for (int ch = 0; ch < 3; ++ch) {
        const int got = frame.rgb[(std::size_t(y) * 1920 + x) * 3 + ch];
        worst = std::max(worst, std::abs(got - static_cast<int>(std::lround(std::clamp(want[ch], 0.0f, 1.0f) * 255))));
      }
    }
  return worst;
}

TEST(VideoWindowChain, TheKnownPictureThroughTheChainEqualsTheCpusChain) {
  test_support::WindowSession session;
  ASSERT_TRUE(session.Started());
  CaptureStdout();  // where the validation layer reports
  ASSERT_TRUE(video::Init());
  ASSERT_EQ(video::SwapchainExtent().width, 1920u);
  ASSERT_EQ(video::SwapchainExtent().height, 1080u);
  const std::array<std::uint32_t, 6> fetch = WriteBuffer({false, false, 2, 0, 1, 2});
  const Picture known = Known();

  // Run twice by ctest: with DFMNW_AA=off and DFMNW_DISPLAY_GAMMA=off, and with their defaults (on).
  const bool aa = settings::GetValue(settings::ids::kAntiAliasing) != 0;
  const bool tone = settings::GetValue(settings::ids::kDisplayGamma) != 0;
  EXPECT_EQ(aa, tone) << "both switches or neither";
  std::future<video::CapturedFrame> shown = video::CaptureFrame();
  SwapFrom(fetch);
  PumpUntilAnswered({&shown});
  EXPECT_LE(Worst(shown.get(), aa ? post_reference::AntiAliased(known, Band{}) : known, tone), 2);
  video::Shutdown();
  test_support::ExpectNoValidationErrors();
}

}  // namespace
