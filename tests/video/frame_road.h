#pragma once
// What the window tests of the frame road share: the front buffer in a guest-memory fixture,
// its hand-over from a second thread as the command processor does, the pump's passes until
// captures are answered, and the comparison of a capture with the buffer's conversion.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <initializer_list>
#include <thread>
#include <vector>

#include "runtime/kernel/guest_memory.h"
#include "tests/support/front_picture.h"
#include "video/frame_capture.h"
#include "video/front_buffer.h"
#include "video/hand_over.h"
#include "video/video_output.h"

namespace frame_road {

inline constexpr std::uint32_t kBuffer = 0x00100000;  // physical
inline constexpr std::uint32_t kWidth = 1280, kHeight = 720;

inline bool Ready(const std::future<video::CapturedFrame>& future) {
  return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Passes until every future is answered; each pass that has a new picture presents it.
inline void PumpUntilAnswered(std::initializer_list<const std::future<video::CapturedFrame>*> futures) {
  for (int pass = 0; pass < 500; ++pass) {
    bool all = true;
    for (const auto* future : futures) all = all && Ready(*future);
    if (all) return;
    ASSERT_TRUE(video::PumpFrame());
  }
  FAIL() << "a capture was never answered";
}

// The known picture written in a layout at kBuffer; its fetch words.
inline std::array<std::uint32_t, 6> WriteBuffer(const test_support::FrontLayout& layout) {
  test_support::WriteFrontBuffer(layout, kWidth, kHeight, kernel::HostAddress(0xA0000000 + kBuffer));
  return test_support::FrontFetch(layout, kBuffer, kWidth);
}

// As the command processor does: the swap's front buffer from its own thread.
inline void SwapFrom(const std::array<std::uint32_t, 6>& fetch) {
  std::thread([&] { video::NoteFrontBuffer(fetch.data(), kWidth, kHeight); }).join();
}

inline std::vector<std::uint32_t> Converted(const std::array<std::uint32_t, 6>& fetch) {
  std::vector<std::uint32_t> pixels;
  EXPECT_TRUE(video::ConvertFrontBuffer(fetch.data(), kWidth, kHeight, kernel::HostAddress(0xA0000000),
                                        kernel::kPhysicalSize, pixels));
  return pixels;
}

// The number of pixels of a whole-picture capture that differ from the conversion and from
// the known picture.
struct Differences {
  std::size_t fromConversion = 0;
  std::size_t fromKnown = 0;
};
inline Differences Compare(const video::CapturedFrame& frame, const std::vector<std::uint32_t>& converted) {
  Differences d;
  EXPECT_EQ(frame.width, kWidth);
  EXPECT_EQ(frame.height, kHeight);
  if (frame.rgb.size() != std::size_t(kWidth) * kHeight * 3) return {kWidth * kHeight, kWidth * kHeight};
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const std::uint8_t* got = &frame.rgb[(std::size_t(y) * kWidth + x) * 3];
      const std::uint32_t want = converted[std::size_t(y) * kWidth + x];
      if (got[0] != std::uint8_t(want >> 16) || got[1] != std::uint8_t(want >> 8) || got[2] != std::uint8_t(want))
        ++d.fromConversion;
      const std::array<std::uint8_t, 3> known = test_support::KnownPixel(x, y);
      if (got[0] != known[0] || got[1] != known[1] || got[2] != known[2]) ++d.fromKnown;
    }
  }
  return d;
}

}  // namespace frame_road
