// Present checks and UI shots saved (see present_check_saving.h).

#include "video/present_check_saving.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "platform/file.h"
#include "video/vulkan_context.h"

namespace video {

// Turns a finished shot into files: the readback memory is mapped, converted to RGB and written as
// a PPM, with a PFM beside it for a 10-bit check when asked for, and then everything the shot
// holds is released or passed on. The settings come from the environment once, when the static is
// built on the first call, so a later change to the variables has no effect. The state is returned
// by reference, and changes made through it last as long as the process.
PresentCheckState& PresentChecks() {
  static PresentCheckState state = [] {
    PresentCheckState s;
    s.times = PresentCheckTimes(std::getenv("DFMNW_CHECK_PRESENT_SEC"));
    s.kind = PresentCheckKind(std::getenv("DFMNW_CHECK_PRESENT_KIND"));
    const char* hdr = std::getenv("DFMNW_CHECK_PRESENT_HDR");
    s.hdrDump = hdr != nullptr && std::strcmp(hdr, "1") == 0;
    return s;
  }();
  return state;
}

void SavePresentShot(PresentShot& shot) {
  const VulkanContext* context = GetVulkanContext();
  Readback& r = shot.readback;
  // With nothing to map, the comparisons are released unsaved too.
  if (context == nullptr || r.buffer == VK_NULL_HANDLE) return DropPresentShot(shot);
  const std::string path = shot.choice.kind == ShotKind::kCheck
                               ? fmt::format("build/present_check_{}.ppm", shot.choice.number)
                               : fmt::format("build/ui_shot_{}.ppm", shot.choice.number);
  void* mapped = nullptr;
  if (vkMapMemory(context->device, r.memory, 0, VK_WHOLE_SIZE, 0, &mapped) == VK_SUCCESS) {
    const std::vector<std::uint8_t> rgb = ShownPixelsToRgb(mapped, r.width, r.height, r.format, shot.pq,
                                                           shot.paperWhite);
    if (WritePpm(path, r.width, r.height, rgb)) {
      // The PFM is an extra: it is tried only once the PPM is written, and its failure is logged
      // without undoing the shot.
      if (shot.choice.kind == ShotKind::kCheck && PresentChecks().hdrDump && IsTenBitFormat(r.format)) {
        const std::vector<std::uint8_t> pfm = ShownPixelsToPfm(mapped, r.width, r.height, r.format, shot.paperWhite);
        // Swaps the four characters of the extension: present_check_2.ppm gives
        // present_check_2.pfm.
        const std::string pfmPath = path.substr(0, path.size() - 4) + ".pfm";
        const int error =
            platform::WriteFileWhole(pfmPath, std::string_view(reinterpret_cast<const char*>(pfm.data()), pfm.size()));
        if (error != 0) {
          std::fprintf(stderr, "[video] can't save a presented frame to %s: %s\n", pfmPath.c_str(), std::strerror(error));
        }
      }
      std::fprintf(stderr, "[video] presented frame saved to %s%s\n", path.c_str(),
                   ShownPictureText(shot.picture, shot.betweenTime, shot.shift).c_str());
      // The pointer belongs to the local string, so a listener that keeps the path must copy it.
      NoteFrameSaved(path.c_str());
    } else {
      std::fprintf(stderr, "[video] can't save a presented frame to %s: %s\n", path.c_str(), std::strerror(errno));
    }
    // Both conversions read through the mapping, so it ends only after them.
    vkUnmapMemory(context->device, r.memory);
  }
  FreeReadback(r);
  SaveUpscaleComparisons(shot.comparisons, shot.choice.number);
}

// Releases each comparison's readback and its image, then empties the list so that no entry is
// left naming freed resources.
void DropPresentShot(PresentShot& shot) {
  FreeReadback(shot.readback);
  for (UpscaleComparison& result : shot.comparisons) {
    FreeReadback(result.readback);
    DestroyHdrTarget(result.image);
  }
  shot.comparisons.clear();
}

}  // namespace video
