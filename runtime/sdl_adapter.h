// SDL as the program uses it: the behaviour of SDL3, made here from SDL 2.26. This is the one
// place that knows the two differ; start-up, video output, input, audio and the UI call only
// this for what differs.
//
// Events come out with SDL3's type numbers (the constants below), each with the SDL2 event it
// came from for the SDL2 back ends of the UI and input. Joystick ids: input uses 0 for "no
// joystick", as SDL3 does, while SDL2's instance ids begin at 0. A JoystickId is SDL2's
// instance id + 1, made and taken apart only here. To add a call: declare it here with SDL3's
// meaning and make that meaning from SDL2 in sdl_adapter.cpp.
#pragma once

#include <SDL2/SDL_events.h>
#include <vulkan/vulkan.h>

#include <cstdint>
#include <optional>
#include <vector>

struct SDL_Window;
struct _SDL_Joystick;  // SDL_Joystick

namespace sdl {

inline constexpr uint32_t kMessageBoxError = 0x10;
inline constexpr uint32_t kMessageBoxInformation = 0x40;

// SDL3's event type numbers.
inline constexpr uint32_t kEventQuit = 0x100;
inline constexpr uint32_t kEventTerminating = 0x101;
inline constexpr uint32_t kEventLowMemory = 0x102;
inline constexpr uint32_t kEventWillEnterBackground = 0x103;
inline constexpr uint32_t kEventDidEnterBackground = 0x104;
inline constexpr uint32_t kEventWillEnterForeground = 0x105;
inline constexpr uint32_t kEventDidEnterForeground = 0x106;
inline constexpr uint32_t kEventDisplayOrientation = 0x151;
inline constexpr uint32_t kEventDisplayAdded = 0x152;
inline constexpr uint32_t kEventDisplayRemoved = 0x153;
inline constexpr uint32_t kEventDisplayDesktopModeChanged = 0x155;
inline constexpr uint32_t kEventDisplayCurrentModeChanged = 0x156;
inline constexpr uint32_t kEventWindowShown = 0x202;
inline constexpr uint32_t kEventWindowHidden = 0x203;
inline constexpr uint32_t kEventWindowExposed = 0x204;
inline constexpr uint32_t kEventWindowMoved = 0x205;
inline constexpr uint32_t kEventWindowResized = 0x206;
inline constexpr uint32_t kEventWindowPixelSizeChanged = 0x207;
inline constexpr uint32_t kEventWindowMinimized = 0x209;
inline constexpr uint32_t kEventWindowMaximized = 0x20A;
inline constexpr uint32_t kEventWindowRestored = 0x20B;
inline constexpr uint32_t kEventWindowMouseEnter = 0x20C;
inline constexpr uint32_t kEventWindowMouseLeave = 0x20D;
inline constexpr uint32_t kEventWindowFocusGained = 0x20E;
inline constexpr uint32_t kEventWindowFocusLost = 0x20F;
inline constexpr uint32_t kEventWindowCloseRequested = 0x210;
inline constexpr uint32_t kEventWindowHitTest = 0x211;
inline constexpr uint32_t kEventWindowIccProfileChanged = 0x212;
inline constexpr uint32_t kEventWindowDisplayChanged = 0x213;
inline constexpr uint32_t kEventWindowOccluded = 0x216;
inline constexpr uint32_t kEventWindowEnterFullscreen = 0x217;
inline constexpr uint32_t kEventWindowLeaveFullscreen = 0x218;

// 0 means no joystick.
using JoystickId = uint32_t;

// One event: SDL3's type number, the SDL2 event it came from (a zeroed event for those made
// here from state changes), and for joystick and gamepad events the joystick's id.
struct Event {
  uint32_t type = 0;
  SDL_Event native{};
  JoystickId joystick = 0;
};

// The application's name and version as SDL reports them to the system (sound servers,
// desktop shells).
void SetAppMetadata(const char* name, const char* version);

// A message box with no parent window; flags kMessageBoxError or kMessageBoxInformation.
// Returns 0 when it was shown and closed, a negative number when it couldn't be shown.
int ShowSimpleMessageBox(uint32_t flags, const char* title, const char* text);

// SDL's video subsystem. SDL leaves signals alone (SIGINT and SIGTERM stay the program's own),
// a fullscreen window isn't minimised when it loses focus, and without a display there is no
// video (the offscreen and dummy drivers only when SDL_VIDEODRIVER names them). False: SDL's
// error says why.
bool InitVideo();
const char* GetError();

// A watch that sees every event as it is raised, on the raising thread.
using EventWatch = bool (*)(void* user_data, const Event& event);
void AddEventWatch(EventWatch watch, void* user_data);

// A Vulkan window that can be resized, at high pixel density, in desktop fullscreen when
// asked; null on failure. Its fullscreen flag and its display's mode are watched by
// PollEvent from then on.
SDL_Window* CreateWindow(const char* title, int width, int height, bool fullscreen);
void DestroyWindow(SDL_Window* window);
// Desktop fullscreen on or off; false on failure.
bool SetWindowFullscreen(SDL_Window* window, bool fullscreen);
void SetWindowSize(SDL_Window* window, int width, int height);
void GetWindowSize(SDL_Window* window, int* width, int* height);
void GetWindowSizeInPixels(SDL_Window* window, int* width, int* height);
// The part of the window that nothing of the system covers, in points. SDL2 knows no safe
// area: a desktop window's is the whole window, as SDL3 reports it there. False without a
// window.
bool GetWindowSafeArea(SDL_Window* window, int* x, int* y, int* width, int* height);
// SDL3's window flags: fullscreen 0x1, minimised 0x40, maximised 0x80 among them.
uint64_t GetWindowFlags(SDL_Window* window);

// The instance extensions the window's surface needs; false on failure.
bool VulkanInstanceExtensions(SDL_Window* window, std::vector<const char*>* names);
bool CreateVulkanSurface(SDL_Window* window, VkInstance instance, VkSurfaceKHR* surface);

// Displays: an id (SDL2's display index), 0 and up; -1 when the window's display isn't known.
int DisplayForWindow(SDL_Window* window);
struct DisplayMode {
  int width = 0;
  int height = 0;
  float refresh_rate = 0;  // Hz; 0 when unknown
  uint32_t format = 0;
};
// Nothing when the display has no mode.
std::optional<DisplayMode> CurrentDisplayMode(int display);
// Null when the display has no name.
const char* DisplayName(int display);
const char* CurrentVideoDriver();

// The next event; false when none is left. Each pass that drains the queue first checks the
// watched window's fullscreen flag and its display's mode and raises SDL3's events for a
// change.
bool PollEvent(Event* event);

// Hands an address to the system's opener (SDL_OpenURL; on Linux xdg-open with the address as
// its one argument). False with SDL's error (GetError) set when it couldn't.
bool OpenUrl(const char* url);

// File and folder dialogs, with SDL3's callback. SDL2 has none, so each call returns at once
// and asks the desktop's own chooser on a thread of its own (runtime/file_chooser.h): the
// desktop portal, else zenity, else kdialog. The callback runs on that thread: the picked
// path, an empty list when the player cancelled, or a null list with SDL's error set there
// when no chooser could be shown.
using DialogFileCallback = void (*)(void* user_data, const char* const* file_list, int filter);
struct DialogFileFilter {
  const char* name = nullptr;
  const char* pattern = nullptr;
};
// SDL_ShowFileDialogWithProperties' properties as the program sets them; null for unset.
struct FileDialogProperties {
  SDL_Window* window = nullptr;
  const char* location = nullptr;
  const char* title = nullptr;
};
void ShowOpenFileDialog(DialogFileCallback callback, void* user_data, SDL_Window* window,
                        const DialogFileFilter* filters, int filter_count,
                        const char* default_location, bool allow_many);
void ShowOpenFolderDialog(DialogFileCallback callback, void* user_data, SDL_Window* window,
                          const char* default_location, bool allow_many);
void ShowOpenFolderDialogWithProperties(DialogFileCallback callback, void* user_data,
                                        const FileDialogProperties& properties);

// SDL2's instance id (-1 for none) and back.
JoystickId JoystickIdFromInstance(int32_t instance_id);
int32_t InstanceFromJoystickId(JoystickId id);
// The joystick at a device index, as SDL2's device-added events carry it; 0 when none.
JoystickId JoystickIdAtDeviceIndex(int device_index);
// The current device index of a joystick, for the calls that take one; -1 when not listed.
int DeviceIndexOfJoystick(JoystickId id);

// Opens a joystick by id (SDL_OpenJoystick); null on failure, with SDL's error set.
_SDL_Joystick* OpenJoystick(JoystickId id);

enum class VirtualJoystickType : uint8_t { kGamepad, kWheel };

// A virtual joystick that SDL lists as a game controller, or as a steering wheel.
struct VirtualGamepad {
  const char* name = nullptr;
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  uint16_t axes = 0;
  uint16_t buttons = 0;
  uint16_t hats = 0;
  VirtualJoystickType type = VirtualJoystickType::kGamepad;
  void* userdata = nullptr;
  // SDL3's form of the rumble callback: true for success. May be null: the joystick then has
  // no rumble.
  bool (*rumble)(void* userdata, uint16_t low, uint16_t high) = nullptr;
};

// SDL_AttachVirtualJoystick: the new joystick's id, or 0 with SDL's error set.
JoystickId AttachVirtualGamepad(const VirtualGamepad& gamepad);
// SDL_DetachVirtualJoystick; false with SDL's error set when it isn't attached.
bool DetachVirtualJoystick(JoystickId id);

void Delay(uint32_t milliseconds);
// SDL_GetTicksNS: the tick time in nanoseconds (SDL2's milliseconds × 1,000,000).
uint64_t GetTicksNS();

// Whether a touch device is a direct one (a touch screen, SDL_TOUCH_DEVICE_DIRECT). SDL2 has no
// virtual touch device, so tests make the finger events they push count as direct.
bool IsDirectTouchDevice(SDL_TouchID touch);
void SetTouchDevicesDirectForTesting(bool direct);

// Audio output: SDL3's audio stream on the default playback device, made from an SDL2 device
// whose queue takes the data. The stream is the SDL2 device id; 0 is none. SDL converts
// behind the queue, so queued bytes are always in the format the stream was opened with.
using AudioStream = uint32_t;

// SDL3's sample format numbers (SDL2's are the same for these).
inline constexpr uint16_t kAudioU8 = 0x0008;
inline constexpr uint16_t kAudioS8 = 0x8008;
inline constexpr uint16_t kAudioS16LE = 0x8010;
inline constexpr uint16_t kAudioS16BE = 0x9010;
inline constexpr uint16_t kAudioS32LE = 0x8020;
inline constexpr uint16_t kAudioS32BE = 0x9020;
inline constexpr uint16_t kAudioF32LE = 0x8120;
inline constexpr uint16_t kAudioF32BE = 0x9120;

struct AudioSpec {
  uint16_t format = 0;
  int channels = 0;
  int freq = 0;
};

// What the stream's device plays: its name, format and buffer size in sample frames.
struct AudioDeviceFormat {
  char name[128] = "";
  AudioSpec spec;
  int sample_frames = 0;
};

// SDL_InitSubSystem(SDL_INIT_AUDIO); false with SDL's error set.
bool InitAudio();
// SDL_OpenAudioDeviceStream on the default playback device with no callback; the device
// starts paused. 0 with SDL's error set.
AudioStream OpenAudioDeviceStream(const AudioSpec& spec);
bool PauseAudioStreamDevice(AudioStream stream);
bool ResumeAudioStreamDevice(AudioStream stream);
// Bytes queued in the stream, or -1 with SDL's error set.
int GetAudioStreamQueued(AudioStream stream);
bool PutAudioStreamData(AudioStream stream, const void* data, int length);
bool ClearAudioStream(AudioStream stream);
// The stream's device as SDL_GetAudioDeviceFormat gives it; false when SDL can't tell.
bool GetAudioDeviceFormat(AudioStream stream, AudioDeviceFormat* format);
// SDL3's name of a sample format ("SDL_AUDIO_F32LE"), "SDL_AUDIO_UNKNOWN" for any other.
const char* GetAudioFormatName(uint16_t format);

}  // namespace sdl
