// A texture's image: straight into an R32_UINT view of it by the untile shader when the
// device and the format allow (the direct path), else a plain image filled by copies from the
// upload ring, or for a scaled copy at the host size; and the device's limits checked first,
// since a refused image ends the run.
#include <algorithm>
#include <cstdio>

#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/options.h"
#include "gpu/renderer/scaled_memory.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/texture_upload.h"
#include "gpu/renderer/tiling.h"
#include "gpu/renderer/vulkan_failure.h"
#include "gpu/renderer/warn_keys.h"
#include "gpu/renderer/warn_once.h"
#include "video/vulkan_context.h"

namespace gpu::renderer {
namespace {

// DirectFormatSupported queries with these same usage and flag sets, so its answer holds for the
// images MakeStoredImage creates for the direct path. Change them in one place only, or the query
// and the creation drift apart.
constexpr VkImageUsageFlags kDirectUsage =
    VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
// Mutable format permits the R32_UINT view over an image of another 32-bit format. Extended usage
// lets the image carry the storage bit even when its own format has no storage support, as long as
// a view's format has it.
constexpr VkImageCreateFlags kDirectFlags = VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT | VK_IMAGE_CREATE_EXTENDED_USAGE_BIT;

// The storage views reach mip level 0 of a 2D layer and write one 32-bit texel per block, which
// rules out mips, 3D fetches and compressed blocks. Without a conversion the guest block goes in
// as it is, so it must be 4 bytes (bpbLog2 2).
bool DirectPathWanted(const FetchFields& f, const TextureLayout& t, uint32_t fetchDimension, bool scaledCopy) {
  const Options& o = RendererOptions();
  if (t.mipCount != 0 || fetchDimension == kFetch3D || !o.untileDirect || scaledCopy || t.blockSize != 1) return false;
  if (t.conversion == 0 && t.bpbLog2 != 2) return false;
  if (fetchDimension == kFetchCube && (f.bit10 || !o.directCube)) return false;
  // Asked last because the first question about a format goes to the driver; later ones come from
  // the map.
  return DirectFormatSupported(ServedVkFormat(f.format), fetchDimension == kFetchCube);
}

// The R32_UINT view of one layer; false when the device refuses it.
bool MakeStorageView(Texture& texture, uint32_t layer) {
  VkImageViewCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  info.image = texture.image.image;
  info.viewType = VK_IMAGE_VIEW_TYPE_2D;
  info.format = VK_FORMAT_R32_UINT;
  // One level from level 0 and one layer from `layer`: the shader sees a cube's face as a plain 2D
  // image.
  info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, layer, 1};
  VkImageView view = VK_NULL_HANDLE;
  const VkResult result = Vk().createImageView(TheRenderer().device, &info, nullptr, &view);
  if (result != VK_SUCCESS) {
    // Only a cube has a staged path to fall back on, so its refusal is returned quietly; for any
    // other texture it is a Vulkan failure.
    if (!texture.cube) FailVulkan("vkCreateImageView(scaled store)", result);
    return false;
  }
  // The count moves only after a view exists, so it is also the number of views to destroy. The
  // layout gives 1 or 6 layers, which the array of kMaxStorageViews just holds.
  texture.storageViews[texture.storageViewCount++] = view;
  return true;
}

void DestroyStorageViews(Texture& texture) {
  for (uint32_t i = 0; i < texture.storageViewCount; ++i)
    Vk().destroyImageView(TheRenderer().device, texture.storageViews[i], nullptr);
  // With the count back at 0, a later Release finds none of these handles to destroy a second
  // time.
  texture.storageViewCount = 0;
}

// The compute-stored image with its views; false for a cube the device refuses.
bool MakeStoredImage(Texture& texture, const TextureLayout& t, bool scaledStore) {
  // Names the two formats that views of this image may have. The array and both chained structs
  // are locals, which is enough because CreateImage reads them before this function returns.
  const VkFormat formats[2] = {texture.format, VK_FORMAT_R32_UINT};
  VkImageFormatListCreateInfo list{};
  list.sType = VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO;
  list.viewFormatCount = 2;
  list.pViewFormats = formats;
  // A view takes over its image's whole usage unless told otherwise. The sampled view has the
  // texture's own format, which may not allow storage, so its usage is narrowed to sampling.
  VkImageViewUsageCreateInfo sampledOnly{};
  sampledOnly.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_USAGE_CREATE_INFO;
  sampledOnly.usage = VK_IMAGE_USAGE_SAMPLED_BIT;
  ImageRequest request;
  request.type = VK_IMAGE_TYPE_2D;
  request.format = texture.format;
  request.extent = {texture.width, texture.height, 1};
  request.layers = t.layers;
  // A scaled store is written by shaders alone and needs no transfer bit; a direct texture keeps
  // it.
  request.usage = scaledStore ? VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT : kDirectUsage;
  request.flags = kDirectFlags | (texture.cube ? VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT : 0);
  request.viewType = texture.cube ? VK_IMAGE_VIEW_TYPE_CUBE : VK_IMAGE_VIEW_TYPE_2D;
  request.imageChain = &list;
  request.viewChain = &sampledOnly;
  request.mayFail = texture.cube;
  if (!CreateImage(texture.image, request)) return false;
  for (uint32_t layer = 0; layer < t.layers; ++layer) {
    if (!MakeStorageView(texture, layer)) {
      // Undoes the layers made so far, views before image, and leaves an empty Image so that
      // MakePlainImage can start afresh on the same texture.
      DestroyStorageViews(texture);
      texture.image.Destroy();
      texture.image = {};
      return false;
    }
  }
  return true;
}

void MakePlainImage(Texture& texture, const TextureLayout& t, uint32_t fetchDimension) {
  ImageRequest request;
  request.type = fetchDimension == kFetch3D ? VK_IMAGE_TYPE_3D : VK_IMAGE_TYPE_2D;
  request.format = texture.format;
  request.extent = {texture.width, texture.height, t.depth};
  request.layers = t.layers;
  request.mipLevels = t.mipCount + 1;
  request.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  request.viewType = fetchDimension == kFetch3D     ? VK_IMAGE_VIEW_TYPE_3D
                     : fetchDimension == kFetchCube ? VK_IMAGE_VIEW_TYPE_CUBE
                                                    : VK_IMAGE_VIEW_TYPE_2D;
  request.flags = fetchDimension == kFetchCube ? VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT : 0;
  CreateImage(texture.image, request);
}

// A newer texture at the same base takes over the entry, which is why Release checks the owner
// before erasing. `longest` only grows here: an entry that covers an address can't begin more than
// that many bytes below it.
void Enter(std::map<uint32_t, Texture*>& map, uint32_t& longest, Texture& texture) {
  map[texture.base] = &texture;
  longest = std::max(longest, texture.length);
}

// A scaled copy at the scaled-resolve memory's host size: a storage image that the scaled
// read shader and resolves write when scaled textures are stored directly, else a plain image
// filled through the scratch buffer. Its untile parameters are what StoreScaled and the
// resolve's scaled store read.
void MakeScaledImage(Texture& texture, const FetchFields& f, const TextureLayout& t, uint32_t fetchDimension) {
  const ScaledMemoryState& m = TheScaledMemory();
  // The guest size is kept aside first, because width and height become the host size just below.
  // Base and length stay in guest bytes.
  texture.guestWidth = t.width;
  texture.guestHeight = t.height;
  texture.width = HostAxis(t.width, m.scale.xNum, m.scale.xDen);
  texture.height = HostAxis(t.height, m.scale.yNum, m.scale.yDen);
  texture.identity = TextureIdentity(f, t);
  // Set before either image is made, so the plain fallback carries it too. The leading 1 and the 2
  // describe tiled memory with 4-byte blocks, for which rowPitch counts blocks, not bytes.
  texture.untile = {1, t.rowPitch, 2, t.conversion, f.endian, 0, 0, t.sliceStride};
  if (m.direct && MakeStoredImage(texture, t, true)) {
    TextureMaps& maps = TheTextures();
    // Only an image with storage views enters scaledStores; a copy that falls through to the plain
    // image stays out.
    Enter(maps.scaledStores, maps.scaledStoreLongest, texture);
    return;
  }
  MakePlainImage(texture, t, fetchDimension);
}

}  // namespace

