// The network imports of a console with an unplugged cable: their answers and records, the
// socket events and their waits, bad handles, and keys made on several threads at once.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "runtime/kernel/import.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/runtime_heaps.h"
#include "runtime/kernel/xam_network.h"
#include "tests/support/import_call.h"
#include "tests/support/stderr_capture.h"

// Calls the network imports with guest arguments and checks two results: the value in r3 and the
// calling thread's last error, read back through another import. Tests set the error to a known
// value first, since a leftover from an earlier call would otherwise look like a fresh one.
// Records, keys and handle arrays pass through a scratch block of guest memory that is fetched
// before each test. Event handles go from the create call into that block, where the wait import
// reads them, and are closed at the end of the test.
DFMNW_DECLARE_IMPORT(NetDll_XNetStartup)
DFMNW_DECLARE_IMPORT(NetDll_XNetCleanup)
DFMNW_DECLARE_IMPORT(NetDll_WSAStartup)
DFMNW_DECLARE_IMPORT(NetDll_WSACleanup)
DFMNW_DECLARE_IMPORT(NetDll_WSAGetLastError)
DFMNW_DECLARE_IMPORT(NetDll_WSASetLastError)
DFMNW_DECLARE_IMPORT(NetDll_XNetGetEthernetLinkStatus)
DFMNW_DECLARE_IMPORT(NetDll_XNetGetTitleXnAddr)
DFMNW_DECLARE_IMPORT(NetDll_XNetGetDebugXnAddr)
DFMNW_DECLARE_IMPORT(NetDll_XNetCreateKey)
DFMNW_DECLARE_IMPORT(NetDll_XNetRegisterKey)
DFMNW_DECLARE_IMPORT(NetDll_XNetUnregisterKey)
DFMNW_DECLARE_IMPORT(NetDll_socket)
DFMNW_DECLARE_IMPORT(NetDll_closesocket)
DFMNW_DECLARE_IMPORT(NetDll_WSACreateEvent)
DFMNW_DECLARE_IMPORT(NetDll_WSACloseEvent)
DFMNW_DECLARE_IMPORT(NetDll_WSASetEvent)
DFMNW_DECLARE_IMPORT(NetDll_WSAResetEvent)
DFMNW_DECLARE_IMPORT(NetDll_WSAWaitForMultipleEvents)
DFMNW_DECLARE_IMPORT(NtCreateSemaphore)
DFMNW_DECLARE_IMPORT(NtClose)

