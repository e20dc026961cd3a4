/*
 * Chooses which front images to save and writes them out as PPM files. The environment is parsed
 * once per switch; FrontCheckName then turns a capture's number and time into a path, advancing
 * the caller's FrontCheckState as it goes. WriteFrontCheck copies the image into the open slot's
 * part of the upload ring, waits for the GPU and hands the mapped bytes to PpmBytes.
 */
#include "gpu/renderer/front_checks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "gpu/renderer/compute_dispatch.h"
#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/passes.h"
#include "gpu/renderer/renderer.h"
#include "gpu/renderer/upload_ring.h"
#include "gpu/renderer/warn_keys.h"
#include "gpu/renderer/warn_once.h"
#include "platform/file.h"

namespace gpu::renderer {

// The result is filled in after the whole text has parsed, so a partial one such as "1A2000,640"
// leaves base at 0, which means off.
ShowTexture ParseShowTexture(const char* text) {
  ShowTexture show;
  unsigned base = 0, width = 0, height = 0;
  if (text == nullptr || std::sscanf(text, "%x,%u,%u", &base, &width, &height) != 3 || base == 0) return show;
  show.base = base;
  show.width = width;
  show.height = height;
  return show;
}

// Text after the digits is ignored: "12abc" gives 12. A negative number comes back as it is, and
// FrontCheckName treats it like an unset one.
int32_t ParseCheckInteger(const char* text) {
  if (text == nullptr || *text == '\0') return -1;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text) return -1;
  return static_cast<int32_t>(value);
}

const ShowTexture& ReadShowTexture() {
  static const ShowTexture show = ParseShowTexture(std::getenv("DFMNW_SHOW_TEXTURE"));
  return show;
}

int32_t ReadCheckFront() {
  static const int32_t value = ParseCheckInteger(std::getenv("DFMNW_CHECK_FRONT"));
  return value;
}

int32_t ReadCheckFrontSec() {
  static const int32_t value = ParseCheckInteger(std::getenv("DFMNW_CHECK_FRONT_SEC"));
  return value;
}

// The single check wins over the series and doesn't count towards it. If the series starts at
// capture 100, its files 0 to 5 come from captures 100, 120, 140, 160, 180 and 200.
std::string FrontCheckName(FrontCheckState& state, uint64_t capture, double seconds, int32_t checkFront,
                           int32_t checkFrontSec) {
  if (checkFront >= 0 && capture == static_cast<uint64_t>(checkFront)) return "build/front_check.ppm";
  if (checkFrontSec < 0) return {};
  if (state.firstCapture < 0) {
    if (seconds < checkFrontSec) return {};
    state.firstCapture = static_cast<int64_t>(capture);
  }
  if (state.written >= kFrontChecksAtMost) return {};
  if ((capture - static_cast<uint64_t>(state.firstCapture)) % kFrontCheckEvery != 0) return {};
  return "build/front_check_" + std::to_string(state.written++) + ".ppm";
}

std::string PpmBytes(const uint8_t* rgba, uint32_t width, uint32_t height) {
  char header[48];
  const int length = std::snprintf(header, sizeof header, "P6\n%u %u\n255\n", width, height);
  std::string out(header, static_cast<size_t>(length));
  out.reserve(out.size() + size_t{width} * height * 3);
  for (size_t i = 0; i < size_t{width} * height; ++i) out.append(reinterpret_cast<const char*>(rgba + 4 * i), 3);
  return out;
}

bool WriteFrontCheck(VkImage image, uint32_t width, uint32_t height, const std::string& path) {
  const uint64_t bytes = uint64_t{width} * height * 4;
  if (bytes > kRingRegionBytes) {
    WarnOnce(warn_keys::kFrontCheckTooLarge, "front buffer capture %ux%u doesn't fit a staging slot", width,
             height);
    return false;
  }
  // The ring's rule, with this picture's size: a region too full for it costs a submission.
  Submission& s = Slots();
  BeginCommandBuffer();
  // Rounded up to a multiple of 256: a fill of 1000 gives offset 1024.
  uint64_t offset = (s.ringFill + 255) & ~uint64_t{255};
  if (offset + bytes > kRingRegionBytes) {
    Submit(SubmitSite::Ring);
    BeginCommandBuffer();
    offset = 0;
  }
  s.ringFill = offset + bytes;
  // Computed after the possible submission above, since s.current picks the slot's region; regions
  // start 16 MiB apart (1 << 24).
  const uint64_t ringOffset = (uint64_t{s.current} << 24) + offset;
  FullBarrier();
  VkBufferImageCopy region{};
  region.bufferOffset = ringOffset;
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {width, height, 1};
  Vk().cmdCopyImageToBuffer(s.open, image, VK_IMAGE_LAYOUT_GENERAL, TheUploadRing().buffer, 1, &region);
  MemoryBarrier(VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                VK_ACCESS_HOST_READ_BIT);
  // The copy must have finished on the GPU before the mapping is read below.
  SubmitAndWaitIdle();
  // A maintainer who sets a check expects the file: the folder is made when it is missing.
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  const std::string ppm = PpmBytes(TheUploadRing().mapping + ringOffset, width, height);
  // A failed write still returns true: false is kept for a picture too large for a region.
  if (const int error = platform::WriteFileWhole(path, ppm)) {
    std::fprintf(stderr, "[renderer] front buffer check not written: %s: %s\n", path.c_str(), std::strerror(error));
    return true;
  }
  std::fputs("[renderer] front buffer check written\n", stderr);
  LogZpdCounts(path.c_str());
  return true;
}

}  // namespace gpu::renderer
