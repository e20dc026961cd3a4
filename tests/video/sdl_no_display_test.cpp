// Without a display SDL's video doesn't start (SDL2 would fall back to its offscreen driver,
// where no window can be shown), unless SDL_VIDEODRIVER asks for such a driver by name.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdlib>
#include <string>

#include "runtime/sdl_adapter.h"

namespace {

TEST(SdlVideo, WithoutADisplayThereIsNoVideoUnlessADriverIsNamed) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("SDL_VIDEODRIVER");
  EXPECT_FALSE(sdl::InitVideo());
  EXPECT_EQ(std::string(sdl::GetError()), "No available video device");
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);

  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  EXPECT_TRUE(sdl::InitVideo()) << sdl::GetError();
  EXPECT_STREQ(sdl::CurrentVideoDriver(), "offscreen");
  SDL_Quit();
}

}  // namespace
