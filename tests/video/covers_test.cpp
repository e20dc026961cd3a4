// The covers picture check's search on luma pictures drawn here: what it finds, what it leaves
// alone at each of its bounds, and the finding's line, logged once.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "video/covers_check.h"

namespace video {
namespace {

// Small pictures start out lit, get dark rectangles filled in, and go through FindCoverBox, whose
// box is compared with the rectangle drawn. The strip and luma helpers are then checked directly
// with values worked out by hand. The last test builds a box itself and passes it to
// CoversFindingLine with one set kept across the calls, since what the set already holds decides
// whether a line comes back.
constexpr std::uint8_t kLit = 200, kDark = 5;

struct Picture {
  int width, height;
  std::vector<std::uint8_t> luma;
  Picture(int w, int h) : width(w), height(h), luma(std::size_t(w) * h, kLit) {}
  // The right and bottom ends are excluded and nothing is clipped, so the rectangle must lie
  // inside the picture. Calls chain, and a later fill overwrites an earlier one, which is how a
  // lit speck gets into a dark box.
  Picture& Fill(int x0, int y0, int x1, int y1, std::uint8_t value = kDark) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) luma[std::size_t(y) * width + x] = value;
    return *this;
  }
  LumaImage Image() const { return {luma.data(), width, height}; }
};

TEST(CoverSearch, FindsBoxesAndLayersShortOfTheEdgesWithinItsBounds) {
  // In the strip rows, darkening two columns over rows 3 to 23 takes 42 of 87 pixels and leaves 45
  // lit, just over half; one more row leaves 43, just under, and the box is refused.
  struct Case {
    const char* what;
    Picture picture;
    bool found;
    // In the rows below, kind 1 is short of all four edges, 2 only of top and bottom, 3 only of
    // left and right. Rows that expect no box leave these at 0, and they aren't compared.
    int kind = 0, left = 0, top = 0, right = 0, bottom = 0;
  } cases[] = {
      {"a centred box", Picture(64, 36).Fill(14, 8, 50, 28), true, 1, 14, 8, 50, 28},
      {"a 16:9 layer in a picture widened to 21:9", Picture(84, 36).Fill(10, 0, 74, 36), true, 3, 10, 0, 74, 36},
      {"the same layer in a 16:9 picture reaches every edge", Picture(64, 36).Fill(0, 0, 64, 36), false},
      {"a layer across the width, short at top and bottom", Picture(64, 36).Fill(0, 6, 64, 30), true, 2, 0, 6, 64,
       30},
      {"a lit centre", Picture(64, 36).Fill(14, 8, 30, 28), false},
      {"share 0.25 exactly", Picture(100, 20).Fill(38, 0, 63, 20), true, 3, 38, 0, 63, 20},
      {"share 0.24", Picture(100, 20).Fill(38, 0, 62, 20), false},
      {"share 0.97 exactly", Picture(200, 20).Fill(3, 0, 197, 20), true, 3, 3, 0, 197, 20},
      {"share 0.98", Picture(200, 20).Fill(2, 0, 198, 20), false},
      {"a lit speck on a sampled pixel: under 0.995 dark", Picture(64, 36).Fill(14, 8, 50, 28).Fill(20, 10, 21, 11, kLit),
       false},
      {"a lit speck between the sampled pixels", Picture(64, 36).Fill(14, 8, 50, 28).Fill(21, 11, 22, 12, kLit), true, 1,
       14, 8, 50, 28},
      // The left strip (columns 7..9, rows 3..31: 87 pixels) with columns 7 and 8 darkened.
      {"a strip lit 45 of 87", Picture(84, 36).Fill(10, 0, 74, 36).Fill(7, 3, 9, 24), true, 3, 10, 0, 74, 36},
      {"a strip lit 43 of 87", Picture(84, 36).Fill(10, 0, 74, 36).Fill(7, 3, 9, 25), false},
      {"a picture 16 pixels wide", Picture(16, 16).Fill(4, 4, 12, 12), true, 1, 4, 4, 12, 12},
      {"a picture 15 pixels wide", Picture(15, 36).Fill(4, 8, 11, 28), false},
  };
  for (const Case& c : cases) {
    const CoverBox box = FindCoverBox(c.picture.Image(), CoverSearch{});
    EXPECT_EQ(box.found, c.found) << c.what;
    if (!c.found || !box.found) continue;
    EXPECT_EQ(box.kind, c.kind) << c.what;
    EXPECT_EQ(box.left, c.left) << c.what;
    EXPECT_EQ(box.top, c.top) << c.what;
    EXPECT_EQ(box.right, c.right) << c.what;
    EXPECT_EQ(box.bottom, c.bottom) << c.what;
  }
}

