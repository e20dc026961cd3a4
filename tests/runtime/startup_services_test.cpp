// The stand-in start-up relies on: the screenshot requests.
#include <gtest/gtest.h>

#include "ui/startup_screens.h"

namespace {

TEST(StartupShots, EachRequestIsTakenOnce) {
  while (ui::TakeShotRequest()) {
  }
  ui::RequestShot();
  ui::RequestShot();
  EXPECT_TRUE(ui::TakeShotRequest());
  EXPECT_TRUE(ui::TakeShotRequest());
  EXPECT_FALSE(ui::TakeShotRequest());
}

}  // namespace
