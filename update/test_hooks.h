// Seams through which tests reach inside the update check: the transport, the start of the
// check thread and the call that hands a page to the browser. All are null in the program,
// which then uses FetchRelease, platform::StartThread and sdl::OpenUrl.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/thread.h"
#include "update/answer.h"
#include "update/check.h"

namespace update {

using Transport = Answer (*)(const Request& request);
using ThreadStarter = int (*)(platform::ThreadHandle* thread, std::uint32_t stack_reservation,
                              platform::ThreadFunction function, void* argument);
// True when the page was handed over; false with SDL's error set.
using UrlOpener = bool (*)(const char* url);

struct TestHooks {
  std::atomic<Transport> transport{nullptr};
  std::atomic<ThreadStarter> start_thread{nullptr};
  std::atomic<UrlOpener> open_url{nullptr};
  // Checks that have run to their end (after their toast), so a test knows the thread is done.
  std::atomic<std::uint64_t> finished_checks{0};
};

TestHooks& Hooks();

}  // namespace update
