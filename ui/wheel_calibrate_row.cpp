/*
 * Drives the wheel calibration from one settings row and describes its progress. DrawCalibrateRow
 * draws the row, collects the frame's keys and passes them to StepCalibrateRow, which makes at
 * most one call that changes the calibration. DrawCalibrateHelp prints the text from CalibrateHelp
 * and the live readings beneath it. No progress is stored here: each function asks the wheel
 * module afresh, so the row and the help follow its current step.
 */
#include "ui/wheel_calibrate_row.h"

#include <imgui.h>

#include <cstdio>

#include "settings/store.h"
#include "ui/imgui_shim.h"
#include "ui/settings_rows.h"
#include "ui/ui_core.h"
#include "user/wheel.h"
#include "user/wheel_calibration.h"

namespace ui {

std::string CalibrateValueText() {
  if (!wheel::IsCalibrating()) return "Start";
  char text[16];
  // Steps count from 0 in the module and from 1 on screen, so step 0 of 17 reads "1/17".
  std::snprintf(text, sizeof text, "%d/%d", wheel::CalibrationStep() + 1, int{wheel::kCalibrationSteps});
  return text;
}

void StepCalibrateRow(const CalibrateKeys& keys) {
  if (!wheel::IsCalibrating()) {
    // Returning here keeps the press that starts the calibration from also being taken as the
    // answer to its first step.
    if (keys.activated) wheel::StartCalibration();
    return;
  }
  // One press of A can both activate the row and set `keep`; joining them makes it count once. The
  // else chain also settles keys pressed together: keeping beats skipping, and skipping beats
  // going back.
  if (keys.activated || keys.keep) {
    wheel::PollCalibration();
  } else if (keys.skip) {
    wheel::SkipCalibrationStep();
  } else if (keys.back) {
    wheel::CalibrationStepBack();
  }
}

HelpLines CalibrateHelp() {
  HelpLines lines;
  if (!wheel::IsCalibrating()) {
    lines.first =
        "Teaches the game your wheel: both ends of its turn, each pedal, and a button for every control, one at a "
        "time. A keeps what each step saw; the D-pad skips a step or goes back. Only a wheel that comes out wrong "
        "needs this.";
    return lines;
  }
  const uint8_t step = wheel::CalibrationStep();
  const char* name = wheel::CalibrationStepName(step);
  const bool button_step = wheel::IsButtonStep(step);
  const wheel::CalibrationMeasurement seen = wheel::CalibrationState();
  char text[320];
  // Until something is measured the help shows the prompt. The extra "then A to keep it" goes only
  // to axis steps.
  if (!seen.found) {
    std::snprintf(text, sizeof text, "%zu of %zu, %s. %s%s", static_cast<size_t>(step) + 1,
                  static_cast<size_t>(wheel::kCalibrationSteps), name, wheel::CalibrationPrompt(step),
                  button_step ? "." : ", then A to keep it.");
  } else if (button_step) {
    std::snprintf(text, sizeof text, "%s: button %d. A, or the same button again, keeps it; another button replaces it.",
                  name, static_cast<int>(seen.button));
  } else {
    // The signs are printed on both ends to show the direction of movement, and the travel is a
    // fraction: 0.5 reads "50%".
    std::snprintf(text, sizeof text, "%s: axis %d, %+d to %+d, %.0f%% of its travel. A keeps it.", name,
                  static_cast<int>(seen.axis), int{seen.from}, int{seen.to}, seen.travel * 100.0);
  }
  lines.accent = true;
  lines.first = text;
  lines.second = button_step ? "D-pad right skips, left goes back, down stops (keeping what's set). Esc stops too."
                             : "D-pad right skips, left goes back; B, Esc or D-pad down stops (keeping what's set).";
  return lines;
}

std::string WheelReadingsLine() {
  // Index 0 is steering and 1 to 3 are the pedals; a negative entry means that no axis is
  // assigned.
  const wheel::AxisAssignment axes = wheel::AssignedAxes();
  const wheel::WheelReading live = wheel::LiveValues();
  char part[96];
  std::string line;
  if (axes[0] >= 0) {
    const bool inverted = settings::GetValue(settings::ids::kInvertSteering) != 0;
    // Steering keeps its sign, so -0.25 reads "-25%"; the pedals below print without a plus.
    std::snprintf(part, sizeof part, "Steering axis %d%s: %+.0f%%", static_cast<int>(axes[0]),
                  inverted ? " inverted" : "", live.steering * 100.0);
    line = part;
  } else {
    line = "Steering: none";
  }
  // The order must match entries 1 to 3 of `axes`, because the loop pairs pedal i with axes[i +
  // 1].
  const struct {
    const char* name;
    float value;
  } pedals[] = {{"Throttle", live.throttle}, {"Brake", live.brake}, {"Clutch", live.clutch}};
  for (int i = 0; i < 3; ++i) {
    if (axes[i + 1] >= 0) {
      std::snprintf(part, sizeof part, "   %s %d: %.0f%%", pedals[i].name, static_cast<int>(axes[i + 1]),
                    pedals[i].value * 100.0);
    } else {
      std::snprintf(part, sizeof part, "   %s: none", pedals[i].name);
    }
    line += part;
  }
  return line;
}

void DrawCalibrateRow(float f) {
  using shim::Key;
  // Taken before the keys are handled, so a step made in this frame shows in the row from the next
  // one. The named string also keeps the pointer passed below valid during the call.
  const std::string value = CalibrateValueText();
  CalibrateKeys keys;
  keys.activated = DrawActionRow("wheel-calibrate", "Calibrate", value.c_str(), f, &Menu().calibrate_help);
  // The menu claims these from navigation while a calibration runs.
  keys.keep = shim::IsPressed(Key::GamepadFaceDown, false) || shim::IsPressed(Key::Enter, false) ||
              shim::IsPressed(Key::KeypadEnter, false) || shim::IsPressed(Key::Space, false);
  keys.skip = shim::IsPressed(Key::GamepadDpadRight, false) || shim::IsPressed(Key::RightArrow, false);
  keys.back = shim::IsPressed(Key::GamepadDpadLeft, false) || shim::IsPressed(Key::LeftArrow, false);
  StepCalibrateRow(keys);
}

void DrawCalibrateHelp() {
  const HelpLines lines = CalibrateHelp();
  if (lines.accent) {
    PushTextColor();
    // Passed through "%s" because the text itself can hold percent signs, as in "50% of its
    // travel", which ImGui would otherwise read as format directives.
    ImGui::TextWrapped("%s", lines.first.c_str());
    PopTextColor();
    ImGui::TextDisabled("%s", lines.second.c_str());
  } else {
    ImGui::TextWrapped("%s", lines.first.c_str());
  }
  // TextDisabled doesn't wrap, so the dimmed colour is pushed by hand around the wrapped text, and
  // it must be popped again.
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::TextWrapped("%s", WheelReadingsLine().c_str());
  ImGui::PopStyleColor();
}

}  // namespace ui
