// The DFMNW_UI_KEYS runner and the shot counter (see scripted_keys.h).
#include "ui/scripted_keys.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ui/ui_core.h"
#include "ui/ui_events.h"

namespace ui {
namespace {

// What the runner keeps between passes. Steps before `next` are done; a step is due at its own
// time plus `offset`, in seconds since origin_ns, and `offset` grows by the time spent waiting for
// shots.
struct Script {
  bool parsed = false;
  std::vector<ScriptedKeyStep> steps;
  size_t next = 0;
  int64_t origin_ns = 0;
  double offset = 0;
  // The script time of the shot being waited for; -1 when there is none.
  double waiting_shot = -1;
  uint64_t moves = 0;
  uint64_t frame_ticks_ns = 0;
  int64_t (*steady_ns)() = nullptr;
};

Script& S() {
  static Script script;
  return script;
}

// The UI, input's update and video output take and give on the main thread; atomic all the same,
// as it costs nothing.
std::atomic<uint64_t> g_pending_shots{0};

int64_t SteadyNs() {
  if (S().steady_ns != nullptr) return S().steady_ns();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Push(SDL_Event& event) {
  // Only an error is reported; an event dropped by a filter returns 0 and passes silently.
  if (SDL_PushEvent(&event) < 0) std::fprintf(stderr, "[ui] DFMNW_UI_KEYS: SDL_PushEvent failed: %s\n", SDL_GetError());
}

void PushFocus(SDL_Window* window, bool gained) {
  SDL_Event event{};
  event.type = SDL_WINDOWEVENT;
  event.window.timestamp = SDL_GetTicks();
  event.window.windowID = SDL_GetWindowID(window);
  event.window.event = gained ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST;
  Push(event);
  std::fprintf(stderr, "[ui] DFMNW_UI_KEYS: window focus %s\n", gained ? "gained" : "lost");
}

void PushMouseMove(SDL_Window* window, uint64_t earlier_moves) {
  int width = 0, height = 0;
  SDL_GetWindowSize(window, &width, &height);
  // Cycles through 40 left of the middle, the middle and 40 right of it, so that successive moves
  // differ: 360, 400, 440, then 360 again in a window 800 wide.
  const float x = width / 2.0f + 40.0f * (static_cast<float>(earlier_moves % 3) - 1.0f);
  const float y = height / 2.0f;
  int old_x = 0, old_y = 0;
  // Read before the warp, while it still gives the old position that xrel and yrel are measured
  // from.
  SDL_GetMouseState(&old_x, &old_y);
  const int to_x = static_cast<int>(std::lround(x));
  const int to_y = static_cast<int>(std::lround(y));
  SDL_WarpMouseInWindow(window, to_x, to_y);
  SDL_Event event{};
  event.type = SDL_MOUSEMOTION;
  event.motion.timestamp = SDL_GetTicks();
  event.motion.windowID = SDL_GetWindowID(window);
  event.motion.which = 1;
  event.motion.x = to_x;
  event.motion.y = to_y;
  event.motion.xrel = to_x - old_x;
  event.motion.yrel = to_y - old_y;
  Push(event);
  std::fprintf(stderr, "[ui] DFMNW_UI_KEYS: mouse to %.0f,%.0f\n", x, y);
}

// A plain step queues down and up together in one pass. Hold and Repeat stop after the down event,
// so the script needs a later Release step to let the key go.
void PushKey(SDL_Window* window, const ScriptedKeyStep& step) {
  SDL_Event event{};
  event.key.timestamp = SDL_GetTicks();
  event.key.windowID = SDL_GetWindowID(window);
  event.key.keysym.sym = step.code;
  event.key.keysym.scancode = SDL_GetScancodeFromKey(step.code);
  if (step.action != kRelease) {
    event.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.repeat = step.action == kRepeat ? 1 : 0;
    Push(event);
  }
  if (step.action == kHold || step.action == kRepeat) return;
  event.type = SDL_KEYUP;
  event.key.state = SDL_RELEASED;
  event.key.repeat = 0;
  Push(event);
}

}  // namespace

void RunScriptedKeys() {
  Script& s = S();
  // 1.
  s.frame_ticks_ns = TicksNs();
  UpdateCursor();
  // 2.
  if (!s.parsed) {
    s.parsed = true;
    // Seconds count from the first call, even if the UI isn't ready yet; steps that fall due
    // before then run once it is.
    s.origin_ns = SteadyNs();
    s.steps = ParseScriptedKeys(std::getenv("DFMNW_UI_KEYS"));
  }
  // 3.
  SDL_Window* window = IsReady() ? Window() : nullptr;
  if (s.next >= s.steps.size() || window == nullptr) return;
  const double t = static_cast<double>(SteadyNs() - s.origin_ns) / 1e9;
  // 4.
  if (s.waiting_shot >= 0) {
    if (ShotPending()) return;
    // The rest of the script slides back by the wait: a shot due at 2 s and found taken at 5 s
    // gives an offset of 3, so a step written for 2.5 s runs at 5.5 s.
    s.offset = std::max(s.offset, t - s.waiting_shot);
    s.waiting_shot = -1;
  }
  // 5.
  while (s.next < s.steps.size() && s.steps[s.next].time + s.offset <= t) {
    const ScriptedKeyStep& step = s.steps[s.next++];
    switch (step.code) {
      case kStepFocusLost: PushFocus(window, false); break;
      case kStepFocusGained: PushFocus(window, true); break;
      case kStepMouseMove: PushMouseMove(window, s.moves++); break;
      case kStepShot:
        RequestShot();
        s.waiting_shot = step.time;
        // Steps after the shot stay put even when they are due, or they could change the picture
        // before it is taken.
        return;
      default: PushKey(window, step); break;
    }
  }
}

uint64_t FrameTicksNs() { return S().frame_ticks_ns; }

void RequestShot() { g_pending_shots.fetch_add(1, std::memory_order_relaxed); }

bool TakeShotRequest() {
  uint64_t count = g_pending_shots.load(std::memory_order_relaxed);
  // A failed exchange reloads `count`, so the loop ends either with one request taken or at zero.
  // A plain subtraction could wrap zero round to a huge count.
  while (count != 0 && !g_pending_shots.compare_exchange_weak(count, count - 1, std::memory_order_relaxed)) {
  }
  return count != 0;
}

// Counts requests from every source, so a "Shot" step also waits for those that input's scripts
// made.
bool ShotPending() { return g_pending_shots.load(std::memory_order_relaxed) != 0; }

void SetScriptClockForTesting(int64_t (*steady_ns)()) { S().steady_ns = steady_ns; }

void ResetScriptForTesting() {
  // A fresh Script has a null clock, so the test's clock is carried over.
  int64_t (*clock)() = S().steady_ns;
  S() = Script{};
  S().steady_ns = clock;
  g_pending_shots.store(0, std::memory_order_relaxed);
}

}  // namespace ui
