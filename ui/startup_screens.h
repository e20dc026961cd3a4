// Least stand-ins of the UI's panels and input, for their own issues to replace in place: the
// full-window start-up screens that run on main's thread driven by a pump, the What's new
// panel, notices, the settings menu, the performance overlay, the cursor policy, the scripted
// keys and the UI shot requests. The UI core (ui/ui_core.h) and the toasts (ui/toasts.h) come
// with this header for its callers.
//
// The screens only keep the window's loop running until it ends; a notice is an empty screen
// kept until a test closes it; the menu is an empty titled panel.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/toasts.h"
#include "ui/ui_core.h"

namespace ui {

// One pass of the window loop; false when the window is to close.
using Pump = std::function<bool()>;

// The "can't start" panel with a Quit button, until the player closes it.
void RunStartupError(const std::string& title, const std::vector<std::string>& lines,
                     const std::string& detail, const Pump& pump);

// The first-time setup screen: the folder of the installed game, or nothing when the player
// cancelled or closed the window.
std::optional<std::filesystem::path> RunInstaller(const Pump& pump);

// Counts a request for a screenshot of the UI, from any thread.
void RequestShot();
// Takes one counted screenshot request: true when there was one.
bool TakeShotRequest();

// The What's new notes (Markdown) built into the program.
std::string WhatsNewText();
// Queues the What's new panel for the running version.
void ShowWhatsNew(std::string_view version);

// The due steps of DFMNW_UI_KEYS; once a pass of the main loop.
void RunScriptedKeys();
// A new picture, for the performance overlay.
void NoteFrameTime();
// The cursor policy, once a UI frame.
void UpdateCursor();

// The settings menu, drawn while it is open; its transient state reset when it opens; a
// pending Quit Game confirmation cancelled when it closes.
void DrawSettingsMenu();
void ResetSettingsMenu();
void CancelQuitPrompt();
// The performance overlay, while its setting is on and nothing else is up.
void DrawPerformanceOverlay();

// How a notice was closed: "OK", "B or Esc" or "Start".
using NoticeClosed = std::function<void(const char* how)>;
// Shows a notice over the game; false, with nothing shown, while the UI isn't ready, another
// screen is up or the settings menu is open.
bool ShowNotice(std::string title, std::string text, NoticeClosed on_close);

struct Notice {
  std::string title;
  std::string text;
};
// The notice that is up, if any.
std::optional<Notice> CurrentNotice();
// Tests: closes the notice that is up as the player would, with that word.
void CloseNoticeForTesting(const char* how);

}  // namespace ui
