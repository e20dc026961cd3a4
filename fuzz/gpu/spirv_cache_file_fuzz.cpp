// A cache file holds whatever the disk gives back: any bytes either come back as the words
// they hold, when they pass the check, or are replaced by a fresh compile.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gpu/renderer/spirv_cache.h"

namespace {

const char* kShader = "#version 460\nvoid main() {}\n";

std::filesystem::path CacheFile() {
  static const std::filesystem::path file = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-fuzz-spirv-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    setenv("XDG_CACHE_HOME", pattern.c_str(), 1);
    static const std::string root = pattern;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(root, ignored);
    });
    std::filesystem::create_directories(gpu::renderer::SpirvCacheFolder());
    return gpu::renderer::SpirvCacheFile(gpu::renderer::SpirvCacheKey(gpu::renderer::kGlslangVertex, "", kShader));
  }();
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path file = CacheFile();
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr) std::abort();
  if (size > 0) std::fwrite(data, 1, size, out);
  std::fclose(out);

  const uint64_t hits = gpu::renderer::SpirvCacheHits();
  std::vector<uint32_t> words;
  std::string error;
  gpu::renderer::CompileGlsl(words, kShader, 0, error);
  if (words.empty()) std::abort();
  const bool usable = gpu::renderer::SpirvFileUsable(data, size);
  if ((gpu::renderer::SpirvCacheHits() != hits) != usable) std::abort();
  if (usable && (words.size() * 4 != size || words[0] != 0x07230203)) std::abort();
  return 0;
}
