// Least stand-ins of the UI's panels, for their own issues to replace in place: the installer
// screen that runs on main's thread driven by a pump, and the settings menu with its binding
// capture. The UI core (ui/ui_core.h), the events (ui/ui_events.h), the scripted keys and shots
// (ui/scripted_keys.h), the toasts (ui/toasts.h) and the panels (notices, the start-up error,
// What's new, the performance overlay) come with this header for its callers.
//
// The installer only keeps the window's loop running until it ends. The settings menu itself
// is ui/settings_menu.h.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/controls_page.h"
#include "ui/notice.h"
#include "ui/perf_overlay.h"
#include "ui/scripted_keys.h"
#include "ui/settings_menu.h"
#include "ui/startup_error.h"
#include "ui/toasts.h"
#include "ui/ui_core.h"
#include "ui/ui_events.h"
#include "ui/whats_new.h"

namespace ui {

// The first-time setup screen: the folder of the installed game, or nothing when the player
// cancelled or closed the window.
std::optional<std::filesystem::path> RunInstaller(const Pump& pump);


}  // namespace ui
