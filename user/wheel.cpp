/*
 * Finds a steering wheel among SDL's joysticks, holds it as the one open wheel and gives it up
 * again when it goes away. Init starts the module, Open searches, and TakeWheel fills the shared
 * state, probes the forces and starts the centring. Joystick events then drive the rest: plugging
 * in searches again, unplugging closes and searches for another, and an axis's first report places
 * the pedals. Nothing is opened before Init has run, and Close puts the module back to that
 * condition.
 */
#include "user/wheel.h"

#include <cstdio>
#include <optional>
#include <string>

#include "settings/descriptor.h"
#include "settings/environment.h"
#include "settings/store.h"
#include "settings/value_text.h"
#include "user/wheel_buttons.h"
#include "user/wheel_calibration.h"
#include "user/wheel_forces.h"
#include "user/wheel_state.h"

namespace wheel {
namespace detail {

WheelState& State() {
  static WheelState state;
  return state;
}

// No wheel, an unassigned axis (-1) and an axis the wheel doesn't have all read as 0, so callers
// needn't check first.
int16_t AxisValue(const WheelState& state, int32_t axis) {
  if (state.joystick == nullptr || axis < 0 || axis >= state.axis_count) return 0;
  return SDL_JoystickGetAxis(state.joystick, axis);
}

}  // namespace detail

namespace {

using detail::State;
using detail::WheelState;
namespace ids = settings::ids;

constexpr const char* kPedalNames[] = {"Throttle", "Brake", "Clutch"};

// Settings that held a response below 1.00 were made while the game's own deadzone swallowed
// the first of the steering; the stick now steps over it, so 1.00 steers in step.
void MigrateSettings() {
  if (settings::GetValue(ids::kWheelSettingsVersion) >= 1) return;
  const double response = settings::GetValue(ids::kSteeringResponse);
  // A response set through its environment variable is left alone. A stored 0.60 becomes 1.00,
  // while 1.00 and above stay.
  if (response < 1.0 && settings::OverrideVariable(ids::kSteeringResponse) == nullptr) {
    settings::Set(ids::kSteeringResponse, 1.0);
    std::fprintf(stderr,
                 "[wheel] Steering Response %.2f was set while the game's own steering deadzone "
                 "was in the way: back to 1.00, which now steers in step with the wheel\n",
                 response);
  }
  // Set even when the response was kept, so that a response below 1.00 chosen later isn't changed
  // at the next start.
  settings::Set(ids::kWheelSettingsVersion, 1);
}

void LogSettings() {
  const std::string range =
      settings::ValueText(ids::kSteeringRange, settings::GetValue(ids::kSteeringRange));
  std::fprintf(stderr,
               "[wheel] settings: wheel %s, range %s, invert %s, deadzone %.2f, response %.2f, "
               "force feedback %d%%, centring %d%%\n",
               settings::GetValue(ids::kWheelEnabled) != 0 ? "on" : "off", range.c_str(),
               settings::GetValue(ids::kInvertSteering) != 0 ? "yes" : "no",
               settings::GetValue(ids::kSteeringDeadzone),
               settings::GetValue(ids::kSteeringResponse),
               static_cast<int>(settings::GetValue(ids::kForceFeedback)),
               static_cast<int>(settings::GetValue(ids::kCenteringForce)));
}

// The order of the tests is the order of preference: a blocked effect outranks the rest, then
// comes the sine, then SDL's haptic rumble, then plain rumble.
std::string KnocksText(const detail::Forces& forces) {
  if (forces.knocks_blocked) return "no (one effect at a time: the centring force has it)";
  if (forces.sine) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "yes (our own %d ms sine at up to %.0f%% of the wheel's force, rising over %d "
                  "ms, let go of over %d ms)",
                  kKnockPeriodMs, kKnockMostShare * 100.0f, kKnockRiseMs, kKnockReleaseMs);
    return text;
  }
  if (forces.sdl_rumble) return "yes";
  if (forces.plain_rumble) return "rumble";
  return "no";
}

// Which forces the wheel can take, with its line.
void ProbeForceFeedback(WheelState& state) {
  detail::Forces& forces = state.forces;
  // Plain rumble belongs to the joystick, not the haptic device, so it is asked for before the
  // returns below.
  forces.plain_rumble = SDL_JoystickHasRumble(state.joystick) == SDL_TRUE;
  HapticSystem& haptics = CurrentHaptics();
  if (!haptics.IsHaptic(state.joystick)) {
    std::fprintf(stderr, "[wheel] no force feedback on this system: the wheel stays slack%s\n",
                 forces.plain_rumble ? " (it does take plain rumble)" : "");
    return;
  }
  forces.haptic = haptics.OpenFromJoystick(state.joystick);
  if (forces.haptic == nullptr) {
    std::fprintf(stderr, "[wheel] force feedback didn't open: %s\n", SDL_GetError());
    return;
  }
  const uint32_t features = forces.haptic->Features();
  forces.autocentre = (features & SDL_HAPTIC_AUTOCENTER) != 0;
  forces.spring = (features & SDL_HAPTIC_SPRING) != 0;
  forces.sine = (features & SDL_HAPTIC_SINE) != 0;
  // SDL's rumble is the fallback for a wheel without sine effects, so it isn't prepared when there
  // is a sine.
  if (!forces.sine) forces.sdl_rumble = forces.haptic->InitRumble();
  // A spring is an effect of its own and fills the single place on such a wheel. Autocentre is a
  // device setting that takes no place, so knocks stay possible with it.
  forces.knocks_blocked =
      forces.haptic->MaxEffectsPlaying() == 1 && !forces.autocentre && forces.spring;
  const char* centring = forces.autocentre ? "autocentre" : forces.spring ? "spring" : "no";
  std::fprintf(stderr, "[wheel] force feedback: centring %s, knocks %s\n", centring,
               KnocksText(forces).c_str());
}

