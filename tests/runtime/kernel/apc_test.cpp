// Completion routines on a real guest thread: completions queue them, the alertable imports
// and the end of a critical region run them, in order, on a fresh register record.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "runtime/cpu/function_table.h"
#include "runtime/cpu/guest_thread.h"
#include "runtime/kernel/apc_delivery.h"
#include "runtime/kernel/import.h"
#include "runtime/kernel/runtime_heaps.h"
#include "runtime/kernel/status.h"
#include "runtime/kernel/xdm.h"
#include "tests/support/import_call.h"
#include "tests/support/stderr_capture.h"

DFMNW_DECLARE_IMPORT(NtCreateEvent)
DFMNW_DECLARE_IMPORT(NtWaitForSingleObjectEx)
DFMNW_DECLARE_IMPORT(NtWaitForMultipleObjectsEx)
DFMNW_DECLARE_IMPORT(KeWaitForSingleObject)
DFMNW_DECLARE_IMPORT(KeDelayExecutionThread)
DFMNW_DECLARE_IMPORT(NtSignalAndWaitForSingleObjectEx)
DFMNW_DECLARE_IMPORT(KeEnterCriticalRegion)
DFMNW_DECLARE_IMPORT(KeLeaveCriticalRegion)
DFMNW_DECLARE_IMPORT(NtClose)

namespace {

using kernel::kStatusTimeout;
using kernel::kStatusUserApc;
using test_support::CallImport;
using test_support::CallImportWith;
using test_support::SetGuestWord;
using test_support::GuestWord;

// What the routines saw, in the order they ran.
struct Seen {
  // The registers are copied as plain numbers at the moment a routine starts, because the record a
  // routine runs on is not the thread's own and the tests look at these values only after the
  // delivery is over.
  uint32_t routine, r3, r4, r5, r1, r13;
  bool current_record_was_fresh;
};
// One list per host thread. OnGuestThread starts a new thread for each body, so a test begins with
// an empty list without clearing it, and it must check the list inside the body, since the list
// ends with the thread.
thread_local std::vector<Seen> t_seen;
thread_local PPCContext* t_thread_record = nullptr;

constexpr uint32_t kRecordAt = 0x82B01000;
constexpr uint32_t kEnterRegionAt = 0x82B01010;
constexpr uint32_t kRoundingAt = 0x82B01020;
// Both bits have to be set for rounding toward zero, so a check masks with this value and compares
// against the whole of it rather than against nonzero.
constexpr uint32_t kRoundTowardZero = 0x6000;  // the host control word's rounding bits

// Besides the registers this notes whether the routine's record is the thread's current one and
// yet not the record the thread began with. Both halves are needed: the first fails if the
// delivery didn't switch the current record, the second if it ran the routine on the caller's own.
void Note(uint32_t routine, PPCContext& ctx) {
  t_seen.push_back({routine, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, ctx.r1.u32, ctx.r13.u32,
                    GetPPCContext() == &ctx && &ctx != t_thread_record});
}
void RecordRoutine(PPCContext& ctx, uint8_t*) { Note(kRecordAt, ctx); }
// Returns without leaving the region, so the thread's depth stays raised after the routine. The
// test that queues it has to leave the region itself.
void EnterRegionRoutine(PPCContext& ctx, uint8_t* base) {
  Note(kEnterRegionAt, ctx);
  imports::KeEnterCriticalRegion(ctx, base);
}
// Changes the control word in the routine's own record only. The test then looks for the bits in
// the caller's record, which shows that the delivery carries them back.
void RoundingRoutine(PPCContext& ctx, uint8_t*) {
  Note(kRoundingAt, ctx);
  ctx.fpscr.csr |= kRoundTowardZero;
}

// Makes a host function callable at a guest address by writing its pointer into that address's
// slot in guest memory. An entry stays until something overwrites it; nothing here takes it out
// again.
void Place(uint32_t guest, PPCFunc* function) {
  *reinterpret_cast<PPCFunc**>(kernel::g_guest_memory.base + cpu::FunctionSlotAddress(guest)) =
      function;
}

class CompletionRoutines : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    kernel::InitRuntimeHeaps();
    Place(kRecordAt, RecordRoutine);
    Place(kEnterRegionAt, EnterRegionRoutine);
    Place(kRoundingAt, RoundingRoutine);
  }
  // Runs the body on a new host thread with a guest context, as a game thread runs.
  template <typename Body>
  static void OnGuestThread(Body body) {
    // The join comes before the return, so capturing the body by reference is sound and two calls
    // in one test run strictly one after the other. A failed ASSERT inside the body leaves only
    // the body, and the test function goes on after the call.
    std::thread([&] {
      cpu::GuestContext context(0);
      t_thread_record = &context.ppc;
      body(context.ppc);
    }).join();
  }
};

