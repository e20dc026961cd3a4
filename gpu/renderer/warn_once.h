#pragma once
// The renderer's once-per-key warning: "[renderer] ", the text and a line end on standard
// error the first time a key is seen, nothing afterwards. Keys carry their message's kind in
// the top byte so that different kinds never share one. "dfmnw-cp" only; no lock.

#include <fmt/printf.h>

#include <cstdint>
#include <string>

namespace gpu::renderer {

// True the first time `key` is seen.
bool FirstWarning(uint64_t key);
void PrintWarning(const std::string& text);

template <typename... Args>
void WarnOnce(uint64_t key, const char* format, const Args&... args) {
  if (FirstWarning(key)) PrintWarning(fmt::sprintf(format, args...));
}

}  // namespace gpu::renderer