namespace {

using test_support::CallImport;
using test_support::GuestScratch;
using test_support::GuestWord;
using test_support::SetGuestWord;

uint32_t LastError() { return CallImport(imports::NetDll_WSAGetLastError, {}); }

class NetworkImports : public testing::Test {
 protected:
  static void SetUpTestSuite() { kernel::InitRuntimeHeaps(); }
  // 0x400 bytes leave room for the 400-byte startup record, and for 65 handles (260 bytes) at the
  // start with the semaphore's handle at 0x300.
  void SetUp() override { scratch = GuestScratch(0x400); }
  uint32_t scratch = 0;
};

TEST_F(NetworkImports, AnswersAsAConsoleWithoutANetwork) {
  struct Case {
    const char* name;
    PPCFunc* entry;
    std::vector<uint32_t> arguments;
    uint32_t result;
    int64_t error;  // -1: not checked
  } cases[] = {
      {"XNetStartup", imports::NetDll_XNetStartup, {0}, 0, -1},
      {"XNetCleanup", imports::NetDll_XNetCleanup, {0}, 0, -1},
      {"WSACleanup", imports::NetDll_WSACleanup, {0}, 0, -1},
      {"no link", imports::NetDll_XNetGetEthernetLinkStatus, {0}, 0, -1},
      {"no title address", imports::NetDll_XNetGetTitleXnAddr, {0, 0}, 1, -1},
      {"no debug address", imports::NetDll_XNetGetDebugXnAddr, {0, 0}, 1, -1},
      {"register key", imports::NetDll_XNetRegisterKey, {0}, 0, -1},
      {"unregister key", imports::NetDll_XNetUnregisterKey, {0}, 0, -1},
      {"socket fails", imports::NetDll_socket, {0, 2, 1, 0}, 0xFFFFFFFF, 10050},
      {"closesocket fails", imports::NetDll_closesocket, {0, 5}, 0xFFFFFFFF, 10050},
      {"WSAStartup clears the error", imports::NetDll_WSAStartup, {0, 0x0202, 0}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 77 is an error that no row expects, so the last row's 0 proves that WSAStartup cleared it.
    CallImport(imports::NetDll_WSASetLastError, {77});
    PPCContext ctx{};
    PPCRegister* registers[] = {&ctx.r3, &ctx.r4, &ctx.r5, &ctx.r6};
    // Arguments go by position into r3 to r6, so a row can have at most four; registers it does
    // not name stay 0 from the initialised context.
    for (size_t i = 0; i < c.arguments.size(); ++i) registers[i]->u64 = c.arguments[i];
    c.entry(ctx, kernel::g_guest_memory.base);
    EXPECT_EQ(ctx.r3.u32, c.result);
    if (c.error >= 0) {
      EXPECT_EQ(LastError(), static_cast<uint32_t>(c.error));
    }
  }
}

TEST_F(NetworkImports, EachReportIsPrintedOncePerProcess) {
  test_support::StderrCapture capture;
  for (int i = 0; i < 3; ++i) {
    // Only the report is limited to once: the second and third calls must still fail with the same
    // error.
    EXPECT_EQ(CallImport(imports::NetDll_socket, {0, 2, 1, 0}), 0xFFFFFFFFu);
    EXPECT_EQ(LastError(), 10050u);
  }
  // A name no import uses, so its first report is sure to fall inside this capture whatever ran
  // before.
  kernel::NoteNetCall("a name of its own", "noted");
  kernel::NoteNetCall("a name of its own", "noted");
  std::string text = capture.Take();
  size_t first = text.find("[net] a name of its own: noted (no network: cable unplugged)\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.find("[net] a name of its own", first + 1), std::string::npos);
  // Another test may have made the socket line already; it is never there twice.
  size_t socket = text.find("[net] socket: fails (no network: cable unplugged)");
  if (socket != std::string::npos) {
    EXPECT_EQ(text.find("[net] socket:", socket + 1), std::string::npos);
  }
}

TEST_F(NetworkImports, RecordsAreFilledWhenTheyFit) {
  // Marks 0x200 bytes, more than the 400 of the record, so a write past its end would show at byte
  // 400.
  std::memset(kernel::HostAddress(scratch), 0xCC, 0x200);
  EXPECT_EQ(CallImport(imports::NetDll_WSAStartup, {0, 0x0202, scratch}), 0u);
  const uint8_t* record = kernel::HostAddress(scratch);
  const uint8_t head[] = {2, 2, 2, 2, 'W', 'i', 'n', 'S', 'o', 'c', 'k', ' ', '2', '.', '0', 0};
  EXPECT_EQ(std::memcmp(record, head, sizeof head), 0);
  // The status text follows two 2-byte versions and a 257-byte description: 4 + 257 = 261. Ten
  // bytes are compared so that the closing zero is included.
  EXPECT_EQ(std::memcmp(record + 261, "Not Ready", 10), 0);
  for (uint32_t i = 390; i < 400; ++i) EXPECT_EQ(record[i], 0) << i;
  EXPECT_EQ(record[400], 0xCC);  // nothing past the record

  std::memset(kernel::HostAddress(scratch), 0xCC, 40);
  EXPECT_EQ(CallImport(imports::NetDll_XNetGetTitleXnAddr, {0, scratch}), 1u);
  // The call answers 1, as it does without a record, yet still clears the 36 bytes it was given.
  for (uint32_t i = 0; i < 36; ++i) EXPECT_EQ(record[i], 0) << i;
  EXPECT_EQ(record[36], 0xCC);

  // A record running past the end of guest memory is treated as not given.
  EXPECT_EQ(CallImport(imports::NetDll_XNetGetDebugXnAddr, {0, 0xFFFFFFF0}), 1u);
  EXPECT_EQ(CallImport(imports::NetDll_WSAStartup, {0, 0x0202, 0xFFFFFF00}), 0u);
  // The 8-byte identifier would end 4 bytes past the end of guest memory and the 16-byte key 8
  // bytes past it, yet the call still reports success.
  EXPECT_EQ(CallImport(imports::NetDll_XNetCreateKey, {0, 0xFFFFFFFC, 0xFFFFFFF8}), 0u);
}

TEST_F(NetworkImports, KeysKeepTheIdentifiersFirstByteBelow16) {
  std::vector<std::vector<uint8_t>> keys;
  for (int i = 0; i < 64; ++i) {
    // 0xFF is not below 16, so the check on the first byte also fails if the identifier was never
    // written. The 24 bytes are the 8-byte identifier followed by the 16-byte key.
    std::memset(kernel::HostAddress(scratch), 0xFF, 24);
    EXPECT_EQ(CallImport(imports::NetDll_XNetCreateKey, {0, scratch, scratch + 8}), 0u);
    const uint8_t* bytes = kernel::HostAddress(scratch);
    EXPECT_LT(bytes[0], 16);
    keys.emplace_back(bytes, bytes + 24);
  }
  // Compares with the first key only, which is enough to catch a generator that keeps repeating
  // its first output.
  for (size_t i = 1; i < keys.size(); ++i) EXPECT_NE(keys[i], keys[0]);
  // Either half alone.
  EXPECT_EQ(CallImport(imports::NetDll_XNetCreateKey, {0, 0, scratch + 8}), 0u);
  EXPECT_EQ(CallImport(imports::NetDll_XNetCreateKey, {0, scratch, 0}), 0u);
}

TEST_F(NetworkImports, KeysMadeOnSeveralThreadsAtOnce) {
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      uint8_t identifier[8], key[16];
      for (int i = 0; i < 500; ++i) {
        // Calls the kernel function directly, with buffers local to the thread, so the threads
        // share only what the generator itself keeps. Four threads make 500 keys each, 2000 in
        // all.
        kernel::CreateNetKey(identifier, key);
        if (identifier[0] >= 16) ++bad;
      }
    });
  }
  // All threads must finish before the count is read, or late failures would be missed.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST_F(NetworkImports, EventsAreSetResetAndWaitedFor) {
  uint32_t event = CallImport(imports::NetDll_WSACreateEvent, {});
  ASSERT_NE(event, 0u);
  SetGuestWord(scratch, event);
  // The arguments are count, handle array, wait-for-all flag and timeout. With timeout 0 an unset
  // event answers 0x102 at once.
  EXPECT_EQ(CallImport(imports::NetDll_WSAWaitForMultipleEvents, {1, scratch, 0, 0}), 0x102u);
  EXPECT_EQ(CallImport(imports::NetDll_WSASetEvent, {event}), 1u);
  // Manual reset: it stays set through waits.
  EXPECT_EQ(CallImport(imports::NetDll_WSAWaitForMultipleEvents, {1, scratch, 0, 0xFFFFFFFF}), 0u);
  EXPECT_EQ(CallImport(imports::NetDll_WSAWaitForMultipleEvents, {1, scratch, 1, 0}), 0u);
  EXPECT_EQ(CallImport(imports::NetDll_WSAResetEvent, {event}), 1u);
  EXPECT_EQ(CallImport(imports::NetDll_WSAWaitForMultipleEvents, {1, scratch, 0, 0}), 0x102u);

