// Guest contexts, game threads and their kernel objects.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "runtime/cpu/function_table.h"
#include "runtime/cpu/guest_thread.h"
#include "runtime/kernel/dispatcher.h"
#include "runtime/kernel/import.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/runtime_heaps.h"

DFMNW_DECLARE_IMPORT(ExCreateThread)

namespace {

class GuestThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(kernel::g_guest_memory.base, nullptr);
    kernel::InitRuntimeHeaps();
  }
  // The game threads a test started end before the next test (and the exit).
  void TearDown() override { cpu::WaitForGuestThreadsToEnd(); }
};

uint32_t Big(const uint8_t* block, uint32_t offset) { return kernel::LoadBig32(block + offset); }

// A game thread's record as the thread body saw it.
struct Seen {
  std::atomic<int> ran{0};
  uint32_t r13 = 0, r1 = 0, id = 0;
  uint8_t processor = 0xFF;
  std::string name;
};
Seen g_seen;
std::atomic<uint32_t> g_exit_code{0};

// Host functions placed in the indirect-call table for these tests.
void RecordThread(PPCContext& ctx, uint8_t* base) {
  g_seen.r13 = ctx.r13.u32;
  g_seen.r1 = ctx.r1.u32;
  g_seen.id = kernel::LoadBig32(base + ctx.r13.u32 + cpu::kThreadIdOffset);
  g_seen.processor = base[ctx.r13.u32 + cpu::kPcrProcessorNumber];
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  g_seen.name = name;
  g_seen.ran = 1;
  ctx.r3.u64 = ctx.r3.u32 + ctx.r4.u32;
}

void ExitThread(PPCContext&, uint8_t*) { throw GuestThreadExit{g_exit_code.load()}; }

void Quadruple(PPCContext& ctx, uint8_t*) { ctx.r3.u64 = 4ull * ctx.r3.u32; }

// Slots these tests fill themselves, so that they run on whatever guest code the build
// links (the sample title, or the game's generated code).
constexpr uint32_t kRecordAt = 0x82B00000;
constexpr uint32_t kExitAt = 0x82B00010;
constexpr uint32_t kQuadrupleAt = 0x82B00020;

void Place(uint32_t guest, PPCFunc* function) {
  *reinterpret_cast<PPCFunc**>(kernel::g_guest_memory.base + cpu::FunctionSlotAddress(guest)) =
      function;
}

bool WaitSignalled(GuestThreadHandle* thread) {
  Waitable* objects[1] = {thread};
  return kernel::WaitForObjects(objects, false, kernel::DeadlineFromMs(20000)) == 0;
}

TEST_F(GuestThreads, ContextLaysOutItsKernelBlockAndStack) {
  std::thread([] {
    cpu::SetGuestStackSize(0x100000);
    {
      cpu::GuestContext context(3);
      ASSERT_EQ(GetPPCContext(), &context.ppc);
      const uint8_t* block = context.kernel_block;
      uint32_t r13 = context.ppc.r13.u32;
      EXPECT_EQ(kernel::GuestAddressOf(block), r13);
      EXPECT_EQ(context.ppc.r1.u32, r13 + 0x100E90);
      EXPECT_EQ(Big(block, 0x000), r13 + 0xAB0);
      EXPECT_EQ(Big(block, 0x100), r13 + 0xBB0);
      EXPECT_EQ(block[0x10C], 3);
      EXPECT_EQ(Big(block, 0xAC0), 0xFFFFFFFFu);
      EXPECT_EQ(Big(block, 0xCFC), GuestThread::GetCurrentThreadId());
      EXPECT_EQ(context.ppc.msr, 0x200A000u);

      // The last error is stored unless the control region's word at +0x150 is set.
      cpu::SetLastGuestError(0x57);
      EXPECT_EQ(Big(block, 0xD10), 0x57u);
      kernel::StoreBig32(context.kernel_block + 0x150, 1);
      cpu::SetLastGuestError(0x99);
      EXPECT_EQ(Big(block, 0xD10), 0x57u);
    }
    // A destroyed context is no longer the thread's current one, and a new one may follow.
    EXPECT_EQ(GetPPCContext(), nullptr);
    cpu::GuestContext again(0);
    EXPECT_EQ(GetPPCContext(), &again.ppc);
    cpu::SetGuestStackSize(0x40000);
  }).join();
}

TEST_F(GuestThreads, ThreadIdsAreStablePerThreadAndNeverShared) {
  uint32_t first = 0, second = 0, other = 0;
  std::thread([&] {
    first = GuestThread::GetCurrentThreadId();
    second = GuestThread::GetCurrentThreadId();
  }).join();
  std::thread([&] { other = GuestThread::GetCurrentThreadId(); }).join();
  EXPECT_NE(first, 0u);
  EXPECT_EQ(first, second);
  EXPECT_NE(first, other);
}

