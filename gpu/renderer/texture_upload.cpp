// The slices and mips of a texture through the untile shader: straight into the image's
// R32_UINT views on the direct path, else into the open frame slot's region of the upload ring
// and copied into the image from there. Every texture image is in the general layout from its
// first slice on. The slices and levels of one texture write apart from each other (their own
// layers, levels and ring bytes), so one full barrier after the last makes the texture whole.
#include <fmt/format.h>

#include <cstdio>
#include <set>
#include <string>

#include "gpu/renderer/compute_dispatch.h"
#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/dirty_pages.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/options.h"
#include "gpu/renderer/passes.h"
#include "gpu/renderer/resolve.h"
#include "gpu/renderer/ring_allocation.h"
#include "gpu/renderer/stand_ins.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/texture_upload.h"
#include "gpu/renderer/untile.h"
#include "gpu/renderer/upload_ring.h"
#include "gpu/renderer/warn_once.h"

namespace gpu::renderer {
namespace {

constexpr uint64_t kStagingSlotBytes = kRingRegionBytes;

bool NoDispatches() { return (RendererOptions().gpuExp & 4) != 0; }
bool NoCopies() { return (RendererOptions().gpuExp & 16) != 0; }

// The layout barrier of a never-loaded image, once, before its first slice.
void FirstSliceBarrier(Texture& texture, bool& done) {
  if (texture.loaded || done) return;
  ImageBarrier(texture.image.image, VK_IMAGE_ASPECT_COLOR_BIT, texture.layers);
  done = true;
}

UntilePush SlicePush(const Texture& texture, const TextureLayout& t, bool tiled, uint32_t endian) {
  UntilePush push;
  push.tiled = tiled ? 1 : 0;
  push.pitch = t.rowPitch;
  push.bpbLog2 = t.bpbLog2;
  push.offX = t.offX;
  push.offY = t.offY;
  push.width = t.blocksAcross;
  push.height = t.blocksDown;
  push.endian = endian;
  push.convert = t.conversion;
  push.srcBase = texture.base;
  return push;
}

void DirectSlice(Texture& texture, UntilePush push, uint32_t slice, bool& barrier) {
  EndPass();
  BeginCommandBuffer();
  PushedSet set;
  set.GuestMemory();
  set.Image(1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, texture.storageViews[slice]);
  FirstSliceBarrier(texture, barrier);
  const UntileGroups groups = PlanUntile(push, TheRenderer().splitMemory);
  if (!NoDispatches()) Dispatch(TheUntilePipelines().toImage, set, &push, sizeof push, groups.x, groups.y);
  ++TextureCounts().directSlices;
  StarveAtCopies();
}

// The full barrier after a texture's last slice; the copy pacing may have submitted the buffer
// that holds the slices, and a barrier in the next one orders them too.
void TextureBarrier() {
  BeginCommandBuffer();
  FullBarrier();
}

// Where a staged copy lands in the image.
struct StagedTarget {
  uint32_t level = 0;
  uint32_t layer = 0;
  int32_t z = 0;
  uint32_t width = 0;  // texels
  uint32_t height = 0;
  uint32_t blockSize = 1;
};

// The blocks a staged row of that many words holds: one a word for a conversion, else a
// block's words each.
uint32_t StagedBlocks(uint32_t words, const UntilePush& push) {
  return push.convert != 0 ? words : words >> (push.bpbLog2 - 2);
}

// False when the ring can't hold the slice.
bool StagedSlice(Texture& texture, UntilePush push, const StagedTarget& target, bool& barrier) {
  const uint32_t rowWords = UntileRowWords(push.width, push.bpbLog2, push.convert);
  if (uint64_t{rowWords} * push.height * 4 > kStagingSlotBytes) return false;
  // Rows of a multiple of four words, where the slot holds them, let the shader store whole
  // runs; the copy reads only each row's texels.
  const uint32_t paddedWords = (rowWords + 3) & ~3u;
  const uint32_t stagedWords = uint64_t{paddedWords} * push.height * 4 <= kStagingSlotBytes ? paddedWords : rowWords;
  const uint64_t bytes = uint64_t{stagedWords} * push.height * 4;
  const int64_t ring = AllocateRing(bytes);
  if (ring < 0) return false;
  EndPass();
  BeginCommandBuffer();
  const uint64_t region = static_cast<uint64_t>(ring) & ~(kRingRegionBytes - 1);
  push.dstWord = static_cast<uint32_t>((static_cast<uint64_t>(ring) - region) / 4);
  push.dstRowWords = stagedWords;
  push.heightAligned = (push.height + 31) & ~31u;
  const UntileGroups groups = PlanUntile(push, TheRenderer().splitMemory);
  PushedSet set;
  set.GuestMemory();
  // Bound as the slot's own region: devices bind far less than the whole ring as one buffer.
  set.Buffer(1, {TheUploadRing().buffer, region, kRingRegionBytes});
  if (!NoDispatches()) Dispatch(TheUntilePipelines().toStaging, set, &push, sizeof push, groups.x, groups.y);
  FullBarrier();
  FirstSliceBarrier(texture, barrier);
  if (!NoCopies()) {
    // Texels a row: one a converted element or a block's worth, else what the packed words hold.
    const uint32_t rowTexels =
        push.convert != 0 || push.bpbLog2 >= 2 ? StagedBlocks(stagedWords, push) * target.blockSize
                                               : stagedWords * (4u >> push.bpbLog2);
    VkBufferImageCopy copy{};
    copy.bufferOffset = static_cast<uint64_t>(ring);
    copy.bufferRowLength = rowTexels;
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, target.level, target.layer, 1};
    copy.imageOffset = {0, 0, target.z};
    copy.imageExtent = {target.width, target.height, 1};
    Vk().cmdCopyBufferToImage(Slots().open, TheUploadRing().buffer, texture.image.image, VK_IMAGE_LAYOUT_GENERAL, 1,
                              &copy);
  }
  ++TextureCounts().stagedSlices;
  StarveAtCopies();
  return true;
}

}  // namespace

