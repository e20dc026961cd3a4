// The UI's screens and panels in one header for their callers: the UI core (ui/ui_core.h), the
// events (ui/ui_events.h), the scripted keys and shots (ui/scripted_keys.h), the toasts
// (ui/toasts.h), the installer screen (ui/installer_screen.h), the settings menu
// (ui/settings_menu.h, ui/controls_page.h) and the panels (notices, the start-up error, What's
// new, the performance overlay).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/controls_page.h"
#include "ui/installer_screen.h"
#include "ui/notice.h"
#include "ui/perf_overlay.h"
#include "ui/scripted_keys.h"
#include "ui/settings_menu.h"
#include "ui/startup_error.h"
#include "ui/toasts.h"
#include "ui/ui_core.h"
#include "ui/ui_events.h"
#include "ui/whats_new.h"