TEST_F(GuestThreads, SuspendedThreadRunsOnItsProcessorOnceReleasedAndSignals) {
  Place(kRecordAt, RecordThread);
  g_seen.ran = 0;
  uint32_t id = 0;
  GuestThreadHandle* thread =
      cpu::CreateGuestThread({kRecordAt, 5, 0x04000001, 6}, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(id, thread->GetThreadId());
  EXPECT_EQ(thread->reference_count.load(), 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(g_seen.ran.load(), 0) << "a suspended thread ran";
  thread->suspended.exchange(0);
  thread->suspended.notify_all();
  ASSERT_TRUE(WaitSignalled(thread));
  EXPECT_EQ(g_seen.processor, 2);
  EXPECT_EQ(g_seen.id, id);
  EXPECT_EQ(g_seen.name, "g" + std::to_string(id) + "-82B00000");
  EXPECT_EQ(g_seen.r1, g_seen.r13 + cpu::GuestStackSize() + 0xE90);
  // The thread drops its own reference right after it signals; the caller's remains.
  for (int i = 0; i < 4000 && thread->reference_count.load() != 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(thread->reference_count.load(), 1);
  kernel::ReleaseObject(thread);
}

TEST_F(GuestThreads, GuestThreadExitEndsTheThreadWithItsCode) {
  Place(kExitAt, ExitThread);
  g_exit_code = 5;
  std::thread([] {
    EXPECT_EQ(cpu::RunGuestFunction({kExitAt, 0, 0, 0}), 5u);
    EXPECT_EQ(GetPPCContext(), nullptr);
  }).join();
  GuestThreadHandle* thread = cpu::StartGuestThread({kExitAt, 0, 0, 0});
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(WaitSignalled(thread));
  kernel::ReleaseObject(thread);
}

TEST_F(GuestThreads, RunGuestFunctionReturnsTheFinalR3) {
  Place(kQuadrupleAt, Quadruple);
  std::thread([] { EXPECT_EQ(cpu::RunGuestFunction({kQuadrupleAt, 7, 0, 0}), 28u); }).join();
}

TEST_F(GuestThreads, CurrentThreadObjectOfAForeignThreadIsKeptAndNeverSignalled) {
  std::thread([] {
    Waitable* object = cpu::CurrentThreadObject();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(cpu::CurrentThreadObject(), object);
    EXPECT_NE(dynamic_cast<ForeignThreadObject*>(object), nullptr);
    Waitable* objects[1] = {object};
    EXPECT_EQ(kernel::WaitForObjects(objects, false, kernel::DeadlineFromMs(0)), 0x102u);
  }).join();
}

// The address space in use now, from /proc/self/statm (pages).
size_t AddressSpaceInUse() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  statm >> pages;
  return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Runs in a process of its own: glibc reuses the stacks of ended threads, so a process that
// already ran threads might start one without asking for new address space.
void StartThreadWithoutAddressSpace() {
  Place(kRecordAt, RecordThread);
  uint32_t out = kernel::ArenaAllocate(8, 16);
  kernel::StoreBig32(kernel::HostAddress(out), 0xAAAAAAAA);
  PPCContext ctx{};
  ctx.r3.u64 = out;
  ctx.r4.u64 = 0x10000;
  ctx.r5.u64 = out + 4;
  ctx.r6.u64 = 0;
  ctx.r7.u64 = kRecordAt;
  ctx.r8.u64 = 0;
  ctx.r9.u64 = 0;
  size_t physical_before = kernel::RuntimeHeapUseOf().physical_bytes;

  // No room for the thread's 8 MB stack: the host thread can't start.
  rlimit saved{};
  if (getrlimit(RLIMIT_AS, &saved) != 0) _exit(10);
  rlimit tight = saved;
  tight.rlim_cur = AddressSpaceInUse() + 0x100000;
  if (setrlimit(RLIMIT_AS, &tight) != 0) _exit(11);
  imports::ExCreateThread(ctx, kernel::g_guest_memory.base);
  setrlimit(RLIMIT_AS, &saved);

  if (ctx.r3.u32 != 0xC0000017u) _exit(1);  // a failure status
  if (kernel::LoadBig32(kernel::HostAddress(out)) != 0xAAAAAAAAu) _exit(2);  // no handle
  if (kernel::RuntimeHeapUseOf().physical_bytes != physical_before) _exit(3);  // object kept
  _exit(0);
}

using GuestThreadsDeathTest = GuestThreads;

TEST_F(GuestThreadsDeathTest, ThreadThatCantStartIsAFailureAndLeavesNothingBehind) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' own mappings need the address space this test takes away";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(StartThreadWithoutAddressSpace(), ::testing::ExitedWithCode(0),
              "_beginthreadex failed with error code 0x");
}



TEST_F(GuestThreadsDeathTest, EntryWithoutAFunctionEndsAsAnIndirectCallDoes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (uint32_t entry : {0x82B35A64u, 0x82110002u, 0x82B00100u, 0x10000000u}) {
    EXPECT_DEATH(cpu::RunGuestFunction({entry, 0, 0, 0}), "indirect call") << std::hex << entry;
  }
}

}  // namespace