bool CopyTextureSlices(Texture& texture, const FetchFields& f, const TextureLayout& t) {
  bool barrier = false;
  const uint32_t slices = t.depth * t.layers;
  for (uint32_t slice = 0; slice < slices; ++slice) {
    UntilePush push = SlicePush(texture, t, f.tiled, f.endian);
    if (texture.storageViewCount != 0) {
      push.srcBase = texture.base + slice * t.sliceStride;
      DirectSlice(texture, push, slice, barrier);
      continue;
    }
    const bool tiled3D = texture.volume && f.tiled;
    push.srcBase = tiled3D ? texture.base : texture.base + slice * t.sliceStride;
    if (tiled3D) {
      push.tiled = 2;
      push.z = slice;
    }
    StagedTarget target;
    target.layer = texture.volume ? 0 : slice;
    target.z = texture.volume ? static_cast<int32_t>(slice) : 0;
    target.width = t.width;
    target.height = t.height;
    target.blockSize = t.blockSize;
    if (!StagedSlice(texture, push, target, barrier)) {
      WarnOnce(0x2200, "texture %ux%u format %u is too large for a staging slot", t.width, t.height, f.format);
      if (slice != 0) TextureBarrier();
      return false;
    }
  }
  for (uint32_t level = 1; level <= t.mipCount; ++level) {
    for (uint32_t layer = 0; layer < t.layers; ++layer) {
      const MipPlacement m = PlaceMip(f, t, level, layer);
      UntilePush push = SlicePush(texture, t, f.tiled, f.endian);
      push.srcBase = m.source;
      push.pitch = m.pitch;
      push.offX = m.offX;
      push.offY = m.offY;
      push.width = m.blocksAcross;
      push.height = m.blocksDown;
      StagedTarget target;
      target.level = level;
      target.layer = layer;
      target.width = m.width;
      target.height = m.height;
      target.blockSize = t.blockSize;
      // A level too large for a staging slot is left out; the base is what matters.
      if (StagedSlice(texture, push, target, barrier)) ++TextureCounts().mipLevelLayers;
    }
  }
  TextureBarrier();
  return true;
}

void LogUpload(const Texture& texture, uint32_t guestFormat, bool tiled) {
  UploadLog* log = TheUploadLog();
  if (log == nullptr) return;
  const uint64_t frame = TheRenderer().frame;
  const bool endsPass = PassOpen();
  const char* path = texture.scaled ? "scaled" : texture.storageViewCount != 0 ? "direct" : "staging";
  std::string reason = "first";
  std::set<std::string> reasons;
  if (texture.loaded) {
    reason = "written ";
    LogDirtyPages(reason, texture, reasons);
  }
  std::string line = fmt::format(
      "[upload] frame {} base {:08X} size {} mip {:08X}/{} {}x{} {}/{} levels {} fmt {}/vk{} tiled {} {} path {} {} "
      "reason {}",
      frame, texture.base, texture.length, texture.mipAddress, texture.mipLength, texture.width, texture.height,
      texture.layers, texture.depth, texture.mipLevels, guestFormat, static_cast<int>(texture.format), tiled ? 1 : 0,
      texture.cube ? "cube" : texture.volume ? "volume" : "", path, endsPass ? "ends-pass" : "between-passes", reason);
  if (const auto found = log->resolveDests.find(texture.base); found != log->resolveDests.end())
    line += fmt::format(" | resolve-dest -{}f {}", frame - found->second.frame, DescribeResolveDest(texture.base));
  else
    line += " | resolve-dest no";
  line += '\n';
  std::fputs(line.c_str(), stderr);
  ++log->uploads;
  if (endsPass) ++log->uploadsEndingPass;
  log->bytes += uint64_t{texture.length} + texture.mipLength;
  ++log->paths[path];
  for (const std::string& r : reasons) ++log->writers[r];
}

}  // namespace gpu::renderer
