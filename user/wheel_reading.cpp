// Reading the open wheel: the axes it is given, its button map and every pass's reading.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include <fmt/format.h>

#include "platform/clock.h"
#include "settings/descriptor.h"
#include "settings/store.h"
#include "user/pad_state.h"
#include "user/wheel.h"
#include "user/wheel_buttons.h"
#include "user/wheel_calibration.h"
#include "user/wheel_shaping.h"
#include "user/wheel_state.h"
#include "user/wheel_switches.h"

namespace wheel {
namespace detail {

// Only the first hat is read. A joystick without one gives 0, the same as a centred hat.
uint8_t ReadHat(const WheelState& state) {
  return SDL_JoystickNumHats(state.joystick) > 0 ? SDL_JoystickGetHat(state.joystick, 0) : 0;
}

std::array<uint8_t, kReadButtons> ReadButtons(const WheelState& state) {
  std::array<uint8_t, kReadButtons> held{};
  // Buttons past kReadButtons are ignored, and those the joystick lacks stay 0, so callers may
  // index the whole array.
  const int count = std::min(SDL_JoystickNumButtons(state.joystick), kReadButtons);
  for (int button = 0; button < count; ++button) {
    held[button] = SDL_JoystickGetButton(state.joystick, button) != 0 ? 1 : 0;
  }
  return held;
}

}  // namespace detail

namespace {

using detail::ReadButtons;
using detail::ReadHat;
using detail::State;
using detail::WheelState;
namespace ids = settings::ids;

// Indexed by role - kThrottle, as the pedal ranges are, because steering takes role 0.
constexpr const char* kPedalNames[] = {"Throttle", "Brake", "Clutch"};
constexpr int64_t kLogIntervalNs = 1'000'000'000;

int32_t SettingInt(settings::Id id) { return static_cast<int32_t>(settings::GetValue(id)); }
int16_t SettingRaw(settings::Id id) { return static_cast<int16_t>(settings::GetValue(id)); }

// The axis setting of a role (steering, throttle, brake, clutch); -1 and below: from the device.
settings::Id AxisSetting(int role) { return static_cast<settings::Id>(ids::kSteerAxis + role); }

// Rest and full of a pedal role's settings.
PedalRange PedalSettings(int role) {
  // The ids run in pairs, rest then full, in the order of the roles: the brake's rest is
  // kThrottleRest + 2 and its full is one more.
  const auto rest = static_cast<settings::Id>(ids::kThrottleRest + 2 * (role - kThrottle));
  return {SettingRaw(rest), SettingRaw(static_cast<settings::Id>(rest + 1)), false};
}

// A pedal's range, first match wins: its settings, the model's, where its axis reads now.
PedalRange ChoosePedalRange(const WheelState& state, int role, int32_t axis) {
  PedalRange range = PedalSettings(role);
  // Equal ends mean the range isn't set, here for the settings and below for the model.
  if (range.rest == range.full) {
    range = {state.model->pedal_rest, state.model->pedal_full, false};
  }
  if (range.rest == range.full) {
    // Before its first report an axis gives no real rest position, so no range is guessed from it.
    if (!detail::IsReported(state, axis)) return {};
    range.rest = detail::AxisValue(state, axis);
    // Takes the pedal to be up now and its pressed end to be the far one: a rest of 32767 gives
    // -32768, and a rest of -32768 gives 32767.
    range.full = range.rest >= 0 ? -32768 : 32767;
  }
  range.placed = true;
  return range;
}

// Both placed, one rising and one falling: two pedals share one axis, as on a combined axis.
bool ReadOppositeWays(const PedalRange& a, const PedalRange& b) {
  // A throttle from 0 to 32767 and a brake from 0 to -32768 can share an axis, since each moves it
  // to its own side. A range that isn't placed has no direction, so it never passes.
  return a.placed && b.placed && (a.rest < a.full) != (b.rest < b.full);
}

// The axis and its range are cleared together, so a pedal without an axis doesn't keep an old
// range.
void DropPedal(AxisAssignment& axes, std::array<PedalRange, 3>& ranges, int role) {
  axes[role] = -1;
  ranges[role - kThrottle] = {};
}

// Steering wins over the pedals, and an earlier pedal over a later one: when throttle and brake
// read one axis the same way, the brake goes. The ranges must be chosen beforehand, because their
// directions decide whether sharing is allowed.
void ResolveConflicts(AxisAssignment& axes, std::array<PedalRange, 3>& ranges) {
  for (int i = kThrottle; i <= kClutch; ++i) {
    // Skips pedals without an axis first; otherwise two of them would seem to share axis -1.
    if (axes[i] < 0) continue;
    if (axes[i] == axes[kSteering]) {
      std::fprintf(stderr, "[wheel] %s is on the wheel's own axis %d: ignored\n",
                   kPedalNames[i - kThrottle], axes[i]);
      DropPedal(axes, ranges, i);
      continue;
    }
    for (int j = i + 1; j <= kClutch; ++j) {
      if (axes[j] != axes[i] || ReadOppositeWays(ranges[i - kThrottle], ranges[j - kThrottle])) {
        continue;
      }
      std::fprintf(stderr, "[wheel] %s and %s both read axis %d the same way: %s dropped "
                   "(calibrate it)\n",
                   kPedalNames[i - kThrottle], kPedalNames[j - kThrottle], axes[i],
                   kPedalNames[j - kThrottle]);
      DropPedal(axes, ranges, j);
      // The setting is cleared as well, or the next AssignAxes would put the pedal straight back
      // on the axis it has just lost.
      settings::Set(AxisSetting(j), -1);
    }
  }
}

void LogAxes(const WheelState& state, const std::vector<int16_t>& values) {
  fmt::memory_buffer text;
  fmt::format_to(std::back_inserter(text), "[wheel] axes: steering {}", state.axes[kSteering]);
  for (int role = kThrottle; role <= kClutch; ++role) {
    const PedalRange& range = state.pedals[role - kThrottle];
    fmt::format_to(std::back_inserter(text), ", {} {}", kPedalNames[role - kThrottle],
                   state.axes[role]);
    if (range.placed) {
      fmt::format_to(std::back_inserter(text), " ({:+} to {:+})", range.rest, range.full);
    } else {
      fmt::format_to(std::back_inserter(text), " (not placed)");
    }
  }
  fmt::format_to(std::back_inserter(text), " (of {}; rest", values.size());
  for (int16_t value : values) fmt::format_to(std::back_inserter(text), " {}", value);
  text.push_back(')');
  text.push_back('\n');
  // The buffer has no terminating zero, so it is written by its size.
  std::fwrite(text.data(), 1, text.size(), stderr);
}

// SDL's hat value is a set of flags, so a diagonal such as up and right gives two buttons.
uint16_t HatBits(uint8_t hat) {
  uint16_t bits = 0;
  if (hat & SDL_HAT_UP) bits |= input::kButtonUp;
  if (hat & SDL_HAT_DOWN) bits |= input::kButtonDown;
  if (hat & SDL_HAT_LEFT) bits |= input::kButtonLeft;
  if (hat & SDL_HAT_RIGHT) bits |= input::kButtonRight;
  return bits;
}

// Shifts are kept apart from the button bits because Update turns them into a push of the right
// stick.
struct MappedPress {
  uint16_t bits = 0;
  bool shift_up = false;
  bool shift_down = false;
};

MappedPress PressesOf(const WheelState& state,
                      const std::array<uint8_t, detail::kReadButtons>& held) {
  MappedPress press;
  for (const ButtonMapping& mapping : state.button_map) {
    // A map may name a button beyond those that are read; the size test keeps it from indexing
    // past the array.
    if (mapping.button >= detail::kReadButtons || held[mapping.button] == 0) continue;
    switch (mapping.kind) {
      case ActionKind::kButtons: press.bits |= mapping.bits; break;
      case ActionKind::kShiftUp: press.shift_up = true; break;
      case ActionKind::kShiftDown: press.shift_down = true; break;
    }
  }
  return press;
}

// The first console-button mapping of exactly these bits; -1 when none.
int32_t ButtonMappedTo(const WheelState& state, uint16_t bits) {
  for (const ButtonMapping& mapping : state.button_map) {
    if (mapping.kind == ActionKind::kButtons && mapping.bits == bits) return mapping.button;
  }
  return -1;
}

// Gives the calibration the present axes, not the initial ones, since it has to see them move. It
// also gets the joystick buttons that stand for A and B, or -1 where the map has none.
void FeedCalibration(const WheelState& state,
                     const std::array<uint8_t, detail::kReadButtons>& held) {
  const std::vector<int16_t> axes = ReadAxes(false);
  const uint8_t kind = CalibrationTick(axes, held, ReadHat(state),
                                       ButtonMappedTo(state, input::kButtonA),
                                       ButtonMappedTo(state, input::kButtonB));
  NoteCalibrationStep(kind);
}

// Places the raw value between the left and right ends, then shapes it. The settings are read on
// every pass, so a change works from the next one. Update calls this only when steering has an
// axis.
float ReadSteering(const WheelState& state) {
  const int16_t raw = detail::AxisValue(state, state.axes[kSteering]);
  SteeringSettings settings;
  settings.invert = settings::GetValue(ids::kInvertSteering) != 0;
  settings.deadzone = static_cast<float>(settings::GetValue(ids::kSteeringDeadzone));
  settings.range = SettingInt(ids::kSteeringRange);
  settings.response = static_cast<float>(settings::GetValue(ids::kSteeringResponse));
  return ShapeSteering(SteeringPosition(raw, state.left_end, state.right_end), settings,
                       state.rotation);
}

// A pedal reads 0 until its axis has reported since opening.
float ReadPedal(const WheelState& state, int role) {
  const int32_t axis = state.axes[role];
  if (!detail::IsReported(state, axis)) return 0;
  return PedalValue(detail::AxisValue(state, axis), state.pedals[role - kThrottle]);
}

void LogPass(WheelState& state, const std::array<uint8_t, detail::kReadButtons>& held,
             const WheelReading& reading) {
  for (int button = 0; button < detail::kReadButtons; ++button) {
    // Button changes are logged on the pass they happen, while the line of axes below is held to
    // one a second. logged_buttons is what the next pass is compared with.
    if (held[button] == state.logged_buttons[button]) continue;
    std::fprintf(stderr, "[wheel] button %d %s\n", button, held[button] ? "down" : "up");
  }
  state.logged_buttons = held;
  const int64_t now = platform::MonotonicNs();
  // 0 means nothing has been logged yet, so the first pass isn't held back.
  if (state.last_log_ns != 0 && now - state.last_log_ns < kLogIntervalNs) return;
  state.last_log_ns = now;
  std::fprintf(stderr,
               "[wheel] steering raw %d -> %+.3f (the game's stick %+.3f); pedals raw (%d, %d, "
               "%d) -> throttle %.2f, brake %.2f, clutch %.2f\n",
               detail::AxisValue(state, state.axes[kSteering]), reading.steering,
               reading.left_stick_x, detail::AxisValue(state, state.axes[kThrottle]),
               detail::AxisValue(state, state.axes[kBrake]),
               detail::AxisValue(state, state.axes[kClutch]), reading.throttle, reading.brake,
               reading.clutch);
}

}  // namespace

std::vector<int16_t> ReadAxes(bool initial) {
  const WheelState& state = State();
  std::vector<int16_t> values;
  if (state.joystick == nullptr) return values;
  values.resize(static_cast<std::size_t>(state.axis_count));
  for (int axis = 0; axis < state.axis_count; ++axis) {
    Sint16 value = 0;
    // An axis for which SDL has no initial state falls through to its present value, so each entry
    // is filled either way.
    if (initial && SDL_JoystickGetAxisInitialState(state.joystick, axis, &value) == SDL_TRUE) {
      values[axis] = value;
    } else {
      values[axis] = SDL_JoystickGetAxis(state.joystick, axis);
    }
  }
  return values;
}

// Chooses the axes in layers: the model's preferred ones, overlaid by the settings, then adjusted
// by DetectAxes once some axis has reported. Pedal ranges come next, then conflicts, and only the
// finished result is stored in the state. The values are the initial ones when asked for, else the
// present ones.
void AssignAxes(bool initial) {
  WheelState& state = State();
  if (state.joystick == nullptr) return;
  const std::vector<int16_t> values = ReadAxes(initial);
  AxisAssignment settings_axes;
  AxisAssignment preferred = state.model->axes;
  for (int role = kSteering; role <= kClutch; ++role) {
    settings_axes[role] = SettingInt(AxisSetting(role));
    if (settings_axes[role] >= 0) preferred[role] = settings_axes[role];
  }
  bool any_reported = false;
  for (uint8_t reported : state.reported) any_reported = any_reported || reported != 0;
  // Until an axis has reported, the values say nothing about which pedal is where, so the
  // preferred axes are used as they are.
  AxisAssignment axes = any_reported ? DetectAxes(values, preferred) : preferred;
  for (int role = kSteering; role <= kClutch; ++role) {
    // DetectAxes may have moved a role elsewhere, so an axis chosen in the settings is put back: a
    // throttle set to 5 ends on 5 whatever was detected.
    if (settings_axes[role] >= 0) axes[role] = settings_axes[role];
  }

  const int16_t left = SettingRaw(ids::kSteerLeft);
  const int16_t right = SettingRaw(ids::kSteerRight);
  // 0 counts as not set, and the ends are taken only as a pair. With left at -20000 and right at
  // 0, both fall back to -32767 and 32767.
  const bool ends_set = left != 0 && right != 0 && left != right;
  state.left_end = ends_set ? left : -32767;
  state.right_end = ends_set ? right : 32767;

  std::array<PedalRange, 3> ranges{};
  for (int role = kThrottle; role <= kClutch; ++role) {
    // A preferred or chosen axis may not exist on this device: axis 3 on a wheel with three axes
    // becomes -1 and keeps an empty range.
    if (axes[role] < 0 || axes[role] >= state.axis_count) {
      axes[role] = -1;
      continue;
    }
    ranges[role - kThrottle] = ChoosePedalRange(state, role, axes[role]);
  }
  ResolveConflicts(axes, ranges);
  state.pedals = ranges;
  state.axes = axes;
  LogAxes(state, values);
}

void ReadButtonOverrides() {
  WheelState& state = State();
  if (state.model == nullptr) return;
  std::array<int32_t, kButtonSettingCount> buttons;
  for (std::size_t i = 0; i < kButtonSettingCount; ++i) {
    // Relies on the button settings having consecutive ids from kWheelButtonA on.
    buttons[i] = SettingInt(static_cast<settings::Id>(ids::kWheelButtonA + i));
  }
  // The settings are laid over the model's default buttons here, and the environment variable is
  // then applied to the result, so it has the last word.
  std::vector<ButtonMapping> map = BuildButtonMap(state.model->buttons, buttons);
  const char* overrides = std::getenv("DFMNW_WHEEL_BUTTONS");
  if (overrides != nullptr && overrides[0] != '\0') {
    if (const std::optional<std::string> unreadable = ParseButtonOverrides(overrides, map)) {
      std::fprintf(stderr, "[wheel] DFMNW_WHEEL_BUTTONS: can't read \"%s\"\n",
                   unreadable->c_str());
    }
  }
  state.button_map = std::move(map);
  std::fprintf(stderr, "[wheel] buttons: %s\n", ButtonMapText(state.button_map).c_str());
}

// Makes one pass's reading, stores it as the live one and hands it out only when the wheel is
// enabled. On false, out is left untouched.
bool Update(WheelReading& out) {
  WheelState& state = State();
  if (state.joystick == nullptr) return false;
  if (state.reassign) {
    // Cleared before the call, so a request is served once and a new one raised meanwhile isn't
    // lost.
    state.reassign = false;
    AssignAxes(true);
  }
  const std::array<uint8_t, detail::kReadButtons> held = ReadButtons(state);
  // Calibration gets the same button snapshot as the reading below, so both see one state of the
  // wheel.
  if (IsCalibrating()) FeedCalibration(state, held);

  WheelReading reading;
  const MappedPress press = PressesOf(state, held);
  reading.buttons = HatBits(ReadHat(state)) | press.bits;
  // Both shifts held together cancel out to 0, as does neither; a lone up gives 32767 and a lone
  // down -32767.
  reading.right_stick_y = press.shift_up == press.shift_down ? 0
                          : press.shift_up                   ? 32767
                                                             : -32767;
  if (state.axes[kSteering] >= 0) {
    reading.steering = ReadSteering(state);
    reading.left_stick_x = GameStickX(reading.steering);
  }
  reading.throttle = ReadPedal(state, kThrottle);
  reading.brake = ReadPedal(state, kBrake);
  reading.clutch = ReadPedal(state, kClutch);
  reading.back = (reading.buttons & input::kButtonBack) != 0 ? 1 : 0;
  reading.start = (reading.buttons & input::kButtonStart) != 0 ? 1 : 0;
  if (IsLogOn()) LogPass(state, held, reading);
  // Stored before the enabled test, so LiveValues goes on showing the wheel while it is turned off
  // for the game.
  state.live = reading;
  if (settings::GetValue(ids::kWheelEnabled) == 0) return false;
  out = reading;
  return true;
}

AxisAssignment AssignedAxes() { return State().axes; }

WheelReading LiveValues() {
  const WheelState& state = State();
  // The last reading stays in the state, so without a joystick an empty one is returned in its
  // place.
  return state.joystick != nullptr ? state.live : WheelReading{};
}

uint16_t PressedButtons() {
  const WheelState& state = State();
  // While calibrating, presses belong to the calibration, so none are reported from here or from
  // MappedButton.
  if (state.joystick == nullptr || IsCalibrating()) return 0;
  // Reads the joystick afresh instead of using the live reading, so it doesn't depend on Update
  // having run. Shifts are left out.
  return HatBits(ReadHat(state)) | PressesOf(state, ReadButtons(state)).bits;
}

uint16_t MappedButton(sdl::JoystickId id, int32_t button) {
  const WheelState& state = State();
  if (!IsWheelJoystick(id) || IsCalibrating()) return 0;
  for (const ButtonMapping& mapping : state.button_map) {
    // The first console-button row for this button decides. A button that only shifts falls
    // through to 0.
    if (mapping.button == button && mapping.kind == ActionKind::kButtons) return mapping.bits;
  }
  return 0;
}

}  // namespace wheel
