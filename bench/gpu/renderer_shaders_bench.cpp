// The renderer's shader and pipeline caches, each against a reference in the same run:
// - warm start: Initialize on lavapipe in two child processes, the first on an empty cache
//   folder, the second on the folder the first left (the warm run compiles nothing: no file
//   in "spirv" is written or replaced);
// - LoadShader of unchanged microcode at the same address (the microcode cache's hit) against
//   computing the shader key of the same words (goal: at most 0.5x);
// - GetPipeline's memo hit and ready-map hit against std::unordered_map::find with an 80-byte
//   key (goal for the memo: at most 0.5x).
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <byteswap.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gpu/diagnostics.h"
#include "gpu/register_file.h"
#include "gpu/renderer/options.h"
#include "gpu/renderer/pipelines.h"
#include "gpu/renderer/renderer.h"
#include "gpu/renderer/shader_cache.h"
#include "gpu/renderer/state.h"
#include "tests/gpu/harness_video_context.h"
#include "tests/support/self_child.h"
#include "tools/shader_asm/shader_asm.h"
#include "video/testing.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kWarmChild = "WarmChild";  // the child's "filter"
constexpr int kRounds = 9;
constexpr int kPerRound = 200000;

template <typename F>
double MedianNs(F&& f) {
  std::vector<double> ns;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    for (int i = 0; i < kPerRound; ++i) f(i);
    ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kPerRound);
  }
  std::sort(ns.begin(), ns.end());
  return ns[ns.size() / 2];
}

// The child: set-up on lavapipe, timed; prints its milliseconds.
int WarmChild() {
  const vk_harness::Context& harness = vk_harness::SharedContext();
  if (!harness.ready) {
    std::fprintf(stderr, "no Vulkan device: %s\n", harness.missing.c_str());
    return 1;
  }
  video::UseVulkanContextForTesting(vk_harness::VideoContext());
  static gpu::RegisterFile registers;
  const auto start = Clock::now();
  const bool up = gpu::renderer::Initialize(registers);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::printf("initialize-ms %.3f\n", ms);
  return up ? 0 : 1;
}

// Every ".spv" file of the folder by name, with its inode: a rename over it gives a new one.
std::map<std::string, ino_t> SpirvFiles(const fs::path& folder) {
  std::map<std::string, ino_t> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    struct stat st {};
    if (entry.path().extension() == ".spv" && stat(entry.path().c_str(), &st) == 0)
      files[entry.path().filename().string()] = st.st_ino;
  }
  return files;
}

bool WarmStart() {
  std::string folder = (fs::temp_directory_path() / "vantrel-bench-shaders-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) return false;
  const fs::path spirv = fs::path(folder) / "Vantrel Kelvane" / "spirv";
  double ms[2] = {};
  size_t compiles[2] = {};
  std::map<std::string, ino_t> before;
  bool ok = true;
  for (int run = 0; run < 2 && ok; ++run) {
    // DFMNW_BLACK_CHECK: one compute pipeline of the renderer's own to compile.
    const test_support::ChildOutput child =
        test_support::RunSelf(kWarmChild, {{"XDG_CACHE_HOME", folder.c_str()}, {"DFMNW_BLACK_CHECK", "1"}});
    const size_t at = child.text.find("initialize-ms ");
    ok = child.status == 0 && at != std::string::npos;
    if (!ok) {
      std::fprintf(stderr, "warm-start child %d failed:\n%s\n", run + 1, child.text.c_str());
      break;
    }
    ms[run] = std::strtod(child.text.c_str() + at + 14, nullptr);
    const std::map<std::string, ino_t> after = SpirvFiles(spirv);
    for (const auto& [name, inode] : after) {
      const auto old = before.find(name);
      if (old == before.end() || old->second != inode) ++compiles[run];
    }
    before = after;
  }
  fs::remove_all(folder);
  if (!ok) return false;
  std::printf("warm start: Initialize %.1f ms on an empty cache folder (%zu glslang compiles), %.1f ms on the "
              "folder it left (%zu compiles, goal 0): %.2fx\n",
              ms[0], compiles[0], ms[1], compiles[1], ms[1] / ms[0]);
  return compiles[1] == 0 && compiles[0] > 0;
}

bool ShaderHit() {
  static video::VulkanContext context{};
  gpu::renderer::TheRenderer().context = &context;
  gpu::renderer::Shaders().microcode.enabled = true;
  // Nine clauses of seven instructions, about the size of a game shader.
  const std::string names = "abcdefghi";
  std::string program;
  for (size_t c = 0; c < names.size(); ++c)
    program += std::string(c + 1 < names.size() ? "exec " : "exec_end ") + names[c] + "\n";
  for (size_t c = 0; c < names.size(); ++c) {
    program += std::string("clause ") + names[c] + "\n";
    for (int i = 0; i < 7; ++i)
      program += "mad r" + std::to_string(1 + (c * 7 + i) % 30) + ", r0, c" + std::to_string(c * 7 + i) + ", r1\n";
  }
  program += "";
  const shader_asm::AssembleResult assembled = shader_asm::Assemble(program);
  if (!assembled.ok) {
    std::fprintf(stderr, "the shader didn't assemble: %s\n", assembled.error.c_str());
    return false;
  }
  std::vector<uint32_t> words = assembled.words;
  for (uint32_t& w : words) w = bswap_32(w);
  const auto n = static_cast<uint32_t>(words.size());
  gpu::renderer::LoadShader(0, words.data(), n);  // translated once
  const uint64_t foundBefore = gpu::renderer::Shaders().microcode.foundByAddress;
  volatile uint64_t sink = 0;
  const double key = MedianNs([&](int) { sink = sink + gpu::ShaderKey(0, words.data(), n); });
  const double hit = MedianNs([&](int) { gpu::renderer::LoadShader(0, words.data(), n); });
  const bool allHits = gpu::renderer::Shaders().microcode.foundByAddress - foundBefore ==
                       static_cast<uint64_t>(kRounds) * kPerRound;
  std::printf("LoadShader, unchanged %u-dword microcode at one address: %.1f ns against %.1f ns for its shader key "
              "(%.2fx, goal <= 0.5x)%s\n",
              n, hit, key, hit / key, allHits ? "" : "; NOT every load was a hit");
  return allHits;
}

struct BytesHash {
  size_t operator()(const gpu::renderer::PipelineKey& key) const {
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(&key), sizeof key));
  }
};

