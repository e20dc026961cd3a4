// Start-up time: from fork to the line "[runtime] calling entry" of the program running the
// sample title headless (fresh data folder each run), against fork to the exit of /bin/true
// started the same way. Each is reported as the median of its repetitions.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Starts argv with standard error on a pipe; returns the child and the pipe's read end.
pid_t Spawn(const char* program, const char* argument, const fs::path& data, int* read_end) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("XDG_CACHE_HOME", (data / "cache").c_str(), 1);
    setenv("DFMNW_HEADLESS", "1", 1);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(fds[1], 2);
    close(fds[0]);
    execl(program, program, argument, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  *read_end = fds[0];
  return pid;
}

fs::path FreshDataFolder(int run) {
  fs::path folder = fs::temp_directory_path() /
                    ("bench-boot-" + std::to_string(getpid()) + "-" + std::to_string(run));
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

void BM_ProgramToGuestEntry(benchmark::State& state) {
  int run = 0;
  for (auto _ : state) {
    fs::path data = FreshDataFolder(++run);
    int err = -1;
    Clock::time_point start = Clock::now();
    pid_t pid = Spawn(VANTREL_PROGRAM, VANTREL_SCENARIO, data, &err);
    if (pid < 0) {
      state.SkipWithError("could not start the program");
      break;
    }
    std::string seen;
    char buffer[4096];
    bool found = false;
    while (!found) {
      ssize_t n = read(err, buffer, sizeof buffer);
      if (n <= 0) break;
      seen.append(buffer, static_cast<size_t>(n));
      found = seen.find("[runtime] calling entry") != std::string::npos;
    }
    Clock::time_point end = Clock::now();
    kill(pid, SIGKILL);
    close(err);
    waitpid(pid, nullptr, 0);
    fs::remove_all(data);
    if (!found) {
      state.SkipWithError("the program never called the entry point");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}

void BM_BinTrueReference(benchmark::State& state) {
  int run = 0;
  for (auto _ : state) {
    fs::path data = FreshDataFolder(++run);
    int err = -1;
    Clock::time_point start = Clock::now();
    pid_t pid = Spawn("/bin/true", nullptr, data, &err);
    waitpid(pid, nullptr, 0);
    Clock::time_point end = Clock::now();
    close(err);
    fs::remove_all(data);
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}

BENCHMARK(BM_ProgramToGuestEntry)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_BinTrueReference)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
