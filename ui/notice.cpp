/*
 * Shows a single message panel with an OK button and reports how it was closed. ShowNotice hands
 * the screen callback a shared Notice, DrawNotice draws it each frame, and Close takes it down, in
 * that order. Listeners are sent 1 when the panel goes up and 0 when it closes.
 */
#include "ui/notice.h"

#include <imgui.h>

#include <cstdio>
#include <memory>

#include "runtime/kernel/xam_listeners.h"
#include "ui/panel_frame.h"
#include "ui/testing.h"
#include "ui/ui_core.h"

namespace ui {
namespace {

// The notification the kernel's own system dialogs send while they are up.
constexpr uint32_t kPanelNotification = 9;
constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                         ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                         ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
                                         ImGuiWindowFlags_NoSavedSettings;

// The notice whose screen is set; for tests.
std::weak_ptr<const Notice> g_current;

void Close(Notice& notice, const char* how) {
  ImGui::End();
  std::fprintf(stderr, "[ui] notice \"%s\" closed (%s)\n", notice.title.c_str(), how);
  // Moved to a local because clearing the screen may release the closure that owns the notice;
  // nothing below that call may touch `notice`.
  const NoticeClosed on_close = std::move(notice.on_close);
  notice.on_close = nullptr;
  // Cleared before the callback, so that it may show another notice at once.
  SetScreen(nullptr);
  kernel::BroadcastNotification(kPanelNotification, 0);
  if (on_close) on_close(how);
}

void DrawNotice(Notice& notice) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  PlaceCentredPanel(PanelWidth(640), viewport->WorkSize.y, notice.focus_pending);
  // ImGui needs End even when Begin returns false. focus_pending is left set here, so the focus is
  // asked for on the next frame that draws the panel.
  if (!ImGui::Begin("Notice", nullptr, kPanelFlags)) {
    ImGui::End();
    return;
  }
  DrawTitle(notice.title.c_str(), nullptr);
  ImGui::Spacing();
  ImGui::TextWrapped("%s", notice.text.c_str());
  ImGui::Spacing();
  const bool ok = OkRow(notice.focus_pending);
  notice.focus_pending = false;
  // Null means neither the button nor a key closed the panel, so it stays up.
  const char* how = ok ? "OK" : ClosingKey();
  if (how == nullptr) {
    ImGui::End();
    return;
  }
  Close(notice, how);
}

}  // namespace

bool ShowNotice(std::string title, std::string text, NoticeClosed on_close) {
  // A refused notice is dropped: on_close isn't called, so the caller has to act on false.
  if (!IsReady() || HasScreen() || IsSettingsOpen()) return false;
  auto notice = std::make_shared<Notice>();
  notice->title = std::move(title);
  notice->text = std::move(text);
  notice->on_close = std::move(on_close);
  std::fprintf(stderr, "[ui] notice \"%s\": %s\n", notice->title.c_str(), notice->text.c_str());
  g_current = notice;
  // The closure holds the owning reference, while g_current only observes.
  SetScreen([notice] { DrawNotice(*notice); });
  kernel::BroadcastNotification(kPanelNotification, 1);
  return true;
}

std::shared_ptr<const Notice> CurrentNoticeForTesting() {
  std::shared_ptr<const Notice> notice = g_current.lock();
  // A reference held elsewhere can outlive the panel, so a live pointer alone doesn't prove the
  // notice is showing.
  return notice && HasScreen() ? notice : nullptr;
}

}  // namespace ui
