// The data side of the update row and dialog: the row's value text through a check's phases,
// the dialog flag and the start of exit deciding the toast, the row's action and closing the dialog, the QR code of a
// download page read back by an outside decoder (zbarimg), and "Open download page" with the
// switch that keeps the browser shut, a stand-in xdg-open, and a call that fails.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <SDL.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "diagnostics/png_writer.h"
#include "tests/platform/temp_folder.h"
#include "tests/support/scoped_env.h"
#include "tests/support/self_child.h"
#include "tests/update/check_support.h"
#include "update/dialog.h"

namespace {

using update_test::UpdateLines;

// Child: a process where no check has run yet.
TEST(UpdateRowChild, DISABLED_StatusWordsThroughChecks) {
  // Before the first check the row says "Check", yet the dialog's view is already Checking, as
  // there is no result to show. This state exists only once per process, which is why the test
  // runs in a child.
  EXPECT_STREQ(update::DrawStatus(), "Check");
  EXPECT_EQ(update::ViewOf(update::ReadStatus()), update::DialogView::Checking);
  // This transport keeps a check waiting until Release, so the state in the middle of a check can
  // be looked at without a race.
  update::Hooks().transport.store(update_test::HoldCheck);

  struct Step {
    std::string canned;
    const char* word;
    update::DialogView view;
  };
  const std::string newer = update_test::CannedFile("release_v9.json");
  // The order matters for the view: from the second step on, an earlier result is already stored
  // while the next check runs, and the view must still be Checking.
  const std::vector<Step> steps = {
      {newer, "v9.0.0 is out", update::DialogView::NewerRelease},
      {update_test::CannedFile("http_200_old.txt"), "Up to date", update::DialogView::Result},
      {"timeout", "Failed", update::DialogView::Result},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.word);
    // Read before the press. The wait below asks for a higher count, so it can't miss a check that
    // ends quickly.
    const uint64_t finished = update::Hooks().finished_checks.load();
    update_test::Hold(step.canned);
    update::OnCheckPressed();
    EXPECT_TRUE(update::Dialog().open_request);
    // Waits until the check is inside the held transport; from then until Release it can't finish,
    // so the assertions below are stable.
    ASSERT_TRUE(update_test::WaitEntered(1));
    EXPECT_STREQ(update::DrawStatus(), "Checking...");
    // A running check keeps the checking view, whatever the last result was.
    EXPECT_EQ(update::ViewOf(update::ReadStatus()), update::DialogView::Checking);
    update_test::Release();
    ASSERT_TRUE(update_test::WaitUntil([&] { return update::Hooks().finished_checks.load() > finished; }));
    EXPECT_STREQ(update::DrawStatus(), step.word);
    EXPECT_EQ(update::ViewOf(update::ReadStatus()), step.view);
    // Clears the request, so that the next step's open_request can only come from its own press.
    update::CloseDialog();
    EXPECT_FALSE(update::Dialog().open_request);
  }
  // The hook is shared by the process; null takes the holding transport out again.
  update::Hooks().transport.store(nullptr);
}

TEST(UpdateRow, StatusWordsFromTheFirstCheckOn) {
  // Runs this same test program again for the one disabled test. Other tests in this process may
  // already have run a check, which would spoil the "Check" state at the start.
  const test_support::ChildOutput out =
      test_support::RunSelf("UpdateRowChild.DISABLED_StatusWordsThroughChecks", {{"DFMNW_UPDATE_URL", nullptr}});
  EXPECT_TRUE(WIFEXITED(out.status) && WEXITSTATUS(out.status) == 0) << out.text;
  // gtest also exits with 0 when a filter matches no test, so a renamed child test would pass
  // unnoticed without this line.
  EXPECT_NE(out.text.find("[  PASSED  ] 1 test"), std::string::npos) << out.text;
  EXPECT_NE(out.text.find("[update] Check for Updates pressed\n"), std::string::npos) << out.text;
}

