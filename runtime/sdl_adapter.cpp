#include "runtime/sdl_adapter.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <SDL_vulkan.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/thread.h"
#include "runtime/file_chooser.h"

namespace sdl {
namespace {

// SDL2's rumble callback returns an int and gets only the user data, so each virtual
// joystick's user data is a binding of the SDL3-form callback and the caller's user data.
struct RumbleBinding {
  bool (*rumble)(void* userdata, uint16_t low, uint16_t high);
  void* userdata;
};

std::mutex& BindingMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<JoystickId, std::unique_ptr<RumbleBinding>>& Bindings() {
  static std::map<JoystickId, std::unique_ptr<RumbleBinding>> bindings;
  return bindings;
}

int SDLCALL RumbleTrampoline(void* userdata, Uint16 low, Uint16 high) {
  const auto* binding = static_cast<const RumbleBinding*>(userdata);
  if (binding->rumble == nullptr) return SDL_Unsupported();
  return binding->rumble(binding->userdata, low, high) ? 0 : -1;
}


// SDL2 window event sub-ids and the SDL3 type each becomes; 0: SDL3 has no such event.
uint32_t WindowEventType(uint8_t sub_id) {
  switch (sub_id) {
    case SDL_WINDOWEVENT_SHOWN: return kEventWindowShown;
    case SDL_WINDOWEVENT_HIDDEN: return kEventWindowHidden;
    case SDL_WINDOWEVENT_EXPOSED: return kEventWindowExposed;
    case SDL_WINDOWEVENT_MOVED: return kEventWindowMoved;
    case SDL_WINDOWEVENT_MINIMIZED: return kEventWindowMinimized;
    case SDL_WINDOWEVENT_MAXIMIZED: return kEventWindowMaximized;
    case SDL_WINDOWEVENT_RESTORED: return kEventWindowRestored;
    case SDL_WINDOWEVENT_ENTER: return kEventWindowMouseEnter;
    case SDL_WINDOWEVENT_LEAVE: return kEventWindowMouseLeave;
    case SDL_WINDOWEVENT_FOCUS_GAINED: return kEventWindowFocusGained;
    case SDL_WINDOWEVENT_FOCUS_LOST: return kEventWindowFocusLost;
    case SDL_WINDOWEVENT_CLOSE: return kEventWindowCloseRequested;
    case SDL_WINDOWEVENT_HIT_TEST: return kEventWindowHitTest;
    case SDL_WINDOWEVENT_ICCPROF_CHANGED: return kEventWindowIccProfileChanged;
    case SDL_WINDOWEVENT_DISPLAY_CHANGED: return kEventWindowDisplayChanged;
    default: return 0;  // RESIZED (SIZE_CHANGED stands for it), TAKE_FOCUS
  }
}

uint32_t DisplayEventType(uint8_t sub_id) {
  switch (sub_id) {
    case SDL_DISPLAYEVENT_ORIENTATION: return kEventDisplayOrientation;
    case SDL_DISPLAYEVENT_CONNECTED: return kEventDisplayAdded;
    case SDL_DISPLAYEVENT_DISCONNECTED: return kEventDisplayRemoved;
    default: return 0;
  }
}

// The joystick an event names: added events carry a device index, the others an instance id.
JoystickId EventJoystick(const SDL_Event& e) {
  switch (e.type) {
    case SDL_JOYDEVICEADDED: return JoystickIdAtDeviceIndex(e.jdevice.which);
    case SDL_CONTROLLERDEVICEADDED: return JoystickIdAtDeviceIndex(e.cdevice.which);
    case SDL_JOYDEVICEREMOVED: return JoystickIdFromInstance(e.jdevice.which);
    case SDL_CONTROLLERDEVICEREMOVED:
    case SDL_CONTROLLERDEVICEREMAPPED: return JoystickIdFromInstance(e.cdevice.which);
    case SDL_JOYAXISMOTION: return JoystickIdFromInstance(e.jaxis.which);
    case SDL_JOYBALLMOTION: return JoystickIdFromInstance(e.jball.which);
    case SDL_JOYHATMOTION: return JoystickIdFromInstance(e.jhat.which);
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP: return JoystickIdFromInstance(e.jbutton.which);
    case SDL_JOYBATTERYUPDATED: return JoystickIdFromInstance(e.jbattery.which);
    case SDL_CONTROLLERAXISMOTION: return JoystickIdFromInstance(e.caxis.which);
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: return JoystickIdFromInstance(e.cbutton.which);
    case SDL_CONTROLLERTOUCHPADDOWN:
    case SDL_CONTROLLERTOUCHPADMOTION:
    case SDL_CONTROLLERTOUCHPADUP: return JoystickIdFromInstance(e.ctouchpad.which);
    case SDL_CONTROLLERSENSORUPDATE: return JoystickIdFromInstance(e.csensor.which);
    default: return 0;
  }
}

// The watched window and what the last check saw of it. Main thread only.
struct Watched {
  SDL_Window* window = nullptr;
  bool fullscreen = false;
  bool mode_known = false;
  int display = -1;
  SDL_DisplayMode mode{};
  bool pass_checked = false;  // the checks of this pass ran
};
Watched g_watched;
std::deque<Event> g_pending;

bool SameMode(const SDL_DisplayMode& a, const SDL_DisplayMode& b) {
  return a.w == b.w && a.h == b.h && a.refresh_rate == b.refresh_rate && a.format == b.format;
}

void QueueMade(uint32_t type) {
  Event event;
  event.type = type;
  g_pending.push_back(event);
}

// SDL2 raises nothing when fullscreen starts or ends, or when a display's mode changes.
void CheckWatchedWindow() {
  if (g_watched.window == nullptr) return;
  const bool fullscreen = (SDL_GetWindowFlags(g_watched.window) & SDL_WINDOW_FULLSCREEN) != 0;
  if (fullscreen != g_watched.fullscreen) {
    g_watched.fullscreen = fullscreen;
    QueueMade(fullscreen ? kEventWindowEnterFullscreen : kEventWindowLeaveFullscreen);
  }
  const int display = SDL_GetWindowDisplayIndex(g_watched.window);
  SDL_DisplayMode mode{};
  const bool known = display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0;
  // A move to another display has its own event; only a change on the same display counts.
  if (display == g_watched.display && known && g_watched.mode_known &&
      !SameMode(mode, g_watched.mode)) {
    QueueMade(kEventDisplayCurrentModeChanged);
  }
  g_watched.display = display;
  g_watched.mode_known = known;
  g_watched.mode = mode;
}

// The SDL3 event an SDL2 event is (its first, when SDL3 raises two); type 0 when SDL3 has none.
Event FirstSdl3Event(const SDL_Event& native) {
  Event event;
  event.native = native;
  if (native.type == SDL_WINDOWEVENT) {
    // SDL3 raises RESIZED for every change of size, then the pixel size's own event.
    event.type = native.window.event == SDL_WINDOWEVENT_SIZE_CHANGED
                     ? kEventWindowResized
                     : WindowEventType(native.window.event);
  } else if (native.type == SDL_DISPLAYEVENT) {
    event.type = DisplayEventType(native.display.event);
  } else {
    // Every other SDL2 type number is SDL3's too.
    event.type = native.type;
    event.joystick = EventJoystick(native);
  }
  return event;
}

// The SDL3 events one SDL2 event becomes, queued in order.
void Translate(const SDL_Event& native) {
  Event event = FirstSdl3Event(native);
  if (event.type == 0) return;
  g_pending.push_back(event);
  if (event.type == kEventWindowResized) {
    event.type = kEventWindowPixelSizeChanged;
    g_pending.push_back(event);
  }
}

struct WatchEntry {
  EventWatch watch;
  void* user_data;
};
std::mutex g_watches_mutex;
std::vector<WatchEntry> g_watches;

int RunWatches(void*, SDL_Event* native) {
  // Only single events reach the watches: a window event that SDL3 splits is seen as its
  // first half, which is what a watch for lifecycle events needs.
  const Event event = FirstSdl3Event(*native);
  if (event.type == 0) return 1;
  std::vector<WatchEntry> watches;
  {
    std::lock_guard lock(g_watches_mutex);
    watches = g_watches;
  }
  for (const WatchEntry& entry : watches) entry.watch(entry.user_data, event);
  return 1;
}

}  // namespace

void SetAppMetadata(const char* name, const char* version) {
  // SDL 2.26 has no application metadata call: the application name hint is its nearest
  // equivalent, and it has no place for a version.
  (void)version;
  SDL_SetHint(SDL_HINT_APP_NAME, name);
}

int ShowSimpleMessageBox(uint32_t flags, const char* title, const char* text) {
  const Uint32 sdl_flags = flags == kMessageBoxError ? SDL_MESSAGEBOX_ERROR
                           : flags == kMessageBoxInformation ? SDL_MESSAGEBOX_INFORMATION
                                                             : 0;
  return SDL_ShowSimpleMessageBox(sdl_flags, title, text, nullptr);
}

bool InitVideo() {
  // Without it SDL2 turns SIGINT and SIGTERM into a quit event while their disposition is the
  // default, and the run would end as if the window were closed.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
  // SDL3 takes its offscreen and dummy drivers only when asked for by name; SDL2 falls back
  // to them when no display can be opened, and nothing could be shown there.
  const char* driver = SDL_GetCurrentVideoDriver();
  const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
  if (driver != nullptr && (asked == nullptr || asked[0] == '\0') &&
      (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_SetError("No available video device");
    return false;
  }
  return true;
}

const char* GetError() { return SDL_GetError(); }

void AddEventWatch(EventWatch watch, void* user_data) {
  bool first;
  {
    std::lock_guard lock(g_watches_mutex);
    first = g_watches.empty();
    g_watches.push_back({watch, user_data});
  }
  if (first) SDL_AddEventWatch(RunWatches, nullptr);
}

SDL_Window* CreateWindow(const char* title, int width, int height, bool fullscreen) {
  // SDL3's fullscreen without a chosen display mode is SDL2's desktop fullscreen.
  Uint32 flags = SDL_WINDOW_VULKAN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  SDL_Window* window =
      SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height, flags);
  if (window != nullptr) {
    g_watched = Watched{};
    g_watched.window = window;
    g_watched.fullscreen = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;
    g_watched.display = SDL_GetWindowDisplayIndex(window);
    g_watched.mode_known =
        g_watched.display >= 0 && SDL_GetCurrentDisplayMode(g_watched.display, &g_watched.mode) == 0;
  }
  return window;
}

void DestroyWindow(SDL_Window* window) {
  if (g_watched.window == window) g_watched = Watched{};
  SDL_DestroyWindow(window);
}

bool SetWindowFullscreen(SDL_Window* window, bool fullscreen) {
  return SDL_SetWindowFullscreen(window, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) == 0;
}

void SetWindowSize(SDL_Window* window, int width, int height) {
  SDL_SetWindowSize(window, width, height);
}

void GetWindowSize(SDL_Window* window, int* width, int* height) {
  SDL_GetWindowSize(window, width, height);
}

void GetWindowSizeInPixels(SDL_Window* window, int* width, int* height) {
  SDL_GetWindowSizeInPixels(window, width, height);
}

bool GetWindowSafeArea(SDL_Window* window, int* x, int* y, int* width, int* height) {
  if (window == nullptr) return false;
  *x = *y = 0;
  SDL_GetWindowSize(window, width, height);
  return true;
}

uint64_t GetWindowFlags(SDL_Window* window) {
  // The bits SDL3 kept: fullscreen, hidden, borderless, resizable, minimised, maximised and the
  // focus bits share their values; desktop fullscreen is plain fullscreen there.
  return SDL_GetWindowFlags(window) & ~static_cast<uint64_t>(SDL_WINDOW_FULLSCREEN_DESKTOP &
                                                            ~SDL_WINDOW_FULLSCREEN);
}

bool VulkanInstanceExtensions(SDL_Window* window, std::vector<const char*>* names) {
  unsigned count = 0;
  if (!SDL_Vulkan_GetInstanceExtensions(window, &count, nullptr)) return false;
  names->resize(count);
  if (!SDL_Vulkan_GetInstanceExtensions(window, &count, names->data())) return false;
  names->resize(count);
  return true;
}

bool CreateVulkanSurface(SDL_Window* window, VkInstance instance, VkSurfaceKHR* surface) {
  return SDL_Vulkan_CreateSurface(window, instance, surface) == SDL_TRUE;
}

int DisplayForWindow(SDL_Window* window) {
  const int index = SDL_GetWindowDisplayIndex(window);
  return index < 0 ? -1 : index;
}

std::optional<DisplayMode> CurrentDisplayMode(int display) {
  SDL_DisplayMode mode{};
  if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0) return std::nullopt;
  return DisplayMode{mode.w, mode.h, static_cast<float>(mode.refresh_rate), mode.format};
}

