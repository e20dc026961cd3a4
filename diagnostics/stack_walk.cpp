// The unwinder walk of the calling thread, the frame-pointer walks and the capture of
// another thread's stack through the capture signal.

#include "diagnostics/stack_walk.h"

#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>
#include <unwind.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace diag {
namespace {

struct UnwindState {
  uint64_t rip;  // the interrupted instruction; the walk is recorded from its frame on
  uint64_t* out;
  std::size_t capacity;
  std::size_t count;
  uint64_t previous_ip;
  uint64_t previous_cfa;
};

_Unwind_Reason_Code UnwindStep(_Unwind_Context* context, void* argument) {
  UnwindState& s = *static_cast<UnwindState*>(argument);
  int before_instruction = 0;
  const uint64_t ip = _Unwind_GetIPInfo(context, &before_instruction);
  const uint64_t cfa = _Unwind_GetCFA(context);
  if (s.count == 0) {
    // The handler's own frames and the signal frame come first; the interrupted one is the
    // frame whose address is the context's instruction pointer.
    if (s.rip == 0 || ip != s.rip) return _URC_NO_REASON;
  } else if (ip == 0 || cfa < s.previous_cfa || (ip == s.previous_ip && cfa == s.previous_cfa)) {
    return _URC_END_OF_STACK;
  }
  s.out[s.count++] = ip;
  s.previous_ip = ip;
  s.previous_cfa = cfa;
  return s.count == s.capacity ? _URC_END_OF_STACK : _URC_NO_REASON;
}

bool ReadWord(uint64_t address, uint64_t* value) {
  iovec local{value, sizeof *value};
  iovec remote{reinterpret_cast<void*>(address), sizeof *value};
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == sizeof *value;
}

// Saved frame pointers where the code keeps them (rbp pointing into the stack, the return
// address above it), else the return address at the stack pointer; read() says whether a
// word could be had, so a bad pointer ends the walk.
template <typename Read>
std::size_t FollowFrames(uint64_t rip, uint64_t rsp, uint64_t rbp, uint64_t low, uint64_t high,
                         uint64_t* addresses, std::size_t capacity, Read read) {
  std::size_t count = 0;
  uint64_t previous_sp = 0;
  while (count < capacity && rip != 0) {
    addresses[count++] = rip;
    uint64_t next_sp;
    if (rbp >= rsp && rbp >= low && rbp <= high && high - rbp >= 16) {
      uint64_t saved_rbp = 0;
      if (!read(rbp, &saved_rbp) || !read(rbp + 8, &rip)) break;
      next_sp = rbp + 16;
      rbp = saved_rbp;
    } else {
      if (rsp < low || rsp > high || high - rsp < 8 || !read(rsp, &rip)) break;
      next_sp = rsp + 8;
    }
    // The stack only grows up towards the callers; a repeat means a loop.
    if (next_sp <= rsp || next_sp == previous_sp || next_sp < low || next_sp >= high) break;
    previous_sp = rsp;
    rsp = next_sp;
  }
  return count;
}

// The capture request: 0 when idle, else the target's thread id with the state in the top
// bits. Thread ids stay below 2^22 (the kernel's pid_max limit).
constexpr uint32_t kClaimed = 0x80000000u;
constexpr uint32_t kAnswered = 0x40000000u;
std::atomic<uint32_t> g_request{0};
StackCopy* g_copy = nullptr;
uint64_t g_stack_top = 0;
std::mutex g_capturing;  // between callers only: the target never takes it
std::once_flag g_installed;
constexpr uint32_t kCaptureWaitMs = 1000;

long Futex(std::atomic<uint32_t>* word, int operation, uint32_t value, const timespec* timeout) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), operation | FUTEX_PRIVATE_FLAG,
                 value, timeout, nullptr, 0);
}

// A stack holds the sanitizers' poisoned gaps between frames: the copy goes byte by byte in
// one string instruction, which they don't look into (and which is as fast as memcpy here).
void CopyStackBytes(uint8_t* to, uint64_t from, uint64_t size) {
  const uint8_t* source = reinterpret_cast<const uint8_t*>(from);
  asm volatile("rep movsb" : "+D"(to), "+S"(source), "+c"(size) : : "memory");
}

void OnCaptureSignal(int, siginfo_t*, void* context) {
  const int saved_errno = errno;
  const uint32_t self = static_cast<uint32_t>(gettid());
  uint32_t expected = self;
  // Only a request for this thread that nobody withdrew is answered.
  if (g_request.compare_exchange_strong(expected, self | kClaimed, std::memory_order_acquire)) {
    StackCopy& copy = *g_copy;
    const ucontext_t* uc = static_cast<const ucontext_t*>(context);
    std::memcpy(copy.registers, uc->uc_mcontext.gregs, sizeof copy.registers);
    if (uc->uc_mcontext.fpregs != nullptr)
      std::memcpy(&copy.float_state, uc->uc_mcontext.fpregs, sizeof copy.float_state);
    copy.frame_count = WalkStack(context, copy.frames, kMaxWalkedFrames);
    const uint64_t sp = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RSP]);
    if (copy.buffer != nullptr && copy.capacity != 0 && sp < g_stack_top) {
      const uint64_t wanted = g_stack_top - sp < copy.capacity ? g_stack_top - sp : copy.capacity;
      if (copy.stack_bottom != 0 && sp >= copy.stack_bottom) {
        // On its own stack: everything from the stack pointer to the top is mapped, and a
        // plain copy costs half of a checked one.
        CopyStackBytes(copy.buffer, sp, wanted);
        copy.copy_base = sp;
        copy.copied_size = wanted;
      } else {
        iovec local{copy.buffer, wanted};
        iovec remote{reinterpret_cast<void*>(sp), wanted};
        const ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
        if (n > 0) {
          copy.copy_base = sp;
          copy.copied_size = static_cast<uint64_t>(n);
        }
      }
    }
    g_request.store(self | kAnswered, std::memory_order_release);
    Futex(&g_request, FUTEX_WAKE, 1, nullptr);
  }
  errno = saved_errno;
}

