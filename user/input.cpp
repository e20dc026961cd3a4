/*
 * Gives most of the input calls empty bodies and keeps one atomic idle time, which
 * SetIdleSecondsForTesting stores and IdleSeconds reads back.
 */
#include "user/input.h"

#include <atomic>

namespace input {
namespace {
std::atomic<double> g_idle_seconds{0};
}  // namespace

void Init() {}
void Shutdown() {}
void HandleGamepadEvent(const sdl::Event&) {}
void Update() {}
void SetMenuOpen(bool) {}
void StopRumble() {}
void ResendRumble() {}
double IdleSeconds() { return g_idle_seconds.load(std::memory_order_relaxed); }
void SetIdleSecondsForTesting(double seconds) {
  g_idle_seconds.store(seconds, std::memory_order_relaxed);
}

}  // namespace input
