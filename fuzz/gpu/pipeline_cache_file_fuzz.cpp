// "pipelines.bin" is read back from the disk at every start: its check must take any bytes,
// and what it says must agree with what it found.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gpu/renderer/pipeline_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace gpu::renderer;
  const std::vector<uint8_t> bytes(data, data + size);
  CacheIdentity device;
  device.vendorId = 0x106B;
  device.deviceId = 0x0F001234;
  for (size_t i = 0; i < device.uuid.size(); ++i) device.uuid[i] = static_cast<uint8_t>(i);
  const CacheFileCheck check = CheckPipelineCacheBytes(bytes, device);
  const std::string line = DescribeRejectedCache(check, device);
  const bool rejected = check.kind == CacheFileKind::kNotReadable || check.kind == CacheFileKind::kOtherSystem;
  if (rejected == line.empty()) std::abort();
  if (check.kind == CacheFileKind::kMatches &&
      (size < 32 || std::memcmp(data + 8, "\x6b\x10\x00\x00\x34\x12\x00\x0f", 8) != 0))
    std::abort();
  return 0;
}
