// The shim's platform half: ImGui's input from the events the UI routes, the first game
// controller and the wheel, with presses that come and go between two frames kept for one.
#include <SDL.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include "ui/imgui_shim.h"
#include "ui/ui_rules.h"

namespace ui::shim {
namespace {

// Key values index the key arrays directly: the gamepad keys come first, as 0 to 23, and the
// keyboard keys follow.
constexpr int kKeyCount = static_cast<int>(Key::Count);
// An index of io.KeysDown that no key ever sets: a claimed key's map entry points here.
constexpr int kNeverDown = 511;
// In SDL axis units, where full travel is 32767, so about a quarter of the way; the triggers use
// it as well.
constexpr int kStickDeadZone = 8000;

// A key or button as the events left it: a press and release between two frames stays down
// for one frame and is released at the next.
struct Held {
  bool down = false;
  bool pressed_since_frame = false;
  bool release_pending = false;
};

// Trace of a quick tap: Press sets down, Release finds the press unseen and only marks itself
// pending, the frame reads down, Settle clears it, and the next frame reads up.
void Press(Held& held) {
  held.down = true;
  held.pressed_since_frame = true;
  // A new press in the same gap cancels the pending release, so a key that is held again stays
  // down.
  held.release_pending = false;
}
void Release(Held& held) {
  // Once a frame has seen the press, a release takes effect at once.
  if (held.pressed_since_frame) held.release_pending = true;
  else held.down = false;
}
// After the frame took the states in.
void Settle(Held& held) {
  // Runs only after the frame has copied the down states; any earlier and a quick tap would be
  // lost.
  if (held.release_pending) held.down = false;
  held.release_pending = false;
  held.pressed_since_frame = false;
}

// A key as sampled once per frame. Held follows single events; this adds the previous frame's
// state and the time held, from which presses, repeats and releases are told.
struct KeyState {
  bool down = false;
  bool was_down = false;
  float duration = -1;       // seconds held, -1 when up
  float prev_duration = -1;
  const char* claim_next = nullptr;  // claimed during this frame
  const char* claimed = nullptr;     // claimed during the last frame: withheld this frame
};

struct Platform {
  SDL_Window* window = nullptr;
  int64_t last_ns = 0;
  double step_for_testing = 0;
  // ImGui's value for a mouse that is nowhere, so nothing is hovered before the first motion
  // event.
  ImVec2 mouse{-FLT_MAX, -FLT_MAX};
  std::array<Held, 5> buttons{};
  float wheel_x = 0;
  float wheel_y = 0;
  std::array<Held, SDL_NUM_SCANCODES> scancodes{};
  std::array<KeyState, kKeyCount> keys{};
  SDL_GameController* controller = nullptr;
  // True only when the shim opened the controller itself; one borrowed from other code must not be
  // closed here.
  bool controller_ours = false;
  std::array<SDL_Cursor*, ImGuiMouseCursor_COUNT> cursors{};
  // COUNT is no real shape, so the first frame that may set a cursor does set one.
  ImGuiMouseCursor last_cursor = ImGuiMouseCursor_COUNT;
  char* clipboard = nullptr;
};

Platform& P() {
  static Platform platform;
  return platform;
}

int64_t NowNs() {
  // The steady clock never jumps with the wall clock, so the frame step can't go negative when the
  // system time is changed.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The keyboard keys' SDL scancodes; gamepad keys have none.
SDL_Scancode ScancodeOf(Key key) {
  switch (key) {
    case Key::Q: return SDL_SCANCODE_Q;
    case Key::E: return SDL_SCANCODE_E;
    case Key::LeftArrow: return SDL_SCANCODE_LEFT;
    case Key::RightArrow: return SDL_SCANCODE_RIGHT;
    case Key::UpArrow: return SDL_SCANCODE_UP;
    case Key::DownArrow: return SDL_SCANCODE_DOWN;
    case Key::Enter: return SDL_SCANCODE_RETURN;
    case Key::KeypadEnter: return SDL_SCANCODE_KP_ENTER;
    case Key::Space: return SDL_SCANCODE_SPACE;
    case Key::Escape: return SDL_SCANCODE_ESCAPE;
    case Key::Backspace: return SDL_SCANCODE_BACKSPACE;
    case Key::Delete: return SDL_SCANCODE_DELETE;
    case Key::Tab: return SDL_SCANCODE_TAB;
    // UNKNOWN is index 0, which PlatformEvent refuses to press, so a key without a scancode reads
    // as up.
    default: return SDL_SCANCODE_UNKNOWN;
  }
}

// ImGui 1.86's key map: its 22 named keys as SDL scancodes.
constexpr std::array<std::pair<ImGuiKey, SDL_Scancode>, ImGuiKey_COUNT> kKeyMap = {{
    {ImGuiKey_Tab, SDL_SCANCODE_TAB},         {ImGuiKey_LeftArrow, SDL_SCANCODE_LEFT},
    {ImGuiKey_RightArrow, SDL_SCANCODE_RIGHT}, {ImGuiKey_UpArrow, SDL_SCANCODE_UP},
    {ImGuiKey_DownArrow, SDL_SCANCODE_DOWN},  {ImGuiKey_PageUp, SDL_SCANCODE_PAGEUP},
    {ImGuiKey_PageDown, SDL_SCANCODE_PAGEDOWN}, {ImGuiKey_Home, SDL_SCANCODE_HOME},
    {ImGuiKey_End, SDL_SCANCODE_END},         {ImGuiKey_Insert, SDL_SCANCODE_INSERT},
    {ImGuiKey_Delete, SDL_SCANCODE_DELETE},   {ImGuiKey_Backspace, SDL_SCANCODE_BACKSPACE},
    {ImGuiKey_Space, SDL_SCANCODE_SPACE},     {ImGuiKey_Enter, SDL_SCANCODE_RETURN},
    {ImGuiKey_Escape, SDL_SCANCODE_ESCAPE},   {ImGuiKey_KeyPadEnter, SDL_SCANCODE_KP_ENTER},
    {ImGuiKey_A, SDL_SCANCODE_A},             {ImGuiKey_C, SDL_SCANCODE_C},
    {ImGuiKey_V, SDL_SCANCODE_V},             {ImGuiKey_X, SDL_SCANCODE_X},
    {ImGuiKey_Y, SDL_SCANCODE_Y},             {ImGuiKey_Z, SDL_SCANCODE_Z},
}};

// The first game controller: taken from whoever opened it, opened once when nobody has.
SDL_GameController* Controller() {
  Platform& p = P();
  // The cached controller serves until it is detached; then it is closed if ours, forgotten, and
  // the search starts over. While none is found, every call searches again.
  if (p.controller != nullptr && SDL_GameControllerGetAttached(p.controller)) return p.controller;
  if (p.controller != nullptr && p.controller_ours) SDL_GameControllerClose(p.controller);
  p.controller = nullptr;
  p.controller_ours = false;
  for (int i = 0, n = SDL_NumJoysticks(); i < n; ++i) {
    if (!SDL_IsGameController(i)) continue;
    // This lookup returns an already open controller without adding a reference, so there is
    // nothing to close for it later.
    p.controller = SDL_GameControllerFromInstanceID(SDL_JoystickGetDeviceInstanceID(i));
    if (p.controller == nullptr) {
      p.controller = SDL_GameControllerOpen(i);
      p.controller_ours = p.controller != nullptr;
    }
    // Only the first device SDL knows as a game controller is considered, even if opening it
    // failed; the next call tries again.
    break;
  }
  return p.controller;
}

// The controller's buttons and the keys they are, in the order of kWheelKeyBits.
struct WheelKey {
  SDL_GameControllerButton button;
  Key key;
};
// Entry i must match bit i of kWheelKeyBits: ControllerMask builds its mask by that index and
// SamplePad reads the merged result by it.
constexpr std::array<WheelKey, 12> kWheelKeys = {{
    {SDL_CONTROLLER_BUTTON_DPAD_UP, Key::GamepadDpadUp},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, Key::GamepadDpadDown},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, Key::GamepadDpadLeft},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, Key::GamepadDpadRight},
    {SDL_CONTROLLER_BUTTON_A, Key::GamepadFaceDown},
    {SDL_CONTROLLER_BUTTON_B, Key::GamepadFaceRight},
    {SDL_CONTROLLER_BUTTON_X, Key::GamepadFaceLeft},
    {SDL_CONTROLLER_BUTTON_Y, Key::GamepadFaceUp},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, Key::GamepadL1},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, Key::GamepadR1},
    {SDL_CONTROLLER_BUTTON_START, Key::GamepadStart},
    {SDL_CONTROLLER_BUTTON_BACK, Key::GamepadBack},
}};

