/*
 * Draws the Advanced page's bug-report and update rows, the bug report's help text and the About
 * lines, reading the state from diagnostics and the updater on each draw and keeping none here. A
 * press on a row is handed to those modules. ShortBugReportStatus steps in when the full status is
 * wider than the help area.
 */
#include "ui/advanced_rows.h"

#include <imgui.h>

#include "diagnostics/bug_report.h"
#include "runtime/build_info.h"
#include "ui/settings_menu.h"
#include "ui/settings_page_rows.h"
#include "ui/settings_rows.h"
#include "ui/ui_core.h"
#include "update/dialog.h"

namespace ui {
namespace {

constexpr const char* kLegalNotice =
    "The game's data is not included: it comes from your own copy of the game. Font: Roboto, "
    "Copyright 2015 Google Inc., Apache License 2.0.";

// What comes after the first ": ", or nothing when there is none.
std::string_view AfterFirstColon(std::string_view text) {
  const std::size_t at = text.find(": ");
  return at == std::string_view::npos ? std::string_view() : text.substr(at + 2);
}

}  // namespace

const char* BugReportValueText(int state) {
  switch (state) {
    case diag::kBugReportSaving:
      return "Saving...";
    case diag::kBugReportSaved:
      return "Saved";
    case diag::kBugReportFailed:
      return "Failed";
    default:
      return "Save";
  }
}

std::string ShortBugReportStatus(std::string_view status, int state, std::string_view error) {
  if (state == diag::kBugReportFailed && !error.empty()) return "Couldn't save the bug report: " + std::string(error);
  if (status.size() < 2) return std::string(status);
  if (state == diag::kBugReportSaved) {
    // Accepts both separators: a status ending in \Desktop\report.zip becomes "Saved: report.zip".
    // Without a path, the text after the first ": " is used instead.
    const std::size_t slash = status.find_last_of("\\/");
    if (slash != std::string_view::npos) return "Saved: " + std::string(status.substr(slash + 1));
    if (status.find(": ") == std::string_view::npos) return std::string(status);
    return "Saved: " + std::string(AfterFirstColon(status));
  }
  if (status.find(": ") == std::string_view::npos) return std::string(status);
  return "Couldn't save the bug report: " + std::string(AfterFirstColon(status));
}

void DrawBugReportRow(float f) {
  if (DrawActionRow("bug-report", "Save Bug Report", BugReportValueText(diag::BugReportState()), f,
                    &Menu().bug_report_help)) {
    diag::SaveBugReport();  // ignored while a report is being saved
  }
}

void DrawUpdateRow(float f) {
  if (DrawActionRow("check-updates", "Check for Updates", update::DrawStatus(), f, &Menu().update_help)) {
    update::OnCheckPressed();
  }
}

void DrawBugReportHelp() {
  ImGui::TextWrapped(
      "Saves the recent logs, crash and hang reports, your settings, a system summary and a screenshot in one .zip "
      "on the Desktop (or the game's data folder). Nothing is uploaded: send the file yourself.");
  const int state = diag::BugReportState();
  std::string status = diag::BugReportStatus();
  // Measured as one line against the width left, so a wide area keeps the full text. The short
  // form is a new string, built before it replaces the status it was cut from.
  if (ImGui::CalcTextSize(status.c_str()).x > ImGui::GetContentRegionAvail().x) {
    status = ShortBugReportStatus(status, state, state == diag::kBugReportFailed ? diag::BugReportError() : "");
  }
  if (state == diag::kBugReportSaved) {
    PushTextColor();
    ImGui::TextUnformatted(status.c_str());
    PopTextColor();
  } else {
    // The space makes an empty status take up a line, so the layout doesn't jump when one appears.
    // The "%s" keeps a percent sign in the status from being read as a format.
    ImGui::TextDisabled("%s", status.empty() ? " " : status.c_str());
  }
}

void DrawAboutLines() {
  const float s = Scale();
  ImGui::Spacing();
  ImGui::Indent(16 * s);
  // The wrap position is relative to the window, so taking off 16 scaled units leaves a right
  // margin equal to the indent. The pushes and the indent must be undone before returning, or they
  // affect what is drawn next.
  ImGui::PushTextWrapPos(ImGui::GetWindowContentRegionMax().x - 16 * s);
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
  ImGui::Text("Vantrel: Kelvane %s", build::BuildLine());
  ImGui::TextUnformatted(kLegalNotice);
  ImGui::PopStyleColor();
  ImGui::PopTextWrapPos();
  ImGui::Unindent(16 * s);
}

}  // namespace ui
