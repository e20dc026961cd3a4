// The watchdog's limits and its pass over a snapshot (see watchdog.h).

#include "diagnostics/watchdog.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace diag {
namespace {

constexpr int64_t kLatePassNs = 5'000'000'000;
// 4,194,304 bytes, summed over the passes held in the ring rather than read in a single one.
constexpr uint64_t kLoadingBytes = 4u << 20;

double Seconds(int64_t ns) { return static_cast<double>(ns) * 1e-9; }

}  // namespace

// "20,5" gives 20 s for frames and 5 s for a wait; "20" alone gives the wait 10 s; "0" leaves both
// at 0, which WatchdogOff takes as off.
HangLimits ParseHangLimits(const char* text) {
  if (text == nullptr) return {};
  HangLimits limits;
  limits.frames = std::strtod(text, nullptr);
  if (const char* comma = std::strchr(text, ',')) {
    limits.wait = std::strtod(comma + 1, nullptr);
  } else {
    limits.wait = limits.frames > 0 ? 10 : 0;
  }
  return limits;
}

// Written as "not more than 0" so that a "nan" switches a check off too.
bool WatchdogOff(const HangLimits& limits) { return !(limits.frames > 0) && !(limits.wait > 0); }

std::string DescribeHangLimits(const HangLimits& limits) {
  std::string text;
  if (limits.frames > 0) text = fmt::format("{:.0f} s without a new frame (not loading)", limits.frames);
  if (limits.wait > 0) {
    text += fmt::format("{}{:.0f} s in one command processor wait", text.empty() ? "" : " or ",
                        limits.wait);
  }
  return text;
}

// Starts every time at the present and every counter at its current value, so the first pass
// doesn't see the whole run so far as one long gap or one burst of loading.
WatchdogState StartWatchdogState(const WatchdogSnapshot& now) {
  WatchdogState state;
  state.last_pass = state.last_frame = state.frame_ref = state.wait_ref = state.last_read = now.now;
  state.frame_count = now.frames;
  state.bytes_prev = state.bytes_at_frame = now.bytes_read;
  state.pipelines_prev = state.pipelines_at_frame = now.pipelines;
  state.suspends_prev = now.suspend_count;
  return state;
}

// Compares the snapshot with what the last pass left in the state, then updates the state for the
// next one. The same state has to be passed each time. A pass can return a log line, a hang reason
// or neither.
WatchdogDecision WatchdogPass(WatchdogState& state, const WatchdogSnapshot& now,
                              const HangLimits& limits) {
  WatchdogDecision decision;
  if (now.fatal_exit) {
    decision.idle = true;
    return decision;
  }
  const int64_t t = now.now;
  // The machine slept or the process was stopped: nothing of that time counts.
  if (t - state.last_pass > kLatePassNs) {
    state.sticky_pause = true;
    state.wait_ref = state.frame_ref = state.last_read = t;
  }

  const size_t slot = state.pass_number % kWatchdogRing;
  // Holds the increase since the last pass, not the total, so the sum over the ring covers just
  // the latest kWatchdogRing passes.
  state.read_ring[slot] = now.bytes_read - state.bytes_prev;
  state.pipeline_ring[slot] = now.pipelines - state.pipelines_prev;
  ++state.pass_number;
  if (now.bytes_read != state.bytes_prev) state.last_read = t;

  // The count catches a suspension that began and ended between two passes, which the flag alone
  // would miss.
  const bool suspended = now.suspended || now.suspend_count != state.suspends_prev;
  const bool hidden_or_suspended = !now.visible || suspended;
  const bool paused = hidden_or_suspended || now.ui_holds_controls || now.game_over;

  bool check = true;
  if (now.frames == state.frame_count) {
    // Any pause restarts the frame clock, but only being hidden or suspended restarts the wait
    // clock below: a wait is still timed while the UI holds the controls or the game is over.
    if (paused) state.frame_ref = t;
    state.sticky_pause = state.sticky_pause || paused;
    if (hidden_or_suspended) state.wait_ref = t;
    check = !state.reported;  // one report per stall
  } else {
    // Taken before frame_ref moves to this frame. The line for a repeated frame after a report
    // counts from last_frame instead, which pauses don't move.
    const double gap = Seconds(t - state.frame_ref);
    if (state.reported) {
      decision.line = fmt::format("[watchdog] frames again, {:.1f} s after the last one",
                                  Seconds(t - state.last_frame));
    } else if (gap >= 2.0 && !state.sticky_pause) {
      decision.line = fmt::format(
          "[watchdog] {:.1f} s without a new frame ({:.1f} MB read, {} pipelines compiled meanwhile)",
          gap, static_cast<double>(now.bytes_read - state.bytes_at_frame) / 1048576.0,
          now.pipelines - state.pipelines_at_frame);
    }
    if (hidden_or_suspended) state.wait_ref = t;
    state.frame_ref = state.last_frame = t;
    state.frame_count = now.frames;
    state.bytes_at_frame = now.bytes_read;
    state.pipelines_at_frame = now.pipelines;
    // Forgets pauses that ended before this frame but carries over one still in force, so the next
    // gap isn't logged as a stall.
    state.sticky_pause = paused;
  }

  if (check) {
    uint64_t read_sum = 0;
    uint64_t pipeline_sum = 0;
    for (int i = 0; i < kWatchdogRing; ++i) {
      read_sum += state.read_ring[i];
      pipeline_sum += state.pipeline_ring[i];
    }
    // One compiled pipeline anywhere in the ring counts as loading. Loading excuses missing
    // frames, but not a long wait.
    const bool loading = read_sum >= kLoadingBytes || pipeline_sum != 0;
    const double wait_time =
        now.wait_start == 0 ? 0.0 : Seconds(t - std::max(now.wait_start, state.wait_ref));
    const double no_frame = Seconds(t - state.frame_ref);
    if (limits.wait > 0 && wait_time >= limits.wait) {
      decision.reason = fmt::format("the command processor has waited {:.0f} s in one WAIT_REG_MEM", wait_time);
    } else if (limits.frames > 0 && !loading && no_frame >= limits.frames) {
      decision.reason = fmt::format("no new frame for {:.0f} s, and nothing is loading", no_frame);
    }
    if (!decision.reason.empty()) {
      decision.report_number = ++state.report_number;
      decision.since_frame = Seconds(t - state.last_frame);
      decision.since_read = Seconds(t - state.last_read);
    }
    // Set by a report, this stops further checks until a new frame arrives; the check made on that
    // frame clears it if nothing is wrong.
    state.reported = !decision.reason.empty();
  }

  // Updated last, because the steps above compare the snapshot with the previous pass's values.
  state.last_pass = t;
  state.bytes_prev = now.bytes_read;
  state.pipelines_prev = now.pipelines;
  state.suspends_prev = now.suspend_count;
  return decision;
}

}  // namespace diag
