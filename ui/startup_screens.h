// The on-screen UI as start-up and video output use it: the full-window screens that run on
// main's thread driven by a pump, the toasts and the What's new panel, notices, and the UI's
// start, events and frame on video output's device.
//
// This build draws no UI yet: the screens only keep the window's loop running until it
// ends, toasts are queued for the UI to show once it exists, and the UI never has anything to
// draw. A notice is kept until a test closes it.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/sdl_adapter.h"

struct SDL_Window;

namespace ui {

// One pass of the window loop; false when the window is to close.
using Pump = std::function<bool()>;

// The "can't start" panel with a Quit button, until the player closes it.
void RunStartupError(const std::string& title, const std::vector<std::string>& lines,
                     const std::string& detail, const Pump& pump);

// The first-time setup screen: the folder of the installed game, or nothing when the player
// cancelled or closed the window.
std::optional<std::filesystem::path> RunInstaller(const Pump& pump);

// Queues a toast from any thread. Line ends become blanks; a text equal to one already
// queued is dropped.
void ShowToast(std::string_view text, double seconds);

// Removes a queued or shown toast with exactly this text.
void WithdrawToast(std::string_view text);

// Counts a request for a screenshot of the UI, from any thread.
void RequestShot();
// Takes one counted screenshot request: true when there was one.
bool TakeShotRequest();

struct Toast {
  std::string text;
  double seconds = 0;
};
// The toasts queued so far, oldest first.
std::vector<Toast> PendingToasts();

// The What's new notes (Markdown) built into the program.
std::string WhatsNewText();
// Queues the What's new panel for the running version.
void ShowWhatsNew(std::string_view version);

// What the UI draws with: video output's device, its one queue and the queue's mutex.
struct VulkanInfo {
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  uint32_t queueFamily = 0;
  VkQueue queue = VK_NULL_HANDLE;
  std::mutex* queueMutex = nullptr;
  uint32_t apiVersion = 0;
  VkFormat colorFormat = VK_FORMAT_UNDEFINED;
};
// Starts the UI on the window and device; whether it is ready (true at once when it already
// was).
bool Init(SDL_Window* window, const VulkanInfo& vulkan);
void Shutdown();
void SetSwapchainSize(uint32_t width, uint32_t height);
void SetColorFormat(VkFormat format);
void HandleEvent(const sdl::Event& event);
// The due steps of DFMNW_UI_KEYS; once a pass of the main loop.
void RunScriptedKeys();
// Whether the UI takes the controls (a screen or the settings menu is up).
bool WantsControls();
// Whether the UI has something to show this frame.
bool NeedsFrame();
// Builds this frame's UI; true when there is something to draw.
bool DrawFrame();
// Records the pending frame's drawing into the caller's open rendering.
void RecordDrawData(VkCommandBuffer commands);
// A new picture, for the performance overlay.
void NoteFrameTime();
bool HasScreen();
bool IsSettingsOpen();

// How a notice was closed: "OK", "B or Esc" or "Start".
using NoticeClosed = std::function<void(const char* how)>;
// Shows a notice over the game; false, with nothing shown, while the UI isn't ready, another
// screen is up or the settings menu is open.
bool ShowNotice(std::string title, std::string text, NoticeClosed on_close);

struct Notice {
  std::string title;
  std::string text;
};
// The notice that is up, if any.
std::optional<Notice> CurrentNotice();
// Tests: closes the notice that is up as the player would, with that word.
void CloseNoticeForTesting(const char* how);

}  // namespace ui
