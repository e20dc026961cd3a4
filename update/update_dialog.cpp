#include "update/dialog_view.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "ui/imgui_shim.h"
#include "ui/panel_frame.h"
#include "ui/ui_core.h"
#include "update/addresses.h"
#include "update/dialog.h"

namespace update {
namespace {

constexpr const char* kPopup = "Check for Updates";
constexpr ImGuiWindowFlags kDialogFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                          ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                          ImGuiWindowFlags_NoScrollWithMouse |
                                          ImGuiWindowFlags_NoSavedSettings;

// Each state of the dialog moves the keyboard focus to its first button once.
bool TakesFocus(const std::string& key) {
  std::string& stored = Dialog().focus_key;
  if (stored == key) return false;
  stored = key;
  return true;
}

bool IsFailure(ResultKind kind) {
  switch (kind) {
    case ResultKind::NoConnection:
    case ResultKind::TimedOut:
    case ResultKind::RateLimited:
    case ResultKind::Unreadable:
    case ResultKind::HttpError:
      return true;
    default:
      return false;
  }
}

void WrappedDisabled(const char* text) {
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextDisabled("%s", text);
  ImGui::PopTextWrapPos();
}

// Whole pixels a module, at least 2 so that a camera can tell the modules apart.
float ModulePixels(float code_width, int size) { return std::max(2.0f, std::floor(code_width / (size + 8))); }

// The code on white with a quiet zone of 4 modules, from a pixel-aligned corner: one black
// rectangle per run of dark modules in a row. Returns the white square's side.
float DrawQrCode(ImDrawList* list, ImVec2 corner, float module, const DialogState& code) {
  const int size = code.qr_size;
  const float side = (size + 8) * module;
  list->AddRectFilled(corner, ImVec2(corner.x + side, corner.y + side), 0xFFFFFFFF);
  for (int row = 0; row < size; ++row) {
    const uint8_t* modules = code.qr_modules.data() + static_cast<std::size_t>(row) * size;
    const float top = corner.y + (row + 4) * module;
    for (int column = 0; column < size;) {
      if (modules[column] == 0) {
        ++column;
        continue;
      }
      const int start = column;
      while (column < size && modules[column] != 0) ++column;
      list->AddRectFilled(ImVec2(corner.x + (start + 4) * module, top),
                          ImVec2(corner.x + (column + 4) * module, top + module), 0xFF000000);
    }
  }
  return side;
}

// Returns whether "Close" was pressed.
bool DrawChecking() {
  ui::DrawTitle("Checking for updates", nullptr);
  ImGui::Spacing();
  const int dots = static_cast<int>(2.0 * ImGui::GetTime()) % 4;
  ImGui::Text("Asking GitHub for the newest release%.*s", dots, "...");
  WrappedDisabled("It takes a few seconds at most. Only the question goes out: nothing about you or this device.");
  ImGui::Spacing();
  ImGui::Spacing();
  const bool close = ui::PanelButton("Close", TakesFocus("checking"));
  ui::RightAlignedHint("A or B: back (the check carries on)");
  return close;
}

void DrawNotes(const Result& result, float line_height) {
  if (!result.release_name.empty() && result.release_name != "v" + result.latest_version &&
      result.release_name != result.latest_version) {
    ui::PushTextColor();
    ImGui::TextWrapped("%s", result.release_name.c_str());
    ui::PopTextColor();
    ImGui::Spacing();
  }
  if (result.notes.empty()) {
    ImGui::TextDisabled("This release has no notes.");
  } else {
    ui::DrawStyledLines(result.notes);
    if (result.notes_cut) {
      ImGui::Spacing();
      ImGui::TextDisabled("The rest is on the download page.");
    }
  }
  ui::ScrollByHeldKeys(line_height);
  // Up and down scroll the notes here; 1.86's navigation would also move the focus from
  // "Open download page" to "Close" on them, so A would close instead of open.
  using ui::shim::Key;
  for (const Key key : {Key::GamepadDpadUp, Key::GamepadDpadDown, Key::GamepadLStickUp, Key::GamepadLStickDown,
                        Key::UpArrow, Key::DownArrow}) {
    ui::shim::ClaimKey(key, "update-notes");
  }
}

bool DrawNewerRelease(const Result& result) {
  const float s = ui::Scale();
  ui::DrawTitle(result.title.c_str(), nullptr);
  ImGui::TextDisabled("%s", result.message.c_str());
  ImGui::Spacing();

  const bool has_code = PrepareQrCode(result.download_page);
  const float line = ImGui::GetTextLineHeightWithSpacing();
  const float frame = ImGui::GetFrameHeight();
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  const ImVec2 available = ImGui::GetContentRegionAvail();
  const float notes_height = std::max(4 * line, available.y - (frame + 2 * line + 2 * spacing));
  const float code_width = has_code ? std::min(300 * s, notes_height - 2 * line - spacing) : 0.0f;
  const float notes_width = has_code ? available.x - (code_width + 16 * s) : available.x;

  // 1.86: the border is BeginChild's flag and the flattened navigation a window flag.
  if (ImGui::BeginChild("notes", ImVec2(notes_width, notes_height), true, ImGuiWindowFlags_NavFlattened)) {
    DrawNotes(result, line);
  }
  ImGui::EndChild();

  if (has_code) {
    ImGui::SameLine(0.0f, 16 * s);
    ImGui::BeginGroup();
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    const float side = DrawQrCode(ImGui::GetWindowDrawList(), ImVec2(std::floor(cursor.x), std::floor(cursor.y)),
                                  ModulePixels(code_width, Dialog().qr_size), Dialog());
    ImGui::Dummy(ImVec2(side, side));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + code_width);
    ImGui::TextDisabled("No browser? Point a phone's camera at the code.");
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
  }