// An overlapped record of the guest's, completing with an event and routine given.
struct Overlapped {
  // The guest words used are: result at 0, length at 4, event at 12, routine at 16 and error at
  // 24. An event or routine of 0 means none. The guest record isn't released with this object, so
  // a temporary may be completed and its routine delivered later from the address alone.
  Overlapped(uint32_t event, uint32_t routine) : address(test_support::GuestScratch(32)) {
    SetGuestWord(address + 12, event);
    SetGuestWord(address + 16, routine);
  }
  // Has to be called on the guest thread that is to run the routine, because the completion queues
  // it there. The routine does not run inside this call but at a later alertable call or region
  // end.
  void Complete(uint32_t result, uint32_t error, uint32_t length) const {
    kernel::CompleteOverlapped(kernel::HostAddress(address), result, error, length);
  }
  uint32_t address;
};

// The guest address of a 64-bit timeout shared by the tests. Nothing may write to it: the waits
// need it to read as zero so that they return at once. Passing 0 instead of this address is a
// different case, a call with no timeout given.
uint32_t ZeroTimeout() {
  static uint32_t address = test_support::GuestScratch(8);
  return address;
}

TEST_F(CompletionRoutines, EventWithoutRoutineIsSetAndQueuesNothing) {
  OnGuestThread([](PPCContext& ctx) {
    uint32_t out = test_support::GuestScratch(4);
    ASSERT_EQ(CallImportWith(imports::NtCreateEvent, {out, 0, 0, 0}, ctx), 0u);
    uint32_t event = GuestWord(out);
    Overlapped overlapped(event, 0);
    {
      test_support::StderrCapture capture;
      // Three different values, so that a swapped word shows. The argument order is not the layout
      // order: the error 0x34 is given second but lands at 24, and the length 0x56 is given third
      // but lands at 4.
      overlapped.Complete(0x12, 0x34, 0x56);
      EXPECT_EQ(capture.Take(), "");
    }
    EXPECT_EQ(GuestWord(overlapped.address + 0), 0x12u);
    EXPECT_EQ(GuestWord(overlapped.address + 4), 0x56u);
    EXPECT_EQ(GuestWord(overlapped.address + 24), 0x34u);
    EXPECT_EQ(kernel::ExistingApcQueue(), nullptr) << "a completion without routine makes no queue";
    // The call is alertable, so the 0 says two things: a queued routine would have given
    // kStatusUserApc, and a clear event would have given a timeout.
    EXPECT_EQ(CallImportWith(imports::NtWaitForSingleObjectEx, {event, 0, 1, ZeroTimeout()}, ctx), 0u)
        << "the event is set; nothing ran";
    CallImportWith(imports::NtClose, {event}, ctx);
  });
}

