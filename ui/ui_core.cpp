/*
 * Runs the life of the ImGui context and builds one UI frame at a time. Init makes the context,
 * fonts, platform half and renderer in that order; DrawFrame turns the current screen, menu,
 * overlay and toast into draw data, and RecordDrawData hands that data to the renderer once. The
 * state sits in one Core object. Each change to its screen or its settings flag is followed by
 * RecomputeWantsControls, which publishes who holds the controls as an atomic that other threads
 * may read.
 */
#include "ui/ui_core.h"

#include <SDL.h>
#include <imgui.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>

#include "diagnostics/bug_report.h"
#include "runtime/kernel/xam_listeners.h"
#include "settings/save.h"
#include "settings/store.h"
#include "ui/draw_renderer.h"
#include "ui/imgui_shim.h"
#include "ui/startup_screens.h"
#include "ui/testing.h"
#include "ui/toasts.h"
#include "ui/ui_rules.h"
#include "ui/ui_style.h"
#include "update/dialog.h"
#include "user/wheel.h"
#include "user/wheel_calibration.h"
#include "video/picture_geometry.h"

namespace ui {
namespace {

constexpr settings::Id kPerformanceOverlay = 124;
constexpr uint32_t kMenuNotification = 9;
constexpr double kSaveErrorSeconds = 8;

// Main thread only, but for wants_controls.
struct Core {
  bool ready = false;
  SDL_Window* window = nullptr;
  BackendInfo info;
  std::optional<renderer::Renderer> renderer;
  // Both sizes are 0 until SetSwapchainSize is called; the layout then follows the window alone.
  uint32_t swapchain_width = 0;
  uint32_t swapchain_height = 0;
  Screen screen;
  bool settings_open = false;
  float scale = 1.0f;
  // The scale that style and fonts were last built for. It can lag behind `scale` until
  // StyleNeedsRebuild asks for a rebuild.
  float style_scale = 1.0f;
  float font_framebuffer_scale = 1.0f;
  // The style at scale 1, the source of each rescale.
  ImGuiStyle base_style;
  bool layout_differs = false;
  bool draw_data_ready = false;
};

Core& C() {
  static Core core;
  return core;
}

std::atomic<uint8_t> g_wants_controls{0};

// Has to run after each change of the screen or the settings flag. It also tells the event side,
// which drops held touch input that no longer has a menu to go to.
void RecomputeWantsControls() {
  const Core& c = C();
  g_wants_controls.store(static_cast<bool>(c.screen) || c.settings_open ? 1 : 0, std::memory_order_relaxed);
  NoteControlsChanged();
}

// Used when a screen or the menu takes over, so that keys and buttons from before do not act on
// the new panel.
void ClearImGuiInput() {
  shim::ClearInputKeys();
  shim::ClearInputMouse();
}

// Bakes the fonts for the scale and the framebuffer scale and hands the atlas to the renderer.
void RebuildFonts(float scale, float framebuffer_scale) {
  Core& c = C();
  shim::BuildFonts(scale, framebuffer_scale);
  c.font_framebuffer_scale = framebuffer_scale;
  // Without a renderer, as after StartForTesting, the fonts are baked but not uploaded.
  if (c.renderer) renderer::UploadFont(*c.renderer, *ImGui::GetIO().Fonts);
}

// The layout size, the framebuffer scale and the UI scale of this frame.
void ApplyLayoutAndScale() {
  Core& c = C();
  ImGuiIO& io = ImGui::GetIO();
  // DisplaySize must hold the window's size on entry, so this runs after NewPlatformFrame; it must
  // also run before ImGui::NewFrame, which reads the values set here. The window's size is copied
  // first because DisplaySize is overwritten below.
  const ImVec2 window = io.DisplaySize;
  io.DisplayFramebufferScale = ImVec2(1, 1);
  if (c.swapchain_width != 0 && c.swapchain_height != 0 && window.x > 0 && window.y > 0) {
    const video::UiLayout layout = video::UiLayoutSize(window.x, window.y, c.swapchain_width, c.swapchain_height);
    io.DisplaySize = ImVec2(layout.width, layout.height);
    io.DisplayFramebufferScale = ImVec2(layout.pixelsPerPointX, layout.pixelsPerPointY);
    const bool differs = layout.fromSwapchain != 0;
    // Logged on a change only, not on each frame.
    if (differs != c.layout_differs) {
      c.layout_differs = differs;
      if (differs) {
        std::fprintf(stderr,
                     "[ui] laying out at the swapchain's %.0fx%.0f points (%ux%u pixels), not the window's %.0fx%.0f\n",
                     layout.width, layout.height, c.swapchain_width, c.swapchain_height, window.x, window.y);
      } else {
        std::fprintf(stderr, "[ui] laying out at the window's %.0fx%.0f points again\n", window.x, window.y);
      }
    }
  }
  c.scale = ScaleForHeight(io.DisplaySize.y);
  const bool rebuild = StyleNeedsRebuild(c.scale, c.style_scale);
  if (rebuild) {
    // From the base copy, never on top of the last scaling.
    ImGui::GetStyle() = c.base_style;
    // ScaleAllSizes multiplies the sizes in place: 1.5 applied on top of 1.5 would give 2.25.
    ImGui::GetStyle().ScaleAllSizes(c.scale);
    c.style_scale = c.scale;
  }
  const float framebuffer_scale = io.DisplayFramebufferScale.y;
  // A changed pixel density alone bakes new fonts and leaves the style as it is. The fonts take
  // style_scale, so text and widget sizes stay at one scale.
  if (rebuild || framebuffer_scale != c.font_framebuffer_scale) RebuildFonts(c.style_scale, framebuffer_scale);
}

// Shrinks the main viewport's work area to the part of the window the system leaves free. It runs
// after ImGui::NewFrame, which sets the viewport afresh each frame and would undo an earlier
// change. Without a usable safe area the full work area stays.
void ApplySafeArea() {
  Core& c = C();
  int x = 0, y = 0, w = 0, h = 0;
  if (c.window == nullptr || !sdl::GetWindowSafeArea(c.window, &x, &y, &w, &h)) return;
  ImGuiViewport* viewport = ImGui::GetMainViewport();
  const std::optional<Rect> work =
      SafeWorkArea(Rect{static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h)},
                   viewport->Size.x, viewport->Size.y);
  if (!work) return;
  viewport->WorkPos = ImVec2(viewport->Pos.x + work->x, viewport->Pos.y + work->y);
  viewport->WorkSize = ImVec2(work->width, work->height);
}

// Steps 2 and 3 of Init and the platform half; the caller adds the renderer.
bool StartContext(SDL_Window* window) {
  Core& c = C();
  c.window = window;
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  // Null names keep ImGui from writing its ini and log files.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
  c.scale = c.style_scale = 1.0f;
  // Gives Init an atlas to upload before the first frame; ApplyLayoutAndScale bakes again once the
  // real scale calls for it.
  shim::BuildFonts(1.0f, 1.0f);
  c.font_framebuffer_scale = 1.0f;
  ApplyStyle();
  // Copied after ApplyStyle and before any scaling, so later rescales start from unscaled sizes.
  c.base_style = ImGui::GetStyle();
  if (!shim::InitPlatform(window)) {
    std::fprintf(stderr, "[ui] SDL2 backend failed\n");
    ImGui::DestroyContext();
    return false;
  }
  return true;
}

}  // namespace

