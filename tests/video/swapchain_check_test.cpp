// The swapchain check: a table of frame sequences on a desktop, each step a note on the
// check and the observation the pump makes, with the verdict expected.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "video/swapchain_check.h"

namespace {

using namespace video;

// What the pump sees on this desktop system: a 1280x720 swapchain on a surface of the given size.
SwapchainObservation Desktop(uint32_t width, uint32_t height, bool checkNow = true, bool active = true) {
  SwapchainObservation o;
  o.active = active;
  o.checkNow = checkNow;
  o.surfaceWidth = width;
  o.surfaceHeight = height;
  // The swapchain's size is fixed and no verdict is applied to it, so each step compares its own
  // surface size with 1280x720, even after a step that asked for a rebuild at 1000x600.
  o.swapchainWidth = 1280;
  o.swapchainHeight = 720;
  return o;
}

// Flattens a verdict into one line that the tables can compare: the action, the quoted reason if
// there is one, the size for a rebuild and a mark for the resume report. A rebuild at 1000x600 for
// a resize becomes: rebuild "the size changed" 1000x600.
std::string Text(const SwapchainVerdict& v) {
  // Indexed by the enum's value, so the words must stay in the order of SwapchainAction.
  static const char* const kActions[] = {"keep", "rebuild", "log"};
  std::string text = kActions[static_cast<int>(v.action)];
  if (*v.reason != '\0') text += fmt::format(" \"{}\"", v.reason);
  // Only a rebuild prints its size, so the size in a keep or log verdict isn't compared by these
  // tests.
  if (v.action == SwapchainAction::rebuild) text += fmt::format(" {}x{}", v.size.width, v.size.height);
  if (v.resumeReport) text += ", resume report";
  return text;
}

// One frame: the note is applied to the check first, then the observation is judged.
struct Step {
  std::function<void(SwapchainCheck&)> note;  // may be empty
  SwapchainObservation observation;
  const char* expected;
};

// Steps of one sequence share a check, so a later step depends on what the earlier ones left in
// it. Reordering them changes what is tested.
struct Sequence {
  const char* shows;
  std::vector<Step> steps;
};

// An empty function, which the loop tests for before calling: a frame in which nothing was noted.
const auto kNothing = std::function<void(SwapchainCheck&)>{};
void WindowEvent(SwapchainCheck& c) { c.NoteWindowEvent(); }
// The flag tells the two present results apart: true is out of date, false is suboptimal.
void OutOfDate(SwapchainCheck& c) { c.NotePresentResult(true); }
void Suboptimal(SwapchainCheck& c) { c.NotePresentResult(false); }

TEST(SwapchainCheck, DesktopSequences) {
  const Sequence sequences[] = {
      {"an inactive window isn't checked", {{kNothing, Desktop(1000, 600, true, false), "keep \"inactive\""}}},
      {"nothing due keeps quietly", {{kNothing, Desktop(1000, 600, false), "keep"}}},
      {"a resize rebuilds at the new size",
       {{WindowEvent, Desktop(1000, 600), "rebuild \"the size changed\" 1000x600"}}},
      {"a size seen without an event",
       {{kNothing, Desktop(1000, 600), "rebuild \"the surface's size moved\" 1000x600"}}},
      {"out of date rebuilds even when no check is due",
       {{OutOfDate, Desktop(1280, 720, false), "rebuild \"VK_ERROR_OUT_OF_DATE_KHR\" 1280x720"},
        {kNothing, Desktop(1280, 720, false), "keep"}}},
      {"a minimised window after a size event rebuilds to nothing; without the event it keeps",
       {{WindowEvent, Desktop(0, 0), "rebuild \"no surface (minimised)\" 0x0"},
        {kNothing, Desktop(0, 0), "keep"}}},
      {"suboptimal rebuilds at the same size, and a second within 30 frames backs off",
       {{Suboptimal, Desktop(1280, 720), "rebuild \"VK_SUBOPTIMAL_KHR at the same size\" 1280x720"},
        {Suboptimal, Desktop(1280, 720), "keep \"VK_SUBOPTIMAL_KHR again (backing off)\""}}},
      {"suboptimal with a new size names it",
       {{Suboptimal, Desktop(1000, 600), "rebuild \"VK_SUBOPTIMAL_KHR\" 1000x600"}}},
      {"a resume's size change is named for it",
       {{[](SwapchainCheck& c) { c.NoteResume(); }, Desktop(1000, 600), "rebuild \"after the resume\" 1000x600"}}},
  };
  for (const Sequence& sequence : sequences) {
    SCOPED_TRACE(sequence.shows);
    // A fresh check for each sequence, so that flags, countdown and back-off don't leak from one
    // into the next.
    SwapchainCheck check;
    int frame = 0;
    for (const Step& step : sequence.steps) {
      // The note has to come before the verdict, which then uses it up: after the out-of-date
      // rebuild the same observation without a note gives a plain keep.
      if (step.note) step.note(check);
      // Despite its name SwapchainStateText returns a verdict, and each call counts as one frame
      // of the check.
      EXPECT_EQ(Text(SwapchainStateText(check, step.observation)), step.expected) << "step " << frame++;
    }
  }
}

TEST(SwapchainCheck, NoSwapchainIsRebuiltFirst) {
  SwapchainCheck check;
  // The window event and the differing surface size would each give a reason of their own; a
  // swapchain of 0x0 has to win over both.
  check.NoteWindowEvent();
  SwapchainObservation o = Desktop(1000, 600);
  o.swapchainWidth = o.swapchainHeight = 0;
  EXPECT_EQ(Text(SwapchainStateText(check, o)), "rebuild \"no swapchain\" 1000x600");
}

TEST(SwapchainCheck, SuboptimalBacksOffFor30Frames) {
  SwapchainCheck check;
  check.NotePresentResult(false);
  ASSERT_EQ(SwapchainStateText(check, Desktop(1280, 720)).action, SwapchainAction::rebuild);
  // The rebuild above was frame 0 and these 29 calls are frames 1 to 29, so the next verdict falls
  // on frame 30, the first one outside the back-off. One call fewer and it would still be a keep.
  for (int frame = 1; frame < 30; ++frame) SwapchainStateText(check, Desktop(1280, 720));
  check.NotePresentResult(false);
  EXPECT_EQ(Text(SwapchainStateText(check, Desktop(1280, 720))),
            "rebuild \"VK_SUBOPTIMAL_KHR at the same size\" 1280x720")
      << "30 frames later the back-off is over";
  // With the setting at 0 a suboptimal present leaves no flag behind for a later verdict to act
  // on.
  check.rebuildOnSuboptimal = 0;
  check.NotePresentResult(false);
  EXPECT_FALSE(check.suboptimal);
}

TEST(SwapchainCheck, CountdownAfterEventsAndTheResumeReport) {
  SwapchainCheck check;
  check.NoteRebuilt();
  EXPECT_EQ(check.countdown, 120u);
  // Runs the countdown down first, so that the 120 expected after the window event can't simply be
  // the value left by NoteRebuilt.
  for (int frame = 0; frame < 50; ++frame) SwapchainStateText(check, Desktop(1280, 720));
  check.NoteWindowEvent();
  EXPECT_EQ(check.countdown, 120u) << "a window event raises the countdown to at least 120";
  // Spends one of the 120 frames. The loop below then starts with 119 left and makes its last pass
  // with 1 left, so a check is due in each pass.
  SwapchainStateText(check, Desktop(1280, 720));
  for (int frame = 0; frame < 119; ++frame) {
    EXPECT_TRUE(check.DueThisFrame()) << frame;
    SwapchainStateText(check, Desktop(1280, 720, false));
  }

  // The order matters: the suspension must follow the resume to cancel its pending report, and the
  // second resume then sets it again.
  check.NoteResume();
  check.NoteSuspend();
  EXPECT_FALSE(check.afterResume) << "a new suspension drops the report of the resume";
  check.NoteResume();
  int reports = 0;
  for (int frame = 0; frame < 200; ++frame) {
    const SwapchainVerdict v = SwapchainStateText(check, Desktop(1280, 720, false));
    // The flag adds 0 or 1, so the sum counts the reports. The loop runs 80 frames past the
    // expected one to show that the report isn't repeated.
    reports += v.resumeReport;
    // Frames count from 0, so 119 is the 120th verdict after the resume, the one that uses up the
    // countdown.
    if (v.resumeReport) EXPECT_EQ(frame, 119) << "the report comes as the countdown ends";
  }
  EXPECT_EQ(reports, 1);

  SwapchainCheck none;
  // With no close-check frames there is no countdown whose end could bring the report, so the
  // resume doesn't ask for one.
  none.closeCheckFrames = 0;
  none.NoteResume();
  EXPECT_FALSE(none.afterResume);
}

TEST(SwapchainCheck, EverySixtiethFrameOtherwise) {
  SwapchainCheck check;
  std::vector<int> due;
  for (int frame = 0; frame < 200; ++frame) {
    // DueThisFrame is asked twice in a pass and must not change the check; the verdict call is
    // what moves the frame count. Counting from 0, the 60th, 120th and 180th frames are 59, 119
    // and 179.
    if (check.DueThisFrame()) due.push_back(frame);
    SwapchainStateText(check, Desktop(1280, 720, check.DueThisFrame()));
  }
  EXPECT_EQ(due, (std::vector<int>{59, 119, 179}));
  check.checkPeriod = 0;
  // 59 is the count at which the default period makes a check due, so the false below comes from
  // the period of 0 alone.
  check.frameCounter = 59;
  EXPECT_FALSE(check.DueThisFrame());
}

TEST(SwapchainCheck, FitPortraitAndOrientationNames) {
  // The sides are swapped only if all conditions hold: the size is portrait, the interface is
  // landscape only, the fix is enabled and the orientation isn't 2, portrait. An unknown
  // orientation, 0, still turns 720x1280 into 1280x720. Each of the other rows breaks one
  // condition.
  const struct {
    SwapchainSize size;
    uint8_t orientation, landscapeOnly, enabled;
    SwapchainSize expected;
    bool turned;
  } cases[] = {
      {{720, 1280}, 0, 1, 1, {1280, 720}, true},  {{720, 1280}, 1, 1, 1, {1280, 720}, true},
      {{720, 1280}, 2, 1, 1, {720, 1280}, false}, {{720, 1280}, 0, 0, 1, {720, 1280}, false},
      {{720, 1280}, 0, 1, 0, {720, 1280}, false}, {{1280, 720}, 0, 1, 1, {1280, 720}, false},
  };
  for (const auto& c : cases) {
    const auto [size, turned] = FitPortrait(c.size, c.orientation, c.landscapeOnly, c.enabled);
    EXPECT_EQ(size, c.expected);
    EXPECT_EQ(turned, c.turned);
  }
  EXPECT_STREQ(OrientationName(1), "landscape");
  EXPECT_STREQ(OrientationName(2), "portrait");
  EXPECT_STREQ(OrientationName(0), "unknown");
  // A value outside the known orientations gets a name too, so a caller can log whatever it was
  // given.
  EXPECT_STREQ(OrientationName(9), "unknown");
}

TEST(SwapchainCheck, PortraitAndViewReasonsOffTheDesktop) {
  SwapchainCheck check;
  SwapchainObservation o = Desktop(720, 1280);
  o.landscapeOnly = 1;
  o.swapchainWidth = 1280;
  o.swapchainHeight = 720;
  std::vector<std::string> texts;
  // The same observation four times: the refusal is logged at first, and by the fourth verdict it
  // has become a quiet keep that still gives a reason.
  for (int i = 0; i < 4; ++i) texts.push_back(Text(SwapchainStateText(check, o)));
  EXPECT_EQ(texts[0], "log \"a portrait surface under a landscape interface\"");
  EXPECT_EQ(texts[3], "keep \"a portrait surface refused\"");

  SwapchainCheck view;
  // Surface and swapchain agree in size here, so the view is the only thing that can hold the
  // check up.
  SwapchainObservation waiting = Desktop(1280, 720);
  waiting.viewFills = 0;
  texts.clear();
  // Index 29 is the 30th verdict, where the log line comes again between the quiet keeps. Index
  // 180 is the 181st, by which the wait is over; as the sizes match, what remains is a keep
  // without a reason.
  for (int i = 0; i < 181; ++i) texts.push_back(Text(SwapchainStateText(view, waiting)));
  EXPECT_EQ(texts[0], "log \"the view doesn't fill its window\"");
  EXPECT_EQ(texts[3], "keep \"waiting for the view to fill its window\"");
  EXPECT_EQ(texts[29], "log \"the view doesn't fill its window\"");
  EXPECT_EQ(texts[180], "keep") << "beyond the wait limit the check goes on";
}

}  // namespace
