// The crash road's speed against outside references measured in the same run:
// - WalkStack of a 64-frame recursion from a signal handler, against the C library's
//   backtrace of the same stack in the same handler (goal: at most 1.2x its time);
// - AppendFrame of those addresses with the names loaded, against dladdr (goal: 0.5x);
// - the names thread's load, against nm -C --defined-only over the same program (goal: 1.0x);
// - the crash writer from the fault to the rename in a crashing child with a full log ring,
//   against one write, fsync and rename of a file of the report's size (goal: 1.5x).

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "diagnostics/crash_report.h"
#include "diagnostics/elf_symbols.h"
#include "diagnostics/fixed_writer.h"
#include "diagnostics/session_log.h"
#include "diagnostics/stack_walk.h"
#include "diagnostics/symbols.h"
#include "diagnostics/thread_registry.h"
#include "platform/crash_handlers.h"

namespace fs = std::filesystem;

namespace {

int64_t Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The walks, run inside the handler of a signal raised 64 frames deep.
constexpr int kDepth = 64;
constexpr int kWalksPerSignal = 4;
constexpr std::size_t kFrameRoom = 256;
bool g_use_backtrace = false;
int64_t g_walk_ns = 0;
std::size_t g_walked = 0;
uint64_t g_frames[kFrameRoom];

void OnWalkSignal(int, siginfo_t*, void* context) {
  const int64_t began = Now();
  for (int i = 0; i < kWalksPerSignal; ++i) {
    g_walked = g_use_backtrace ? static_cast<std::size_t>(backtrace(reinterpret_cast<void**>(g_frames), kFrameRoom))
                               : diag::WalkStack(context, g_frames, kFrameRoom);
    benchmark::DoNotOptimize(g_frames);
  }
  g_walk_ns = Now() - began;
}

[[gnu::noinline, gnu::optimize("no-optimize-sibling-calls")]] int Recurse(int depth) {
  if (depth == 0) {
    raise(SIGUSR2);
    return 0;
  }
  return Recurse(depth - 1) + 1;
}

void InstallWalkSignal() {
  static bool installed = [] {
    struct sigaction action{};
    action.sa_sigaction = OnWalkSignal;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGUSR2, &action, nullptr);
    diag::LoadSymbols(nullptr, 0);
    return true;
  }();
  (void)installed;
}

// The walks' time per walk, with the one walker chosen.
double TimeWalks(benchmark::State& state, bool use_backtrace) {
  InstallWalkSignal();
  g_use_backtrace = use_backtrace;
  int64_t total = 0;
  for (auto _ : state) {
    Recurse(kDepth);
    total += g_walk_ns;
    state.SetIterationTime(static_cast<double>(g_walk_ns) / 1e9 / kWalksPerSignal);
  }
  state.counters["frames"] = static_cast<double>(g_walked);
  return static_cast<double>(total) / static_cast<double>(state.iterations()) / kWalksPerSignal;
}

double g_backtrace_ns = 0;
void BM_Backtrace(benchmark::State& state) { g_backtrace_ns = TimeWalks(state, true); }
BENCHMARK(BM_Backtrace)->UseManualTime()->MinTime(0.5);

void BM_WalkStack(benchmark::State& state) {
  const double ns = TimeWalks(state, false);
  if (g_backtrace_ns > 0) state.counters["vs_backtrace"] = ns / g_backtrace_ns;
}
BENCHMARK(BM_WalkStack)->UseManualTime()->MinTime(0.5);

// The 64 innermost addresses of the walk above.
std::vector<uint64_t> WalkedAddresses() {
  InstallWalkSignal();
  g_use_backtrace = false;
  Recurse(kDepth);
  return std::vector<uint64_t>(g_frames, g_frames + std::min<std::size_t>(g_walked, kDepth));
}

