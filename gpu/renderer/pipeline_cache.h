#pragma once
// The driver's compiled pipelines kept from one run to the next in "pipelines.bin" in the
// cache folder: read and checked against the device at set-up, the renderer's one Vulkan
// pipeline cache made from it, written back by "dfmnw-cachesave" while the game runs and once
// more at quit. Every write is whole: a temporary file renamed over the old one, under one
// mutex, and silent.

#include <vulkan/vulkan.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace gpu::renderer {

// What the header is checked against: the device's side.
struct CacheIdentity {
  uint32_t vendorId = 0;
  uint32_t deviceId = 0;
  std::array<uint8_t, VK_UUID_SIZE> uuid{};
};

enum class CacheFileKind : uint32_t { kNothing = 0, kMatches = 1, kOtherSystem = 2, kNotReadable = 3 };

struct CacheFileCheck {
  CacheFileKind kind = CacheFileKind::kNothing;
  size_t size = 0;
  uint32_t headerSize = 0;
  uint32_t headerVersion = 0;
  CacheIdentity file;
  bool vendorDiffers = false;
  bool deviceDiffers = false;
  bool uuidDiffers = false;
};

// Classifies a file's bytes for the device.
CacheFileCheck CheckPipelineCacheBytes(const std::vector<uint8_t>& bytes, const CacheIdentity& device);
// The line to print for a rejected file (no line end), empty when there is nothing to say.
std::string DescribeRejectedCache(const CacheFileCheck& check, const CacheIdentity& device);
// What differs in a file of another GPU, driver or OS version.
std::string ComparePipelineCacheHeader(const CacheFileCheck& check, const CacheIdentity& device);

std::filesystem::path PipelineCacheFile();

struct PipelineCacheState {
  VkPipelineCache cache = VK_NULL_HANDLE;  // made at set-up, never destroyed
  std::mutex fileMutex;                    // held for the whole of every write
  std::atomic<bool> saveRunning{false};
  uint64_t collectedAtLastCheck = 0;
};
PipelineCacheState& PipelineCaches();

// Set-up: reads and checks "pipelines.bin" and makes the pipeline cache from it or empty.
void LoadPipelineCache();
// Writes the file now.
void WritePipelineCache();
// The save at quit: queued builds dropped, running ones waited for (2 s at most), the
// pipeline threads stopped, then the write.
void SavePipelineCache();
// Body of "dfmnw-cachesave".
void CacheSaveThread();
// The frame end's check every 600 frames: a background save when pipelines were collected
// since the last check and no save runs. True when it started one.
bool SavePipelineCacheIfChanged(uint64_t frame, uint64_t collected);

}  // namespace gpu::renderer
