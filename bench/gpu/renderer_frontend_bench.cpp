// Front-end draws in a narrowed view (view scale x 0.75) on the harness's lavapipe device:
// (a) ns a Draw over 5,000 draws a command buffer, one in ten a front-end quad that the
// edge-bar matching looks at and refuses, with bar fill on against DFMNW_BAR_FILL=0 (a child, since the
// switch is read once) in the same run; goal at most 5% more. (b) The front-end step of a
// 64-vertex front-end draw, which measures every vertex through fetch constant 95, against a
// plain loop that reads the same 64 vertices' 12 bytes with the endian swap; goal at most 3x.
// Only the recording is timed, as the thread's CPU time.

#include <byteswap.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "gpu/cp_clock.h"
#include "gpu/guard/guard.h"
#include "gpu/register_file.h"
#include "gpu/renderer/draw.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/frontend.h"
#include "gpu/renderer/guest_memory.h"
#include "gpu/renderer/renderer.h"
#include "gpu/renderer/shader_cache.h"
#include "patches/hooks.h"
#include "patches/wide_screen.h"
#include "platform/crash_handlers.h"
#include "tests/gpu/harness_video_context.h"
#include "tools/shader_asm/shader_asm.h"
#include "video/testing.h"

namespace {

constexpr int kDraws = 5000;
constexpr int kRounds = 7;
constexpr uint32_t kVertices = 0x00E40000;  // physical
constexpr uint32_t kTriangles = 4 | 2u << 6 | 3u << 16;
constexpr uint32_t kQuad = 13 | 2u << 6 | 4u << 16;

uint32_t F(float f) { return std::bit_cast<uint32_t>(f); }

bool Load(uint32_t type, const char* program) {
  const shader_asm::AssembleResult assembled = shader_asm::Assemble(program);
  if (!assembled.ok) return false;
  std::vector<uint32_t> words = assembled.words;
  for (uint32_t& w : words) w = bswap_32(w);
  gpu::renderer::LoadShader(type, words.data(), static_cast<uint32_t>(words.size()));
  return true;
}

void PutBig(uint32_t address, uint32_t word) {
  const uint32_t big = bswap_32(word);
  std::memcpy(gpu::renderer::SharedMemory().physicalHost + address, &big, 4);
}

// 64 vertices: 16 grey quads across the band, which the edge-bar matching looks at and refuses.
void PutVertices() {
  for (uint32_t v = 0; v < 64; ++v) {
    const uint32_t corner = v % 4;
    const float x = v < 4 ? (corner == 1 || corner == 2 ? 0.95f : 0.45f) / 0.75f : (corner == 1 || corner == 2 ? 1.2f : -1.2f);
    const float y = corner >= 2 ? 1.05f : -1.05f;
    const uint32_t at = kVertices + 32 * v;
    PutBig(at, F(x));
    PutBig(at + 4, F(y));
    PutBig(at + 8, 0);
    PutBig(at + 12, 0xFF808080u);
  }
}

void Registers(uint32_t* v) {
  v[0x2208] = 4;
  v[0x2000] = 1280;
  v[0x2104] = 0xF;
  v[0x2201] = 0x07060706;
  // A 16 x 16 scissor over the bar's fill: lavapipe's drawing stays small beside the recording.
  v[0x2081] = 0x80000000u | 1120;
  v[0x2082] = 16u << 16 | 1136;
  v[0x200F] = 720u << 16 | 1280;
  v[0x2206] = 0x3F;
  v[0x210F] = F(640);
  v[0x2110] = F(640);
  v[0x2111] = F(-360);
  v[0x2112] = F(360);
  v[0x2302] = 1;
  v[0x48BE] = kVertices | 3;
  v[0x48BF] = (8u * 64) << 2 | 2;
  v[0x4802] = 7 | 7u << 13;  // texture 0: 8 x 8
  double x = 1, y = 1;
  patches::SetViewScale(0.75f, 1);
  patches::ScaleFrontEndMatrix(&x, &y);
  v[0x4000] = F(static_cast<float>(x));
  v[0x4005] = F(static_cast<float>(y));
  v[0x400F] = F(1);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double ThreadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// The thread's own CPU time each: waits for lavapipe's drawing don't count.
template <typename Body>
double NsEach(int count, bool inBuffer, Body body) {
  std::vector<double> rounds;
  for (int round = 0; round < kRounds; ++round) {
    if (inBuffer) {
      gpu::renderer::SubmitAndWaitIdle();
      gpu::renderer::Draw(kTriangles, 0, 0);  // opens the buffer and the pass
    }
    const double start = ThreadCpuNs();
    for (int i = 0; i < count; ++i) body(i);
    rounds.push_back((ThreadCpuNs() - start) / count);
  }
  if (inBuffer) gpu::renderer::SubmitAndWaitIdle();
  return Median(rounds);
}

double MixedDraws() {
  return NsEach(kDraws, true, [](int i) { gpu::renderer::Draw(i % 10 == 0 ? kQuad : kTriangles, 0, 0); });
}

// The child's figure on its standard output, with DFMNW_BAR_FILL=0.
double InChild(char** argv) {
  int fds[2];
  if (pipe(fds) != 0) return 0;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    setenv("FRONTEND_BENCH_CHILD", "1", 1);
    setenv("DFMNW_BAR_FILL", "0", 1);
    execv("/proc/self/exe", argv);
    _exit(1);
  }
  close(fds[1]);
  char text[64] = {};
  const ssize_t n = read(fds[0], text, sizeof text - 1);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return n > 0 ? std::atof(text) : 0;
}

}  // namespace