double g_dladdr_ns = 0;
void BM_Dladdr(benchmark::State& state) {
  const std::vector<uint64_t> addresses = WalkedAddresses();
  const int64_t began = Now();
  for (auto _ : state) {
    for (uint64_t a : addresses) {
      Dl_info info{};
      benchmark::DoNotOptimize(dladdr(reinterpret_cast<void*>(a), &info));
      benchmark::DoNotOptimize(info.dli_sname);
    }
  }
  g_dladdr_ns = static_cast<double>(Now() - began) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(addresses.size()));
}
BENCHMARK(BM_Dladdr)->UseRealTime()->MinTime(0.5);

void BM_AppendFrame(benchmark::State& state) {
  const std::vector<uint64_t> addresses = WalkedAddresses();
  char buffer[512];
  const int64_t began = Now();
  for (auto _ : state) {
    for (std::size_t i = 0; i < addresses.size(); ++i) {
      diag::FixedWriter out{buffer, sizeof buffer, 0};
      out.AppendFrame(addresses[i], i > 0);
      benchmark::DoNotOptimize(out.length);
    }
  }
  const double ns = static_cast<double>(Now() - began) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(addresses.size()));
  if (g_dladdr_ns > 0) state.counters["vs_dladdr"] = ns / g_dladdr_ns;
}
BENCHMARK(BM_AppendFrame)->UseRealTime()->MinTime(0.5);

std::string Program() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  path[n > 0 ? n : 0] = '\0';
  return path;
}

double g_nm_ns = 0;
void BM_NmReference(benchmark::State& state) {
  const std::string command = std::string(VANTREL_NM) + " -C --defined-only '" + Program() + "'";
  int64_t total = 0;
  for (auto _ : state) {
    const int64_t began = Now();
    std::size_t bytes = 0;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char chunk[65536];
      std::size_t n;
      while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) bytes += n;
      pclose(pipe);
    }
    benchmark::DoNotOptimize(bytes);
    total += Now() - began;
  }
  g_nm_ns = static_cast<double>(total) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_NmReference)->UseRealTime()->Iterations(5);

void BM_LoadSymbols(benchmark::State& state) {
  diag::MappedFile file = diag::MapFile(Program().c_str());
  const std::size_t symbols =
      diag::ReadElfFunctions(file.bytes, file.size, diag::ElfTable::kStatic).size();
  diag::UnmapFile(file);
  int64_t total = 0;
  for (auto _ : state) {
    const int64_t began = Now();
    diag::LoadSymbols(nullptr, 0);
    total += Now() - began;
  }
  const double ns = static_cast<double>(total) / static_cast<double>(state.iterations());
  state.counters["program_symbols"] = static_cast<double>(symbols);
  state.counters["symbols_per_s"] = static_cast<double>(symbols) / (ns / 1e9);
  if (g_nm_ns > 0) state.counters["vs_nm"] = ns / g_nm_ns;
}
BENCHMARK(BM_LoadSymbols)->UseRealTime()->Iterations(5);

// A crashing child: a full log ring, the report prepared, then a write to host address 0x10
// after noting the time in the shared page. The parent takes the time of the rename from
// inotify; the same monotonic clock serves both.
struct CrashTiming {
  int64_t fault_ns;
  int64_t rename_ns;
  int64_t report_bytes;
};