// Console controller bits of the controller's buttons among those twelve.
uint16_t ControllerMask(SDL_GameController* pad) {
  uint16_t mask = 0;
  if (pad == nullptr) return mask;
  for (size_t i = 0; i < kWheelKeys.size(); ++i) {
    // Gives the controller the same bit layout as the wheel, so that the two can be merged.
    if (SDL_GameControllerGetButton(pad, kWheelKeys[i].button)) mask |= kWheelKeyBits[i];
  }
  return mask;
}

// The 24 gamepad keys' down states and the left stick's analog pushes (0..1).
struct PadSample {
  std::array<bool, kGamepadKeyCount> down{};
  float lstick[4] = {0, 0, 0, 0};  // left, right, up, down
};

PadSample SamplePad(uint16_t wheel_buttons) {
  PadSample s;
  SDL_GameController* pad = Controller();
  // Takes gamepad keys only: their enum values index the 24 entries, and a keyboard key would
  // write past the end.
  auto set = [&](Key key, bool down) { s.down[static_cast<int>(key)] = down; };
  // A key is down while either the wheel or the controller holds it.
  const std::array<bool, 12> merged = MergeWheelButtons(wheel_buttons, ControllerMask(pad));
  for (size_t i = 0; i < kWheelKeys.size(); ++i) set(kWheelKeys[i].key, merged[i]);
  // The wheel's buttons are already in, so they work without a controller; sticks, triggers and
  // stick clicks stay up.
  if (pad == nullptr) return s;
  auto axis = [&](SDL_GameControllerAxis a) { return SDL_GameControllerGetAxis(pad, a); };
  set(Key::GamepadL3, SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_LEFTSTICK));
  set(Key::GamepadR3, SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_RIGHTSTICK));
  set(Key::GamepadL2, axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT) > kStickDeadZone);
  set(Key::GamepadR2, axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT) > kStickDeadZone);
  // SDL's vertical axes grow downwards, so up is the negative side. Widening to int lets -32768 be
  // negated below without overflow.
  const int lx = axis(SDL_CONTROLLER_AXIS_LEFTX), ly = axis(SDL_CONTROLLER_AXIS_LEFTY);
  const int rx = axis(SDL_CONTROLLER_AXIS_RIGHTX), ry = axis(SDL_CONTROLLER_AXIS_RIGHTY);
  set(Key::GamepadLStickLeft, lx < -kStickDeadZone);
  set(Key::GamepadLStickRight, lx > kStickDeadZone);
  set(Key::GamepadLStickUp, ly < -kStickDeadZone);
  set(Key::GamepadLStickDown, ly > kStickDeadZone);
  set(Key::GamepadRStickLeft, rx < -kStickDeadZone);
  set(Key::GamepadRStickRight, rx > kStickDeadZone);
  set(Key::GamepadRStickUp, ry < -kStickDeadZone);
  set(Key::GamepadRStickDown, ry > kStickDeadZone);
  // Rescales what lies past the dead zone to 0..1, so a push starts at zero instead of jumping.
  // For lx = 20000, right gets 12000 / 24767, about 0.48, and left, called with -20000, clamps to
  // 0.
  auto push = [](int v) {
    return std::clamp((static_cast<float>(v) - kStickDeadZone) / (32767.0f - kStickDeadZone), 0.0f, 1.0f);
  };
  s.lstick[0] = push(-lx);
  s.lstick[1] = push(lx);
  s.lstick[2] = push(-ly);
  s.lstick[3] = push(ly);
  return s;
}

