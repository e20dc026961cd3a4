/*
 * Turns script text into timed steps and plays them on SDL virtual joysticks. Parsing yields steps
 * in written order, sorting puts them in time order, and ApplyVirtualPadSteps moves each pad's
 * `next` index forward as script time passes, reporting what it did as text. Attaching and
 * detaching are steps as well, so a pad can come and go while its script runs. The pads are kept
 * in one array made on first use, and their step state is not guarded by a lock.
 */
#include "user/virtual_pad.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <span>

#include "ui/startup_screens.h"
#include "user/script_text.h"

namespace input {
namespace {

constexpr double kTapSeconds = 0.15;
constexpr uint16_t kAxes = 6;
constexpr uint16_t kButtons = 26;

struct NamedIndex {
  std::string_view name;
  int32_t index;
};

// SDL gamepad button and axis indices.
constexpr NamedIndex kScriptButtons[] = {
    {"A", 0},   {"B", 1},   {"X", 2},   {"Y", 3},   {"BACK", 4},  {"START", 6},  {"LB", 9},
    {"RB", 10}, {"LS", 7},  {"RS", 8},  {"UP", 11}, {"DOWN", 12}, {"LEFT", 13}, {"RIGHT", 14},
};
constexpr NamedIndex kScriptAxes[] = {
    {"LX", 0}, {"LY", 1}, {"RX", 2}, {"RY", 3}, {"LT", 4}, {"RT", 5},
};
constexpr int32_t kAxisLeftY = 1;
constexpr int32_t kAxisRightY = 3;
constexpr int32_t kAxisLeftTrigger = 4;
constexpr int32_t kAxisRightTrigger = 5;

// Names must match exactly, capitals included. -1 can mean "not found" because the tables hold
// indices from 0 up.
int32_t FindIndex(std::span<const NamedIndex> table, std::string_view name) {
  for (const NamedIndex& entry : table) {
    if (entry.name == name) return entry.index;
  }
  return -1;
}

constexpr const char* kPadNames[kVirtualPadCount] = {"Vantrel virtual pad", "Vantrel virtual pad 2",
                                           "Vantrel virtual pad 3", "Vantrel virtual pad 4"};

// Scales a script value to SDL's 16-bit range. Sticks spread -1 to 1 over -32767 to 32767, while
// triggers spread 0 to 1 over the whole range, so a released trigger is -32768 and not 0.
int16_t AxisValue(int32_t axis, float value) {
  // atof reads "nan": such a value counts as 0, as unreadable numbers do.
  double v = std::isnan(value) ? 0.0 : value;
  // SDL's stick Y axes grow downwards, while scripts take up as positive: LY=0.5 becomes -0.5 and
  // then -16384.
  if (axis == kAxisLeftY || axis == kAxisRightY) v = -v;
  double x = axis == kAxisLeftTrigger || axis == kAxisRightTrigger
                 ? std::max(v, 0.0) * 65535.0 - 32768.0
                 : std::max(v, -1.0) * 32767.0;
  if (v > 1) x = 32767;
  return static_cast<int16_t>(std::lround(std::clamp(x, -32768.0, 32767.0)));
}

// The user data is the pad's number.
bool RumbleCallback(void* userdata, uint16_t low, uint16_t high) {
  // The pointer holds the number itself, as VirtualPadGamepad packed it, so there is nothing to
  // free or keep alive.
  return OnVirtualPadRumble(static_cast<int>(reinterpret_cast<intptr_t>(userdata)), low, high);
}

void AddText(std::string& pass_text, const std::string& step_text) {
  if (!pass_text.empty()) pass_text += ' ';
  pass_text += step_text;
}

}  // namespace

const char* VirtualPadVariable(int pad_number) {
  switch (pad_number) {
    case 2: return "DFMNW_VIRTUAL_PAD_2";
    case 3: return "DFMNW_VIRTUAL_PAD_3";
    case 4: return "DFMNW_VIRTUAL_PAD_4";
    default: return "DFMNW_VIRTUAL_PAD";
  }
}

std::vector<VirtualPadStep> ParseVirtualPadSteps(std::string_view text, int pad_number) {
  std::vector<VirtualPadStep> steps;
  for (std::string_view item : SplitItems(text)) {
    const std::size_t colon = item.find(':');
    const std::size_t equals = item.find('=');
    // A missing "=" is npos, the largest value, and so passes the last test; an "=" before the
    // colon fails it.
    if (item.empty() || colon == std::string_view::npos || equals < colon) continue;
    double time = ReadNumber(item.substr(0, colon));
    // A NaN time would break the ordering the steps are sorted by; atof's "nothing" is 0.
    if (std::isnan(time)) time = 0;
    const bool has_value = equals != std::string_view::npos;
    // The name isn't trimmed, so a blank after the colon makes it unknown.
    const std::string name(item.substr(colon + 1, has_value ? equals - colon - 1
                                                            : std::string_view::npos));
    const double value = has_value ? ReadNumber(item.substr(equals + 1)) : 0;

    VirtualPadStep step;
    step.time = time;
    // These are tested before the value is looked at, so "2:SHOT=0" asks for a screenshot just as
    // "2:SHOT" does.
    if (name == "SHOT" || name == "ATTACH" || name == "DETACH") {
      step.command = name == "SHOT" ? kStepShot : name == "ATTACH" ? kStepAttach : kStepDetach;
      step.text = name;
      steps.push_back(step);
      continue;
    }
    if (const int32_t button = FindIndex(kScriptButtons, name); button >= 0) {
      step.command = button;
      // A lone name becomes two steps: "2:A" gives a press at 2.0 and a release at 2.15. The press
      // is added here and the changed step below.
      if (!has_value) {
        step.down = 1;
        step.text = name + " down";
        steps.push_back(step);
        step.time = time + kTapSeconds;
        step.down = 0;
        step.text = name + " up";
      } else {
        step.down = value != 0 ? 1 : 0;
        step.text = name + (step.down ? " down" : " up");
      }
      steps.push_back(step);
      continue;
    }
    if (!has_value) {
      std::fprintf(stderr, "[input] %s: unknown button in \"%.*s\"\n",
                   VirtualPadVariable(pad_number), static_cast<int>(item.size()), item.data());
      continue;
    }
    const int32_t axis = FindIndex(kScriptAxes, name);
    if (axis < 0) {
      std::fprintf(stderr, "[input] %s: unknown axis in \"%.*s\"\n",
                   VirtualPadVariable(pad_number), static_cast<int>(item.size()), item.data());
      continue;
    }
    step.command = kStepAxis;
    step.axis = axis;
    step.value = static_cast<float>(value);
    // Keeps the item as written, so the log shows the script's value and not the scaled one.
    step.text = std::string(item.substr(colon + 1));
    steps.push_back(step);
  }
  return steps;
}

void SortStepsByTime(std::vector<VirtualPadStep>::iterator first,
                     std::vector<VirtualPadStep>::iterator last) {
  std::stable_sort(first, last, [](const VirtualPadStep& a, const VirtualPadStep& b) {
    return a.time < b.time;
  });
}

void ParseVirtualPadScript(std::string_view text, VirtualPad& pad) {
  std::vector<VirtualPadStep> steps = ParseVirtualPadSteps(text, pad.number);
  pad.steps.insert(pad.steps.end(), std::make_move_iterator(steps.begin()),
                   std::make_move_iterator(steps.end()));
  // Sorts old and new steps together but leaves pad.next alone, so scripts must be added before
  // the pad's first step is applied; later, an index could point at a different step.
  SortStepsByTime(pad.steps.begin(), pad.steps.end());
}

sdl::VirtualGamepad VirtualPadGamepad(int pad_number) {
  // Keeps the index into kPadNames within bounds whatever number is given.
  const int number = std::clamp(pad_number, 1, kVirtualPadCount);
  sdl::VirtualGamepad gamepad;
  gamepad.name = kPadNames[number - 1];
  gamepad.vendor_id = 0;
  gamepad.product_id = number == 1 ? 0 : static_cast<uint16_t>(number);
  gamepad.axes = kAxes;
  gamepad.buttons = kButtons;
  gamepad.userdata = reinterpret_cast<void*>(static_cast<intptr_t>(number));
  gamepad.rumble = RumbleCallback;
  return gamepad;
}

// Expects a pad with no open joystick, which ApplyVirtualPadSteps checks first: the handle and id
// are overwritten here.
bool AttachVirtualPad(VirtualPad& pad) {
  const int number = std::clamp(pad.number, 1, kVirtualPadCount);
  pad.joystick_id = sdl::AttachVirtualGamepad(VirtualPadGamepad(number));
  if (pad.joystick_id != 0) pad.joystick = sdl::OpenJoystick(pad.joystick_id);
  if (pad.joystick != nullptr) return true;
  std::fprintf(stderr, "[input] %s: no virtual controller: %s\n",
               number == 1 ? VirtualPadVariable(1) : kPadNames[number - 1], SDL_GetError());
  // The device may exist although opening it failed; it is detached and the id set to 0, so that
  // the pad counts as unplugged and a later ATTACH can try again.
  if (pad.joystick_id != 0) sdl::DetachVirtualJoystick(pad.joystick_id);
  pad.joystick_id = 0;
  return false;
}

void DetachVirtualPad(VirtualPad& pad) {
  if (pad.joystick == nullptr && pad.joystick_id == 0) return;
  // The handle is closed before its device is detached. Both fields are then cleared, which makes
  // a second call return at once.
  if (pad.joystick != nullptr) SDL_JoystickClose(pad.joystick);
  if (pad.joystick_id != 0) sdl::DetachVirtualJoystick(pad.joystick_id);
  pad.joystick = nullptr;
  pad.joystick_id = 0;
}

bool OnVirtualPadRumble(int pad_number, uint16_t low, uint16_t high) {
  if (pad_number == 1) {
    std::fprintf(stderr, "[input] virtual pad: rumble low %u, high %u\n", low, high);
  } else {
    std::fprintf(stderr, "[input] virtual pad %d: rumble low %u, high %u\n", pad_number, low,
                 high);
  }
  return true;
}

VirtualPadPass ApplyVirtualPadSteps(std::array<VirtualPad, kVirtualPadCount>& pads, double now) {
  VirtualPadPass pass;
  for (int p = 0; p < kVirtualPadCount; ++p) {
    VirtualPad& pad = pads[p];
    uint32_t changed = 0;  // buttons set on this pad in this pass
    // `next` lasts from pass to pass, so steps that fell due between two passes are caught up here
    // in order.
    for (; pad.next < pad.steps.size() && !(pad.steps[pad.next].time > now); ++pad.next) {
      const VirtualPadStep& step = pad.steps[pad.next];
      if (step.command == kStepAttach) {
        // ATTACH on a pad that is already attached keeps its joystick, though the step is still
        // logged.
        if (pad.joystick == nullptr) AttachVirtualPad(pad);
        pass.update_joysticks = true;
      } else if (step.command == kStepDetach) {
        DetachVirtualPad(pad);
        pass.update_joysticks = true;
      } else if (step.command == kStepShot) {
        ui::RequestShot();
      } else if (pad.joystick == nullptr) {
        continue;  // nothing to press or move: skipped without text
      } else if (step.command == kStepAxis) {
        SDL_JoystickSetVirtualAxis(pad.joystick, step.axis, AxisValue(step.axis, step.value));
        pass.update_joysticks = true;
      } else {
        const uint32_t bit = 1u << (step.command & 31);
        // Leaves `next` on this step. If a pass at 3.0 finds a press due at 2.0 and its release at
        // 2.15, the press is applied now and the release on the next pass, so that the game can
        // see the button down.
        if (changed & bit) break;  // the rest waits for the next pass
        changed |= bit;
        SDL_JoystickSetVirtualButton(pad.joystick, step.command, step.down);
        pass.update_joysticks = true;
      }
      AddText(pass.texts[p], step.text);
    }
  }
  return pass;
}

std::array<VirtualPad, kVirtualPadCount>& VirtualPads() {
  static std::array<VirtualPad, kVirtualPadCount> pads = [] {
    std::array<VirtualPad, kVirtualPadCount> made;
    // Numbers are the index plus one; names, variables and the rumble callback go by the number.
    for (int p = 0; p < kVirtualPadCount; ++p) made[p].number = p + 1;
    return made;
  }();
  return pads;
}

}  // namespace input
