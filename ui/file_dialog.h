// The one place where file dialog answers land: a slot with its own mutex, written by the
// dialog's callback on whatever thread it comes and read by the installer screen's frame. Each
// dialog carries the slot's generation from when it opened; an answer of an older generation
// (a newer dialog, a reset) is ignored.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace ui {

struct FileDialogSlot {
  uint64_t generation = 0;
  std::optional<std::string> picked;  // UTF-8
  bool failed = false;
  std::string error;
  bool cancelled = false;
  bool for_destination = false;  // the newest dialog's purpose
};

// The process's slot and its mutex; callers hold the mutex while they touch it.
FileDialogSlot& DialogSlot();
std::mutex& DialogSlotMutex();

// Opens a dialog for an image file or a folder; for_destination: the destination picker. The
// slot's mutex must not be held: the dialog may answer at once.
void ShowFileDialog(bool folder, bool for_destination);
// The dialog callback: user_data is the generation.
void OnFileDialogDone(void* user_data, const char* const* file_list, int filter);
// Every open dialog's answer becomes stale; the purpose stays.
void ResetFileDialog();

}  // namespace ui
