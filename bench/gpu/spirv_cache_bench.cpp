// The SPIR-V cache: a hit for the HDR composite's fragment shader against compiling the same
// text with glslang, in the same run (goal: a hit costs at most 1/50 of a compile).
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "gpu/renderer/spirv_cache.h"
#include "video/hdr_shaders.h"

namespace {

using Clock = std::chrono::steady_clock;

// Sorts the times and takes the one at size / 2, the upper of the two middle ones for an even
// count: index 100 of 200. rounds must be at least 1, since an empty list has no element to take.
template <typename F>
double MedianUs(int rounds, F&& f) {
  std::vector<double> us;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    f();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(us.begin(), us.end());
  return us[us.size() / 2];
}

}  // namespace

int main() {
  std::string folder = (std::filesystem::temp_directory_path() / "vantrel-bench-spirv-XXXXXX").string();
  // mkdtemp writes the real name over the X's in place, so folder names the new directory from
  // here on.
  if (mkdtemp(folder.data()) == nullptr) return 1;
  setenv("XDG_CACHE_HOME", folder.c_str(), 1);
  gpu::renderer::InitializeGlslang();
  std::vector<uint32_t> words;
  std::string error;
  gpu::renderer::CompileGlsl(words, video::kHdrCompositeFs, 1, error);  // fills the cache
  if (words.empty()) {
    std::fprintf(stderr, "the composite didn't compile: %s\n", error.c_str());
    return 1;
  }
  // Read after the filling compile, so the difference counts the timed requests alone; the 200 it
  // is compared with must stay equal to the rounds.
  const uint64_t hitsBefore = gpu::renderer::SpirvCacheHits();
  const double hit = MedianUs(200, [&] { gpu::renderer::CompileGlsl(words, video::kHdrCompositeFs, 1, error); });
  const bool allHits = gpu::renderer::SpirvCacheHits() - hitsBefore == 200;
  const double compile = MedianUs(20, [&] {
    gpu::renderer::CompileGlslToSpirv(words, video::kHdrCompositeFs, gpu::renderer::kGlslangFragment, error, {});
  });
  std::filesystem::remove_all(folder);
  std::printf("SPIR-V cache, HDR composite fragment shader: hit %.1f us, glslang compile %.1f us (a hit costs 1/%.0f "
              "of a compile, goal >= 1/50)%s\n",
              hit, compile, compile / hit, allHits ? "" : "; NOT every request was a hit");
  // The exit code depends on the hits alone: missing the speed goal still returns 0.
  return allHits ? 0 : 1;
}
