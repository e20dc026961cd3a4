// The UI core without a GPU: frames, screens, the settings flag and its notifications and
// save, the layout and scale rules, the toast window, the widgets' metrics and the shim's keys.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/kernel/xam_listeners.h"
#include "settings/descriptor.h"
#include "settings/load.h"
#include "settings/save.h"
#include "settings/store.h"
#include "tests/settings/file_fixture.h"
#include "tests/support/headless_ui.h"
#include "ui/imgui_shim.h"
#include "ui/startup_screens.h"
#include "ui/testing.h"
#include "ui/toasts.h"
#include "ui/ui_rules.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

int64_t g_now = 0;
int64_t FakeNow() { return g_now; }

// Gives each test default settings in the fixture's own folder, an empty toast queue and a running
// headless UI. No test here moves g_now after SetUp, so a toast never runs out by itself: it stays
// until it is withdrawn or the queue is reset.
class UiCore : public settings_test::SettingsFileTest {
 protected:
  void SetUp() override {
    SettingsFileTest::SetUp();
    // Swallows whatever the load prints, so that it doesn't clutter the test's output.
    CaptureStderr();
    settings::Load();  // no file: the defaults, and no note of an early read later
    GetCapturedStderr();
    g_now = 1'000'000'000;
    ui::ResetToastsForTesting(&FakeNow);
    // A fatal failure inside a helper only returns from that helper. The wrapper makes SetUp stop
    // too, rather than go on without a UI.
    ASSERT_NO_FATAL_FAILURE(test_support::StartHeadlessUi());
    // A fixed step makes ImGui's time depend on the number of frames drawn and not on the speed of
    // the machine.
    ui::shim::SetFrameStepForTesting(1.0 / 60);
  }
  void TearDown() override {
    ui::Shutdown();
    ui::ResetToastsForTesting(nullptr);
    SettingsFileTest::TearDown();
  }
  // The notifications 9 the UI sent, as "9/parameter".
  std::vector<std::string> TakeNotifications() {
    // Empties the queue after copying it, so each call returns only what was sent since the
    // previous one. The mutex is held throughout because the queue belongs to a listener that the
    // kernel side can reach through the registry.
    std::vector<std::string> sent;
    std::lock_guard lock(kernel::ListenerMutex());
    for (const kernel::QueuedNotification& n : listener_.queue) sent.push_back(std::to_string(n.id) + "/" + std::to_string(n.parameter));
    listener_.queue.clear();
    return sent;
  }
  void Listen() {
    std::lock_guard lock(kernel::ListenerMutex());
    kernel::ListenerRegistry().insert(&listener_);
  }
  // Hands the event straight to the UI without SDL's queue. Only the type and the scancode are
  // filled in, so a handler that read other key fields would need them set here too.
  static void Key(SDL_Scancode scancode, bool down) {
    sdl::Event event;
    event.native.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.native.key.keysym.scancode = scancode;
    ui::HandleEvent(event);
  }
  XamListener listener_{1};  // area 0
};