const char* DisplayName(int display) { return display < 0 ? nullptr : SDL_GetDisplayName(display); }

const char* CurrentVideoDriver() { return SDL_GetCurrentVideoDriver(); }

bool PollEvent(Event* event) {
  if (!g_watched.pass_checked) {
    g_watched.pass_checked = true;
    CheckWatchedWindow();
  }
  SDL_Event native;
  while (g_pending.empty()) {
    if (SDL_PollEvent(&native) == 0) {
      g_watched.pass_checked = false;
      return false;
    }
    Translate(native);
  }
  *event = g_pending.front();
  g_pending.pop_front();
  return true;
}

bool OpenUrl(const char* url) { return SDL_OpenURL(url) == 0; }

namespace {

// One dialog: what to ask the desktop's chooser and whom to tell, on the dialog's own thread.
struct DialogJob {
  file_chooser::Request request;
  DialogFileCallback callback = nullptr;
  void* user_data = nullptr;
};

// The portal's name of the window a dialog belongs to ("x11:<id>"), empty when SDL's window
// isn't an X one (the portal then shows the dialog on its own).
std::string ParentWindowName(SDL_Window* window) {
  if (window == nullptr) return {};
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return {};
  char text[32];
  std::snprintf(text, sizeof text, "x11:%lx", static_cast<unsigned long>(info.info.x11.window));
  return text;
}

// The dialog thread: asks the chooser, waiting as long as the player takes, and answers with
// SDL3's callback arguments; a failure sets SDL's error on this thread, where the callback
// reads it.
void RunDialog(void* argument) {
  platform::SetThreadName("dfmnw-dialog");
  std::unique_ptr<DialogJob> job(static_cast<DialogJob*>(argument));
  const file_chooser::Answer answer = file_chooser::Ask(job->request);
  if (job->callback == nullptr) {
  } else if (answer.kind == file_chooser::Answer::kPicked) {
    const char* const list[] = {answer.path.c_str(), nullptr};
    job->callback(job->user_data, list, -1);
  } else if (answer.kind == file_chooser::Answer::kCancelled) {
    const char* const list[] = {nullptr};
    job->callback(job->user_data, list, -1);
  } else {
    SDL_SetError("%s", answer.error.c_str());
    job->callback(job->user_data, nullptr, -1);
  }
  // SDL keeps its error text per thread and frees it only for threads it made itself.
  SDL_TLSCleanup();
}

void StartDialog(file_chooser::Request request, SDL_Window* window, const char* location,
                 DialogFileCallback callback, void* user_data) {
  auto job = std::make_unique<DialogJob>();
  job->request = std::move(request);
  if (location != nullptr) job->request.location = location;
  job->request.parent_window = ParentWindowName(window);
  job->callback = callback;
  job->user_data = user_data;
  platform::ThreadHandle thread{};
  DialogJob* const started = job.release();
  if (platform::StartThread(&thread, 0, &RunDialog, started) != 0) {
    delete started;
    SDL_SetError("the file dialog's thread couldn't be started");
    if (callback != nullptr) callback(user_data, nullptr, -1);
    return;
  }
  platform::DetachThread(thread);
}

}  // namespace

