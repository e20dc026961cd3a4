// The process-wide monitor without DFMNW_THERMAL_SIM: it has no other source, so it stays
// silent and the state stays unknown, whatever the machine's sensors say.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "diagnostics/session_clock.h"
#include "runtime/core/thermal.h"

namespace {

TEST(ThermalProcess, WithoutAScriptNothingIsPrintedAndTheStateStaysUnknown) {
  unsetenv("DFMNW_THERMAL_SIM");  // before the first poll reads it
  testing::internal::CaptureStderr();
  const double until = diag::SessionSeconds() + 2.2;  // at least two polls after the first
  while (diag::SessionSeconds() < until) {
    thermal::Poll();
    EXPECT_EQ(thermal::CurrentState(), thermal::State::unknown);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(thermal::CurrentState(), thermal::State::unknown);
}

}  // namespace
