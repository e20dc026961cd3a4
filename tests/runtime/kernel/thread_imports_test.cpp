// The thread imports: thread-local slots, self-suspension and resumption, and the thread
// calls that only answer.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "runtime/cpu/function_table.h"
#include "runtime/cpu/guest_thread.h"
#include "runtime/kernel/dispatcher.h"
#include "runtime/kernel/game_files_root.h"
#include "runtime/kernel/import.h"
#include "runtime/kernel/page_heap.h"
#include "runtime/kernel/runtime_heaps.h"
#include "runtime/kernel/status.h"
#include "runtime/kernel/xdm.h"
#include "tests/support/import_call.h"

DFMNW_DECLARE_IMPORT(ExCreateThread)
DFMNW_DECLARE_IMPORT(NtSuspendThread)
DFMNW_DECLARE_IMPORT(NtResumeThread)
DFMNW_DECLARE_IMPORT(KeResumeThread)
DFMNW_DECLARE_IMPORT(ObReferenceObjectByHandle)
DFMNW_DECLARE_IMPORT(KeSetAffinityThread)
DFMNW_DECLARE_IMPORT(KeSetBasePriorityThread)
DFMNW_DECLARE_IMPORT(KeTlsAlloc)
DFMNW_DECLARE_IMPORT(KeTlsFree)
DFMNW_DECLARE_IMPORT(KeTlsGetValue)
DFMNW_DECLARE_IMPORT(KeTlsSetValue)
DFMNW_DECLARE_IMPORT(NtCreateEvent)
DFMNW_DECLARE_IMPORT(NtWaitForSingleObjectEx)
DFMNW_DECLARE_IMPORT(NtClose)
DFMNW_DECLARE_IMPORT(NtSetEvent)

namespace {

using test_support::CallImport;
using test_support::CallImportWith;
using test_support::GuestScratch;
using test_support::SetGuestWord;
using test_support::GuestWord;

uint32_t Tls(PPCFunc* entry, std::initializer_list<uint32_t> arguments) {
  return CallImport(entry, arguments);
}

TEST(ThreadLocalSlots, IndicesAreHandedOutReusedAndNeverShared) {
  EXPECT_EQ(Tls(imports::KeTlsAlloc, {}), 0u);
  EXPECT_EQ(Tls(imports::KeTlsAlloc, {}), 1u);
  EXPECT_EQ(Tls(imports::KeTlsSetValue, {0, 0xCAFEF00D}), 1u);
  EXPECT_EQ(Tls(imports::KeTlsSetValue, {1, 0x11}), 1u);
  // Values are per thread: another thread reads 0 where it never wrote.
  std::atomic<uint32_t> elsewhere{0xFFFFFFFF}, elsewhere_after{0};
  std::thread([&] {
    elsewhere = Tls(imports::KeTlsGetValue, {0});
    Tls(imports::KeTlsSetValue, {0, 7});
    elsewhere_after = Tls(imports::KeTlsGetValue, {0});
  }).join();
  EXPECT_EQ(elsewhere.load(), 0u);
  EXPECT_EQ(elsewhere_after.load(), 7u);
  EXPECT_EQ(Tls(imports::KeTlsGetValue, {0}), 0xCAFEF00Du);
  // A freed index comes back first, and the old value is still there.
  EXPECT_EQ(Tls(imports::KeTlsFree, {0}), 1u);
  EXPECT_EQ(Tls(imports::KeTlsAlloc, {}), 0u);
  EXPECT_EQ(Tls(imports::KeTlsGetValue, {0}), 0xCAFEF00Du);
  EXPECT_EQ(Tls(imports::KeTlsAlloc, {}), 2u);

  // A double free would hand one index to two users.
  EXPECT_EQ(Tls(imports::KeTlsFree, {1}), 1u);
  EXPECT_EQ(Tls(imports::KeTlsFree, {1}), 0u) << "already free";
  uint32_t first = Tls(imports::KeTlsAlloc, {});
  uint32_t second = Tls(imports::KeTlsAlloc, {});
  EXPECT_EQ(first, 1u);
  EXPECT_NE(first, second);

  // Indices never handed out read 0 and store nothing; no array grows to them.
  struct Case {
    const char* name;
    uint32_t index;
  } never[] = {{"the next index", second + 1}, {"far beyond", 0x10000000}, {"the last", 0xFFFFFFFF}};
  for (const Case& c : never) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Tls(imports::KeTlsSetValue, {c.index, 5}), 0u);
    EXPECT_EQ(Tls(imports::KeTlsGetValue, {c.index}), 0u);
    EXPECT_EQ(Tls(imports::KeTlsFree, {c.index}), 0u);
  }
  EXPECT_EQ(Tls(imports::KeTlsAlloc, {}), second + 1) << "the refused frees left the list alone";
}

