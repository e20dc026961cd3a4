#include "platform/thread.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace platform {
namespace {

// A moderate real-time priority: above every normal thread, below the system's own
// real-time work (interrupt threads and watchdogs run at 50 and 99).
constexpr int kAudioRealtimePriority = 10;
// The nice value asked for when real-time scheduling is refused.
constexpr int kAudioNice = -10;

bool TryRealtime(int priority) {
  sched_param parameters{};
  parameters.sched_priority = priority;
  // SCHED_RESET_ON_FORK: threads and processes this thread starts don't inherit real time.
  return sched_setscheduler(gettid(), SCHED_FIFO | SCHED_RESET_ON_FORK, &parameters) == 0;
}

// The returned description lives in the calling thread's own buffer.
const char* Describe(const char* format, int value) {
  thread_local char text[80];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

bool TryNice(int nice_value) {
  // Threads and processes started from here go back to nice 0.
  sched_param parameters{};
  sched_setscheduler(gettid(), SCHED_OTHER | SCHED_RESET_ON_FORK, &parameters);
  // On Linux the nice value of PRIO_PROCESS with a thread id belongs to that thread alone.
  return setpriority(PRIO_PROCESS, gettid(), nice_value) == 0;
}

}  // namespace

const char* RaiseAudioThreadPriority() {
  if (TryRealtime(kAudioRealtimePriority)) {
    return Describe("SCHED_FIFO real-time priority %d", kAudioRealtimePriority);
  }
  // Without the capability, RLIMIT_RTPRIO may still allow a lower real-time priority.
  rlimit limit{};
  if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0) {
    const int priority = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, kAudioRealtimePriority));
    if (TryRealtime(priority)) return Describe("SCHED_FIFO real-time priority %d", priority);
  }
  if (TryNice(kAudioNice)) return Describe("nice %d (no real-time scheduling)", kAudioNice);
  // RLIMIT_NICE allows nice values down to 20 - limit.
  if (getrlimit(RLIMIT_NICE, &limit) == 0 && limit.rlim_cur > 20) {
    const int allowed = std::max(20 - static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 40)), kAudioNice);
    if (TryNice(allowed)) return Describe("nice %d (no real-time scheduling)", allowed);
  }
  return "normal thread priority (no real-time scheduling)";
}

}  // namespace platform
