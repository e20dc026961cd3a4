// The installer screen's window and its six pages: what each shows and what its controls do.
// The page drawn is the one set when the frame's drawing starts.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "runtime/install/manifest.h"
#include "ui/file_dialog.h"
#include "ui/imgui_shim.h"
#include "ui/panel_frame.h"
#include "ui/installer_screen.h"
#include "ui/installer_text.h"
#include "ui/ui_core.h"

namespace ui {
namespace {

using Page = InstallerScreen;
using State = InstallerScreen::State;

constexpr ImGuiWindowFlags kWindowFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                          ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                          ImGuiWindowFlags_NoSavedSettings;

// Rounds to the nearest whole pixel, the same way on both sides of zero: 2.4 gives 2, 2.6 gives 3
// and -2.6 gives -3. The constant is just under one half, so that a value just under one half
// doesn't reach 1 by the addition.
float RoundToPixel(float value) { return std::trunc(value + std::copysign(0.49999997f, value)); }

void Wrapped(const std::string& text) { ImGui::TextWrapped("%s", text.c_str()); }

void AccentWrapped(const std::string& text) {
  PushTextColor();
  Wrapped(text);
  PopTextColor();
}

void AccentLine(const char* text) {
  PushTextColor();
  ImGui::TextUnformatted(text);
  PopTextColor();
}

void Dimmed(const std::string& text) { ImGui::TextDisabled("%s", text.c_str()); }

float TextWidth(std::string_view text) { return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x; }

// Draws one image as a two-line row: an empty Selectable takes the input, and the texts are
// painted over its rectangle. The index must be valid in s.candidates.
void DrawCandidateRow(State& s, size_t index, std::string& hover, bool& row_took_focus) {
  const float sc = Scale();
  const float line = ImGui::GetTextLineHeightWithSpacing();
  const float fs = ImGui::GetFontSize();
  const install::DiscImageCandidate& candidate = s.candidates[index];
  const bool ready = candidate.result.ok();
  // The rows share the label "##image", so the index keeps their ids apart. The PopID at the end
  // must be reached on each path.
  ImGui::PushID(static_cast<int>(index));
  const bool clicked = ImGui::Selectable("##image", false, 0, ImVec2(0, 2 * line + 6 * sc));
  // A refused row stays selectable so that it can be focused and explain itself. When one refused
  // row has the focus and another is under the mouse, the later one in the list supplies the text.
  if (!ready) {
    if (ImGui::IsItemFocused() || ImGui::IsItemHovered()) hover = candidate.result.message;
  } else if (s.focus_request && !row_took_focus) {
    ImGui::SetItemDefaultFocus();
    shim::SetFocusID(shim::GetItemID());
    shim::ScrollToItemKeepVisibleY();
    // Clearing the request lets the first ready row win and keeps "Browse for image..." from
    // taking the focus later in the same frame. With no ready row the request is still set when
    // that button is drawn.
    s.focus_request = false;
    row_took_focus = true;
  }
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  const float left = min.x + 16 * sc;
  const float right = max.x - 16 * sc;
  // Centres two text lines and the gap between them in the row. At scale 1 with a font size of 16
  // the block is 36 high; in a row from 100 to 150 it starts at (250 - 36) / 2 = 107, leaving 7
  // above and below.
  const float top = RoundToPixel(((min.y + max.y) - (2 * fs + 4 * sc)) / 2);
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImU32 dim = ImGui::GetColorU32(ImGuiCol_TextDisabled);
  const std::string name = ShortName(candidate.path);
  shim::DrawListText(list, ImVec2(left, top), ready ? ImGui::GetColorU32(ImGuiCol_Text) : dim, name.c_str());
  const std::string parent = FitFromStart(DisplayPath(candidate.path.parent_path()), right - left, &TextWidth);
  shim::DrawListText(list, ImVec2(left, top + fs + 4 * sc), dim, parent.c_str());
  const std::string status =
      fmt::format("{}   {}", CandidateStatus(candidate.result.kind), install::FormatSize(candidate.size));
  // Right-aligned by subtracting its own width, on the same line as the name.
  shim::DrawListText(list, ImVec2(right - TextWidth(status), top),
                     ready ? ImGui::GetColorU32(ImGuiCol_PlotLines) : dim, status.c_str());
  // A click on a refused row does nothing.
  if (clicked && ready) s.StartSourceCheck(candidate.path);
  ImGui::PopID();
}

// Lays out the list first, then the hover text, the path field and the buttons. The order matters
// for focus: the rows get the first chance at focus_request, and "Browse for image..." takes what
// they leave.
void DrawListPage(InstallerScreen& screen, State& s) {
  const float sc = Scale();
  const ImGuiStyle& style = ImGui::GetStyle();
  const float line = ImGui::GetTextLineHeightWithSpacing();
  Wrapped("The game is installed from your own copy: an Xbox 360 disc image (.iso) or the files extracted from "
          "one. No game data comes with this port.");
  Wrapped("Vantrel: Kelvane supports the USA Patron Edition of Driftmoor: Kelvane. Other editions aren't "
          "supported yet.");
  if (!s.message.empty()) AccentWrapped(s.message);
  ImGui::Spacing();

  // The list fills the window but for the rows below it.
  const float below = 3 * line + ImGui::GetFrameHeightWithSpacing() + ImGui::GetFrameHeight() + style.ItemSpacing.y +
                      16 * sc;
  std::string hover;
  // A negative height means all the space left except that much. EndChild is called whatever
  // BeginChild returned, as ImGui demands.
  if (shim::BeginChildBorderedFlattened("images", ImVec2(0, -below))) {
    if (!s.scan_done) {
      Dimmed("Looking for disc images in your user folder, Downloads, Desktop, Documents and other drives...");
    } else if (s.candidates.empty()) {
      Dimmed("No disc images found.");
      Wrapped("Put your .iso file in your user folder, Downloads, Desktop, Documents, a Games folder in your user "
              "folder or the top folder of another drive and choose Rescan, or browse for it.");
    }
    bool row_took_focus = false;
    // Runs while the scan is still going too, so whatever is in candidates by then is shown under
    // the "Looking for" line.
    for (size_t i = 0; i < s.candidates.size(); ++i) DrawCandidateRow(s, i, hover, row_took_focus);
  }
  ImGui::EndChild();

  // Two lines stay reserved for a row's hover text, shown or not.
  const float y = ImGui::GetCursorPosY();
  if (!hover.empty()) AccentWrapped(hover);
  // Moves to at least two lines and a gap below the list, so the path field doesn't jump when a
  // hover text of up to two lines comes or goes. A longer text pushes the cursor further, and max
  // keeps that position.
  ImGui::SetCursorPosY(std::max(y + 8 * sc + 2 * line, ImGui::GetCursorPosY()));

  Dimmed("Or type the path of an image or folder:");
  // A negative width leaves that much free at the right edge: the "Use" text, its padding on both
  // sides and the gap before the button.
  ImGui::SetNextItemWidth(-(TextWidth("Use") + 2 * style.FramePadding.x + style.ItemSpacing.x));
  const bool entered =
      ImGui::InputText("##path", s.path_input, sizeof(s.path_input), ImGuiInputTextFlags_EnterReturnsTrue);
  ImGui::SameLine();
  const bool empty = s.path_input[0] == '\0';
  ImGui::BeginDisabled(empty);
  const bool use = ImGui::Button("Use");
  ImGui::EndDisabled();
  // Enter isn't stopped by the disabled button, so an empty field has to be ruled out here as
  // well.
  if ((use || entered) && !empty) s.StartSourceCheck(fs::path(ExpandHome(s.path_input)));

  BottomAlign();
  if (s.FocusButton("Browse for image...")) ShowFileDialog(false, false);
  ImGui::SameLine();
  if (ImGui::Button("Browse for folder...")) ShowFileDialog(true, false);
  ImGui::SameLine();
  ImGui::BeginDisabled(!s.scan_done);
  // Enabled only once the previous scan is done. The old rows go before the new scan starts, and
  // the focus request is answered in a later frame, since this frame's buttons have already been
  // drawn.
  if (ImGui::Button("Rescan")) {
    s.scan_done = false;
    s.candidates.clear();
    s.StartScan();
    s.focus_request = true;
  }
  ImGui::EndDisabled();
  ImGui::SameLine();
  // Placed by hand against the right edge: the button's width is its text plus the padding on both
  // sides.
  ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - TextWidth("Quit") - 2 * style.FramePadding.x);
  if (ImGui::Button("Quit")) screen.quit = true;
}

void DrawCheckingPage(State& s) {
  ImGui::Text("Checking %s...", ShortName(s.source_path).c_str());
  Dimmed("Reading the game's version and file list.");
  shim::IndeterminateProgressBar(ImVec2(-1, 0));
  BottomAlign();
  // Drops the request, so "Back" doesn't get the focus by itself on this page.
  s.focus_request = false;
  if (ImGui::Button("Back")) {
    // The check is left behind before the page changes, so the player returns to the list without
    // waiting for it.
    s.LeaveSourceCheckBehind();
    s.SetPage(Page::kList);
  }
}

// Shows the selected choice between two arrows. Needs a non-empty s.choices and a valid
// s.selected; a new selection is written to s, and the caller must read it after this returns.
void DrawDestinationRow(State& s) {
  const float sc = Scale();
  const float frame = ImGui::GetFrameHeight();
  const float fs = ImGui::GetFontSize();
  const size_t count = s.choices.size();
  const DestinationChoice& choice = s.choices[s.selected];
  // With a single choice there is nothing to step through, so it is plain text and takes no focus.
  // The request is then left to the page's buttons.
  if (count == 1) {
    ImGui::TextUnformatted(ChoiceLabel(choice).c_str());
    return;
  }
  // The row takes the focus only when the selected choice can't be installed to. Otherwise the
  // request stays set for "Install".
  const bool take_focus = s.focus_request && !choice.check.ok();
  const bool clicked = ImGui::Selectable("##dest", false, shim::kSelectableAllowOverlap, ImVec2(0, frame));
  if (take_focus) {
    shim::SetFocusID(shim::GetItemID());
    s.focus_request = false;
  }
  const bool focused = ImGui::IsItemFocused();
  const bool chosen_entry = choice.chosen_entry;
  // Left and right keys step only while the row has the focus; a click on either arrow below
  // overrides this.
  int step = focused ? LeftRightStep() : 0;
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  // Shifts the button left by its padding and the glyph's own margin, so that the arrow's tip, not
  // the button's edge, stands 16 units in. At scale 1 with a frame of 30 and a font of 20 that is
  // 16 - (5 + 4) = 7. max keeps it from starting left of the row.
  ImGui::SetCursorScreenPos(ImVec2(min.x + std::max(0.0f, 16 * sc - ((frame - fs) / 2 + 0.2f * fs)),
                                   RoundToPixel(((min.y + max.y) - frame) / 2)));
  // Keeps keyboard and controller navigation off the arrows, so the focus stays on the row, where
  // left and right already step.
  shim::PushItemNoNav(true);
  if (ImGui::ArrowButton("##prev", ImGuiDir_Left)) step = -1;
  ImGui::SameLine();
  if (focused) PushTextColor();
  ImGui::TextUnformatted(ChoiceLabel(choice).c_str());
  if (focused) PopTextColor();
  ImGui::SameLine();
  if (ImGui::ArrowButton("##next", ImGuiDir_Right)) step = 1;
  shim::PopItemFlag();
  // Only the chosen-folder entry reacts to a press on the row; on a suggestion it has no effect.
  if (clicked && chosen_entry) s.OpenDestinationPicker();
  if (step != 0) {
    // Adding count first makes the step wrap at both ends. With 3 choices, going left from 0 gives
    // (0 + 3 - 1) % 3 = 2, and going right from 2 gives (2 + 3 + 1) % 3 = 0.
    s.selected = (s.selected + count + step) % count;
    // destination_folder has to follow selected; the "Installed" page names the folder from it.
    s.destination_folder = s.choices[s.selected].folder;
  }
}

// The first matching case decides. For the chosen entry the picker's state comes before any check
// result, and with no folder chosen yet nothing is drawn, because its failed check carries no
// message.
void DrawDestinationNotes(const State& s, const DestinationChoice& choice) {
  if (choice.chosen_entry && s.picker == Page::kPickerOpen) {
    Dimmed("Waiting for the folder picker...");
  } else if (choice.chosen_entry && s.picker == Page::kPickerUnavailable) {
    AccentWrapped(s.picker_fallback_text);
  } else if (choice.chosen_entry && !s.chosen_folder) {
  } else if (!choice.check.ok()) {
    AccentWrapped(choice.check.message);
  } else {
    if (choice.chosen_entry) {
      const std::string note = install::DestinationNote(choice.folder_record);
      if (!note.empty()) Wrapped(note);
      for (const std::string& each : choice.folder_record.notes) Wrapped(each);
    }
    if (!choice.region_note.empty()) AccentWrapped(choice.region_note);
    ImGui::TextDisabled("%s needed", install::FormatSize(choice.space.needed_bytes).c_str());
    if (choice.space.replaces_install) {
      Wrapped("Replaces the game already there. DLC and other files you added to it are kept.");
    }
    Wrapped("This takes a few minutes. Every file is checked against the known-good disc as it is copied.");
  }
}

void DrawDestinationPage(State& s) {
  AccentLine("Ready to install");
  ImGui::Spacing();
  Dimmed("From");
  Wrapped(DisplayPath(s.source_path));
  // The region is named only when there is more than one manifest to tell apart and this one has a
  // label.
  if (install::AllManifests().size() >= 2 && !s.manifest->region_label.empty()) {
    ImGui::TextDisabled("%.*s disc", static_cast<int>(s.manifest->region_label.size()), s.manifest->region_label.data());
  }
  ImGui::Spacing();
  Dimmed("To");
  DrawDestinationRow(s);
  // Read after DrawDestinationRow, which may just have changed the selection. The path, notes and
  // buttons below then belong to the new choice within the same frame.
  const DestinationChoice& choice = s.choices[s.selected];
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  if (choice.chosen_entry && !s.chosen_folder) {
    Wrapped("Any folder: the game goes in it, or in a new folder inside it if it holds other files.");
  } else {
    Wrapped(DisplayPath(choice.folder));
  }
  ImGui::PopStyleColor();
  ImGui::Spacing();
  DrawDestinationNotes(s, choice);

  BottomAlign();
  // Copied before the buttons are drawn; the code below no longer reads choice, so an action that
  // rebuilds s.choices can't leave it with a dangling reference.
  const bool can_install = choice.check.ok();
  const bool chosen_entry = choice.chosen_entry;
  const bool folder_chosen = s.chosen_folder.has_value();
  ImGui::BeginDisabled(!can_install);
  // Just one of the page's buttons goes through FocusButton: "Install" when it is enabled, else
  // the folder button on the chosen entry, else "Back". A disabled "Install" must not use it, or
  // it would use up the request.
  const bool install = can_install ? s.FocusButton("Install") : ImGui::Button("Install");
  ImGui::EndDisabled();
  bool pick = false;
  if (chosen_entry) {
    ImGui::SameLine();
    const char* label = folder_chosen ? "Choose another folder..." : "Choose a folder...";
    pick = !can_install ? s.FocusButton(label) : ImGui::Button(label);
  }
  ImGui::SameLine();
  const bool back = !can_install && !chosen_entry ? s.FocusButton("Back") : ImGui::Button("Back");
  // Acts after all the buttons are drawn, and on one of them at most.
  if (install) {
    s.StartInstall();
  } else if (pick) {
    s.OpenDestinationPicker();
  } else if (back) {
    // Must come before SetPage: LeaveDestinationPage returns at once when the page is no longer
    // kDestination, and the picker would stay open in the state.
    s.LeaveDestinationPage();
    s.SetPage(Page::kList);
  }
}

// The keys that put the focus on "Cancel" while nothing has it.
constexpr shim::Key kCancelFocusKeys[] = {
    shim::Key::GamepadDpadUp,    shim::Key::GamepadDpadDown,    shim::Key::GamepadDpadLeft,
    shim::Key::GamepadDpadRight, shim::Key::GamepadLStickUp,    shim::Key::GamepadLStickDown,
    shim::Key::GamepadLStickLeft, shim::Key::GamepadLStickRight, shim::Key::UpArrow,
    shim::Key::DownArrow,        shim::Key::LeftArrow,          shim::Key::RightArrow,
    shim::Key::Tab,
};

// Adds speed and remaining time once they can be worked out. With 700 MB done, 100 MB of it before
// the copy began, 10 seconds elapsed and 1900 MB in total, the rate is 600 / 10 = 60 MB/s and the
// rest takes 1200 / 60 = 20 seconds.
std::string ProgressLine(const InstallerScreen::Progress& p, int64_t now_ns) {
  std::string line =
      fmt::format("{} of {}", install::FormatSize(p.bytes_done), install::FormatSize(p.bytes_total));
  if (p.copy_start_ns == 0) return line;
  const double elapsed = static_cast<double>(now_ns - p.copy_start_ns) / 1e9;
  // The first second gives no speed, as so short a time makes for a wild estimate.
  if (elapsed <= 1) return line;
  // Bytes counted before the copy started are left out, or they would inflate the rate.
  const double rate = static_cast<double>(p.bytes_done - p.bytes_at_copy_start) / elapsed;
  // Keeps a zero rate out of the division below; written this way it rejects NaN too.
  if (!(rate > 0)) return line;
  line += "   " + install::FormatSize(static_cast<uint64_t>(rate)) + "/s";
  if (p.bytes_done < p.bytes_total) {
    line += "   about " + FormatDuration(static_cast<double>(p.bytes_total - p.bytes_done) / rate) + " left";
  }
  return line;
}

void DrawInstallingPage(State& s) {
  InstallerScreen::Progress p;
  {
    // Copies the progress under the lock and lets go before drawing, so the numbers of one frame
    // belong together and the lock isn't held during the drawing.
    std::lock_guard lock(s.progress_mutex);
    p = s.progress;
  }
  AccentLine(p.phase == install::kPhaseDone ? "Finishing..." : "Installing...");
  ImGui::Spacing();
  // A total of 0 gives an empty bar instead of a division by zero.
  const float fraction = p.bytes_total != 0 ? static_cast<float>(static_cast<double>(p.bytes_done) / p.bytes_total) : 0;
  ImGui::ProgressBar(fraction, ImVec2(-1, 28 * Scale()));
  ImGui::TextUnformatted(ProgressLine(p, s.ops.steady_ns()).c_str());
  // Counts the file in hand: with 0 of 40 done it shows 1 of 40. min keeps the end at 40 of 40
  // instead of 41.
  ImGui::TextDisabled("%s (%zu of %zu files)", p.current_file.c_str(),
                      static_cast<size_t>(std::min(p.files_done + 1, p.files_total)), static_cast<size_t>(p.files_total));
  BottomAlign();
  s.focus_request = false;
  // Read once, so the button's label and its disabled state agree within the frame. Pressing it
  // only sets the flag; this function doesn't change the page.
  const bool cancelling = s.install_cancel.load();
  ImGui::BeginDisabled(cancelling);
  // One id for both labels, so that the focus stays on the button.
  if (ImGui::Button(cancelling ? "Cancelling...###cancel" : "Cancel###cancel")) s.install_cancel.store(true);
  ImGui::EndDisabled();
  // The page doesn't focus "Cancel" by itself. The first navigation key puts the focus there, and
  // a further press is needed to cancel. GetItemID still refers to that button, so no other item
  // may be drawn in between.
  if (!cancelling && !ImGui::IsItemFocused()) {
    for (const shim::Key key : kCancelFocusKeys) {
      if (!shim::IsPressed(key, false)) continue;
      shim::SetFocusID(shim::GetItemID());
      shim::KeepNavCursorVisible();
      break;
    }
  }
}

void DrawInstalledPage(InstallerScreen& screen, State& s) {
  AccentLine("Installed");
  ImGui::Spacing();
  ImGui::TextWrapped("Every file matched the known-good disc. The game is in %s.",
                     DisplayPath(s.destination_folder).c_str());
  Wrapped("You can delete the disc image now if you like; the game doesn't need it any more.");
  ImGui::Spacing();
  Dimmed("In game, F1 (or Back + Start on a controller) opens the settings.");
  BottomAlign();
  if (s.FocusButton("Start the game")) screen.done = true;
}

void DrawFailedPage(State& s) {
  AccentLine(FailureTitle(s.result.kind));
  ImGui::Spacing();
  Wrapped(s.result.message);
  if (!s.result.subject.empty()) ImGui::TextDisabled("File: %s", s.result.subject.c_str());
  if (!s.result.detail.empty()) ImGui::TextDisabled("SHA-256: %s", s.result.detail.c_str());
  BottomAlign();
  const bool back = s.FocusButton("Back");
  bool again = false;
  // Offered only while the checked source is still held, since this path goes to the destination
  // page without another source check.
  if (s.source) {
    ImGui::SameLine();
    again = ImGui::Button("Try again");
  }
  if (back) {
    s.SetPage(Page::kList);
  } else if (again) {
    // The folders are checked again, so the page shows their present state and free space. This
    // must precede SetPage, because the destination page indexes choices with selected.
    s.BuildDestinations();
    s.SetPage(Page::kDestination);
  }
}

}  // namespace

