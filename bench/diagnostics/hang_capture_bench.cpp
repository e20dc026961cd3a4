// The hang report's capture of one thread (from the capture signal until the answer is in),
// with 64 KiB and with 1 MiB of live stack, against a bare signal round trip whose handler
// copies the same bytes with memcpy, in the same run and interleaved (goal: at most 1.5x).
// Medians of the rounds.
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <alloca.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "diagnostics/hang_report.h"
#include "diagnostics/stack_walk.h"
#include "platform/clock.h"

namespace {

// Each round gives one sample of the capture and one of the reference.
constexpr int kRounds = 300;

// Futex word of the reference round trip: 0 while Measure waits, 1 once the handler has copied the
// stack.
std::atomic<uint32_t> g_answered{0};
uint8_t* g_reference_buffer = nullptr;
// Written by Measure before it sends the signal, and read in the handler on the target thread.
uint64_t g_stack_top = 0;

// For FUTEX_WAIT, value is what the word must still hold for the call to sleep; for FUTEX_WAKE, it
// is how many waiters to wake. The private flag fits because both sides are in one process. The
// null timeout means a wait has no time limit.
long Futex(std::atomic<uint32_t>* word, int operation, uint32_t value) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), operation | FUTEX_PRIVATE_FLAG, value, nullptr,
                 nullptr, 0);
}

// The reference: the thread copies its live stack and says so, nothing else.
void OnReferenceSignal(int, siginfo_t*, void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
  // The stack pointer comes from the interrupted context, so the copy starts where the thread was
  // stopped and leaves out the handler's own frame. The stack grows down, so the live bytes run
  // from sp up to g_stack_top.
  const uint64_t sp = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RSP]);
  const uint64_t size = std::min<uint64_t>(g_stack_top - sp, diag::kHangStackCopyBytes);
  std::memcpy(g_reference_buffer, reinterpret_cast<const void*>(sp), size);
  // The release store pairs with the acquire load in Measure. It has to come before the wake: a
  // waiter that arrives late then finds 1 and doesn't sleep.
  g_answered.store(1, std::memory_order_release);
  Futex(&g_answered, FUTEX_WAKE, 1);
}

// A function, because glibc works out SIGRTMIN at run time and it can't be a constant.
int ReferenceSignal() { return SIGRTMIN + 5; }

// Lives in Measure's frame and is shared with the thread, so Measure must join the thread before
// returning.
struct Target {
  size_t live = 0;
  // Stays 0 until the thread has its stack bounds filled in and its stack held. Measure reads the
  // other fields only after seeing it change.
  std::atomic<pid_t> tid{0};
  uint64_t stack_top = 0;
  uint64_t stack_bottom = 0;
  std::atomic<uint32_t> stop{0};
};

// Holds `live` bytes of stack in use, then waits to be told to stop.
[[gnu::noinline]] void HoldStack(Target& target) {
  auto* bytes = static_cast<volatile uint8_t*>(alloca(target.live));
  // One write for each 4096 bytes makes the kernel back the pages before any timing. The volatile
  // pointer keeps the compiler from dropping the writes.
  for (size_t i = 0; i < target.live; i += 4096) bytes[i] = 1;
  target.tid.store(static_cast<pid_t>(gettid()));
  while (target.stop.load() == 0) Futex(&target.stop, FUTEX_WAIT, 0);
  // Uses the pointer after the wait, so the compiler has to keep the block until the thread is
  // told to stop.
  asm volatile("" ::"r"(bytes) : "memory");
}

void* TargetEntry(void* raw) {
  auto* target = static_cast<Target*>(raw);
  pthread_attr_t self;
  pthread_getattr_np(pthread_self(), &self);
  void* low = nullptr;
  size_t size = 0;
  // Returns the lowest address and the size, so the top is their sum.
  pthread_attr_getstack(&self, &low, &size);
  pthread_attr_destroy(&self);
  target->stack_bottom = reinterpret_cast<uint64_t>(low);
  target->stack_top = target->stack_bottom + size;
  HoldStack(*target);
  return nullptr;
}

double Median(std::vector<int64_t>& values) {
  std::sort(values.begin(), values.end());
  // With 300 samples this is element 150 of the sorted list, the upper of the two middle ones.
  // Nanoseconds become microseconds.
  return static_cast<double>(values[values.size() / 2]) / 1000.0;
}

void Measure(size_t live, const char* label) {
  Target target;
  target.live = live;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // 4 MiB leaves ample room above the largest request, which is just under 1 MiB.
  pthread_attr_setstacksize(&attributes, 4u << 20);
  pthread_t thread;
  pthread_create(&thread, &attributes, TargetEntry, &target);
  pthread_attr_destroy(&attributes);
  while (target.tid.load() == 0) std::this_thread::yield();
  g_stack_top = target.stack_top;

  diag::StackCopy copy{};
  copy.buffer = static_cast<uint8_t*>(std::calloc(1, diag::kHangStackCopyBytes));
  copy.capacity = diag::kHangStackCopyBytes;
  copy.stack_bottom = target.stack_bottom;
  std::vector<int64_t> capture, reference;
  uint64_t copied = 0;
  size_t frames = 0;
  for (int round = 0; round < kRounds; ++round) {
    int64_t begin = platform::MonotonicNs();
    if (!diag::CaptureThreadStack(target.tid.load(), target.stack_top, copy)) {
      std::printf("hang capture: the thread didn't answer\n");
      std::exit(1);
    }
    capture.push_back(platform::MonotonicNs() - begin);
    copied = copy.copied_size;
    frames = copy.frame_count;

    // Cleared before the signal goes out; a 1 left from the round before would end the wait at
    // once.
    g_answered.store(0);
    begin = platform::MonotonicNs();
    // tgkill aims at one thread, so the handler interrupts the target and not another thread of
    // the process.
    syscall(SYS_tgkill, getpid(), target.tid.load(), ReferenceSignal());
    while (g_answered.load(std::memory_order_acquire) == 0) Futex(&g_answered, FUTEX_WAIT, 0);
    reference.push_back(platform::MonotonicNs() - begin);
  }
  const double held = Median(capture);
  const double bare = Median(reference);
  std::printf("hang capture, %s of live stack (%llu bytes copied, %zu frames walked): %7.1f us against a bare "
              "signal round trip + memcpy %7.1f us (%.2fx, goal <= 1.5x)\n",
              label, static_cast<unsigned long long>(copied), frames, held, bare, held / bare);
  // The order matters: set stop, wake the thread, join it, and only then free the buffer and let
  // target go out of scope.
  target.stop.store(1);
  Futex(&target.stop, FUTEX_WAKE, 1);
  pthread_join(thread, nullptr);
  std::free(copy.buffer);
}

}  // namespace

int main() {
  g_reference_buffer = static_cast<uint8_t*>(std::calloc(1, diag::kHangStackCopyBytes));
  struct sigaction action {};
  action.sa_sigaction = OnReferenceSignal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigfillset(&action.sa_mask);
  sigaction(ReferenceSignal(), &action, nullptr);
  diag::InstallCaptureSignal();
  Measure(64u << 10, "64 KiB");
  // This is 1,032,192 bytes, 16 KiB short of the label, since the frames around the held block
  // count as live stack too.
  Measure((1u << 20) - (16u << 10), "1 MiB");
  return 0;
}
