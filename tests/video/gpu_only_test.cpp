// With DFMNW_TEST_SUSPEND_GPU_ONLY=1 (set for this program) a suspension leaves the clocks
// running and says nothing about them.

#include <gtest/gtest.h>

#include "runtime/cpu/suspend_gate.h"
#include "video/suspend.h"

namespace {

TEST(SuspendGameGpuOnly, TheClocksKeepRunning) {
  testing::internal::CaptureStderr();
  video::SuspendGame();
  EXPECT_FALSE(cpu::IsSuspended());
  video::ResumeGame();
  EXPECT_FALSE(cpu::IsSuspended());
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("suspended:"), std::string::npos) << log;
  EXPECT_EQ(log.find("resumed after"), std::string::npos) << log;
}

}  // namespace
