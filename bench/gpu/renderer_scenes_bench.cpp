// The sample title's renderer scenes in the built program, 600 frames each at render scale 1
// (unless the row sets another) under a private X server on lavapipe: fps, the worst frame, the
// command processor's CPU time a frame, its busy time and the GPU's busy time a frame, read from
// the program's "[perf]" and "[cp-time]" lines over the windows after the first (start-up left
// out). The outside reference is a plain Vulkan loop on the same device (bench/gpu/plain_loop.h,
// no layers, as the program runs) that records and submits, a frame, the scene's own counts of
// passes, draws, dispatches (its resolves and the capture's untile), image copies and
// submissions with trivial shaders: its thread's CPU time a frame, the median of short runs made
// at the scene's "[perf]" lines and just after it. Goal: the command processor's working CPU a
// frame at most 3x the plain loop's, like against like: each side's CPU less what its waits
// took (the command processor's polling for the game's next packets and its charged waits, the
// loop's waits for its fence), since a wait's CPU is the machine's load's, not work (a yield
// costs little on a busy machine and a sleep's wake-up much); both threads run at real-time
// priority where the system allows it (root), so that other processes don't preempt them
// mid-frame. The busy time is wall time less
// the waits, which the load stretches. The frame rate is paced by the guest's vertical blank
// with V-Sync off (DFMNW_VSYNC=false, MAILBOX); the CPU times are not. Beside each scene,
// vkcube's frames a second on the same X server just after the scene's run, with the goal of the
// scene's rate against it (gpu_front at least 0.6x, the others 0.3x), and the GPU's executing
// and post-processing times from the timestamps.
//
// Arguments name the scenes to run (`bench_renderer_scenes gpu_scaled`); without, all of them.
//
// To add a scene: one row of kScenes (its name, the switches of the run, its own counts a frame
// of passes, resolves and image copies — the plain loop takes the passes and resolves only where
// the "[perf]" line reads 0, the copies always, as that line doesn't count them —; and the
// screen when it isn't 1280x720).

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/gpu/plain_loop.h"
#include "bench/gpu/scene_pass_times.h"
#include "tests/gpu/scene_runner.h"
#include "tests/support/vkcube_rate.h"

