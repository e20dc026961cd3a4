// The one bridge between the UI and the Dear ImGui this program is built with (Debian's 1.86).
// The UI is written against the newer names: platform input fed from the events the UI routes
// (never polled behind its back), the gamepad and extra keys as keys with key claims, fonts
// pushed at a size, draw-list text that reaches ImGui's log, and the renamed flags and colour
// slots. Every other UI file calls these, or plain ImGui where nothing differs.
//
// To bridge another gap: declare it here under the newer name and make it in imgui_shim*.cpp.
// Main thread only, like the whole ImGui context.
#pragma once

#include <imgui.h>

#include <cstdint>

union SDL_Event;
struct SDL_Window;

namespace ui::shim {

// Renamed flags and colour slots.
inline constexpr ImGuiSelectableFlags kSelectableAllowOverlap = ImGuiSelectableFlags_AllowItemOverlap;
inline constexpr ImGuiHoveredFlags kHoveredAllowWhenOverlappedByItem = ImGuiHoveredFlags_AllowWhenOverlapped;
inline constexpr ImGuiCol kColTabSelected = ImGuiCol_TabActive;
inline constexpr ImGuiCol kColTabDimmed = ImGuiCol_TabUnfocused;
inline constexpr ImGuiCol kColTabDimmedSelected = ImGuiCol_TabUnfocusedActive;
inline constexpr ImGuiCol kColNavCursor = ImGuiCol_NavHighlight;

// --- Platform half --------------------------------------------------------------------------

// Ties ImGui's I/O to the window: clipboard, cursor shapes, key map. False without a window.
bool InitPlatform(SDL_Window* window);
void ShutdownPlatform();
// An event the UI routes to ImGui: mouse, wheel, keys, text, focus.
void PlatformEvent(const SDL_Event& event);
// Before ImGui::NewFrame: display size, time step, mouse, keys, the gamepad and the wheel's
// buttons (a mask of console controller bits), navigation inputs.
void NewPlatformFrame(uint16_t wheel_buttons);
// After ImGui::Render: the cursor shape ImGui asked for.
void EndPlatformFrame();
// ClearInputKeys and the missing ClearInputMouse, with the shim's own key and mouse state.
void ClearInputKeys();
void ClearInputMouse();
// Tests: the time step of the next frames in seconds (0 puts the measured step back).
void SetFrameStepForTesting(double seconds);
// Tests: what the routed events left for the next frame: a mouse button (0 the left one) or
// an SDL scancode down.
bool MouseButtonDownForTesting(int index);
bool ScancodeDownForTesting(int scancode);

// --- Keys -----------------------------------------------------------------------------------

enum class Key : uint8_t {
  GamepadStart, GamepadBack, GamepadFaceLeft, GamepadFaceRight, GamepadFaceUp, GamepadFaceDown,
  GamepadDpadLeft, GamepadDpadRight, GamepadDpadUp, GamepadDpadDown, GamepadL1, GamepadR1,
  GamepadL2, GamepadR2, GamepadL3, GamepadR3, GamepadLStickLeft, GamepadLStickRight,
  GamepadLStickUp, GamepadLStickDown, GamepadRStickLeft, GamepadRStickRight, GamepadRStickUp,
  GamepadRStickDown,
  Q, E, LeftArrow, RightArrow, UpArrow, DownArrow, Enter, KeypadEnter, Space, Escape, Backspace,
  Delete, Tab,
  Count
};
inline constexpr int kGamepadKeyCount = 24;

bool IsDown(Key key);
// Down this frame and not the last; with repeat also every KeyRepeatRate past KeyRepeatDelay.
bool IsPressed(Key key, bool repeat = true);
bool IsReleased(Key key);
// Withholds the key from ImGui's navigation from the next frame on, while claimed every frame;
// IsPressed still sees it.
void ClaimKey(Key key, const char* owner);
// The owner's name that claimed the key for this frame, or null.
const char* KeyOwner(Key key);

// --- Fonts ----------------------------------------------------------------------------------

inline constexpr float kFontBase = 21.0f;
inline constexpr float kFontTitle = 32.55f;
inline constexpr float kFontOverlay = 16.0f;
inline constexpr float kFontBadge = 15.0f;

// Bakes the four sizes at size × UI scale × framebuffer scale into the atlas (each font's Scale
// the framebuffer scale's inverse), the base one as the default. The renderer uploads the atlas
// again after this.
void BuildFonts(float ui_scale, float framebuffer_scale);
// The baked font for a base size (one of the four), pushed and popped like ImGui::PushFont.
void PushFontSize(float size);
void PopFontSize();
// Of the current font, in points: its ascent, and the bottom of "H" (the ascent without one).
float FontAscent();
float CapitalBottom();

// --- Internal API, in one place ---------------------------------------------------------------

// Keeps the navigation cursor visible (and activation working) after the mouse moved.
void KeepNavCursorVisible();
void PushItemNoNav(bool no_nav);
void PopItemFlag();
void SetFocusID(ImGuiID id);
void ScrollToItemKeepVisibleY();
void CloseAllPopups();
ImGuiID GetItemID();
// A bordered child whose items navigation treats as the parent's.
bool BeginChildBorderedFlattened(const char* id, const ImVec2& size);
// A progress bar with a block moving along it by ImGui's time, for work of unknown length
// (1.86's ProgressBar draws nothing moving for a negative fraction).
void IndeterminateProgressBar(const ImVec2& size);
// Starts logging the frame's texts into ImGui's buffer; LoggedText reads it, StopLog ends it.
void LogToBuffer();
const char* LoggedText();
void StopLog();
// Text drawn through a draw list, also logged while logging is on.
void DrawListText(ImDrawList* list, const ImVec2& pos, ImU32 color, const char* begin,
                  const char* end = nullptr);

}  // namespace ui::shim
