// Movie cadence: frames held one vblank when their present comes within the guard before the
// next vblank of a 60 Hz display, the histogram printed when a movie stops, and the switch.
// Video output, the suspend gate and the clock are given.

#include <gtest/gtest.h>

#include <string>

#include "patches/movie_cadence.h"
#include "patches/patches.h"
#include "runtime/cpu/guest_code.h"
#include "runtime/kernel/guest_memory.h"
#include "sample/title/patch_points.h"
#include "tests/support/stderr_capture.h"
#include "video/display.h"

namespace {

constexpr uint32_t kDevice = sample::kScratch + 0xC000;
constexpr double k60Hz = 1e9 / 60.0;
constexpr uint32_t kMovieFlags = 0x100;  // bits 8-11 = 1

struct Fake {
  static inline double period_ns = k60Hz;
  static inline int64_t last_vblank = 1'000'000'000;
  static inline int64_t now = 0;
  static inline bool suspended = false;
  static inline int64_t last_resume = 0;
};
const patches::MovieSources kFake{[] { return Fake::period_ns; }, [] { return Fake::last_vblank; },
                                  [] { return Fake::now; }, [] { return Fake::suspended; },
                                  [] { return Fake::last_resume; }};

uint8_t* Base() { return kernel::g_guest_memory.base; }
uint32_t Counter() { return ppc::LoadBig<uint32_t>(Base(), kDevice + patches::kPresentCounter); }

class Movie : public ::testing::Test {
 protected:
  void SetUp() override { Start(nullptr); }
  void TearDown() override {
    patches::SetMovieSourcesForTesting(nullptr);
    patches::ApplyMovieCadenceSwitch(nullptr);
    ppc::StoreBig<uint32_t>(Base(), patches::kDevicePointer, 0);
  }
  void Start(const char* value) {
    Fake::period_ns = k60Hz;
    Fake::last_vblank = 1'000'000'000;
    Fake::suspended = false;
    Fake::last_resume = 0;
    patches::SetMovieSourcesForTesting(&kFake);
    patches::ApplyMovieCadenceSwitch(value);
    ppc::StoreBig<uint32_t>(Base(), patches::kDevicePointer, kDevice);
    ppc::StoreBig<uint32_t>(Base(), kDevice + patches::kPresentCounter, 0);
    ppc::StoreBig<uint32_t>(Base(), kDevice + patches::kPresentCompared, 0);
    ppc::StoreBig<uint32_t>(Base(), sample::kPresentVblanks, 2);
  }
  // One present, after a decode when `decoded`; `late_ns` after the last vblank. The compared
  // word follows the counter, as the game's does once a frame has gone out.
  static bool Present(bool decoded, int64_t late_ns = 15'000'000, uint32_t flags = kMovieFlags) {
    PPCContext ctx{};
    if (decoded) sub_827C9E58(ctx, Base());
    Fake::now = Fake::last_vblank + late_ns;
    ppc::StoreBig<uint32_t>(Base(), kDevice + patches::kPresentCompared, Counter());
    const uint32_t before = Counter();
    ctx.r3.u64 = flags;
    sub_826E31B0(ctx, Base());
    return Counter() - before == 3;  // the sample's two vblanks and the hold's one
  }
  // A movie of `frames` decoded frames, then a present without one; gives the frames held.
  static int Play(int frames, int64_t late_ns = 15'000'000) {
    int held = 0;
    for (int n = 0; n < frames; ++n) held += Present(true, late_ns);
    Present(false);
    return held;
  }
};

TEST_F(Movie, HoldsALateFrameOnlyWhenEveryConditionHolds) {
  struct Case {
    const char* name;
    void (*change)();
    int64_t late_ns;
    bool held;
  };
  const Case cases[] = {
      {"late on 60 Hz", [] {}, 15'000'000, true},
      {"early: more than the guard before the vblank", [] {}, 5'000'000, false},
      {"on 50 Hz", [] { Fake::period_ns = 1e9 / 50.0; }, 15'000'000, false},
      {"on 144 Hz", [] { Fake::period_ns = 1e9 / 144.0; }, 15'000'000, false},
      {"suspended", [] { Fake::suspended = true; }, 15'000'000, false},
      {"the last vblank before the last resume", [] { Fake::last_resume = Fake::last_vblank + 1; }, 15'000'000,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(nullptr);
    c.change();
    // Five frames on two vblanks make the streak; the sixth may be held.
    test_support::StderrCapture capture;
    for (int n = 0; n < 5; ++n) EXPECT_FALSE(Present(true, c.late_ns)) << n;
    EXPECT_EQ(Present(true, c.late_ns), c.held);
    Present(false);
    // The histogram is kept whether or not a frame was held; the present that holds counts
    // one vblank more.
    EXPECT_EQ(capture.Take(), c.held ? "[movie] 6 frames: 0 on 1 vblank, 5 on 2, 1 on 3, 0 on 4+; 1 held a vblank "
                                       "(10.0 ms guard)\n"
                                     : "[movie] 6 frames: 0 on 1 vblank, 6 on 2, 0 on 3, 0 on 4+; 0 held a vblank "
                                       "(10.0 ms guard)\n");
  }
}

// The real sources: the period is the display's (its mode's here; no grid is locked), and
// while it is unknown nothing is held. No vblank has been recorded, so any present is late.
TEST_F(Movie, TheDisplaysRefreshPeriodDecidesAndAnUnknownOneHoldsNothing) {
  struct Case {
    const char* name;
    float display_hz;  // 0: no display mode
    bool held;
  };
  const Case cases[] = {
      {"no display known", 0, false},
      {"a 60 Hz display", 60, true},
      {"a 50 Hz display", 50, false},
      {"a 144 Hz display", 144, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(nullptr);
    patches::SetMovieSourcesForTesting(nullptr);
    sdl::DisplayMode mode;
    mode.refresh_rate = c.display_hz;
    test_support::StderrCapture capture;
    video::NoteDisplay(c.display_hz > 0 ? &mode : nullptr);
    for (int n = 0; n < 5; ++n) EXPECT_FALSE(Present(true)) << n;
    EXPECT_EQ(Present(true), c.held);
    Present(false);
  }
  video::NoteDisplay(nullptr);
}

TEST_F(Movie, TheStreakAndTheFlagsGate) {
  // Frames shown for one vblank break the streak; flags other than 1 in bits 8-11 never hold.
  ppc::StoreBig<uint32_t>(Base(), sample::kPresentVblanks, 1);
  for (int n = 0; n < 8; ++n) Present(true);
  ppc::StoreBig<uint32_t>(Base(), sample::kPresentVblanks, 2);
  for (int n = 0; n < 4; ++n) EXPECT_FALSE(Present(true)) << n;  // the streak reaches 3, not above
  for (uint32_t flags : {0x000u, 0x200u, 0xF00u}) EXPECT_FALSE(Present(true, 15'000'000, flags)) << flags;
  EXPECT_TRUE(Present(true));
  // Unequal device words never hold either.
  PPCContext ctx{};
  sub_827C9E58(ctx, Base());
  Fake::now = Fake::last_vblank + 15'000'000;
  ppc::StoreBig<uint32_t>(Base(), kDevice + patches::kPresentCompared, Counter() + 5);
  const uint32_t before = Counter();
  ctx.r3.u64 = kMovieFlags;
  sub_826E31B0(ctx, Base());
  EXPECT_EQ(Counter() - before, 2u);
}

TEST_F(Movie, TheSwitchSetsTheGuard) {
  struct Case {
    const char* value;
    double guard_ms;
    bool off_line;
  };
  const Case cases[] = {{nullptr, 10, false}, {"20", 12, false}, {"4.5", 4.5, false}, {"0", 0, true},
                        {"-3", 0, true},      {"x", 10, false}, {"nan", 10, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(not set)");
    test_support::StderrCapture capture;
    Start(c.value);
    EXPECT_EQ(patches::MovieGuardMs(), c.guard_ms);
    EXPECT_EQ(capture.Take(), c.off_line ? "[movie] cadence off (DFMNW_MOVIE_CADENCE=0): movie frames go out at "
                                           "the first vblank after their swap\n"
                                         : "");
  }
  // 20 taken as 12 ms: 11 ms before the vblank holds, 13 doesn't.
  Start("20");
  for (int n = 0; n < 5; ++n) Present(true);
  EXPECT_FALSE(Present(true, k60Hz - 13'000'000));
  EXPECT_TRUE(Present(true, k60Hz - 11'000'000));
}

TEST_F(Movie, OffHoldsNothingAndSaysSo) {
  Start("0");
  test_support::StderrCapture capture;
  EXPECT_EQ(Play(20), 0);
  EXPECT_EQ(capture.Take(),
            "[movie] 20 frames: 0 on 1 vblank, 20 on 2, 0 on 3, 0 on 4+; 0 held a vblank (0.0 ms guard: off)\n");
}

TEST_F(Movie, AMovieOfTwentyFramesAndTheNext) {
  test_support::StderrCapture capture;
  EXPECT_EQ(Play(20), 15);  // from the sixth frame on, every frame is late
  // Each present that holds counts three vblanks.
  EXPECT_EQ(capture.Take(),
            "[movie] 20 frames: 0 on 1 vblank, 5 on 2, 15 on 3, 0 on 4+; 15 held a vblank (10.0 ms guard)\n");
  // The statistics and the streak start again with the next movie.
  EXPECT_EQ(Play(3), 0);
  EXPECT_EQ(capture.Take(),
            "[movie] 3 frames: 0 on 1 vblank, 3 on 2, 0 on 3, 0 on 4+; 0 held a vblank (10.0 ms guard)\n");
}

TEST_F(Movie, DecodesNoteTheirTimeAndNoDeviceIsLeftAlone) {
  EXPECT_EQ(patches::LastMovieFrameTime(), 0);
  const uint32_t runs = ppc::LoadBig<uint32_t>(Base(), sample::kMovieFramesDecoded);
  PPCContext ctx{};
  sub_827C9E58(ctx, Base());
  EXPECT_EQ(ppc::LoadBig<uint32_t>(Base(), sample::kMovieFramesDecoded), runs + 1);
  EXPECT_GT(patches::LastMovieFrameTime(), 0);
  ppc::StoreBig<uint32_t>(Base(), patches::kDevicePointer, 0);
  test_support::StderrCapture capture;
  ctx.r3.u64 = kMovieFlags;
  sub_826E31B0(ctx, Base());
  sub_826E31B0(ctx, Base());
  EXPECT_EQ(capture.Take(), "");
}

}  // namespace
