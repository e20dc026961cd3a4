#include "ui/startup_screens.h"

#include <atomic>
#include <cstdint>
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

std::atomic<uint64_t> g_shot_requests{0};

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

void WithdrawToast(std::string_view text) {
  std::lock_guard lock(ToastMutex());
  std::erase_if(ToastQueue(), [&](const Toast& queued) { return queued.text == text; });
}

void RequestShot() { g_shot_requests.fetch_add(1, std::memory_order_relaxed); }

bool TakeShotRequest() {
  uint64_t count = g_shot_requests.load(std::memory_order_relaxed);
  while (count != 0 &&
         !g_shot_requests.compare_exchange_weak(count, count - 1, std::memory_order_relaxed)) {
  }
  return count != 0;
}

std::vector<Toast> PendingToasts() {
  std::lock_guard lock(ToastMutex());
  return ToastQueue();
}

std::string WhatsNewText() { return {}; }

void ShowWhatsNew(std::string_view version) {
  std::fprintf(stderr, "[ui] What's new: no UI to show it in\n");
}

namespace {

// Main thread only, as the UI is.
bool g_ready = false;
struct UpNotice {
  Notice notice;
  NoticeClosed on_close;
};
std::optional<UpNotice> g_notice;

}  // namespace

bool Init(SDL_Window* window, const VulkanInfo& vulkan) {
  g_ready = true;
  return true;
}

void Shutdown() {
  g_ready = false;
  g_notice.reset();  // gone without its callback
}

void SetSwapchainSize(uint32_t width, uint32_t height) {}
void SetColorFormat(VkFormat format) {}
void HandleEvent(const sdl::Event& event) {}
void RunScriptedKeys() {}
bool WantsControls() { return false; }
bool NeedsFrame() { return false; }
bool DrawFrame() { return false; }
void RecordDrawData(VkCommandBuffer commands) {}
void NoteFrameTime() {}
bool HasScreen() { return g_notice.has_value(); }
bool IsSettingsOpen() { return false; }

bool ShowNotice(std::string title, std::string text, NoticeClosed on_close) {
  if (!g_ready || HasScreen() || IsSettingsOpen()) return false;
  std::fprintf(stderr, "[ui] notice \"%s\": %s\n", title.c_str(), text.c_str());
  g_notice = UpNotice{Notice{std::move(title), std::move(text)}, std::move(on_close)};
  return true;
}

std::optional<Notice> CurrentNotice() {
  if (!g_notice) return std::nullopt;
  return g_notice->notice;
}

void CloseNoticeForTesting(const char* how) {
  if (!g_notice) return;
  std::fprintf(stderr, "[ui] notice \"%s\" closed (%s)\n", g_notice->notice.title.c_str(), how);
  NoticeClosed on_close = std::move(g_notice->on_close);
  g_notice.reset();  // cleared first, so the callback may show another notice
  if (on_close) on_close(how);
}

}  // namespace ui