  ImGui::TextDisabled("Download page: %s", result.download_page.c_str());
  ui::BottomAlign();
  const bool open = ui::PanelButton("Open download page", TakesFocus("available " + result.latest_version));
  ImGui::SameLine();
  const bool close = ImGui::Button("Close");
  ui::RightAlignedHint("D-pad: scroll, choose   A: select   B: back");
  if (open) OpenDownloadPage(result.download_page);
  return close;
}

// Returns whether "OK" was pressed.
bool DrawResult(const Result& result, uint64_t generation) {
  ui::DrawTitle(result.title.c_str(), nullptr);
  ImGui::Spacing();
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(result.message.c_str());
  if (result.kind == ResultKind::Unavailable) {
    const std::string releases(LatestReleasePage());
    ImGui::TextDisabled("Releases: %s", releases.c_str());
  }
  ImGui::PopTextWrapPos();
  ImGui::Spacing();
  ImGui::Spacing();
  const bool ok = ui::PanelButton("OK", TakesFocus(fmt::format("result {}", generation)));
  if (IsFailure(result.kind)) {
    ImGui::SameLine();
    // The dialog stays: the next frame shows the new check's checking view.
    if (ImGui::Button("Try again")) StartCheck();
    ui::RightAlignedHint("D-pad: choose   A: select   B: back");
  } else {
    ui::RightAlignedHint("A or B: back");
  }
  return ok;
}

}  // namespace

void DrawExplanation() {
  ImGui::TextWrapped(
      "Would ask GitHub whether a newer Vantrel: Kelvane is out; this Linux build doesn't check yet and sends "
      "nothing.");
  const Status status = ReadStatus();
  if (status.phase == Phase::Checking) {
    ImGui::TextDisabled("Checking...");
  } else if (!status.result) {
    ImGui::TextDisabled("This version: v%s", ThisVersion().c_str());
  } else if (status.result->kind == ResultKind::UpToDate) {
    ImGui::TextDisabled("%s", status.result->title.c_str());
  } else if (status.result->kind == ResultKind::UpdateAvailable) {
    ui::PushTextColor();
    ImGui::Text("%s (you have v%s)", status.result->title.c_str(), status.result->this_version.c_str());
    ui::PopTextColor();
  } else {
    ImGui::TextDisabled("%s", status.result->message.c_str());
  }
}

bool DrawDialog() {
  DialogState& dialog = Dialog();
  if (dialog.open_request) {
    dialog.open_request = false;
    dialog.focus_key.clear();
    ImGui::OpenPopup(kPopup);
  }
  // A popup closed some other way (the menu's reset closes every popup) is noticed here.
  if (!ImGui::IsPopupOpen(kPopup)) {
    if (dialog.shown) CloseDialog();
    return false;
  }

  // The snapshot keeps the result alive for the frame, whatever the check thread publishes.
  const Status status = ReadStatus();
  const DialogView view = ViewOf(status);
  const float s = ui::Scale();
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const bool newer = view == DialogView::NewerRelease;
  const float width = std::min((newer ? 900 : 760) * s, viewport->WorkSize.x - 32 * s);
  const float height = newer ? std::min(600 * s, viewport->WorkSize.y - 32 * s) : 0.0f;
  ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + viewport->WorkSize.x * 0.5f,
                                 viewport->WorkPos.y + viewport->WorkSize.y * 0.5f),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(width, height), ImGuiCond_Always);
  // The menu shows through a translucent popup background; the dialog's text must not mix with it.
  ImVec4 background = ImGui::GetStyle().Colors[ImGuiCol_PopupBg];
  background.w = 1.0f;
  ImGui::PushStyleColor(ImGuiCol_PopupBg, background);
  const bool drawn = ImGui::BeginPopupModal(kPopup, nullptr, kDialogFlags);
  ImGui::PopStyleColor();
  if (!drawn) {
    if (dialog.shown) CloseDialog();
    return false;
  }
  if (!dialog.shown) {
    dialog.shown = true;
    // From now on a check that ends shows its result here rather than as a toast.
    SetDialogOpen(true);
  }

  bool close = false;
  switch (view) {
    case DialogView::Checking:
      close = DrawChecking();
      break;
    case DialogView::NewerRelease:
      close = DrawNewerRelease(*status.result);
      break;
    case DialogView::Result:
      close = DrawResult(*status.result, status.generation);
      break;
  }
  using ui::shim::Key;
  if (close || ui::shim::IsPressed(Key::GamepadFaceRight, false) || ui::shim::IsPressed(Key::Escape, false)) {
    ImGui::CloseCurrentPopup();
    CloseDialog();
  }
  ImGui::EndPopup();
  return true;
}

}  // namespace update
