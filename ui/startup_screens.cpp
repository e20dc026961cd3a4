#include "ui/startup_screens.h"

#include <imgui.h>

#include <atomic>
#include <cstdint>
#include <cstdio>


namespace ui {
namespace {

std::atomic<uint64_t> g_shot_requests{0};

}  // namespace

void RunStartupError(const std::string& title, const std::vector<std::string>& lines,
                     const std::string& detail, const Pump& pump) {
  // Nothing to draw yet: the panel closes with the window.
  while (pump()) {
  }
}

std::optional<std::filesystem::path> RunInstaller(const Pump& pump) { return std::nullopt; }

void RequestShot() { g_shot_requests.fetch_add(1, std::memory_order_relaxed); }

bool TakeShotRequest() {
  uint64_t count = g_shot_requests.load(std::memory_order_relaxed);
  while (count != 0 &&
         !g_shot_requests.compare_exchange_weak(count, count - 1, std::memory_order_relaxed)) {
  }
  return count != 0;
}

std::string WhatsNewText() { return {}; }

void ShowWhatsNew(std::string_view version) {
  std::fprintf(stderr, "[ui] What's new: no UI to show it in\n");
}

void RunScriptedKeys() {}
void NoteFrameTime() {}
void UpdateCursor() {}

void DrawSettingsMenu() {
  const float s = Scale();
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + viewport->WorkSize.x * 0.5f,
                                 viewport->WorkPos.y + viewport->WorkSize.y * 0.5f),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(720 * s, 420 * s), ImGuiCond_Always);
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoSavedSettings;
  if (ImGui::Begin("Settings", nullptr, kFlags)) DrawTitle("Settings", "F1 / Back + Start");
  ImGui::End();
}

void ResetSettingsMenu() {}
void CancelQuitPrompt() {}
void DrawPerformanceOverlay() {}

namespace {

struct UpNotice {
  Notice notice;
  NoticeClosed on_close;
};
// Main thread only, as the UI is. Up while the UI's screen is the notice's.
std::optional<UpNotice> g_notice;

}  // namespace

bool ShowNotice(std::string title, std::string text, NoticeClosed on_close) {
  if (!IsReady() || HasScreen() || IsSettingsOpen()) return false;
  std::fprintf(stderr, "[ui] notice \"%s\": %s\n", title.c_str(), text.c_str());
  g_notice = UpNotice{Notice{std::move(title), std::move(text)}, std::move(on_close)};
  SetScreen([] {});
  return true;
}

std::optional<Notice> CurrentNotice() {
  if (!g_notice || !HasScreen()) return std::nullopt;
  return g_notice->notice;
}

void CloseNoticeForTesting(const char* how) {
  if (!CurrentNotice()) return;
  std::fprintf(stderr, "[ui] notice \"%s\" closed (%s)\n", g_notice->notice.title.c_str(), how);
  NoticeClosed on_close = std::move(g_notice->on_close);
  g_notice.reset();  // cleared first, so the callback may show another notice
  SetScreen(nullptr);
  if (on_close) on_close(how);
}

}  // namespace ui
