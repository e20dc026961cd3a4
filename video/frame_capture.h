#pragma once
// Copies of the presented picture for other threads: the bug report's screenshot and the
// frame tap's rectangles. A request returns at once with a future. Requests queue under the
// capture mutex while a server is attached (the presenter, which answers them with the next
// picture it shows); with none attached, as in a run without a window, each request is
// answered at once with an empty capture.

#include <cstdint>
#include <future>
#include <vector>

namespace video {

// 3 bytes a pixel (red, green, blue), rows from the top without padding. Empty: no bytes and
// a size of 0 by 0.
struct CapturedFrame {
  std::vector<std::uint8_t> rgb;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The whole picture of the next presented frame.
std::future<CapturedFrame> CaptureFrame();

// The rectangle of the next presented picture whose edges lie at these fractions of it
// (0, 0, 1, 1 is the whole picture). Each fraction is clamped to 0..1; a rectangle that is then
// empty in either direction is answered at once with an empty capture.
std::future<CapturedFrame> CaptureRegion(float left, float top, float right, float bottom);

// The frame tap's name for CaptureRegion.
inline std::future<CapturedFrame> CaptureFrameTimed(float left, float top, float right, float bottom) {
  return CaptureRegion(left, top, right, bottom);
}

// A pending request, as its server takes it.
struct CaptureRequest {
  bool whole = true;  // false: the rectangle below (fractions already clamped)
  float left = 0, top = 0, right = 1, bottom = 1;
  std::promise<CapturedFrame> promise;
};

// While attached, requests queue for the server; detaching leaves queued requests queued.
void AttachCaptureServer(bool attached);

// Takes every pending request: the whole-picture ones first, then the rectangles, each in
// the order asked.
std::vector<CaptureRequest> TakeCaptureRequests();

namespace detail {
// The presenter's takes, each queue under the capture mutex on its own, and the whole-picture
// requests of a frame given up, put back ahead of those asked since.
std::vector<CaptureRequest> TakeWholeCaptureRequests();
std::vector<CaptureRequest> TakeRegionCaptureRequests();
void ReturnWholeCaptureRequests(std::vector<CaptureRequest> requests);
}  // namespace detail

}  // namespace video