// Takes an opened joystick as the wheel.
void TakeWheel(WheelState& state, SDL_Joystick* joystick, sdl::JoystickId id, const char* name,
               uint16_t vendor, uint16_t product, int axes, int buttons) {
  state.joystick = joystick;
  state.id = id;
  state.name = name != nullptr && name[0] != '\0' ? name : "Steering wheel";
  state.model = &FindModel(vendor, product);
  state.rotation = state.model->rotation;
  state.used = false;
  state.axis_count = axes;
  const int hats = SDL_JoystickNumHats(joystick);
  const std::string turns =
      state.rotation != 0 ? std::to_string(state.rotation) + " degrees" : "an unknown amount";
  std::fprintf(stderr, "[wheel] %s (USB %04x:%04x, %s, %d axes, %d buttons, %d hats, turns %s)\n",
               state.name.c_str(), vendor, product,
               IsGeneric(*state.model) ? "not one we know" : state.model->name, axes, buttons,
               hats, turns.c_str());
  ReadButtonOverrides();
  // One flag for each axis, cleared: HandleJoystickEvent uses them to tell an axis's first report
  // from later ones.
  state.reported.assign(static_cast<std::size_t>(axes), 0);
  AssignAxes(true);
  state.reassign = true;
  // Starts from empty forces, so nothing found on an earlier wheel carries over. The probe must
  // come before ApplyCentring, as it finds out which kind of centring the wheel has.
  state.forces = detail::Forces{};
  state.forces.opened_ms = detail::ForceTicksMs();
  state.forces.minute_line_ms = state.forces.opened_ms;
  ProbeForceFeedback(state);
  ApplyCentring();
}

// A pedal whose range wasn't placed rests where its axis first reported.
void PlacePedalsAt(WheelState& state, int axis, int16_t value) {
  for (int role = kThrottle; role <= kClutch; ++role) {
    PedalRange& pedal = detail::Pedal(state, role);
    // Pedals that share an axis are each placed; a pedal that already has its range keeps it.
    if (state.axes[role] != axis || pedal.placed) continue;
    pedal.rest = value;
    // Full travel is the end away from rest: a pedal resting at 32767 is full at -32768, and one
    // resting at -32768 is full at 32767. A first report of 0 counts as resting high.
    pedal.full = value >= 0 ? -32768 : 32767;
    pedal.placed = true;
    std::fprintf(stderr, "[wheel] %s: axis %d first reported %+d, taken as where it rests\n",
                 kPedalNames[role - kThrottle], axis, value);
  }
}

void NoteFirstReport(WheelState& state, int axis, int16_t value) {
  state.reported[axis] = 1;
  if (IsCalibrating()) NoteCalibrationFirstReport(axis, value);
  detail::Forces& forces = state.forces;
  // Another try at the rumble that failed when the wheel was opened. Each axis's first report may
  // try again until one succeeds; a wheel with sine effects doesn't need it.
  if (forces.haptic != nullptr && !forces.sine && !forces.sdl_rumble &&
      forces.haptic->InitRumble()) {
    forces.sdl_rumble = true;
    std::fprintf(stderr,
                 "[wheel] force feedback: knocks yes after all (the wheel was busy at first)\n");
  }
  PlacePedalsAt(state, axis, value);
}

// The joystick of an axis, hat or button event.
std::optional<SDL_JoystickID> ControlEventInstance(const SDL_Event& event) {
  switch (event.type) {
    case SDL_JOYAXISMOTION: return event.jaxis.which;
    case SDL_JOYHATMOTION: return event.jhat.which;
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP: return event.jbutton.which;
    default: return std::nullopt;
  }
}

bool IsWheelEvent(const WheelState& state, int32_t instance) {
  // Events carry SDL's instance id, which is converted before it is compared with the stored id.
  return state.joystick != nullptr && sdl::JoystickIdFromInstance(instance) == state.id;
}

}  // namespace

void Init() {
  WheelState& state = State();
  // Must be set before Open, which returns at once while it is false.
  state.started = true;
  if (SDL_WasInit(SDL_INIT_HAPTIC) == 0) {
    // Remembers whether the haptic subsystem was started here, so that Close doesn't shut down one
    // that was already running.
    state.started_haptics = SDL_InitSubSystem(SDL_INIT_HAPTIC) == 0;
  }
  // Comes before LogSettings, so that the line shows the settings as they will be used.
  MigrateSettings();
  LogSettings();
  Open();
}

