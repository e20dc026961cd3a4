#include "runtime/sdl_adapter.h"

#include <SDL.h>

namespace sdl {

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

}  // namespace sdl
