// Script time: guest-clock seconds since the origin the initialiser took, frozen with the game.
#include "user/script_time.h"

#include <time.h>

#include <gtest/gtest.h>

#include "runtime/cpu/guest_clock.h"
#include "runtime/cpu/suspend_gate.h"

namespace input {
namespace {

TEST(ScriptTime, CountsGuestSecondsFromTheOriginAndStandsStillWhileSuspended) {
  const int64_t origin = TimeOriginNs();
  EXPECT_GT(origin, 0);  // taken before main
  EXPECT_LE(origin, cpu::ReadGuestNs());
  const double before = ScriptSeconds();
  EXPECT_GE(before, 0.0);

  ASSERT_TRUE(cpu::SuspendClocks());
  const double frozen = ScriptSeconds();
  EXPECT_EQ(frozen, static_cast<double>(cpu::ReadGuestNs() - origin) / 1e9);
  const timespec pause = {0, 20'000'000};
  nanosleep(&pause, nullptr);
  EXPECT_EQ(ScriptSeconds(), frozen);
  ASSERT_TRUE(cpu::ResumeClocks());
  EXPECT_GE(frozen, before);
  EXPECT_GE(ScriptSeconds(), frozen);  // goes on from where it stood

  SetScriptSecondsForTesting(12.5);
  EXPECT_EQ(ScriptSeconds(), 12.5);
  SetScriptSecondsForTesting(std::nullopt);
  EXPECT_GE(ScriptSeconds(), frozen);
}

}  // namespace
}  // namespace input
