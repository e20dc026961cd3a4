#pragma once
// The front-buffer capture at every swap: the guest front buffer untiled into the RGBA8 front
// image (from guest memory at 1x, or from the scaled-resolve memory at the internal resolution
// while its copy is current), handed to video output, with the black check, the pacing of the
// command processor one frame ahead of the GPU and the check pictures. "dfmnw-cp" only.

#include <cstdint>

#include "gpu/render_scale.h"
#include "gpu/renderer/front_checks.h"
#include "gpu/renderer/image_memory.h"

namespace gpu::renderer {

// Texture fetch constant 0's front-buffer fields (words 0, 1 and 3).
struct FrontFetch {
  bool tiled = false;
  uint32_t pitch = 0;  // pixels
  uint32_t base = 0;   // guest physical
  uint32_t endian = 0;
  uint32_t format = 0;
  uint32_t swizzle = 0;
};
FrontFetch ReadFrontFetch(const uint32_t* fetch, uint32_t width);
// pitch x (height rounded up to 32) x 4.
constexpr uint32_t FrontSurfaceBytes(uint32_t pitch, uint32_t height) { return pitch * ((height + 31) & ~31u) * 4; }

// Host resolution: the scale divides the picture (an axis at denominator 1 or 2 needs its
// size a multiple of it) and the size isn't 0.
bool ScaleDividesPicture(const RenderScale& scale, uint32_t width, uint32_t height, uint32_t size);
// The front image's size at host resolution, per axis.
uint32_t HostFrontEdge(uint32_t guest, uint32_t num, uint32_t den);

struct FrontImage {
  Image image;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct FrontCapture {
  // 1x regular, 1x in-between, host-resolution regular, host-resolution in-between.
  FrontImage images[4];
  // The last front buffer's, for the resolves that make it.
  uint32_t lastPitch = 0;
  uint32_t lastHeight = 0;
  uint64_t pacingMark = 0;  // the previous capture's submission
  uint64_t captures = 0;
  int64_t firstCaptureNs = 0;
  FrontCheckState checks;
  uint32_t blackEntries = 0;
  uint64_t drawsAtLast = 0;
  uint64_t resolvesAtLast = 0;
};
FrontCapture& TheFrontCapture();

bool CaptureFrontBufferBody(const uint32_t* fetch, uint32_t width, uint32_t height, float inBetweenTime,
                            uint32_t passThrough0, uint32_t passThrough1);

}  // namespace gpu::renderer