bool CheckVulkanResult(VkResult result) {
  if (result == VK_SUCCESS) return true;
  std::fprintf(stderr, "[ui] Vulkan error %d\n", static_cast<int>(result));
  return false;
}

// A second call while ready changes nothing and ignores its arguments. `ready` is set last, and a
// failure on the way takes down the renderer, platform half and context again, so Init can be
// called anew.
bool Init(SDL_Window* window, const BackendInfo& info) {
  Core& c = C();
  if (c.ready) return true;
  c.info = info;
  if (!StartContext(window)) return false;
  c.renderer.emplace();
  if (!renderer::Create(*c.renderer, info, info.color_format) ||
      !renderer::UploadFont(*c.renderer, *ImGui::GetIO().Fonts)) {
    renderer::Destroy(*c.renderer);
    c.renderer.reset();
    std::fprintf(stderr, "[ui] Vulkan backend failed\n");
    shim::ShutdownPlatform();
    ImGui::DestroyContext();
    return false;
  }
  ImGui::GetIO().BackendRendererName = "vantrel_vulkan";
  // Tells ImGui that the renderer honours vertex offsets, which lets one draw list pass 65,536
  // vertices with 16-bit indices.
  ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  c.ready = true;
  std::fprintf(stderr, "[ui] ready (Dear ImGui %s): F1 or Back + Start opens the settings\n", IMGUI_VERSION);
  return true;
}

