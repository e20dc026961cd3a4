// The toast queue on an injected clock: repeats, extension, the four waiting, the 5-second
// cut, withdrawal and normalisation, each advanced as UI frames advance it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/toasts.h"

namespace {

// The injected clock counts nanoseconds, so this is one second of it.
constexpr int64_t kSecond = 1'000'000'000;
int64_t g_now = 0;
int64_t FakeNow() { return g_now; }

// Time stands still unless a test sets g_now, directly or through FrameAt, so a post carries the
// time of the last frame or assignment before it.
class Toasts : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 100 * kSecond;
    ui::ResetToastsForTesting(&FakeNow);
  }
  void TearDown() override { ui::ResetToastsForTesting(nullptr); }
  // One UI frame at now + seconds.
  static std::string FrameAt(double seconds) {
    // Seconds count from the 100 s set in SetUp, not from the previous frame: FrameAt(3) followed
    // by FrameAt(5) moves the clock by 2 s.
    g_now = 100 * kSecond + static_cast<int64_t>(seconds * kSecond);
    return ui::AdvanceToasts();
  }
  static std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (const ui::Toast& t : ui::PendingToasts()) texts.push_back(t.text);
    return texts;
  }
};

TEST_F(Toasts, RepeatsOfAQueuedTextLeaveOne) {
  for (int i = 0; i < 3; ++i) ui::ShowToast("X", 4);
  EXPECT_EQ(Texts(), std::vector<std::string>{"X"});
}

TEST_F(Toasts, TheShownTextAgainExtendsItsEndButNeverShortensIt) {
  ui::ShowToast("X", 4);
  EXPECT_EQ(FrameAt(0), "X");
  ui::ShowToast("X", 2);  // fewer seconds: nothing changes
  EXPECT_EQ(FrameAt(3.9), "X");
  EXPECT_EQ(FrameAt(4.0), "");
  ui::ShowToast("Y", 4);
  EXPECT_EQ(FrameAt(5), "Y");
  // Moves the clock without running a frame, so the repeat arrives while Y, shown at 5 s for 4 s,
  // still has 1 s left.
  g_now = 100 * kSecond + 8 * kSecond;
  ui::ShowToast("Y", 6);  // now 8 s: ends at 14 s instead of 9 s
  EXPECT_EQ(Texts(), std::vector<std::string>{"Y"});  // extended, not queued
  EXPECT_EQ(FrameAt(13.9), "Y");
  EXPECT_EQ(FrameAt(14), "");
}

TEST_F(Toasts, FiveBeforeTheFirstFrameDropTheFirstAndTheOthersShowAtMostFiveSeconds) {
  for (const char* text : {"1", "2", "3", "4", "5"}) ui::ShowToast(text, 12);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"2", "3", "4", "5"}));
  // "2", "3" and "4" each have a toast waiting behind them, so their 12 s shrink to 5 and they
  // change at 5, 10 and 15 s. Nothing waits behind "5", which keeps its full time: 15 + 12 = 27 s.
  const struct {
    double at;
    const char* shown;
  } frames[] = {{0, "2"}, {4.9, "2"}, {5, "3"}, {9.9, "3"}, {10, "4"}, {15, "5"}, {26.9, "5"}, {27, ""}};
  for (const auto& f : frames) EXPECT_EQ(FrameAt(f.at), f.shown) << "at " << f.at << " s";
}

TEST_F(Toasts, AWaitingToastCutsTheShownOneFromItsAppearance) {
  ui::ShowToast("long", 12);
  EXPECT_EQ(FrameAt(0), "long");
  EXPECT_EQ(FrameAt(3), "long");
  ui::ShowToast("next", 4);
  EXPECT_EQ(FrameAt(3.1), "long");
  EXPECT_EQ(FrameAt(4.9), "long");  // 12 s cut to 5 s from its appearance
  EXPECT_EQ(FrameAt(5), "next");

  // Shown 7 s already: it ends at the next frame.
  ui::ResetToastsForTesting(&FakeNow);
  ui::ShowToast("old", 12);
  EXPECT_EQ(FrameAt(10), "old");
  // Posted with the clock still at 10 s, and no frame runs before 17 s. That frame still returns
  // "old", though its 5 s have passed, and the one 16 ms later moves on.
  ui::ShowToast("new", 4);
  EXPECT_EQ(FrameAt(17), "old");
  EXPECT_EQ(FrameAt(17.016), "new");
}

