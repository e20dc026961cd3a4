// Scripted virtual pads (DFMNW_VIRTUAL_PAD, _2, _3, _4): SDL virtual joysticks that press
// buttons and move axes at given script times. Pad 1 plays as player 1, pads 2-4 as
// split-screen controllers.
//
// A script is a list of items "TIME:NAME" or "TIME:NAME=VALUE" separated by ",": a button
// name alone taps the button for 0.15 s, with a value it presses (non-zero) or releases (0);
// an axis name takes a value (sticks -1 to 1 with up positive, triggers 0 to 1); SHOT asks for
// a screenshot of the UI, DETACH and ATTACH unplug and plug the pad.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/sdl_adapter.h"

namespace input {

inline constexpr int kVirtualPadCount = 4;

// Step commands below 0; 0 and above are SDL gamepad button indices.
inline constexpr int32_t kStepAxis = -1;
inline constexpr int32_t kStepShot = -2;
inline constexpr int32_t kStepDetach = -3;
inline constexpr int32_t kStepAttach = -4;

struct VirtualPadStep {
  double time = 0;     // script seconds
  int32_t axis = -1;   // SDL gamepad axis of an axis step, else -1
  float value = 0;     // an axis step's value
  std::string text;    // what the step logs
  int32_t command = 0;
  uint8_t down = 0;    // a button step: 1 press, 0 release
};

struct VirtualPad {
  std::vector<VirtualPadStep> steps;  // sorted by time, stably
  std::size_t next = 0;               // the next step to apply
  sdl::JoystickId joystick_id = 0;    // 0 when none
  _SDL_Joystick* joystick = nullptr;  // open while attached
  int number = 1;                     // 1-4
};

// "DFMNW_VIRTUAL_PAD" for pad 1, "DFMNW_VIRTUAL_PAD_2" ... for the others.
const char* VirtualPadVariable(int pad_number);

// The items of a script as steps, in written order. Unknown names are logged with the pad's
// variable; malformed items are skipped without a word.
std::vector<VirtualPadStep> ParseVirtualPadSteps(std::string_view text, int pad_number);
// Sorts steps by time, stably: steps of equal times keep their written order.
void SortStepsByTime(std::vector<VirtualPadStep>::iterator first,
                     std::vector<VirtualPadStep>::iterator last);
// Appends the text's steps to the pad and sorts all its steps by time, stably.
void ParseVirtualPadScript(std::string_view text, VirtualPad& pad);

// What SDL is told about a pad: a game controller of 6 axes and 26 buttons named for the pad,
// vendor 0, product 0 for pad 1 and the pad's number for the others, the number as the rumble
// callback's user data. (SDL2 reports no product id for vendor 0: it names such a joystick's
// GUID by its name instead.)
sdl::VirtualGamepad VirtualPadGamepad(int pad_number);
// Makes and opens the pad's SDL virtual joystick; logs and answers false when SDL refuses.
bool AttachVirtualPad(VirtualPad& pad);
// Closes and detaches the pad's joystick, when it has one.
void DetachVirtualPad(VirtualPad& pad);
// The rumble callback of every virtual joystick: logs the speeds and answers success.
bool OnVirtualPadRumble(int pad_number, uint16_t low, uint16_t high);

struct VirtualPadPass {
  std::array<std::string, kVirtualPadCount> texts;  // each pad's applied steps, blank-separated
  bool update_joysticks = false;  // a button, axis, ATTACH or DETACH step was applied
};

// Applies each pad's steps whose time is not after `now`, in order. A button that already
// changed on a pad in this pass ends that pad's steps until the next pass, so a press and its
// release never land in one pass.
VirtualPadPass ApplyVirtualPadSteps(std::array<VirtualPad, kVirtualPadCount>& pads, double now);

// The input module's four pads, numbered 1-4.
std::array<VirtualPad, kVirtualPadCount>& VirtualPads();

}  // namespace input