TEST(UpdateRow, DialogOnScreenKeepsTheToastAway) {
  // With no canned value set, a check still finishes with a log line and a toast, which is all
  // this test needs.
  test_support::ScopedEnv url("DFMNW_UPDATE_URL", nullptr);
  struct Case {
    const char* what;
    bool dialog_open;
    bool menu_closed;  // the menu closed (CloseDialog) before the check
    std::size_t toasts;
  };
  // The third case sets the flag and then closes the dialog, as the closing menu does. CloseDialog
  // has to clear the flag too, or the toast would stay away with nothing on screen.
  for (const Case& c : {Case{"open", true, false, 0}, Case{"closed", false, false, 1},
                        Case{"open, then the menu closed", true, true, 1}}) {
    SCOPED_TRACE(c.what);
    update::SetDialogOpen(c.dialog_open);
    if (c.menu_closed) update::CloseDialog();
    const update_test::CheckRun run = update_test::RunOneCheck();
    // The log line doesn't depend on the dialog; only the toast does.
    EXPECT_EQ(UpdateLines(run.log).size(), 1u) << run.log;
    ASSERT_EQ(run.toasts.size(), c.toasts);
    if (c.toasts == 1) {
      EXPECT_EQ(run.toasts[0].seconds, 10.0);
    }
    // The flag outlives the loop, so it is cleared for the next case and for later tests.
    update::SetDialogOpen(false);
  }
}

// Child: once exit has begun, a check still ends and publishes, but queues no toast.
TEST(UpdateRowChild, DISABLED_NoToastOnceExitBegan) {
  // Run in a child, so that the exit mark can't silence the toasts of other tests in the parent.
  update::MarkExiting();
  const update_test::CheckRun run = update_test::RunOneCheck();
  // The result is still published after the mark; only the toast is held back.
  ASSERT_TRUE(run.status.result);
  EXPECT_EQ(run.status.result->kind, update::ResultKind::Unavailable);
  EXPECT_EQ(UpdateLines(run.log).size(), 1u) << run.log;
  EXPECT_TRUE(run.toasts.empty());
}

TEST(UpdateRow, NoToastOnceExitBegan) {
  const test_support::ChildOutput out =
      test_support::RunSelf("UpdateRowChild.DISABLED_NoToastOnceExitBegan", {{"DFMNW_UPDATE_URL", nullptr}});
  EXPECT_TRUE(WIFEXITED(out.status) && WEXITSTATUS(out.status) == 0) << out.text;
  EXPECT_NE(out.text.find("[  PASSED  ] 1 test"), std::string::npos) << out.text;
}

TEST(UpdateRow, PressingStartsACheckAndAsksForTheDialog) {
  test_support::ScopedEnv url("DFMNW_UPDATE_URL", nullptr);
  // Drops a request left by an earlier test, which would make the open_request check below pass by
  // itself.
  update::CloseDialog();
  const update::Status before = update::ReadStatus();
  const uint64_t finished = update::Hooks().finished_checks.load();
  testing::internal::CaptureStderr();
  update::OnCheckPressed();
  // The capture must stay open until the check has finished, because the check writes its line
  // from the background after the press returns.
  ASSERT_TRUE(update_test::WaitUntil([&] { return update::Hooks().finished_checks.load() > finished; }));
  const std::string log = testing::internal::GetCapturedStderr();
  // Empties the toast queue, so that later tests which expect none don't find this one.
  update_test::TakeToasts();
  EXPECT_TRUE(update::Dialog().open_request);
  EXPECT_EQ(update::ReadStatus().generation, before.generation + 1);
  const std::vector<std::string> lines = UpdateLines(log);
  // The press writes one line at once and the check writes the second when it ends.
  ASSERT_EQ(lines.size(), 2u) << log;
  EXPECT_EQ(lines[0], "[update] Check for Updates pressed");
  // Set by hand because no UI draws the dialog here. CloseDialog must clear both the request and
  // this flag.
  update::Dialog().shown = true;
  update::CloseDialog();
  EXPECT_FALSE(update::Dialog().open_request);
  EXPECT_FALSE(update::Dialog().shown);
}