TEST(UiRules, ScaleByLayoutHeight) {
  // The scale is height / 720 kept within 0.75 to 4: 2160 gives 3, 4320 would give 6 and stops at
  // 4, and 300 would give about 0.42 and rises to 0.75. Zero and negative heights give 1 instead
  // of the lower bound.
  const struct {
    float height;
    float scale;
  } cases[] = {{540, 0.75f}, {720, 1}, {1080, 1.5f}, {2160, 3}, {4320, 4}, {0, 1}, {-5, 1}, {300, 0.75f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(ui::ScaleForHeight(c.height), c.scale) << c.height;
  // 1086 / 720 is about 1.508, less than a hundredth from 1.5, so the style stays. 1.51 counts as
  // a full step.
  EXPECT_FALSE(ui::StyleNeedsRebuild(1086 / 720.0f, 1.5f));
  EXPECT_TRUE(ui::StyleNeedsRebuild(1.51f, 1.5f));
}

TEST(UiRules, SafeAreaClampedIntoTheDisplay) {
  // The area is cut to the 1280x720 display on every side. From x = 1200 only 80 of the 200 points
  // fit, and an area from -50 to 50 keeps its right half, 0 to 50. Whatever is left under one
  // point wide is refused, as 1279.5 to 1280 is.
  const struct {
    const char* name;
    ui::Rect safe;
    bool kept;
    ui::Rect work;
  } cases[] = {
      {"inside", {10, 20, 100, 50}, true, {10, 20, 100, 50}},
      {"over the right and bottom edges", {1200, 700, 200, 100}, true, {1200, 700, 80, 20}},
      {"left of the display", {-50, 0, 100, 720}, true, {0, 0, 50, 720}},
      {"not positive", {0, 0, 0, 720}, false, {}},
      {"under a point after clamping", {1279.5f, 0, 100, 720}, false, {}},
      {"wholly outside", {2000, 0, 100, 100}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<ui::Rect> work = ui::SafeWorkArea(c.safe, 1280, 720);
    ASSERT_EQ(work.has_value(), c.kept);
    // A refused area has no rectangle to compare, which is why those cases leave the expected one
    // empty.
    if (!work) continue;
    EXPECT_FLOAT_EQ(work->x, c.work.x);
    EXPECT_FLOAT_EQ(work->y, c.work.y);
    EXPECT_FLOAT_EQ(work->width, c.work.width);
    EXPECT_FLOAT_EQ(work->height, c.work.height);
  }
}

TEST(UiRules, WheelAndGamepadEachHoldAKey) {
  constexpr uint16_t kA = 0x1000, kB = 0x2000, kStart = 0x0010;
  // The result is the OR of the two words, limited to the bits in kWheelKeyBits. The merge takes
  // only the current words and no earlier state, so "released on the wheel" has the same input as
  // "A on the gamepad": a key stays down as long as either device holds it.
  const struct {
    const char* name;
    uint16_t wheel, pad;
    uint16_t down;
  } cases[] = {
      {"A on the wheel", kA, 0, kA},
      {"A on the gamepad", 0, kA, kA},
      {"released on the wheel, the gamepad still holds it", 0, kA, kA},
      {"both hold A", kA, kA, kA},
      {"B and Start from either", kB, kStart, kB | kStart},
      {"bits beyond the twelve are no keys", 0x0C00, 0x00C0, 0},
      {"none", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::array<bool, 12> down = ui::MergeWheelButtons(c.wheel, c.pad);
    // Entry i of the result belongs to bit i of the table, so reordering kWheelKeyBits reorders
    // the keys as well.
    for (size_t i = 0; i < down.size(); ++i) EXPECT_EQ(down[i], (c.down & ui::kWheelKeyBits[i]) != 0) << i;
  }
}

TEST_F(UiCore, ASecondInitChangesNothing) {
  SDL_Window* window = ui::Window();
  // The null window and the empty backend would show up in the checks below if a second Init took
  // its arguments. It has to report success and leave the running UI alone.
  EXPECT_TRUE(ui::Init(nullptr, ui::BackendInfo{}));
  EXPECT_EQ(ui::Window(), window);
  EXPECT_TRUE(ui::IsReady());
}

TEST_F(UiCore, WithoutAUiOnlyTheToastQueueActs) {
  ui::SetScreen([] {});
  // Draws once so that the scale comes from a real frame. Scale and Window must go on returning
  // these last values after Shutdown, while screens and the menu are refused.
  ui::DrawFrame();
  const float scale = ui::Scale();
  SDL_Window* window = ui::Window();
  ui::Shutdown();
  EXPECT_FALSE(ui::HasScreen());
  ui::SetScreen([] {});
  ui::OpenSettings();
  ui::ShowToast("waits for a UI", 4);
  EXPECT_FALSE(ui::HasScreen());
  EXPECT_FALSE(ui::IsSettingsOpen());
  EXPECT_FALSE(ui::WantsControls());
  EXPECT_FALSE(ui::NeedsFrame());
  EXPECT_FALSE(ui::DrawFrame());
  EXPECT_FALSE(ui::IsReady());
  EXPECT_EQ(ui::Scale(), scale);
  EXPECT_EQ(ui::Window(), window);
  EXPECT_EQ(ui::PendingToasts().size(), 1u);  // still queued
}

TEST_F(UiCore, AnIdleUiStartsNoFrameAndNeedsNone) {
  // ImGui raises this count in NewFrame, so an unchanged count shows that an idle DrawFrame
  // returns before it starts an ImGui frame at all.
  const int frames = ImGui::GetFrameCount();
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(ui::DrawFrame());
  EXPECT_EQ(ImGui::GetFrameCount(), frames);
  EXPECT_FALSE(ui::NeedsFrame());
  EXPECT_FALSE(ui::WantsControls());

  // The overlay alone draws but needs no frame of its own.
  ASSERT_EQ(settings::Set(124, 1), settings::SetResult{0});
  EXPECT_FALSE(ui::NeedsFrame());
  ui::DrawFrame();
  EXPECT_EQ(ImGui::GetFrameCount(), frames + 1);
  ASSERT_EQ(settings::Set(124, 0), settings::SetResult{0});

  ui::ShowToast("queued", 4);
  EXPECT_TRUE(ui::NeedsFrame());
  // This frame turns the toast from waiting to shown. NeedsFrame holds in both states, since a
  // shown toast needs further frames to reach its end.
  EXPECT_TRUE(ui::DrawFrame());  // now shown
  EXPECT_TRUE(ui::NeedsFrame());
  ui::WithdrawToast("queued");
  EXPECT_FALSE(ui::NeedsFrame());

  ui::SetScreen([] {});
  EXPECT_TRUE(ui::NeedsFrame());
  EXPECT_TRUE(ui::WantsControls());
  // Cleared before the menu opens, so that the menu alone accounts for the answers that follow.
  ui::SetScreen(nullptr);
  ui::OpenSettings();
  EXPECT_TRUE(ui::NeedsFrame());
  EXPECT_TRUE(ui::WantsControls());
  EXPECT_TRUE(ui::DrawFrame());
  ui::CloseSettings();
  EXPECT_FALSE(ui::NeedsFrame());
  EXPECT_FALSE(ui::WantsControls());
}

TEST_F(UiCore, AScreenMayReplaceOrClearItselfWhileItDraws) {
  int first = 0, second = 0;
  ui::SetScreen([&] {
    ++first;
    // The inner callback refers to the test's own counters, which outlive both callbacks, so it
    // doesn't depend on the outer one that it replaces.
    ui::SetScreen([&] {
      ++second;
      ImGui::Text("second");
      // The callback goes on after clearing itself. SetScreen therefore has to leave the running
      // callback alive until it returns, and the frame has to finish as usual.
      ui::SetScreen(nullptr);
      ImGui::Text("still drawing");
    });
    ImGui::Text("first, replaced");
  });
  // A screen set during a frame first draws in the next one. Frame one runs the first callback,
  // frame two the second, and the third finds no screen.
  EXPECT_TRUE(ui::DrawFrame());
  EXPECT_TRUE(ui::HasScreen());
  EXPECT_TRUE(ui::DrawFrame());
  EXPECT_FALSE(ui::HasScreen());
  EXPECT_FALSE(ui::DrawFrame());
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
}

TEST_F(UiCore, TheMenuSendsNineAndAScreenClosesItWithItsSave) {
  Listen();
  ui::OpenSettings();
  ui::OpenSettings();  // already open: nothing again
  EXPECT_EQ(TakeNotifications(), std::vector<std::string>{"9/1"});
  ui::CloseSettings();
  ui::CloseSettings();
  EXPECT_EQ(TakeNotifications(), std::vector<std::string>{"9/0"});
  EXPECT_FALSE(std::filesystem::exists(path_));  // nothing changed, nothing written

  ui::OpenSettings();
  // Gives the close something to save. The round above changed nothing and so left no file behind.
  ASSERT_EQ(settings::Set(settings::ids::kVsync, 0), settings::SetResult{0});
  // Setting a screen has to close the menu by the same route as CloseSettings: the 9/0
  // notification goes out and the changed setting reaches the file, while the controls stay held,
  // now for the screen.
  ui::SetScreen([] {});
  EXPECT_FALSE(ui::IsSettingsOpen());
  EXPECT_TRUE(ui::WantsControls());
  EXPECT_EQ(TakeNotifications(), (std::vector<std::string>{"9/1", "9/0"}));
  EXPECT_FALSE(settings::HasUnsavedChanges());
  std::ifstream file(path_);
  const std::string text((std::istreambuf_iterator<char>(file)), {});
  EXPECT_NE(text.find("vsync = false"), std::string::npos) << text;
}

TEST_F(UiCore, AFailedSaveShowsTheStoresTextForEightSeconds) {
  // The data folder under a regular file: the save fails with ENOTDIR, even as root.
  const std::filesystem::path blocker = temp_ / "file";
  std::ofstream(blocker) << "x";
  settings::ResetForTesting();
  setenv("XDG_DATA_HOME", blocker.c_str(), 1);
  ui::OpenSettings();
  // Keeps the failed save's own output off the test's stderr.
  CaptureStderr();
  ASSERT_EQ(settings::Set(settings::ids::kVsync, 0), settings::SetResult{0});
  ui::CloseSettings();
  GetCapturedStderr();
  EXPECT_FALSE(ui::IsSettingsOpen());
  const std::string error = settings::LoadErrorText();
  ASSERT_NE(error.find("Couldn't save the settings"), std::string::npos) << error;
  const std::vector<ui::Toast> toasts = ui::PendingToasts();
  ASSERT_EQ(toasts.size(), 1u);
  // The queue turns line breaks into spaces, so this equality also requires the store's text to be
  // a single line.
  EXPECT_EQ(toasts[0].text, error);
  EXPECT_EQ(toasts[0].seconds, 8);
}

TEST_F(UiCore, LayoutFollowsTheSwapchainOnlyWhenItsPointsDiffer) {
  ui::SetScreen([] {});
  const struct {
    const char* name;
    int window_w, window_h;
    uint32_t swap_w, swap_h;
    float layout_w, layout_h, fb_x;
    const char* line;
  } cases[] = {
      {"a denser swapchain", 1280, 720, 1920, 1080, 1280, 720, 1.5f, ""},
      {"a turned window", 720, 1280, 1280, 720, 1280, 720, 1.0f,
       "[ui] laying out at the swapchain's 1280x720 points (1280x720 pixels), not the window's 720x1280\n"},
      {"still turned: no second line", 720, 1280, 1280, 720, 1280, 720, 1.0f, ""},
      {"matching again", 1280, 720, 1280, 720, 1280, 720, 1.0f, "[ui] laying out at the window's 1280x720 points again\n"},
      // A window that reports more than is presented (a fullscreen the window system didn't
      // grant): laid out at what is presented, so every control stays on it.
      {"a smaller swapchain", 1280, 720, 960, 540, 960, 540, 1.0f,
       "[ui] laying out at the swapchain's 960x540 points (960x540 pixels), not the window's 1280x720\n"},
      {"no swapchain", 1280, 720, 0, 0, 1280, 720, 1.0f, ""},
  };
  // The cases share one UI and their order matters: a line is printed when the choice of layout
  // changes, not in each frame. That is why the second turned case is silent and "matching again"
  // prints the way back.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::HeadlessWindow(c.window_w, c.window_h);
    ui::SetSwapchainSize(c.swap_w, c.swap_h);
    CaptureStderr();
    ui::DrawFrame();
    EXPECT_EQ(GetCapturedStderr(), c.line);
    const ImGuiIO& io = ImGui::GetIO();
    // Layout points times the framebuffer scale give the swapchain's pixels: 1280 * 1.5 = 1920 for
    // the denser one. When the shape differs or the swapchain is smaller, the points are its
    // pixels and the scale is 1. A swapchain of 0x0 leaves the window's size in use.
    EXPECT_FLOAT_EQ(io.DisplaySize.x, c.layout_w);
    EXPECT_FLOAT_EQ(io.DisplaySize.y, c.layout_h);
    EXPECT_FLOAT_EQ(io.DisplayFramebufferScale.x, c.fb_x);
  }
}

TEST_F(UiCore, TheStyleIsRebuiltFromItsBaseOnlyForAScaleStepOfAHundredth) {
  ui::SetScreen([] {});
  // Read before the first frame, while the style is still at its base. Each step below is checked
  // against this one value.
  const float base_padding = ImGui::GetStyle().WindowPadding.x;
  const struct {
    int height;
    float scale, style_scale;
  } steps[] = {{1080, 1.5f, 1.5f}, {1086, 1086 / 720.0f, 1.5f}, {720, 1, 1}, {2160, 3, 3}, {1080, 1.5f, 1.5f}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.height);
    // Integer division makes the width for 1086 come out as 1930, slightly off 16:9. That doesn't
    // disturb the expected scale, which follows the height.
    test_support::HeadlessWindow(s.height * 16 / 9, s.height);
    ui::DrawFrame();
    EXPECT_NEAR(ui::Scale(), s.scale, 1e-4);
    EXPECT_FLOAT_EQ(ui::StyleScaleForTesting(), s.style_scale);
    // Never cumulative: the padding is the base's times the style's scale.
    EXPECT_FLOAT_EQ(ImGui::GetStyle().WindowPadding.x, std::floor(base_padding * s.style_scale));
    // The product is the size text is drawn at, however it is divided between the font's baked
    // size and its scale factor. It follows the style's scale, so at 1086 it stays at 21 * 1.5.
    EXPECT_NEAR(ImGui::GetFont()->FontSize * ImGui::GetFont()->Scale, 21 * s.style_scale, 1e-3);
  }
}

TEST_F(UiCore, AToastPostedBeforeTheUiShowsInItsFirstFrameAtTheBottomCentre) {
  ui::Shutdown();
  // The percent sign matters: used as a printf format, "% o" would be read as a conversion and the
  // text would change, so the width checked below would no longer match.
  ui::ShowToast("Settings didn't load: 100% of them are defaults", 12);
  ASSERT_NO_FATAL_FAILURE(test_support::StartHeadlessUi());
  ASSERT_TRUE(ui::DrawFrame());
  ImGuiWindow* toast = ImGui::FindWindowByName("##toast");
  ASSERT_NE(toast, nullptr);
  EXPECT_TRUE(toast->Active);
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const float s = ui::Scale();
  EXPECT_NEAR(toast->Pos.x + toast->Size.x * 0.5f, viewport->WorkPos.x + viewport->WorkSize.x * 0.5f, 1.0f);
  EXPECT_NEAR(toast->Pos.y + toast->Size.y, viewport->WorkPos.y + viewport->WorkSize.y - 16 * s, 1.0f);
  // Sized to its one line of text.
  EXPECT_NEAR(toast->Size.x, ImGui::CalcTextSize("Settings didn't load: 100% of them are defaults").x + 32 * s, 1.0f);
  // The box adds 16 points on the left and right and 8 above and below its line, all multiplied by
  // the scale.
  EXPECT_NEAR(toast->Size.y, ImGui::GetFontSize() + 16 * s, 1.0f);
  // A toast must not take keyboard focus from the panel beneath it, and NoInputs lets the mouse
  // pass through it.
  EXPECT_NE(GImGui->NavWindow, toast);
  EXPECT_NE(toast->Flags & ImGuiWindowFlags_NoInputs, 0);
}

TEST_F(UiCore, CentredTextAndTheTitleHintSitOnTheBakedFontsLines) {
  float centred_y = 0, capital_mid = 0, title_bottom = 0, hint_bottom = 0;
  ui::SetScreen([&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(600, 400));
    ImGui::Begin("metrics", nullptr, ImGuiWindowFlags_NoDecoration);
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float y = 200.0f;
    centred_y = ui::CenteredTextY(y);
    ImGui::SetCursorScreenPos(ImVec2(20, centred_y));
    ImGui::TextUnformatted("H");
    // Each glyph adds four vertices, and the last four belong to the "H" just drawn. Vertex 0 is
    // the top left corner and vertex 2 the bottom right, so their mean y is the middle of the
    // capital.
    const ImDrawVert* v = list->VtxBuffer.Data + list->VtxBuffer.Size - 4;  // the glyph's quad
    capital_mid = (v[0].pos.y + v[2].pos.y) * 0.5f - y;
    ImGui::SetCursorScreenPos(ImVec2(20, 40));
    // One letter each for title and hint keeps them at one quad apiece. The reading below relies
    // on the hint being drawn last, directly after the title.
    ui::DrawTitle("H", "H");
    const ImDrawVert* hint = list->VtxBuffer.Data + list->VtxBuffer.Size - 4;
    const ImDrawVert* title = hint - 4;
    hint_bottom = hint[2].pos.y;
    title_bottom = title[2].pos.y;
    ImGui::End();
  });
  ASSERT_TRUE(ui::DrawFrame());
  // A whole pixel, so that the baked glyphs aren't blurred by a fractional position.
  EXPECT_EQ(centred_y, std::round(centred_y));
  EXPECT_NEAR(capital_mid, 0.0f, 1.0f);  // the capital's middle on y
  EXPECT_NEAR(title_bottom, hint_bottom, 1.0f);
  EXPECT_GT(title_bottom, 40 + ImGui::GetFontSize());  // the title is the bigger font
}

TEST_F(UiCore, EnterActivatesAndAPressBetweenFramesIsSeenOnce) {
  int activated = 0, q_pressed = 0, q_released = 0;
  bool focus = true;
  ui::SetScreen([&] {
    ImGui::Begin("keys");
    if (ImGui::Button("OK")) ++activated;
    // GetItemID refers to the last item submitted, so this has to follow the button directly. It
    // runs once only, so that later frames don't keep forcing the focus.
    if (focus) ui::shim::SetFocusID(ui::shim::GetItemID());
    focus = false;
    q_pressed += ui::shim::IsPressed(ui::shim::Key::Q, false);
    q_released += ui::shim::IsReleased(ui::shim::Key::Q);
    ImGui::End();
  });
  ui::DrawFrame();
  ui::DrawFrame();
  for (SDL_Scancode enter : {SDL_SCANCODE_RETURN, SDL_SCANCODE_KP_ENTER}) {
    // Both events arrive before any frame runs. The three frames after them leave room for the
    // press and the release to take effect one after the other, and each Enter key must activate
    // the button exactly once.
    Key(enter, true);
    Key(enter, false);
    for (int i = 0; i < 3; ++i) ui::DrawFrame();
  }
  EXPECT_EQ(activated, 2);
  Key(SDL_SCANCODE_Q, true);
  Key(SDL_SCANCODE_Q, false);
  for (int i = 0; i < 3; ++i) ui::DrawFrame();
  EXPECT_EQ(q_pressed, 1);
  EXPECT_EQ(q_released, 1);
}

TEST_F(UiCore, AClaimedKeyLeavesNavigationButNotIsPressed) {
  int activated = 0, space_pressed = 0;
  bool claim = true, focus = true;
  ui::SetScreen([&] {
    ImGui::Begin("claims");
    if (ImGui::Button("OK")) ++activated;
    if (focus) ui::shim::SetFocusID(ui::shim::GetItemID());
    focus = false;
    // The claim is renewed in every frame the callback runs. Once the callback stops making it,
    // two more frames are enough for the key to have no owner and to work for navigation again.
    if (claim) ui::shim::ClaimKey(ui::shim::Key::Space, "test-claim");
    space_pressed += ui::shim::IsPressed(ui::shim::Key::Space, false);
    ImGui::End();
  });
  ui::DrawFrame();
  ui::DrawFrame();
  EXPECT_STREQ(ui::shim::KeyOwner(ui::shim::Key::Space), "test-claim");
  Key(SDL_SCANCODE_SPACE, true);
  Key(SDL_SCANCODE_SPACE, false);
  for (int i = 0; i < 3; ++i) ui::DrawFrame();
  EXPECT_EQ(space_pressed, 1);
  EXPECT_EQ(activated, 0);

  claim = false;
  ui::DrawFrame();
  ui::DrawFrame();
  EXPECT_EQ(ui::shim::KeyOwner(ui::shim::Key::Space), nullptr);
  Key(SDL_SCANCODE_SPACE, true);
  Key(SDL_SCANCODE_SPACE, false);
  for (int i = 0; i < 3; ++i) ui::DrawFrame();
  // The counters run on from the first half: IsPressed has now seen both presses, while the button
  // reacted only to the unclaimed one.
  EXPECT_EQ(space_pressed, 2);
  EXPECT_EQ(activated, 1);
}

TEST_F(UiCore, EventsReachImGuiOnlyWhileAPanelHoldsTheControls) {
  ui::SetScreen([] {});
  ui::DrawFrame();
  ui::SetScreen(nullptr);
  // This press must be dropped, not kept for later. Otherwise the screen set next would open with
  // Q already down.
  Key(SDL_SCANCODE_Q, true);  // nobody holds the controls: not for ImGui
  ui::SetScreen([] {});
  ui::DrawFrame();
  EXPECT_FALSE(ui::shim::IsDown(ui::shim::Key::Q));
  Key(SDL_SCANCODE_Q, true);
  ui::DrawFrame();
  EXPECT_TRUE(ui::shim::IsDown(ui::shim::Key::Q));
  // A new screen over none clears ImGui's keys.
  ui::SetScreen(nullptr);
  ui::SetScreen([] {});
  ui::DrawFrame();
  // No key-up was sent, so only the clearing can have released Q. Without it, a key let go while
  // no panel held the controls would seem stuck in the next one.
  EXPECT_FALSE(ui::shim::IsDown(ui::shim::Key::Q));
}

TEST_F(UiCore, AGamepadsAActivatesTheFocusedItem) {
  test_support::TestPad pad;
  ASSERT_NO_FATAL_FAILURE(test_support::AttachTestPad(pad, "ui test pad"));
  SDL_Joystick* joystick = pad.joystick;
  int activated = 0;
  bool focus = true;
  ui::SetScreen([&] {
    ImGui::Begin("pad");
    if (ImGui::Button("OK")) ++activated;
    if (focus) ui::shim::SetFocusID(ui::shim::GetItemID());
    focus = false;
    ImGui::End();
  });
  auto frame = [] {
    // SDL takes over a virtual button's new state only when joysticks are updated, so without this
    // call the frame would not see the press.
    SDL_JoystickUpdate();  // as input does once a pass
    ui::DrawFrame();
  };
  frame();
  frame();
  ASSERT_EQ(SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, 1), 0);
  frame();
  EXPECT_TRUE(ui::shim::IsDown(ui::shim::Key::GamepadFaceDown));
  SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, 0);
  frame();
  frame();
  EXPECT_FALSE(ui::shim::IsDown(ui::shim::Key::GamepadFaceDown));
  EXPECT_EQ(activated, 1);
  // The pad goes out of scope when the test body ends, before TearDown runs, so the UI has to
  // close its controller here.
  ui::SetScreen(nullptr);
  ui::Shutdown();  // lets go of the controller it opened
}

