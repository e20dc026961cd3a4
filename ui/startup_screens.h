// The on-screen UI as start-up uses it: the full-window screens that run on main's thread
// driven by a pump, the toasts and the What's new panel.
//
// This build draws no UI yet: the screens only keep the window's loop running until it
// ends, and toasts are queued for the UI to show once it exists.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

// One pass of the window loop; false when the window is to close.
using Pump = std::function<bool()>;

// The "can't start" panel with a Quit button, until the player closes it.
void RunStartupError(const std::string& title, const std::vector<std::string>& lines,
                     const std::string& detail, const Pump& pump);

// The first-time setup screen: the folder of the installed game, or nothing when the player
// cancelled or closed the window.
std::optional<std::filesystem::path> RunInstaller(const Pump& pump);

// Queues a toast from any thread. Line ends become blanks; a text equal to one already
// queued is dropped.
void ShowToast(std::string_view text, double seconds);

// Removes a queued or shown toast with exactly this text.
void WithdrawToast(std::string_view text);

// Counts a request for a screenshot of the UI, from any thread.
void RequestShot();
// Takes one counted screenshot request: true when there was one.
bool TakeShotRequest();

struct Toast {
  std::string text;
  double seconds = 0;
};
// The toasts queued so far, oldest first.
std::vector<Toast> PendingToasts();

// The What's new notes (Markdown) built into the program.
std::string WhatsNewText();
// Queues the What's new panel for the running version.
void ShowWhatsNew(std::string_view version);

}  // namespace ui
