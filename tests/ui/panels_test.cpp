// The UI's panels without a GPU: notices, the start-up error screen, What's new with its
// Markdown lines, and the performance overlay. Text is read back through ImGui's log.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "runtime/kernel/xam_listeners.h"
#include "settings/load.h"
#include "settings/store.h"
#include "tests/settings/file_fixture.h"
#include "tests/support/headless_ui.h"
#include "ui/imgui_shim.h"
#include "ui/markdown_lines.h"
#include "ui/notice.h"
#include "ui/perf_overlay.h"
#include "ui/startup_error.h"
#include "ui/testing.h"
#include "ui/ui_events.h"
#include "ui/whats_new.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Writes the parsed lines as one string, a letter per line and then its text, so a table row can
// hold a whole result. "# Head\n\n- a" becomes "H:Head | S | B:a"; a line with empty text, such as
// a spacer, is its letter alone.
std::string Shape(const std::vector<ui::StyledLine>& lines) {
  std::string shape;
  for (const ui::StyledLine& line : lines) {
    if (!shape.empty()) shape += " | ";
    // The style's numeric value picks the letter, so paragraph, bullet, heading and spacer must
    // keep the values 0 to 3 in that order. Reordering the enum changes the expected strings here
    // and in TheBuiltInNotes.
    shape += "PBHS"[line.style];
    if (!line.text.empty()) shape += ":" + line.text;
  }
  return shape;
}

// Each row is a whole document, since what a line becomes depends on those before it: "more"
// continues a paragraph after "Text" but would start one right after a heading.
TEST(MarkdownLines, TheSubsetsCases) {
  const struct {
    const char* name;
    const char* markdown;
    const char* shape;
  } cases[] = {
      {"one number sign", "# Word", "H:Word"},
      {"two number signs", "## Word", "H:Word"},
      {"seven number signs", "####### Word", "H:Word"},
      {"a number sign right before the word", "#word", "H:word"},
      {"only number signs", "###", "H"},
      {"a hyphen right before a word", "-word", "P:-word"},
      {"a hyphen and a space alone", "- ", "B"},
      {"an asterisk bullet", "* item", "B:item"},
      {"a plus sign is no bullet", "+ word", "P:+ word"},
      {"bold and backticks dropped, a lone asterisk kept", "**bold** and `code` a * b", "P:bold and code a * b"},
      {"blank lines before the first element ignored", "\n  \n\nText", "P:Text"},
      {"one blank line between paragraphs", "One\n\nTwo", "P:One | S | P:Two"},
      {"several blank lines are one spacer", "One\n\n \n\nTwo", "P:One | S | P:Two"},
      {"two lines joined", "One\nTwo", "P:One Two"},
      {"an indented line joins its bullet", "- Item\n  more", "B:Item more"},
      {"consecutive bullets without a spacer", "- a\n- b", "B:a | B:b"},
      {"a line after a heading starts a paragraph", "# Head\nText\nmore", "H:Head | P:Text more"},
      {"a heading, a blank, a bullet", "# Head\n\n- a", "H:Head | S | B:a"},
      {"trailing blank lines give no spacer", "Text\n\n\n", "P:Text"},
      {"Windows line ends", "# Head\r\n\r\n- a\r\n  b\r\nc\r\n", "H:Head | S | B:a b c"},
      {"markers of a continuation line dropped too", "One\n**two** `x`", "P:One two x"},
      {"nothing", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Shape(ui::ParseMarkdownLines(c.markdown)), c.shape);
  }
}

