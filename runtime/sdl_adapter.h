// The few SDL calls start-up makes before video output runs, kept in one place because they
// differ between SDL versions.
#pragma once

#include <cstdint>

namespace sdl {

inline constexpr uint32_t kMessageBoxError = 0x10;
inline constexpr uint32_t kMessageBoxInformation = 0x40;

// The application's name and version as SDL reports them to the system (sound servers,
// desktop shells).
void SetAppMetadata(const char* name, const char* version);

// A message box with no parent window; flags kMessageBoxError or kMessageBoxInformation.
// Returns 0 when it was shown and closed, a negative number when it couldn't be shown.
int ShowSimpleMessageBox(uint32_t flags, const char* title, const char* text);

}  // namespace sdl
