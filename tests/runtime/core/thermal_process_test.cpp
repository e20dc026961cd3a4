// The process-wide monitor, with DFMNW_THERMAL_SIM set by the test's environment.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "diagnostics/session_clock.h"
#include "runtime/core/thermal.h"

namespace {

TEST(ThermalProcess, FollowsTheEnvironmentScript) {
  ASSERT_STREQ(std::getenv("DFMNW_THERMAL_SIM"), "0:critical,2:nominal");
  testing::internal::CaptureStderr();
  thermal::ReadScript();
  thermal::ReadScript();  // read once
  thermal::Poll();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[thermal] DFMNW_THERMAL_SIM: critical at 0 s, nominal at 2 s (instead of the "
            "system's)\n[thermal] critical at start (DFMNW_THERMAL_SIM)\n");
  EXPECT_EQ(thermal::CurrentState(), thermal::State::critical);

  // Changing the variable later has no effect.
  setenv("DFMNW_THERMAL_SIM", "0:fair", 1);
  while (diag::SessionSeconds() < 3.2) {
    thermal::Poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(thermal::CurrentState(), thermal::State::nominal);
}

}  // namespace
