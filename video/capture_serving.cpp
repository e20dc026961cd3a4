// A frame's capture requests (see capture_serving.h).

#include "video/capture_serving.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "video/vulkan_context.h"

namespace video {
namespace {

// A promise takes its value only once, so the answered requests are removed at once and no later
// step can answer them again.
void AnswerEmpty(std::vector<CaptureRequest>& requests) {
  for (CaptureRequest& request : requests) request.promise.set_value(CapturedFrame{});
  requests.clear();
}

// Requests that share a fraction get the same pixel boundary, so neighbouring rectangles neither
// overlap nor leave a gap. Half of 5 pixels is 2.5, which becomes 3.
std::uint32_t Scale(float fraction, std::uint32_t size) {
  return static_cast<std::uint32_t>(std::floor(double(fraction) * size + 0.5));
}

}  // namespace

// With `hdr` set and `readable` not, whole pictures are kept and rectangles are answered empty, as
// those are read from the swapchain image. The result has to end in AnswerFrameCaptures or
// GiveBackFrameCaptures, or its promises stay without an answer.
FrameCaptures TakeFrameCaptures(bool hasPicture, bool readable, bool hdr) {
  FrameCaptures captures;
  captures.whole = detail::TakeWholeCaptureRequests();
  captures.regions = detail::TakeRegionCaptureRequests();
  if (!hasPicture || !(readable || hdr)) AnswerEmpty(captures.whole);
  if (!hasPicture || !readable) AnswerEmpty(captures.regions);
  return captures;
}

void GiveBackFrameCaptures(FrameCaptures& captures) {
  detail::ReturnWholeCaptureRequests(std::move(captures.whole));
  // A moved-from vector isn't guaranteed to be empty, so it is cleared explicitly.
  captures.whole.clear();
  // A rectangle is asked for a given moment: it isn't carried to a later frame.
  AnswerEmpty(captures.regions);
}

VkRect2D CapturePictureRect(VkExtent2D swapchain, VkExtent2D picture) {
  // Works on one axis, in signed 64-bit because the difference can be negative. With outer 1920
  // and inner 1280, `from` is 320 and the size 1280. With outer 1000 and inner 1200, `from` is
  // -100, the end 1100 is cut to 1000, and the result is offset 0, size 1000.
  auto place = [](std::uint32_t outer, std::uint32_t inner, std::int32_t& offset, std::uint32_t& size) {
    const std::int64_t from = (std::int64_t(outer) - std::int64_t(inner)) / 2;
    const std::int64_t begin = from < 0 ? 0 : from;
    const std::int64_t end = std::min<std::int64_t>(from + inner, outer);
    offset = static_cast<std::int32_t>(begin);
    size = end > begin ? static_cast<std::uint32_t>(end - begin) : 0;
  };
  VkRect2D rect{};
  place(swapchain.width, picture.width, rect.offset.x, rect.extent.width);
  place(swapchain.height, picture.height, rect.offset.y, rect.extent.height);
  return rect;
}

bool CaptureRequestRect(VkRect2D picture, const CaptureRequest& request, VkRect2D& out) {
  // The fractions were clamped when the request was made.
  const std::uint32_t x0 = Scale(request.left, picture.extent.width);
  // For a picture 1280 wide at offset 320, the fractions 0.25 and 0.75 give 320 and 960, so the
  // rectangle starts at 640 and is 640 wide.
  const std::uint32_t x1 = Scale(request.right, picture.extent.width);
  const std::uint32_t y0 = Scale(request.top, picture.extent.height);
  const std::uint32_t y1 = Scale(request.bottom, picture.extent.height);
  // Different fractions can still round to one pixel: 0.5 and 0.5002 of 1280 are both 640. `out`
  // is left untouched then.
  if (x0 >= x1 || y0 >= y1) return false;
  out.offset = {picture.offset.x + std::int32_t(x0), picture.offset.y + std::int32_t(y0)};
  out.extent = {x1 - x0, y1 - y0};
  return true;
}

void RecordFrameCaptures(VkCommandBuffer commands, FrameCaptures& captures, VkRect2D picture,
                         CaptureSource whole, CaptureSource regions, VkImageLayout layout) {
  // Sized before the early return, so that each region has a readback at its own index even when
  // nothing is recorded.
  captures.regionReadbacks.assign(captures.regions.size(), Readback{});
  if (picture.extent.width == 0 || picture.extent.height == 0) return;
  // One copy serves all whole-picture requests. RecordReadback's result isn't needed, since a
  // failure leaves the readback empty.
  if (!captures.whole.empty())
    RecordReadback(commands, whole.image, layout, whole.format, picture, captures.wholeReadback);
  for (std::size_t i = 0; i < captures.regions.size(); ++i) {
    VkRect2D rect{};
    if (CaptureRequestRect(picture, captures.regions[i], rect))
      RecordReadback(commands, regions.image, layout, regions.format, rect, captures.regionReadbacks[i]);
  }
}

// The wait has no timeout, so the commands that signal `fence` must have been submitted before
// this is called.
void AnswerFrameCaptures(FrameCaptures& captures, VkFence fence) {
  bool waited = false;
  auto wait = [&] {
    const VulkanContext* context = GetVulkanContext();
    if (waited || context == nullptr || fence == VK_NULL_HANDLE) return;
    vkWaitForFences(context->device, 1, &fence, VK_TRUE, UINT64_MAX);
    waited = true;
  };
  if (!captures.whole.empty()) {
    CapturedFrame picture;
    if (captures.wholeReadback.buffer != VK_NULL_HANDLE) {
      wait();
      picture = ReadbackToRgb(captures.wholeReadback);
    }
    // Every request gets the same picture, so it can't be moved into the first one.
    for (CaptureRequest& request : captures.whole) request.promise.set_value(picture);
  }
  // Adds empty readbacks when RecordFrameCaptures didn't run, so the loop can index them and those
  // regions get an empty capture.
  captures.regionReadbacks.resize(captures.regions.size());
  for (std::size_t i = 0; i < captures.regions.size(); ++i) {
    CapturedFrame part;
    if (captures.regionReadbacks[i].buffer != VK_NULL_HANDLE) {
      wait();
      part = ReadbackToRgb(captures.regionReadbacks[i]);
    }
    captures.regions[i].promise.set_value(std::move(part));
  }
  // Drops the answered promises, so a second call finds nothing to answer.
  captures = FrameCaptures{};
}

}  // namespace video