void ShowOpenFileDialog(DialogFileCallback callback, void* user_data, SDL_Window* window,
                        const DialogFileFilter* filters, int filter_count,
                        const char* default_location, bool) {
  file_chooser::Request request;
  request.title = "Open File";
  for (int i = 0; i < filter_count && filters != nullptr; ++i) {
    if (filters[i].name != nullptr && filters[i].pattern != nullptr) {
      request.filters.emplace_back(filters[i].name, filters[i].pattern);
    }
  }
  StartDialog(std::move(request), window, default_location, callback, user_data);
}

void ShowOpenFolderDialog(DialogFileCallback callback, void* user_data, SDL_Window* window,
                          const char* default_location, bool) {
  file_chooser::Request request;
  request.folder = true;
  request.title = "Open Folder";
  StartDialog(std::move(request), window, default_location, callback, user_data);
}

void ShowOpenFolderDialogWithProperties(DialogFileCallback callback, void* user_data,
                                        const FileDialogProperties& properties) {
  file_chooser::Request request;
  request.folder = true;
  request.title = properties.title != nullptr ? properties.title : "Open Folder";
  StartDialog(std::move(request), properties.window, properties.location, callback, user_data);
}

JoystickId JoystickIdFromInstance(int32_t instance_id) {
  return instance_id < 0 ? 0 : static_cast<JoystickId>(instance_id) + 1;
}