// Looks at the claim in force for this frame, not at one made since, which waits in claim_next.
bool Withheld(Key key) { return P().keys[static_cast<int>(key)].claimed != nullptr; }

// Turns the pad sample and the Enter keys into ImGui's navigation inputs, with claimed keys
// reading as zero. It relies on the claims and key states of this frame being already in place.
void FeedNavInputs(const PadSample& pad, ImGuiIO& io) {
  auto pad_down = [&](Key key) {
    return pad.down[static_cast<int>(key)] && !Withheld(key) ? 1.0f : 0.0f;
  };
  auto key_down = [&](Key key) { return P().keys[static_cast<int>(key)].down && !Withheld(key); };
  // Assigned first, so that either Enter key can raise it to 1 below without the pad's zero wiping
  // it out.
  io.NavInputs[ImGuiNavInput_Activate] = pad_down(Key::GamepadFaceDown);
  // Enter and keypad Enter activate, as in newer ImGui.
  if (key_down(Key::Enter) || key_down(Key::KeypadEnter)) io.NavInputs[ImGuiNavInput_Activate] = 1.0f;
  io.NavInputs[ImGuiNavInput_Cancel] = pad_down(Key::GamepadFaceRight);
  io.NavInputs[ImGuiNavInput_Menu] = pad_down(Key::GamepadFaceLeft);
  io.NavInputs[ImGuiNavInput_Input] = pad_down(Key::GamepadFaceUp);
  io.NavInputs[ImGuiNavInput_DpadLeft] = pad_down(Key::GamepadDpadLeft);
  io.NavInputs[ImGuiNavInput_DpadRight] = pad_down(Key::GamepadDpadRight);
  io.NavInputs[ImGuiNavInput_DpadUp] = pad_down(Key::GamepadDpadUp);
  io.NavInputs[ImGuiNavInput_DpadDown] = pad_down(Key::GamepadDpadDown);
  // The shoulder buttons each feed two inputs: switching windows, and slowing or speeding up a
  // value being changed.
  io.NavInputs[ImGuiNavInput_FocusPrev] = io.NavInputs[ImGuiNavInput_TweakSlow] = pad_down(Key::GamepadL1);
  io.NavInputs[ImGuiNavInput_FocusNext] = io.NavInputs[ImGuiNavInput_TweakFast] = pad_down(Key::GamepadR1);
  const Key sticks[4] = {Key::GamepadLStickLeft, Key::GamepadLStickRight, Key::GamepadLStickUp,
                         Key::GamepadLStickDown};
  const ImGuiNavInput nav[4] = {ImGuiNavInput_LStickLeft, ImGuiNavInput_LStickRight,
                                ImGuiNavInput_LStickUp, ImGuiNavInput_LStickDown};
  // The left stick passes on how far it is pushed, where the buttons give only 0 or 1.
  for (int i = 0; i < 4; ++i) io.NavInputs[nav[i]] = Withheld(sticks[i]) ? 0.0f : pad.lstick[i];
  // Set without a controller too, since the wheel's buttons and Enter come through these same
  // inputs.
  io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
}

