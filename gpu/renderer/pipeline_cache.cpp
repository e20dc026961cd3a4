/*
 * Seeds the driver's pipeline cache from disk and copies it back as whole files. At set-up the
 * bytes pass a header check against the device, then either seed the cache or are dropped with a
 * line on stderr. That load has to come first, because a write returns at once while the cache
 * handle is null. The background save and the save at quit share one write routine and one state
 * record, in which the mutex orders the file writes and the atomic flag admits one background save
 * at a time.
 */
#include "gpu/renderer/pipeline_cache.h"

#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "gpu/renderer/background_threads.h"
#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/options.h"
#include "gpu/renderer/pipeline_threads.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/vulkan_failure.h"
#include "runtime/cpu/guest_thread.h"
#include "runtime/paths.h"
#include "video/vulkan_context.h"

namespace gpu::renderer {
namespace {

// Four 4-byte words (header size, header version, vendor ID, device ID) and the 16-byte UUID: 4 *
// 4 + 16 = 32.
constexpr size_t kHeaderBytes = 32;
constexpr uint32_t kAppleVendor = 0x106B;
constexpr int kFetchTries = 4;
constexpr int64_t kRunningBuildWaitMs = 2000;
constexpr const char* kRebuilding = "rebuilding shaders, expect a brief stutter on first use";

// The header stores its words least significant byte first, so they are put together by hand
// whatever the host's byte order: 20 00 00 00 gives 32. Each byte is widened to unsigned before
// its shift, as a plain promotion to int would push the top byte into the sign bit.
uint32_t LoadWord(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

std::string Hex(const std::array<uint8_t, VK_UUID_SIZE>& uuid) {
  std::string text;
  for (uint8_t b : uuid) text += fmt::format("{:02x}", b);
  return text;
}

// A missing file, a failed seek, an empty file and a short read all come back as an empty vector,
// which the caller treats as having no cache. Partial contents are never returned.
std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path) {
  std::vector<uint8_t> bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  if (std::fseek(file, 0, SEEK_END) == 0) {
    const long size = std::ftell(file);
    if (size > 0 && std::fseek(file, 0, SEEK_SET) == 0) {
      bytes.resize(static_cast<size_t>(size));
      if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) bytes.clear();
    }
  }
  std::fclose(file);
  return bytes;
}

CacheIdentity DeviceIdentity() {
  VkPhysicalDeviceProperties2 properties{};
  properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
  Vk().getPhysicalDeviceProperties2(TheRenderer().context->physicalDevice, &properties);
  CacheIdentity identity;
  identity.vendorId = properties.properties.vendorID;
  identity.deviceId = properties.properties.deviceID;
  std::memcpy(identity.uuid.data(), properties.properties.pipelineCacheUUID, VK_UUID_SIZE);
  return identity;
}

// With no bytes this makes an empty cache, which is also the fallback when the driver turns the
// file's data down.
VkResult CreateCache(const std::vector<uint8_t>& bytes, VkPipelineCache& cache) {
  VkPipelineCacheCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
  info.initialDataSize = bytes.size();
  info.pInitialData = bytes.empty() ? nullptr : bytes.data();
  return Vk().createPipelineCache(TheRenderer().device, &info, nullptr, &cache);
}

// The driver's data, fetched again while it grows in between; empty when there is nothing
// to write.
std::vector<uint8_t> FetchCacheData(VkPipelineCache cache) {
  DeviceCommands& vk = Vk();
  const VkDevice device = TheRenderer().device;
  for (int attempt = 0; attempt < kFetchTries; ++attempt) {
    size_t size = 0;
    // The first call only asks for the size. Pipeline threads may add to the cache before the
    // second call, which then answers VK_INCOMPLETE, and the loop starts over with a fresh size.
    // After four such rounds the result is empty and nothing is written.
    if (vk.getPipelineCacheData(device, cache, &size, nullptr) != VK_SUCCESS || size == 0) return {};
    std::vector<uint8_t> data(size);
    const VkResult result = vk.getPipelineCacheData(device, cache, &size, data.data());
    if (result == VK_SUCCESS) {
      // The second call stores the number of bytes it really wrote in `size`, which can be less
      // than was asked for.
      data.resize(size);
      return data;
    }
    if (result != VK_INCOMPLETE) return {};
  }
  return {};
}

}  // namespace