int32_t InstanceFromJoystickId(JoystickId id) {
  return id == 0 || id > 0x80000000u ? -1 : static_cast<int32_t>(id - 1);
}

JoystickId JoystickIdAtDeviceIndex(int device_index) {
  return JoystickIdFromInstance(SDL_JoystickGetDeviceInstanceID(device_index));
}

int DeviceIndexOfJoystick(JoystickId id) {
  const int32_t instance = InstanceFromJoystickId(id);
  if (instance < 0) return -1;
  const int count = SDL_NumJoysticks();
  for (int index = 0; index < count; ++index) {
    if (SDL_JoystickGetDeviceInstanceID(index) == instance) return index;
  }
  return -1;
}

_SDL_Joystick* OpenJoystick(JoystickId id) {
  const int index = DeviceIndexOfJoystick(id);
  if (index < 0) {
    SDL_SetError("joystick %u isn't connected", id);
    return nullptr;
  }
  return SDL_JoystickOpen(index);
}

JoystickId AttachVirtualGamepad(const VirtualGamepad& gamepad) {
  auto binding = std::make_unique<RumbleBinding>(RumbleBinding{gamepad.rumble, gamepad.userdata});
  SDL_VirtualJoystickDesc desc;
  SDL_zero(desc);
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = gamepad.type == VirtualJoystickType::kWheel ? SDL_JOYSTICK_TYPE_WHEEL
                                                          : SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = gamepad.axes;
  desc.nbuttons = gamepad.buttons;
  desc.nhats = gamepad.hats;
  desc.vendor_id = gamepad.vendor_id;
  desc.product_id = gamepad.product_id;
  desc.name = gamepad.name;
  desc.userdata = binding.get();
  // SDL counts a joystick as able to rumble when it has the callback.
  if (gamepad.rumble != nullptr) desc.Rumble = RumbleTrampoline;
  // SDL2 answers a device index; SDL3 the id.
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  if (index < 0) return 0;
  const JoystickId id = JoystickIdAtDeviceIndex(index);
  if (id == 0) {
    SDL_JoystickDetachVirtual(index);
    SDL_SetError("the virtual joystick at device index %d has no instance id", index);
    return 0;
  }
  std::lock_guard lock(BindingMutex());
  Bindings()[id] = std::move(binding);
  return id;
}