// ImGui gets a bare pointer and frees nothing, so the text is kept here until the next call or
// ShutdownPlatform frees it.
const char* GetClipboard(void*) {
  Platform& p = P();
  if (p.clipboard != nullptr) SDL_free(p.clipboard);
  p.clipboard = SDL_GetClipboardText();
  return p.clipboard;
}

void SetClipboard(void*, const char* text) { SDL_SetClipboardText(text); }

}  // namespace

bool InitPlatform(SDL_Window* window) {
  if (window == nullptr) return false;
  Platform& p = P();
  // Starts from a blank state without freeing anything, so a second call needs ShutdownPlatform
  // before it. The ImGui context must already exist, as its I/O is filled in below.
  p = Platform{};
  p.window = window;
  p.last_ns = NowNs();
  ImGuiIO& io = ImGui::GetIO();
  io.BackendPlatformName = "vantrel_sdl2";
  io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
  // ImGui's keys map to plain SDL scancodes, which is why NewPlatformFrame can fill KeysDown by
  // scancode.
  for (const auto& [key, scancode] : kKeyMap) io.KeyMap[key] = scancode;
  io.SetClipboardTextFn = &SetClipboard;
  io.GetClipboardTextFn = &GetClipboard;
  // In the order of ImGuiMouseCursor, so the shape ImGui asks for is the index into cursors.
  static constexpr SDL_SystemCursor kShapes[ImGuiMouseCursor_COUNT] = {
      SDL_SYSTEM_CURSOR_ARROW,  SDL_SYSTEM_CURSOR_IBEAM,    SDL_SYSTEM_CURSOR_SIZEALL,
      SDL_SYSTEM_CURSOR_SIZENS, SDL_SYSTEM_CURSOR_SIZEWE,   SDL_SYSTEM_CURSOR_SIZENESW,
      SDL_SYSTEM_CURSOR_SIZENWSE, SDL_SYSTEM_CURSOR_HAND,   SDL_SYSTEM_CURSOR_NO};
  // An entry may be null when the system lacks a shape; the users of the array check for that.
  for (int i = 0; i < ImGuiMouseCursor_COUNT; ++i) p.cursors[i] = SDL_CreateSystemCursor(kShapes[i]);
  return true;
}