TEST_F(CompletionRoutines, AlertableWaitRunsQueuedRoutinesInOrderOnAFreshRecord) {
  OnGuestThread([](PPCContext& ctx) {
    Overlapped first(0, kRecordAt), second(0, kRoundingAt);
    std::string log;
    {
      test_support::StderrCapture capture;
      first.Complete(1, 0, 10);
      second.Complete(2, 0, 20);
      // Clears the rounding bits in the caller's record before the delivery, so that finding them
      // set afterwards can only be the routine's doing.
      ctx.fpscr.csr &= ~kRoundTowardZero;
      // Queued routines run instead of the wait, without a look at the (invalid) handle.
      EXPECT_EQ(CallImportWith(imports::NtWaitForSingleObjectEx, {0x1234, 0, 1, 0}, ctx),
                kStatusUserApc);
      log = capture.Take();
    }
    ASSERT_EQ(t_seen.size(), 2u);
    EXPECT_EQ(t_seen[0].routine, kRecordAt);
    EXPECT_EQ(t_seen[1].routine, kRoundingAt);
    // The expected arguments by position: r3 the result, r4 the length, r5 the overlapped record's
    // guest address.
    uint32_t results[] = {1, 2}, lengths[] = {10, 20}, records[] = {first.address, second.address};
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(t_seen[i].r3, results[i]);
      EXPECT_EQ(t_seen[i].r4, lengths[i]);
      EXPECT_EQ(t_seen[i].r5, records[i]);
      // The record is fresh but not blank: the stack pointer r1 and r13 are the interrupted
      // caller's.
      EXPECT_EQ(t_seen[i].r1, ctx.r1.u32);
      EXPECT_EQ(t_seen[i].r13, ctx.r13.u32);
      EXPECT_TRUE(t_seen[i].current_record_was_fresh);
    }
    EXPECT_EQ(ctx.fpscr.csr & kRoundTowardZero, kRoundTowardZero)
        << "the routine's control word survives";
    // The delivery has to put the caller's record back as the current one, or code after the wait
    // would go on with a routine's record.
    EXPECT_EQ(GetPPCContext(), &ctx);
    uint32_t id = GuestThread::GetCurrentThreadId();
    char line[160];
    std::snprintf(line, sizeof line,
                  "[apc] completion routine %08X queued on thread %08X (overlapped %08X, result "
                  "00000001)\n",
                  kRecordAt, id, first.address);
    EXPECT_NE(log.find(line), std::string::npos) << log;
    // The arguments are printed in hexadecimal, so the second completion's length 20 appears as
    // 00000014. The text is searched for rather than compared whole because the log holds lines
    // for both routines.
    std::snprintf(line, sizeof line,
                  "[apc] running %08X(00000002, 00000014, %08X) on thread %08X "
                  "(NtWaitForSingleObjectEx)\n",
                  kRoundingAt, second.address, id);
    EXPECT_NE(log.find(line), std::string::npos) << log;
    // The queue is empty now: the wait looks at its handle again.
    EXPECT_EQ(CallImportWith(imports::NtWaitForSingleObjectEx, {0x1234, 0, 1, 0}, ctx),
              kernel::kStatusInvalidHandle);
  });
}