bool DetachVirtualJoystick(JoystickId id) {
  const int index = DeviceIndexOfJoystick(id);
  if (index < 0) {
    SDL_SetError("joystick %u isn't connected", id);
    return false;
  }
  if (SDL_JoystickDetachVirtual(index) != 0) return false;
  std::lock_guard lock(BindingMutex());
  Bindings().erase(id);
  return true;
}

void Delay(uint32_t milliseconds) { SDL_Delay(milliseconds); }

uint64_t GetTicksNS() { return SDL_GetTicks64() * 1'000'000ull; }

namespace {
bool g_touch_direct_for_testing = false;
}  // namespace

bool IsDirectTouchDevice(SDL_TouchID touch) {
  if (touch == SDL_MOUSE_TOUCHID) return false;
  return g_touch_direct_for_testing || SDL_GetTouchDeviceType(touch) == SDL_TOUCH_DEVICE_DIRECT;
}

void SetTouchDevicesDirectForTesting(bool direct) { g_touch_direct_for_testing = direct; }

namespace {

// SDL2 needs a buffer size where SDL3 lets the device choose. 512 frames keeps the pacing's
// queue target at its minimum; the dummy driver turns a request for 480 into 512 and then
// drains erratically (and its mixing thread overruns its buffer), so ask for 512 itself.
constexpr Uint16 kAudioBufferFrames = 512;

struct OpenedAudio {
  std::mutex mutex;
  SDL_AudioDeviceID device = 0;
  SDL_AudioSpec obtained{};
};

OpenedAudio& Opened() {
  static OpenedAudio opened;
  return opened;
}

}  // namespace

