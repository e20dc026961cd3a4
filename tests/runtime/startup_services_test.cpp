// The stand-ins start-up relies on: the toast queue and the screenshot requests.
#include <gtest/gtest.h>

#include "ui/startup_screens.h"

namespace {

TEST(StartupToasts, LineEndsBecomeBlanksAndRepeatsAreDropped) {
  const size_t before = ui::PendingToasts().size();
  ui::ShowToast("first\nline\r", 12);
  ui::ShowToast("first line ", 12);
  ui::ShowToast("second", 5);
  const std::vector<ui::Toast> toasts = ui::PendingToasts();
  ASSERT_EQ(toasts.size(), before + 2);
  EXPECT_EQ(toasts[before].text, "first line ");
  EXPECT_EQ(toasts[before].seconds, 12);
  EXPECT_EQ(toasts[before + 1].text, "second");
}

TEST(StartupToasts, AWithdrawnToastLeavesTheQueueAndMayComeAgain) {
  ui::ShowToast("withdrawn", 3);
  ui::ShowToast("kept", 3);
  ui::WithdrawToast("withdrawn");
  ui::WithdrawToast("never queued");
  auto count = [](const char* text) {
    int n = 0;
    for (const ui::Toast& toast : ui::PendingToasts()) n += toast.text == text;
    return n;
  };
  EXPECT_EQ(count("withdrawn"), 0);
  EXPECT_EQ(count("kept"), 1);
  ui::ShowToast("withdrawn", 3);
  EXPECT_EQ(count("withdrawn"), 1);
}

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