TEST_F(Toasts, WithdrawingTheShownTextShowsTheNextAtTheNextFrame) {
  ui::ShowToast("shown", 12);
  ui::ShowToast("waiting", 4);
  ui::ShowToast("kept", 4);
  EXPECT_EQ(FrameAt(0), "shown");
  ui::WithdrawToast("unknown");
  EXPECT_EQ(Texts(), (std::vector<std::string>{"shown", "waiting", "kept"}));
  ui::WithdrawToast("shown");
  EXPECT_EQ(Texts(), (std::vector<std::string>{"waiting", "kept"}));
  // The seconds of "waiting" start at this frame, not at its post or at the withdrawal, so it ends
  // at 0.016 + 4 = 4.016 s.
  EXPECT_EQ(FrameAt(0.016), "waiting");
  ui::WithdrawToast("kept");
  EXPECT_EQ(Texts(), std::vector<std::string>{"waiting"});
  EXPECT_EQ(FrameAt(4.0), "waiting");  // nothing waits now: its own 4 s
  EXPECT_EQ(FrameAt(4.016), "");
}

TEST_F(Toasts, TextsAreOneParagraphAndEmptyOnesDoNothing) {
  // Each CR and each LF becomes one space, so "\r\n" gives two. A lone line break therefore still
  // queues a toast, and a percent sign passes through unchanged.
  const struct {
    const char* posted;
    const char* queued;  // null: nothing queued
  } cases[] = {
      {"", nullptr},
      {"\n", " "},
      {"\r\n", "  "},
      {"two\r\nlines", "two  lines"},
      {"50% done\nnext", "50% done next"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.posted));
    ui::ResetToastsForTesting(&FakeNow);
    ui::ShowToast(c.posted, 4);
    EXPECT_EQ(Texts(), c.queued ? std::vector<std::string>{c.queued} : std::vector<std::string>{});
    EXPECT_EQ(ui::HasToasts(), c.queued != nullptr);
  }
  // A withdrawal is normalised the same way; an empty one takes nothing.
  ui::ResetToastsForTesting(&FakeNow);
  ui::ShowToast("a\nb", 4);
  ui::WithdrawToast("");
  EXPECT_TRUE(ui::HasToasts());
  ui::WithdrawToast("a\nb");
  EXPECT_FALSE(ui::HasToasts());
}

TEST_F(Toasts, ADayLongToastKeepsItsSeconds) {
  // A day is 86,400,000,000,000 ns, far beyond 32 bits, so the end time has to be reckoned in 64.
  ui::ShowToast("controller lost", 86400);
  EXPECT_EQ(FrameAt(0), "controller lost");
  EXPECT_EQ(FrameAt(86399.9), "controller lost");
  EXPECT_EQ(FrameAt(86400), "");
}

TEST_F(Toasts, TheTestViewListsTheShownToastFirstWithItsSeconds) {
  ui::ShowToast("first", 12);
  ui::ShowToast("second", 5);
  FrameAt(0);
  const std::vector<ui::Toast> toasts = ui::PendingToasts();
  ASSERT_EQ(toasts.size(), 2u);
  EXPECT_EQ(toasts[0].text, "first");
  // The view gives the seconds as posted, not the 5 s to which the waiting "second" limits its
  // time on screen.
  EXPECT_EQ(toasts[0].seconds, 12);
  EXPECT_EQ(toasts[1].text, "second");
}

}  // namespace
