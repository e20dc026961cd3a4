// Four guest-like threads reading and rumbling XInput users 1-3 while the main thread runs
// the update with split screen on, players joining, a controller unplugged and plugged in
// again, and split screen ending: every answer is whole, and packet numbers never go back.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "runtime/kernel/guest_memory.h"
#include "tests/support/import_call.h"
#include "tests/support/scoped_env.h"
#include "tests/user/input_harness.h"
#include "user/controller_imports.h"

namespace {

// Taps of `button` every 0.2 s from `first` to 12 s.
std::string Taps(double first, const char* button) {
  // One item per tap, each followed by a comma. Taps(0.1, "A") gives 60 taps, from 0.1 to about
  // 11.9. The last comma leaves an empty item, which the parser skips; it also lets more items be
  // joined straight on.
  std::string script;
  for (double t = first; t < 12; t += 0.2) {
    script += std::to_string(t) + ":" + button + ",";
  }
  return script;
}

class SplitScreenThreads : public input_test::InputHarness {};

TEST_F(SplitScreenThreads, ReadersOfUsersOneToThreeSeeWholeAnswersAsPlayersComeAndGo) {
  // The pads' scripts and the split switch are put in place before Init. Pad 3 is unplugged from 4
  // s to 6 s, and its taps due in between find no joystick.
  test_support::ScopedEnv pad2("DFMNW_VIRTUAL_PAD_2", Taps(0.1, "A").c_str());
  test_support::ScopedEnv pad3("DFMNW_VIRTUAL_PAD_3",
                               (Taps(0.15, "B") + "4:DETACH,6:ATTACH").c_str());
  test_support::ScopedEnv pad4("DFMNW_VIRTUAL_PAD_4", Taps(0.12, "X").c_str());
  input::Switches switches = input::CurrentSwitches();
  switches.test_split = input::ParseTestSplit("0-10");
  input::ReplaceSwitchesForTesting(switches);
  Init();

  std::atomic<bool> done{false};
  std::atomic<int> faults{0};
  std::atomic<int> connected_reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&, r] {
      const uint32_t state = test_support::GuestScratch(input::kStateSize);
      const uint32_t vibration = test_support::GuestScratch(input::kVibrationSize);
      // The last packet number this thread saw for each user, at index user - 1. It belongs to one
      // thread, so readers need no lock and can't compare with each other's newer numbers.
      std::array<uint32_t, 3> previous{};
      uint32_t turn = 0;
      while (!done.load()) {
        const uint32_t user = 1 + (turn++ % 3);
        const uint32_t result = input::GetState(user, kernel::HostAddress(state));
        if (result == input::kResultSuccess) {
          connected_reads.fetch_add(1, std::memory_order_relaxed);
          const uint32_t packet = test_support::GuestWord(state);
          // An equal number is fine, a lower one is a fault. A "not connected" answer doesn't
          // clear `previous`, so numbers mustn't start again when the pad comes back.
          if (packet < previous[user - 1]) faults.fetch_add(1);
          previous[user - 1] = packet;
        } else if (result != input::kResultNotConnected) {
          faults.fetch_add(1);
        }
        // The low 16 bits of `turn` go in the first motor's word and the thread's number in the
        // second, so the value changes with each call.
        kernel::StoreBig32(kernel::HostAddress(vibration), (turn << 16) | r);
        const uint32_t set = input::SetState(user, kernel::HostAddress(vibration));
        if (set != input::kResultSuccess && set != input::kResultNotConnected) faults.fetch_add(1);
      }
    });
  }
  // 1301 passes of 10 ms, up to 13 s.
  for (int pass = 0; pass <= 1300; ++pass) {
    At(pass * 0.01);
    Pass();
  }
  done = true;
  // Nothing between starting the readers and this join may return early, as an ASSERT would:
  // destroying a joinable std::thread ends the program.
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(faults.load(), 0);
  // Without this the test would pass even if no read ever found a player.
  EXPECT_GT(connected_reads.load(), 0) << "the readers saw players";
  EXPECT_TRUE(input::SplitScreenControllers().empty()) << "split screen ended at 12 s";
  for (uint32_t user : {1u, 2u, 3u}) {
    const uint32_t state = test_support::GuestScratch(input::kStateSize);
    EXPECT_EQ(input::GetState(user, kernel::HostAddress(state)), input::kResultNotConnected);
  }
}

}  // namespace