// Has to pass before MakeTextureImage, which asks for 2D and 3D images without a way back. The
// base size is enough to check, since mips are smaller.
bool TextureFitsDevice(const FetchFields& f, const TextureLayout& t, uint32_t fetchDimension) {
  const VkPhysicalDeviceLimits& limits = TheRenderer().facts.properties.limits;
  bool fits = true;
  uint32_t largest = 0;
  if (fetchDimension == kFetch3D) {
    largest = limits.maxImageDimension3D;
    fits = std::max({t.width, t.height, t.depth}) <= largest;
  } else if (fetchDimension == kFetchCube) {
    largest = limits.maxImageDimensionCube;
    // Vulkan accepts a cube-compatible image only with square faces, and the six faces count as
    // array layers.
    fits = t.width == t.height && t.width <= largest && t.layers <= limits.maxImageArrayLayers;
  } else {
    largest = limits.maxImageDimension2D;
    fits = std::max(t.width, t.height) <= largest;
  }
  if (fits) return true;
  if (fetchDimension == kFetchCube && t.width != t.height) {
    // The key holds width - 1 in bits 0-23, height - 1 in bits 24-36 and the format from bit 48,
    // so each size and format warns once. Bit 55 lies above the 6-bit format and sets this message
    // apart from the one below.
    WarnOnce(warn_keys::kTextureBeyondDevice | uint64_t{f.format} << 48 | uint64_t{(t.height - 1) & 0x1FFF} << 24 |
                 ((t.width - 1) & 0xFFFFFF) | uint64_t{1} << 55,
             "cube texture %ux%u format %u has faces that aren't square: a white placeholder", t.width, t.height,
             f.format);
    return false;
  }
  // Same packing, with depth - 1 in bits 37-47. Sizes go in less one so that the largest still
  // fit: a height of 8192 becomes 0x1FFF, exactly 13 bits. Width gets 24 bits because a 1D texture
  // can be that wide.
  const uint64_t key = warn_keys::kTextureBeyondDevice | uint64_t{f.format} << 48 | uint64_t{(t.depth - 1) & 0x7FF} << 37 |
                       uint64_t{(t.height - 1) & 0x1FFF} << 24 | ((t.width - 1) & 0xFFFFFF);
  WarnOnce(key, "texture %ux%ux%u format %u is beyond the device's images (largest side %u): a white placeholder",
           t.width, t.height, t.depth, f.format, largest);
  return false;
}

