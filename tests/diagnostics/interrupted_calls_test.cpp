// The capture signal interrupts blocking calls of registered threads: poll, the sleeps and the
// futex waits return EINTR whatever SA_RESTART says. Each kind of blocking call is captured
// once while the thread is inside it (its /proc/self/task/<tid>/syscall names the call) and
// must carry on as if nothing happened: a sleep to a deadline doesn't end before it, a wait
// for an object returns only once the object is set.

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/stack_walk.h"
#include "diagnostics/thread_registry.h"
#include "platform/clock.h"
#include "runtime/cpu/guest_clock.h"
#include "runtime/cpu/suspend_gate.h"
#include "runtime/kernel/dispatcher.h"
#include "runtime/kernel/status.h"
#include "runtime/kernel/xdm.h"

namespace {

constexpr int64_t kSleepNs = 300'000'000;

// The system call the thread is blocked in, or -1 while it runs.
long SyscallOf(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  std::string first;
  in >> first;
  return first.empty() || first == "running" ? -1 : std::stol(first);
}

// Waits (at most 10 s) until the thread is inside one of the calls.
bool WaitUntilInside(pid_t tid, std::vector<long> calls) {
  for (int i = 0; i < 10000; ++i) {
    const long now = SyscallOf(tid);
    for (long call : calls)
      if (now == call) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

bool Capture(pid_t tid) {
  static std::vector<uint8_t> buffer(64 * 1024);
  diag::StackCopy copy{};
  copy.buffer = buffer.data();
  copy.capacity = buffer.size();
  return diag::CaptureThreadStack(tid, 0, copy);
}

TEST(CrashInterruptedCalls, ACapturedSleepStillEndsAtItsDeadline) {
  diag::InstallCaptureSignal();
  struct Case {
    const char* name;
    std::function<void(int64_t deadline_ns)> sleep;
  };
  const Case cases[] = {
      {"the precise sleep (the headless main loop's)",
       [](int64_t deadline) { platform::PreciseSleep(deadline); }},
      {"the plain sleep", [](int64_t) {
         timespec request{0, kSleepNs};
         platform::NanoSleep(&request, nullptr);
       }},
      {"the guest clock's sleep (the time-stamp updater's)",
       [](int64_t) { cpu::SleepForNs(kSleepNs); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<pid_t> tid{0};
    std::atomic<int64_t> ended{0};
    const int64_t deadline = platform::MonotonicNs() + kSleepNs;
    std::thread sleeper([&] {
      tid.store(gettid());
      c.sleep(deadline);
      ended.store(platform::MonotonicNs());
    });
    while (tid.load() == 0) std::this_thread::yield();
    ASSERT_TRUE(WaitUntilInside(tid.load(), {SYS_clock_nanosleep, SYS_nanosleep}));
    EXPECT_TRUE(Capture(tid.load()));
    sleeper.join();
    EXPECT_GE(ended.load(), deadline);
  }
}

TEST(CrashInterruptedCalls, ACapturedKernelWaitReturnsOnlyWhatItWaitedFor) {
  diag::InstallCaptureSignal();
  // A timed wait that nobody ends times out, at its deadline and not before.
  {
    EventObject event(false, false);
    Waitable* objects[] = {&event};
    std::atomic<pid_t> tid{0};
    std::atomic<uint32_t> result{0};
    std::atomic<int64_t> ended{0};
    const int64_t began = cpu::HostMonotonicNs();
    std::thread waiter([&] {
      tid.store(gettid());
      result.store(kernel::WaitForObjects(objects, false, kernel::DeadlineFromMs(300)));
      ended.store(cpu::HostMonotonicNs());
    });
    while (tid.load() == 0) std::this_thread::yield();
    ASSERT_TRUE(WaitUntilInside(tid.load(), {SYS_futex}));
    EXPECT_TRUE(Capture(tid.load()));
    waiter.join();
    EXPECT_EQ(result.load(), kernel::kStatusTimeout);
    EXPECT_GE(ended.load() - began, kSleepNs);
  }
  // A wait without a deadline (the resume-callback thread's kind) still waits after the
  // capture, and takes the event once it is set.
  {
    EventObject event(false, false);
    Waitable* objects[] = {&event};
    std::atomic<pid_t> tid{0};
    std::atomic<bool> returned{false};
    std::atomic<uint32_t> result{1};
    std::thread waiter([&] {
      tid.store(gettid());
      result.store(kernel::WaitForObjects(objects, false, kernel::WaitDeadline{}));
      returned.store(true);
    });
    while (tid.load() == 0) std::this_thread::yield();
    ASSERT_TRUE(WaitUntilInside(tid.load(), {SYS_futex}));
    EXPECT_TRUE(Capture(tid.load()));
    ASSERT_TRUE(WaitUntilInside(tid.load(), {SYS_futex}));
    EXPECT_FALSE(returned.load());
    event.Set();
    waiter.join();
    EXPECT_EQ(result.load(), 0u);
    EXPECT_EQ(event.signalled, 0) << "the wait took it";
  }
}

std::atomic<int> g_resume_calls{0};
void CountResume() { g_resume_calls.fetch_add(1); }

pid_t RegisteredThread(const char* name) {
  for (int i = 0; i < 10000; ++i) {
    {
      std::lock_guard<std::mutex> hold(diag::ThreadRegistryLock());
      for (int s = 0; s < diag::kThreadSlotCount; ++s) {
        const diag::ThreadSlot& slot = diag::ThreadSlots()[s];
        if (slot.used && std::strcmp(slot.name, name) == 0) return slot.tid;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}

// Last in this file: it suspends the guest clocks for a while.
TEST(CrashInterruptedCalls, ThreadsHeldBySuspendedClocksStayHeldUntilTheResume) {
  diag::InstallCaptureSignal();
  cpu::SetResumeCallback(CountResume);
  ASSERT_TRUE(cpu::SuspendClocks());
  std::atomic<pid_t> tid{0};
  std::atomic<bool> released{false};
  std::thread guest([&] {
    tid.store(gettid());
    cpu::WaitWhileSuspended();
    released.store(true);
  });
  while (tid.load() == 0) std::this_thread::yield();
  ASSERT_TRUE(WaitUntilInside(tid.load(), {SYS_futex}));
  // The resume-callback thread waits for the first resume the same way.
  const pid_t resume_thread = RegisteredThread("dfmnw-resume");
  ASSERT_NE(resume_thread, 0);
  ASSERT_TRUE(WaitUntilInside(resume_thread, {SYS_futex}));
  EXPECT_TRUE(Capture(tid.load()));
  EXPECT_TRUE(Capture(resume_thread));
  ASSERT_TRUE(WaitUntilInside(tid.load(), {SYS_futex}));
  ASSERT_TRUE(WaitUntilInside(resume_thread, {SYS_futex}));
  EXPECT_FALSE(released.load());
  EXPECT_EQ(g_resume_calls.load(), 0);
  ASSERT_TRUE(cpu::ResumeClocks());
  guest.join();
  EXPECT_TRUE(released.load());
  for (int i = 0; i < 10000 && g_resume_calls.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(g_resume_calls.load(), 1);
}

}  // namespace