namespace {

namespace fs = std::filesystem;
using scene_runner::Env;

constexpr uint32_t kFrames = 600;
constexpr uint32_t kPerfFrames = 120;  // a "[perf]" window
constexpr uint32_t kWidth = 1280, kHeight = 720;
constexpr uint32_t kPlainFrames = 120, kPlainAfter = 5;  // the plain loop's runs

struct Scene {
  const char* name;
  Env env;
  double passes, resolves, copies;  // a frame
  bool againstPrevious = false;  // its CPU and GPU times compared with the row before it
  const char* screen = "1280x720x24";  // the private X server's
};

const Scene kScenes[] = {
    {"gpu_front", {}, 0, 0, 0},
    {"gpu_resolve", {}, 1, 1, 0},
    {"gpu_hdr", {}, 1, 1, 0},
    // The float target's half of the frames copies its resolve into the float copy.
    {"gpu_hdr", {{"DFMNW_HDR_SCENE", "1"}}, 1, 1, 0.5},
    {"gpu_area", {{"DFMNW_UNTILED_AREA", "1"}}, 1, 1, 0},
    {"gpu_split", {}, 1, 1, 0},
    // Its resolve comes in a second submission, after the guest's fence.
    {"gpu_vertices", {{"DFMNW_NARROW_VERTICES", "1"}}, 1, 1, 0},
    // One sample, four samples, one sample again: three targets a frame, then the green paint.
    {"gpu_occlusion", {}, 3, 1, 0},
    // A third of the frames one pass and resolve, two thirds two (the texture's, then the front's).
    {"gpu_scaled", {}, 5.0 / 3, 5.0 / 3, 0},
    // The captures ask for the front buffer's scaled copy: from the second frame its resolves
    // keep one and the captures read it at host resolution. A pool of 32 MB holds the front
    // buffer's 920 pages and the texture's 240 together (the scene runs' 16 MB would evict and
    // fill them again every frame).
    {"gpu_scaled", {{"DFMNW_RENDER_SCALE", "2"}, {"DFMNW_SCALED_MB", "32"}}, 5.0 / 3, 5.0 / 3, 0},
    // Every resolve writes its scaled copy and the captures read them at host resolution.
    {"gpu_scaled", {{"DFMNW_RENDER_SCALE", "2"}, {"DFMNW_SCALED_WANTED", "0"}, {"DFMNW_SCALED_MB", "32"}},
     5.0 / 3, 5.0 / 3, 0},
    // The map's depth pass and the sampling pass; deferred, the map's resolve lends its depth.
    {"gpu_shadow", {}, 2, 2, 0},
    {"gpu_shadow", {{"DFMNW_SHADOW_DEFER", "1"}}, 2, 2, 0, true},
    // Uploads come only with new or rewritten texels, not every frame.
    {"gpu_textures", {}, 1, 1, 0},
    // The 256x256 target resolved into the texture, then the main target into the front buffer.
    {"gpu_render_texture", {}, 2, 2, 0},
    // The front end's pass resolved into the front buffer, in a wide and an old-shaped window.
    {"gpu_frontend", {{"DFMNW_WINDOW", "2560x1080"}}, 1, 1, 0, false, "2560x1080x24"},
    {"gpu_frontend", {{"DFMNW_WINDOW", "1280x1024"}}, 1, 1, 0, false, "1280x1024x24"},
};

// Averages of the "[perf]" windows after the first.
struct Perf {
  double fps = 0, worstMs = 0, cpBusyMs = 0, draws = 0, passes = 0, resolves = 0, submits = 0, gpuBusyMs = 0;
  double executingMs = 0, postMs = 0, aaMs = 0;  // -1 where the line leaves the figure out
  // The command processor's CPU a frame from the "[cp-time]" lines; -1 without them.
  double cpuMs = -1, pollingMs = -1, waitsMs = -1, workingMs = -1;
  int windows = 0;
};

// The "[cp-time]" lines' averages after the first into `p`.
void ReadCpTime(const std::string& log, Perf& p) {
  double sums[4] = {};
  int windows = 0, seen = 0;
  for (size_t at = log.find("[cp-time] "); at != std::string::npos; at = log.find("[cp-time] ", at + 1)) {
    double cpu, polling, waits, working;
    if (std::sscanf(log.c_str() + at,
                    "[cp-time] per frame: CPU %lf ms: polling %lf ms, waits %lf ms, working %lf ms", &cpu, &polling,
                    &waits, &working) != 4 || seen++ == 0)
      continue;
    sums[0] += cpu, sums[1] += polling, sums[2] += waits, sums[3] += working;
    ++windows;
  }
  if (windows == 0) return;
  double* figures[] = {&p.cpuMs, &p.pollingMs, &p.waitsMs, &p.workingMs};
  for (int i = 0; i < 4; ++i) *figures[i] = sums[i] / windows;
}

Perf ReadPerf(const std::string& log) {
  Perf p;
  size_t at = 0;
  int seen = 0;
  while ((at = log.find("[perf] ", at)) != std::string::npos) {
    double fps, worst, busy, perDraw, draws, later, uploads, passes, resolves, submits, textures, gpu;
    const int read = std::sscanf(log.c_str() + at,
                                 "[perf] %lf fps (worst frame %lf ms) | CP busy %lf ms/frame (%lf us/draw) | per "
                                 "frame: %lf draws (%lf skipped as later tiles, %lf constant uploads), %lf passes, "
                                 "%lf resolves, %lf submits, %lf uploads, GPU busy %lf ms",
                                 &fps, &worst, &busy, &perDraw, &draws, &later, &uploads, &passes, &resolves,
                                 &submits, &textures, &gpu);
    at += 7;
    if (read != 12 || seen++ == 0) continue;
    p.fps += fps;
    p.worstMs = std::max(p.worstMs, worst);
    p.cpBusyMs += busy;
    p.draws += draws;
    p.passes += passes;
    p.resolves += resolves;
    p.submits += submits;
    p.gpuBusyMs += gpu;
    const size_t end = log.find('\n', at);
    const auto figure = [&](const char* label, double& sum) {
      const size_t found = log.find(label, at);
      if (sum < 0 || found > end) sum = -1;
      else sum += std::strtod(log.c_str() + found + std::strlen(label), nullptr);
    };
    figure("(executing ", p.executingMs);
    figure("post-processing GPU ", p.postMs);
    figure("ms (AA ", p.aaMs);
    ++p.windows;
  }
  if (p.windows == 0) return p;
  ReadCpTime(log, p);
  for (double* v : {&p.fps, &p.cpBusyMs, &p.draws, &p.passes, &p.resolves, &p.submits, &p.gpuBusyMs})
    *v /= p.windows;
  for (double* v : {&p.executingMs, &p.postMs, &p.aaMs})
    if (*v >= 0) *v /= p.windows;
  return p;
}

// What the plain loop does a frame for the scene: the "[perf]" line's draws and submits, its
// passes and resolves where it counts them (else the row's), the row's copies.
plain_loop::Counts ReferenceCounts(const Perf& perf, const Scene& scene) {
  plain_loop::Counts counts;
  counts.passes = perf.passes != 0 ? perf.passes : scene.passes;
  counts.draws = perf.draws;
  // Each resolve is a dispatch; so is every frame's front-buffer untile.
  counts.dispatches = (perf.resolves != 0 ? perf.resolves : scene.resolves) + 1;
  counts.copies = scene.copies;
  counts.submits = std::max(perf.submits, 1.0);
  return counts;
}

// Both measured threads, the command processor and the plain loop's, run at the lowest
// real-time priority where the system lets them: the machine's other processes then don't
// preempt them mid-frame, and the CPU time each spends refilling its caches after such a
// preemption stays out of the comparison. False when the priority was refused (not root).
bool MakeRealTime(pid_t tid) {
  sched_param param{};
  param.sched_priority = 1;
  return sched_setscheduler(tid, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
}

// "dfmnw-cp" of process `pid`; 0 while it isn't there.
pid_t CommandProcessorThread(pid_t pid) {
  const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
  std::error_code error;
  for (const fs::directory_entry& task : fs::directory_iterator(tasks, error))
    if (test_support::ReadWholeFile(task.path() / "comm") == "dfmnw-cp\n")
      return static_cast<pid_t>(std::stol(task.path().filename().string()));
  return 0;
}

// A plain loop run at real-time priority where it can be had, back to normal after.
plain_loop::Cpu RunPlain(plain_loop::Loop& plain, const plain_loop::Counts& counts) {
  const bool realTime = MakeRealTime(0);
  const plain_loop::Cpu cpu = plain_loop::Run(plain, kPlainFrames, counts);
  if (realTime) {
    sched_param normal{};
    sched_setscheduler(0, SCHED_OTHER, &normal);
  }
  return cpu;
}

size_t PerfLines(const std::string& log) {
  size_t n = 0;
  for (size_t at = log.find("[perf] "); at != std::string::npos; at = log.find("[perf] ", at + 1)) ++n;
  return n;
}

struct SceneRun {
  std::string log;
  double vkcubeFps = 0;  // on the same server just after; 0 when vkcube didn't run
  std::vector<plain_loop::Cpu> plain;  // the plain loop's CPU a frame, each of its runs
  bool realTime = false;  // the command processor ran at real-time priority
};

// The program on the scene until its entry returns (or it ends). The plain loop runs
// kPlainFrames frames at each "[perf]" line after the first, with the counts read so far, and
// kPlainAfter times more once the program has ended: interleaved so, it meets the machine's load as the command processor met it, and
// its short runs take little from the scene's.
SceneRun RunScene(const Scene& scene, const fs::path& root, plain_loop::Loop& plain) {
  test_support::XvfbServer x(scene.screen);
  if (!x.Started()) return {};
  const fs::path folder = root / scene.name;
  for (const char* sub : {"data", "cache", "config", "cwd"}) fs::create_directories(folder / sub);
  Env env = scene_runner::SceneEnvironment(x, folder, VANTREL_LAVAPIPE_ICD);
  env["VANTREL_SCENE_FRAMES"] = std::to_string(kFrames);
  env["DFMNW_VSYNC"] = "false";
  env["DFMNW_GPU_TIMING"] = "1";  // the executing and post-processing figures
  for (const auto& [name, value] : scene.env) env[name] = value;
  const fs::path xex = fs::path(VANTREL_BINARY_DIR) / "sample" / "scenarios" / scene.name / "default.xex";
  const fs::path log = folder / "log.txt";
  const pid_t pid = test_support::StartProgram({VANTREL_PROGRAM_PATH, xex.string()}, env, log, folder / "cwd");
  SceneRun run;
  int status = 0;
  bool ended = false;
  size_t lines = 0;
  pid_t cp = 0;
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(10);;) {
    const std::string text = test_support::ReadWholeFile(log);
    if (cp == 0 && (cp = CommandProcessorThread(pid)) != 0) run.realTime = MakeRealTime(cp);
    if (const size_t now = PerfLines(text); now > lines) {
      const bool later = lines != 0;
      lines = now;
      if (const Perf perf = ReadPerf(text); later && perf.windows != 0)
        run.plain.push_back(RunPlain(plain, ReferenceCounts(perf, scene)));
    }
    if (text.find("[runtime] entry point returned ") != std::string::npos) break;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    if (std::chrono::steady_clock::now() > end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!ended) {
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
  }
  run.log = test_support::ReadWholeFile(log);
  if (const Perf perf = ReadPerf(run.log); perf.windows != 0)
    for (uint32_t i = 0; i < kPlainAfter; ++i)
      run.plain.push_back(RunPlain(plain, ReferenceCounts(perf, scene)));
  run.vkcubeFps = test_support::VkcubeFps(x);
  return run;
}

}  // namespace

// Arguments, if any, name the scenes to run (each row of that name); none runs them all.
int main(int argc, char** argv) {
  plain_loop::Loop plain;
  if (std::string error; !plain_loop::Make(plain, kWidth, kHeight, error)) {
    std::fprintf(stderr, "the plain loop: %s\n", error.c_str());
    return 1;
  }
  char pattern[] = "/tmp/vantrel-scenes-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const fs::path root = pattern;
  std::printf("renderer scenes, %u frames each at render scale 1 unless the row sets it, on lavapipe (the first "
              "[perf] window left out):\n",
              kFrames);
  std::vector<Perf> perfs;
  bool previousRan = false;
  for (const Scene& scene : kScenes) {
    bool wanted = argc < 2;
    for (int i = 1; i < argc; ++i) wanted = wanted || std::strcmp(argv[i], scene.name) == 0;
    if (!wanted) {
      previousRan = false;
      continue;
    }
    const bool againstPrevious = scene.againstPrevious && previousRan;
    previousRan = true;
    std::string label = scene.name;
    for (const auto& [name, value] : scene.env) label += " " + name + "=" + value.value_or("(unset)");
    const SceneRun run = RunScene(scene, root, plain);
    const Perf perf = ReadPerf(run.log);
    perfs.push_back(perf);
    if (perf.windows == 0) {
      std::printf("  %s: no [perf] lines after the first (did the scene run %u frames?)\n", label.c_str(), kFrames);
      continue;
    }
    const plain_loop::Counts counts = ReferenceCounts(perf, scene);
    std::vector<double> working, total, waits;
    for (const plain_loop::Cpu& cpu : run.plain) {
      working.push_back(cpu.WorkingMs());
      total.push_back(cpu.totalMs);
      waits.push_back(cpu.waitMs);
    }
    const double reference = plain_loop::Median(working);

    const auto [least, most] = std::minmax_element(working.begin(), working.end());
    std::printf("  %s: %.1f fps, worst frame %.1f ms, CP busy %.2f ms a frame, GPU busy %.2f ms a frame\n",
                label.c_str(), perf.fps, perf.worstMs, perf.cpBusyMs, perf.gpuBusyMs);
    if (perf.workingMs < 0 || working.empty()) {
      std::printf("    %s\n", working.empty() ? "the plain loop didn't run"
                                              : "no [cp-time] lines after the first: the command processor's CPU "
                                                "wasn't timed");
      continue;
    }
    std::printf("    CP CPU %.3f ms a frame: polling %.3f ms, waits %.3f ms, working %.3f ms%s\n", perf.cpuMs,
                perf.pollingMs, perf.waitsMs, perf.workingMs,
                run.realTime ? " (both threads at real-time priority)" : " (real-time priority refused)");
    std::printf("    a frame: %.1f passes, %.1f draws, %.1f dispatches, %.1f copies, %.1f submits; plain loop CPU "
                "%.3f ms, its fence waits %.3f ms, working %.3f ms: the median of %zu runs of %u frames (%.3f to "
                "%.3f) (CP working CPU %.2fx the plain loop's; goal at most 3x)\n",
                counts.passes, counts.draws, counts.dispatches, counts.copies, counts.submits,
                plain_loop::Median(total), plain_loop::Median(waits), reference, working.size(), kPlainFrames,
                *least, *most, perf.workingMs / reference);
    const auto timed = [](double ms) {
      char text[32] = "no timestamps";
      if (ms >= 0) std::snprintf(text, sizeof text, "%.2f ms", ms);
      return std::string(text);
    };
    std::printf("    GPU executing %s a frame; post-processing %s a presented frame (AA %s)\n",
                timed(perf.executingMs).c_str(), timed(perf.postMs).c_str(), timed(perf.aaMs).c_str());
    std::fputs(scene_pass_times::PassTimesRow(scene_pass_times::ReadPassTimes(run.log)).c_str(), stdout);
    const double goal = std::string(scene.name) == "gpu_front" ? 0.6 : 0.3;
    if (run.vkcubeFps > 0)
      std::printf("    vkcube --present_mode 1 on the same server: %.0f fps; scene / vkcube = %.2f (goal at least %.1f)\n",
                  run.vkcubeFps, perf.fps / run.vkcubeFps, goal);
    else
      std::printf("    vkcube didn't run\n");
    if (againstPrevious && perfs.size() >= 2 && perfs[perfs.size() - 2].windows != 0) {
      const Perf& before = perfs[perfs.size() - 2];
      std::printf("    against the row before, without the switch: CP working CPU %.2fx, GPU busy %.2fx (goal: no "
                  "slower)\n",
                  perf.workingMs / before.workingMs, perf.gpuBusyMs / before.gpuBusyMs);
    }
    std::fflush(stdout);
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  std::fflush(stdout);
  _exit(0);
}