void ShutdownPlatform() {
  Platform& p = P();
  for (SDL_Cursor*& cursor : p.cursors) {
    if (cursor != nullptr) SDL_FreeCursor(cursor);
    cursor = nullptr;
  }
  if (p.clipboard != nullptr) SDL_free(p.clipboard);
  // Everything owned is released before the reset below forgets the pointers; a borrowed
  // controller stays open for its owner.
  if (p.controller != nullptr && p.controller_ours) SDL_GameControllerClose(p.controller);
  p = Platform{};
}

void PlatformEvent(const SDL_Event& event) {
  Platform& p = P();
  // Before InitPlatform and after ShutdownPlatform, events are dropped before ImGui's I/O is
  // touched.
  if (p.window == nullptr) return;
  ImGuiIO& io = ImGui::GetIO();
  switch (event.type) {
    case SDL_MOUSEMOTION:
      p.mouse = ImVec2(static_cast<float>(event.motion.x), static_cast<float>(event.motion.y));
      break;
    case SDL_MOUSEWHEEL:
      // Several wheel events can come between two frames; they add up here until NewPlatformFrame
      // hands them over and zeroes them.
      p.wheel_x += static_cast<float>(event.wheel.x);
      p.wheel_y += static_cast<float>(event.wheel.y);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      int index = -1;
      // SDL numbers the middle button before the right one and ImGui the other way round, so the
      // numbers can't be used as they are.
      switch (event.button.button) {
        case SDL_BUTTON_LEFT: index = 0; break;
        case SDL_BUTTON_RIGHT: index = 1; break;
        case SDL_BUTTON_MIDDLE: index = 2; break;
        case SDL_BUTTON_X1: index = 3; break;
        case SDL_BUTTON_X2: index = 4; break;
      }
      if (index < 0) break;
      // The click's own position is taken, so it lands in the right place even when no motion
      // event came before it.
      p.mouse = ImVec2(static_cast<float>(event.button.x), static_cast<float>(event.button.y));
      if (event.type == SDL_MOUSEBUTTONDOWN) Press(p.buttons[index]);
      else Release(p.buttons[index]);
      break;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const int scancode = event.key.keysym.scancode;
      // Zero stands for an unknown key and 511 is the index reserved for claimed keys, so neither
      // may ever be pressed.
      if (scancode <= SDL_SCANCODE_UNKNOWN || scancode >= kNeverDown) break;
      if (event.type == SDL_KEYDOWN) Press(p.scancodes[scancode]);
      else Release(p.scancodes[scancode]);
      break;
    }
    case SDL_TEXTINPUT:
      io.AddInputCharactersUTF8(event.text.text);
      break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) io.AddFocusEvent(true);
      if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) io.AddFocusEvent(false);
      // With the pointer outside the window, nothing should stay hovered.
      if (event.window.event == SDL_WINDOWEVENT_LEAVE) p.mouse = ImVec2(-FLT_MAX, -FLT_MAX);
      break;
  }
}