// Host functions placed in the indirect-call table as the threads' bodies.
constexpr uint32_t kCountAt = 0x82B02000;
constexpr uint32_t kSelfSuspendAt = 0x82B02010;
constexpr uint32_t kKeepWorkingAt = 0x82B02020;
std::atomic<int> g_runs{0};

void CountRun(PPCContext&, uint8_t*) { g_runs.fetch_add(1); }

// The state word both threads touch, read and written atomically.
uint32_t* StateWord(uint32_t block) {
  return reinterpret_cast<uint32_t*>(kernel::HostAddress(block + 4));
}

// r3: a guest block {handle, state}: state 1 before suspending, 2 once resumed.
void SuspendSelf(PPCContext& ctx, uint8_t* base) {
  uint32_t block = ctx.r3.u32;
  PPCContext call = ctx;
  __atomic_store_n(StateWord(block), 1, __ATOMIC_SEQ_CST);
  CallImportWith(imports::NtSuspendThread, {GuestWord(block), 0}, call);
  __atomic_store_n(StateWord(block), 2, __ATOMIC_SEQ_CST);
}

// r3: a guest word that receives the size of the thread's guest stack (r1 starts at its end,
// just past the kernel block's header).
constexpr uint32_t kRecordStackAt = 0x82B02030;
void RecordStack(PPCContext& ctx, uint8_t*) {
  kernel::StoreBig32(kernel::HostAddress(ctx.r3.u32),
                     ctx.r1.u32 - ctx.r13.u32 - cpu::kKernelBlockHeader);
}

// r3: an event handle. Signals and waits on it, takes and frees thread-local slots and
// pages and reads the game files root, counting rounds, until the process ends.
std::atomic<uint64_t> g_rounds{0};
std::atomic<size_t> g_sink{0};
void KeepWorking(PPCContext& ctx, uint8_t*) {
  uint32_t event = ctx.r3.u32;
  PPCContext call = ctx;
  for (;;) {
    CallImportWith(imports::NtSetEvent, {event, 0}, call);
    CallImportWith(imports::NtWaitForSingleObjectEx, {event, 0, 0, 0}, call);
    uint32_t slot = CallImportWith(imports::KeTlsAlloc, {}, call);
    CallImportWith(imports::KeTlsFree, {slot}, call);
    uint32_t pages = kernel::VirtualHeap4K().Allocate(0x2000, 0, 0x3000, 4, false, 0, 0);
    if (pages != 0) kernel::VirtualHeap4K().Release(pages);
    g_sink = kernel::GameFilesRoot().native().size();
    g_rounds.fetch_add(1);
  }
}

void Place(uint32_t guest, PPCFunc* function) {
  *reinterpret_cast<PPCFunc**>(kernel::g_guest_memory.base + cpu::FunctionSlotAddress(guest)) =
      function;
}

