// Four game threads selecting, building and looking up on their own holders while the layout
// changes under them: afterwards each holder's next build follows the layout in force.

#include <atomic>
#include <thread>
#include <vector>

#include "tests/patches/action_maps_fixture.h"

namespace {

using namespace action_maps_test;

using ActionMapThreads = ActionMapTest;

// Each thread works with its own PPCContext, holder and slot, while the main thread changes the
// layout setting. Nothing is asserted until the threads have joined.
TEST_F(ActionMapThreads, GameThreadsCallTheReplacementsWhileTheLayoutChanges) {
  constexpr int kThreads = 4;
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k) {
    threads.emplace_back([&, k] {
      PPCContext own{};
      const uint32_t result = Holder(k) + 0x2F0;
      const uint32_t gas = patches::HashActionName("GAMEACTION_GAS");
      // The 400 is a total over the four threads, so rounds still run if the main thread finishes
      // its changes early.
      while (!stop.load(std::memory_order_relaxed) || calls.load() < 400) {
        own.r3.u64 = Slot(k);
        own.r4.u64 = k % 2 == 0 ? kAskedDriving : patches::kHudMapId;
        sub_821D3568(own, base);
        own.r3.u64 = Holder(k);
        own.r4.u64 = 0;
        own.r5.u64 = Slot(k);
        sub_824463E8(own, base);
        own.r3.u64 = result;
        own.r4.u64 = Slot(k);
        own.r5.u64 = gas;
        sub_82190A08(own, base);
        calls.fetch_add(1);
      }
    });
  }
  // The values cycle 7, 0, 12 and the last one is 7 (39 % 3 is 0), so the Set to 0 that follows
  // decides the layout checked below.
  for (int change = 0; change < 40; ++change) settings::Set(108, change % 3 == 0 ? 7 : change % 3 == 1 ? 0 : 12);
  settings::Set(108, 0);
  stop = true;
  for (std::thread& t : threads) t.join();
  // Only even holders are checked: their threads selected kAskedDriving, the odd ones kHudMapId.
  for (int k = 0; k < kThreads; k += 2) {
    Drive(k);
    ClearInputs();
    SetInput(0, kA, 1);
    Pass(Holder(k), 0);
    EXPECT_EQ(Value(Holder(k), kGas), 1.0f) << k;
    SetInput(0, kA, 0);
    SetInput(0, kRT, 1);
    Pass(Holder(k), 0);
    EXPECT_EQ(Value(Holder(k), kGas), 0.0f) << k;
  }
}

}  // namespace
