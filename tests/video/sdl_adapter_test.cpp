// SDL2 events pushed into SDL's queue under a private X server, and what the adapter makes of
// them: SDL3's type numbers, the events SDL2 lacks, and joystick ids that start at 1.
#include <gtest/gtest.h>
#include <signal.h>

#include <SDL2/SDL.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/sdl_adapter.h"
#include "tests/support/xvfb_environment.h"

namespace {

// SDL's video and joysticks on a private X server, for the whole program.
class SdlEnvironment : public test_support::XvfbEnvironment {
 public:
  SdlEnvironment() : XvfbEnvironment(/*export_display=*/true) {}
  void SetUp() override {
    // The X server has to be up before InitVideo, which needs a display to connect to. A failed
    // ASSERT in a global environment's SetUp makes googletest skip the tests.
    XvfbEnvironment::SetUp();
    ASSERT_TRUE(sdl::InitVideo()) << sdl::GetError();
    // Started straight through SDL2, apart from InitVideo; the virtual joystick test needs both,
    // since a pad raises joystick and controller events.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  }
  void TearDown() override {
    // SDL goes first so that it closes its X connection while the server is still running.
    SDL_Quit();
    XvfbEnvironment::TearDown();
  }
};
// Registered during static initialisation, before the tests run. googletest takes ownership and
// deletes the environment, so nothing here frees it.
const testing::Environment* const kEnvironment =
    testing::AddGlobalTestEnvironment(new SdlEnvironment);

// Empties the queue through the adapter and keeps the order. Tests also call it just to throw away
// events that would blur their next check.
std::vector<sdl::Event> Drain() {
  std::vector<sdl::Event> events;
  sdl::Event event;
  while (sdl::PollEvent(&event)) events.push_back(event);
  return events;
}

// Order and repeats are kept, so comparing the result with a list checks which events came, how
// many and in what order.
std::vector<uint32_t> Types(const std::vector<sdl::Event>& events) {
  std::vector<uint32_t> types;
  for (const sdl::Event& event : events) types.push_back(event.type);
  return types;
}

int Count(const std::vector<sdl::Event>& events, uint32_t type) {
  int count = 0;
  for (const sdl::Event& event : events) count += event.type == type ? 1 : 0;
  return count;
}

// The events of either type; each must name the joystick.
int CountFor(const std::vector<sdl::Event>& events, uint32_t joystick_type, uint32_t gamepad_type,
             sdl::JoystickId id) {
  // An event with the wrong id is still counted; the EXPECT below reports it. One joystick event
  // and one controller event for the same pad give 2.
  int count = 0;
  for (const sdl::Event& event : events) {
    if (event.type != joystick_type && event.type != gamepad_type) continue;
    ++count;
    EXPECT_EQ(event.joystick, id) << event.type;
  }
  return count;
}

class SdlAdapter : public testing::Test {
 protected:
  void SetUp() override {
    window_ = sdl::CreateWindow("adapter test", 640, 480, false);
    ASSERT_NE(window_, nullptr) << sdl::GetError();
    Drain();  // what the window's creation raised
  }
  void TearDown() override {
    // TearDown runs even when SetUp stopped at its ASSERT, and then there may be no window.
    if (window_ != nullptr) sdl::DestroyWindow(window_);
    // Destroying the window can raise events too; left in the queue they would show up in the next
    // test.
    Drain();
  }
  // Only queues an event: the real window stays as created, and 800x600 is just the event's
  // payload. SDL_PushEvent returns 1 when the event was queued, 0 when a filter dropped it and a
  // negative number on failure.
  void PushWindowEvent(uint8_t sub_id) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.windowID = SDL_GetWindowID(window_);
    event.window.event = sub_id;
    event.window.data1 = 800;
    event.window.data2 = 600;
    ASSERT_EQ(SDL_PushEvent(&event), 1);
  }
  SDL_Window* window_ = nullptr;
};

TEST_F(SdlAdapter, WindowEventsComeOutWithSdl3Numbers) {
  struct Case {
    const char* shows;
    uint8_t sdl2;
    // In the order they must come out; an empty list means the adapter passes nothing on.
    std::vector<uint32_t> sdl3;
  };
  const std::vector<Case> cases = {
      {"a size change is a resize, then a pixel-size change", SDL_WINDOWEVENT_SIZE_CHANGED,
       {sdl::kEventWindowResized, sdl::kEventWindowPixelSizeChanged}},
      {"SDL2's own resize is dropped: its size change follows it", SDL_WINDOWEVENT_RESIZED, {}},
      {"close", SDL_WINDOWEVENT_CLOSE, {0x210}},
      {"focus gained", SDL_WINDOWEVENT_FOCUS_GAINED, {0x20E}},
      {"focus lost", SDL_WINDOWEVENT_FOCUS_LOST, {0x20F}},
      {"shown", SDL_WINDOWEVENT_SHOWN, {0x202}},
      {"hidden", SDL_WINDOWEVENT_HIDDEN, {0x203}},
      {"minimised", SDL_WINDOWEVENT_MINIMIZED, {0x209}},
      {"restored", SDL_WINDOWEVENT_RESTORED, {0x20B}},
      {"moved to another display", SDL_WINDOWEVENT_DISPLAY_CHANGED, {0x213}},
      {"SDL3 has no take-focus event", SDL_WINDOWEVENT_TAKE_FOCUS, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    PushWindowEvent(c.sdl2);
    // Drained for each case, so one case's events can't be counted in the next.
    const std::vector<sdl::Event> events = Drain();
    EXPECT_EQ(Types(events), c.sdl3);
    // A size change gives two events, and both must carry the one SDL2 event they came from. For a
    // dropped event the loop has nothing to check.
    for (const sdl::Event& event : events) {
      // The SDL2 back ends get the event as SDL2 raised it.
      EXPECT_EQ(event.native.type, static_cast<uint32_t>(SDL_WINDOWEVENT));
      EXPECT_EQ(event.native.window.event, c.sdl2);
    }
  }
}

TEST_F(SdlAdapter, QuitAndLifecycleEventsKeepTheirNumbers) {
  for (uint32_t type : {static_cast<uint32_t>(SDL_QUIT), static_cast<uint32_t>(SDL_APP_WILLENTERBACKGROUND),
                        static_cast<uint32_t>(SDL_APP_DIDENTERFOREGROUND)}) {
    SDL_Event event{};
    event.type = type;
    ASSERT_EQ(SDL_PushEvent(&event), 1);
  }
  // All three are pushed before this single drain, so their order is checked along with their
  // numbers.
  EXPECT_EQ(Types(Drain()),
            (std::vector<uint32_t>{sdl::kEventQuit, sdl::kEventWillEnterBackground,
                                   sdl::kEventDidEnterForeground}));
}

TEST_F(SdlAdapter, FullscreenOnAndOffEachRaiseOneEvent) {
  ASSERT_TRUE(sdl::SetWindowFullscreen(window_, true)) << sdl::GetError();
  std::vector<sdl::Event> events = Drain();
  // Counted rather than compared as a whole list, because a fullscreen change can bring other
  // window events with it.
  EXPECT_EQ(Count(events, sdl::kEventWindowEnterFullscreen), 1);
  EXPECT_EQ(Count(events, sdl::kEventWindowLeaveFullscreen), 0);
  // SDL2's desktop fullscreen is 0x1001, two bits. Masking with both shows that 0x1 is set and
  // 0x1000 is not: flags still holding both would give 0x1001 and fail.
  EXPECT_EQ(sdl::GetWindowFlags(window_) & 0x1001, 0x1u);  // SDL3 has one fullscreen bit
  EXPECT_TRUE(Drain().empty());  // checked once: no second report

  ASSERT_TRUE(sdl::SetWindowFullscreen(window_, false)) << sdl::GetError();
  events = Drain();
  EXPECT_EQ(Count(events, sdl::kEventWindowEnterFullscreen), 0);
  EXPECT_EQ(Count(events, sdl::kEventWindowLeaveFullscreen), 1);
}

TEST_F(SdlAdapter, TheDisplayAndTheVulkanSurfaceOfTheXServer) {
  const int display = sdl::DisplayForWindow(window_);
  ASSERT_GE(display, 0);
  const std::optional<sdl::DisplayMode> mode = sdl::CurrentDisplayMode(display);
  ASSERT_TRUE(mode.has_value());
  EXPECT_EQ(mode->width, 1920);
  EXPECT_EQ(mode->height, 1080);
  EXPECT_EQ(mode->refresh_rate, 0.0f);  // Xvfb reports none
  EXPECT_FALSE(sdl::CurrentDisplayMode(-1).has_value());
  EXPECT_STREQ(sdl::DisplayName(display), "screen");
  EXPECT_STREQ(sdl::CurrentVideoDriver(), "x11");

  std::vector<const char*> names;
  ASSERT_TRUE(sdl::VulkanInstanceExtensions(window_, &names));
  // Copied into strings so that std::find compares text; on the raw pointers it would compare
  // addresses.
  std::vector<std::string> listed(names.begin(), names.end());
  EXPECT_NE(std::find(listed.begin(), listed.end(), "VK_KHR_surface"), listed.end());
  EXPECT_NE(std::find(listed.begin(), listed.end(), "VK_KHR_xlib_surface"), listed.end());
}

TEST(SdlVideo, LeavesInterruptsAndTerminationToTheProgram) {
  // SDL2 would put its own handler in place of the default, turning the signal into a quit.
  for (int number : {SIGINT, SIGTERM}) {
    struct sigaction now = {};
    // With a null new action sigaction only reads the current one. The environment has already
    // started SDL's video by now, so this is the state SDL left behind.
    ASSERT_EQ(sigaction(number, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << number;
  }
}

TEST(SdlJoysticks, AddedAndRemovedEventsCarryTheJoysticksId) {
  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = 6;
  desc.nbuttons = 15;
  desc.name = "adapter test pad";
  // Pads already plugged into the machine may have queued their own added events, whose ids would
  // fail CountFor's check.
  Drain();
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  ASSERT_GE(index, 0) << SDL_GetError();
  // The device index is a place in the current list and can shift as devices come and go; the
  // instance id stays with the joystick while it is connected.
  const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(index);
  ASSERT_GE(instance, 0);
  const sdl::JoystickId id = sdl::JoystickIdAtDeviceIndex(index);
  // SDL2 counts instances from 0 while SDL3 keeps 0 for no joystick, hence the shift: instance 0
  // becomes id 1. That is also why looking up id 0 gives -1 below.
  EXPECT_EQ(id, static_cast<sdl::JoystickId>(instance) + 1);
  EXPECT_EQ(sdl::DeviceIndexOfJoystick(id), index);
  EXPECT_EQ(sdl::DeviceIndexOfJoystick(0), -1);

  // In SDL2 an added event carries the device index but a removed one the instance id. With index
  // 0 and instance 3, both must come out as id 4.
  EXPECT_GE(CountFor(Drain(), SDL_JOYDEVICEADDED, SDL_CONTROLLERDEVICEADDED, id), 1);

  ASSERT_EQ(SDL_JoystickDetachVirtual(index), 0) << SDL_GetError();
  EXPECT_GE(CountFor(Drain(), SDL_JOYDEVICEREMOVED, SDL_CONTROLLERDEVICEREMOVED, id), 1);
  EXPECT_EQ(sdl::DeviceIndexOfJoystick(id), -1);  // gone
}

}  // namespace
