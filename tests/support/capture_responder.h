#pragma once
// Stands in for the presenter in tests of code that asks for captures: while it exists,
// capture requests queue, and its own thread answers them with the picture it holds (a
// rectangle cut from it as the presenter would), late, never, or by breaking the promise.

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "video/frame_capture.h"

namespace test_support {

// A width × height picture whose pixel (x, y) is (x, y, x + y) modulo 256.
inline video::CapturedFrame GradientPicture(std::uint32_t width, std::uint32_t height) {
  video::CapturedFrame picture;
  picture.width = width;
  picture.height = height;
  picture.rgb.resize(std::size_t(width) * height * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &picture.rgb[(std::size_t(y) * width + x) * 3];
      p[0] = std::uint8_t(x);
      p[1] = std::uint8_t(y);
      p[2] = std::uint8_t(x + y);
    }
  }
  return picture;
}

// The part of a picture that a rectangle asks for: each fraction scaled to pixels and rounded
// to the nearest (halves up); empty when empty in either direction.
inline video::CapturedFrame CropPicture(const video::CapturedFrame& picture, float left, float top,
                                        float right, float bottom) {
  auto scale = [](float fraction, std::uint32_t size) {
    return static_cast<std::uint32_t>(std::floor(double(fraction) * size + 0.5));
  };
  const std::uint32_t x0 = scale(left, picture.width), x1 = scale(right, picture.width);
  const std::uint32_t y0 = scale(top, picture.height), y1 = scale(bottom, picture.height);
  video::CapturedFrame part;
  if (x0 >= x1 || y0 >= y1) return part;
  part.width = x1 - x0;
  part.height = y1 - y0;
  for (std::uint32_t y = y0; y < y1; ++y) {
    const std::uint8_t* row = &picture.rgb[(std::size_t(y) * picture.width + x0) * 3];
    part.rgb.insert(part.rgb.end(), row, row + std::size_t(part.width) * 3);
  }
  return part;
}

class CaptureResponder {
 public:
  enum class Mode { kAnswer, kNever, kBreak };

  explicit CaptureResponder(video::CapturedFrame picture = {}) : picture_(std::move(picture)) {
    video::AttachCaptureServer(true);
    thread_ = std::thread([this] { Run(); });
  }
  ~CaptureResponder() {
    stop_ = true;
    thread_.join();
    video::AttachCaptureServer(false);
    // Requests still queued, and those held unanswered, end with a broken promise.
    video::TakeCaptureRequests();
  }
  CaptureResponder(const CaptureResponder&) = delete;
  CaptureResponder& operator=(const CaptureResponder&) = delete;

  void SetPicture(video::CapturedFrame picture) {
    std::lock_guard<std::mutex> lock(lock_);
    picture_ = std::move(picture);
  }
  void SetMode(Mode mode) { mode_ = mode; }
  // Answers wait this long after the request is taken.
  void SetDelay(std::chrono::milliseconds delay) { delay_ms_ = delay.count(); }
  int Answered() const { return answered_; }
  int Taken() const { return taken_; }

 private:
  void Run() {
    while (!stop_) {
      std::vector<video::CaptureRequest> requests = video::TakeCaptureRequests();
      if (requests.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      taken_ += static_cast<int>(requests.size());
      if (delay_ms_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_.load()));
      for (video::CaptureRequest& request : requests) {
        switch (mode_.load()) {
          case Mode::kNever:
            kept_.push_back(std::move(request));  // never answered while the responder lives
            break;
          case Mode::kBreak:
            break;  // the promise dies here
          case Mode::kAnswer: {
            std::lock_guard<std::mutex> lock(lock_);
            request.promise.set_value(
                request.whole ? picture_
                              : CropPicture(picture_, request.left, request.top, request.right,
                                            request.bottom));
            ++answered_;
            break;
          }
        }
      }
    }
  }

  std::mutex lock_;
  video::CapturedFrame picture_;
  std::atomic<Mode> mode_{Mode::kAnswer};
  std::atomic<long long> delay_ms_{0};
  std::atomic<int> answered_{0};
  std::atomic<int> taken_{0};
  std::atomic<bool> stop_{false};
  std::vector<video::CaptureRequest> kept_;
  std::thread thread_;
};

}  // namespace test_support