CrashTiming CrashOnce(const fs::path& root) {
  fs::remove_all(root);
  const fs::path logs = root / "data" / "Vantrel Kelvane" / "logs";
  fs::create_directories(logs);
  const int fd_of_shared = memfd_create("crash-timing", 0);
  ftruncate(fd_of_shared, 4096);
  auto* shared = static_cast<int64_t*>(
      mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd_of_shared, 0));
  shared[0] = 0;
  const int watch = inotify_init1(IN_CLOEXEC);
  inotify_add_watch(watch, logs.c_str(), IN_MOVED_TO);
  // A fresh process, so its names thread is the only one that loads the names.
  const std::string shared_fd = std::to_string(fd_of_shared);
  const pid_t child = fork();
  if (child == 0) {
    execl("/proc/self/exe", "crash-child", "--crash-child", root.c_str(), shared_fd.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  CrashTiming timing{0, 0, 0};
  alignas(inotify_event) char events[4096];
  for (;;) {
    const ssize_t n = read(watch, events, sizeof events);
    if (n <= 0) break;
    const int64_t at = Now();
    bool renamed = false;
    for (ssize_t off = 0; off < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(events + off);
      if (e->len > 0 && std::strncmp(e->name, "crash-", 6) == 0) renamed = true;
      off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
    if (renamed) {
      timing.rename_ns = at;
      break;
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  close(watch);
  timing.fault_ns = shared[0];
  munmap(shared, 4096);
  close(fd_of_shared);
  for (const auto& entry : fs::directory_iterator(logs))
    if (entry.path().filename().string().rfind("crash-", 0) == 0)
      timing.report_bytes = static_cast<int64_t>(entry.file_size());
  return timing;
}

fs::path BenchRoot() { return fs::temp_directory_path() / ("names-bench-" + std::to_string(getpid())); }

// One write, fsync and rename of a file of the report's size in the report's folder.
int64_t PlainWrite(const fs::path& folder, std::size_t size) {
  const std::string pending = (folder / ".plain-pending").string();
  const std::string final_name = (folder / "plain.txt").string();
  const std::vector<char> bytes(size, 'x');
  const int64_t began = Now();
  const int fd = open(pending.c_str(), O_CREAT | O_TRUNC | O_RDWR | O_CLOEXEC, 0644);
  diag::WriteAll(fd, bytes.data(), bytes.size());
  fsync(fd);
  rename(pending.c_str(), final_name.c_str());
  const int64_t took = Now() - began;
  close(fd);
  return took;
}

// Each iteration crashes a child and then writes its report's size plainly in the same
// folder, so both meet the same disk at the same moment.
void BM_CrashWriter(benchmark::State& state) {
  int64_t writer = 0;
  int64_t plain = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    const CrashTiming t = CrashOnce(BenchRoot());
    bytes = t.report_bytes;
    writer += t.rename_ns - t.fault_ns;
    plain += PlainWrite(BenchRoot() / "data" / "Vantrel Kelvane" / "logs",
                        static_cast<std::size_t>(t.report_bytes));
    state.SetIterationTime(static_cast<double>(t.rename_ns - t.fault_ns) / 1e9);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["report_bytes"] = static_cast<double>(bytes);
  state.counters["writer_ms"] = static_cast<double>(writer) / n / 1e6;
  state.counters["write_fsync_rename_ms"] = static_cast<double>(plain) / n / 1e6;
  if (plain > 0) state.counters["vs_write_fsync_rename"] = static_cast<double>(writer) / static_cast<double>(plain);
  fs::remove_all(BenchRoot());
}
BENCHMARK(BM_CrashWriter)->UseManualTime()->Iterations(10);

// The crashing child's side: started as "--crash-child <root> <descriptor of the shared page>".
[[noreturn]] void CrashChild(const char* root, int shared_fd) {
  auto* shared = static_cast<int64_t*>(
      mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, shared_fd, 0));
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 2);
  setenv("XDG_DATA_HOME", (fs::path(root) / "data").c_str(), 1);
  unsetenv("DFMNW_TEST_CRASH");
  diag::StartSessionLog();
  diag::StartLogPump();
  diag::RegisterThread("dfmnw-main");
  diag::PrepareCrashReport();
  platform::InstallCrashHandlers(nullptr, diag::WriteCrashReport);
  for (int i = 0; i < 20000; ++i)
    std::fprintf(stderr, "[bench] a line to fill the ring, number %d of 20000\n", i);
  diag::DrainLog();
  const std::string not_loaded = diag::SymbolStatus();
  for (int i = 0; i < 3000 && not_loaded == diag::SymbolStatus(); ++i) usleep(1000);
  usleep(10000);  // the names thread's last line
  diag::DrainLog();
  shared[0] = Now();
  diag::TestCrash();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--crash-child") == 0) CrashChild(argv[2], std::atoi(argv[3]));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
