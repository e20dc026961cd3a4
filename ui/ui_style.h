// The UI's look: ImGui's dark style with the UI's sizes (unscaled) and colours.
#pragma once

namespace ui {

inline constexpr float kAccent[3] = {72 / 255.0f, 224 / 255.0f, 224 / 255.0f};

// Applied to ImGui's current style.
void ApplyStyle();

}  // namespace ui
