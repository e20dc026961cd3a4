// The UI core: the one ImGui context on video output's window and device, the font and style,
// and the frame video output calls for every picture it presents. What it draws is decided by
// three things: the one screen (a function drawn each frame), the settings menu's open flag
// and the toast shown (ui/toasts.h). A screen or the open menu holds the controls.
//
// Main thread only, but for WantsControls (an atomic read, also from the hang watchdog) and
// the toasts. Every call but the toasts does nothing before Init and after Shutdown.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <functional>

#include "runtime/sdl_adapter.h"
#include "ui/backend_info.h"

struct SDL_Window;

namespace ui {

using Screen = std::function<void()>;

// Starts ImGui, the platform half and the renderer; true when the UI is usable (also when it
// already was, unchanged).
bool Init(SDL_Window* window, const BackendInfo& info);
// After the queue went idle: closes the menu as CloseSettings does, drops the screen.
void Shutdown();
// A new swapchain's colour format: the pipeline is made again only for another format.
void SetColorFormat(VkFormat format);
void SetSwapchainSize(uint32_t width, uint32_t height);
// Every SDL event, before input.
void HandleEvent(const sdl::Event& event);
// Builds this frame's UI; true when there is draw data for RecordDrawData. Nothing to show
// starts no ImGui frame at all.
bool DrawFrame();
// Records the last DrawFrame's drawing, once, into the caller's open dynamic rendering.
void RecordDrawData(VkCommandBuffer commands);
// Whether video output should present for the UI's sake: a screen, the menu, a toast.
bool NeedsFrame();
bool WantsControls();

// Replaces the one screen (empty clears it); a screen closes the settings menu.
void SetScreen(Screen screen);
bool HasScreen();
bool IsSettingsOpen();
void OpenSettings();
// Saves changed settings; a failed save shows the store's error as an 8-second toast.
void CloseSettings();
bool IsReady();
SDL_Window* Window();
// The UI scale of the current frame: layout height over 720, clamped to 0.75..4.
float Scale();

// Panel widgets.
void DrawTitle(const char* title, const char* hint);
// The accent colour as the text colour.
void PushTextColor();
void PopTextColor();
// Moves the cursor down so that one frame-high row ends on the window's bottom padding.
void BottomAlign();
// The top y for text whose capital letters are centred on y.
float CenteredTextY(float y);

}  // namespace ui
