// The SDL adapter's joystick ids: 0 is "no joystick", every real one is SDL2's instance + 1,
// and a virtual joystick is found again by its id after other joysticks come and go. Its audio
// stream on SDL's dummy driver: the device it tells, a queue a paused device leaves alone, and
// SDL3's format names.
#include "runtime/sdl_adapter.h"

#include <SDL.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

TEST(SdlAudio, FormatNamesAreSdl3s) {
  struct Case {
    uint16_t format;
    const char* name;
  };
  const Case cases[] = {{sdl::kAudioU8, "SDL_AUDIO_U8"},       {sdl::kAudioS8, "SDL_AUDIO_S8"},
                        {sdl::kAudioS16LE, "SDL_AUDIO_S16LE"}, {sdl::kAudioS16BE, "SDL_AUDIO_S16BE"},
                        {sdl::kAudioS32LE, "SDL_AUDIO_S32LE"}, {sdl::kAudioS32BE, "SDL_AUDIO_S32BE"},
                        {sdl::kAudioF32LE, "SDL_AUDIO_F32LE"}, {sdl::kAudioF32BE, "SDL_AUDIO_F32BE"},
                        {0x0010, "SDL_AUDIO_UNKNOWN"},         {0, "SDL_AUDIO_UNKNOWN"}};
  for (const Case& c : cases) EXPECT_STREQ(sdl::GetAudioFormatName(c.format), c.name) << c.format;
}

TEST(SdlAudio, TheDummyDriversStreamQueuesWhilePausedAndClears) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ASSERT_TRUE(sdl::InitAudio()) << sdl::GetError();
  sdl::AudioDeviceFormat format;
  EXPECT_FALSE(sdl::GetAudioDeviceFormat(0, &format));
  EXPECT_EQ(sdl::GetAudioStreamQueued(0), -1);
  const sdl::AudioStream stream = sdl::OpenAudioDeviceStream({sdl::kAudioF32LE, 6, 48000});
  ASSERT_NE(stream, 0u) << sdl::GetError();
  ASSERT_TRUE(sdl::GetAudioDeviceFormat(stream, &format));
  EXPECT_STREQ(format.name, "System audio output device");
  EXPECT_EQ(format.spec.format, sdl::kAudioF32LE);
  EXPECT_EQ(format.spec.channels, 6);
  EXPECT_EQ(format.spec.freq, 48000);
  EXPECT_EQ(format.sample_frames, 512);
  // The device opens paused and takes nothing until resumed.
  const std::vector<float> block(1536, 0.5f);
  EXPECT_TRUE(sdl::PutAudioStreamData(stream, block.data(), 6144));
  EXPECT_TRUE(sdl::PutAudioStreamData(stream, block.data(), 6144));
  EXPECT_EQ(sdl::GetAudioStreamQueued(stream), 12288);
  EXPECT_TRUE(sdl::ClearAudioStream(stream));
  EXPECT_EQ(sdl::GetAudioStreamQueued(stream), 0);
  EXPECT_TRUE(sdl::ResumeAudioStreamDevice(stream));
  EXPECT_TRUE(sdl::PauseAudioStreamDevice(stream));
  SDL_CloseAudioDevice(stream);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

TEST(SdlJoystickIds, ConvertBothWaysWithZeroForNone) {
  struct Case {
    int32_t instance;
    sdl::JoystickId id;
  };
  const Case cases[] = {{-1, 0}, {0, 1}, {41, 42}, {0x7FFFFFFF, 0x80000000u}};
  for (const Case& c : cases) {
    EXPECT_EQ(sdl::JoystickIdFromInstance(c.instance), c.id) << c.instance;
    EXPECT_EQ(sdl::InstanceFromJoystickId(c.id), c.instance) << c.instance;
  }
  EXPECT_EQ(sdl::InstanceFromJoystickId(0x80000001u), -1);  // no instance has it
}

class SdlVirtualJoysticks : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(SDL_Init(SDL_INIT_JOYSTICK), 0) << SDL_GetError(); }
  static void TearDownTestSuite() { SDL_Quit(); }
  static sdl::JoystickId Attach(const char* name) {
    sdl::VirtualGamepad gamepad;
    gamepad.name = name;
    gamepad.axes = 6;
    gamepad.buttons = 26;
    return sdl::AttachVirtualGamepad(gamepad);
  }
};

TEST_F(SdlVirtualJoysticks, AnIdFindsItsJoystickAfterOthersLeave) {
  EXPECT_EQ(sdl::JoystickIdAtDeviceIndex(-1), 0u);
  EXPECT_EQ(sdl::DeviceIndexOfJoystick(0), -1);
  const sdl::JoystickId first = Attach("first");
  const sdl::JoystickId second = Attach("second");
  ASSERT_NE(first, 0u) << SDL_GetError();
  ASSERT_NE(second, 0u) << SDL_GetError();
  EXPECT_NE(first, second);
  const int second_index = sdl::DeviceIndexOfJoystick(second);
  ASSERT_GE(second_index, 0);
  EXPECT_EQ(sdl::JoystickIdAtDeviceIndex(second_index), second);

  ASSERT_TRUE(sdl::DetachVirtualJoystick(first));
  EXPECT_EQ(sdl::DeviceIndexOfJoystick(first), -1);
  EXPECT_FALSE(sdl::DetachVirtualJoystick(first));  // once only
  // The device indices moved up; the id still names the same joystick.
  const int moved = sdl::DeviceIndexOfJoystick(second);
  ASSERT_GE(moved, 0);
  EXPECT_STREQ(SDL_JoystickNameForIndex(moved), "second");
  SDL_Joystick* joystick = sdl::OpenJoystick(second);
  ASSERT_NE(joystick, nullptr) << SDL_GetError();
  EXPECT_EQ(sdl::JoystickIdFromInstance(SDL_JoystickInstanceID(joystick)), second);
  // No rumble callback: the rumble is refused, not crashed on.
  EXPECT_NE(SDL_JoystickRumble(joystick, 1, 2, 0), 0);
  SDL_JoystickClose(joystick);
  EXPECT_TRUE(sdl::DetachVirtualJoystick(second));
  EXPECT_EQ(sdl::OpenJoystick(second), nullptr);
}

}  // namespace