// The same start without a renderer: frames can be built and their draw data examined, while
// RecordDrawData records nothing.
bool StartForTesting(SDL_Window* window) {
  Core& c = C();
  if (c.ready) return true;
  c.info = BackendInfo{};
  if (!StartContext(window)) return false;
  ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  c.ready = true;
  return true;
}

void Shutdown() {
  Core& c = C();
  if (!c.ready) return;
  // Comes first, while `ready` is still set and the context lives, as closing the menu also saves
  // settings and notifies other parts.
  CloseSettings();
  if (c.renderer) {
    renderer::Destroy(*c.renderer);
    c.renderer.reset();
  }
  shim::ShutdownPlatform();
  ImGui::DestroyContext();
  c.ready = false;
  c.draw_data_ready = false;
  c.layout_differs = false;
  c.swapchain_width = c.swapchain_height = 0;
  // The old screen is moved out and dies at the end of this function, when Core already reads as
  // having none. A moved-from std::function has no specified content, hence the explicit null
  // after it.
  Screen gone = std::move(c.screen);
  c.screen = nullptr;
  RecomputeWantsControls();
}

void SetColorFormat(VkFormat format) {
  Core& c = C();
  if (!c.ready || !c.renderer || format == c.renderer->format) return;
  renderer::SetFormat(*c.renderer, format);
}

void SetSwapchainSize(uint32_t width, uint32_t height) {
  Core& c = C();
  if (!c.ready) return;
  c.swapchain_width = width;
  c.swapchain_height = height;
}

bool DrawFrame() {
  Core& c = C();
  // 1.
  c.draw_data_ready = false;
  if (!c.ready) return false;
  // 2-4.
  UpdateCursor();
  // Runs, like the cursor update, ahead of the early return, so both keep working with nothing to
  // draw. It also comes before the platform frame, so released touches count in this frame.
  ReleaseStaleTouchMouse(FrameTicksNs());
  const bool overlay = settings::GetValue(kPerformanceOverlay) != 0;
  // Taken once as a copy: the decision to draw and the text drawn agree even if another thread
  // withdraws the toast meanwhile.
  const std::string toast = AdvanceToasts();
  // 5.
  if (!overlay && toast.empty() && !c.screen && !c.settings_open) return false;
  // 6-7.
  shim::KeepNavCursorVisible();
  shim::NewPlatformFrame(wheel::IsOpen() ? wheel::PressedButtons() : 0);
  // 8-9.
  ApplyLayoutAndScale();
  ImGui::NewFrame();
  ApplySafeArea();
  // 10. A copy, so the screen may replace or clear itself while it draws.
  if (c.screen) {
    const Screen screen = c.screen;
    screen();
  } else if (c.settings_open) {
    DrawSettingsMenu();
  } else if (overlay) {
    DrawPerformanceOverlay();
  }
  // 11.
  if (!toast.empty()) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // Asked after the panel was drawn, since the menu may have closed itself or set a screen while
    // drawing.
    const bool menu = !c.screen && c.settings_open;
    // The bottom edge of the centred panel: a work area from 0 to 720 with a panel 500 high gives
    // (720 + 500) / 2 = 610.
    DrawToast(toast, menu ? viewport->WorkPos.y + (viewport->WorkSize.y + SettingsPanelHeight()) * 0.5f : 0);
  }
  // 12.
  ImGui::Render();
  shim::EndPlatformFrame();
  const ImDrawData* data = ImGui::GetDrawData();
  c.draw_data_ready = data != nullptr && data->CmdListsCount > 0;
  return c.draw_data_ready;
}

void RecordDrawData(VkCommandBuffer commands) {
  Core& c = C();
  if (!c.draw_data_ready) return;
  // Cleared before recording, so a second call without a new DrawFrame records nothing.
  c.draw_data_ready = false;
  if (c.renderer) renderer::Record(*c.renderer, ImGui::GetDrawData(), commands);
}

// The performance overlay is not asked about: it is drawn on frames presented anyway but requests
// none.
bool NeedsFrame() {
  const Core& c = C();
  if (!c.ready) return false;
  // A pending shot too: with nothing else new on screen it would never be taken.
  if (c.settings_open || c.screen || ShotPending()) return true;
  // An expired toast counts until AdvanceToasts clears it, which yields the one extra frame that
  // takes it off the picture.
  return HasToasts();
}

bool WantsControls() { return g_wants_controls.load(std::memory_order_relaxed) != 0; }

