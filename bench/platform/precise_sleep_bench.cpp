// How late the precise sleep ends after 1 ms, 5.33 ms (one 256-frame audio tick) and 16.7 ms
// (one 60 Hz frame) deadlines, against a plain clock_nanosleep to the same absolute deadline
// on a normal thread. Each figure is measured on a fresh thread, so the precise sleep's
// per-thread set-up doesn't help the reference.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/thread.h"

namespace {

// Shared by the benchmark's thread and the sleeping one without a lock: the first three fields are
// set before the thread starts, and the results are read after it is joined.
struct Samples {
  std::int64_t wait_ns = 0;
  int count = 0;
  bool precise = false;
  std::vector<std::int64_t> late_ns;
  double busy_fraction = 0;  // the sleeping thread's processor time over the wall time
};

// Counts the calling thread only, so it must be called on the sleeping thread itself.
std::int64_t ThreadCpuNs() {
  timespec time{};
  platform::ClockGetTime(CLOCK_THREAD_CPUTIME_ID, &time);
  return time.tv_sec * 1'000'000'000LL + time.tv_nsec;
}

void Measure(void* raw) {
  auto* samples = static_cast<Samples*>(raw);
  platform::SetThreadName("bench-sleep");
  const std::int64_t wall_start = platform::MonotonicNs();
  const std::int64_t cpu_start = ThreadCpuNs();
  for (int i = 0; i < samples->count; ++i) {
    // Each deadline starts from the present time, so one late wake doesn't add to the lateness of
    // the next.
    const std::int64_t deadline = platform::MonotonicNs() + samples->wait_ns;
    if (samples->precise) {
      platform::PreciseSleep(deadline);
    } else {
      const timespec until{static_cast<time_t>(deadline / 1'000'000'000),
                           static_cast<long>(deadline % 1'000'000'000)};
      // A signal can end the sleep early with a non-zero result. The deadline is absolute, so
      // sleeping again doesn't lengthen the wait.
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {
      }
    }
    samples->late_ns.push_back(platform::MonotonicNs() - deadline);
  }
  samples->busy_fraction = static_cast<double>(ThreadCpuNs() - cpu_start) /
                           static_cast<double>(platform::MonotonicNs() - wall_start);
}

// Takes a copy, so sorting leaves the samples in order. For 187 samples, 0.99 gives index 185, and
// 1.0 gives 187, which is cut to 186, the largest. The list must not be empty, or size() - 1 wraps
// round.
double PercentileUs(std::vector<std::int64_t> values, double fraction) {
  std::sort(values.begin(), values.end());
  const std::size_t index = std::min(values.size() - 1, static_cast<std::size_t>(fraction * values.size()));
  return values[index] / 1000.0;
}

void RunSleeps(benchmark::State& state, bool precise) {
  const std::int64_t wait_ns = state.range(0);
  Samples samples;
  samples.wait_ns = wait_ns;
  samples.precise = precise;
  // 1 ms gives 1,000 sleeps and 5,333,333 ns gives 187; 16,666,667 ns would give 59 after the
  // division, so the floor makes it 60.
  samples.count = static_cast<int>(std::max<std::int64_t>(60, 1'000'000'000 / wait_ns));  // ~1 s
  for (auto _ : state) {
    platform::ThreadHandle thread;
    if (platform::StartThread(&thread, 0x100000, Measure, &samples) != 0) {
      state.SkipWithError("no thread");
      return;
    }
    platform::JoinThread(thread);
  }
  state.counters["late_p50_us"] = PercentileUs(samples.late_ns, 0.50);
  state.counters["late_p99_us"] = PercentileUs(samples.late_ns, 0.99);
  state.counters["late_max_us"] = PercentileUs(samples.late_ns, 1.0);
  state.counters["busy_percent"] = 100 * samples.busy_fraction;
}

void BM_PreciseSleep(benchmark::State& state) { RunSleeps(state, true); }
void BM_ClockNanosleep(benchmark::State& state) { RunSleeps(state, false); }

void Deadlines(benchmark::internal::Benchmark* bench) {
  for (std::int64_t ns : {1'000'000LL, 5'333'333LL, 16'666'667LL}) bench->Arg(ns);
  // A fixed iteration count adds "/iterations:1" to the run's name, which main relies on to find
  // the figures. It also keeps late_ns to the samples of one thread.
  bench->Iterations(1)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_PreciseSleep)->Apply(Deadlines);
BENCHMARK(BM_ClockNanosleep)->Apply(Deadlines);

// Keeps each run's percentiles for the side-by-side lines printed at the end.
class LatenessReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // A run that failed to start its thread has no counters, and at() would throw on it;
      // aggregate rows are passed over too.
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      auto& figure = figures[run.benchmark_name()];
      figure.p50 = run.counters.at("late_p50_us").value;
      figure.p99 = run.counters.at("late_p99_us").value;
      figure.busy = run.counters.at("busy_percent").value;
    }
    // The base class still prints its usual table.
    ConsoleReporter::ReportRuns(runs);
  }
  struct Figure {
    double p50 = 0, p99 = 0, busy = 0;
  };
  std::map<std::string, Figure> figures;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  LatenessReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  fmt::print("\nlateness after the deadline (p50 / p99), and the sleeping thread's processor use:\n");
  // These must match the values in Deadlines digit for digit, as they form part of the names
  // looked up.
  for (const char* wait : {"1000000", "5333333", "16666667"}) {
    const auto ours = reporter.figures.find(fmt::format("BM_PreciseSleep/{}/iterations:1", wait));
    const auto theirs = reporter.figures.find(fmt::format("BM_ClockNanosleep/{}/iterations:1", wait));
    // A run left out by a command-line filter or ended by an error has no figures, so its pair is
    // skipped.
    if (ours == reporter.figures.end() || theirs == reporter.figures.end()) continue;
    const auto& a = ours->second;
    const auto& b = theirs->second;
    fmt::print("{:>6.2f} ms: platform::PreciseSleep {:.1f} / {:.1f} us, {:.2f}% busy; "
               "clock_nanosleep {:.1f} / {:.1f} us, {:.2f}% busy\n",
               std::stod(wait) / 1e6, a.p50, a.p99, a.busy, b.p50, b.p99, b.busy);
  }
  benchmark::Shutdown();
  return 0;
}