void NewPlatformFrame(uint16_t wheel_buttons) {
  Platform& p = P();
  ImGuiIO& io = ImGui::GetIO();
  int width = 0, height = 0;
  SDL_GetWindowSize(p.window, &width, &height);
  io.DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
  const int64_t now = NowNs();
  // The clock counts nanoseconds: 16,666,667 of them make a step of about 0.0167 s.
  double step = p.step_for_testing > 0 ? p.step_for_testing : (now - p.last_ns) / 1e9;
  // ImGui needs a positive time step; two frames on the same clock tick would give zero.
  if (!(step > 0)) step = 1.0 / 60.0;
  p.last_ns = now;
  io.DeltaTime = static_cast<float>(step);

  io.MousePos = p.mouse;
  for (size_t i = 0; i < p.buttons.size(); ++i) io.MouseDown[i] = p.buttons[i].down;
  io.MouseWheel += p.wheel_y;
  io.MouseWheelH += p.wheel_x;
  p.wheel_x = p.wheel_y = 0;
  // Stops short of index 511, which must stay up for the claimed keys that are mapped to it.
  for (int i = 0; i < SDL_NUM_SCANCODES && i < kNeverDown; ++i) io.KeysDown[i] = p.scancodes[i].down;
  io.KeysDown[kNeverDown] = false;
  auto held = [&](SDL_Scancode a, SDL_Scancode b) { return p.scancodes[a].down || p.scancodes[b].down; };
  io.KeyCtrl = held(SDL_SCANCODE_LCTRL, SDL_SCANCODE_RCTRL);
  io.KeyShift = held(SDL_SCANCODE_LSHIFT, SDL_SCANCODE_RSHIFT);
  io.KeyAlt = held(SDL_SCANCODE_LALT, SDL_SCANCODE_RALT);
  io.KeySuper = held(SDL_SCANCODE_LGUI, SDL_SCANCODE_RGUI);

  // The shim's keys: the last frame's claims take effect, this frame's start afresh.
  const PadSample pad = SamplePad(wheel_buttons);
  // A claim made during frame 1 is moved to claimed at the start of frame 2 and is gone at frame 3
  // unless it was made again.
  for (int i = 0; i < kKeyCount; ++i) {
    KeyState& k = p.keys[i];
    k.claimed = k.claim_next;
    k.claim_next = nullptr;
    // The old state is saved before the new one is read; IsReleased and the duration below compare
    // the two.
    k.was_down = k.down;
    const Key key = static_cast<Key>(i);
    k.down = i < kGamepadKeyCount ? pad.down[i] : p.scancodes[ScancodeOf(key)].down;
    k.prev_duration = k.duration;
    // With steps of 0.016 s, a held key goes 0, 0.016, 0.032 and falls to -1 when up. The exact 0
    // marks the frame of the press.
    k.duration = k.down ? (k.was_down ? k.duration + io.DeltaTime : 0.0f) : -1.0f;
  }
  // A claimed keyboard key leaves ImGui's key map for the frame.
  for (const auto& [imgui_key, scancode] : kKeyMap) io.KeyMap[imgui_key] = scancode;
  // The map has just been restored in full, so a key whose claim has lapsed works in ImGui again
  // with no further step.
  for (int i = kGamepadKeyCount; i < kKeyCount; ++i) {
    if (p.keys[i].claimed == nullptr) continue;
    const SDL_Scancode scancode = ScancodeOf(static_cast<Key>(i));
    for (const auto& [imgui_key, mapped] : kKeyMap) {
      if (mapped == scancode) io.KeyMap[imgui_key] = kNeverDown;
    }
  }
  // Comes after the key loop, because it reads this frame's claims and keyboard states.
  FeedNavInputs(pad, io);

  // Last of all: ImGui's arrays, the modifiers and the shim's keys have now read the down states,
  // so pending releases may take effect.
  for (Held& h : p.buttons) Settle(h);
  for (Held& h : p.scancodes) Settle(h);
}