void SetScreen(Screen screen) {
  Core& c = C();
  // Without a UI nothing would draw it, and the controls would stay taken from the game.
  if (!c.ready) return;
  // Only when a screen appears where none was; one screen replacing another keeps the input.
  if (screen && !c.screen) ClearImGuiInput();
  c.screen = std::move(screen);
  // The screen is stored first, so the recompute inside CloseSettings still finds a holder and the
  // controls do not flicker back to the game.
  if (c.screen && c.settings_open) CloseSettings();
  RecomputeWantsControls();
}

bool HasScreen() { return static_cast<bool>(C().screen); }
bool IsSettingsOpen() { return C().settings_open; }

void OpenSettings() {
  Core& c = C();
  // Does not look at the screen: callers check HasScreen, and DrawFrame would draw the screen in
  // place of the menu.
  if (!c.ready || c.settings_open) return;
  c.settings_open = true;
  ResetSettingsMenu();
  ClearImGuiInput();
  RecomputeWantsControls();
  diag::HoldMenuScreenshot();
  kernel::BroadcastNotification(kMenuNotification, 1);
}

void CloseSettings() {
  Core& c = C();
  if (!c.settings_open) return;
  // Cleared before the calls below, so a nested CloseSettings returns at once and notifies nobody
  // twice.
  c.settings_open = false;
  if (wheel::IsCalibrating()) wheel::StopCalibration();
  RecomputeWantsControls();
  update::CloseDialog();
  CancelQuitPrompt();
  diag::DropMenuScreenshot();
  kernel::BroadcastNotification(kMenuNotification, 0);
  // A toast, because the menu that could have shown the error is already closed.
  if (settings::HasUnsavedChanges() && !settings::Save()) ShowToast(settings::LoadErrorText(), kSaveErrorSeconds);
}

bool IsReady() { return C().ready; }
SDL_Window* Window() { return C().window; }
float Scale() { return C().scale; }

void DrawTitle(const char* title, const char* hint) {
  const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
  const float top = ImGui::GetCursorPosY();
  const float normal_size = ImGui::GetFontSize();
  shim::PushFontSize(shim::kFontTitle);
  const float title_size = ImGui::GetFontSize();
  // The ascent as a share of the font size places the hint lower by the difference of the two
  // ascents. With a share of 0.8, a title of 30 and a hint of 20, the hint starts 8 lower, and
  // both baselines lie at 24.
  const float ascent_share = shim::FontAscent() / title_size;
  PushTextColor();
  ImGui::TextUnformatted(title);
  PopTextColor();
  shim::PopFontSize();
  if (hint == nullptr) return;
  // The hint is drawn back up on the title's row; the cursor then returns here so that the panel
  // goes on under the title.
  const ImVec2 below = ImGui::GetCursorPos();
  // The hint's baseline on the title's.
  ImGui::SetCursorPos(ImVec2(right - ImGui::CalcTextSize(hint).x, top + ascent_share * (title_size - normal_size)));
  ImGui::TextDisabled("%s", hint);
  ImGui::SetCursorPos(below);
}

void PushTextColor() { ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(kAccent[0], kAccent[1], kAccent[2], 1.0f)); }
void PopTextColor() { ImGui::PopStyleColor(1); }

void BottomAlign() {
  const float bottom = ImGui::GetWindowHeight() - ImGui::GetStyle().WindowPadding.y - ImGui::GetFrameHeight();
  // Only moves down: in a window 400 high with padding 16 and a row of 24 it goes to 360, but
  // content already past that pushes the row further.
  ImGui::SetCursorPosY(std::max(bottom, ImGui::GetCursorPosY()));
}

float CenteredTextY(float y) { return CenteredTextYFor(y, shim::CapitalBottom(), ImGui::GetFontSize()); }

// Null until a frame has been rendered; ImGui marks the data valid in Render and invalid again at
// the next NewFrame.
const ImDrawData* LastDrawData() {
  if (!C().ready) return nullptr;
  const ImDrawData* data = ImGui::GetDrawData();
  return data != nullptr && data->Valid ? data : nullptr;
}

float StyleScaleForTesting() { return C().style_scale; }
uint64_t PipelinesMadeForTesting() { return C().renderer ? C().renderer->pipelines_made : 0; }
uint64_t FontUploadsForTesting() { return C().renderer ? C().renderer->font_uploads : 0; }

}  // namespace ui
