// Four guest-like threads reading player 1 through the state import while the main thread
// publishes: no torn record, packet numbers that never go back, and one number for one state.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/kernel/import.h"
#include "tests/support/import_call.h"
#include "user/input.h"

DFMNW_DECLARE_IMPORT(XamInputGetState)

namespace {

TEST(ControllerImportThreads, ReadersSeeWholePassesAndPacketNumbersThatOnlyRise) {
  ASSERT_NE(kernel::g_guest_memory.base, nullptr);
  input::ResetForTesting();
  {
    std::lock_guard lock(input::StateMutex);
    input::Player1().ready = true;
  }
  std::atomic<bool> done{false};
  std::atomic<int> faults{0};
  std::vector<uint32_t> last_packets(4);
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&, r] {
      const uint32_t record = test_support::GuestScratch(16);
      uint32_t previous = 0;
      while (!done.load()) {
        if (test_support::CallImport(imports::XamInputGetState, {0, 0, record}) != 0) {
          faults.fetch_add(1);
        }
        const uint32_t packet = test_support::GuestWord(record);
        // Every field of a pass carries the pass number.
        const uint16_t buttons = kernel::LoadBig16(kernel::HostAddress(record + 4));
        const uint16_t ry = kernel::LoadBig16(kernel::HostAddress(record + 14));
        if (packet < previous || buttons != ry) faults.fetch_add(1);
        previous = packet;
      }
      last_packets[r] = previous;
    });
  }
  for (int pass = 1; pass <= 20000; ++pass) {
    input::PadState pad;
    pad.buttons = static_cast<uint16_t>(pass);
    pad.ry = static_cast<int16_t>(pass);
    input::PublishPlayer1(pad, pass, false);
  }
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(faults.load(), 0);
  // The last pass stays: a read now gives the number every reader can reach, no higher.
  const uint32_t record = test_support::GuestScratch(16);
  ASSERT_EQ(test_support::CallImport(imports::XamInputGetState, {0, 0, record}), 0u);
  const uint32_t settled = test_support::GuestWord(record);
  for (uint32_t packet : last_packets) EXPECT_LE(packet, settled);
  ASSERT_EQ(test_support::CallImport(imports::XamInputGetState, {0, 0, record}), 0u);
  EXPECT_EQ(test_support::GuestWord(record), settled);
  input::ResetForTesting();
}

}  // namespace
