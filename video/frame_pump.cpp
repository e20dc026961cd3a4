// One pass of the main loop: the test hooks on the window, the window's events, input, the
// settings changed while running, the swapchain's watch, the refresh notice and the frame.
// Main thread only.

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/clock.h"
#include "runtime/cpu/suspend_gate.h"
#include "runtime/core/thermal.h"
#include "runtime/kernel/guest_memory.h"
#include "runtime/signals.h"
#include "settings/descriptor.h"
#include "settings/environment.h"
#include "settings/store.h"
#include "ui/startup_screens.h"
#include "user/input.h"
#include "video/display.h"
#include "video/hand_over.h"
#include "video/presenter.h"
#include "video/startup_rules.h"
#include "video/suspend.h"
#include "video/swapchain.h"
#include "video/swapchain_check.h"
#include "video/swapchain_choice.h"
#include "video/video_output.h"
#include "video/video_state.h"
#include "video/vulkan_context.h"

namespace video {
namespace {

// Runs the main loop's work in a fixed order and tells the caller, through PumpFrame's result,
// whether to go on. Window events come first and leave notes in the swapchain check and the video
// state; the later steps of the same pass act on them. Both CheckSwapchain and ApplyLiveSettings
// replace the swapchain through Rebuild, and PumpFrame tries to create one itself if none exists
// before presenting. g_pump carries the scripted window steps and the rumble pause from one pass
// to the next.
struct PumpState {
  bool started = false;
  std::vector<WindowAtStep> steps;
  std::size_t nextStep = 0;
  std::int64_t startNs = 0;
  bool rumblePaused = false;
};

PumpState g_pump;

const char* OnOff(bool on) { return on ? "on" : "off"; }

// 3. At most one due step a pass, in the order written.
void ApplyWindowStep(detail::VideoState& state) {
  // The steps are parsed once, and their seconds count from this first pass with a window, not
  // from the program's start.
  if (!g_pump.started) {
    g_pump.started = true;
    g_pump.steps = ParseWindowAt();
    g_pump.startNs = platform::MonotonicNs();
  }
  if (g_pump.nextStep >= g_pump.steps.size()) return;
  const WindowAtStep& step = g_pump.steps[g_pump.nextStep];
  // Only the next step is looked at, so a step with an earlier time still waits behind it: with
  // steps at 5 s and then 2 s, the second runs on the pass after the first.
  if (static_cast<double>(platform::MonotonicNs() - g_pump.startNs) / 1e9 < step.seconds) return;
  ++g_pump.nextStep;
  // The width doubles as a marker: two special values ask for a mode change, and any other is a
  // real size.
  if (step.width == WindowAtStep::kFullscreen || step.width == WindowAtStep::kWindowed) {
    const bool full = step.width == WindowAtStep::kFullscreen;
    std::fprintf(stderr, "[video] DFMNW_WINDOW_AT: %s\n", full ? "fullscreen" : "windowed");
    sdl::SetWindowFullscreen(state.window, full);
  } else {
    std::fprintf(stderr, "[video] DFMNW_WINDOW_AT: window %dx%d\n", step.width, step.height);
    sdl::SetWindowSize(state.window, step.width, step.height);
  }
}

// The size a player gave the window is kept for the next launch; a size the system chose
// (fullscreen, maximised, the whole display) or one an override forces is not.
void RememberWindowSize(const detail::VideoState& state) {
  if (IsGameMode()) return;
  if (settings::OverrideVariable(settings::ids::kWindowWidth) != nullptr ||
      settings::OverrideVariable(settings::ids::kWindowHeight) != nullptr)
    return;
  if ((sdl::GetWindowFlags(state.window) & (0x1 | 0x40 | 0x80)) != 0) return;
  int width = 0, height = 0;
  sdl::GetWindowSize(state.window, &width, &height);
  const std::optional<sdl::DisplayMode> mode = sdl::CurrentDisplayMode(sdl::DisplayForWindow(state.window));
  // Both sides must reach the display's for the size to be dropped: on a 1920x1080 display,
  // 1920x1080 is not kept but 1920x1000 is. With no known mode this test is passed over.
  if (mode && width >= mode->width && height >= mode->height) return;
  if (width < 1 || height < 1) return;
  settings::Set(settings::ids::kWindowWidth, width);
  settings::Set(settings::ids::kWindowHeight, height);
}

void NoteSystemFullscreen(detail::VideoState& state, bool on) {
  // The current state is stored even when nothing is logged. ApplyLiveSettings sets
  // fullscreenReported before its own change, so the event that follows stops at the next test.
  state.fullscreenNow.store(on, std::memory_order_relaxed);
  if (on == state.fullscreenReported) return;
  state.fullscreenReported = on;
  std::fprintf(stderr,
               "[video] fullscreen %s by the system (the window's fullscreen button or menu, or the window "
               "manager), for this session; the Fullscreen setting (%s) is unchanged and decides the next launch\n",
               OnOff(on), settings::GetValue(settings::ids::kFullscreen) != 0 ? "On" : "Off");
}

void NoteDisplayOfWindow(const detail::VideoState& state) {
  const std::optional<sdl::DisplayMode> mode = sdl::CurrentDisplayMode(sdl::DisplayForWindow(state.window));
  NoteDisplay(mode ? &*mode : nullptr);
}

// 5. False when the program is to end.
bool DrainEvents(detail::VideoState& state) {
  SwapchainCheck& check = TheSwapchainCheck();
  sdl::Event event;
  // Empties the queue in one pass. The interface and the gamepad code get each event before the
  // switch does, the closing ones included; after a quit or close, the events still queued are not
  // read.
  while (sdl::PollEvent(&event)) {
    ui::HandleEvent(event);
    input::HandleGamepadEvent(event.native);
    switch (event.type) {
      case sdl::kEventQuit:
      case sdl::kEventWindowCloseRequested:
        return false;
      case sdl::kEventDisplayOrientation:
      case sdl::kEventWindowPixelSizeChanged:
      case 0x208:  // SDL_EVENT_WINDOW_METAL_VIEW_RESIZED
        // Only leaves a note; the sizes are compared later in the pass, in CheckSwapchain, so a
        // burst of resize events doesn't rebuild once for each.
        check.NoteWindowEvent();
        break;
      case sdl::kEventWindowResized:
        check.NoteWindowEvent();
        RememberWindowSize(state);
        break;
      case sdl::kEventWindowDisplayChanged:
        NoteDisplayOfWindow(state);
        RefreshFitText("the window moved to another display");
        break;
      case sdl::kEventDisplayCurrentModeChanged:
        NoteDisplayOfWindow(state);
        RefreshFitText("a display's mode changed");
        break;
      case sdl::kEventDisplayDesktopModeChanged:
        RefreshFitText("a display's mode changed");
        break;
      case sdl::kEventWindowFocusGained:
      case sdl::kEventWindowFocusLost:
        // One case serves both events, and the comparison gives the new state: true for gained,
        // false for lost.
        state.focus.store(event.type == sdl::kEventWindowFocusGained, std::memory_order_relaxed);
        break;
      case sdl::kEventWindowShown:
      case sdl::kEventWindowExposed:
      case sdl::kEventWindowMaximized:
      case sdl::kEventWindowRestored:
        SetVisible(true);
        break;
      case sdl::kEventWindowHidden:
      case sdl::kEventWindowMinimized:
      case sdl::kEventWindowOccluded:
        SetVisible(false);
        break;
      case sdl::kEventWindowEnterFullscreen:
      case sdl::kEventWindowLeaveFullscreen:
        NoteSystemFullscreen(state, event.type == sdl::kEventWindowEnterFullscreen);
        break;
      default:
        break;
    }
  }
  return true;
}

// 6. Rumble stops while the GPU is held for a suspension and comes back after it.
void PauseRumbleWhileSuspended() {
  // PumpFrame calls this every pass, so rumblePaused limits it to one stop when the hold begins
  // and one resend when it ends.
  if (IsGpuHeld()) {
    if (!g_pump.rumblePaused) {
      input::StopRumble();
      g_pump.rumblePaused = true;
    }
  } else if (g_pump.rumblePaused) {
    input::ResendRumble();
    g_pump.rumblePaused = false;
  }
}

void Rebuild(const char* reason) {
  // Vulkan doesn't allow a swapchain to be destroyed while its images are in use, so the queue
  // must be idle first.
  WaitQueueIdle();
  DestroySwapchain();
  // The reason is set only for the length of CreateSwapchain, so no pointer to the caller's text
  // stays behind. The result of the creation isn't looked at here: if the handle is null
  // afterwards, PumpFrame tries again in the same pass.
  Swapchain().rebuildReason = reason;
  CreateSwapchain();
  Swapchain().rebuildReason = nullptr;
}

// 7.
void CheckSwapchain(const detail::VideoState& state) {
  SwapchainCheck& check = TheSwapchainCheck();
  SwapchainObservation seen;
  seen.active = cpu::IsSuspended() ? 0 : 1;
  seen.checkNow = check.DueThisFrame() ? 1 : 0;
  // The surface is queried only on passes when a check is due. On the others, or when the query
  // fails, the surface size in seen keeps its initial value, and checkNow tells the two kinds of
  // pass apart.
  if (seen.checkNow) {
    VkSurfaceCapabilitiesKHR caps{};
    if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(state.physicalDevice, state.surface, &caps) == VK_SUCCESS) {
      seen.surfaceWidth = caps.currentExtent.width;
      seen.surfaceHeight = caps.currentExtent.height;
      // In Vulkan this extent means that the surface takes its size from the swapchain, so the
      // window's size in pixels is used instead. A negative size becomes 0 before the cast, which
      // would otherwise turn -1 into 4294967295.
      if (caps.currentExtent.width == 0xFFFFFFFFu) {
        int width = 0, height = 0;
        sdl::GetWindowSizeInPixels(state.window, &width, &height);
        seen.surfaceWidth = static_cast<uint32_t>(width > 0 ? width : 0);
        seen.surfaceHeight = static_cast<uint32_t>(height > 0 ? height : 0);
      }
    }
  }
  const SwapchainRecord& swapchain = Swapchain();
  // Without a swapchain its size in seen is left at the initial value.
  if (swapchain.handle != VK_NULL_HANDLE) {
    seen.swapchainWidth = swapchain.extent.width;
    seen.swapchainHeight = swapchain.extent.height;
  }
  const SwapchainVerdict verdict = SwapchainStateText(check, seen);
  if (verdict.resumeReport) {
    std::fprintf(stderr, "[video] %u frames after the resume: swapchain %ux%u, surface %ux%u%s\n",
                 check.closeCheckFrames, seen.swapchainWidth, seen.swapchainHeight, seen.surfaceWidth,
                 seen.surfaceHeight, "");
  }
  if (verdict.action == SwapchainAction::logOnly) {
    std::fprintf(stderr, "[video] size check: %s (surface %ux%u, swapchain %ux%u, interface %s)\n", verdict.reason,
                 seen.surfaceWidth, seen.surfaceHeight, seen.swapchainWidth, seen.swapchainHeight,
                 OrientationName(seen.orientation));
  } else if (verdict.action == SwapchainAction::rebuild) {
    Rebuild(verdict.reason);
  }
}

bool Gamescope() {
  // The environment is read on the first call only; later changes to it have no effect.
  static const bool set = std::getenv("GAMESCOPE_WAYLAND_DISPLAY") != nullptr;
  return set;
}

// 10. Fullscreen, V-Sync, HDR and its metadata, when a setting changed.
void ApplyLiveSettings(detail::VideoState& state) {
  const uint64_t changes = settings::GetChangeCount();
  // Most of the work below is skipped while no setting changes. Despite its name,
  // changeCountAtStart holds the count last acted on, as the next line updates it.
  if (changes == state.changeCountAtStart) return;
  state.changeCountAtStart = changes;
  namespace ids = settings::ids;

  if (!state.gameModeBlocksFullscreen) {
    const bool fullscreen = settings::GetValue(ids::kFullscreen) != 0;
    // Compares the setting with its own last value, not with the window. If the player goes
    // fullscreen by the window's button and then changes V-Sync, the window stays fullscreen,
    // because the Fullscreen setting itself didn't move.
    if (fullscreen != state.fullscreenSetting) {
      state.fullscreenSetting = fullscreen;
      // If the system has already put the window in the wanted state, there is nothing to request
      // or log.
      if (fullscreen != state.fullscreenNow.load(std::memory_order_relaxed)) {
        // The window event that follows is then not taken for the system's.
        state.fullscreenNow.store(fullscreen, std::memory_order_relaxed);
        state.fullscreenReported = fullscreen;
        const bool done = sdl::SetWindowFullscreen(state.window, fullscreen);
        std::fprintf(stderr, "[video] fullscreen %s (setting)%s%s\n", OnOff(fullscreen), done ? "" : ": ",
                     done ? "" : sdl::GetError());
      }
    }
  }

  bool rebuild = false;
  const bool vsync = settings::GetValue(ids::kVsync) != 0;
  if (vsync != state.vsync) {
    state.vsync = vsync;
    rebuild = true;
  }
  // Once the failed latch is set, HDR counts as off here whatever the setting says.
  const bool hdr = settings::GetValue(ids::kHdr) != 0 && !Swapchain().latches.failed;
  const int format = static_cast<int>(settings::GetValue(ids::kHdrFormat));
  // A new format matters only while HDR is on. With HDR off it is just recorded, and turning HDR
  // on later rebuilds anyway.
  if (hdr != state.hdr || (hdr && format != state.hdrFormat)) rebuild = true;
  state.hdr = hdr;
  state.hdrFormat = format;

  const int strength = HdrStrength(settings::GetValue(ids::kHdrStrength));
  const float paperWhite = HdrPaperWhite(settings::GetValue(ids::kHdrPaperWhite), Gamescope());
  if (strength != state.hdrStrength || paperWhite != state.hdrPaperWhite) {
    state.hdrStrength = strength;
    state.hdrPaperWhite = paperWhite;
    SwapchainRecord& swapchain = Swapchain();
    // Strength and paper white need no rebuild: new metadata is handed to the live swapchain. All
    // four conditions must hold, since the function pointer may be null and the call needs an
    // existing HDR10 swapchain.
    if (swapchain.hdr10 && state.hdrMetadata && state.setHdrMetadata != nullptr &&
        swapchain.handle != VK_NULL_HANDLE) {
      const VkHdrMetadataEXT metadata = HdrMetadataFor(strength, paperWhite);
      state.setHdrMetadata(state.device, 1, &swapchain.handle, &metadata);
    }
  }

  // One rebuild serves all the changes found, so V-Sync and HDR changed together cost a single
  // wait for the queue.
  if (rebuild) Rebuild("V-Sync, HDR or Screen Resolution");
}

}  // namespace