// An empty input stays kNothing, so a first run prints no rejection. From there the kind is
// kNotReadable until the header proves sound, and each early return leaves it so. The identity
// fields are only filled in past the size and version check, so the differs flags mean something
// only for kMatches and kOtherSystem.
CacheFileCheck CheckPipelineCacheBytes(const std::vector<uint8_t>& bytes, const CacheIdentity& device) {
  CacheFileCheck check;
  check.size = bytes.size();
  if (bytes.empty()) return check;
  check.kind = CacheFileKind::kNotReadable;
  if (bytes.size() < kHeaderBytes) return check;
  check.headerSize = LoadWord(&bytes[0]);
  check.headerVersion = LoadWord(&bytes[4]);
  if (check.headerSize != kHeaderBytes || check.headerVersion != VK_PIPELINE_CACHE_HEADER_VERSION_ONE) return check;
  check.file.vendorId = LoadWord(&bytes[8]);
  check.file.deviceId = LoadWord(&bytes[12]);
  std::memcpy(check.file.uuid.data(), &bytes[16], VK_UUID_SIZE);
  check.vendorDiffers = check.file.vendorId != device.vendorId;
  check.deviceDiffers = check.file.deviceId != device.deviceId;
  check.uuidDiffers = check.file.uuid != device.uuid;
  check.kind = check.vendorDiffers || check.deviceDiffers || check.uuidDiffers ? CacheFileKind::kOtherSystem
                                                                                : CacheFileKind::kMatches;
  return check;
}