// The grid with its 4-module white border, 4 pixels a module, as a PNG file.
void WriteQrPicture(const update::DialogState& dialog, const std::string& path) {
  constexpr int kScale = 4;
  // Four border modules on each side add 8. A version 1 code has 21 modules, so the picture is 29
  // modules or 116 pixels wide.
  const int modules = dialog.qr_size + 8;
  const int side = modules * kScale;
  // Every byte starts as white, so the border and the light modules need no drawing and the loops
  // paint only the dark ones.
  std::vector<uint8_t> pixels(static_cast<std::size_t>(side) * side * 3, 0xFF);
  for (int y = 0; y < dialog.qr_size; ++y) {
    for (int x = 0; x < dialog.qr_size; ++x) {
      if (dialog.qr_modules[static_cast<std::size_t>(y) * dialog.qr_size + x] == 0) continue;
      for (int py = 0; py < kScale; ++py) {
        for (int px = 0; px < kScale; ++px) {
          // Byte offset of one pixel, at three bytes each. For the top left module at 116 pixels a
          // side the first is (16 * 116 + 16) * 3 = 5616.
          const std::size_t at = (static_cast<std::size_t>((y + 4) * kScale + py) * side +
                                  (x + 4) * kScale + px) * 3;
          pixels[at] = pixels[at + 1] = pixels[at + 2] = 0;
        }
      }
    }
  }
  const std::vector<uint8_t> png = diag::EncodePng(pixels.data(), side, side);
  // A fatal assertion leaves only this helper; the caller goes on and its decoding check fails as
  // well.
  ASSERT_FALSE(png.empty());
  // The size is passed along because PNG data contains zero bytes, at which a plain C string would
  // end.
  update_test::WriteFile(path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
}

TEST(UpdateQrCode, PagesDecodeBackAndLongOnesGetNoCode) {
  TempFolder folder;
  const std::string releases(update::ReleasesPage());
  struct Case {
    std::string page;
    int version;  // the expected version; 0 any of 1 to 10, -1 too long for a code
  };
  // The last page is filled up to exactly 250 bytes; the 5 taken off is the length of "tag/v".
  const std::vector<Case> cases = {
      {releases + "tag/v9.0.0", 0},
      {"https://x.y/", 1},
      {std::string(update::LatestReleasePage()), 0},
      // 250 bytes under the releases page: beyond what version 10 holds at medium correction.
      {releases + "tag/v" + std::string(250 - releases.size() - 5, '1'), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    testing::internal::CaptureStderr();
    const bool made = update::PrepareQrCode(c.page);
    const std::vector<std::string> lines = UpdateLines(testing::internal::GetCapturedStderr());
    const update::DialogState& dialog = update::Dialog();
    EXPECT_EQ(dialog.qr_text, c.page);
    ASSERT_EQ(lines.size(), 1u);
    if (c.version < 0) {
      EXPECT_FALSE(made);
      // The case before this one left a grid in the same dialog state. A page that can't be
      // encoded must clear it, or the old code would be shown for the new page.
      EXPECT_EQ(dialog.qr_size, 0);
      EXPECT_TRUE(dialog.qr_modules.empty());
      EXPECT_EQ(lines[0], fmt::format("[update] QR code of {}: too long to encode", c.page));
      continue;
    }
    ASSERT_TRUE(made);
    // A QR code of version v has 17 + 4v modules a side. The division rounds down, so the next
    // line computes the size back: a wrong 24 would give version 1 and then 21.
    const int version = (dialog.qr_size - 17) / 4;
    EXPECT_EQ(dialog.qr_size, 17 + 4 * version);
    EXPECT_GE(version, 1);
    EXPECT_LE(version, 10);
    if (c.version > 0) {
      EXPECT_EQ(version, c.version);
    }
    EXPECT_EQ(dialog.qr_modules.size(), static_cast<std::size_t>(dialog.qr_size) * dialog.qr_size);
    EXPECT_EQ(lines[0], fmt::format("[update] QR code of {}: version {}, {} modules a side", c.page,
                                    version, dialog.qr_size));
    const std::string picture = (folder / "code.png").string();
    WriteQrPicture(dialog, picture);
    // The newline is the decoder's, printed after the text it found.
    EXPECT_EQ(update_test::DecodeQrCode(picture), c.page + "\n");

    // The same page again reuses the grid: no new code, no line.
    const std::vector<uint8_t> grid = dialog.qr_modules;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(update::PrepareQrCode(c.page));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The dialog is a reference to the live state, while grid is a copy taken before the second
    // call, so this does compare before with after.
    EXPECT_EQ(dialog.qr_modules, grid);
  }
}

// Global because the open_url hook is a plain function with no place for a test's own state.
std::vector<std::string> g_opened;

bool RecordOpen(const char* url) {
  g_opened.emplace_back(url);
  return true;
}

// Fails the way SDL does, with a message left in SDL's error state, which the log line is expected
// to quote.
bool FailOpen(const char* url) {
  SDL_SetError("no opener for %s", "the test");
  return false;
}

TEST(UpdateDownloadPage, SwitchKeepsTheBrowserShut) {
  const std::string page = std::string(update::ReleasesPage()) + "tag/v9.0.0";
  struct Case {
    const char* value;
    bool opened;
  };
  update::Hooks().open_url.store(RecordOpen);
  // Any value but zeros or nothing keeps the browser shut, as "yes" shows. "0", "00", an empty
  // value and an unset variable let it open.
  for (const Case& c : {Case{"1", false}, Case{"yes", false}, Case{"0", true}, Case{"00", true},
                        Case{"", true}, Case{nullptr, true}}) {
    // The last case has a null value, which must not be handed on as text.
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    test_support::ScopedEnv no_browser("DFMNW_TEST_NO_BROWSER", c.value);
    g_opened.clear();
    testing::internal::CaptureStderr();
    update::OpenDownloadPage(page);
    const std::vector<std::string> lines = UpdateLines(testing::internal::GetCapturedStderr());
    const std::string how = c.opened ? "handed to the system" : "DFMNW_TEST_NO_BROWSER: not opened";
    // The press is logged whether or not the page opens, and the words in brackets say which it
    // was.
    EXPECT_EQ(lines, std::vector<std::string>{"[update] Open download page: " + page + " (" + how + ")"});
    EXPECT_EQ(g_opened.size(), c.opened ? 1u : 0u);
    if (c.opened && !g_opened.empty()) {
      EXPECT_EQ(g_opened[0], page);
    }
  }
  update::Hooks().open_url.store(nullptr);
  // Neither opening nor the switch is a failure, so no case may have queued a toast.
  EXPECT_TRUE(update_test::TakeToasts().empty());
}

TEST(UpdateDownloadPage, SystemOpenerGetsThePageAsItsOneArgument) {
  TempFolder folder;
  const std::string record = (folder / "arguments.txt").string();
  const std::string opener = (folder / "xdg-open").string();
  update_test::WriteFile(opener, "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > \"" +
                                     record + ".part\"\nmv \"" + record + ".part\" \"" + record + "\"\n");
  ASSERT_EQ(chmod(opener.c_str(), 0755), 0);
  const std::string path = folder.path().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  test_support::ScopedEnv search("PATH", path.c_str());
  test_support::ScopedEnv no_browser("DFMNW_TEST_NO_BROWSER", nullptr);

  // Blanks, a quote and shell syntax stay inside the one argument: no shell reads the page.
  const std::string page = "https://example.invalid/a b;echo 'x' $HOME";
  testing::internal::CaptureStderr();
  update::OpenDownloadPage(page);
  const std::string log = testing::internal::GetCapturedStderr();
  // The opener is a separate process that may still be running when OpenDownloadPage returns, so
  // the test waits for its record.
  ASSERT_TRUE(update_test::WaitUntil([&] { return std::filesystem::exists(record); }));
  // A count of 1 and the page unchanged show that the blanks didn't split it and $HOME wasn't
  // expanded.
  EXPECT_EQ(update_test::ReadFile(record), "1\n" + page + "\n");
  EXPECT_EQ(UpdateLines(log), std::vector<std::string>{fmt::format(
                                  "[update] Open download page: {} (handed to the system)", page)});
  EXPECT_TRUE(update_test::TakeToasts().empty());
}

TEST(UpdateDownloadPage, FailedOpenLogsSdlsErrorAndToastsTheAddress) {
  test_support::ScopedEnv no_browser("DFMNW_TEST_NO_BROWSER", nullptr);
  const std::string page = std::string(update::ReleasesPage()) + "tag/v9.0.0";
  update::Hooks().open_url.store(FailOpen);
  testing::internal::CaptureStderr();
  update::OpenDownloadPage(page);
  const std::vector<std::string> lines = UpdateLines(testing::internal::GetCapturedStderr());
  // Taken out before the first assertion, so that a fatal one can't leave the failing opener in
  // place for later tests.
  update::Hooks().open_url.store(nullptr);
  EXPECT_EQ(lines, std::vector<std::string>{fmt::format(
                       "[update] Open download page: {} failed: no opener for the test", page)});
  const std::vector<ui::Toast> toasts = update_test::TakeToasts();
  ASSERT_EQ(toasts.size(), 1u);
  // Here the toast carries the full address, since the user has to reach the page another way, and
  // it stays 12 seconds instead of a check's 10.
  EXPECT_EQ(toasts[0].text, "No browser opened. Scan the code with a phone, or go to " + page);
  EXPECT_EQ(toasts[0].seconds, 12.0);
}

}  // namespace
