// Event routing, the settings shortcut, touch hold-back and the cursor (see ui_events.h).
#include "ui/ui_events.h"

#include <SDL.h>
#include <imgui.h>

#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "ui/imgui_shim.h"
#include "ui/startup_screens.h"
#include "ui/ui_core.h"
#include "user/input.h"
#include "user/wheel.h"

namespace ui {
namespace {

constexpr uint16_t kBackBit = 0x0020;
constexpr uint16_t kStartBit = 0x0010;
// SDL2's event time stamps are 32-bit milliseconds that wrap: compared by unsigned difference.
constexpr uint32_t kCursorStillMs = 2000;
// Limits of the three-finger tap, both counted from the first finger's landing: later fingers must
// land within 250 ms, and the fingers must lift within 400 ms.
constexpr uint32_t kTapFingersMs = 250;
constexpr uint32_t kTapLiftMs = 400;
constexpr uint32_t kStaleSequenceMs = 10'000;
constexpr uint32_t kHoldLimitMs = 250;
// In window units, as PointOf returns them.
constexpr float kTapTravel = 24.0f;
constexpr int kLoggedCursorChanges = 6;

struct MenuButtons {
  bool back_held = false;
  bool start_held = false;
  // Set once a press has opened or closed the menu; cleared only when both buttons are up, so one
  // chord acts once.
  bool latched = false;
};

struct FingerPoint {
  float x = 0;
  float y = 0;
};

// One touch from the first finger down to the last one up. `holding` means it may still become a
// tap; `gesture` means a second finger came in time, so the mouse events made from it are
// swallowed.
struct TouchSequence {
  std::unordered_map<SDL_FingerID, FingerPoint> fingers;
  // Counts landings, not fingers still down, so it can be compared with 3 after the last one
  // lifts.
  int count = 0;
  uint32_t start_ms = 0;
  SDL_FingerID first = 0;
  bool holding = false;
  bool gesture = false;
};

struct Events {
  bool activity_recorded = false;
  uint32_t last_activity_ms = 0;
  bool cursor_shown = true;
  int cursor_changes = 0;
  // Kept per device: Back on one pad and Start on another make no chord.
  std::unordered_map<sdl::JoystickId, MenuButtons> menu_buttons;
  TouchSequence touch;
  // Mouse events made from a touch, oldest first, waiting until it is clear whether the touch is a
  // click or a gesture.
  std::vector<SDL_Event> held;
  uint64_t (*ticks_ns)() = nullptr;
};

Events& E() {
  static Events events;
  return events;
}

// The cut to 32 bits wraps as SDL2's stamps do, so the two can be subtracted.
uint32_t MsOf(uint64_t ns) { return static_cast<uint32_t>(ns / 1'000'000); }
// Whether `a` is more than `limit` ms after `b`.
bool Later(uint32_t a, uint32_t b, uint32_t limit) { return static_cast<uint32_t>(a - b) > limit; }
// SDL gives the mouse events it makes from touches this id; they neither show the cursor nor keep
// it visible.
bool IsRealMouse(uint32_t which) { return which != SDL_TOUCH_MOUSEID; }

void ToImGui(const SDL_Event& event) { shim::PlatformEvent(event); }

void NoteMouseActivity(const SDL_Event& event) {
  bool active = false;
  uint32_t stamp = 0;
  switch (event.type) {
    case SDL_MOUSEMOTION:
      active = IsRealMouse(event.motion.which) && (event.motion.xrel != 0 || event.motion.yrel != 0);
      stamp = event.motion.timestamp;
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      active = IsRealMouse(event.button.which);
      stamp = event.button.timestamp;
      break;
    case SDL_MOUSEWHEEL:
      active = IsRealMouse(event.wheel.which);
      stamp = event.wheel.timestamp;
      break;
  }
  if (!active) return;
  Events& e = E();
  // The signed difference ignores stamps older than the last one and survives the wrap: 0x10 after
  // 0xFFFFFFF0 is 32 ms later.
  if (!e.activity_recorded || static_cast<int32_t>(stamp - e.last_activity_ms) > 0) e.last_activity_ms = stamp;
  e.activity_recorded = true;
  UpdateCursor();
}

void ChangeCursor(bool show, const char* text) {
  Events& e = E();
  SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
  e.cursor_shown = show;
  if (++e.cursor_changes <= kLoggedCursorChanges) std::fprintf(stderr, "[ui] mouse cursor %s\n", text);
}

void DiscardHeld() { E().held.clear(); }

// SDL reports fingers as shares of the window from 0 to 1. Scaling by its size makes a travel
// distance count alike in both directions.
FingerPoint PointOf(const SDL_TouchFingerEvent& finger) {
  int width = 0, height = 0;
  if (SDL_Window* window = Window()) SDL_GetWindowSize(window, &width, &height);
  return FingerPoint{finger.x * static_cast<float>(width), finger.y * static_cast<float>(height)};
}

void FingerDown(const SDL_TouchFingerEvent& finger) {
  TouchSequence& t = E().touch;
  // A sequence over 10 s old is started afresh, which clears fingers whose lift never arrived;
  // otherwise they would block later taps.
  if (t.fingers.empty() || Later(finger.timestamp, t.start_ms, kStaleSequenceMs)) {
    t.fingers.clear();
    t.count = 0;
    t.start_ms = finger.timestamp;
    t.first = finger.fingerId;
    t.holding = true;
    t.gesture = false;
  }
  t.fingers[finger.fingerId] = PointOf(finger);
  ++t.count;
  // Too many fingers or one too late rules out a tap: landings at 0, 90 and 200 ms pass, a third
  // at 300 ms does not.
  if (t.count > 3 || Later(finger.timestamp, t.start_ms, kTapFingersMs)) {
    ReleaseTouchMouse();
  } else if (t.count >= 2 && t.holding && !t.gesture) {
    // From the second finger on, the first finger's press is no click, so it is dropped instead of
    // reaching the menu.
    t.gesture = true;
    DiscardHeld();
  }
}

void FingerMotion(const SDL_TouchFingerEvent& finger) {
  TouchSequence& t = E().touch;
  const auto found = t.fingers.find(finger.fingerId);
  if (found == t.fingers.end() || !t.holding) return;
  const FingerPoint now = PointOf(finger);
  // Measured from the landing point, which is not updated here, so a slow drift adds up too.
  if (std::hypot(now.x - found->second.x, now.y - found->second.y) > kTapTravel) ReleaseTouchMouse();
}

// An up, or a cancel (which SDL2 never sends; kept for the rules' sake).
void FingerGone(const SDL_TouchFingerEvent& finger, bool canceled) {
  TouchSequence& t = E().touch;
  if (!t.fingers.contains(finger.fingerId)) return;
  if (canceled && finger.fingerId == t.first) {
    t.holding = false;
    DiscardHeld();
  } else if (canceled || Later(finger.timestamp, t.start_ms, kTapLiftMs)) {
    ReleaseTouchMouse();
  }
  t.fingers.erase(finger.fingerId);
  if (!t.fingers.empty()) return;
  // Read before ReleaseTouchMouse, which clears `holding`. For a single finger that call is also
  // what delivers the held click to the menu.
  const bool was_holding = t.holding;
  const int count = t.count;
  ReleaseTouchMouse();
  t.gesture = false;
  // Landings at 0, 60 and 120 ms and lifts at 200, 220 and 250 ms without much travel toggle the
  // menu. A lift at 450 ms has already cleared `holding` above.
  if (was_holding && count == 3 && !HasScreen()) {
    std::fprintf(stderr, "[ui] three-finger tap\n");
    ToggleSettings();
  }
}

void HandleFinger(const SDL_Event& event) {
  const SDL_TouchFingerEvent& finger = event.tfinger;
  if (!sdl::IsDirectTouchDevice(finger.touchId)) return;
  switch (event.type) {
    case SDL_FINGERDOWN: FingerDown(finger); break;
    case SDL_FINGERMOTION: FingerMotion(finger); break;
    case SDL_FINGERUP: FingerGone(finger, false); break;
  }
}

// These reach ImGui even while the game has the controls, so its focus and hover state is right
// when a menu opens.
bool IsFocusOrHover(const SDL_Event& event) {
  if (event.type != SDL_WINDOWEVENT) return false;
  switch (event.window.event) {
    case SDL_WINDOWEVENT_ENTER:
    case SDL_WINDOWEVENT_LEAVE:
    case SDL_WINDOWEVENT_FOCUS_GAINED:
    case SDL_WINDOWEVENT_FOCUS_LOST:
      return true;
  }
  return false;
}

}  // namespace

void HandleEvent(const sdl::Event& event) {
  const SDL_Event& native = event.native;
  // 1.
  NoteMouseActivity(native);
  // 2.
  if (!IsReady()) return;
  // Taken once, so the event is routed by who held the controls when it arrived, even if handling
  // it opens or closes the menu.
  const bool w = WantsControls();
  const auto when_w = [&] {
    if (w) ToImGui(native);
  };
  // 3.
  switch (native.type) {
    case SDL_KEYDOWN:
      // The repeat check makes a held F1 toggle once. With a screen up, F1 is an ordinary key.
      if (native.key.keysym.sym == SDLK_F1 && native.key.repeat == 0 && !HasScreen()) {
        ToggleSettings();
        return;
      }
      [[fallthrough]];
    case SDL_KEYUP:
      // A binding row waiting for a key takes it before ImGui can use it to navigate.
      if (IsSettingsOpen() && CaptureBindingKey(native)) return;
      when_w();
      return;
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (!w) return;
      // A screen gets touch clicks without delay; only the menu waits for the verdict on a
      // gesture.
      if (HasScreen() || !HoldTouchMouse(native)) ToImGui(native);
      return;
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP: {
      const uint16_t bit = wheel::MappedButton(event.joystick, native.jbutton.button);
      if ((bit == kBackBit || bit == kStartBit) &&
          HandleMenuButton(event.joystick, bit == kBackBit, native.type == SDL_JOYBUTTONDOWN)) {
        return;
      }
      when_w();
      return;
    }
    case SDL_JOYDEVICEREMOVED:
      ForgetMenuButtons(event.joystick);
      when_w();
      return;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: {
      const uint8_t button = native.cbutton.button;
      const bool down = native.type == SDL_CONTROLLERBUTTONDOWN;
      // Back and Start of a player controller are not counted as a chord here; they go to ImGui
      // like other buttons, if a menu has the controls.
      const bool chord = button == SDL_CONTROLLER_BUTTON_BACK || button == SDL_CONTROLLER_BUTTON_START;
      // A binding row waiting for a button takes Back and Start as the button.
      if (!chord || input::IsPlayerController(event.joystick) || (down && IsSettingsOpen() && IsCapturingButton()) ||
          !HandleMenuButton(event.joystick, button == SDL_CONTROLLER_BUTTON_BACK, down)) {
        when_w();
      }
      return;
    }
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED:
      // Device changes drop the held state, since a button down at removal would otherwise stay
      // held. ImGui is told even without a menu, so it knows the pads when one opens.
      ForgetMenuButtons(event.joystick);
      ToImGui(native);
      return;
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP:
      HandleFinger(native);
      return;
  }
  if (IsFocusOrHover(native)) {
    ToImGui(native);
    return;
  }
  when_w();
}

void ToggleSettings() {
  if (!IsReady() || HasScreen()) return;
  if (IsSettingsOpen()) CloseSettings();
  else OpenSettings();
}

// True means the press was used up and must not reach ImGui. With the menu closed, Back down
// returns false, Start down then opens it and latches, and both releases only clear the state. In
// the open menu either button alone closes it.
bool HandleMenuButton(sdl::JoystickId id, bool is_back, bool is_down) {
  MenuButtons& m = E().menu_buttons[id];
  // 1-2.
  (is_back ? m.back_held : m.start_held) = is_down;
  if (!m.back_held && !m.start_held) m.latched = false;
  // 3.
  if (HasScreen()) return false;
  // 4.
  if (m.back_held && m.start_held && !m.latched) {
    m.latched = true;
    if (IsSettingsOpen()) CloseSettings();
    else OpenSettings();
    return true;
  }
  // 5.
  if (is_down && IsSettingsOpen() && !m.latched) {
    // Latched here as well, so the second button of the same chord does not open the menu again.
    m.latched = true;
    CloseSettings();
    return true;
  }
  return false;
}

void ForgetMenuButtons(sdl::JoystickId id) { E().menu_buttons.erase(id); }

// True tells the caller to keep the event from ImGui, either because it is held for later or
// because it belongs to a gesture.
bool HoldTouchMouse(const SDL_Event& event) {
  const uint32_t which = event.type == SDL_MOUSEMOTION ? event.motion.which : event.button.which;
  if (IsRealMouse(which)) return false;
  Events& e = E();
  const uint32_t stamp = event.common.timestamp;
  // 1.
  if (!e.held.empty()) {
    // Once a press is held, everything after it queues behind it, so a replay keeps the order of
    // press, motion and release.
    e.held.push_back(event);
    return true;
  }
  // The press made from a touch can arrive before its finger-down, when no sequence is open yet or
  // only a stale one.
  const bool fresh = e.touch.fingers.empty() || Later(stamp, e.touch.start_ms, kStaleSequenceMs);
  // 2.
  if (event.type == SDL_MOUSEBUTTONDOWN && event.button.button == SDL_BUTTON_LEFT && fresh) {
    e.held.push_back(event);
    return true;
  }
  // 3.
  return e.touch.gesture && !fresh;
}

void ReleaseTouchMouse() {
  Events& e = E();
  e.touch.holding = false;
  // Replays the held events only for a touch that stayed a single finger while a menu has the
  // controls; otherwise they are dropped. `gesture` stays set, so the remaining mouse events of
  // that touch are swallowed too.
  if (!e.touch.gesture && WantsControls()) {
    for (const SDL_Event& event : e.held) ToImGui(event);
  }
  e.held.clear();
}

void ReleaseStaleTouchMouse(uint64_t frame_ticks_ns) {
  const Events& e = E();
  // Bounds the delay for a resting finger: a press stamped 1000 is still held at 1250 and released
  // at 1251.
  if (!e.held.empty() && Later(MsOf(frame_ticks_ns), e.held.front().common.timestamp, kHoldLimitMs)) {
    ReleaseTouchMouse();
  }
}

void NoteControlsChanged() {
  // Held touches are meant for the open menu only; once it closes or a screen covers it, a replay
  // would click on something else.
  if (!(IsSettingsOpen() && !HasScreen())) DiscardHeld();
}

void UpdateCursor() {
  Events& e = E();
  // 1.
  const bool w = IsReady() && WantsControls();
  if (IsReady()) {
    ImGuiIO& io = ImGui::GetIO();
    // While the game has the mouse, the flag keeps ImGui's platform half from changing the cursor
    // set here.
    if (w) io.ConfigFlags &= ~ImGuiConfigFlags_NoMouseCursorChange;
    else io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
  }
  // 2.
  const uint32_t now = MsOf(TicksNs());
  // The first call starts the timer, so the cursor stays for a full 2 s before it can hide.
  if (!e.activity_recorded) {
    e.activity_recorded = true;
    e.last_activity_ms = now;
  }
  // 3-4.
  if (w) {
    // The menu does not renew the activity time, so a mouse left still for 2 s is hidden at the
    // first update after closing.
    if (!e.cursor_shown) ChangeCursor(true, "shown (a menu has the mouse)");
    return;
  }
  // With the last movement at 5000 the cursor shows through 6999 and hides at 7000.
  const bool show = static_cast<uint32_t>(now - e.last_activity_ms) < kCursorStillMs;
  if (show == e.cursor_shown) return;
  if (show) ChangeCursor(true, "shown (the mouse moved)");
  else ChangeCursor(false, "hidden (still for 2 s over the game)");
}

uint64_t TicksNs() {
  const Events& e = E();
  return e.ticks_ns != nullptr ? e.ticks_ns() : sdl::GetTicksNS();
}

void SetTicksClockForTesting(uint64_t (*ticks_ns)()) { E().ticks_ns = ticks_ns; }

void ResetEventsForTesting() {
  // The test clock outlives the reset, as it is set through a call of its own.
  uint64_t (*clock)() = E().ticks_ns;
  E() = Events{};
  E().ticks_ns = clock;
}

}  // namespace ui