TEST(MarkdownLines, TheBuiltInNotes) {
  const std::string text = ui::WhatsNewText();
  // The exact size pins the built-in text: an edit to the notes has to change this number, and the
  // styles below if it adds or removes a line.
  EXPECT_EQ(text.size(), 1387u);
  const std::vector<ui::StyledLine> lines = ui::ParseMarkdownLines(text);
  std::string styles;
  for (const ui::StyledLine& line : lines) styles += "PBHS"[line.style];
  EXPECT_EQ(styles, "HSBSHSBB");
  // Stops the test before the indexing below could run past the end. By the styles above, 0 and 4
  // are the two headings and 2 is the first bullet.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0].text, "What's new");
  EXPECT_EQ(lines[4].text, "Fixes");
  // rfind with position 0 can match only at the start, which makes this a prefix check.
  EXPECT_EQ(lines[2].text.rfind("Controller remapping: Settings > Controls > Controller", 0), 0u) << lines[2].text;
  // A controller row's wait ends on Start or Esc; Back is an input it binds, so the notes
  // must not offer it as the way out.
  EXPECT_NE(lines[2].text.find("Start or Esc cancels"), std::string::npos) << lines[2].text;
  EXPECT_EQ(lines[2].text.find("Back cancels"), std::string::npos) << lines[2].text;
  for (const ui::StyledLine& line : lines) EXPECT_EQ(line.text.find_first_of("*`\n"), std::string::npos) << line.text;
}

