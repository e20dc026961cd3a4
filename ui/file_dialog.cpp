/*
 * Opens SDL's file and folder dialogs and brings each answer back through one slot guarded by a
 * mutex. Showing a dialog raises the slot's generation, wipes the last answer and sends the new
 * number along as the callback's user data. The callback writes its answer only while that number
 * is still the slot's, so a reset, which raises it too, cuts off a dialog that is still open.
 */
#include "ui/file_dialog.h"

#include <cstdio>
#include <filesystem>

#include "platform/folder.h"
#include "runtime/paths.h"
#include "runtime/sdl_adapter.h"
#include "ui/ui_core.h"

namespace ui {
namespace {

void ClearAnswer(FileDialogSlot& slot) {
  slot.picked.reset();
  slot.failed = false;
  slot.error.clear();
  slot.cancelled = false;
}

// Downloads, found once per process.
const std::optional<std::string>& DefaultLocation() {
  // An empty result is kept as well, so a failed lookup isn't tried again.
  static const std::optional<std::string> location = []() -> std::optional<std::string> {
    const std::filesystem::path downloads = platform::KnownFolder(platform::kKnownFolderDownloads);
    if (downloads.empty()) return std::nullopt;
    return downloads.string();
  }();
  return location;
}

}  // namespace

FileDialogSlot& DialogSlot() {
  static FileDialogSlot slot;
  return slot;
}

std::mutex& DialogSlotMutex() {
  static std::mutex mutex;
  return mutex;
}

void ShowFileDialog(bool folder, bool for_destination) {
  uint64_t generation = 0;
  {
    // The lock ends with this block: the callback takes the same non-recursive mutex, so an answer
    // given during the call below would deadlock.
    std::lock_guard lock(DialogSlotMutex());
    FileDialogSlot& slot = DialogSlot();
    generation = ++slot.generation;
    ClearAnswer(slot);
    slot.for_destination = for_destination;
  }
  const std::optional<std::string>& location = DefaultLocation();
  const char* default_location = location ? location->c_str() : nullptr;
  void* user_data = reinterpret_cast<void*>(static_cast<uintptr_t>(generation));
  if (for_destination) {
    const paths::PortablePaths& portable = paths::PortableRecord();
    const std::string root = portable.root.string();
    sdl::FileDialogProperties properties;
    properties.window = Window();
    // A portable root wins over Downloads; with neither, the location is null.
    properties.location = !root.empty() ? root.c_str() : default_location;
    properties.title = "Choose where to install the game";
    sdl::ShowOpenFolderDialogWithProperties(&OnFileDialogDone, user_data, properties);
  } else if (folder) {
    sdl::ShowOpenFolderDialog(&OnFileDialogDone, user_data, Window(), default_location, false);
  } else {
    const sdl::DialogFileFilter filters[] = {{"Xbox 360 disc image", "iso"}, {"All files", "*"}};
    sdl::ShowOpenFileDialog(&OnFileDialogDone, user_data, Window(), filters, 2, default_location, false);
  }
}

void OnFileDialogDone(void* user_data, const char* const* file_list, int) {
  std::lock_guard lock(DialogSlotMutex());
  FileDialogSlot& slot = DialogSlot();
  // A dialog opened at generation 4 and reset to 5 answers with 4 and is dropped here.
  if (reinterpret_cast<uintptr_t>(user_data) != slot.generation) return;
  // A null list means failure; a list whose first entry is null means the user cancelled.
  if (file_list == nullptr) {
    slot.failed = true;
    slot.error = sdl::GetError();
    std::fprintf(stderr, "[installer] file dialog failed: %s\n", slot.error.c_str());
  } else if (file_list[0] == nullptr) {
    slot.cancelled = true;
    std::fprintf(stderr, "[installer] file dialog cancelled\n");
  } else {
    // Copies the first path into the slot's own string, so it doesn't depend on the list outliving
    // the callback.
    slot.picked = file_list[0];
  }
}

void ResetFileDialog() {
  std::lock_guard lock(DialogSlotMutex());
  FileDialogSlot& slot = DialogSlot();
  ++slot.generation;
  ClearAnswer(slot);
}

}  // namespace ui
