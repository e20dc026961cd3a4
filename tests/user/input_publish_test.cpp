// Publishing player 1's state while guest-like threads copy it under the input mutex. SDL
// stays out of this process: only the publishing step runs.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "user/input.h"

namespace {

TEST(Publishing, ReadersAlwaysSeeOneWholePass) {
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        input::PublishedState copy;
        {
          std::lock_guard lock(input::StateMutex);
          copy = input::Player1();
          input::Player1().rumble_low = 7;
          input::Player1().resend = true;
        }
        // Every field of a pass carries the pass number.
        if (copy.pad.lx != static_cast<int16_t>(copy.presses) ||
            copy.pad.ry != static_cast<int16_t>(copy.presses)) {
          torn.fetch_add(1);
        }
      }
    });
  }
  int taken = 0;
  for (int pass = 1; pass <= 20000; ++pass) {
    input::PadState pad;
    pad.lx = static_cast<int16_t>(pass);
    pad.ry = static_cast<int16_t>(pass);
    const input::RumbleRequest request = input::PublishPlayer1(pad, pass, false);
    if (request.resend) {
      EXPECT_EQ(request.low, 7);
      ++taken;
    }
  }
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  (void)taken;
}

}  // namespace
