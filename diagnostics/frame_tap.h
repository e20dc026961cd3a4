#pragma once
// The frame tap: the presented picture, or rectangles of it, written as binary PPM files at a
// fixed period for a tool outside the program. DFMNW_FRAME_TAP is
// "<path>[,<period ms>[,x0,y0,x1,y1]...]"; the first region writes to <path>, the next ones
// to "<path>.1", "<path>.2"... A marker file "<path>.snap", which only such a tool creates,
// asks for one extra picture of the whole frame as "<path>.full". Every file appears or
// changes in one step: it is written as "<output>.tmp" and renamed over the output.

#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "video/frame_capture.h"

namespace diag {

struct TapRegion {
  float x0 = 0, y0 = 0, x1 = 1, y1 = 1;  // corners as fractions of the picture
  std::string path;
};

struct FrameTapPlan {
  std::vector<TapRegion> regions;  // at least one
  int period_ms = 100;             // at least 10
  std::string base_path;
};

// The plan of a DFMNW_FRAME_TAP value; no regions when the value or its base path is empty.
FrameTapPlan ParseFrameTap(std::string_view value);

// Reads DFMNW_FRAME_TAP, logs a "[tap]" line a region and starts the writer thread
// (detached); nothing when the variable is unset or empty, and only a line when its base path
// is empty. Windowed runs only.
void StartFrameTap();

// What the writer thread calls outside itself; the tests put a clock of their own here.
struct FrameTapHooks {
  std::function<std::int64_t()> now_ns;                 // a steady clock
  std::function<void(std::int64_t)> sleep_until_ns;     // on that clock
  // Waits for a capture at most `timeout_ns`; false when it isn't ready by then.
  std::function<bool(std::future<video::CapturedFrame>&, std::int64_t)> wait;
  std::function<std::future<video::CapturedFrame>(float, float, float, float)> capture;
  std::function<double()> script_seconds;
  std::function<void(const std::string& temporary, const std::string& output)> before_rename;
  std::function<bool()> another_period;  // the thread runs while this says so
};

// The steady clock, video output's captures, the script clock, no pause and no end.
FrameTapHooks DefaultFrameTapHooks();

// The writer thread's body; returns only when the hooks end it.
void FrameTapThread(FrameTapPlan plan, FrameTapHooks hooks = DefaultFrameTapHooks());

}  // namespace diag