void Open() {
  WheelState& state = State();
  // Makes repeated calls harmless: with a wheel open, a newly plugged device changes nothing.
  if (state.joystick != nullptr || !state.started) return;
  const int count = SDL_NumJoysticks();
  // Stops at the first wheel in SDL's device order.
  for (int index = 0; index < count && state.joystick == nullptr; ++index) {
    const sdl::JoystickId id = sdl::JoystickIdAtDeviceIndex(index);
    const char* name = SDL_JoystickNameForIndex(index);
    const bool sdl_says_wheel = SDL_JoystickGetDeviceType(index) == SDL_JOYSTICK_TYPE_WHEEL;
    const uint16_t vendor = SDL_JoystickGetDeviceVendor(index);
    const uint16_t product = SDL_JoystickGetDeviceProduct(index);
    SDL_Joystick* joystick = SDL_JoystickOpen(index);
    if (joystick == nullptr) {
      std::fprintf(stderr, "[wheel] joystick %u didn't open: %s\n", id, SDL_GetError());
      continue;
    }
    // The counts can be read only from an open joystick, so each candidate is opened before it is
    // judged.
    const int axes = SDL_JoystickNumAxes(joystick);
    const int buttons = SDL_JoystickNumButtons(joystick);
    if (!IsWheelByName(sdl_says_wheel, vendor, product, name != nullptr ? name : "", axes,
                       buttons)) {
      // SDL counts the opens of a joystick, so this gives back the one made here and leaves other
      // users' handles open.
      SDL_JoystickClose(joystick);
      continue;
    }
    TakeWheel(state, joystick, id, name, vendor, product, axes, buttons);
  }
}

void HandleJoystickEvent(const SDL_Event& event) {
  WheelState& state = State();
  if (!state.started) return;
  // An axis, hat or button event from the wheel marks it as used; plugging in and unplugging
  // don't.
  if (const std::optional<SDL_JoystickID> instance = ControlEventInstance(event)) {
    if (IsWheelEvent(state, *instance)) state.used = true;
  }
  if (event.type == SDL_JOYDEVICEADDED) {
    Open();
  } else if (event.type == SDL_JOYDEVICEREMOVED && IsWheelEvent(state, event.jdevice.which)) {
    // Logged first, because CloseDevice clears the name. The Open after it lets another connected
    // wheel take over.
    std::fprintf(stderr, "[wheel] %s disconnected\n", state.name.c_str());
    StopCalibration();
    CloseDevice();
    Open();
  } else if (event.type == SDL_JOYAXISMOTION && IsWheelEvent(state, event.jaxis.which)) {
    const int axis = event.jaxis.axis;
    // The range test must come first: `reported` has one entry for each of the axis_count axes.
    if (axis < state.axis_count && state.reported[axis] == 0) {
      NoteFirstReport(state, axis, event.jaxis.value);
    }
  }
}

// Undoes TakeWheel in order: the forces stop while the haptic device is still open, then that
// device closes, and the joystick it was opened from goes last. Without an open wheel it just
// resets the fields.
void CloseDevice() {
  WheelState& state = State();
  StopForces();
  detail::Forces& forces = state.forces;
  StopCentringEffect();
  // Autocentre is a setting of the device and not an effect, so it is turned off separately from
  // the centring effect.
  if (forces.haptic != nullptr && forces.autocentre) forces.haptic->SetAutocentre(0);
  forces = detail::Forces{};  // closes the haptic device
  if (state.joystick != nullptr) SDL_JoystickClose(state.joystick);
  state.joystick = nullptr;
  state.id = 0;
  state.reassign = false;
  state.reported.clear();
  state.axis_count = 0;
  state.name.clear();
  state.button_map.clear();
  state.axes = {-1, -1, -1, -1};
  state.model = nullptr;
  state.rotation = 0;
  state.used = false;
  state.pedals = {};
  state.live = {};
}

void Close() {
  WheelState& state = State();
  // The device must be closed before the haptic subsystem it uses is shut down.
  CloseDevice();
  // With this false, a later device event can't open a wheel again.
  state.started = false;
  if (state.started_haptics) SDL_QuitSubSystem(SDL_INIT_HAPTIC);
  state.started_haptics = false;
}

bool IsOpen() { return State().joystick != nullptr; }

bool IsWheelJoystick(sdl::JoystickId id) {
  const WheelState& state = State();
  // Id 0 stands for no joystick, so it doesn't match the cleared state.
  return state.joystick != nullptr && id != 0 && id == state.id;
}

std::string Name() { return State().name; }

bool IsActive() {
  const detail::Forces& forces = State().forces;
  // Plain rumble doesn't count here: a wheel that has nothing else isn't active.
  return forces.haptic != nullptr &&
         (forces.autocentre || forces.spring || forces.sine || forces.sdl_rumble);
}

}  // namespace wheel
