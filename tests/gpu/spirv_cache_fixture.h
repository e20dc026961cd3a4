// A private cache folder (XDG_CACHE_HOME) for the SPIR-V cache tests, and small shader texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gpu/renderer/spirv_cache.h"
#include "tests/platform/temp_folder.h"
#include "tests/support/scoped_env.h"

namespace spirv_test {

// The extra output under SPLIT_MEMORY makes the compiled words differ when that header is in
// force. Without it, the empty main compiles for the vertex, fragment and compute stages alike.
inline const char* kShader = R"(#version 460
#ifdef SPLIT_MEMORY
layout(location = 0) out vec4 other;
#endif
void main() {}
)";

// The order of the members matters: home takes its path from root, so root must be built first,
// and it is destroyed last.
struct CacheFolder {
  TempFolder root;
  test_support::ScopedEnv home{"XDG_CACHE_HOME", root.path().c_str()};
  test_support::ScopedEnv cache{"DFMNW_SHADER_CACHE", nullptr};

  std::filesystem::path spirv() const { return gpu::renderer::SpirvCacheFolder(); }
  // The .spv files in the "spirv" folder, and whether anything else is there.
  std::vector<std::filesystem::path> Files(bool* others = nullptr) const {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    // With the error_code form a missing folder gives an empty list and no exception. others is
    // only ever set to true, so the caller must start it at false.
    for (const auto& entry : std::filesystem::directory_iterator(spirv(), error)) {
      if (entry.path().extension() == ".spv") files.push_back(entry.path());
      else if (others != nullptr) *others = true;
    }
    return files;
  }
};

inline std::vector<unsigned char> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<unsigned char> Bytes(const std::vector<uint32_t>& words) {
  std::vector<unsigned char> bytes;
  for (uint32_t w : words) {
    // Lowest byte first, whatever the host's order: 0x07230203 becomes 03 02 23 07.
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<unsigned char>(w >> (8 * b)));
  }
  return bytes;
}

}  // namespace spirv_test