timespec Remaining(const timespec& deadline) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  int64_t ns = (deadline.tv_sec - now.tv_sec) * 1000000000ll + (deadline.tv_nsec - now.tv_nsec);
  if (ns < 0) ns = 0;
  return {static_cast<time_t>(ns / 1000000000ll), static_cast<long>(ns % 1000000000ll)};
}

}  // namespace

std::size_t WalkStack(const void* context, uint64_t* addresses, std::size_t capacity) {
  if (capacity == 0) return 0;
  const ucontext_t* uc = static_cast<const ucontext_t*>(context);
  UnwindState state{uc != nullptr ? static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RIP]) : 0,
                    addresses, capacity, 0, 0, 0};
  _Unwind_Backtrace(UnwindStep, &state);
  return state.count;
}

std::size_t WalkFramePointers(uint64_t rip, uint64_t rsp, uint64_t rbp, uint64_t low,
                              uint64_t high, uint64_t* addresses, std::size_t capacity) {
  return FollowFrames(rip, rsp, rbp, low, high, addresses, capacity, ReadWord);
}

std::size_t UnwindStack(const StackCopy& copy, uint64_t* addresses, std::size_t capacity) {
  const uint64_t rip = static_cast<uint64_t>(copy.registers[REG_RIP]);
  if (capacity == 0 || rip == 0) return 0;
  if (copy.buffer == nullptr || copy.copied_size == 0) {
    addresses[0] = rip;
    return 1;
  }
  const uint64_t low = copy.copy_base;
  const uint64_t high = copy.copy_base + copy.copied_size;
  auto read = [&copy, low, high](uint64_t address, uint64_t* value) {
    if (address < low || address > high || high - address < 8) return false;
    std::memcpy(value, copy.buffer + (address - low), 8);
    return true;
  };
  return FollowFrames(rip, static_cast<uint64_t>(copy.registers[REG_RSP]),
                      static_cast<uint64_t>(copy.registers[REG_RBP]), low, high, addresses,
                      capacity, read);
}

int CaptureSignal() { return SIGRTMIN + 3; }

void InstallCaptureSignal() {
  std::call_once(g_installed, [] {
    // The unwinder's first walk sets itself up under a lock: here, not in a handler.
    uint64_t warm[4];
    WalkStack(nullptr, warm, 4);
    struct sigaction action{};
    action.sa_sigaction = OnCaptureSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    // Everything else waits while the thread answers, except a fault inside the answer,
    // which still reaches the crash handlers.
    sigfillset(&action.sa_mask);
    for (int fatal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT}) sigdelset(&action.sa_mask, fatal);
    sigaction(CaptureSignal(), &action, nullptr);
  });
}

bool CaptureThreadStack(pid_t thread, uint64_t stack_top, StackCopy& copy) {
  return CaptureThreadStackWaiting(thread, stack_top, copy, kCaptureWaitMs);
}

bool CaptureThreadStackWaiting(pid_t thread, uint64_t stack_top, StackCopy& copy,
                               uint32_t wait_ms) {
  if (thread <= 0) return false;
  InstallCaptureSignal();
  std::lock_guard<std::mutex> hold(g_capturing);
  copy.copy_base = 0;
  copy.copied_size = 0;
  copy.frame_count = 0;
  g_copy = &copy;
  g_stack_top = stack_top;
  const uint32_t asked = static_cast<uint32_t>(thread);
  g_request.store(asked, std::memory_order_release);
  if (syscall(SYS_tgkill, getpid(), thread, CaptureSignal()) != 0) {
    g_request.store(0);
    return false;
  }
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += wait_ms / 1000;
  deadline.tv_nsec += static_cast<long>(wait_ms % 1000) * 1000000;
  if (deadline.tv_nsec >= 1000000000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000;
  }
  for (;;) {
    const uint32_t seen = g_request.load(std::memory_order_acquire);
    if (seen == (asked | kAnswered)) break;
    const timespec left = Remaining(deadline);
    if (seen == asked && left.tv_sec == 0 && left.tv_nsec == 0) {
      uint32_t expected = asked;
      // Withdrawn before the thread claimed it: a late answer finds nothing to fill.
      if (g_request.compare_exchange_strong(expected, 0)) return false;
      continue;  // claimed meanwhile: its answer is on the way and must land first
    }
    // Once claimed, the answer is awaited without a bound: the buffer is still in use.
    Futex(&g_request, FUTEX_WAIT, seen, seen == asked ? &left : nullptr);
  }
  g_request.store(0, std::memory_order_relaxed);
  return true;
}

}  // namespace diag