// Returns false when the loop is to end: on a signal, without a window, or on a quit or close
// event. A missing swapchain is no reason to end.
bool PumpFrame() {
  // 1-2.
  DeliverSuspendTestEvents();
  ui::RunScriptedKeys();
  thermal::Poll();
  kernel::EmptyMemoryHook();
  detail::VideoState& state = detail::State();
  // 3.
  if (HasWindow()) ApplyWindowStep(state);
  // 4.
  if (app::g_signal_word.load() != 0) return false;
  // The hooks and polls above still run once without a window, and the resume report is made
  // before the loop is told to end.
  if (!HasWindow()) {
    ReportAfterResume();
    return false;
  }
  // 5-9.
  if (!DrainEvents(state)) return false;
  PauseRumbleWhileSuspended();
  CheckSwapchain(state);
  ReportAfterResume();
  // Set after the events are handled and before input::Update, so the update runs with this pass's
  // menu state.
  input::SetMenuOpen(ui::WantsControls());
  input::Update();
  // 10-11.
  ApplyLiveSettings(state);
  MaybeRefreshNotice();
  // 12.
  if (Swapchain().handle == VK_NULL_HANDLE && !CreateSwapchain()) {
    // The short sleep keeps the loop from spinning while no swapchain can be made. Returning true
    // brings a new attempt on the next pass, with events still handled in between.
    sdl::Delay(16);
    return true;
  }
  // 13.
  PresentFrame();
  return true;
}

}  // namespace video
