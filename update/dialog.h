// The data side of the settings menu's "Check for Updates" row and of the update dialog: the
// dialog's process-wide state, the row's value text, the row's action, the QR code of the
// download page and the "Open download page" action. The drawing (the row, its help and the
// dialog, with ImGui) reads everything here; all of it runs on the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "update/check.h"

namespace update {

struct DialogState {
  bool open_request = false;  // the row asked for the dialog; it opens on its next frame
  bool shown = false;         // drawn since it opened; the check's dialog flag is set meanwhile
  // Which view last moved the keyboard focus: "checking", "available <version>" or
  // "result <generation>"; emptied when the dialog opens.
  std::string focus_key;
  std::string qr_text;  // the download page the module grid was made from
  int qr_size = 0;      // modules a side; 0 when there is no code
  std::vector<uint8_t> qr_modules;  // qr_size * qr_size, row by row: 1 dark, 0 light
  std::string status_word;          // the row's text for a newer release
};

// Main thread only.
DialogState& Dialog();

// What the dialog shows for a status.
enum class DialogView : uint8_t {
  Checking = 0,     // no result yet, or a check is running
  NewerRelease = 1, // the finished check found a newer release
  Result = 2,       // any other finished check
};
DialogView ViewOf(const Status& status);

// The row's value text: "Check", "Checking...", "Up to date", "v<version> is out" or "Failed".
// Valid until the next call.
const char* DrawStatus();

// The row's action: a log line, StartCheck and the open request.
void OnCheckPressed();

// Forgets the dialog: open request and shown cleared, the check's dialog flag cleared. Called
// when the settings menu opens and closes.
void CloseDialog();

// The QR code of the page, made afresh only when the page differs from the one the grid was
// made from (medium error correction, versions 1 to 10). Returns whether a grid exists.
bool PrepareQrCode(std::string_view page);

// "Open download page": hands the page to the system's browser, unless DFMNW_TEST_NO_BROWSER
// says not to; a page that can't be opened gives a log line and a toast with its address.
void OpenDownloadPage(std::string_view page);

}  // namespace update
