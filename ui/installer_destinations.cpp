// The destination page's choices (the installer's suggestions, then the player's own folder),
// another region's install kept by moving the disc into a folder of its own, and the folder
// picker: the file dialog, DFMNW_TEST_PICK_FOLDER answering in its place, and the instruction
// shown when neither can be used.
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "runtime/install/path_rules.h"
#include "ui/file_dialog.h"
#include "ui/installer_screen.h"
#include "ui/installer_text.h"
#include "video/video_output.h"

namespace ui {
namespace {

// Main thread only.
uint64_t g_pick_folder_uses = 0;

// The answer of this use of DFMNW_TEST_PICK_FOLDER, or nothing when it is unset or empty.
std::optional<std::string> TestPickAnswer() {
  // Splits the value at each '|' and hands out the parts in turn, one a use. The loop adds a part
  // before it looks for an end, so answers holds at least one entry and size() - 1 below can't
  // wrap.
  const char* value = std::getenv("DFMNW_TEST_PICK_FOLDER");
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  std::vector<std::string> answers;
  std::string_view rest(value);
  for (;;) {
    const size_t bar = rest.find('|');
    answers.emplace_back(rest.substr(0, bar));
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
  // The count moves on only when the variable is set, since the early return comes first. With
  // "/a|/b" the first use gets "/a", the second "/b", and later ones "/b" again.
  const uint64_t use = g_pick_folder_uses++;
  return answers[use < answers.size() ? use : answers.size() - 1];
}

}  // namespace

void ResetPickFolderCounterForTesting() { g_pick_folder_uses = 0; }

// Rebuilds the list from fresh checks and then selects an entry. manifest must be set before the
// call, because ApplyRegionKeep dereferences it.
void InstallerScreen::State::BuildDestinations() {
  choices.clear();
  const std::vector<install::DestinationSuggestion> suggestions = ops.suggest_destinations();
  for (const install::DestinationSuggestion& suggestion : suggestions) {
    DestinationChoice choice;
    choice.label = suggestion.label;
    choice.folder = suggestion.folder;
    // This can change choice.folder, so it has to run before the check; otherwise the result and
    // the space would describe a folder the game doesn't go to.
    ApplyRegionKeep(choice);
    choice.check = ops.check_destination(choice.folder, &choice.space, manifest);
    choices.push_back(std::move(choice));
  }
  const std::optional<fs::path> recorded = ops.read_game_location();
  // A folder the player picked outranks the recorded one, so the record is offered only while
  // chosen_folder is empty.
  if (recorded && !chosen_folder) {
    const install::Manifest* marker = ops.marker_manifest(*recorded);
    // Manifests are compared by address. A recorded folder whose marker belongs to another
    // manifest isn't offered as the last choice.
    if (marker == nullptr || marker == manifest) {
      bool suggested = false;
      for (const install::DestinationSuggestion& suggestion : suggestions) {
        suggested = suggested || install::SamePath(suggestion.folder, *recorded);
      }
      // A recorded folder that is already among the suggestions isn't listed a second time as the
      // chosen entry.
      if (!suggested) {
        chosen_folder = *recorded;
        chosen_is_recorded = true;
      }
    }
  }
  // Added even when no folder is chosen, so choices is never empty from here on and index 0 is
  // valid below.
  choices.push_back(MakeChosenFolderChoice());

  // The first pass looks for the preferred entry, the second takes the first usable one. With A
  // refused, B usable and C usable and recorded, C is selected; without a record it is B. If
  // everything is refused, entry 0 is selected so that its message can be shown.
  std::optional<size_t> pick;
  for (size_t i = 0; i < choices.size() && !pick; ++i) {
    if (!choices[i].check.ok()) continue;
    if (prefer_chosen) {
      if (choices[i].chosen_entry) pick = i;
    } else if (recorded && install::SamePath(choices[i].folder, *recorded)) {
      pick = i;
    }
  }
  for (size_t i = 0; i < choices.size() && !pick; ++i) {
    if (choices[i].check.ok()) pick = i;
  }
  selected = pick.value_or(0);
  destination_folder = choices[selected].folder;
}

DestinationChoice InstallerScreen::State::MakeChosenFolderChoice() {
  DestinationChoice choice;
  choice.label = "Choose a folder...";
  choice.chosen_entry = true;
  if (!chosen_folder) {
    // Nothing to install into yet: "Install" stays disabled, with no message to show.
    choice.check = install::Result(install::ResultKind::destination_not_writable, "");
    return choice;
  }
  // A recorded folder is checked as the exact destination. A newly picked one goes through the
  // folder check, and the destination that check reports is used, which is why choice.folder is
  // read from the record.
  choice.folder_record = chosen_is_recorded ? ops.check_exact_destination(*chosen_folder, false, *manifest)
                                            : ops.check_destination_folder(*chosen_folder, *manifest);
  choice.label = chosen_is_recorded ? "Folder chosen last time" : "Chosen folder";
  choice.folder = choice.folder_record.destination;
  ApplyRegionKeep(choice);
  // The region note tells that ApplyRegionKeep moved the folder. The record still describes the
  // former one, so the check is repeated for the new folder, and the player's own pick is put back
  // into it.
  if (!choice.region_note.empty()) {
    choice.folder_record = ops.check_exact_destination(choice.folder, false, *manifest);
    choice.folder_record.chosen = *chosen_folder;
  }
  choice.check = choice.folder_record.result;
  choice.space = choice.folder_record.space;
  return choice;
}

// Leaves the choice as it is when no other region's install is in the way. Otherwise it sets both
// the note and the new folder; MakeChosenFolderChoice relies on the note being non-empty to notice
// the move.
void InstallerScreen::State::ApplyRegionKeep(DestinationChoice& choice) {
  const install::RegionKeep keep = ops.keep_other_region(choice.folder, *manifest);
  if (keep.other == nullptr) return;
  choice.region_note =
      install::DescribeRegionKeep(keep, *manifest, DisplayPath(keep.other_folder), DisplayPath(keep.folder));
  choice.folder = keep.folder;
  std::fprintf(stderr, "[installer] %s holds the %.*s install: the %.*s disc goes to %s instead\n",
               PathText(keep.other_folder).c_str(), static_cast<int>(keep.other->region_label.size()),
               keep.other->region_label.data(), static_cast<int>(manifest->region_label.size()),
               manifest->region_label.data(), PathText(keep.folder).c_str());
}

// Replaces only the chosen-folder entry, leaving the suggestions and their checks alone.
// chosen_folder and chosen_is_recorded must be set first, because MakeChosenFolderChoice reads
// them.
void InstallerScreen::State::ChooseFolder(const fs::path& path) {
  chosen_folder = path;
  chosen_is_recorded = false;
  prefer_chosen = true;
  picker = kPickerNone;
  dialog_open = false;
  for (size_t i = 0; i < choices.size(); ++i) {
    if (!choices[i].chosen_entry) continue;
    choices[i] = MakeChosenFolderChoice();
    // Selected even when the folder is refused, so that the page shows the reason.
    selected = i;
    const install::DestinationChoice& record = choices[i].folder_record;
    const bool refused = !record.result.ok();
    std::fprintf(stderr, "[installer] folder picked: %s; the game would go to %s%s%s\n", PathText(path).c_str(),
                 PathText(record.destination).c_str(), refused ? ": refused, " : "",
                 refused ? record.result.message.c_str() : "");
    break;
  }
  if (selected < choices.size()) destination_folder = choices[selected].folder;
  focus_request = true;
}

void InstallerScreen::State::OpenDestinationPicker() {
  if (picker == kPickerOpen && dialog_open) {
    std::fprintf(stderr, "[installer] the folder picker is already open\n");
    return;
  }
  dialog_open = false;
  if (std::optional<std::string> answer = TestPickAnswer()) {
    std::fprintf(stderr, "[installer] DFMNW_TEST_PICK_FOLDER stands in for the folder picker: %s\n",
                 answer->c_str());
    *answer = ExpandHome(*answer);
    if (*answer == "fail" || *answer == "gamemode") {
      ResetFileDialog();
      picker = kPickerUnavailable;
      picker_fallback_text = FolderPickerFallbackText(source_path);
    } else if (*answer == "cancel") {
      ResetFileDialog();
      picker = kPickerNone;
    } else {
      // The slot's fields are reset and filled under one lock, so code holding the same mutex
      // doesn't see a half-written answer. The folder is left in the slot; ChooseFolder isn't
      // called from here.
      std::lock_guard lock(DialogSlotMutex());
      FileDialogSlot& slot = DialogSlot();
      ++slot.generation;
      slot.picked.reset();
      slot.cancelled = false;
      slot.failed = false;
      slot.for_destination = true;
      picker = kPickerOpen;
      // "wait" is a dialog the player never closes.
      if (*answer != "wait") slot.picked = *answer;
    }
    return;
  }
  if (!video::IsGameMode()) {
    picker = kPickerOpen;
    dialog_open = true;
    ShowFileDialog(true, true);
    return;
  }
  ResetFileDialog();
  picker = kPickerUnavailable;
  picker_fallback_text = FolderPickerFallbackText(source_path);
  std::fprintf(stderr, "[installer] Game Mode: the folder picker isn't tried (%s)\n", picker_fallback_text.c_str());
}

// Does nothing unless the destination page is still current, so it must be called before SetPage.
void InstallerScreen::State::LeaveDestinationPage() {
  if (page != kDestination || picker == kPickerNone) return;
  const bool was_open = dialog_open;
  ResetFileDialog();
  picker = kPickerNone;
  dialog_open = false;
  if (was_open) message = "The folder picker is still open: close it. A folder chosen in it now isn't used.";
}

std::string ChoiceLabel(const DestinationChoice& choice) {
  // -1 stands for no known free space. It must be caught before the cast, which would turn it into
  // 18446744073709551615.
  if (choice.space.free_bytes == -1) return choice.label;
  return choice.label + "   " + install::FormatSize(static_cast<uint64_t>(choice.space.free_bytes)) + " free";
}

// Builds a command that can be pasted into a shell. With the program at /opt/x/lib/game and the
// program folder /opt/x, the two folders differ and the launcher /opt/x/vantrel.sh is named; with
// /opt/x/game the program itself is. The bare name stays when the program's file isn't known.
std::string FolderPickerFallbackText(const fs::path& source_path) {
  std::string program = "vantrel";
  const fs::path file = install::ProgramFile();
  if (!file.empty()) {
    const fs::path folder = install::ProgramFolder();
    // The launcher, when the program lies in its "lib" folder.
    program = QuoteForShell((folder != file.parent_path() ? folder / "vantrel.sh" : folder / file.filename()).native());
  }
  // The bytes of the path, so that the command names the very file.
  const std::string image = source_path.empty() ? "<image>" : QuoteForShell(source_path.native());
  return "The folder picker couldn't open. Install from a terminal instead: " + program + " --install " + image +
         " --dest <folder>";
}

}  // namespace ui
