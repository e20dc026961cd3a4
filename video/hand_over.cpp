// The picture hand-over (see hand_over.h) and the host-memory fallback of a swap.

#include "video/hand_over.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "runtime/kernel/guest_memory.h"
#include "video/front_buffer.h"
#include "video/presenter.h"
#include "video/refresh_grid.h"
#include "video/video_output.h"
#include "video/video_state.h"
#include "video/vulkan_context.h"

namespace video {
namespace {

HandOver g_hand_over;
std::mutex g_hand_over_mutex;
std::mutex g_presenter_mutex;

// Writes every 60th converted picture (numbers 0, 60, 120 and so on) as a binary PPM when
// DFMNW_DUMP_FRAMES names a folder. The counter has no lock, and NoteFrontBuffer calls this before
// taking the hand-over mutex, so it relies on a single calling thread.
void DumpFrame(const std::vector<std::uint32_t>& pixels, std::uint32_t width, std::uint32_t height) {
  static const char* const folder = std::getenv("DFMNW_DUMP_FRAMES");
  static std::uint32_t counter = 0;
  if (folder == nullptr) return;
  const std::uint32_t n = counter++;
  if (n % 60 != 0) return;
  char path[4096];
  std::snprintf(path, sizeof path, "%s/frame_%05u.ppm", folder, n);
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return;
  std::fprintf(file, "P6\n%u %u\n255\n", width, height);
  std::vector<std::uint8_t> row(std::size_t(width) * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t p = pixels[std::size_t(y) * width + x];
      // PPM wants the bytes as R, G, B: the pixel 0xFF102030 becomes 10 20 30 in hex, and its top
      // byte is dropped.
      row[x * 3 + 0] = std::uint8_t(p >> 16);
      row[x * 3 + 1] = std::uint8_t(p >> 8);
      row[x * 3 + 2] = std::uint8_t(p);
    }
    std::fwrite(row.data(), 1, row.size(), file);
  }
  std::fclose(file);
}

}  // namespace

HandOver& TheHandOver() { return g_hand_over; }
std::mutex& HandOverMutex() { return g_hand_over_mutex; }
std::mutex& PresenterMutex() { return g_presenter_mutex; }

// The slot borrows the Vulkan handles without owning them. The renderer must call ForgetImage
// before it destroys an image handed over here.
void SubmitFrontImage(VkImage image, std::uint32_t width, std::uint32_t height, std::uint32_t guestWidth,
                      std::uint32_t guestHeight, float inBetweenTime, float shift, std::uint64_t readyTime,
                      VkImage floatImage, VkImageView floatView) {
  const bool between = inBetweenTime != 0;
  if (!between && !HasWindow()) return;
  std::lock_guard lock(g_hand_over_mutex);
  HandOver& h = g_hand_over;
  HandedPicture& slot = between ? h.between : h.game;
  if (slot.waiting) ++(between ? h.betweenReplaced : h.gameReplaced);
  // Both slots draw from one counter, which lets TakeHandedPicture restore the order across them.
  slot.sequence = ++h.sequence;
  // A GPU game frame replaces a host-memory one too. Pixels left here would be handed out along
  // with this image, and ForgetImage would take them for a picture still waiting.
  if (!between) {
    h.hostPixels.clear();
    h.hostPixels.shrink_to_fit();
  }
  slot.image = image;
  slot.floatImage = floatImage;
  slot.floatView = floatView;
  slot.width = width;
  slot.height = height;
  slot.guestWidth = guestWidth;
  slot.guestHeight = guestHeight;
  slot.vblank = LastVblank();
  slot.time = between ? inBetweenTime : shift;
  slot.readyTime = readyTime;
  slot.waiting = true;
  Counters().handedOver.fetch_add(1, std::memory_order_relaxed);
}