TEST(CoverSearch, MeasuresTheLitStripsOnlyOnSidesShortOfTheEdge) {
  const CoverBox widened = FindCoverBox(Picture(84, 36).Fill(10, 0, 74, 36).Fill(7, 3, 9, 24).Image(), CoverSearch{});
  ASSERT_TRUE(widened.found);
  EXPECT_FLOAT_EQ(widened.litLeft, 45.0f / 87);
  EXPECT_FLOAT_EQ(widened.litRight, 1);
  // -1 marks a side where the box reaches the edge and no strip exists, as distinct from 0, a
  // strip with nothing lit.
  EXPECT_EQ(widened.litTop, -1);
  EXPECT_EQ(widened.litBottom, -1);
  EXPECT_FLOAT_EQ(widened.share, 64.0f / 84);

  const Picture picture = Picture(10, 10).Fill(0, 0, 5, 10);
  // Both ends of a range count here: columns 3 to 6 of row 0 are four pixels, of which 5 and 6 are
  // lit. The 12 lies between kDark and kLit.
  EXPECT_FLOAT_EQ(LitShare(picture.Image(), 12, 3, 6, 0, 0), 0.5f);
  EXPECT_FLOAT_EQ(LitShare(picture.Image(), 12, -5, 20, 0, 9), 0.5f);  // clipped to the picture
  EXPECT_EQ(LitShare(picture.Image(), 12, 12, 14, 0, 9), 0);           // nothing left after clipping
}

TEST(CoverSearch, LumaFollowsTheChannelOrder) {
  const std::uint8_t texel[] = {80, 160, 16, 255};  // R G B, or B G R
  // The two orders give 976 / 8 = 122 and 912 / 8 = 114, so mixing up red and blue would show.
  EXPECT_EQ(LumaOf(texel, 1, 1, VK_FORMAT_R8G8B8A8_UNORM)[0], (5 * 160 + 2 * 80 + 16) / 8);
  EXPECT_EQ(LumaOf(texel, 1, 1, VK_FORMAT_B8G8R8A8_UNORM)[0], (5 * 160 + 2 * 16 + 80) / 8);
}

TEST(CoversFinding, IsLoggedOnceAndAtMost256Findings) {
  CoverBox box;
  box.found = true;
  box.kind = 1;
  // The box is in pixels of the 160x90 picture and the line in those of the 1280x720 swapchain, 8
  // times as many: 40 becomes 320 and 120 becomes 960, which is 320 short of the right edge.
  box.left = 40;
  box.top = 20;
  box.right = 120;
  box.bottom = 70;
  box.share = 0.444f;
  box.litLeft = 1;
  box.litRight = 0.75f;
  box.litBottom = 1;
  CoversShot shot{7, 1.5, 0, 1280, 720, 160, 90};
  std::set<std::string> logged;
  EXPECT_EQ(CoversFindingLine(logged, box, shot),
            "[covers] picture: a dark box inside the picture at present 7 (1.50 s): [320,960)x[160,560) of 1280x720 "
            "px (44% of it; short by left 320 top 160 right 320 bottom 160 px), lit just outside it: left 100% top "
            "its edge right 75% bottom 100%\n");
  // Only the present number changes, and that doesn't make a new finding.
  shot.number = 8;
  EXPECT_EQ(CoversFindingLine(logged, box, shot), "");
  // An in-between picture is a finding of its own.
  shot.betweenTime = 0.5f;
  box.kind = 3;
  EXPECT_NE(CoversFindingLine(logged, box, shot).find("a full-screen layer short of the picture's edges at present 8 "
                                                      "(1.50 s, an in-between picture at 0.500)"),
            std::string::npos);
  // The set holds two findings by now, so widths 1 to 254 fill it to 256, each width counting as a
  // new finding.
  for (std::uint32_t width = 1; logged.size() < 256; ++width) {
    shot.swapchainWidth = width;
    EXPECT_FALSE(CoversFindingLine(logged, box, shot).empty());
  }
  // This width hasn't been used before, so the empty line comes from the limit and not from a
  // repeat.
  shot.swapchainWidth = 99999;
  EXPECT_EQ(CoversFindingLine(logged, box, shot), "");
}

}  // namespace
}  // namespace video
