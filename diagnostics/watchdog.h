#pragma once
// The hang watchdog: "dfmnw-watchdog" wakes every half second and has a hang report written
// (hang_report.h) once per stall, when no new game frame came for a while although nothing
// is loading, or when the command processor sat in one WAIT_REG_MEM too long. It also puts
// the crash handlers back when something replaced one. The start call arms the test hooks
// (test_hooks.h) as well.
//
// A pass is one function over plain records: the thread only sleeps, reads what the pass
// looks at into a WatchdogSnapshot and acts on the WatchdogDecision, so tests run passes on
// a clock of their own.

#include <cstdint>
#include <string>

namespace diag {

// Seconds before a report; 0 or less switches that check off.
struct HangLimits {
  double frames = 20;  // without a new frame
  double wait = 10;    // in one command-processor wait
};

// DFMNW_HANG_SECS's text (null: unset) read as "frames[,wait]".
HangLimits ParseHangLimits(const char* text);
// Both checks off: no watchdog thread.
bool WatchdogOff(const HangLimits& limits);
// "20 s without a new frame (not loading) or 10 s in one command processor wait".
std::string DescribeHangLimits(const HangLimits& limits);

inline constexpr int kWatchdogRing = 20;  // passes: 10 s at two passes a second

// Private to the watchdog thread; times in ns of the monotonic clock.
struct WatchdogState {
  int64_t last_pass = 0;
  uint64_t frame_count = 0;
  int64_t last_frame = 0;
  int64_t frame_ref = 0;  // the no-frame clock counts from here
  int64_t wait_ref = 0;   // a wait is counted from here at the earliest
  int64_t last_read = 0;
  uint64_t bytes_prev = 0;
  uint64_t pipelines_prev = 0;
  uint64_t suspends_prev = 0;
  uint64_t bytes_at_frame = 0;
  uint64_t pipelines_at_frame = 0;
  uint64_t read_ring[kWatchdogRing] = {};
  uint64_t pipeline_ring[kWatchdogRing] = {};
  uint64_t pass_number = 0;
  bool sticky_pause = false;  // frames weren't expected at some pass since the last frame
  bool reported = false;      // this stall has its report
  int report_number = 0;
};

// What one pass reads of the other subsystems.
struct WatchdogSnapshot {
  int64_t now = 0;
  uint64_t frames = 0;      // gpu::GetFrameCount
  int64_t wait_start = 0;   // gpu::WaitStartNs, 0 outside a wait
  uint64_t bytes_read = 0;  // the game's file reads
  uint64_t pipelines = 0;   // gpu::renderer::PipelinesBuilt
  bool visible = true;
  uint64_t suspend_count = 0;
  bool suspended = false;
  bool ui_holds_controls = false;
  bool fatal_exit = false;  // the renderer is ending the game
  // The entry point returned or the program is quitting: no guest code is left to make
  // frames, so the no-frame clock stands still.
  bool game_over = false;
};

// What a pass decided. Nothing is formatted unless there is something to say.
struct WatchdogDecision {
  bool idle = false;  // the fatal exit runs: the pass did nothing
  std::string line;   // a "[watchdog]" line without its line end, or empty
  std::string reason; // a report is due when not empty
  double since_frame = 0;
  double since_read = 0;
  int report_number = 0;
};

// The start values, taken when the thread starts.
WatchdogState StartWatchdogState(const WatchdogSnapshot& now);

// One pass after its sleep: the late-pass rule, the rings, the pause rules, the frame and
// gap lines and the two checks.
WatchdogDecision WatchdogPass(WatchdogState& state, const WatchdogSnapshot& now,
                              const HangLimits& limits);

// Reads the real sources.
WatchdogSnapshot ReadWatchdogSnapshot();

// Puts the crash handlers back; the first three repairs of the run are logged.
void RepairCrashHandlers();

// The body of "dfmnw-watchdog"; never returns.
[[noreturn]] void WatchdogThread(HangLimits limits);

// Reads DFMNW_TEST_CRASH, DFMNW_TEST_HANG, DFMNW_TEST_SUSPEND and DFMNW_HANG_SECS, logs what
// it arms and starts the threads asked for, each detached. Only the first call does anything.
void StartWatchdog();

}  // namespace diag