// Joins one part per differing field with ", ". A device ID going from 0x0E050000 to 0x0F010000
// under that vendor gives "OS 14.5 -> 15.1" (0x0E is 14, 0x0F is 15) and then the raw IDs as well.
std::string ComparePipelineCacheHeader(const CacheFileCheck& check, const CacheIdentity& device) {
  std::vector<std::string> parts;
  const CacheIdentity& file = check.file;
  if (check.vendorDiffers) parts.push_back(fmt::format("vendor {:04x} -> {:04x}", file.vendorId, device.vendorId));
  if (check.deviceDiffers) {
    // On that vendor the top bytes of the device ID carry the OS version.
    if (!check.vendorDiffers && device.vendorId == kAppleVendor && (file.deviceId >> 16) != (device.deviceId >> 16))
      parts.push_back(fmt::format("OS {}.{} -> {}.{}", file.deviceId >> 24, (file.deviceId >> 16) & 0xFF,
                                  device.deviceId >> 24, (device.deviceId >> 16) & 0xFF));
    parts.push_back(fmt::format("device ID {:08x} -> {:08x}", file.deviceId, device.deviceId));
  }
  if (check.uuidDiffers) parts.push_back(fmt::format("cache UUID {} -> {}", Hex(file.uuid), Hex(device.uuid)));
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

std::string DescribeRejectedCache(const CacheFileCheck& check, const CacheIdentity& device) {
  if (check.kind == CacheFileKind::kNotReadable) {
    // The header size and version were only read when the file had at least 32 bytes. A 20-byte
    // file would show them as zeros, so its length is reported instead.
    const std::string detail = check.size >= kHeaderBytes
                                   ? fmt::format("header size {}, version {}; {} KB set aside", check.headerSize,
                                                 check.headerVersion, check.size / 1024)
                                   : fmt::format("{} bytes, shorter than its header", check.size);
    return fmt::format("[renderer] pipeline cache file not readable: {} ({})", kRebuilding, detail);
  }
  if (check.kind == CacheFileKind::kOtherSystem)
    return fmt::format("[renderer] pipeline cache from another GPU, driver or OS version: {} ({}; {} KB set aside)",
                       kRebuilding, ComparePipelineCacheHeader(check, device), check.size / 1024);
  return {};
}

std::filesystem::path PipelineCacheFile() { return paths::CachesFolder() / "pipelines.bin"; }

PipelineCacheState& PipelineCaches() {
  static PipelineCacheState* state = new PipelineCacheState();  // the background save outlives main
  return *state;
}

// With the shader cache option off, nothing is read and the cache starts empty without a rejection
// line. Builds still get a cache handle for this run.
void LoadPipelineCache() {
  std::vector<uint8_t> bytes;
  if (RendererOptions().shaderCache) bytes = ReadWholeFile(PipelineCacheFile());
  const CacheIdentity device = DeviceIdentity();
  const std::string line = DescribeRejectedCache(CheckPipelineCacheBytes(bytes, device), device);
  if (!line.empty()) {
    std::fprintf(stderr, "%s\n", line.c_str());
    bytes.clear();  // the file stays; the next save replaces it
  }
  PipelineCacheState& state = PipelineCaches();
  if (CreateCache(bytes, state.cache) != VK_SUCCESS) {
    bytes.clear();  // the driver refused the data: an empty cache, silently
    CheckVulkan("vkCreatePipelineCache", CreateCache(bytes, state.cache));
  }
  std::fprintf(stderr, "[renderer] pipeline cache: %zu KB loaded\n", bytes.size() / 1024);
}

void WritePipelineCache() {
  PipelineCacheState& state = PipelineCaches();
  if (state.cache == VK_NULL_HANDLE || !RendererOptions().shaderCache) return;
  // Taken before the data is fetched, so a save that had to wait here writes what the driver holds
  // after the earlier write ended. It also keeps two saves from sharing the one temporary name.
  std::lock_guard lock(state.fileMutex);
  const std::vector<uint8_t> data = FetchCacheData(state.cache);
  if (data.empty()) return;
  const std::filesystem::path path = PipelineCacheFile();
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  const std::string temporary = path.string() + ".tmp";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return;
  const bool written = std::fwrite(data.data(), 1, data.size(), file) == data.size();
  // Buffered bytes may only reach the disk at the close, so a full disk can show up here rather
  // than in fwrite. The rename happens only when both succeeded, otherwise the temporary is
  // removed and the old file stays.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) std::remove(temporary.c_str());
}

void SavePipelineCache() {
  if (!RendererOn()) return;
  // Comes before the write so that builds finishing within the wait are part of the saved data. A
  // build that outlasts the wait doesn't hold the write back.
  StopPipelineThreads(kRunningBuildWaitMs);
  WritePipelineCache();
}

void CacheSaveThread() {
  cpu::NameCurrentThread("dfmnw-cachesave");
  cpu::NoOpHook();
  WritePipelineCache();
  // Cleared last, since a new background save may start as soon as this is false.
  PipelineCaches().saveRunning.store(false);
}

bool SavePipelineCacheIfChanged(uint64_t frame, uint64_t collected) {
  PipelineCacheState& state = PipelineCaches();
  if (frame % 600 != 0 || !RendererOn() || collected == state.collectedAtLastCheck) return false;
  // Noted before the thread is started, and put back if the start fails. With 25 remembered and 40
  // collected at frame 1200, a failed start restores 25, so frame 1800 sees a change again even if
  // the count is still 40.
  const uint64_t remembered = std::exchange(state.collectedAtLastCheck, collected);
  bool idle = false;
  // Claims the flag in one step. It fails while an earlier save is still writing, and the winner
  // hands the duty of clearing it to the new thread.
  if (!state.saveRunning.compare_exchange_strong(idle, true)) return false;
  std::string error;
  if (StartDetached(CacheSaveThread, &error)) return true;
  // An optional save: the next 600th frame tries again.
  std::fprintf(stderr, "[renderer] dfmnw-cachesave couldn't be started (%s): the pipeline cache is saved later\n",
               error.c_str());
  state.saveRunning.store(false);
  state.collectedAtLastCheck = remembered;
  return false;
}

}  // namespace gpu::renderer