int main(int, char** argv) {
  const bool child = std::getenv("FRONTEND_BENCH_CHILD") != nullptr;
  const vk_harness::Context& harness = vk_harness::SharedContext();
  if (!harness.ready) {
    std::fprintf(stderr, "no Vulkan device: %s\n", harness.missing.c_str());
    return 1;
  }
  setenv("DFMNW_PIPELINE_THREADS", "0", 0);
  setenv("DFMNW_RENDER_SCALE", "1", 0);
  gpu::guard::Init();
  platform::InstallCrashHandlers(gpu::guard::OnHostFault, nullptr);
  video::UseVulkanContextForTesting(vk_harness::VideoContext());
  gpu::RegisterFile& registers = gpu::Registers();
  gpu::MarkCommandProcessorThread();
  gpu::guard::MarkThreadGpuSide();
  if (!gpu::renderer::Initialize(registers)) {
    std::fprintf(stderr, "the renderer didn't come up\n");
    return 1;
  }
  PutVertices();
  Registers(registers.values);
  if (!Load(0, "exec_end a\nclause a\nvfetch r1.xyz1, r0.x, vf95 fmt=38 stride=8\ndp4 r2.x, r1, c0\n"
               "dp4 r2.y, r1, c1\ndp4 r2.z, r1, c2\ndp4 r2.w, r1, c3\nmov o62, r2\nmov o0, r1\n") ||
      !Load(1, "exec_end a\nclause a\ntfetch r4, r0.xy, t0\nmov o0, r4\n")) {
    std::fprintf(stderr, "the shaders didn't assemble\n");
    return 1;
  }
  if (child) {
    std::printf("%.1f\n", MixedDraws());
    std::fflush(stdout);
    _exit(0);
  }
  const double on = MixedDraws();
  const double off = InChild(argv);

  // (b) The front-end step alone over a 64-vertex quad list, and the plain read of the same.
  gpu::renderer::FrontEndDraw draw;
  draw.type = 13;
  draw.count = 64;
  draw.registers = registers.values;
  draw.vertex = gpu::renderer::Shaders().currentVertex;
  draw.pixel = gpu::renderer::Shaders().currentPixel;
  draw.hostWidth = 1280;
  draw.hostHeight = 720;
  constexpr int kSteps = 20000;
  const double step = NsEach(kSteps, false, [&](int) {
    float posScale[4] = {1, -1, 0, 0};
    gpu::renderer::HostBox scissor{1120, 0, 16, 16};
    gpu::renderer::FrontEndCover cover;
    gpu::renderer::ApplyFrontEnd(draw, posScale, scissor, cover);
    asm volatile("" : : "r"(posScale) : "memory");
  });
  const uint8_t* base = gpu::renderer::SharedMemory().physicalHost + kVertices;
  volatile float sink = 0;
  const double plain = NsEach(kSteps, false, [&](int) {
    float sum = 0;
    for (uint32_t v = 0; v < 64; ++v) {
      uint32_t w[3];
      std::memcpy(w, base + 32 * v, 12);
      for (uint32_t& word : w) sum += std::bit_cast<float>(bswap_32(word));
    }
    sink = sum;
  });
  std::printf("(a) Draw, one in ten a front-end quad, bar fill on:  %7.1f ns a draw\n", on);
  std::printf("    the same with DFMNW_BAR_FILL=0:                  %7.1f ns a draw (on is %.1f%% more; goal at most 5%%)\n",
              off, off > 0 ? (on / off - 1) * 100 : 0.0);
  std::printf("(b) front-end step of a 64-vertex draw:              %7.1f ns\n", step);
  std::printf("    plain read of its 64 vertices' 12 bytes, swapped: %7.1f ns (%.2fx; goal at most 3x)\n", plain,
              step / plain);
  std::fflush(stdout);
  _exit(0);
}
