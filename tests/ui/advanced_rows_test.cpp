// The settings menu's Advanced page without a GPU: the Save Bug Report row and its help, the
// About lines, the Check for Updates row and its help, and the update dialog's three views.
// The bug report is driven through DFMNW_BUG_REPORT_DIR, the check through canned answers
// (DFMNW_UPDATE_URL) or a transport that holds it open; both are read back only through their
// own interfaces. Text is read back through ImGui's log.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "diagnostics/bug_report.h"
#include "runtime/build_info.h"
#include "settings/load.h"
#include "settings/store.h"
#include "tests/settings/file_fixture.h"
#include "tests/support/capture_responder.h"
#include "tests/support/headless_ui.h"
#include "tests/support/scoped_env.h"
#include "tests/support/self_child.h"
#include "tests/update/check_support.h"
#include "ui/advanced_rows.h"
#include "ui/imgui_shim.h"
#include "ui/settings_menu.h"
#include "ui/testing.h"
#include "ui/toasts.h"
#include "update/addresses.h"
#include "update/dialog.h"

namespace {

namespace fs = std::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Both the row's label and the name ImGui knows the dialog's window by. DialogFocusOn, DialogOpen
// and NotesWindow look the window up by this exact text, so a renamed dialog would read as closed
// here.
constexpr const char* kPopup = "Check for Updates";
// The page's number as ui::Menu().page takes it and as a setting's descriptor holds it. OpenMenu
// and FocusActionRow both depend on it.
constexpr uint8_t kAdvanced = 7;
// Compared bit for bit with vertex colours, alpha included, so a change of the drawn accent or a
// fade must be matched here.
constexpr ImU32 kAccent = IM_COL32(72, 224, 224, 255);

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Goes on one character after each match, so overlapping matches count too: "aa" is found twice in
// "aaa". The part must not be empty, since an empty one matches at each position.
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Checks the shortening as a plain function of status, state and error, with no window or font, so
// the choice of when to shorten is left to the page tests below.
TEST(BugReportStatusLine, ShortFormsWhenTooWide) {
  const struct {
    const char* what;
    const char* status;
    int state;
    const char* shortened;
    const char* error = "";  // the failure's error, kept apart from the status
  } cases[] = {
      {"saved: the file's name after the last slash", "Saved to /home/a/Desktop/report.zip", diag::kBugReportSaved,
       "Saved: report.zip"},
      {"saved: a backslash counts too", "Saved to C:\\Users\\a\\report.zip", diag::kBugReportSaved,
       "Saved: report.zip"},
      {"saved without a slash: after the first colon", "Saved to: report.zip", diag::kBugReportSaved,
       "Saved: report.zip"},
      {"saved with neither stays whole", "Saved to report.zip", diag::kBugReportSaved, "Saved to report.zip"},
      {"failed: the error after the first colon",
       "Couldn't save the bug report in /tmp/a/b: Not a directory", diag::kBugReportFailed,
       "Couldn't save the bug report: Not a directory"},
      {"failed without the separator stays whole", "Couldn't save", diag::kBugReportFailed, "Couldn't save"},
      {"failed in a folder whose name holds a colon: the error alone",
       "Couldn't save the bug report in /tmp/a: b/c: Not a directory", diag::kBugReportFailed,
       "Couldn't save the bug report: Not a directory", "Not a directory"},
      {"saving has no separator", "Saving...", diag::kBugReportSaving, "Saving..."},
      {"under two characters stays whole", "/", diag::kBugReportSaved, "/"},
      {"empty stays empty", "", diag::kBugReportIdle, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The error is handed over apart from the status because a colon in a folder's name looks like
    // the separator. For "/tmp/a: b/c" the text after the first colon would be "b/c: Not a
    // directory", while the separate error gives "Not a directory".
    EXPECT_EQ(ui::ShortBugReportStatus(c.status, c.state, c.error), c.shortened);
  }
}

// A picture for the menu's held screenshot and the report; one that isn't blank, so the
// report takes the held one and asks for no other.
test_support::CaptureResponder& Responder() {
  // Made on the first call and not deleted, so it outlives each fixture that uses it. SetUp calls
  // it before the menu opens, which puts it in place before a screenshot can be asked for.
  static test_support::CaptureResponder* responder =
      new test_support::CaptureResponder(test_support::GradientPicture(128, 128));
  return *responder;
}

class AdvancedPage : public settings_test::SettingsFileTest {
 protected:
  // The order matters: the base fixture prepares the settings folder before Load reads it, and the
  // responder, the UI and the fixed frame step are all ready before OpenMenu draws the first
  // frames.
  void SetUp() override {
    SettingsFileTest::SetUp();
    CaptureStderr();
    settings::Load();
    // Ends the capture and drops what loading logged. googletest allows one stderr capture at a
    // time, so leaving it open would abort the test at its own CaptureStderr.
    GetCapturedStderr();
    Responder().SetDelay(std::chrono::milliseconds(0));
    // A fatal failure in here leaves SetUp at once. googletest then skips the test's body but
    // still runs TearDown.
    ASSERT_NO_FATAL_FAILURE(test_support::StartHeadlessUi());
    // Makes a frame last 1/60 s whatever the real time, which lets the tests count the dots'
    // changes and the scrolling in frames.
    ui::shim::SetFrameStepForTesting(1.0 / 60);
    OpenMenu();
  }
  void TearDown() override {
    // The hook and the toast list are shared by the whole process, so both are cleared here, or a
    // later test would meet this one's held transport or its toasts. The menu is closed while the
    // UI still exists.
    update::Hooks().transport.store(nullptr);
    CloseMenu();
    ui::Shutdown();
    update_test::TakeToasts();
    SettingsFileTest::TearDown();
  }

  // The menu opened on the Advanced page, its first row focused.
  static void OpenMenu() {
    // Starts from a fresh state so that nothing of an earlier menu remains, then picks the page
    // before opening. The focus returns to the first row, so focused_row_ must be zeroed along
    // with it.
    ui::Menu() = ui::SettingsMenuState{};
    ui::Menu().page = kAdvanced;
    ui::Menu().select_tab = true;
    ui::OpenSettings();
    test_support::LoggedFrame();
    test_support::LoggedFrame();
    focused_row_ = 0;
  }
  static void CloseMenu() { ui::CloseSettings(); }
  static void Tap(SDL_Scancode scancode) { test_support::PressKey(scancode); }
  // Down from the focused row to an action row: 0 Save Bug Report, 1 Check for Updates.
  static void FocusActionRow(int action) {
    // The action rows come after the page's visible settings, so those are counted first. With two
    // visible settings, Save Bug Report is row 2 and Check for Updates row 3, counted from 0.
    int ordinary = 0;
    for (std::size_t i = 0; i < settings::kSettingCount; ++i) {
      const settings::Descriptor& d = settings::kDescriptors[i];
      ordinary += static_cast<uint8_t>(d.page) == kAdvanced && d.hidden == 0;
    }
    // Moves down only. Once the focus is on Check for Updates, asking for Save Bug Report presses
    // nothing and stays there, so a test that needs the upper row again must call OpenMenu first.
    for (; focused_row_ < ordinary + action; ++focused_row_) Tap(SDL_SCANCODE_DOWN);
  }
  static void PressSaveBugReport() {
    FocusActionRow(0);
    Tap(SDL_SCANCODE_RETURN);
  }
  static void PressCheckForUpdates() {
    FocusActionRow(1);
    Tap(SDL_SCANCODE_RETURN);
  }
  // The test's own record of where the focus is, not read from ImGui. A Down sent to the menu by
  // other means than FocusActionRow would put the two out of step.
  static inline int focused_row_ = 0;

  // Frames until `done` holds (bounded; the check and the report run on their own threads).
  template <typename Condition>
  static std::string FramesUntil(Condition done) {
    std::string logged;
    // The frame is drawn before the condition is read, so the returned text may still show the
    // state before the change. Callers that check the new state draw one more frame. With 1 ms
    // between frames the bound is at least 30 seconds, and running out of it fails the test
    // without ending it.
    for (int i = 0; i < 30'000; ++i) {
      logged = test_support::LoggedFrame();
      if (done()) return logged;
      SDL_Delay(1);
    }
    ADD_FAILURE() << "waited in vain";
    return logged;
  }
  static std::string FramesUntilCheckEnds(uint64_t finished_before) {
    // The count must be read before the check starts. Read afterwards, it might already include
    // this check, and the wait would run to its bound.
    return FramesUntil([&] { return update::Hooks().finished_checks.load() > finished_before; });
  }
  static uint64_t Finished() { return update::Hooks().finished_checks.load(); }

  // Whether the keyboard focus is on a button of the dialog.
  static bool DialogFocusOn(const char* label) {
    // The id is worked out from the popup's own id and the label, as ImGui does for a button
    // placed directly in that window. GetID isn't const, hence the cast. The focused window is
    // compared as well, so a focus left in the menu doesn't count.
    const ImGuiWindow* popup = ImGui::FindWindowByName(kPopup);
    return popup != nullptr && GImGui->NavWindow == popup &&
           GImGui->NavId == const_cast<ImGuiWindow*>(popup)->GetID(label);
  }
  static bool DialogOpen() {
    for (const ImGuiPopupData& popup : GImGui->OpenPopupStack) {
      // ImGui puts a popup on this stack when it is requested and fills in its window when it is
      // first drawn, so the window can still be null. Such a popup doesn't count as open yet.
      if (popup.Window != nullptr && std::string(popup.Window->Name) == kPopup) return true;
    }
    return false;
  }

  // The lengths, in glyphs, of the runs of text drawn in a colour in the menu's window.
  static std::vector<std::size_t> GlyphRunsIn(ImU32 colour) {
    std::vector<std::size_t> runs;
    const ImGuiWindow* window = ImGui::FindWindowByName("Settings");
    if (window == nullptr) return runs;
    const ImDrawList* list = window->DrawList;
    std::size_t run = 0;
    // Takes the vertices in fours, as ImGui draws a glyph, and compares the first and last of the
    // four. Quads coloured A, A, B, A give runs of 2 and 1 for A. Two texts of the same colour
    // with nothing drawn between them join into one run.
    for (int i = 0; i + 3 < list->VtxBuffer.Size; i += 4) {
      const bool quad = list->VtxBuffer[i].col == colour && list->VtxBuffer[i + 3].col == colour;
      if (quad) {
        ++run;
        continue;
      }
      if (run > 0) runs.push_back(run);
      run = 0;
    }
    // A run that reaches the end of the list has no other colour after it to close it.
    if (run > 0) runs.push_back(run);
    return runs;
  }
  static std::size_t Glyphs(const std::string& text) {
    std::size_t n = 0;
    // ImGui draws no quad for a space, so spaces are left out: "Saved: a.zip" has 12 characters
    // and 11 glyphs. Counting bytes as glyphs holds for ASCII text only.
    for (char c : text) n += c != ' ' ? 1 : 0;
    return n;
  }
  static bool DrawnIn(ImU32 colour, const std::string& text) {
    // Compares lengths, not letters, so another text of as many glyphs in that colour would match
    // too. The tests therefore also look for the text itself in the logged frame.
    for (std::size_t run : GlyphRunsIn(colour)) {
      if (run == Glyphs(text)) return true;
    }
    return false;
  }
  static float HelpWidth() {
    // The width the tests take as the limit for the help text: a status wider than this is
    // expected in its short form.
    const ImGuiWindow* window = ImGui::FindWindowByName("Settings");
    return window == nullptr ? 0 : window->WorkRect.GetWidth();
  }
  static float TextWidth(const std::string& text) { return ImGui::CalcTextSize(text.c_str()).x; }

  // The result view of the last check, of that kind: its title, message and "OK" (focused),
  // the texts it shows and those it doesn't.
  static void ExpectResultView(const std::string& logged, update::ResultKind kind, std::vector<std::string> shown,
                               const std::vector<std::string>& not_shown) {
    // The ASSERT lines here return from this helper alone, so the calling test goes on after a
    // fatal failure.
    const update::Status status = update::ReadStatus();
    ASSERT_TRUE(status.result);
    ASSERT_EQ(status.result->kind, kind);
    shown.insert(shown.end(), {status.result->title, status.result->message, "[ OK ]"});
    for (const std::string& text : shown) EXPECT_TRUE(Has(logged, text)) << text << "\n" << logged;
    for (const std::string& text : not_shown) EXPECT_FALSE(Has(logged, text)) << text << "\n" << logged;
    // The key carries the check's generation, for example "result 3" for the third, so the results
    // of two checks in a row have different keys.
    EXPECT_EQ(update::Dialog().focus_key, fmt::format("result {}", status.generation));
    EXPECT_TRUE(DialogFocusOn("OK"));
  }

  // A canned answer file; its name under the test's folder.
  std::string Canned(const std::string& name, const std::string& bytes) {
    const fs::path path = temp_ / name;
    update_test::WriteFile(path, bytes);
    return path.string();
  }
};

TEST_F(AdvancedPage, BugReportRowAndHelpThroughTheReportsStates) {
  // The help area describes the focused row, so the row must have the focus before its help can be
  // read.
  FocusActionRow(0);
  std::string logged = test_support::LoggedFrame();
  EXPECT_TRUE(Has(logged, "| Save Bug Report | Save |")) << logged;
  EXPECT_TRUE(Has(logged, "Saves the recent logs, crash and hang reports, your settings, a system summary and a "
                          "screenshot in one .zip on the Desktop (or the game's data folder). Nothing is uploaded: "
                          "send the file yourself."))
      << logged;

  // Saved, into a folder whose path is far too long for the help area.
  const fs::path deep = temp_ / std::string(80, 'd') / std::string(80, 'e');
  fs::create_directories(deep);
  test_support::ScopedEnv folder("DFMNW_BUG_REPORT_DIR", deep.string().c_str());
  // The menu's screenshot comes late, so the report stays in its saving state for a while.
  CloseMenu();
  // Set while the menu is closed, so that the picture asked for on reopening is already the slow
  // one. Without the delay the report could finish before the saving state is read.
  Responder().SetDelay(std::chrono::milliseconds(1500));
  OpenMenu();
  CaptureStderr();
  PressSaveBugReport();
  logged = test_support::LoggedFrame();
  PressSaveBugReport();  // still saving: nothing
  EXPECT_TRUE(Has(logged, "| Save Bug Report | Saving... |")) << logged;
  EXPECT_TRUE(Has(logged, "Saving...")) << logged;
  logged = FramesUntil([] { return diag::BugReportState() != diag::kBugReportSaving; });
  Responder().SetDelay(std::chrono::milliseconds(0));
  const std::string log = GetCapturedStderr();
  // Two presses went in, and one line shows that the second, made while saving, started nothing.
  EXPECT_EQ(Count(log, "[bugreport] Save Bug Report\n"), 1u) << log;
  ASSERT_EQ(diag::BugReportState(), diag::kBugReportSaved) << log;
  std::vector<fs::path> archives;
  // Takes whatever is in the folder and not just archives, so a temporary file left behind would
  // fail the count below.
  for (const auto& entry : fs::directory_iterator(deep)) archives.push_back(entry.path());
  ASSERT_EQ(archives.size(), 1u);
  const std::string saved = "Saved: " + archives[0].filename().string();
  logged = test_support::LoggedFrame();
  EXPECT_TRUE(Has(logged, "| Save Bug Report | Saved |")) << logged;
  // Makes sure of the case itself: if the full status fitted the help area, the short form checked
  // next wouldn't be due.
  ASSERT_GT(TextWidth(diag::BugReportStatus()), HelpWidth());
  EXPECT_TRUE(Has(logged, saved + "\n")) << logged;
  EXPECT_FALSE(Has(logged, "Saved to ")) << logged;
  EXPECT_TRUE(DrawnIn(kAccent, saved));

  // Failed, in a folder under a regular file: whole when it fits, the error alone when not.
  update_test::WriteFile(temp_ / "f", "not a folder\n");
  const ImU32 dimmed = ImGui::GetColorU32(ImGuiCol_TextDisabled);
  struct Failure {
    fs::path folder;
    bool fits;
  };
  // Both folders lie under the regular file, so creating them fails with "Not a directory". The
  // 200-character name makes the status too wide while staying under the usual 255-byte limit for
  // a name, which would give another error.
  for (const Failure& failure : {Failure{temp_ / "f" / "r", true},
                                 Failure{temp_ / "f" / std::string(200, 'x'), false}}) {
    SCOPED_TRACE(failure.folder.string());
    test_support::ScopedEnv named("DFMNW_BUG_REPORT_DIR", failure.folder.string().c_str());
    CaptureStderr();
    PressSaveBugReport();
    // The state left by the report before isn't the saving one either, so this wait relies on the
    // press having set the saving state already. Otherwise it would end at once on the old result.
    logged = FramesUntil([] { return diag::BugReportState() != diag::kBugReportSaving; });
    GetCapturedStderr();
    ASSERT_EQ(diag::BugReportState(), diag::kBugReportFailed);
    logged = test_support::LoggedFrame();
    EXPECT_TRUE(Has(logged, "| Save Bug Report | Failed |")) << logged;
    const std::string status = diag::BugReportStatus();
    // Ties each folder to its intended case, so a change of font or window size shows up here and
    // not as a puzzling mismatch of the line below.
    ASSERT_EQ(TextWidth(status) <= HelpWidth(), failure.fits);
    const std::string line = failure.fits ? status : "Couldn't save the bug report: Not a directory";
    EXPECT_TRUE(Has(logged, line + "\n")) << logged;
    EXPECT_TRUE(DrawnIn(dimmed, line));
    EXPECT_FALSE(DrawnIn(kAccent, line));
  }
}

// A release as the service gives it.
std::string ReleaseJson(const std::string& tag, const std::string& name, const std::string& page,
                        const std::string& body) {
  // The doubled braces are how fmt writes single ones. The values go in as they are, so they must
  // already be escaped for JSON: a line break in the body is passed as a backslash and an n.
  return fmt::format(R"({{"tag_name":"{}","name":"{}","html_url":"{}","body":"{}","draft":false,"prerelease":false}})",
                     tag, name, page, body);
}

// Child: a process where no check has run yet, through the row's five cases.
TEST_F(AdvancedPage, DISABLED_RowWordsAndHelpFromTheFirstCheckOn) {
  FocusActionRow(1);
  const std::string explanation =
      "Would ask GitHub whether a newer Vantrel: Kelvane is out; this Linux build doesn't check yet and sends "
      "nothing.";
  // Read before any check has started, as this text gives way to a result after the first one.
  // That is why the test needs a process of its own.
  std::string logged = test_support::LoggedFrame();
  EXPECT_TRUE(Has(logged, "| Check for Updates | Check |")) << logged;
  EXPECT_TRUE(Has(logged, explanation)) << logged;
  EXPECT_TRUE(Has(logged, "This version: v" + update::ThisVersion() + "\n")) << logged;

  const std::string releases(update::ReleasesPage());
  // The held transport keeps a check running until Release, which gives the test time to read the
  // "Checking..." texts. The answer it then returns is the one given to Hold.
  update::Hooks().transport.store(update_test::HoldCheck);
  struct Step {
    std::string canned;
    std::string word;
    std::string help;  // the result's line; empty: none expected
    bool accent;
  };
  const std::vector<Step> steps = {
      {update_test::CannedFile("release_v9.json"), "v9.0.0 is out",
       "v9.0.0 is available (you have v" + update::ThisVersion() + ")", true},
      {update_test::CannedFile("http_200_old.txt"), "Up to date", "", false},
      {"offline", "Failed", "", false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.word);
    const uint64_t finished = Finished();
    // The answer must be in place before StartCheck, because the check runs on its own thread and
    // may reach the transport at once.
    update_test::Hold(step.canned);
    CaptureStderr();
    // Started directly and not by pressing the row, so no dialog opens and the texts read below
    // come from the row and its help.
    update::StartCheck();
    ASSERT_TRUE(update_test::WaitEntered(1));
    logged = test_support::LoggedFrame();
    EXPECT_TRUE(Has(logged, "| Check for Updates | Checking... |")) << logged;
    // The line breaks on both sides tell the help line from the row's own "Checking..." word,
    // which stands between bars.
    EXPECT_TRUE(Has(logged, "\nChecking...\n")) << logged;
    update_test::Release();
    logged = FramesUntilCheckEnds(finished);
    GetCapturedStderr();
    // The frame in which the wait ended may have been drawn just before the result arrived, so the
    // texts are read from a new one.
    logged = test_support::LoggedFrame();
    EXPECT_TRUE(Has(logged, "| Check for Updates | " + step.word + " |")) << logged;
    const update::Status status = update::ReadStatus();
    ASSERT_TRUE(status.result);
    // Up to date shows its title, a failure its message.
    const std::string line = !step.help.empty() ? step.help
                             : status.result->kind == update::ResultKind::UpToDate ? status.result->title
                                                                                    : status.result->message;
    EXPECT_TRUE(Has(logged, line + "\n")) << logged;
    // Holds both ways: the newer release's line must be in the accent colour, and the other two
    // results must not be.
    EXPECT_EQ(DrawnIn(kAccent, line), step.accent);
  }
}

TEST(AdvancedPageChecks, RowWordsAndHelpFromTheFirstCheckOn) {
  const test_support::ChildOutput out = test_support::RunSelf(
      "AdvancedPage.DISABLED_RowWordsAndHelpFromTheFirstCheckOn", {{"DFMNW_UPDATE_URL", nullptr}});
  EXPECT_TRUE(WIFEXITED(out.status) && WEXITSTATUS(out.status) == 0) << out.text;
  // The exit status alone isn't enough, because googletest also exits 0 when its filter matches no
  // test, as it would after a rename of the child test.
  EXPECT_TRUE(Has(out.text, "[  PASSED  ] 1 test")) << out.text;
}

TEST_F(AdvancedPage, CheckingViewThenTheResultInTheReopenedDialog) {
  test_support::ScopedEnv url("DFMNW_UPDATE_URL", nullptr);
  update::Hooks().transport.store(update_test::HoldCheck);
  update_test::Hold(update_test::CannedFile("http_200_old.txt"));
  // Taken as a starting point and not expected to be 0, since earlier tests in the same process
  // may have run checks.
  const uint64_t generation = update::ReadStatus().generation;
  const uint64_t finished = Finished();
  CaptureStderr();
  PressCheckForUpdates();
  std::string logged = test_support::LoggedFrame();
  ASSERT_TRUE(update_test::WaitEntered(1));
  EXPECT_EQ(update::ReadStatus().generation, generation + 1);
  EXPECT_TRUE(DialogOpen());
  EXPECT_TRUE(update::Dialog().shown);
  EXPECT_EQ(update::Dialog().focus_key, "checking");
  EXPECT_TRUE(DialogFocusOn("Close"));
  for (const char* text : {"Checking for updates", "Asking GitHub for the newest release",
                           "It takes a few seconds at most. Only the question goes out: nothing about you or this "
                           "device.",
                           "[ Close ]", "A or B: back (the check carries on)"}) {
    EXPECT_TRUE(Has(logged, text)) << text << "\n" << logged;
  }

  // The dots count 0 to 3, changing every 30 frames of 1/60 s.
  std::vector<int> dots;
  // 150 frames of 1/60 s are 2.5 seconds, or five spans of 30 frames. The check is held all the
  // while, so the checking view stays.
  for (int frame = 0; frame < 150; ++frame) {
    logged = test_support::LoggedFrame();
    const std::size_t at = logged.find("Asking GitHub for the newest release");
    ASSERT_NE(at, std::string::npos);
    const std::size_t end = logged.find('\n', at);
    // Whatever stands between the sentence and the line's end is counted as dots, so other text
    // added there would upset the counts.
    dots.push_back(static_cast<int>(end - at - std::string("Asking GitHub for the newest release").size()));
  }
  std::vector<int> runs;
  // Goes one step past the last frame so that the final run is stored too. The run is set to 0 and
  // the loop's own step makes it 1 again. Dots of 1, 1, 2 give runs of 2 and 1, and the change
  // from 1 to 2 passes the check, as does 3 back to 0.
  for (std::size_t i = 1, run = 1; i <= dots.size(); ++i, ++run) {
    if (i < dots.size() && dots[i] == dots[i - 1]) continue;
    if (i < dots.size()) EXPECT_EQ(dots[i], (dots[i - 1] + 1) % 4);
    runs.push_back(static_cast<int>(run));
    run = 0;
  }
  // The first and last runs may be cut off by where the counting began and ended, so their lengths
  // aren't checked. Four runs leave at least two whole ones to compare with 30.
  ASSERT_GE(runs.size(), 4u);
  for (std::size_t i = 1; i + 1 < runs.size(); ++i) EXPECT_EQ(runs[i], 30);

  // Esc closes it, not the menu; the check carries on. Pressed again while it runs, the row
  // only reopens it.
  test_support::PressKey(SDL_SCANCODE_ESCAPE);
  EXPECT_FALSE(DialogOpen());
  EXPECT_FALSE(update::Dialog().shown);
  EXPECT_TRUE(ui::IsSettingsOpen());
  PressCheckForUpdates();
  logged = test_support::LoggedFrame();
  EXPECT_TRUE(DialogOpen());
  EXPECT_TRUE(Has(logged, "Checking for updates")) << logged;
  // Still one above the start: the second press opened the dialog on the running check and began
  // no other.
  EXPECT_EQ(update::ReadStatus().generation, generation + 1);
  update_test::Release();
  logged = FramesUntilCheckEnds(finished);
  logged = test_support::LoggedFrame();
  const std::string log = GetCapturedStderr();
  EXPECT_EQ(update_test::Entered(), 1);
  // The line is logged for each press, also for the one that started no check, while the transport
  // was entered once.
  EXPECT_EQ(Count(log, "[update] Check for Updates pressed\n"), 2u) << log;
  ExpectResultView(logged, update::ResultKind::UpToDate, {"A or B: back\n"}, {"Try again", "Releases: "});
  // Open while it ended: the dialog shows the result, no toast does.
  EXPECT_TRUE(update_test::TakeToasts().empty());

  test_support::PressKey(SDL_SCANCODE_RETURN);  // OK
  EXPECT_FALSE(DialogOpen());
  EXPECT_FALSE(update::Dialog().shown);
}

TEST_F(AdvancedPage, ACheckThatEndsAfterTheDialogClosedToasts) {
  test_support::ScopedEnv url("DFMNW_UPDATE_URL", nullptr);
  update::Hooks().transport.store(update_test::HoldCheck);
  update_test::Hold(update_test::CannedFile("http_200_old.txt"));
  const uint64_t finished = Finished();
  CaptureStderr();
  PressCheckForUpdates();
  test_support::LoggedFrame();
  ASSERT_TRUE(update_test::WaitEntered(1));
  ASSERT_TRUE(DialogOpen());
  test_support::PressKey(SDL_SCANCODE_ESCAPE);
  ASSERT_FALSE(DialogOpen());
  // Released only after the dialog is known to be closed. If the check ended with the dialog still
  // open, its result would be shown there and the toast expected below wouldn't come.
  update_test::Release();
  ASSERT_TRUE(update_test::WaitUntil([&] { return Finished() > finished; }));
  GetCapturedStderr();
  EXPECT_EQ(update_test::TakeToasts().size(), 1u);
}

TEST_F(AdvancedPage, UnavailableOnTheLinuxRoad) {
  // With no canned file named and no transport in the hook, the check takes the way it has in the
  // program itself.
  test_support::ScopedEnv url("DFMNW_UPDATE_URL", nullptr);
  const uint64_t finished = Finished();
  CaptureStderr();
  PressCheckForUpdates();
  std::string logged = FramesUntilCheckEnds(finished);
  logged = test_support::LoggedFrame();
  GetCapturedStderr();
  ExpectResultView(logged, update::ResultKind::Unavailable,
                   {"isn't available on Linux yet", "Releases: " + std::string(update::LatestReleasePage()) + "\n",
                    "A or B: back\n"},
                   {"Try again"});
  // Whether this check toasts depends on whether it ended before the dialog's first frame, so the
  // toasts are dropped here without being counted.
  update_test::TakeToasts();
}

TEST_F(AdvancedPage, AFailureOffersTryAgainWhichChecksAnew) {
  const std::string offline = Canned("offline.txt", "offline\n");
  test_support::ScopedEnv url("DFMNW_UPDATE_URL", offline.c_str());
  uint64_t finished = Finished();
  CaptureStderr();
  PressCheckForUpdates();
  std::string logged = FramesUntilCheckEnds(finished);
  logged = test_support::LoggedFrame();
  // Reading the log also ends the capture, so a new one is started below before the second check.
  const std::vector<std::string> lines = update_test::UpdateLines(GetCapturedStderr());
  ExpectResultView(logged, update::ResultKind::NoConnection,
                   {"[ Try again ]", "D-pad: choose   A: select   B: back\n"}, {"Releases: "});
  const update::Status status = update::ReadStatus();
  // The press, then the check's one result line.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[update] Check for Updates pressed");
  EXPECT_TRUE(update_test::IsCheckLine(lines[1], status.result->log_line, " from the file " + offline)) << lines[1];
  CaptureStderr();

  // Right to "Try again", then A: a new check, and the dialog stays in its checking view.
  update::Hooks().transport.store(update_test::HoldCheck);
  // The variable must be unset for the held transport to be asked. With the offline file still
  // named, the second check could end before its checking view is read.
  test_support::ScopedEnv held("DFMNW_UPDATE_URL", nullptr);
  update_test::Hold("offline");
  test_support::PressKey(SDL_SCANCODE_RIGHT);
  EXPECT_TRUE(DialogFocusOn("Try again"));
  // Read again because the first check has already raised the count. With the old value the wait
  // below would end at once.
  finished = Finished();
  test_support::PressKey(SDL_SCANCODE_RETURN);
  ASSERT_TRUE(update_test::WaitEntered(1));
  EXPECT_EQ(update::ReadStatus().generation, status.generation + 1);
  logged = test_support::LoggedFrame();
  EXPECT_TRUE(DialogOpen());
  EXPECT_TRUE(Has(logged, "Checking for updates")) << logged;
  EXPECT_TRUE(DialogFocusOn("Close"));
  update_test::Release();
  logged = FramesUntilCheckEnds(finished);
  logged = test_support::LoggedFrame();
  GetCapturedStderr();
  EXPECT_TRUE(Has(logged, "[ Try again ]")) << logged;
  EXPECT_TRUE(DialogFocusOn("OK"));
  update_test::TakeToasts();
}

// The notes region of the dialog.
const ImGuiWindow* NotesWindow() {
  for (const ImGuiWindow* window : GImGui->Windows) {
    // ImGui keeps a window in its list after it is no longer drawn, so without the Active test a
    // notes region from an earlier dialog could be returned.
    if (window->ParentWindow != nullptr && std::string(window->ParentWindow->Name) == kPopup &&
        (window->Flags & ImGuiWindowFlags_ChildWindow) != 0 && window->Active) {
      return window;
    }
  }
  return nullptr;
}

// The runs of dark modules in the rows of the dialog's QR grid.
std::size_t DarkRuns() {
  const update::DialogState& code = update::Dialog();
  std::size_t runs = 0;
  for (int row = 0; row < code.qr_size; ++row) {
    for (int column = 0; column < code.qr_size; ++column) {
      const std::size_t at = static_cast<std::size_t>(row) * code.qr_size + column;
      // A run starts at a dark module that is first in its row or has a light one on its left, so
      // a row of 1 1 0 1 has two. The column test also keeps a row from being joined to the end of
      // the one before.
      runs += code.qr_modules[at] != 0 && (column == 0 || code.qr_modules[at - 1] == 0);
    }
  }
  return runs;
}

// The black rectangles (four vertices each) the dialog drew.
std::size_t BlackRectangles() {
  const ImGuiWindow* popup = ImGui::FindWindowByName(kPopup);
  if (popup == nullptr) return 0;
  std::size_t black = 0;
  // Counts opaque black in the popup's own draw list. The notes are a child window with a list of
  // their own and don't add to it. Anything else drawn in pure black in the popup would, and the
  // comparison with DarkRuns would fail.
  for (const ImDrawVert& vertex : popup->DrawList->VtxBuffer) black += vertex.col == IM_COL32(0, 0, 0, 255);
  return black / 4;
}

TEST_F(AdvancedPage, NewerReleaseViews) {
  // Set for the whole test, because each case below presses "Open download page".
  test_support::ScopedEnv no_browser("DFMNW_TEST_NO_BROWSER", "1");
  const std::string releases(update::ReleasesPage());
  std::string many;
  // Long enough that the notes get cut and the region scrolls, which the last case needs. The
  // doubled backslash leaves an escaped line break for the JSON.
  for (int i = 0; i < 200; ++i) many += fmt::format("- change number {}\\n", i);
  const struct {
    const char* what;
    const char* name;  // "{}" the version
    std::string body;
    bool name_line;
    const char* notes_text;  // a text the notes show
    bool cut;
  } cases[] = {
      {"named v and its version", "v{}", "## Fixes\\n\\n- one", false, "Fixes", false},
      {"named by its version", "{}", "Plain words.", false, "Plain words.", false},
      {"a name of its own", "The {} one", "- one", true, "one", false},
      {"no notes", "v{}", "", false, "This release has no notes.", false},
      {"cut notes", "v{}", many, false, "change number 1", true},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new version for each case, 9.0.1 to 9.0.5, gives each its own page. The code is therefore
    // made anew, and the log must show exactly one for the case.
    const std::string version = fmt::format("9.0.{}", ++index);
    const std::string page = releases + "tag/v" + version;
    // The format comes from the table at run time, so fmt has to be told not to check it while
    // compiling. In the third case "The {} one" becomes "The 9.0.3 one".
    const std::string name = fmt::format(fmt::runtime(c.name), version);
    test_support::ScopedEnv url("DFMNW_UPDATE_URL",
                                Canned("release.json", ReleaseJson("v" + version, name, page, c.body)).c_str());
    const uint64_t finished = Finished();
    CaptureStderr();
    PressCheckForUpdates();
    std::string logged = FramesUntilCheckEnds(finished);
    std::string all;
    for (int frame = 0; frame < 3; ++frame) all += logged = test_support::LoggedFrame();
    const update::Status status = update::ReadStatus();
    ASSERT_TRUE(status.result);
    ASSERT_EQ(status.result->kind, update::ResultKind::UpdateAvailable);
    EXPECT_EQ(status.result->notes_cut, c.cut);
    for (const std::string& text :
         {status.result->title, status.result->message, std::string(c.notes_text), "Download page: " + page,
          std::string("No browser? Point a phone's camera at the code."), std::string("[ Open download page ]"),
          std::string("[ Close ]"), std::string("D-pad: scroll, choose   A: select   B: back")}) {
      EXPECT_TRUE(Has(logged, text)) << text << "\n" << logged;
    }
    // The release's name gets a line when it says more than the version does: "v9.0.1" and "9.0.2"
    // get none, "The 9.0.3 one" does.
    EXPECT_EQ(Has(logged, "\n" + name + "\n"), c.name_line) << logged;
    EXPECT_EQ(Has(logged, "The rest is on the download page.\n"), c.cut) << logged;
    if (c.cut) {
      EXPECT_LT(logged.find(status.result->notes.back().text), logged.find("The rest is on the download page."));
    }
    EXPECT_EQ(update::Dialog().focus_key, "available " + version);
    EXPECT_TRUE(DialogFocusOn("Open download page"));
    EXPECT_EQ(update::Dialog().qr_text, page);
    EXPECT_GT(update::Dialog().qr_size, 0);
    EXPECT_EQ(BlackRectangles(), DarkRuns()) << "one black rectangle for each run of dark modules in a row";

    // Held down and up scroll the notes by half a line a frame.
    if (c.cut) {
      const ImGuiWindow* notes = NotesWindow();
      ASSERT_NE(notes, nullptr);
      EXPECT_EQ(notes->Scroll.y, 0.0f);
      test_support::KeyDown(SDL_SCANCODE_DOWN);
      for (int frame = 0; frame < 10; ++frame) test_support::LoggedFrame();
      test_support::KeyUp(SDL_SCANCODE_DOWN);
      test_support::LoggedFrame();
      const float line = ImGui::GetTextLineHeightWithSpacing();
      // Ten frames at half a line are five lines. The tolerance of one line allows for two frames
      // more or fewer around the key's press and release.
      EXPECT_NEAR(notes->Scroll.y, 10 * line / 2, line);
      // The held key moved the notes and left the focus on the button, so a press of A still opens
      // the page.
      EXPECT_TRUE(DialogFocusOn("Open download page"));
      test_support::KeyDown(SDL_SCANCODE_UP);
      // Twice as many frames up as down, so the scrolling reaches the top and stops there, which
      // allows the exact 0 below.
      for (int frame = 0; frame < 20; ++frame) test_support::LoggedFrame();
      test_support::KeyUp(SDL_SCANCODE_UP);
      test_support::LoggedFrame();
      EXPECT_EQ(notes->Scroll.y, 0.0f);
    }

    Tap(SDL_SCANCODE_RETURN);  // Open download page, with the browser kept shut
    // Opening the page leaves the dialog up, so it takes the Escape that follows to close it.
    EXPECT_TRUE(DialogOpen());
    Tap(SDL_SCANCODE_ESCAPE);
    EXPECT_FALSE(DialogOpen());
    const std::string log = GetCapturedStderr();
    // The code is made once for the page, whatever the frames since.
    EXPECT_EQ(Count(log, "[update] QR code of "), 1u) << log;
    EXPECT_EQ(Count(log, fmt::format("[update] QR code of {}: version ", page)), 1u) << log;
    EXPECT_EQ(Count(log, fmt::format("[update] Open download page: {} (DFMNW_TEST_NO_BROWSER: not opened)\n", page)),
              1u)
        << log;
    update_test::TakeToasts();
  }
}

TEST_F(AdvancedPage, TheMenuClosingOrReopeningForgetsTheDialog) {
  test_support::ScopedEnv url("DFMNW_UPDATE_URL", nullptr);
  update::Hooks().transport.store(update_test::HoldCheck);
  // The closed menu comes first because that pass opens it again at its end, which leaves the
  // second pass a menu with the focus on its first row.
  for (const bool reopen : {false, true}) {
    SCOPED_TRACE(reopen ? "reopened" : "closed");
    update_test::Hold(update_test::CannedFile("http_200_old.txt"));
    const uint64_t finished = Finished();
    CaptureStderr();
    PressCheckForUpdates();
    ASSERT_TRUE(update_test::WaitEntered(1));
    ASSERT_TRUE(DialogOpen());
    ASSERT_TRUE(update::Dialog().shown);
    if (reopen) {
      // Called on its own while the menu is open, so the reset is seen to forget the dialog
      // without help from closing.
      ui::ResetSettingsMenu();  // what opening the menu does first
    } else {
      CloseMenu();
    }
    EXPECT_FALSE(update::Dialog().shown);
    // A request left standing would bring the dialog back on the next frame, which the checks
    // after the drawn frame below would catch.
    EXPECT_FALSE(update::Dialog().open_request);
    // The check's dialog flag went with them: its end is a toast.
    update_test::Release();
    ASSERT_TRUE(update_test::WaitUntil([&] { return Finished() > finished; }));
    GetCapturedStderr();
    EXPECT_EQ(update_test::TakeToasts().size(), 1u);
    // Also zeroes focused_row_, without which the next press would skip the way down to the row.
    if (!reopen) OpenMenu();
    test_support::LoggedFrame();
    EXPECT_FALSE(DialogOpen());
    EXPECT_FALSE(update::Dialog().shown);
  }
}

TEST_F(AdvancedPage, AboutLinesHoldTheBuildLineAndTheNotice) {
  const std::string logged = test_support::LoggedFrame();
  // The line break at the end makes sure that nothing follows the build line on its own line.
  EXPECT_TRUE(Has(logged, std::string("Vantrel: Kelvane ") + build::BuildLine() + "\n")) << logged;
  EXPECT_TRUE(Has(logged, "The game's data is not included")) << logged;
  EXPECT_TRUE(Has(logged, "Roboto")) << logged;
}

}  // namespace