bool InitAudio() { return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0; }

AudioStream OpenAudioDeviceStream(const AudioSpec& spec) {
  SDL_AudioSpec desired{};
  desired.freq = spec.freq;
  desired.format = spec.format;
  desired.channels = static_cast<Uint8>(spec.channels);
  desired.samples = kAudioBufferFrames;
  SDL_AudioSpec obtained{};
  // Only the buffer size may change: SDL converts any other difference behind the queue.
  const SDL_AudioDeviceID device =
      SDL_OpenAudioDevice(nullptr, 0, &desired, &obtained, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  if (device == 0) return 0;
  OpenedAudio& opened = Opened();
  std::lock_guard<std::mutex> lock(opened.mutex);
  opened.device = device;
  opened.obtained = obtained;
  return device;
}

bool PauseAudioStreamDevice(AudioStream stream) {
  if (stream == 0) return SDL_SetError("no audio stream") == 0;
  SDL_PauseAudioDevice(stream, 1);
  return true;
}

bool ResumeAudioStreamDevice(AudioStream stream) {
  if (stream == 0) return SDL_SetError("no audio stream") == 0;
  SDL_PauseAudioDevice(stream, 0);
  return true;
}

int GetAudioStreamQueued(AudioStream stream) {
  if (stream == 0) return SDL_SetError("no audio stream");
  const Uint32 queued = SDL_GetQueuedAudioSize(stream);
  return queued > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(queued);
}

bool PutAudioStreamData(AudioStream stream, const void* data, int length) {
  if (stream == 0 || length < 0) return SDL_SetError("no audio stream") == 0;
  return SDL_QueueAudio(stream, data, static_cast<Uint32>(length)) == 0;
}

bool ClearAudioStream(AudioStream stream) {
  if (stream == 0) return SDL_SetError("no audio stream") == 0;
  SDL_ClearQueuedAudio(stream);
  return true;
}

bool GetAudioDeviceFormat(AudioStream stream, AudioDeviceFormat* format) {
  SDL_AudioSpec obtained{};
  {
    OpenedAudio& opened = Opened();
    std::lock_guard<std::mutex> lock(opened.mutex);
    if (stream == 0 || stream != opened.device) return SDL_SetError("no audio stream") == 0;
    obtained = opened.obtained;
  }
  *format = AudioDeviceFormat{};
  // Behind a converting open SDL2 keeps the device's own format to itself: the default
  // device's, where the driver tells it, else what the open obtained. The buffer is always
  // the obtained one.
  char* name = nullptr;
  SDL_AudioSpec device{};
  if (SDL_GetDefaultAudioInfo(&name, &device, 0) == 0) {
    if (name != nullptr) SDL_strlcpy(format->name, name, sizeof format->name);
    SDL_free(name);
  } else {
    device = obtained;
    if (const char* first = SDL_GetAudioDeviceName(0, 0)) {
      SDL_strlcpy(format->name, first, sizeof format->name);
    }
  }
  format->spec.format = device.format;
  format->spec.channels = device.channels;
  format->spec.freq = device.freq;
  format->sample_frames = obtained.samples;
  return true;
}

const char* GetAudioFormatName(uint16_t format) {
  switch (format) {
    case kAudioU8: return "SDL_AUDIO_U8";
    case kAudioS8: return "SDL_AUDIO_S8";
    case kAudioS16LE: return "SDL_AUDIO_S16LE";
    case kAudioS16BE: return "SDL_AUDIO_S16BE";
    case kAudioS32LE: return "SDL_AUDIO_S32LE";
    case kAudioS32BE: return "SDL_AUDIO_S32BE";
    case kAudioF32LE: return "SDL_AUDIO_F32LE";
    case kAudioF32BE: return "SDL_AUDIO_F32BE";
    default: return "SDL_AUDIO_UNKNOWN";
  }
}

}  // namespace sdl
