// Scene gpu_draws' packet groups (built by the scene's own function) run through the packet
// reader twice, each time in a fresh child process on one cache folder: the second run
// compiles no GLSL (no ".spv" file written or replaced). Prints both runs' pipeline-time
// totals; lavapipe keeps no pipeline data in its cache, so its driver compiles each pipeline
// either way.

#include <byteswap.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gpu/cp_clock.h"
#include "gpu/guard/guard.h"
#include "gpu/guest_words.h"
#include "gpu/reader.h"
#include "gpu/register_file.h"
#include "gpu/renderer/pipelines.h"
#include "gpu/renderer/renderer.h"
#include "platform/crash_handlers.h"
#include "runtime/cpu/ppc_context.h"
#include "sample/title/gpu_draws_stream.h"
#include "tests/gpu/harness_video_context.h"
#include "tools/shader_asm/shader_asm.h"
#include "video/testing.h"

namespace {

namespace fs = std::filesystem;
namespace draws = sample::gpu_draws;
// The physical address of the groups' data. RunGroups copies the block here and hands the groups
// 0xA0000000 | 0x16000000 = 0xB6000000, so both places must use this constant.
constexpr uint32_t kData = 0x16000000;  // physical

// Assembles one of the scene's shader texts. VANTREL_SOURCE_DIR, when set, replaces the built-in
// source root. A failed assembly gives an empty vector, which RunGroups takes as failure.
std::vector<uint32_t> Program(const char* file) {
  const char* root = std::getenv("VANTREL_SOURCE_DIR");
  std::ifstream in(std::string(root != nullptr ? root : VANTREL_SOURCE_ROOT) + "/sample/title/" + file);
  std::stringstream text;
  text << in.rdbuf();
  const shader_asm::AssembleResult result = shader_asm::Assemble(text.str());
  return result.ok ? result.words : std::vector<uint32_t>{};
}

// The child: every group once, then the pipeline time and the pipelines built.
int RunGroups() {
  const vk_harness::Context& harness = vk_harness::SharedContext();
  if (!harness.ready) return 1;
  gpu::guard::Init();
  platform::InstallCrashHandlers(gpu::guard::OnHostFault, nullptr);
  video::UseVulkanContextForTesting(vk_harness::VideoContext());
  gpu::MarkCommandProcessorThread();
  gpu::guard::MarkThreadGpuSide();
  if (!gpu::renderer::Initialize(gpu::Registers())) return 1;
  const std::vector<uint32_t> vs = Program("gpu_draws_vertex_shader.txt");
  const std::vector<uint32_t> ps = Program("gpu_draws_pixel_shader.txt");
  const std::vector<uint32_t> depthVs = Program("gpu_draws_depth_vertex_shader.txt");
  if (vs.empty() || ps.empty() || depthVs.empty()) return 1;
  // The data goes in before any group runs, since the groups are built with its address, not its
  // contents.
  const std::vector<uint8_t> block = draws::DataBlock();
  std::memcpy(gpu::PhysicalHost(kData), block.data(), block.size());
  PPCContext context{};
  for (const draws::Group& group : draws::Groups(0xA0000000u | kData, {vs, ps, depthVs})) {
    // A copy, because the group is const and its words are swapped in place. It must outlive the
    // reader, which is given a pointer into it.
    std::vector<uint32_t> words = group.words;
    // Host words to big-endian: on a little-endian host 0x00000001 becomes 0x01000000, which lies
    // in memory as 00 00 00 01.
    for (uint32_t& w : words) w = bswap_32(w);
    gpu::Reader reader =
        gpu::Reader::ForIndirectBuffer(reinterpret_cast<const uint8_t*>(words.data()), static_cast<uint32_t>(words.size()));
    reader.ExecutePackets(context);
  }
  gpu::renderer::SubmitAndWaitIdle();
  // main reads this line back with "%lf %llu", so the two formats must change together.
  std::printf("%.1f %llu\n", gpu::renderer::Pipelines().pipelineMs,
              static_cast<unsigned long long>(gpu::renderer::PipelinesBuilt.load()));
  // _exit flushes no stdio buffers, and on a pipe stdout isn't flushed at each newline: without
  // this the parent would get nothing.
  std::fflush(stdout);
  _exit(0);
}

// Path to last write time for each ".spv" file, so comparing two maps shows a new file by its key
// and a replaced one by its time.
std::map<std::string, fs::file_time_type> SpirvFiles(const fs::path& cache) {
  std::map<std::string, fs::file_time_type> files;
  // With an error code, a folder that doesn't exist gives an empty map instead of an exception.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(cache / "Vantrel Kelvane" / "spirv", error))
    if (entry.path().extension() == ".spv") files[entry.path().string()] = entry.last_write_time();
  return files;
}

// One child run on the cache folder; its printed figures.
std::string Child(char** argv, const fs::path& cache) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    // Sends the re-executed program's main into RunGroups instead of starting children of its own.
    setenv("DRAWS_CACHE_CHILD", "1", 1);
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    // A new program image rather than a plain fork, so nothing held in memory carries over between
    // runs, only the cache folder.
    execv("/proc/self/exe", argv);
    _exit(1);
  }
  // While the parent held a write end, the read loop below would never see end of file.
  close(fds[1]);
  std::string out;
  char buffer[256];
  // Reads to the end before waiting, so a child can't block on a full pipe while the parent waits
  // for it.
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : std::string{};
}

}  // namespace

int main(int, char** argv) {
  // The last 0 keeps a value already in the environment; the children inherit whichever holds.
  setenv("DFMNW_PIPELINE_THREADS", "0", 0);
  setenv("DFMNW_RENDER_SCALE", "1", 0);
  if (std::getenv("DRAWS_CACHE_CHILD") != nullptr) return RunGroups();
  // A writable array, since mkdtemp fills in the X's in place.
  char pattern[] = "/tmp/vantrel-draws-cache-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const fs::path cache = pattern;
  const std::string cold = Child(argv, cache);
  // Taken between the runs, as the state the second one must leave unchanged.
  const auto written = SpirvFiles(cache);
  const std::string warm = Child(argv, cache);
  const bool rewritten = SpirvFiles(cache) != written;
  // Removed before the failure check, so that a failed run leaves no folder behind either.
  fs::remove_all(cache);
  if (cold.empty() || warm.empty()) {
    std::fprintf(stderr, "a run failed\n");
    return 1;
  }
  double coldMs = 0, warmMs = 0;
  unsigned long long coldBuilt = 0, warmBuilt = 0;
  std::sscanf(cold.c_str(), "%lf %llu", &coldMs, &coldBuilt);
  std::sscanf(warm.c_str(), "%lf %llu", &warmMs, &warmBuilt);
  std::printf("gpu_draws' groups, first run: %.1f ms in pipelines (%llu built), %zu .spv files written\n", coldMs,
              coldBuilt, written.size());
  std::printf("second run on the same cache: %.1f ms in pipelines (%llu built), .spv files %s\n", warmMs, warmBuilt,
              rewritten ? "written or replaced (they should not be)" : "untouched: no GLSL compiled");
  return rewritten ? 1 : 0;
}
