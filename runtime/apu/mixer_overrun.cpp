/*
 * Stands in for the game's overrun handler: it either passes the call on to it, or counts the
 * overrun and keeps the sounds. HandleMixerOverrun converts ticks to milliseconds, gathers the
 * counts and the worst case in g_counts, and at most once a minute prints them beside the budget
 * from MixerBudgetMs. These globals have no lock.
 */
#include "runtime/apu/mixer_overrun.h"

#include <time.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics/session_clock.h"

PPC_FUNC(__imp__sub_826CDBD0);

namespace apu {
namespace {

constexpr double kLineEverySeconds = 60.0;

bool ReadSwitch() {
  const char* value = std::getenv("DFMNW_QORVEX_CPU_BUDGET");
  if (value == nullptr || std::strcmp(value, "1") != 0) return false;
  std::fprintf(stderr,
      "[audio] DFMNW_QORVEX_CPU_BUDGET=1: Qorvex's mixer drops sounds when a mix takes too long, "
      "as on the console\n");
  return true;
}

// The session time at the coarse clock's few milliseconds: the line comes once a minute, and
// the precise clock would cost the handler more than the game's own body between lines.
double CoarseSessionSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  const int64_t now = static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  return static_cast<double>(now - diag::SessionStartNs()) / 1e9;
}

// Read once at static initialisation, so later changes to the variable have no effect.
bool g_run_game_handler = ReadSwitch();
double (*g_session_seconds)() = CoarseSessionSeconds;
// The mixer's own thread is the only caller.
MixerOverrunCounts g_counts;
// Starting at 0 puts the first line at 60 s of session time or later; overruns before that are
// gathered into it.
double g_last_line_seconds = 0.0;

float FloatAt(uint8_t* base, uint32_t address) {
  return std::bit_cast<float>(ppc::LoadBig<uint32_t>(base, address));
}

[[gnu::cold, gnu::noinline]] void PrintLine(double budget_ms) {
  char suffix[64] = "";
  // With a single overrun the worst is the only one, so the suffix stays empty.
  if (g_counts.since_line >= 2) {
    std::snprintf(suffix, sizeof suffix, " at worst, %llu times since the last line",
                  static_cast<unsigned long long>(g_counts.since_line));
  }
  std::fprintf(stderr,
      "[audio] the game's sound mixer took too long by its own clock (%.1f ms over its %.1f ms a "
      "block%s), so Qorvex's code would have dropped sounds (the engine's, say) until the next "
      "gear change; kept them (%llu time%s so far)\n",
      g_counts.worst_ms, budget_ms, suffix, static_cast<unsigned long long>(g_counts.in_run),
      g_counts.in_run == 1 ? "" : "s");
}

}  // namespace

double MixerBudgetMs(uint8_t* base) {
  const double d = FloatAt(base, kMixerClockScale);
  const uint32_t m = ppc::LoadBig<uint32_t>(base, kMixerRecordPointer);
  // Divisors are tested before use, and 0 stands for no budget known.
  if (m == 0 || d <= 0.0) return 0.0;
  const double product = static_cast<double>(FloatAt(base, m + 0xD4)) * FloatAt(base, kMixerBudgetScale);
  if (product == 0.0) return 0.0;
  return FloatAt(base, m + 0xD8) / product * FloatAt(base, m + 0xDC) / d / kTimeBaseTicksPerMs;
}

void HandleMixerOverrun(PPCContext& ctx, uint8_t* base) {
  if (g_run_game_handler) {
    __imp__sub_826CDBD0(ctx, base);
    return;
  }
  const double d = FloatAt(base, kMixerClockScale);
  // With a scale d of 1, 99,750 ticks come to 2.0 ms.
  const double overrun_ms = d > 0.0 ? ctx.f1.f64 / d / kTimeBaseTicksPerMs : 0.0;
  ++g_counts.in_run;
  ++g_counts.since_line;
  if (overrun_ms > g_counts.worst_ms) g_counts.worst_ms = overrun_ms;
  const double now = g_session_seconds();
  if (now - g_last_line_seconds < kLineEverySeconds) return;
  // Comes before the resets, since PrintLine reads g_counts; in_run is left to run on for the
  // total.
  PrintLine(MixerBudgetMs(base));
  g_last_line_seconds = now;
  g_counts.since_line = 0;
  g_counts.worst_ms = 0.0;
}

MixerOverrunCounts GetMixerOverrunCounts() { return g_counts; }

void SetMixerOverrunForTesting(double (*session_seconds)(), bool run_game_handler) {
  g_session_seconds = session_seconds != nullptr ? session_seconds : CoarseSessionSeconds;
  g_run_game_handler = run_game_handler;
  g_counts = {};
  g_last_line_seconds = 0.0;
}

}  // namespace apu

// Sounds are kept: the game's handler runs only with the switch.
PPC_FUNC(sub_826CDBD0) { apu::HandleMixerOverrun(ctx, base); }