// The UI's clock stands still in these tests: on a loaded machine the mouse cursor's 2 s of
// stillness would otherwise end in the middle of one and add its line to what it reads.
uint64_t StillTicksNs() { return 100'000'000'000; }

// Gives each test freshly loaded settings, a headless UI and a registered listener that records
// the notifications the UI sends.
class UiPanels : public settings_test::SettingsFileTest {
 protected:
  void SetUp() override {
    SettingsFileTest::SetUp();
    // Loading may print to stderr. Its output is captured and dropped here, so the tests' own
    // captures hold only what the UI says.
    CaptureStderr();
    settings::Load();
    GetCapturedStderr();
    // The still clock is in place before the UI starts, so the UI reads no real time in between.
    ui::SetTicksClockForTesting(&StillTicksNs);
    ui::ResetEventsForTesting();
    ASSERT_NO_FATAL_FAILURE(test_support::StartHeadlessUi());
    ui::shim::SetFrameStepForTesting(1.0 / 60);
    // The registry holds a bare pointer to listener_, so the entry must go before the fixture is
    // destroyed. The lock is held to the end of SetUp.
    std::lock_guard lock(kernel::ListenerMutex());
    kernel::ListenerRegistry().insert(&listener_);
  }
  // Takes SetUp apart in reverse: the listener goes first, then the UI, then the test clocks. The
  // inner scope gives the listener lock back before Shutdown runs. gtest also calls this after a
  // fatal failure in SetUp, when the listener may not have been registered.
  void TearDown() override {
    {
      std::lock_guard lock(kernel::ListenerMutex());
      kernel::ListenerRegistry().erase(&listener_);
    }
    ui::Shutdown();
    ui::ResetFrameTimesForTesting(nullptr);
    ui::SetTicksClockForTesting(nullptr);
    SettingsFileTest::TearDown();
  }
  // The notifications the UI sent, as "id/parameter".
  std::vector<std::string> TakeNotifications() {
    std::vector<std::string> sent;
    std::lock_guard lock(kernel::ListenerMutex());
    for (const kernel::QueuedNotification& n : listener_.queue) {
      sent.push_back(std::to_string(n.id) + "/" + std::to_string(n.parameter));
    }
    // Emptying the queue makes each call return only what arrived since the last one. Tests also
    // call this just to drop notifications they don't want to count.
    listener_.queue.clear();
    return sent;
  }
  static std::string LoggedFrame() { return test_support::LoggedFrame(); }
  // ImGui keeps a window's record after the window stops being drawn, so this also finds the panel
  // of a screen that has already closed. It returns null for a name that was not drawn in the
  // current context.
  static const ImGuiWindow* Window(const char* name) { return ImGui::FindWindowByName(name); }
  XamListener listener_{1};
};


// --- Notices ----------------------------------------------------------------------------------

TEST_F(UiPanels, ANoticeIsRefusedSilentlyWhileItCantShow) {
  // Goes through three states that refuse a notice: the settings menu open, another screen up, and
  // the UI shut down. A refusal returns false and leaves no log line, no notification and no
  // callback.
  int called = 0;
  auto on_close = [&](const char*) { ++called; };
  ui::OpenSettings();
  // Opening and closing the menu sends notifications of its own. They are dropped here and after
  // CloseSettings, so the empty check further down speaks only of the refused notices.
  TakeNotifications();
  CaptureStderr();
  EXPECT_FALSE(ui::ShowNotice("Menu", "open", on_close));
  ui::CloseSettings();
  TakeNotifications();
  ui::SetScreen([] {});
  EXPECT_FALSE(ui::ShowNotice("Screen", "up", on_close));
  ui::SetScreen(nullptr);
  ui::Shutdown();
  EXPECT_FALSE(ui::ShowNotice("UI", "not ready", on_close));
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(called, 0);
  EXPECT_TRUE(TakeNotifications().empty());

  // Tried again once the menu closed, it shows.
  ASSERT_NO_FATAL_FAILURE(test_support::StartHeadlessUi());
  ui::OpenSettings();
  // The refused call must leave nothing behind: the same notice is accepted once the menu has
  // closed.
  EXPECT_FALSE(ui::ShowNotice("Again", "later", on_close));
  ui::CloseSettings();
  TakeNotifications();
  CaptureStderr();
  EXPECT_TRUE(ui::ShowNotice("Again", "later", on_close));
  EXPECT_EQ(GetCapturedStderr(), "[ui] notice \"Again\": later\n");
  EXPECT_TRUE(ui::WantsControls());
  // Notification 9 with parameter 1 goes out when a notice opens; the tests below see 9 with 0
  // when it closes.
  EXPECT_EQ(TakeNotifications(), std::vector<std::string>{"9/1"});
}

TEST_F(UiPanels, EachWayOfClosingANoticeSaysItsWord) {
  const struct {
    const char* name;
    SDL_Scancode key;  // SDL_SCANCODE_UNKNOWN: the gamepad key below
    ui::shim::Key pad;
    const char* word;
  } cases[] = {
      {"Enter on the focused OK", SDL_SCANCODE_RETURN, {}, "OK"},
      {"Space on the focused OK", SDL_SCANCODE_SPACE, {}, "OK"},
      {"Escape", SDL_SCANCODE_ESCAPE, {}, "B or Esc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> order;
    // The callback takes the queued notifications before it adds its own entry, so the list shows
    // what came first. The expected order means that the closing 9/0 is sent and the screen
    // cleared before the callback runs, which is what lets a callback show another notice.
    ASSERT_TRUE(ui::ShowNotice("Title", "Text", [&](const char* how) {
      for (const std::string& n : TakeNotifications()) order.push_back(n);
      order.push_back(std::string("callback ") + how);
      order.push_back(ui::HasScreen() ? "screen still set" : "screen cleared");
    }));
    // Enter and Space act on the focused button, so the notice gets two frames for the focus to
    // settle on OK before a key is pressed.
    ui::DrawFrame();
    ui::DrawFrame();
    // Any other key leaves it up.
    test_support::PressKey(SDL_SCANCODE_Q);
    EXPECT_TRUE(ui::HasScreen());
    CaptureStderr();
    test_support::PressKey(c.key);
    const std::string log = GetCapturedStderr();
    EXPECT_EQ(log, std::string("[ui] notice \"Title\" closed (") + c.word + ")\n");
    EXPECT_EQ(order, (std::vector<std::string>{"9/1", "9/0", std::string("callback ") + c.word, "screen cleared"}));
    EXPECT_FALSE(ui::HasScreen());
    EXPECT_FALSE(ui::WantsControls());
  }
}

TEST_F(UiPanels, TheGamepadsBAndStartCloseANotice) {
  // The pad is a local and is destroyed when the test body ends, before TearDown. That is why the
  // body shuts the UI down itself as its last step.
  test_support::TestPad pad;
  ASSERT_NO_FATAL_FAILURE(test_support::AttachTestPad(pad, "panels test pad"));
  SDL_Joystick* joystick = pad.joystick;
  // SDL applies a virtual button's new state only at the next SDL_JoystickUpdate, so each frame
  // updates the joystick first and the UI then sees the change.
  auto frame = [] {
    SDL_JoystickUpdate();
    ui::DrawFrame();
  };
  const struct {
    SDL_GameControllerButton button;
    const char* word;
  } cases[] = {{SDL_CONTROLLER_BUTTON_B, "B or Esc"}, {SDL_CONTROLLER_BUTTON_START, "Start"}, {SDL_CONTROLLER_BUTTON_A, "OK"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    std::string word;
    ASSERT_TRUE(ui::ShowNotice("Pad", "Text", [&](const char* how) { word = how; }));
    frame();
    frame();
    // The controller button's enum value is used as the joystick's button index, so the test pad's
    // mapping has to number its buttons the same way.
    ASSERT_EQ(SDL_JoystickSetVirtualButton(joystick, c.button, 1), 0);
    frame();
    // The button is released and two more frames are drawn, so the next case starts with nothing
    // held and its press is seen as new.
    SDL_JoystickSetVirtualButton(joystick, c.button, 0);
    frame();
    frame();
    EXPECT_EQ(word, c.word);
    EXPECT_FALSE(ui::HasScreen());
  }
  ui::Shutdown();  // lets go of the controller it opened
}

TEST_F(UiPanels, ANoticeShownFromTheFirstOnesCallbackTakesTheNextFrameWithItsOwnFocus) {
  std::vector<std::string> words;
  // The second notice is accepted because the first one's screen is already cleared when its
  // callback runs.
  ASSERT_TRUE(ui::ShowNotice("First", "one", [&](const char* how) {
    words.push_back(std::string("first ") + how);
    EXPECT_TRUE(ui::ShowNotice("Second", "two", [&](const char* how2) { words.push_back(std::string("second ") + how2); }));
  }));
  ui::DrawFrame();
  ui::DrawFrame();
  test_support::PressKey(SDL_SCANCODE_ESCAPE);
  // Only the first notice has closed: the Escape press that ended it must not carry over and close
  // the second one as well.
  ASSERT_EQ(words, std::vector<std::string>{"first B or Esc"});
  ASSERT_NE(ui::CurrentNoticeForTesting(), nullptr);
  EXPECT_EQ(ui::CurrentNoticeForTesting()->title, "Second");
  EXPECT_FALSE(ui::CurrentNoticeForTesting()->focus_pending);  // drawn in the frame the key went up
  // In order: the first notice opens, the first closes, the second opens.
  EXPECT_EQ(TakeNotifications(), (std::vector<std::string>{"9/1", "9/0", "9/1"}));
  // Its own focus: Enter reaches its OK.
  test_support::PressKey(SDL_SCANCODE_RETURN);
  EXPECT_EQ(words, (std::vector<std::string>{"first B or Esc", "second OK"}));
}

// SetScreen swaps the notice out directly instead of closing it, so there is no log line, no 9/0
// and no callback. A caller that waits for the callback gets no word in this case.
TEST_F(UiPanels, ANoticeReplacedByAnotherScreenGoesWithoutItsCallback) {
  int called = 0;
  ASSERT_TRUE(ui::ShowNotice("Gone", "text", [&](const char*) { ++called; }));
  ui::DrawFrame();
  TakeNotifications();
  CaptureStderr();
  ui::SetScreen([] {});
  ui::DrawFrame();
  ui::SetScreen(nullptr);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(called, 0);
  EXPECT_TRUE(TakeNotifications().empty());
  EXPECT_EQ(ui::CurrentNoticeForTesting(), nullptr);
}

// The panel is 640 x scale wide where that fits. On the 400 wide window it doesn't, and the panel
// takes the width less a margin: 400 - 32 = 368.
TEST_F(UiPanels, ANoticesWidthAndItsTextsDrawnAsTheyAre) {
  const struct {
    int width, height;
    float panel;  // 0: 640 x scale
  } cases[] = {{400, 720, 368}, {1920, 1080, 0}, {1280, 720, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    ui::Shutdown();
    ASSERT_NO_FATAL_FAILURE(test_support::StartHeadlessUi(c.width, c.height));
    // The texts hold printf conversions on purpose. Used as a format string they would read
    // arguments that don't exist, and "%%" would come out as "%"; the checks below want each
    // character unchanged.
    ASSERT_TRUE(ui::ShowNotice("Title %d %s", "Text %d%% %s", nullptr));
    std::string logged;
    // An ImGui window needs some frames to settle its size and position, so only the last of the
    // three logs is kept.
    for (int i = 0; i < 3; ++i) logged = LoggedFrame();
    EXPECT_NE(logged.find("Title %d %s"), std::string::npos) << logged;
    EXPECT_NE(logged.find("Text %d%% %s"), std::string::npos) << logged;
    EXPECT_NE(logged.find("A or B: close"), std::string::npos) << logged;
    const ImGuiWindow* window = Window("Notice");
    ASSERT_NE(window, nullptr);
    EXPECT_FLOAT_EQ(window->Size.x, c.panel != 0 ? c.panel : 640 * ui::Scale());
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // The panel's centre must match the work area's; one pixel of tolerance leaves room for
    // rounded positions.
    EXPECT_NEAR(window->Pos.x + window->Size.x / 2, viewport->WorkPos.x + viewport->WorkSize.x / 2, 1);
    EXPECT_NEAR(window->Pos.y + window->Size.y / 2, viewport->WorkPos.y + viewport->WorkSize.y / 2, 1);
    ui::SetScreen(nullptr);
  }
}

// --- The start-up error screen ------------------------------------------------------------------

TEST_F(UiPanels, TheStartupErrorScreenWithoutAUiReturnsAtOnce) {
  ui::Shutdown();
  int pumps = 0;
  CaptureStderr();
  // This pump would go on for ever, as it returns true each time. A count of 0 shows that the call
  // returns before its first pass when there is no UI.
  ui::RunStartupError("Title", {"line"}, "note", [&] { return ++pumps, true; });
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(pumps, 0);
}

TEST_F(UiPanels, TheStartupErrorScreenClosesByQuitBEscStartOrThePump) {
  const struct {
    const char* name;
    SDL_Scancode key;  // on the fourth pass; UNKNOWN: the pump ends then
  } cases[] = {
      {"Enter on the focused Quit", SDL_SCANCODE_RETURN},
      {"Escape", SDL_SCANCODE_ESCAPE},
      {"the window closes", SDL_SCANCODE_UNKNOWN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int pumps = 0;
    bool notified = false;
    // Stands in for the program's loop, run once per pass. The first three passes draw, so the
    // focus settles on Quit; the fourth presses the key, or returns false as a closed window
    // would.
    auto pump = [&] {
      ++pumps;
      if (pumps == 4 && c.key == SDL_SCANCODE_UNKNOWN) return false;
      if (pumps == 4) {
        test_support::PressKey(c.key);
      } else {
        ui::DrawFrame();
      }
      notified |= !TakeNotifications().empty();
      // The limit of 20 only keeps a screen that ignores its key from hanging the test; the check
      // for exactly 4 passes then fails.
      return pumps < 20;
    };
    CaptureStderr();
    ui::RunStartupError("Can't start here", {"First.", "Second."}, "", pump);
    EXPECT_EQ(GetCapturedStderr(),
              "[ui] showing \"Can't start here\" (until it is closed)\n[ui] \"Can't start here\" closed\n");
    EXPECT_EQ(pumps, 4);
    EXPECT_FALSE(ui::HasScreen());
    // Unlike a notice, this screen sends no notification while it is up.
    EXPECT_FALSE(notified);
  }
}

TEST_F(UiPanels, TheStartupErrorScreensTextsAndHeight) {
  // A run of 400 letters without a space has no word break and must wrap inside the panel. Ten of
  // them are far taller than a 400 high window, which forces the height limit and the scrollbar.
  const std::string long_line(400, 'w');
  const struct {
    const char* name;
    std::vector<std::string> lines;
    std::string note;
    int width, height;
    bool capped;
  } cases[] = {
      {"no lines, no note", {}, "", 1280, 720, false},
      {"two lines and a note", {"First %d line.", "Second line."}, "A note %s.", 1280, 720, false},
      {"ten long lines on a small window", std::vector<std::string>(10, long_line), "", 640, 400, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui::Shutdown();
    ASSERT_NO_FATAL_FAILURE(test_support::StartHeadlessUi(c.width, c.height));
    std::string logged;
    int pumps = 0;
    // Returns true three times and false on the fourth pass, which ends the screen, so logged
    // holds the fourth frame.
    ui::RunStartupError("The title", c.lines, c.note, [&] {
      logged = LoggedFrame();
      return ++pumps < 4;
    });
    EXPECT_NE(logged.find("The title"), std::string::npos) << logged;
    EXPECT_NE(logged.find("Quit"), std::string::npos) << logged;
    for (const std::string& line : c.lines) EXPECT_NE(logged.find(line), std::string::npos) << logged;
    if (!c.note.empty()) EXPECT_NE(logged.find(c.note), std::string::npos) << logged;
    const ImGuiWindow* window = Window("Can't start");
    ASSERT_NE(window, nullptr);
    const float s = ui::Scale();
    // The panel may fill the work area's height less 32 x scale. The capped case has to reach
    // exactly that and scroll; the others must stay below it.
    const float limit = ImGui::GetMainViewport()->WorkSize.y - 32 * s;
    EXPECT_FLOAT_EQ(window->Size.x, std::min(760 * s, ImGui::GetMainViewport()->WorkSize.x - 32 * s));
    if (c.capped) {
      EXPECT_FLOAT_EQ(window->Size.y, limit);
      EXPECT_TRUE(window->ScrollbarY);
    } else {
      EXPECT_LT(window->Size.y, limit);
    }
  }
}

// --- What's new -------------------------------------------------------------------------------

TEST_F(UiPanels, WhatsNewWithoutAUiSaysSo) {
  ui::Shutdown();
  CaptureStderr();
  // Shown without a UI, the screen explains itself in the log, where a refused notice stays
  // silent.
  ui::ShowWhatsNew("1.2.3");
  EXPECT_EQ(GetCapturedStderr(), "[ui] What's new: no UI to show it in\n");
}

TEST_F(UiPanels, WhatsNewShowsTheNotesAndClosesWithItsWord) {
  CaptureStderr();
  ui::ShowWhatsNew("1.2.3");
  // The caller passes the bare version and the "v" is added here. The 8 is the number of parsed
  // lines, spacers included, that TheBuiltInNotes also checks.
  EXPECT_EQ(GetCapturedStderr(), "[ui] What's new: v1.2.3 (8 lines)\n");
  ASSERT_TRUE(ui::HasScreen());
  std::string logged;
  for (int i = 0; i < 3; ++i) logged = LoggedFrame();
  for (const char* text : {"Updated to v1.2.3", "What's new", "Controller remapping:", "Fixes", "A or B: close"}) {
    EXPECT_NE(logged.find(text), std::string::npos) << text << "\n" << logged;
  }
  const ImGuiWindow* window = Window("What's new");
  ASSERT_NE(window, nullptr);
  EXPECT_FLOAT_EQ(window->Size.x, 760 * ui::Scale());
  EXPECT_LE(window->Size.y, 640 * ui::Scale());
  CaptureStderr();
  test_support::PressKey(SDL_SCANCODE_ESCAPE);
  EXPECT_EQ(GetCapturedStderr(), "[ui] What's new closed (B or Esc)\n");
  EXPECT_FALSE(ui::HasScreen());
  // The queue was not read before this point, so the check covers both opening and closing: What's
  // new sends no notification for either.
  EXPECT_TRUE(TakeNotifications().empty());
}

TEST_F(UiPanels, WhatsNewOnASmallWindowScrollsItsEntryWithHeldArrows) {
  ui::Shutdown();
  ASSERT_NO_FATAL_FAILURE(test_support::StartHeadlessUi(640, 400));
  ui::ShowWhatsNew("1.2.3");
  for (int i = 0; i < 4; ++i) ui::DrawFrame();
  const ImGuiWindow* panel = Window("What's new");
  ASSERT_NE(panel, nullptr);
  // The height limit is the smaller of 640 x scale and the work area less its margin; on this 400
  // high window it is the latter.
  const float limit = std::min(640 * ui::Scale(), ImGui::GetMainViewport()->WorkSize.y - 32 * ui::Scale());
  EXPECT_LE(panel->Size.y, limit + 0.5f);
  const ImGuiWindow* entry = nullptr;
  // Keeps the panel's last child window, which is the scrolling region with the notes. Another
  // child added after it would be picked instead.
  for (const ImGuiWindow* child : panel->DC.ChildWindows) entry = child;
  ASSERT_NE(entry, nullptr);
  const float line = ImGui::GetTextLineHeightWithSpacing();
  EXPECT_GT(entry->ScrollMax.y, line);  // the notes don't fit: the region scrolls
  sdl::Event down;
  down.native.type = SDL_KEYDOWN;
  down.native.key.keysym.scancode = SDL_SCANCODE_DOWN;
  ui::HandleEvent(down);
  ui::DrawFrame();
  ui::DrawFrame();
  // The key is down for two frames and up for two. Scrolling that went on after the release would
  // give about two lines instead of one and fail the check below.
  down.native.type = SDL_KEYUP;
  ui::HandleEvent(down);
  ui::DrawFrame();
  ui::DrawFrame();
  // Half a line for each of the two frames; ImGui floors the scroll each frame.
  EXPECT_NEAR(entry->Scroll.y, line, 2.0f);
  sdl::Event up;
  up.native.type = SDL_KEYDOWN;
  up.native.key.keysym.scancode = SDL_SCANCODE_UP;
  ui::HandleEvent(up);
  // Four frames at half a line each ask for two lines up, but only about one was scrolled, so this
  // also checks that the scroll stops at exactly 0.
  for (int i = 0; i < 4; ++i) ui::DrawFrame();
  up.native.type = SDL_KEYUP;
  ui::HandleEvent(up);
  ui::DrawFrame();
  EXPECT_EQ(entry->Scroll.y, 0);
  EXPECT_TRUE(ui::HasScreen());
}

// --- The performance overlay ------------------------------------------------------------------

int64_t g_now = 0;
// The overlay's clock in nanoseconds, moved only by the tests. g_now keeps its value between
// tests, so each one calls ResetFrameTimesForTesting before it notes frames.
int64_t FakeNow() { return g_now; }
constexpr settings::Id kPerformanceOverlay = 124;

TEST_F(UiPanels, TheOverlaysStatisticsOverTheNewestSecond) {
  ui::ResetFrameTimesForTesting(&FakeNow);
  // The clock moves before each note, so every note ends a frame of exactly the given length.
  auto frames = [](int count, double ms) {
    for (int i = 0; i < count; ++i) {
      g_now += static_cast<int64_t>(ms * 1e6);
      ui::NoteFrameTime();
    }
  };
  g_now = 5'000'000'000;
  ui::NoteFrameTime();  // the first only records the time
  EXPECT_EQ(ui::FrameStatistics().samples, 0u);
  EXPECT_EQ(ui::FrameStatistics().fps, 0);

  // Two seconds of frames, of which only the newest second may count: 60 samples and not 120, give
  // or take one at the edge.
  frames(120, 1000.0 / 60);
  ui::FrameStats steady = ui::FrameStatistics();
  EXPECT_NEAR(steady.fps, 60, 0.01);
  EXPECT_NEAR(steady.average_ms, 16.667, 0.001);
  EXPECT_NEAR(steady.worst_ms, 16.667, 0.001);
  EXPECT_NEAR(steady.samples, 60, 1);  // about a second

  frames(1, 30);
  EXPECT_NEAR(ui::FrameStatistics().worst_ms, 30, 0.001);
  // 59 frames of 16.667 ms take 983 ms, so the 30 ms frame before them still lies within the
  // second. The two frames after make it 1,017 ms, and it drops out.
  frames(59, 1000.0 / 60);
  EXPECT_NEAR(ui::FrameStatistics().worst_ms, 30, 0.001);  // still inside the newest second
  frames(2, 1000.0 / 60);
  EXPECT_NEAR(ui::FrameStatistics().worst_ms, 16.667, 0.001);

  // A frame of 2,000 ms is counted as 250 ms. The other 750 ms of the second still hold about 45
  // of the earlier frames; at full length the stall would have pushed them all out.
  frames(1, 2000);
  const ui::FrameStats stall = ui::FrameStatistics();
  EXPECT_FLOAT_EQ(stall.worst_ms, 250);
  EXPECT_GT(stall.samples, 1u);  // 250 ms is a quarter of a second, not the whole of it
}

// The frame times are reset once, before the loop, so the case without samples has to come first.
// 20 ms a frame gives the 50 fps of the second case.
TEST_F(UiPanels, TheOverlaysBoxWithAndWithoutSamples) {
  ui::ResetFrameTimesForTesting(&FakeNow);
  const struct {
    int frames;
    const char* rate;
    const char* times;
  } cases[] = {{0, "0 fps", "0.0 ms  (worst 0.0)"}, {200, "50 fps", "20.0 ms  (worst 20.0)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    // Runs one time more than the frame count, because the first note only records the time: 201
    // notes make 200 samples.
    for (int i = 0; i <= c.frames; ++i) {
      g_now += 20'000'000;
      if (c.frames != 0) ui::NoteFrameTime();
    }
    ASSERT_EQ(settings::Set(kPerformanceOverlay, 1), settings::SetResult::Applied);
    const std::string logged = LoggedFrame();
    // The overlay is switched off again before the checks, so each case leaves it off and the last
    // line can expect that no frame is needed.
    settings::Set(kPerformanceOverlay, 0);
    EXPECT_NE(logged.find(c.rate), std::string::npos) << logged;
    EXPECT_NE(logged.find(c.times), std::string::npos) << logged;
    // No renderer runs in these tests, so the render times and the draw count stay at zero in both
    // cases.
    EXPECT_NE(logged.find("CPU render 0.0 ms   GPU 0.0 ms"), std::string::npos) << logged;
    EXPECT_NE(logged.find("0 draws per frame"), std::string::npos) << logged;
    const ImGuiWindow* box = Window("##perf");
    ASSERT_NE(box, nullptr);
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    EXPECT_FLOAT_EQ(box->Pos.x, viewport->WorkPos.x + 16 * ui::Scale());
    EXPECT_FLOAT_EQ(box->Pos.y, viewport->WorkPos.y + 16 * ui::Scale());
  }
  // With the overlay off and no screen up, the UI has nothing to draw.
  EXPECT_FALSE(ui::NeedsFrame());
}

}  // namespace