TEST_F(CompletionRoutines, EveryAlertableImportDeliversAndNonAlertableOnesDoNot) {
  OnGuestThread([](PPCContext& ctx) {
    uint32_t header = test_support::GuestScratch(16);  // a clear notification event
    uint32_t handles = test_support::GuestScratch(4);
    SetGuestWord(handles, 0xFFFFFFFE);
    uint32_t signal_out = test_support::GuestScratch(4);
    CallImportWith(imports::NtCreateEvent, {signal_out, 0, 0, 0}, ctx);
    uint32_t to_signal = GuestWord(signal_out);
    // The two argument lists of a case differ in a single word, the alertable flag, which sits at
    // a different place per import: third, fifth, fourth, second and third, in table order. A new
    // case should keep to that, or a different result could come from something else.
    struct Case {
      const char* name;
      PPCFunc* entry;
      std::initializer_list<uint32_t> non_alertable, alertable;
    } cases[] = {
        {"NtWaitForSingleObjectEx", imports::NtWaitForSingleObjectEx,
         {0xFFFFFFFE, 0, 0, ZeroTimeout()}, {0xFFFFFFFE, 0, 1, ZeroTimeout()}},
        {"NtWaitForMultipleObjectsEx", imports::NtWaitForMultipleObjectsEx,
         {1, handles, 1, 0, 0, ZeroTimeout()}, {1, handles, 1, 0, 1, ZeroTimeout()}},
        {"KeWaitForSingleObject", imports::KeWaitForSingleObject,
         {header, 0, 0, 0, ZeroTimeout()}, {header, 0, 0, 1, ZeroTimeout()}},
        {"KeDelayExecutionThread", imports::KeDelayExecutionThread, {0, 0, ZeroTimeout()},
         {0, 1, ZeroTimeout()}},
        {"NtSignalAndWaitForSingleObjectEx", imports::NtSignalAndWaitForSingleObjectEx,
         {to_signal, 0xFFFFFFFE, 0, 0, ZeroTimeout()}, {to_signal, 0xFFFFFFFE, 1, 0, ZeroTimeout()}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      t_seen.clear();
      // One completion serves both calls. The non-alertable call must leave the routine queued,
      // and the alertable one must then run it exactly once. The list is cleared first because all
      // cases share one thread.
      Overlapped(0, kRecordAt).Complete(0, 0, 0);
      uint32_t waited = CallImportWith(c.entry, c.non_alertable, ctx);
      // Only the delivery status is ruled out, since the plain results differ: a delay gives 0
      // where a wait gives a timeout.
      EXPECT_NE(waited, kStatusUserApc);
      EXPECT_TRUE(t_seen.empty()) << "a non-alertable call runs nothing";
      EXPECT_EQ(CallImportWith(c.entry, c.alertable, ctx), kStatusUserApc);
      EXPECT_EQ(t_seen.size(), 1u);
    }
    CallImportWith(imports::NtClose, {to_signal}, ctx);
  });
}

TEST_F(CompletionRoutines, CriticalRegionsHoldRoutinesBack) {
  OnGuestThread([](PPCContext& ctx) {
    // Completed in this order, so the region-entering routine is at the front. It leaves the depth
    // at 1, and the second routine stays queued behind it.
    Overlapped enter(0, kEnterRegionAt), after(0, kRecordAt);
    enter.Complete(0, 0, 0);
    after.Complete(0, 0, 0);
    // A routine that enters a region stops the delivery after itself.
    EXPECT_EQ(CallImportWith(imports::KeDelayExecutionThread, {0, 1, ZeroTimeout()}, ctx),
              kStatusUserApc);
    ASSERT_EQ(t_seen.size(), 1u);
    // Inside the region an alertable wait runs nothing and waits.
    EXPECT_EQ(CallImportWith(imports::NtWaitForSingleObjectEx, {0xFFFFFFFE, 0, 1, ZeroTimeout()}, ctx),
              kStatusTimeout);
    EXPECT_EQ(t_seen.size(), 1u);
    // The region's end runs the rest; a second leave changes nothing.
    CallImportWith(imports::KeLeaveCriticalRegion, {}, ctx);
    ASSERT_EQ(t_seen.size(), 2u);
    EXPECT_EQ(t_seen[1].routine, kRecordAt);
    CallImportWith(imports::KeLeaveCriticalRegion, {}, ctx);
    // An unmatched leave stops at 0. Had the depth gone to -1, a later enter would only bring it
    // back to 0 and hold nothing back.
    EXPECT_EQ(kernel::CurrentApcQueue().critical_region_depth, 0);
    // Nested regions deliver only at the outermost end.
    CallImportWith(imports::KeEnterCriticalRegion, {}, ctx);
    // The depth is now 2. The completion queues a routine, the first leave brings the depth to 1
    // and runs nothing, and the second brings it to 0 and runs the third routine.
    CallImportWith(imports::KeEnterCriticalRegion, {}, ctx);
    after.Complete(0, 0, 0);
    CallImportWith(imports::KeLeaveCriticalRegion, {}, ctx);
    EXPECT_EQ(t_seen.size(), 2u);
    CallImportWith(imports::KeLeaveCriticalRegion, {}, ctx);
    EXPECT_EQ(t_seen.size(), 3u);
  });
}

TEST_F(CompletionRoutines, RoutinesRunOnlyOnTheirThreadAndDieWithIt) {
  // Starts at a number no run would give, so a 0 at the end proves that the second body got as far
  // as storing its count. The count is copied out because the list itself dies with that thread.
  std::atomic<size_t> seen_elsewhere{99};
  // This thread ends with its routine still queued. It is joined before the next one starts, so a
  // queue that outlived its thread or was shared would show up in the second body.
  OnGuestThread([](PPCContext&) { Overlapped(0, kRecordAt).Complete(0, 0, 0); });
  OnGuestThread([&](PPCContext& ctx) {
    EXPECT_EQ(CallImportWith(imports::KeDelayExecutionThread, {0, 1, ZeroTimeout()}, ctx), 0u)
        << "another thread's routine never runs here";
    seen_elsewhere = t_seen.size();
  });
  EXPECT_EQ(seen_elsewhere.load(), 0u);
}

}  // namespace