class ThreadImports : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    kernel::InitRuntimeHeaps();
    Place(kCountAt, CountRun);
    Place(kSelfSuspendAt, SuspendSelf);
    Place(kRecordStackAt, RecordStack);
    Place(kKeepWorkingAt, KeepWorking);
  }
  // Every game thread a test started has ended before the next test (and the exit).
  void TearDown() override { cpu::WaitForGuestThreadsToEnd(); }
  // ExCreateThread(&handle, stack, &id, no system routine, entry, parameter, flags).
  uint32_t Create(uint32_t entry, uint32_t parameter, uint32_t flags) {
    uint32_t out = GuestScratch(8);
    EXPECT_EQ(CallImport(imports::ExCreateThread, {out, 0x10000, out + 4, 0, entry, parameter, flags}),
              0u);
    EXPECT_NE(GuestWord(out + 4), 0u) << "the thread id";
    return GuestWord(out);
  }
  static uint32_t Join(uint32_t handle) {
    uint32_t result = CallImport(imports::NtWaitForSingleObjectEx, {handle, 0, 0, 0});
    CallImport(imports::NtClose, {handle});
    return result;
  }
};

// A thread's guest stack is the larger of the size it asks for (in whole pages) and the
// process-wide one.
TEST_F(ThreadImports, AThreadGetsTheLargerStack) {
  const uint32_t common = cpu::GuestStackSize();
  struct Row {
    const char* name;
    uint32_t asked, stack;
  };
  const Row rows[] = {
      {"nothing asked", 0, common},
      {"less than the process-wide size", common / 4, common},
      {"more", common * 4, common * 4},
      {"more, not in whole pages", common + 1, common + 0x1000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const uint32_t out = GuestScratch(12);
    test_support::SetGuestWord(out + 8, 0xDEADBEEF);
    ASSERT_EQ(CallImport(imports::ExCreateThread,
                         {out, row.asked, out + 4, 0, kRecordStackAt, out + 8, 0}),
              0u);
    EXPECT_EQ(Join(GuestWord(out)), 0u);
    EXPECT_EQ(GuestWord(out + 8), row.stack);
  }
}

TEST_F(ThreadImports, SuspendedThreadsRunOnlyOnceResumed) {
  int before = g_runs.load();
  uint32_t handle = Create(kCountAt, 0, 1);  // CREATE_SUSPENDED
  auto* thread = dynamic_cast<GuestThreadHandle*>(GetKernelObject(handle));
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(thread->suspended.load(), 1);
  EXPECT_EQ(g_runs.load(), before) << "held until resumed";
  EXPECT_EQ(CallImport(imports::NtResumeThread, {handle, 0}), 0u);
  EXPECT_EQ(Join(handle), 0u);
  EXPECT_EQ(g_runs.load(), before + 1);
}

TEST_F(ThreadImports, AThreadHoldingItselfIsReleasedThroughItsObject) {
  uint32_t block = GuestScratch(8);
  uint32_t out = GuestScratch(8);
  ASSERT_EQ(CallImport(imports::ExCreateThread, {out, 0, 0, 0, kSelfSuspendAt, block, 1}), 0u);
  uint32_t handle = GuestWord(out);
  SetGuestWord(block, handle);
  CallImport(imports::NtResumeThread, {handle, 0});
  // ObReferenceObjectByHandle gives the object KeResumeThread takes: the handle itself.
  ASSERT_EQ(CallImport(imports::ObReferenceObjectByHandle, {handle, 0, out + 4}), 0u);
  uint32_t object = GuestWord(out + 4);
  EXPECT_EQ(object, handle);
  // Resume until the thread reports back, so the check never races its suspension.
  while (__atomic_load_n(StateWord(block), __ATOMIC_SEQ_CST) != 2) {
    EXPECT_EQ(CallImport(imports::KeResumeThread, {object}), 0u);
    std::this_thread::yield();
  }
  EXPECT_EQ(Join(handle), 0u);
}

TEST_F(ThreadImports, ResumingWhatIsNoHeldThread) {
  int before = g_runs.load();
  uint32_t running = Create(kCountAt, 0, 0);
  EXPECT_EQ(CallImport(imports::NtResumeThread, {running, 0}), 0u) << "a running thread";
  EXPECT_EQ(Join(running), 0u);
  EXPECT_EQ(g_runs.load(), before + 1);

  uint32_t out = GuestScratch(4);
  CallImport(imports::NtCreateEvent, {out, 0, 0, 0});
  uint32_t event = GuestWord(out);
  auto* object = dynamic_cast<EventObject*>(GetKernelObject(event));
  ASSERT_NE(object, nullptr);
  uint8_t bytes[sizeof(EventObject)];
  std::memcpy(bytes, object, sizeof bytes);
  struct Case {
    const char* name;
    PPCFunc* entry;
    uint32_t value;
  } cases[] = {{"NtResumeThread of an event", imports::NtResumeThread, event},
               {"KeResumeThread of an event", imports::KeResumeThread, event},
               {"a value without bit 31", imports::NtResumeThread, 0x1234},
               {"the invalid handle", imports::KeResumeThread, 0xFFFFFFFF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CallImport(c.entry, {c.value, 0}), kernel::kStatusInvalidHandle);
  }
  EXPECT_EQ(std::memcmp(bytes, object, sizeof bytes), 0) << "the event is untouched";
  CallImport(imports::NtClose, {event});
}

TEST_F(ThreadImports, AffinityAndPriorityOnlyAnswer) {
  uint32_t out = GuestScratch(4);
  EXPECT_EQ(CallImport(imports::KeSetAffinityThread, {0xFFFFFFFE, 4, out}), 0u);
  EXPECT_EQ(GuestWord(out), 2u);
  EXPECT_EQ(CallImport(imports::KeSetAffinityThread, {0xFFFFFFFE, 4, 0}), 0u);
  EXPECT_EQ(CallImport(imports::KeSetBasePriorityThread, {0x1234, 5}), 0x1234u) << "r3 unchanged";
  EXPECT_EQ(CallImport(imports::ObReferenceObjectByHandle, {0xFFFFFFFE, 0, out}), 0u);
  EXPECT_EQ(GuestWord(out), 0xFFFFFFFEu);
  EXPECT_EQ(CallImport(imports::ObReferenceObjectByHandle, {0x80001234, 0, 0}), 0u)
      << "a null object pointer is skipped";
}

using ThreadImportsDeathTest = ThreadImports;

void WithoutCore() {
  rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

TEST_F(ThreadImportsDeathTest, SuspendingAnotherThreadOrResumingOneselfIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  uint32_t other = Create(kCountAt, 0, 1);
  const char* suspend_text =
      "hThread != GetKernelObject\\(CURRENT_THREAD_HANDLE\\) && hThread->GetThreadId\\(\\) == "
      "GuestThread::GetCurrentThreadId\\(\\)";
  EXPECT_DEATH((WithoutCore(), CallImport(imports::NtSuspendThread, {other, 0})), suspend_text);
  EXPECT_DEATH((WithoutCore(), CallImport(imports::NtSuspendThread, {0xFFFFFFFE, 0})),
               suspend_text);
  EXPECT_DEATH((WithoutCore(), CallImport(imports::NtResumeThread, {0xFFFFFFFE, 0})),
               "hThread != GetKernelObject\\(CURRENT_THREAD_HANDLE\\)");
  EXPECT_DEATH((WithoutCore(), CallImport(imports::KeResumeThread, {0xFFFFFFFE})),
               "object != GetKernelObject\\(CURRENT_THREAD_HANDLE\\)");
  CallImport(imports::NtResumeThread, {other, 0});
  EXPECT_EQ(Join(other), 0u);
}

// The program ends with its game threads still running: whatever they use of the kernel
// (the dispatcher, thread-local slots, page heaps, the game files root) outlives the
// process's exit, so an exit in the middle of their work is clean.
void ExitWhileGameThreadsWork() {
  uint32_t out = GuestScratch(8);
  CallImport(imports::NtCreateEvent, {out + 4, 0, 1, 0});
  for (int i = 0; i < 3; ++i) {
    CallImport(imports::ExCreateThread, {out, 0, 0, 0, kKeepWorkingAt, GuestWord(out + 4), 0});
  }
  while (g_rounds.load() < 3000) std::this_thread::yield();
  std::exit(0);
}

TEST_F(ThreadImportsDeathTest, TheProcessExitsCleanlyWhileGameThreadsStillUseTheKernel) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExitWhileGameThreadsWork(), testing::ExitedWithCode(0), "");
}

}  // namespace
