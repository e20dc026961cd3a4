/*
 * Backs the update dialog and its settings row: status text, opening and closing, the QR code and
 * the browser hand-off. Status comes from ReadStatus on each call, while what must outlast a call,
 * such as flags, the status word and the QR modules, lives in the single DialogState.
 * OnCheckPressed starts a check and requests the dialog; CloseDialog clears both flags and lets
 * finished checks show toasts again.
 */
#include "update/dialog.h"

#include <cstdio>
#include <cstdlib>

#include <qrcodegen/qrcodegen.hpp>

#include "runtime/sdl_adapter.h"
#include "ui/startup_screens.h"
#include "update/test_hooks.h"

namespace update {
namespace {

constexpr double kNoBrowserToastSeconds = 12.0;
// Versions up to 10 keep the modules large enough for a phone's camera on a small screen.
constexpr int kMaxQrVersion = 10;

bool BrowserSwitchedOff() {
  const char* value = std::getenv("DFMNW_TEST_NO_BROWSER");
  // Unset, empty or beginning with "0" leaves the browser on; "1" switches it off.
  return value != nullptr && value[0] != '\0' && value[0] != '0';
}

}  // namespace

DialogState& Dialog() {
  static DialogState state;
  return state;
}

DialogView ViewOf(const Status& status) {
  // Idle counts as Checking here, and so does Done without a result, so the line below can rely on
  // the pointer.
  if (status.phase != Phase::Done || !status.result) return DialogView::Checking;
  return status.result->kind == ResultKind::UpdateAvailable ? DialogView::NewerRelease
                                                            : DialogView::Result;
}

const char* DrawStatus() {
  const Status status = ReadStatus();
  // Tested before the result, because the previous check's result stays in place while a new one
  // runs.
  if (status.phase == Phase::Checking) return "Checking...";
  if (!status.result) return "Check";
  switch (status.result->kind) {
    case ResultKind::UpToDate:
      return "Up to date";
    case ResultKind::UpdateAvailable: {
      // The text is kept in the dialog state because the returned pointer must outlive this
      // function. It is valid until the next call that rewrites the word.
      std::string& word = Dialog().status_word;
      word = "v" + status.result->latest_version + " is out";
      return word.c_str();
    }
    default:
      return "Failed";
  }
}

void OnCheckPressed() {
  std::fprintf(stderr, "[update] Check for Updates pressed\n");
  StartCheck();
  Dialog().open_request = true;
}

void CloseDialog() {
  DialogState& dialog = Dialog();
  dialog.open_request = false;
  dialog.shown = false;
  SetDialogOpen(false);
}

bool PrepareQrCode(std::string_view page) {
  DialogState& dialog = Dialog();
  // The code is rebuilt only when the address changes. A failure is remembered too: the size stays
  // 0, so an address that is too long isn't encoded or logged again each time.
  if (page == dialog.qr_text) return dialog.qr_size > 0;
  dialog.qr_text = std::string(page);
  dialog.qr_size = 0;
  dialog.qr_modules.clear();
  try {
    // makeSegments picks the numeric, alphanumeric or byte mode as the text allows.
    const qrcodegen::QrCode code = qrcodegen::QrCode::encodeSegments(
        qrcodegen::QrSegment::makeSegments(dialog.qr_text.c_str()), qrcodegen::QrCode::Ecc::MEDIUM,
        1, kMaxQrVersion, -1, true);
    const int size = code.getSize();
    // One byte per module, row by row: module (x, y) is at y * size + x. The largest allowed
    // version, 10, has 57 modules a side and takes 3249 bytes.
    dialog.qr_modules.resize(static_cast<std::size_t>(size) * size);
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        dialog.qr_modules[static_cast<std::size_t>(y) * size + x] = code.getModule(x, y) ? 1 : 0;
      }
    }
    // Set only once the modules are filled, so a positive size means a complete code.
    dialog.qr_size = size;
    // A QR code of version v has 17 + 4v modules a side, so 57 gives (57 - 17) / 4 = 10.
    std::fprintf(stderr, "[update] QR code of %s: version %d, %d modules a side\n",
                 dialog.qr_text.c_str(), (size - 17) / 4, size);
  } catch (const qrcodegen::data_too_long&) {
    std::fprintf(stderr, "[update] QR code of %s: too long to encode\n", dialog.qr_text.c_str());
  }
  return dialog.qr_size > 0;
}

void OpenDownloadPage(std::string_view page) {
  // A string_view need not end in a null character, which the opener and the log calls rely on.
  const std::string text(page);
  if (BrowserSwitchedOff()) {
    std::fprintf(stderr, "[update] Open download page: %s (DFMNW_TEST_NO_BROWSER: not opened)\n",
                 text.c_str());
    return;
  }
  // The page is the download-page filter's: a plain address of known bytes, given to the
  // system's opener as one argument, never through a shell.
  const UrlOpener opener = Hooks().open_url.load();
  const bool opened = opener != nullptr ? opener(text.c_str()) : sdl::OpenUrl(text.c_str());
  if (opened) {
    std::fprintf(stderr, "[update] Open download page: %s (handed to the system)\n", text.c_str());
    return;
  }
  std::fprintf(stderr, "[update] Open download page: %s failed: %s\n", text.c_str(),
               sdl::GetError());
  // The toast repeats the address, so the page can still be reached by hand.
  ui::ShowToast("No browser opened. Scan the code with a phone, or go to " + text,
                kNoBrowserToastSeconds);
}

}  // namespace update