void NoBuild(const gpu::renderer::PipelineJob& job) {
  gpu::renderer::FinishPipeline(*job.pending, reinterpret_cast<VkPipeline>(uintptr_t{0x100} + job.key.vertexShader),
                                0);
}

bool PipelineHits() {
  using gpu::renderer::PipelineKey;
  gpu::renderer::RendererOptions().pipelineThreads = 0;
  gpu::renderer::SetPipelineBuilderForTesting(NoBuild);
  constexpr int kKeys = 1024;
  std::vector<PipelineKey> keys(kKeys);
  std::unordered_map<PipelineKey, VkPipeline, BytesHash> reference;
  bool notReady = false;
  for (int i = 0; i < kKeys; ++i) {
    keys[i].vertexShader = static_cast<uint64_t>(i);
    keys[i].pixelShader = 0x9000 + static_cast<uint64_t>(i) * 7;
    keys[i].colorFormats[0] = VK_FORMAT_R8G8B8A8_UNORM;
    keys[i].blend[0] = 0xFFFFFFFF;
    reference[keys[i]] = gpu::renderer::GetPipeline(keys[i], VK_NULL_HANDLE, notReady);
  }
  volatile uintptr_t sink = 0;
  const double find = MedianNs([&](int i) {
    sink = sink + reinterpret_cast<uintptr_t>(reference.find(keys[static_cast<size_t>(i) & (kKeys - 1)])->second);
  });
  const double memo = MedianNs([&](int) {
    sink = sink + reinterpret_cast<uintptr_t>(gpu::renderer::GetPipeline(keys[5], VK_NULL_HANDLE, notReady));
  });
  const double ready = MedianNs([&](int i) {
    sink = sink + reinterpret_cast<uintptr_t>(
                      gpu::renderer::GetPipeline(keys[static_cast<size_t>(i) & (kKeys - 1)], VK_NULL_HANDLE, notReady));
  });
  std::printf("GetPipeline: memo hit %.1f ns, ready-map hit %.1f ns, against %.1f ns for unordered_map::find with an "
              "80-byte key (memo %.2fx, goal <= 0.5x; ready map %.2fx)\n",
              memo, ready, find, memo / find, ready / find);
  return !notReady;
}

}  // namespace

int main(int argc, char** argv) {
  // RunSelf's child: its test filter names the child's part.
  if (argc > 2 && std::string(argv[2]) == std::string("--gtest_filter=") + kWarmChild) return WarmChild();
  bool ok = WarmStart();
  ok = ShaderHit() && ok;
  ok = PipelineHits() && ok;
  return ok ? 0 : 1;
}
