// Another thread's stack through the capture signal: a thread parked in a known function
// (waiting on a condition variable, in poll, spinning) answers with its registers, its own
// walk naming that function and a copy of its stack; one that blocks the signal gives false,
// and its late answer writes into no later capture.

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "diagnostics/stack_walk.h"
#include "diagnostics/symbols.h"

namespace {

std::atomic<bool> g_release{false};
std::atomic<pid_t> g_parked_tid{0};
std::mutex g_mutex;
std::condition_variable g_wake;

[[gnu::noinline]] void ParkedOnConditionVariable() {
  g_parked_tid.store(gettid());
  std::unique_lock<std::mutex> lock(g_mutex);
  g_wake.wait(lock, [] { return g_release.load(); });
  asm volatile("");
}

[[gnu::noinline]] void ParkedInPoll() {
  g_parked_tid.store(gettid());
  while (!g_release.load()) poll(nullptr, 0, 50);
  asm volatile("");
}

[[gnu::noinline]] void ParkedSpinning() {
  g_parked_tid.store(gettid());
  while (!g_release.load()) asm volatile("" ::: "memory");
  asm volatile("");
}

// The calling thread's stack as the registry records it: its lowest address and one past its
// highest.
std::pair<uint64_t, uint64_t> OwnStack() {
  pthread_attr_t attributes;
  pthread_getattr_np(pthread_self(), &attributes);
  void* low = nullptr;
  std::size_t size = 0;
  pthread_attr_getstack(&attributes, &low, &size);
  pthread_attr_destroy(&attributes);
  return {reinterpret_cast<uint64_t>(low), reinterpret_cast<uint64_t>(low) + size};
}
uint64_t StackTop() { return OwnStack().second; }
uint64_t StackBottom() { return OwnStack().first; }

std::string NameOf(uint64_t address) {
  char name[256];
  uint64_t start, size;
  return diag::LookupSymbol(address, name, sizeof name, &start, &size) ? name : "";
}

TEST(CrashCapture, AParkedThreadIsCapturedWithFramesNamingWhereItWaits) {
  diag::LoadSymbols(nullptr, 0);
  struct Case {
    const char* name;
    void (*park)();
    const char* function;
  };
  const Case cases[] = {
      {"waiting on a condition variable", ParkedOnConditionVariable,
       "(anonymous namespace)::ParkedOnConditionVariable"},
      {"blocked in poll", ParkedInPoll, "(anonymous namespace)::ParkedInPoll"},
      {"spinning", ParkedSpinning, "(anonymous namespace)::ParkedSpinning"},
  };
  // With the stack's bottom unknown the copy is a checked read; known, a plain one.
  for (const Case& c : cases) for (bool bottom_known : {false, true}) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(bottom_known ? "bottom known" : "bottom unknown");
    g_release.store(false);
    g_parked_tid.store(0);
    std::atomic<uint64_t> top{0};
    std::atomic<uint64_t> bottom{0};
    std::thread parked([&] {
      top.store(StackTop());
      bottom.store(StackBottom());
      c.park();
    });
    while (g_parked_tid.load() == 0) std::this_thread::yield();
    // Inside the wait, not still on its way there.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    std::vector<uint8_t> buffer(256 * 1024);
    diag::StackCopy copy{};
    copy.buffer = buffer.data();
    copy.capacity = buffer.size();
    copy.stack_bottom = bottom_known ? bottom.load() : 0;
    ASSERT_TRUE(diag::CaptureThreadStack(g_parked_tid.load(), top.load(), copy));
    const uint64_t sp = static_cast<uint64_t>(copy.registers[REG_RSP]);
    EXPECT_EQ(copy.copy_base, sp);
    EXPECT_GT(copy.copied_size, 0u);
    EXPECT_EQ(copy.copied_size, std::min<uint64_t>(top.load() - sp, buffer.size()));
    EXPECT_EQ(std::memcmp(buffer.data(), reinterpret_cast<const void*>(sp), 64), 0);
    ASSERT_GT(copy.frame_count, 0u);
    EXPECT_EQ(copy.frames[0], static_cast<uint64_t>(copy.registers[REG_RIP]));
    bool named = false;
    for (std::size_t i = 0; i < copy.frame_count; ++i)
      named |= NameOf(i == 0 ? copy.frames[i] : copy.frames[i] - 1) == c.function;
    EXPECT_TRUE(named) << c.function;
    // The copy's own walk starts at the same instruction.
    uint64_t frames[diag::kMaxWalkedFrames];
    ASSERT_GE(diag::UnwindStack(copy, frames, diag::kMaxWalkedFrames), 1u);
    EXPECT_EQ(frames[0], copy.frames[0]);

    g_release.store(true);
    g_wake.notify_all();
    parked.join();
  }
}

TEST(CrashCapture, AThreadThatBlocksTheSignalGivesFalseAndItsLateAnswerWritesNothing) {
  std::atomic<int> stage{0};
  std::atomic<pid_t> tid{0};
  std::atomic<uint64_t> top{0};
  std::thread blocker([&] {
    diag::InstallCaptureSignal();
    sigset_t capture;
    sigemptyset(&capture);
    sigaddset(&capture, diag::CaptureSignal());
    pthread_sigmask(SIG_BLOCK, &capture, nullptr);
    top.store(StackTop());
    tid.store(gettid());
    while (stage.load() != 1) std::this_thread::yield();
    // The pending capture is delivered here, after its request was withdrawn.
    pthread_sigmask(SIG_UNBLOCK, &capture, nullptr);
    stage.store(2);
    while (stage.load() != 3) std::this_thread::yield();
  });
  while (tid.load() == 0) std::this_thread::yield();

  std::vector<uint8_t> first(4096, 0xAB);
  diag::StackCopy late{};
  late.buffer = first.data();
  late.capacity = first.size();
  EXPECT_FALSE(diag::CaptureThreadStackWaiting(tid.load(), top.load(), late, 50));
  stage.store(1);
  while (stage.load() != 2) std::this_thread::yield();
  EXPECT_EQ(late.copied_size, 0u);
  EXPECT_EQ(late.frame_count, 0u);
  EXPECT_EQ(std::vector<uint8_t>(first.size(), 0xAB), first);

  // The next capture, of the same thread now answering, fills only its own buffer.
  std::vector<uint8_t> second(4096, 0);
  diag::StackCopy next{};
  next.buffer = second.data();
  next.capacity = second.size();
  EXPECT_TRUE(diag::CaptureThreadStack(tid.load(), top.load(), next));
  EXPECT_EQ(next.copied_size, second.size());
  EXPECT_GT(next.frame_count, 0u);
  EXPECT_EQ(std::vector<uint8_t>(first.size(), 0xAB), first);
  stage.store(3);
  blocker.join();

  // A thread that is gone can't be asked.
  diag::StackCopy none{};
  EXPECT_FALSE(diag::CaptureThreadStack(0, 0, none));
}

}  // namespace
