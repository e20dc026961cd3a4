// Picture geometry and internal resolution: one table of cases, each a call and the text of
// its result, named for what it shows.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "video/picture_geometry.h"

namespace {

using namespace video;

// The formatters below turn each result type into one line of text, so a single table can hold
// cases for functions with unlike results and a failure prints the values. Numbers go through a
// plain {}, which writes a float in its shortest exact form: 0.75f gives "0.75" and 1.0f gives
// "1". A scale that is off by one float step therefore fails its case; there is no tolerance.
std::string Fit(const PictureFit& fit) {
  return fmt::format("scale {}x{}, {}x{}", fit.contentScaleX, fit.contentScaleY, fit.width, fit.height);
}
// Both ranges are half-open, so x1 - x0 is the width: [320, 2240) is 1920 columns.
std::string Band(const BandRect& band) { return fmt::format("[{}, {}) x [{}, {})", band.x0, band.x1, band.y0, band.y1); }
// The fractions are printed as they are stored, not reduced, so 4/2 and 2/1 are different texts.
// The BestScale tie case depends on this to tell which of two equal scales came back.
std::string Scale(const RenderScale& s) { return fmt::format("{}/{} x {}/{}", s.xNum, s.xDen, s.yNum, s.yDen); }
// The unit depends on the function: FitScale's levels are halves of 1x, so 3x3 means 1.5x by 1.5x,
// while ScaleLevels gives whole levels, 1x1 for no window.
std::string Levels(std::pair<int, int> levels) { return fmt::format("{}x{}", levels.first, levels.second); }
// Pixels per point are cut to three decimals because they are ratios that need not end: 721/720
// prints as 1.001. The suffix appears only when the layout took its size from the swapchain.
std::string Layout(const UiLayout& ui) {
  return fmt::format("{}x{} points, {:.3f}x{:.3f} pixels a point{}", ui.width, ui.height, ui.pixelsPerPointX,
                     ui.pixelsPerPointY, ui.fromSwapchain ? ", from the swapchain" : "");
}

// The call is kept as a function and not as a finished result, so nothing under test runs while
// the table is built during static initialization. It runs inside the test, where a failure is
// reported under its case.
struct Case {
  const char* shows;
  std::function<std::string()> run;
  const char* expected;
};

// Most expected values follow from the 1280x720 base. A 2560x1080 window is 4/3 as wide as 16:9,
// so its content scale is 0.75 and its band is 1920 columns, starting at (2560 - 1920) / 2 = 320.
// At 1280x800 the rows grow by 10/9, from 720 to 800. Budgets given with half levels count their
// product: 4x4 needs 16. ScaleForWindow(4, 4, 1600, 1200, 16) would widen the rows to 8/3, and 4 *
// (16/3) is about 21.3, over 16, so it stays at 2/1 x 2/1.
const Case kCases[] = {
    {"Fill Screen on an ultrawide widens the view to the whole window",
     [] { return Fit(FitPicture(2560, 1080, 1280, 720, true, true)); }, "scale 0.75x1, 2560x1080"},
    {"16:9 on an ultrawide is pillar-boxed", [] { return Fit(FitPicture(2560, 1080, 1280, 720, false, false)); },
     "scale 1x1, 1920x1080"},
    {"Fill Screen on 4:3 fills it taller", [] { return Fit(FitPicture(1600, 1200, 1280, 720, true, true)); },
     "scale 1x0.75, 1600x1200"},
    {"16:9 on 4:3 is letter-boxed", [] { return Fit(FitPicture(1600, 1200, 1280, 720, false, false)); },
     "scale 1x1, 1600x900"},
    {"a square window fills only to 4:3", [] { return Fit(FitPicture(1000, 1000, 1280, 720, true, true)); },
     "scale 1x0.75, 1000x750"},
    {"a 16:9 window needs no fill", [] { return Fit(FitPicture(1920, 1080, 1280, 720, true, true)); },
     "scale 1x1, 1920x1080"},
    {"a zero-sized window gets no picture", [] { return Fit(FitPicture(0, 720, 1280, 720, true, true)); },
     "scale 1x1, 0x0"},
    {"a picture shown again keeps its content scales",
     [] { return Fit(ScaleRect(2560, 1080, 1280, 720, 0.75f, 1)); }, "scale 0.75x1, 2560x1080"},
    {"the ultrawide's band is its central 16:9 columns", [] { return Band(BandOf(2560, 1080, 0.75f, 1)); },
     "[320, 2240) x [0, 1080)"},
    {"a 4:3 picture's band is its central rows", [] { return Band(BandOf(1600, 1200, 1, 0.75f)); },
     "[0, 1600) x [150, 1050)"},
    {"band edges on half a texel go down", [] { return Band(BandOf(4, 2, 0.75f, 1)); },
     "[0, 3) x [0, 2)"},
    {"InternalSizeFor: 4:3 at 1/1 renders 960 lines", [] { return Scale(InternalSizeFor({1, 1, 1, 1}, 1600, 1200)); },
     "1/1 x 4/3"},
    {"InternalSizeFor: 4:3 at 3/2 renders 1440 lines", [] { return Scale(InternalSizeFor({3, 2, 3, 2}, 1600, 1200)); },
     "3/2 x 2/1"},
    {"InternalSizeFor: 16:10 at 1/1 gives the 800 rows of the screen",
     [] { return Scale(InternalSizeFor({1, 1, 1, 1}, 1280, 800)); }, "1/1 x 10/9"},
    {"InternalSizeFor: an ultrawide at 1/1 widens the columns",
     [] { return Scale(InternalSizeFor({1, 1, 1, 1}, 2560, 1080)); }, "1707/1280 x 1/1"},
    {"InternalSizeFor: a 16:9 window keeps the scale", [] { return Scale(InternalSizeFor({2, 1, 2, 1}, 3840, 2160)); },
     "2/1 x 2/1"},
    {"InternalSizeFor: no window keeps the scale", [] { return Scale(InternalSizeFor({3, 2, 3, 2}, 0, 600)); },
     "3/2 x 3/2"},
    {"FitScale at 3840x2160 within 9 is 1.5x by 1.5x", [] { return Levels(FitScale(3840, 2160, 9)); }, "3x3"},
    {"FitScale at 3840x2160 within 16 is 2x by 2x", [] { return Levels(FitScale(3840, 2160, 16)); }, "4x4"},
    {"FitScale never goes below 1x", [] { return Levels(FitScale(3840, 2160, 1)); }, "2x2"},
    {"ScaleLevels at 3840x2160 within 6 lowers x first", [] { return Levels(ScaleLevels(3840, 2160, 6)); }, "2x3"},
    {"ScaleLevels of a narrow window counts rows by 810", [] { return Levels(ScaleLevels(1600, 1200, 9)); }, "2x2"},
    {"ScaleLevels of no window is 1x1", [] { return Levels(ScaleLevels(0, 0, 9)); }, "1x1"},
    {"ScaleForWindow widens a narrow window within the budget",
     [] { return Scale(ScaleForWindow(2, 2, 1600, 1200, 9)); }, "1/1 x 4/3"},
    {"ScaleForWindow keeps the plain scale beyond the budget",
     [] { return Scale(ScaleForWindow(4, 4, 1600, 1200, 16)); }, "2/1 x 2/1"},
    {"ScaleForWindow raises half levels to 1x and turns odd ones into halves",
     [] { return Scale(ScaleForWindow(0, 3, 1920, 1080, 16)); }, "1/1 x 3/2"},
    {"WindowScale widens a 16:10 screen", [] { return Scale(WindowScale(2560, 1600, 9)); }, "2/1 x 20/9"},
    {"WindowScale keeps whole levels past the budget", [] { return Scale(WindowScale(2560, 1600, 4)); }, "2/1 x 2/1"},
    {"BestScale keeps the smaller of the two", [] { return Scale(BestScale({3, 1, 3, 1}, 1920, 1080, 4)); },
     "2/1 x 2/1"},
    {"BestScale keeps the current one on a tie", [] { return Scale(BestScale({4, 2, 2, 1}, 2560, 1440, 4)); },
     "4/2 x 2/1"},
    {"BestScale keeps the current one without a window", [] { return Scale(BestScale({3, 1, 3, 1}, 0, 0, 1)); },
     "3/1 x 3/1"},
    {"AutoScaleForGpu: a discrete GPU", [] { auto c = AutoScaleForGpu(6); return fmt::format("{} {} {}", c.budget, c.deviceWords, c.scaleText); },
     "16 a discrete GPU 2x2"},
    {"AutoScaleForGpu: integrated", [] { auto c = AutoScaleForGpu(4); return fmt::format("{} {} {}", c.budget, c.deviceWords, c.scaleText); },
     "9 an integrated GPU 1.5x1.5"},
    {"AutoScaleForGpu: an Intel integrated GPU", [] { auto c = AutoScaleForGpu(1); return fmt::format("{} {} {}", c.budget, c.deviceWords, c.scaleText); },
     "4 this GPU 1x1"},
    {"ResolutionLabel drops the note and adds the size",
     [] { return ResolutionLabel("1.5x (sharper)", {3, 2, 3, 2}); }, "1.5x (1920x1080)"},
    {"ResolutionLabel of a texel axis", [] { return ResolutionLabel("1x", {1, 1, 10, 9}); }, "1x (1280x800)"},
    {"UiLayoutSize: points and swapchain agree within 2 points",
     [] { return Layout(UiLayoutSize(1280, 720, 1281, 721)); }, "1280x720 points, 1.001x1.001 pixels a point"},
    {"UiLayoutSize: a high-density screen gives 2 pixels a point",
     [] { return Layout(UiLayoutSize(1280, 720, 2560, 1440)); }, "1280x720 points, 2.000x2.000 pixels a point"},
    {"UiLayoutSize: a swapchain of another shape lays out at its own size in points",
     [] { return Layout(UiLayoutSize(1280, 720, 1280, 1024)); }, "1280x1024 points, 1.000x1.000 pixels a point, from the swapchain"},
    {"UiLayoutSize: a fullscreen the window system didn't grant lays out at the swapchain's size",
     [] { return Layout(UiLayoutSize(1920, 1080, 1280, 720)); }, "1280x720 points, 1.000x1.000 pixels a point, from the swapchain"},
    {"UiLayoutSize: no swapchain keeps the window's points", [] { return Layout(UiLayoutSize(1280, 720, 0, 0)); },
     "1280x720 points, 1.000x1.000 pixels a point"},
};

TEST(PictureGeometry, EdgeCases) {
  // run() returns a std::string, so the comparison is by content although expected is a plain
  // pointer. EXPECT rather than ASSERT lets the remaining cases run after one fails, and the
  // case's own words are added to the message.
  for (const Case& c : kCases) EXPECT_EQ(c.run(), c.expected) << c.shows;
}

}  // namespace
