// Capture requests and their queues (see frame_capture.h).

#include "video/frame_capture.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace video {
namespace {

// Turns each capture request into a future for the caller and a promise for the server. Queue is
// the one way in, and the Take functions move requests out to whoever will fulfil them.
// g_capture_lock guards the attached flag and both lists, so a request can't slip into a list
// after a detach has taken effect.
std::mutex g_capture_lock;
bool g_server_attached = false;
std::vector<CaptureRequest> g_whole_requests;
std::vector<CaptureRequest> g_region_requests;

std::future<CapturedFrame> Queue(CaptureRequest request) {
  // The future must be fetched first, because the promise leaves with the request when it is
  // queued.
  std::future<CapturedFrame> future = request.promise.get_future();
  {
    std::lock_guard<std::mutex> lock(g_capture_lock);
    if (g_server_attached) {
      (request.whole ? g_whole_requests : g_region_requests).push_back(std::move(request));
      return future;
    }
  }
  // Reached only when the request wasn't moved, so its promise is still here to answer, outside
  // the lock.
  request.promise.set_value(CapturedFrame{});
  return future;
}

float Clamp01(float value) { return std::clamp(value, 0.0f, 1.0f); }

}  // namespace

std::future<CapturedFrame> CaptureFrame() { return Queue(CaptureRequest{}); }

std::future<CapturedFrame> CaptureRegion(float left, float top, float right, float bottom) {
  CaptureRequest request;
  request.whole = false;
  // NaN compares false everywhere: treat it as 0, as clamping would leave it unchanged.
  request.left = Clamp01(left == left ? left : 0);
  request.top = Clamp01(top == top ? top : 0);
  request.right = Clamp01(right == right ? right : 0);
  request.bottom = Clamp01(bottom == bottom ? bottom : 0);
  // Catches swapped edges as well as rectangles wholly outside: left 1.2 and right 1.5 both clamp
  // to 1.
  if (!(request.left < request.right) || !(request.top < request.bottom)) {
    std::promise<CapturedFrame> empty;
    empty.set_value(CapturedFrame{});
    return empty.get_future();
  }
  return Queue(std::move(request));
}

void AttachCaptureServer(bool attached) {
  std::lock_guard<std::mutex> lock(g_capture_lock);
  g_server_attached = attached;
}

std::vector<CaptureRequest> TakeCaptureRequests() {
  std::vector<CaptureRequest> taken;
  std::lock_guard<std::mutex> lock(g_capture_lock);
  taken = std::move(g_whole_requests);
  // Makes the list empty whatever state the move left it in.
  g_whole_requests.clear();
  for (CaptureRequest& request : g_region_requests) taken.push_back(std::move(request));
  g_region_requests.clear();
  return taken;
}

namespace detail {

std::vector<CaptureRequest> TakeWholeCaptureRequests() {
  std::lock_guard<std::mutex> lock(g_capture_lock);
  std::vector<CaptureRequest> taken = std::move(g_whole_requests);
  g_whole_requests.clear();
  return taken;
}

std::vector<CaptureRequest> TakeRegionCaptureRequests() {
  std::lock_guard<std::mutex> lock(g_capture_lock);
  std::vector<CaptureRequest> taken = std::move(g_region_requests);
  g_region_requests.clear();
  return taken;
}

void ReturnWholeCaptureRequests(std::vector<CaptureRequest> requests) {
  if (requests.empty()) return;
  std::lock_guard<std::mutex> lock(g_capture_lock);
  // Newer requests go behind the returned ones: returned A, B with C queued since gives A, B, C.
  for (CaptureRequest& request : g_whole_requests) requests.push_back(std::move(request));
  g_whole_requests = std::move(requests);
}

}  // namespace detail

}  // namespace video
