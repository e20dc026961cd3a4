// Draws a second through Draw on the harness's lavapipe device, 5,000 draws a command buffer:
// (a) identical draws with the redundant-state filter (DFMNW_CP_OPT bit 4) on, (b) a
// vertex-shader constant written between every two draws, (c) the filter off; against a bare
// loop of vkCmdPushConstants + vkCmdDraw with the same pipeline in the same pass, in the same
// run. Only the recording is timed (the submission and the GPU's work are not). Goals: (a) at
// least 0.5x the bare loop's rate, (b) at least 0.25x. Case (c) runs in a child with the
// filter off, since DFMNW_CP_OPT is read once before main.

#include <byteswap.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/cp_clock.h"
#include "gpu/options.h"
#include "gpu/register_file.h"
#include "gpu/renderer/draw.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/pipeline_layouts.h"
#include "gpu/renderer/pipelines.h"
#include "gpu/renderer/renderer.h"
#include "gpu/renderer/shader_cache.h"
#include "tests/gpu/harness_video_context.h"
#include "tools/shader_asm/shader_asm.h"
#include "video/testing.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kDraws = 5000;
constexpr int kRounds = 7;
constexpr uint32_t kInitiator = 4 | 2u << 6 | 3u << 16;  // a triangle list of 3 auto indices

bool Load(uint32_t type, const char* program) {
  const shader_asm::AssembleResult assembled = shader_asm::Assemble(program);
  if (!assembled.ok) return false;
  std::vector<uint32_t> words = assembled.words;
  for (uint32_t& w : words) w = bswap_32(w);
  gpu::renderer::LoadShader(type, words.data(), static_cast<uint32_t>(words.size()));
  return true;
}

void Registers(uint32_t* v) {
  v[0x2208] = 4;
  v[0x2000] = 1280;
  v[0x2104] = 0xF;
  v[0x2201] = 0x00010001;
  v[0x2081] = 0x80000000u;
  v[0x2082] = 720u << 16 | 1280;
  v[0x200F] = 720u << 16 | 1280;
  v[0x2302] = 1;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// ns a draw of `body` over kDraws, in a fresh command buffer whose pass is open; the buffer is
// submitted untimed.
template <typename Body>
double NsPerDraw(Body body) {
  std::vector<double> rounds;
  for (int round = 0; round < kRounds; ++round) {
    gpu::renderer::SubmitAndWaitIdle();
    gpu::renderer::Draw(kInitiator, 0, 0);  // opens the buffer and the pass
    const auto start = Clock::now();
    for (int i = 0; i < kDraws; ++i) body(i);
    rounds.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kDraws);
  }
  gpu::renderer::SubmitAndWaitIdle();
  return Median(rounds);
}

}  // namespace

int main(int, char** argv) {
  const bool child = std::getenv("DRAWS_BENCH_CHILD") != nullptr;
  const vk_harness::Context& harness = vk_harness::SharedContext();
  if (!harness.ready) {
    std::fprintf(stderr, "no Vulkan device: %s\n", harness.missing.c_str());
    return 1;
  }
  setenv("DFMNW_PIPELINE_THREADS", "0", 0);
  video::UseVulkanContextForTesting(vk_harness::VideoContext());
  gpu::RegisterFile& registers = gpu::Registers();
  gpu::MarkCommandProcessorThread();
  if (!gpu::renderer::Initialize(registers)) {
    std::fprintf(stderr, "the renderer didn't come up\n");
    return 1;
  }
  Registers(registers.values);
  if (!Load(0, "exec_end a\nclause a\nvfetch r1, r0.x, vf0 fmt=38 stride=4\nmov o62, r1\nmov o0, r1\n") ||
      !Load(1, "exec_end a\nclause a\nmov o0, c0\n")) {
    std::fprintf(stderr, "the shaders didn't assemble\n");
    return 1;
  }
  auto identical = [](int) { gpu::renderer::Draw(kInitiator, 0, 0); };
  if (child) {
    std::printf("%.1f\n", NsPerDraw(identical));
    return 0;
  }
  const double filtered = NsPerDraw(identical);
  const double constants = NsPerDraw([&](int i) {
    if ((i & 1) == 0) {
      registers.values[0x4000] = std::bit_cast<uint32_t>(static_cast<float>(i));
      registers.constantsDirty.store(1, std::memory_order_relaxed);
    }
    gpu::renderer::Draw(kInitiator, 0, 0);
  });
  // The bare loop: the pipeline and layout the draws above used, in the renderer's own pass.
  const gpu::renderer::ShaderLayouts* layouts =
      gpu::renderer::GetPipelineLayout(gpu::renderer::Shaders().currentVertex, gpu::renderer::Shaders().currentPixel);
  const VkPipeline pipeline = gpu::renderer::Pipelines().memo;
  uint8_t push[gpu::renderer::kDrawConstantsBytes] = {};
  const double bare = NsPerDraw([&](int i) {
    const VkCommandBuffer c = gpu::renderer::Slots().open;
    if (i == 0) vkCmdBindPipeline(c, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    push[0] = static_cast<uint8_t>(i);
    vkCmdPushConstants(c, layouts->pipelineLayout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                       sizeof push, push);
    vkCmdDraw(c, 3, 1, 0, 0);
  });
  // (c) in a child with the filter bit cleared.
  double unfiltered = 0;
  int fds[2];
  if (pipe(fds) == 0) {
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      setenv("DRAWS_BENCH_CHILD", "1", 1);
      char cpOpt[16];
      std::snprintf(cpOpt, sizeof cpOpt, "0x%X", gpu::ReadCpOpt() & ~0x10u);
      setenv("DFMNW_CP_OPT", cpOpt, 1);
      execv("/proc/self/exe", argv);
      _exit(1);
    }
    close(fds[1]);
    char text[64] = {};
    const ssize_t n = read(fds[0], text, sizeof text - 1);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (n > 0) unfiltered = std::atof(text);
  }
  std::printf("bare vkCmdPushConstants + vkCmdDraw:      %7.1f ns a draw\n", bare);
  std::printf("(a) Draw, identical, filter on:           %7.1f ns a draw (%.2fx the bare rate; goal at least 0.5x)\n",
              filtered, bare / filtered);
  std::printf("(b) Draw, a constant every second draw:   %7.1f ns a draw (%.2fx the bare rate; goal at least 0.25x)\n",
              constants, bare / constants);
  std::printf("(c) Draw, identical, filter off:          %7.1f ns a draw (%.2fx the bare rate)\n", unfiltered,
              unfiltered > 0 ? bare / unfiltered : 0.0);
  std::fflush(stdout);
  _exit(0);
}
