/*
 * Combines a switch fixed at start-up with a byte the game keeps in guest memory, so the answer
 * follows the game unless the switch forbids split screen.
 */
#include "patches/split_screen.h"

#include <cstdio>
#include <cstdlib>

#include "patches/hooks.h"
#include "runtime/kernel/guest_memory.h"

namespace patches {
namespace {

bool ReadAllowed() {
  const char* value = std::getenv("DFMNW_SPLIT_SCREEN");
  // Unset, empty or any other first character allows it.
  if (value == nullptr || value[0] != '0') return true;
  std::fprintf(stderr,
               "[split] DFMNW_SPLIT_SCREEN=0: one controller only, and no split-screen cut in the "
               "renderer (Kelvane v0.1.1)\n");
  return false;
}

const bool g_allowed = ReadAllowed();

}  // namespace

bool IsSplitScreenAllowed() { return g_allowed; }

bool IsSplitScreenOnAt(const uint8_t* base) {
  // The null test must come before the byte is read.
  return base != nullptr && g_allowed && base[kSplitScreenByte] != 0;
}

bool IsSplitScreenOn() { return IsSplitScreenOnAt(kernel::g_guest_memory.base); }

void SplitScreenHookA() {}
void SplitScreenHookB() {}

}  // namespace patches
