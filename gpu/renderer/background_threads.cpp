/*
 * Runs a plain function on a detached std::thread, or hands it to the starter held in one atomic
 * pointer while that is set; a refused thread comes back as false with the system's text.
 */
#include "gpu/renderer/background_threads.h"

#include <atomic>
#include <system_error>
#include <thread>

namespace gpu::renderer {
namespace {

std::atomic<DetachedStarter> g_starter{nullptr};

}  // namespace

bool StartDetachedUnhooked(ThreadBody body, std::string* error) {
  try {
    std::thread(body).detach();
    return true;
  } catch (const std::system_error& e) {
    if (error != nullptr) *error = e.what();
    return false;
  }
}

bool StartDetached(ThreadBody body, std::string* error) {
  // Loaded once, so the null test and the call use the same pointer even if another thread stores
  // a new one in between.
  const DetachedStarter starter = g_starter.load(std::memory_order_acquire);
  return starter != nullptr ? starter(body, error) : StartDetachedUnhooked(body, error);
}

void SetDetachedStarterForTesting(DetachedStarter starter) { g_starter.store(starter, std::memory_order_release); }

}  // namespace gpu::renderer
