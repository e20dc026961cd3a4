#include "ui/startup_screens.h"

#include <cstdio>
#include <mutex>

namespace ui {
namespace {

std::mutex& ToastMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<Toast>& ToastQueue() {
  static std::vector<Toast> queue;
  return queue;
}

}  // namespace

void RunStartupError(const std::string& title, const std::vector<std::string>& lines,
                     const std::string& detail, const Pump& pump) {
  // Nothing to draw yet: the panel closes with the window.
  while (pump()) {
  }
}

std::optional<std::filesystem::path> RunInstaller(const Pump& pump) { return std::nullopt; }

void ShowToast(std::string_view text, double seconds) {
  std::string flat(text);
  for (char& c : flat) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::lock_guard lock(ToastMutex());
  for (const Toast& queued : ToastQueue()) {
    if (queued.text == flat) return;
  }
  ToastQueue().push_back(Toast{std::move(flat), seconds});
}

std::vector<Toast> PendingToasts() {
  std::lock_guard lock(ToastMutex());
  return ToastQueue();
}

std::string WhatsNewText() { return {}; }

void ShowWhatsNew(std::string_view version) {
  std::fprintf(stderr, "[ui] What's new: no UI to show it in\n");
}

}  // namespace ui
