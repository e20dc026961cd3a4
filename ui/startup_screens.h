// Least stand-ins of the UI's panels and input, for their own issues to replace in place: the
// installer screen that runs on main's thread driven by a pump, the settings menu, the cursor
// policy, the scripted keys and the UI shot requests. The UI core (ui/ui_core.h), the toasts
// (ui/toasts.h) and the panels (notices, the start-up error, What's new, the performance
// overlay) come with this header for its callers.
//
// The installer only keeps the window's loop running until it ends; the menu is an empty
// titled panel.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/notice.h"
#include "ui/perf_overlay.h"
#include "ui/startup_error.h"
#include "ui/toasts.h"
#include "ui/ui_core.h"
#include "ui/whats_new.h"

namespace ui {

// The first-time setup screen: the folder of the installed game, or nothing when the player
// cancelled or closed the window.
std::optional<std::filesystem::path> RunInstaller(const Pump& pump);

// Counts a request for a screenshot of the UI, from any thread.
void RequestShot();
// Takes one counted screenshot request: true when there was one.
bool TakeShotRequest();

// The due steps of DFMNW_UI_KEYS; once a pass of the main loop.
void RunScriptedKeys();
// The cursor policy, once a UI frame.
void UpdateCursor();

// The settings menu, drawn while it is open; its transient state reset when it opens; a
// pending Quit Game confirmation cancelled when it closes.
void DrawSettingsMenu();
void ResetSettingsMenu();
void CancelQuitPrompt();

}  // namespace ui