void NoteFrontBuffer(const uint32_t* fetch, uint32_t width, uint32_t height) {
  static bool noted = false;  // the renderer's thread only
  if (!noted) {
    noted = true;
    std::fprintf(stderr, "[video] first front buffer: %ux%u, fetch %08X %08X %08X %08X %08X %08X, window %s\n",
                 width, height, fetch[0], fetch[1], fetch[2], fetch[3], fetch[4], fetch[5],
                 HasWindow() ? "yes" : "no");
  }
  if (!HasWindow()) return;
  // Conversion and dump run before the lock is taken, so the presenter isn't held up while pixels
  // are copied.
  std::vector<std::uint32_t> pixels;
  const std::uint8_t* view = kernel::HostAddress(kernel::kPhysicalViews[0]);
  if (!ConvertFrontBuffer(fetch, width, height, view, kernel::kPhysicalSize, pixels)) {
    static bool refused = false;
    if (!refused) {
      refused = true;
      std::fprintf(stderr, "[video] front buffer %ux%u at %08X doesn't fit guest memory: not shown\n", width,
                   height, FrontBufferAddress(fetch));
    }
    return;
  }
  DumpFrame(pixels, width, height);
  std::lock_guard lock(g_hand_over_mutex);
  HandOver& h = g_hand_over;
  if (h.game.waiting) ++h.gameReplaced;
  h.game.sequence = ++h.sequence;
  h.hostPixels = std::move(pixels);
  // It supersedes a waiting GPU frame: that frame's image must not be shown at this size.
  h.game.image = VK_NULL_HANDLE;
  h.game.floatImage = VK_NULL_HANDLE;
  h.game.floatView = VK_NULL_HANDLE;
  h.game.width = width;
  h.game.height = height;
  h.game.guestWidth = h.game.guestHeight = 0;
  h.game.vblank = LastVblank();
  h.game.waiting = true;
  Counters().handedOver.fetch_add(1, std::memory_order_relaxed);
}

void ForgetImage(VkImage image) {
  if (image == VK_NULL_HANDLE) return;
  // The presenter holds this mutex until its frame is submitted, so waiting for it first means no
  // frame is being recorded with the image when the handles are cleared.
  std::lock_guard presenter(g_presenter_mutex);
  std::lock_guard lock(g_hand_over_mutex);
  HandOver& h = g_hand_over;
  if (h.game.image == image) {
    h.game.image = VK_NULL_HANDLE;
    // Without its image the game slot has something to show only if host pixels are there.
    h.game.waiting = !h.hostPixels.empty();
  }
  // A float image can go away on its own; the picture it came with stays waiting and is shown
  // without it.
  for (HandedPicture* slot : {&h.game, &h.between}) {
    if (slot->floatImage == image) {
      slot->floatImage = VK_NULL_HANDLE;
      slot->floatView = VK_NULL_HANDLE;
    }
  }
  if (h.between.image == image) {
    h.between.image = VK_NULL_HANDLE;
    h.between.waiting = false;
  }
  detail::ForgetPresenterImage(image);
}

void WaitQueueIdle() {
  // Vulkan requires that no other thread uses the queue during vkQueueWaitIdle, so the mutex is
  // held for the whole wait and submissions block meanwhile.
  std::lock_guard lock(QueueMutex());
  const VkQueue queue = detail::QueueLocked();
  if (queue != VK_NULL_HANDLE) vkQueueWaitIdle(queue);
}

TakenPicture TakeHandedPicture() {
  TakenPicture taken;
  std::lock_guard lock(g_hand_over_mutex);
  HandOver& h = g_hand_over;
  HandedPicture* slot = nullptr;
  // The older picture goes first: with game 7 and in-between 8 waiting, the game frame is taken
  // now and the in-between one by the next call.
  if (h.game.waiting && (!h.between.waiting || h.game.sequence < h.between.sequence)) slot = &h.game;
  else if (h.between.waiting) slot = &h.between;
  if (slot == nullptr) return taken;
  taken.taken = true;
  taken.between = slot == &h.between;
  taken.picture = *slot;
  // The pixels belong to the game slot alone, so taking an in-between picture leaves them for the
  // game frame. For a GPU game frame the moved vector is empty.
  if (!taken.between) {
    taken.hostPixels = std::move(h.hostPixels);
    h.hostPixels.clear();
  }
  slot->waiting = false;
  // Clearing the handles ends the slot's claim on the images; from here the copy in taken is the
  // one in use.
  slot->image = slot->floatImage = VK_NULL_HANDLE;
  slot->floatView = VK_NULL_HANDLE;
  return taken;
}

}  // namespace video
