/*
 * Logs the first front buffer's size, its six fetch words and whether a window exists; the atomic
 * exchange lets one caller print, even among concurrent ones.
 */
#include "video/stand_ins.h"

#include <atomic>
#include <cstdio>

#include "video/video_output.h"

namespace video {

void NoteFrontBuffer(const uint32_t* fetch, uint32_t width, uint32_t height) {
  static std::atomic<bool> noted{false};
  if (noted.exchange(true)) return;
  std::fprintf(stderr, "[video] first front buffer: %ux%u, fetch %08X %08X %08X %08X %08X %08X, window %s\n", width,
               height, fetch[0], fetch[1], fetch[2], fetch[3], fetch[4], fetch[5], HasWindow() ? "yes" : "no");
}

}  // namespace video