// Draws a button that takes the focus if a request is pending. The request is cleared on use, so
// the first such call in a frame gets it and later ones act as plain buttons.
bool InstallerScreen::State::FocusButton(const char* label) {
  const bool pressed = ImGui::Button(label);
  if (focus_request) {
    ImGui::SetItemDefaultFocus();
    // 1.86's SetKeyboardFocusHere never reaches a button.
    shim::SetFocusID(shim::GetItemID());
    focus_request = false;
  }
  return pressed;
}

void DrawInstallerPage(InstallerScreen& screen) {
  State& s = *screen.state;
  const float sc = Scale();
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // The pivot of one half places the window's own centre on the viewport's centre. Position and
  // size are set each frame, so they follow a resized viewport.
  ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x * 0.5f, viewport->Pos.y + viewport->Size.y * 0.5f),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // At scale 1 a 1280x720 viewport gives the full 980x640, while 800x600 gives 768x568, which
  // keeps a margin of 16 on each side.
  ImGui::SetNextWindowSize(ImVec2(std::min(980 * sc, viewport->Size.x - 32 * sc),
                                  std::min(640 * sc, viewport->Size.y - 32 * sc)),
                           ImGuiCond_Always);
  // Takes the focus back when no ImGui window has it, as keyboard and controller navigation need a
  // focused window; another focused window is left alone.
  if (!ImGui::IsWindowFocused(ImGuiFocusedFlags_AnyWindow)) ImGui::SetNextWindowFocus();
  if (ImGui::Begin("Install", nullptr, kWindowFlags)) {
    DrawTitle("Vantrel: Kelvane", nullptr);
    ImGui::TextDisabled("First-time setup for Driftmoor: Kelvane (Xbox 360)");
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    switch (s.page) {
      case Page::kList: DrawListPage(screen, s); break;
      case Page::kChecking: DrawCheckingPage(s); break;
      case Page::kDestination: DrawDestinationPage(s); break;
      case Page::kInstalling: DrawInstallingPage(s); break;
      case Page::kInstalled: DrawInstalledPage(screen, s); break;
      case Page::kFailed: DrawFailedPage(s); break;
      default: break;
    }
  }
  // End must match Begin even when Begin returned false, so it stands outside the if.
  ImGui::End();
}

}  // namespace ui
