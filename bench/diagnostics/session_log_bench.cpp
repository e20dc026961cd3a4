// Lines per second through standard error into the session log, against the same lines
// written straight to a file, one write per line (as an unbuffered standard error does).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "diagnostics/session_log.h"

namespace {

const char kLine[] = "[renderer] pipeline 0123456789abcdef compiled in 1.25 ms (vs 0x1f, ps 0x2e)\n";

std::filesystem::path BenchFolder() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "sessionlog-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    return std::filesystem::path(pattern);
  }();
  return folder;
}

double g_file_rate = 0;

void BM_LinesStraightToAFile(benchmark::State& state) {
  std::FILE* file = std::fopen((BenchFolder() / "direct.txt").c_str(), "w");
  std::setvbuf(file, nullptr, _IONBF, 0);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) std::fputs(kLine, file);
  g_file_rate = state.iterations() /
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fclose(file);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * (sizeof kLine - 1));
}
BENCHMARK(BM_LinesStraightToAFile)->UseRealTime()->MinTime(1.0);

void BM_LinesThroughTheSessionLog(benchmark::State& state) {
  static const bool started = [] {
    setenv("XDG_DATA_HOME", BenchFolder().c_str(), 1);
    setenv("DFMNW_LOG_MAX_KB", "104857600", 1);
    // The console copy goes nowhere, as with a program started without a terminal.
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 2);
    close(null_fd);
    diag::StartSessionLog();
    diag::StartLogPump();
    return true;
  }();
  (void)started;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) std::fputs(kLine, stderr);
  // Count only lines the pump has put in the file.
  for (int i = 0; i < 20; ++i) diag::DrainLog();
  const double rate = state.iterations() /
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The goal is at least half the rate of the straight file writes.
  if (g_file_rate > 0) state.counters["vs_file"] = rate / g_file_rate;
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * (sizeof kLine - 1));
}
BENCHMARK(BM_LinesThroughTheSessionLog)->UseRealTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