  uint32_t second = CallImport(imports::NetDll_WSACreateEvent, {});
  SetGuestWord(scratch + 4, second);
  EXPECT_EQ(CallImport(imports::NetDll_WSASetEvent, {second}), 1u);
  // The first event is reset and the second set, so waiting for either one gives 1, the index of
  // the set event. Waiting for both then times out.
  EXPECT_EQ(CallImport(imports::NetDll_WSAWaitForMultipleEvents, {2, scratch, 0, 0}), 1u);
  EXPECT_EQ(CallImport(imports::NetDll_WSAWaitForMultipleEvents, {2, scratch, 1, 0}), 0x102u);

  EXPECT_EQ(CallImport(imports::NetDll_WSACloseEvent, {event}), 1u);
  EXPECT_EQ(CallImport(imports::NetDll_WSACloseEvent, {second}), 1u);
}

TEST_F(NetworkImports, BadHandlesAndCountsAreRefusedWithError6) {
  // The initial count is 0, so a wait on the semaphore is valid but times out, which sets it apart
  // from the handles that fail.
  ASSERT_EQ(CallImport(imports::NtCreateSemaphore, {scratch + 0x300, 0, 0, 1}), 0u);
  uint32_t semaphore = GuestWord(scratch + 0x300);
  uint32_t closed = CallImport(imports::NetDll_WSACreateEvent, {});
  EXPECT_EQ(CallImport(imports::NetDll_WSACloseEvent, {closed}), 1u);
  struct Case {
    const char* name;
    uint32_t handle;
    bool closable;  // a live object of another kind is closed all the same
  } cases[] = {
      {"closed", closed, false},          {"the invalid handle", 0xFFFFFFFF, false},
      {"never made", 0x80001230, false},  {"bit 31 clear", 0x1234, false},
      {"a semaphore", semaphore, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The error is cleared before each call, so the 6 must come from the call under test and not
    // from the previous one.
    for (PPCFunc* entry : {imports::NetDll_WSASetEvent, imports::NetDll_WSAResetEvent}) {
      CallImport(imports::NetDll_WSASetLastError, {0});
      EXPECT_EQ(CallImport(entry, {c.handle}), 0u);
      EXPECT_EQ(LastError(), 6u);
    }
    SetGuestWord(scratch, c.handle);
    CallImport(imports::NetDll_WSASetLastError, {0});
    // Waiting accepts the semaphore although setting and resetting refuse it, so it gets the
    // timeout answer and no error is checked.
    EXPECT_EQ(CallImport(imports::NetDll_WSAWaitForMultipleEvents, {1, scratch, 0, 0}),
              c.handle == semaphore ? 0x102u : 0xFFFFFFFFu);
    if (c.handle != semaphore) {
      EXPECT_EQ(LastError(), 6u);
    }
    if (!c.closable) {
      CallImport(imports::NetDll_WSASetLastError, {0});
      EXPECT_EQ(CallImport(imports::NetDll_WSACloseEvent, {c.handle}), 0u);
      EXPECT_EQ(LastError(), 6u);
    }
  }
  // Closed only here because the loop still needs it alive. The event close import takes it
  // although it is no event.
  EXPECT_EQ(CallImport(imports::NetDll_WSACloseEvent, {semaphore}), 1u);

  uint32_t event = CallImport(imports::NetDll_WSACreateEvent, {});
  CallImport(imports::NetDll_WSASetEvent, {event});
  // All 65 entries are the same valid, set event, so the row with count 65 can fail only for its
  // count; 64 of the same entries succeed below.
  for (uint32_t i = 0; i < 65; ++i) SetGuestWord(scratch + 4 * i, event);
  struct Wait {
    const char* name;
    uint32_t count, handles;
  } waits[] = {
      {"count 0", 0, scratch},
      {"65 events", 65, scratch},
      {"a null array", 1, 0},
      {"an array past the end of guest memory", 2, 0xFFFFFFFC},
  };
  for (const Wait& w : waits) {
    SCOPED_TRACE(w.name);
    CallImport(imports::NetDll_WSASetLastError, {0});
    EXPECT_EQ(CallImport(imports::NetDll_WSAWaitForMultipleEvents, {w.count, w.handles, 0, 0}),
              0xFFFFFFFFu);
    EXPECT_EQ(LastError(), 6u);
  }
  EXPECT_EQ(CallImport(imports::NetDll_WSAWaitForMultipleEvents, {64, scratch, 0, 0}), 0u);
  EXPECT_EQ(CallImport(imports::NetDll_WSACloseEvent, {event}), 1u);
}

TEST_F(NetworkImports, TheLastErrorIsPerThread) {
  CallImport(imports::NetDll_WSASetLastError, {1234});
  uint32_t other = 0;
  // The thread is joined before the next line, so its write to other is complete when it is read.
  // A new thread starts with error 0, and this one's 1234 stays as it was.
  std::thread([&] { other = LastError(); }).join();
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(LastError(), 1234u);
}

}  // namespace