bool DirectFormatSupported(VkFormat format, bool cube) {
  TextureMaps& maps = TheTextures();
  // Cubes have their own answers because they add a creation flag and need six layers.
  auto& known = cube ? maps.directCubeFormats : maps.directFormats;
  if (const auto found = known.find(format); found != known.end()) return found->second;
  VkImageFormatProperties properties{};
  const VkResult result = Vk().getPhysicalDeviceImageFormatProperties(
      TheRenderer().context->physicalDevice, format, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL, kDirectUsage,
      kDirectFlags | (cube ? VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT : 0), &properties);
  const bool supported = result == VK_SUCCESS && (!cube || properties.maxArrayLayers >= 6);
  // Refusals are kept as well, so the driver is asked once per format and kind. MakeTextureImage
  // may later turn a cube's answer to false.
  known.emplace(format, supported);
  return supported;
}

// Fills in the description first, since the image makers read format, size, base, length and cube
// from the texture, then tries the paths in order: scaled copy, direct store, plain image.
void MakeTextureImage(Texture& texture, const FetchFields& f, const TextureLayout& t, uint32_t fetchDimension,
                      bool scaledCopy) {
  texture.format = ServedVkFormat(f.format);
  texture.width = t.width;
  texture.height = t.height;
  texture.base = f.base;
  texture.length = t.length;
  texture.cube = fetchDimension == kFetchCube;
  texture.volume = fetchDimension == kFetch3D;
  texture.layers = t.layers;
  texture.depth = t.depth;
  texture.mipLevels = t.mipCount + 1;
  // A fetch can name a mip address whose levels aren't loaded. Recording 0 then, along with the
  // layout's mipLength of 0, leaves the texture without a mip range.
  texture.mipAddress = t.mipCount != 0 ? f.mipAddress : 0;
  texture.mipLength = t.mipLength;
  texture.scaled = scaledCopy ? 1 : 0;
  texture.shadowShape = f.format == 22 && t.width == 1600 && t.height == 1600 && t.pitch == 1600 &&
                        fetchDimension == kFetch2D && t.mipCount == 0;
  if (scaledCopy) {
    MakeScaledImage(texture, f, t, fetchDimension);
    return;
  }
  const bool direct = DirectPathWanted(f, t, fetchDimension, scaledCopy);
  if (direct && MakeStoredImage(texture, t, false)) {
    // rowPitch and the offsets are passed in the layout's units: blocks for a tiled texture, bytes
    // for a linear pitch.
    texture.untile = {f.tiled ? 1u : 0u, t.rowPitch, t.bpbLog2, t.conversion, f.endian, t.offX, t.offY, t.sliceStride};
    TextureMaps& maps = TheTextures();
    // Cubes are entered in the ordered map only; a 2D texture is in both when partial fusion is
    // on. Each entry is a bare pointer that Release takes out again.
    if (!texture.cube) maps.directByBase[texture.base] = &texture;
    if (texture.cube || RendererOptions().fusePartial) Enter(maps.orderedDirect, maps.orderedDirectLongest, texture);
    return;
  }
  if (direct) {
    std::fprintf(stderr, "[renderer] cube %ux%u format %d can't be stored directly (image or view refused): staged\n",
                 t.width, t.height, static_cast<int>(texture.format));
    // Only a cube gets here. Overwriting the format's cached answer sends later cubes of that
    // format to the staged path at once, without another refused creation.
    TheTextures().directCubeFormats[texture.format] = false;
  }
  MakePlainImage(texture, t, fetchDimension);
}

}  // namespace gpu::renderer
