#pragma once
// Where the renderer's pictures meet the presenter. The renderer (on "dfmnw-cp") hands over
// GPU pictures, game frames and in-between pictures, or a host-memory picture converted from
// the guest front buffer; the presenter takes at most one waiting picture a frame. A newer
// picture of the same kind replaces a waiting one, which is counted and never shown.
// Lock order: the presenter mutex before the hand-over mutex; the queue mutex is never taken
// while the hand-over mutex is held.

#include <vulkan/vulkan.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace video {

struct HandedPicture {
  VkImage image = VK_NULL_HANDLE;  // null when only a host-memory picture waits
  VkImage floatImage = VK_NULL_HANDLE;
  VkImageView floatView = VK_NULL_HANDLE;
  std::uint32_t width = 0, height = 0;
  std::uint32_t guestWidth = 0, guestHeight = 0;  // 0: the image's own size
  std::int64_t vblank = 0;
  float time = 0;  // a game frame's shift, or an in-between picture's fraction of the interval
  std::uint64_t readyTime = 0;
  bool waiting = false;
  std::uint64_t sequence = 0;
};

struct HandOver {
  HandedPicture game;
  HandedPicture between;
  std::vector<std::uint32_t> hostPixels;  // 0xFF000000 | R << 16 | G << 8 | B, sized by `game`
  std::uint64_t sequence = 0;
  std::atomic<std::uint64_t> gameReplaced{0};
  std::atomic<std::uint64_t> betweenReplaced{0};
};

HandOver& TheHandOver();
std::mutex& HandOverMutex();
// Held by the presenter from taking a picture until its frame is submitted.
std::mutex& PresenterMutex();

// inBetweenTime != 0 hands over an in-between picture (shift ignored), else a game frame.
void SubmitFrontImage(VkImage image, std::uint32_t width, std::uint32_t height, std::uint32_t guestWidth,
                      std::uint32_t guestHeight, float inBetweenTime, float shift, std::uint64_t readyTime,
                      VkImage floatImage, VkImageView floatView);

// A swap's front buffer (fetch: the six dwords of texture fetch constant 0), converted in host
// memory and handed over as a game frame; the first call logs the "first front buffer" line.
// A buffer that doesn't fit guest memory is refused and logged once.
void NoteFrontBuffer(const uint32_t* fetch, uint32_t width, uint32_t height);

// Withdraws an image the renderer is about to destroy from every place that holds it.
void ForgetImage(VkImage image);

// vkQueueWaitIdle on the shared queue under the queue mutex; nothing before the device exists.
void WaitQueueIdle();

// What the presenter takes in a frame: the waiting picture with the lower sequence number.
struct TakenPicture {
  bool taken = false;
  bool between = false;
  HandedPicture picture;
  std::vector<std::uint32_t> hostPixels;  // a host-memory game frame
};
TakenPicture TakeHandedPicture();

}  // namespace video