void EndPlatformFrame() {
  Platform& p = P();
  const ImGuiIO& io = ImGui::GetIO();
  if (p.window == nullptr || (io.ConfigFlags & ImGuiConfigFlags_NoMouseCursorChange) != 0) return;
  const ImGuiMouseCursor cursor = ImGui::GetMouseCursor();
  // SDL is called only when the shape changes, and the range is checked before the value is used
  // as an index.
  if (cursor == p.last_cursor || cursor < 0 || cursor >= ImGuiMouseCursor_COUNT) return;
  p.last_cursor = cursor;
  if (p.cursors[cursor] != nullptr) SDL_SetCursor(p.cursors[cursor]);
}

void ClearInputKeys() {
  Platform& p = P();
  ImGui::GetIO().ClearInputKeys();
  // ImGui's own call clears only its side; without this, the next NewPlatformFrame would copy the
  // held keys straight back.
  p.scancodes = {};
  // Claims go too. A gamepad button that is still held is sampled anew in the next frame and
  // counts as a fresh press there.
  for (KeyState& k : p.keys) k = KeyState{};
}

// Lets go of the buttons and drops wheel movement not yet handed over; the mouse position is kept.
void ClearInputMouse() {
  Platform& p = P();
  ImGuiIO& io = ImGui::GetIO();
  for (bool& down : io.MouseDown) down = false;
  io.MouseWheel = io.MouseWheelH = 0;
  p.buttons = {};
  p.wheel_x = p.wheel_y = 0;
}

void SetFrameStepForTesting(double seconds) { P().step_for_testing = seconds; }
// The index isn't checked: it must be 0 to 4.
bool MouseButtonDownForTesting(int index) { return P().buttons[index].down; }
bool ScancodeDownForTesting(int scancode) { return P().scancodes[scancode].down; }

bool IsDown(Key key) { return P().keys[static_cast<int>(key)].down; }

bool IsPressed(Key key, bool repeat) {
  const KeyState& k = P().keys[static_cast<int>(key)];
  if (!k.down) return false;
  // Comparing with exact zero works because NewPlatformFrame assigns 0 on the press and doesn't
  // compute it.
  if (k.duration == 0.0f) return true;
  if (!repeat) return false;
  const ImGuiIO& io = ImGui::GetIO();
  const float delay = io.KeyRepeatDelay, rate = io.KeyRepeatRate;
  // A rate of zero would be a division by zero below, so it means no repeats.
  if (k.duration < delay || rate <= 0) return false;
  // Counts the repeats due by a given time. With a delay of 0.25 and a rate of 0.05, going from
  // 0.240 to 0.256 raises the count from -1 to 0 and fires; 0.288 to 0.304 raises it to 1 and
  // fires again. A long step over several repeats fires once.
  const auto count = [&](float t) { return t < delay ? -1.0f : std::floor((t - delay) / rate); };
  return count(k.duration) > count(k.prev_duration);
}

bool IsReleased(Key key) {
  const KeyState& k = P().keys[static_cast<int>(key)];
  // True for a single frame, since was_down takes over the up state in the next one.
  return k.was_down && !k.down;
}

// Only the pointer is kept, so the name must live through the next frame, as a string literal
// does. The last caller in a frame wins, and null takes the claim back.
void ClaimKey(Key key, const char* owner) { P().keys[static_cast<int>(key)].claim_next = owner; }

const char* KeyOwner(Key key) { return P().keys[static_cast<int>(key)].claimed; }

}  // namespace ui::shim