TEST_F(UiCore, TextDrawnThroughADrawListReachesTheLog) {
  std::string logged;
  ui::SetScreen([&] {
    ImGui::Begin("log");
    ui::shim::LogToBuffer();
    ImGui::TextUnformatted("plain text");
    // ImGui logs what its widgets render, but text put straight on a draw list bypasses that, so
    // DrawListText has to add it to the log itself.
    ui::shim::DrawListText(ImGui::GetWindowDrawList(), ImGui::GetCursorScreenPos(), IM_COL32_WHITE, "list text");
    // Copied before StopLog, because ImGui empties its log buffer when logging finishes.
    logged = ui::shim::LoggedText();
    ui::shim::StopLog();
    ImGui::End();
  });
  ui::DrawFrame();
  EXPECT_NE(logged.find("plain text"), std::string::npos) << logged;
  EXPECT_NE(logged.find("list text"), std::string::npos) << logged;
}

TEST_F(UiCore, AHeldKeyRepeatsAfterTheDelayAtTheRate) {
  std::vector<int> repeats, once;
  int frame = 0;
  ui::SetScreen([&] {
    if (ui::shim::IsPressed(ui::shim::Key::Q)) repeats.push_back(frame);
    if (ui::shim::IsPressed(ui::shim::Key::Q, false)) once.push_back(frame);
  });
  ui::DrawFrame();
  ImGui::GetIO().KeyRepeatDelay = 0.5f;
  ImGui::GetIO().KeyRepeatRate = 0.25f;
  // At 0.125 s a frame, the delay of 0.5 s is four frames and the rate of 0.25 s is two, which
  // puts the repeats at frames 4, 6 and 8.
  ui::shim::SetFrameStepForTesting(0.125);  // exact in binary: no rounding at the edges
  Key(SDL_SCANCODE_Q, true);
  // The loop counts with the outer variable on purpose: the callback holds a reference to it and
  // records the frame it is called in.
  for (frame = 0; frame <= 8; ++frame) ui::DrawFrame();
  EXPECT_EQ(repeats, (std::vector<int>{0, 4, 6, 8}));  // held 0, 0.5, 0.75 and 1 s
  EXPECT_EQ(once, std::vector<int>{0});
}

}  // namespace

// The bug report's notice, two lines long at 1280x720, shown while the settings menu is open
// stays clear of the menu's panel, its bottom edge included.
TEST_F(UiCore, AToastClearsTheSettingsPanel) {
  ui::OpenSettings();
  ui::ShowToast("Bug report saved: /home/a-player-with-a-long-name/Desktop/vantrel-kelvane-bug-report-v1.0.0-2026-01-02_03-04-05.zip "
                "(1.2 MB). Send it along with what happened.",
                12);
  // Several frames let the menu and the wrapped toast settle their sizes before the positions are
  // compared.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(ui::DrawFrame());
  ImGuiWindow* toast = ImGui::FindWindowByName("##toast");
  ImGuiWindow* menu = ImGui::FindWindowByName("Settings");
  ASSERT_NE(toast, nullptr);
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(toast->Active);
  // Together with the last check this confines the toast to the strip between the menu's bottom
  // edge and the end of the work area, so both of its lines have to fit there.
  EXPECT_GE(toast->Pos.y, menu->Pos.y + menu->Size.y);
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  EXPECT_LE(toast->Pos.y + toast->Size.y, viewport->WorkPos.y + viewport->WorkSize.y);
}
