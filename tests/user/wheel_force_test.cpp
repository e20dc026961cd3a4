// The wheel's forces: the easing of knocks as a pure step, then the knock roads (our sine on
// the fake haptic device, SDL's rumble, the joystick's plain rumble on a virtual wheel), the
// centring by autocentre or spring, and the menu line, all on an injected clock.
#include <SDL.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/descriptor.h"
#include "settings/store.h"
#include "tests/settings/settings_fixture.h"
#include "tests/user/wheel_fixture.h"
#include "user/wheel.h"
#include "user/wheel_forces.h"
#include "user/wheel_knock_easing.h"
#include "user/wheel_switches.h"

namespace wheel {
namespace {

using settings_test::Lines;
using wheel_test::Attached;
using wheel_test::VirtualWheel;
using wheel_test::WheelTest;
namespace ids = settings::ids;

// ---- The easing step ----

struct EasingPass {
  // The strength asked for, 1 being full. A want above 1 counts as 1, as the case with 3 shows.
  float want;
  // Time since the pass before, in ms. It sets how far the level may move: 10 ms allows 10/33 up
  // or 10/200 down. Zero or a negative value moves nothing.
  float dt_ms;
  int times;           // the pass is repeated this often
  // The EasingStep as a number, so its enumerators' order matters here: in the cases 0 is nothing
  // to send, 1 a start, 2 a change and 3 a let-go.
  int expect;          // the last repeat's result; -1: not checked
  float level_after;   // NaN: not checked
};

// Every case is a little script of passes run on one easing, so a pass starts from the level and
// the history the passes before it left.
TEST(KnockEasing, TheLevelFollowsTheRumbleWithinItsSpeedsAndSaysOnlyStepsWorthSending) {
  const int unchecked = -1;  // a result not checked
  struct Case {
    const char* name;
    std::vector<EasingPass> passes;
  };
  // The numbers follow from three rates. At 10 ms a pass, 30 passes make the 300 ms of asking,
  // with the level at 1; the 31st falls by 10/200 to 0.95, and 16 more reach 0.15, so the 19
  // repeats end on the floor. A step is measured from the last level sent, not from the last pass:
  // after 1/33 was sent, 2/33 is only 1/33 away, under 1/32, and stays unsent, while 3/33 is 2/33
  // away and goes out.
  const Case cases[] = {
      {"nothing wanted, nothing plays", {{0, 10, 5, 0, 0}}},
      {"no time yet, nothing rises", {{1, 0, 1, 0, 0}}},
      {"the first non-zero want starts", {{1, 1, 1, 1, 1.0f / 33}}},
      {"rising by at most dt / 33, to the target",
       {{1, 10, 1, 1, 10.0f / 33}, {1, 10, 1, 2, 20.0f / 33}, {1, 20, 1, 2, 1}, {1, 5, 1, 0, 1}}},
      {"falling by at most dt / 200, then let go",
       {{1, 33, 1, 1, 1}, {0, 50, 1, 2, 0.75f}, {0, 100, 1, 2, 0.25f}, {0, 50, 1, 3, 0}}},
      {"a smaller step than 1/32 isn't sent, a larger one is",
       {{1, 1, 1, 1, 1.0f / 33}, {1, 1, 1, 0, 2.0f / 33}, {1, 1, 1, 2, 3.0f / 33}}},
      {"reaching the target is sent, however small the step",
       {{0.1f, 1, 3, unchecked, 3.0f / 33}, {0.1f, 1, 1, 2, 0.1f}, {0.1f, 1, 1, 0, 0.1f}}},
      {"more than full is full, and time can't run back",
       {{3, 33, 1, 1, 1}, {1, -50, 1, 0, 1}}},
      {"after 300 ms of asking, eased to 15 %",
       {{1, 10, 30, 0, 1}, {1, 10, 1, 2, 0.95f}, {1, 10, 19, unchecked, 0.15f}, {1, 10, 5, 0, 0.15f}}},
      {"half the rumble, eased to 15 % of it",
       {{0.5f, 10, 40, unchecked, 0.075f}}},
      {"a short pause keeps it eased",
       {{1, 10, 50, unchecked, 0.15f}, {0, 10, 2, 2, 0.05f}, {1, 10, 10, unchecked, 0.15f}}},
      {"a pause of 100 ms resets: a new rumble starts at full strength",
       {{1, 10, 50, unchecked, 0.15f}, {0, 10, 10, 0, 0},
        {1, 10, 1, 1, 10.0f / 33}, {1, 10, 3, unchecked, 1}}},
      {"a level reaching 0 while playing lets go",
       {{0.2f, 10, 1, 1, 0.2f}, {0, 40, 1, 3, 0}, {0, 10, 1, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case but kept across its passes; a shared one would carry an eased state
    // into the next case.
    KnockEasing easing;
    for (std::size_t p = 0; p < c.passes.size(); ++p) {
      const EasingPass& pass = c.passes[p];
      SCOPED_TRACE("pass " + std::to_string(p));
      EasingStep step = EasingStep::kNothing;
      // Only the last repeat's result is kept for the check; the repeats before it may well have
      // asked for sends.
      for (int i = 0; i < pass.times; ++i) step = StepEasing(easing, pass.want, pass.dt_ms);
      if (pass.expect >= 0) {
        EXPECT_EQ(static_cast<int>(step), pass.expect);
      }
      if (!std::isnan(pass.level_after)) {
        // The level is a sum of many float steps, so it is compared with a tolerance.
        EXPECT_NEAR(easing.level, pass.level_after, 1e-5);
      }
      // Checked after every pass, also those whose result isn't: the level is later multiplied
      // into a magnitude and must stay within 0 to 1.
      EXPECT_GE(easing.level, 0);
      EXPECT_LE(easing.level, 1);
    }
  }
}

// Guards the traffic to the device: one pass a millisecond for a second must not become a thousand
// updates.
TEST(KnockEasing, AHeldRumbleIsSentAsAFewStepsNotOnePerPass) {
  KnockEasing easing;
  int sent = 0;
  for (int ms = 0; ms < 1000; ++ms) {
    sent += StepEasing(easing, 1, 1) != EasingStep::kNothing ? 1 : 0;
  }
  // Up to full in 33 ms, down to 15 % in 170 ms: about 1/32 a step.
  EXPECT_GT(sent, 10);
  // Rising moves 1/33 a pass, just under 1/32, so every second pass is sent: 17 in 33 ms. Falling
  // moves 1/200 a pass, so every seventh is sent, and then the arrival at 15 %: about 25 in 170
  // ms. That makes some 42 in all.
  EXPECT_LT(sent, 45);
  EXPECT_NEAR(easing.level, 0.15f, 1e-5);
}

// ---- The wheel's forces on an injected clock ----

int64_t g_now_ns = 0;
int64_t TestNs() { return g_now_ns; }
// Derived from the same counter as TestNs, so the two clocks can't drift apart: 5'000'000'000 ns
// reads as 5000 ms.
uint64_t TestTicksMs() { return static_cast<uint64_t>(g_now_ns / 1'000'000); }
// Passed on by address, so it has to outlive every test that installs it; at namespace scope it
// does.
constexpr ForceClock kTestClock{TestNs, TestTicksMs};

// Adds a hand-driven clock to the wheel fixture. Time stands still unless a test moves g_now_ns,
// mostly through Pass, so durations, eased levels and the minute line come out the same on every
// run.
class WheelForceTest : public WheelTest {
 protected:
  void SetUp() override {
    WheelTest::SetUp();
    g_now_ns = 5'000'000'000;
    // Installed before a test opens its wheel, so that times taken at opening and in later passes
    // come from one clock.
    UseForceClockForTesting(&kTestClock);
  }
  void TearDown() override {
    testing::internal::CaptureStderr();  // a knock still playing ends with its line
    // Closes the wheel while the test clock is still installed, since the line of a knock ended
    // here gives its length. Only afterwards is the clock let go.
    WheelTest::TearDown();
    testing::internal::GetCapturedStderr();
    UseForceClockForTesting(nullptr);
  }

  // Opens a wheel with these haptics; the calls and effects of opening are kept.
  Attached OpenWith(uint32_t features, int max_playing = 4, std::deque<bool> rumble_inits = {},
                    bool plain_rumble = false) {
    // The script has to be complete before OpenQuietly below, because opening the wheel is what
    // asks the device for its features and picks the road for knocks and for the centring.
    haptics_.script.haptic = true;
    haptics_.script.features = features;
    haptics_.script.max_playing = max_playing;
    haptics_.script.rumble_inits = std::move(rumble_inits);
    VirtualWheel w;
    w.rumble = plain_rumble;
    const Attached attached = Attach(w);
    // Holds what Init and the first Update wrote to stderr, for the tests that look for a line
    // said at opening.
    opening_ = OpenQuietly();
    return attached;
  }
  // Clears only the records. The device and its effects live on, so a test that expects no "effect
  // new" after this proves that the old effect was used again.
  void Forget() {
    haptics_.calls.clear();
    haptics_.effects.clear();
  }
  // One frame of the game: the clock moves first, then the knock is asked for, so PlayKnock sees
  // exactly this many milliseconds since the last call. The first call after opening has no
  // earlier one to measure from, which is why many tests make a bare PlayKnock before their
  // passes.
  static void Pass(uint16_t low, uint16_t high, bool vibration = true, int64_t ms = 1) {
    g_now_ns += ms * 1'000'000;
    PlayKnock(low, high, vibration);
  }
  // Reads the periodic member of SDL's effect union, so it fits lists of sine effects only; a
  // spring keeps its values in the condition member.
  static std::vector<Sint16> Magnitudes(const std::vector<SDL_HapticEffect>& effects) {
    std::vector<Sint16> magnitudes;
    for (const SDL_HapticEffect& e : effects) magnitudes.push_back(e.periodic.magnitude);
    return magnitudes;
  }

  std::string opening_;
};

TEST_F(WheelForceTest, OurSineRisesToTheRumblesStrengthIsMadeOnceAndThenOnlyUpdated) {
  settings::Set(ids::kForceFeedback, 50);
  OpenWith(SDL_HAPTIC_SINE);
  Forget();
  PlayKnock(65535, 0, true);  // the first pass has no time behind it
  int reached_ms = -1;
  for (int ms = 1; ms <= 30; ++ms) {
    Pass(65535, 0);
    if (reached_ms < 0 && !haptics_.effects.empty() &&
        haptics_.effects.back().periodic.magnitude == 9830) {
      reached_ms = ms;
    }
  }
  // f = 0.5: lroundf(0.5 × 0.6 × 32767), after 0.5 × 33 ms of rising.
  EXPECT_GE(reached_ms, 16);
  EXPECT_LE(reached_ms, 17);
  ASSERT_GE(haptics_.calls.size(), 3u);
  EXPECT_EQ(haptics_.calls[0], "effect new");
  EXPECT_EQ(haptics_.calls[1], "effect run 1");
  // Once made and started, the effect is changed in place. A second "effect new" or "effect run"
  // here would mean the knock restarts while it plays.
  for (std::size_t i = 2; i < haptics_.calls.size(); ++i) {
    EXPECT_EQ(haptics_.calls[i], "effect update") << i;
  }
  const SDL_HapticEffect& first = haptics_.effects.front();
  EXPECT_EQ(first.type, SDL_HAPTIC_SINE);
  EXPECT_EQ(first.periodic.type, SDL_HAPTIC_SINE);
  EXPECT_EQ(first.periodic.direction.type, SDL_HAPTIC_CARTESIAN);
  EXPECT_EQ(first.periodic.direction.dir[0], 1);
  EXPECT_EQ(first.periodic.direction.dir[1], 0);
  EXPECT_EQ(first.periodic.direction.dir[2], 0);
  EXPECT_EQ(first.periodic.length, SDL_HAPTIC_INFINITY);
  EXPECT_EQ(first.periodic.period, 150);
  // 0.6 × 32767 ÷ 33 is 595.8. The 50 % setting lowers the level to be reached, not the speed of
  // the rise, so it doesn't show in this first value.
  EXPECT_EQ(first.periodic.magnitude, 596);  // 1/33 of the way
  EXPECT_EQ(first.periodic.offset, 0);
  EXPECT_EQ(first.periodic.attack_length, 0);
  EXPECT_EQ(first.periodic.fade_length, 0);
  const std::vector<Sint16> magnitudes = Magnitudes(haptics_.effects);
  EXPECT_TRUE(std::is_sorted(magnitudes.begin(), magnitudes.end()));
  EXPECT_EQ(magnitudes.back(), 9830);
  // Every second pass is sent up to the 17th, which makes about 9 effects; the passes after that
  // have nothing new to say.
  EXPECT_LE(haptics_.effects.size(), 12u);  // 30 passes, about 1/32 of full a step
}

TEST_F(WheelForceTest, ALongRumbleIsEasedAndVibrationOffLetsGoOfIt) {
  settings::Set(ids::kForceFeedback, 50);
  OpenWith(SDL_HAPTIC_SINE);
  Forget();
  PlayKnock(65535, 0, true);
  testing::internal::CaptureStderr();
  // The capture spans all 400 passes and the whole text is compared, so the line about the long
  // rumble must come once and not on each pass after 300 ms.
  for (int ms = 1; ms <= 400; ++ms) Pass(65535, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[wheel] knock 1: a long rumble (asked for over 300 ms, 50% now): eased to 15% of "
            "it\n");
  // 15 % of 0.5 × 0.6 × 32767.
  EXPECT_NEAR(haptics_.effects.back().periodic.magnitude, 1475, 1);
  // About 10 calls for the rise and 13 for the fall from 0.5 to 0.075, then silence while the
  // level holds.
  EXPECT_LT(haptics_.calls.size(), 40u);  // 400 passes

  Forget();
  testing::internal::CaptureStderr();
  int let_go_ms = -1;
  for (int ms = 1; ms <= 300 && let_go_ms < 0; ++ms) {
    // With vibration off the game's full rumble counts as a want of 0, so the level falls at the
    // usual speed instead of being cut.
    Pass(65535, 0, false);
    if (haptics_.Count("effect stop") > 0) let_go_ms = ms;
  }
  const std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_GT(let_go_ms, 0);
  // 200 ms is the fall from full strength. From the eased 0.075 it takes about 15 ms, which is
  // also why the line below gives a length of four hundred and some ms.
  EXPECT_LE(let_go_ms, 200);
  EXPECT_TRUE(std::regex_match(
      lines, std::regex("\\[wheel\\] knock 1: 4[0-9][0-9] ms, up to 50% \\(force 30%, Force "
                        "Feedback 50%\\), [0-9]+ changes, eased as a long rumble, let go\n")))
      << lines;
  // The next rumble is a new knock on the same effect, at full strength.
  Forget();
  // The game stopped asking only about 15 ms before, far less than 100 ms, yet this rumble must
  // climb to the full 9830: a knock that was let go takes its easing with it.
  for (int ms = 1; ms <= 40; ++ms) Pass(65535, 65535);
  EXPECT_EQ(haptics_.Count("effect new"), 0);
  // The stopped effect is given its new starting magnitude before it runs again; the other order
  // would start it with the old knock's last strength.
  EXPECT_EQ(haptics_.calls.front(), "effect update");
  EXPECT_EQ(haptics_.calls[1], "effect run 1");
  EXPECT_EQ(haptics_.effects.back().periodic.magnitude, 9830);
}

TEST_F(WheelForceTest, AKnockTheDeviceWontPlayTurnsTheWheelToSdlsRumble) {
  haptics_.script.failing = {"effect run"};
  OpenWith(SDL_HAPTIC_SINE, 4, {true});
  Forget();
  PlayKnock(65535, 0, true);
  testing::internal::CaptureStderr();
  // The first pass with time behind it, so the first to reach the device. The sine is made,
  // refuses to run and is destroyed, and SDL's rumble is prepared in the same pass, but it plays
  // only from the next one.
  Pass(65535, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[wheel] knock failed: fake: effect run failed; SDL's rumble instead from now on\n");
  EXPECT_EQ(haptics_.calls, (std::vector<std::string>{"effect new", "effect run 1",
                                                      "effect destroy", "rumble init"}));
  Forget();
  // Played at 1.00 at once: SDL's rumble gets the strength as it is, without the sine's slow rise.
  // The second pass asks for the same and sends nothing.
  Pass(65535, 0);
  Pass(65535, 0);
  Pass(0, 0);
  EXPECT_EQ(haptics_.calls,
            (std::vector<std::string>{"rumble play 1.00 for 5000 ms", "rumble stop"}));
  testing::internal::CaptureStderr();
  // The menu line is used to read the road in use. The failed sine and the rumble played since
  // both leave the count at 0.
  SetMenuOpen(true);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("knocks by SDL's rumble (0 so far)"),
            std::string::npos);
}

TEST_F(WheelForceTest, SdlsRumblePlaysTheStrengthForFiveSecondsAndStopsAtNone) {
  settings::Set(ids::kForceFeedback, 50);
  OpenWith(0, 4, {true});
  Forget();
  // The stronger motor, times the setting, is the strength: 65535 on either side gives 0.50, and
  // 32768 with 100 gives 0.25. Vibration off stops it, so the final pass of zeros has nothing left
  // to stop.
  Pass(65535, 0);
  Pass(0, 65535);  // the same strength: nothing new
  Pass(32768, 100);
  Pass(32768, 100, false);
  Pass(0, 0);
  EXPECT_EQ(haptics_.calls,
            (std::vector<std::string>{"rumble play 0.50 for 5000 ms",
                                      "rumble play 0.25 for 5000 ms", "rumble stop"}));
}

TEST_F(WheelForceTest, PlainRumbleScalesTheMotorsAndIsSentOnlyWhenTheStrengthChanges) {
  settings::Set(ids::kForceFeedback, 33);
  VirtualWheel w;
  w.rumble = true;
  Attach(w);  // no haptic device
  OpenQuietly();
  Pass(65535, 1000);
  // Swapping the motors keeps the stronger one at 65535, so nothing is sent although the two
  // values differ.
  Pass(1000, 65535);  // the same strength
  Pass(40000, 20000);
  Pass(0, 0);
  Pass(0, 0);
  Pass(40000, 0, false);
  // Each motor is scaled by itself and cut to a whole number: 65535 × 0.33 is 21626.55 and goes
  // out as 21626, 40000 and 20000 as 13200 and 6600.
  EXPECT_EQ(rumbles_,
            (std::vector<Rumble>{{21626, 330}, {13200, 6600}, {0, 0}}));
  EXPECT_EQ(haptics_.calls, std::vector<std::string>{});

  // SDL's rumble failing falls back to the joystick's own.
  wheel::Close();
  rumbles_.clear();
  haptics_.script.failing = {"rumble play"};
  settings::Set(ids::kForceFeedback, 100);
  OpenWith(0, 4, {true}, true);
  Forget();
  // Drops whatever opening sent to the motors, so that the comparison below sees the one pass
  // alone.
  rumbles_.clear();
  Pass(30000, 60000);
  // 60000 ÷ 65535 is 0.92. When this call fails the same pass goes on to the joystick's motors, so
  // the game's rumble isn't lost for a frame.
  EXPECT_EQ(haptics_.calls, (std::vector<std::string>{"rumble play 0.92 for 5000 ms"}));
  EXPECT_EQ(rumbles_, (std::vector<Rumble>{{30000, 60000}}));
}

// A rumble the game holds is sent for 5 s at a time: it is sent again before it runs out, and
// stops when the game stops asking. (The joystick's own rumble takes the same road; SDL only
// moves its run-out on for an unchanged one, which the virtual wheel can't show.)
TEST_F(WheelForceTest, AHeldRumbleIsSentAgainBeforeItRunsOut) {
  settings::Set(ids::kForceFeedback, 100);
  OpenWith(0, 4, {true});
  Forget();
  std::vector<int64_t> sent_at;  // ms into the rumble
  for (int64_t ms = 0; ms <= 12'000; ms += 100) {
    const size_t before = haptics_.calls.size();
    // Later passes are 100 ms apart, so a gap measured in sent_at can be off by no more than one
    // pass.
    Pass(40000, 0, true, ms == 0 ? 1 : 100);
    if (haptics_.calls.size() > before) sent_at.push_back(ms);
  }
  ASSERT_FALSE(sent_at.empty());
  EXPECT_EQ(sent_at.front(), 0);
  for (size_t i = 1; i < sent_at.size(); ++i) EXPECT_LT(sent_at[i] - sent_at[i - 1], 5000) << i;
  // The last sending must still be running when the loop ends; the gaps alone wouldn't show a
  // rumble that ran out at the end.
  EXPECT_LT(12'000 - sent_at.back(), 5000);
  // Four sendings at most in 12 s, the first at 0, leaves more than 3 s between them on average,
  // so the rumble isn't simply repeated on every pass.
  EXPECT_LE(sent_at.size(), 4u) << "sent again only near the run-out";
  for (const std::string& call : haptics_.calls) EXPECT_EQ(call, "rumble play 0.61 for 5000 ms");
  Forget();
  Pass(0, 0, true, 100);
  // 6 s is past the run-out time, so a resend timer left going after the stop would show up here
  // as a call.
  Pass(0, 0, true, 6000);
  EXPECT_EQ(haptics_.calls, std::vector<std::string>{"rumble stop"}) << "one stop, then nothing";
}

TEST_F(WheelForceTest, StoppingTheForcesEndsTheKnockAndTheRumbleButNotTheCentring) {
  OpenWith(SDL_HAPTIC_SINE | SDL_HAPTIC_AUTOCENTER, 4, {}, true);
  Forget();
  PlayKnock(65535, 0, true);
  for (int ms = 1; ms <= 50; ++ms) Pass(65535, 0);
  Forget();
  testing::internal::CaptureStderr();
  StopForces();
  const std::string lines = testing::internal::GetCapturedStderr();
  // 49 ms for 50 passes: the knock begins on the first pass that sends something, and its length
  // runs from there to the last.
  EXPECT_TRUE(std::regex_match(lines, std::regex("\\[wheel\\] knock 1: 49 ms, up to 100% \\(force "
                                                 "60%, Force Feedback 100%\\), [0-9]+ changes, "
                                                 "stopped\n")))
      << lines;
  // One stop and no "autocentre" call: the centring set at opening stays on the wheel.
  EXPECT_EQ(haptics_.calls, (std::vector<std::string>{"effect stop"}));
  EXPECT_EQ(rumbles_, std::vector<Rumble>{});  // it had sent nothing, and SDL knows
  testing::internal::CaptureStderr();
  StopForces();  // nothing plays: no line
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(WheelForceTest, TheKnockAndCentringLogsSayEachStep) {
  // Switched on before the wheel opens, because the first centring line is written during opening.
  SetLogForTesting(true);
  OpenWith(SDL_HAPTIC_SINE | SDL_HAPTIC_AUTOCENTER);
  EXPECT_NE(opening_.find("[wheel] centring 50% said (1 since the wheel opened)\n"),
            std::string::npos);
  PlayKnock(65535, 65535, true);
  testing::internal::CaptureStderr();
  // Three passes, two lines: 1/33 gives 596 and 3/33 gives 1787, while 2/33 in between is too
  // small a step to send.
  Pass(65535, 65535);
  Pass(65535, 65535);
  Pass(65535, 65535);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[wheel] knock starts: magnitude 596\n[wheel] knock changes: magnitude 1787\n");
  SetLogForTesting(false);
}

TEST_F(WheelForceTest, AutocentreTakesTheCentringForceWhenItChanges) {
  settings::Set(ids::kCenteringForce, 70);
  OpenWith(SDL_HAPTIC_AUTOCENTER);
  EXPECT_EQ(haptics_.Count("autocentre 70"), 1);
  Forget();
  // UpdateCentring is made to be called every frame; it compares with what it last said and sends
  // only a change. A setting of 0 is a change like any other and goes out as "autocentre 0".
  for (int i = 0; i < 100; ++i) UpdateCentring();
  settings::Set(ids::kCenteringForce, 30);
  for (int i = 0; i < 100; ++i) UpdateCentring();
  settings::Set(ids::kCenteringForce, 0);
  UpdateCentring();
  EXPECT_EQ(haptics_.calls, (std::vector<std::string>{"autocentre 30", "autocentre 0"}));

  haptics_.script.failing = {"autocentre"};
  settings::Set(ids::kCenteringForce, 20);
  testing::internal::CaptureStderr();
  UpdateCentring();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[wheel] autocentre 20% failed: fake: autocentre failed\n");
}

TEST_F(WheelForceTest, TheSpringHoldsTheCentringOnAllThreeAxesAndZeroRemovesIt) {
  settings::Set(ids::kCenteringForce, 40);
  OpenWith(SDL_HAPTIC_SPRING);
  // The "rumble init" belongs to the knocks: without a sine the device is asked for SDL's rumble
  // before the spring is made.
  EXPECT_EQ(haptics_.calls, (std::vector<std::string>{"open", "rumble init", "effect new",
                                                      "effect run infinity"}));
  ASSERT_EQ(haptics_.effects.size(), 1u);
  // A reference into the recorded effects, good only until Forget empties them below. The size is
  // asserted first so that there is an element to refer to.
  const SDL_HapticCondition& spring = haptics_.effects[0].condition;
  EXPECT_EQ(haptics_.effects[0].type, SDL_HAPTIC_SPRING);
  EXPECT_EQ(spring.type, SDL_HAPTIC_SPRING);
  EXPECT_EQ(spring.direction.type, SDL_HAPTIC_CARTESIAN);
  EXPECT_EQ(spring.direction.dir[0], 1);
  EXPECT_EQ(spring.direction.dir[1], 0);
  EXPECT_EQ(spring.length, SDL_HAPTIC_INFINITY);
  for (int axis = 0; axis < 3; ++axis) {
    SCOPED_TRACE(axis);
    EXPECT_EQ(spring.right_sat[axis], 26214);  // 40 × 65535 ÷ 100
    EXPECT_EQ(spring.left_sat[axis], 26214);
    // 13106.8 before the cut to a whole number; these values are cut, not rounded.
    EXPECT_EQ(spring.right_coeff[axis], 13106);  // 40 × 32767 ÷ 100
    EXPECT_EQ(spring.left_coeff[axis], 13106);
    EXPECT_EQ(spring.deadband[axis], 0);
    EXPECT_EQ(spring.center[axis], 0);
  }

  Forget();
  settings::Set(ids::kCenteringForce, 61);
  UpdateCentring();
  UpdateCentring();
  EXPECT_EQ(haptics_.calls, (std::vector<std::string>{"effect update"}));
  ASSERT_EQ(haptics_.effects.size(), 1u);
  EXPECT_EQ(haptics_.effects[0].condition.right_sat[2], 39976);    // 61 × 65535 ÷ 100
  EXPECT_EQ(haptics_.effects[0].condition.left_coeff[1], 19987);   // 61 × 32767 ÷ 100

  Forget();
  // Zero takes the spring off the device, so the next non-zero force needs a new effect and not an
  // update.
  settings::Set(ids::kCenteringForce, 0);
  UpdateCentring();
  settings::Set(ids::kCenteringForce, 20);
  UpdateCentring();
  EXPECT_EQ(haptics_.calls, (std::vector<std::string>{"effect stop", "effect destroy",
                                                      "effect new", "effect run infinity"}));

  // A spring the device won't update is made anew.
  Forget();
  // A refused update is followed by the old effect's stop and destroy before the new one is made,
  // so two springs don't pull on the wheel at once.
  haptics_.script.failing = {"effect update"};
  settings::Set(ids::kCenteringForce, 25);
  UpdateCentring();
  EXPECT_EQ(haptics_.calls,
            (std::vector<std::string>{"effect update", "effect stop", "effect destroy",
                                      "effect new", "effect run infinity"}));
}

TEST_F(WheelForceTest, ASpringThatFailsIsTurnedOffForThisWheel) {
  // The spring can fail at either of two steps, being made or being started; both must end with
  // the centring off.
  for (const char* failing : {"effect new", "effect run"}) {
    SCOPED_TRACE(failing);
    haptics_.script.failing = {failing};
    OpenWith(SDL_HAPTIC_SPRING);
    EXPECT_NE(opening_.find(std::string("[wheel] centring force failed: fake: ") + failing +
                            " failed\n"),
              std::string::npos)
        << opening_;
    Forget();
    // A changed force would normally be sent. No call at all shows that the failed spring isn't
    // tried again while this wheel stays open.
    settings::Set(ids::kCenteringForce, 80);
    UpdateCentring();
    EXPECT_EQ(haptics_.calls, std::vector<std::string>{});
    testing::internal::CaptureStderr();
    SetMenuOpen(false);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("centring none at 80%"),
              std::string::npos);
    // Closing lets the next round try the spring afresh, and the force goes back to the 50 % the
    // round before opened with.
    wheel::Close();
    settings::Set(ids::kCenteringForce, 50);
  }
}

TEST_F(WheelForceTest, TheCentringIsSaidOnceMoreAfterTheWheelsFirstUse) {
  struct Case {
    const char* name;
    // A plain function pointer is enough: the lambdas capture nothing, and the fixture's setters
    // are static.
    void (*use)(const Attached&);
  };
  const Case cases[] = {
      {"an axis", [](const Attached& w) { SetAxis(w, 0, 9000); }},
      {"the hat", [](const Attached& w) { SetHat(w, SDL_HAT_UP); }},
      {"a button", [](const Attached& w) { SetButton(w, 3, true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Attached attached = OpenWith(SDL_HAPTIC_AUTOCENTER, 4, {true});
    Forget();
    // Before any use the force already said at opening isn't repeated, so the one call expected
    // below can come only after the use.
    UpdateCentring();
    c.use(attached);
    Pump();
    UpdateCentring();
    UpdateCentring();
    c.use(attached);
    Pump();
    UpdateCentring();
    EXPECT_EQ(haptics_.calls, (std::vector<std::string>{"autocentre 50"}));
    wheel::Close();
    // Detached here rather than in TearDown, so the next round opens its own wheel; Drain then
    // drops the removal's events before they can reach it.
    Detach(attached);
    Drain();
  }
}

TEST_F(WheelForceTest, AMinuteLineCountsTheCentringSaid) {
  OpenWith(SDL_HAPTIC_SPRING);
  testing::internal::CaptureStderr();
  // One millisecond short of a minute, to pin the limit from below; the next step lands on exactly
  // 60 s.
  g_now_ns += 59'999'000'000;
  UpdateCentring();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  g_now_ns += 1'000'000;
  UpdateCentring();
  // At the same moment as the call before, so it must not write the line twice.
  UpdateCentring();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[wheel] centring said 1 times in the last minute (spring at 50%, 1 since the wheel "
            "opened)\n");
  settings::Set(ids::kCenteringForce, 60);
  UpdateCentring();
  settings::Set(ids::kCenteringForce, 70);
  UpdateCentring();
  testing::internal::CaptureStderr();
  // The minute's count starts again after each line while the total goes on: two changes since
  // then, and three with the one at opening.
  g_now_ns += 60'000'000'000;
  UpdateCentring();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[wheel] centring said 2 times in the last minute (spring at 70%, 3 since the wheel "
            "opened)\n");
}

TEST_F(WheelForceTest, OneEffectAtATimeGoesToTheSpringAndNoKnockPlays) {
  OpenWith(SDL_HAPTIC_SINE | SDL_HAPTIC_SPRING, 1);
  EXPECT_NE(opening_.find("[wheel] force feedback: centring spring, knocks no (one effect at a "
                          "time: the centring force has it)\n"),
            std::string::npos);
  // No "rumble init" either: with the only effect slot taken by the spring, SDL's rumble isn't
  // prepared as a way round.
  EXPECT_EQ(haptics_.calls,
            (std::vector<std::string>{"open", "effect new", "effect run infinity"}));
  Forget();
  PlayKnock(65535, 65535, true);
  for (int ms = 1; ms <= 100; ++ms) Pass(65535, 65535);
  Pass(0, 0);
  EXPECT_EQ(haptics_.calls, std::vector<std::string>{});
}

TEST_F(WheelForceTest, TheMenuLineNamesTheKnockRoad) {
  struct Case {
    const char* name;
    bool haptic;
    uint32_t features;
    int max_playing;
    std::deque<bool> rumble_inits;
    bool plain_rumble;
    const char* road;
    const char* centring;
  };
  // Most rows offer more than one road, so they show the order: our sine, then SDL's rumble, then
  // plain rumble when SDL's won't start. In the last row plain rumble is on offer too, and still
  // no knock plays.
  const Case cases[] = {
      {"our sine", true, SDL_HAPTIC_SINE | SDL_HAPTIC_AUTOCENTER, 4, {}, true, "our sine",
       "autocentre"},
      {"SDL's rumble", true, SDL_HAPTIC_SPRING, 4, {true}, true, "SDL's rumble", "spring"},
      {"plain rumble", true, 0, 4, {false}, true, "plain rumble", "none"},
      {"plain rumble without haptics", false, 0, 4, {}, true, "plain rumble", "none"},
      {"nothing", false, 0, 4, {}, false, "none (no force feedback here)", "none"},
      {"the spring's one effect", true, SDL_HAPTIC_SINE | SDL_HAPTIC_SPRING, 1, {}, true,
       "none (the centring force has the wheel's one effect)", "spring"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the whole script, so nothing set for one row reaches the next.
    haptics_.script = {c.haptic, nullptr, c.features, c.max_playing, c.rumble_inits, {}};
    VirtualWheel w;
    w.rumble = c.plain_rumble;
    const Attached attached = Attach(w);
    OpenQuietly();
    testing::internal::CaptureStderr();
    SetMenuOpen(true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("[wheel] menu opened: knocks by ") + c.road + " (0 so far); centring " +
                  c.centring +
                  " at 50%; Force Feedback 100%; range 360, response 1.00, deadzone 0.00\n");
    wheel::Close();
    Detach(attached);
    Drain();
  }

  // While a knock plays, and after the wheel opens again (every count starts afresh).
  OpenWith(SDL_HAPTIC_SINE);
  // A range of 0 is written as "All" in the line.
  settings::Set(ids::kSteeringRange, 0);
  PlayKnock(65535, 0, true);
  Pass(65535, 0);
  testing::internal::CaptureStderr();
  SetMenuOpen(false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[wheel] menu closed: knocks by our sine (1 so far, one playing); centring none at "
            "50%; Force Feedback 100%; range All, response 1.00, deadzone 0.00\n");
  testing::internal::CaptureStderr();
  // The capture already runs, so a menu line written without a wheel would be caught; opening
  // writes lines of its own, and therefore only the last one is compared.
  wheel::CloseDevice();
  SetMenuOpen(true);  // no wheel: no line
  wheel::Open();
  SetMenuOpen(true);
  const std::vector<std::string> lines = Lines(testing::internal::GetCapturedStderr());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "[wheel] menu opened: knocks by our sine (0 so far); centring none at 50%; Force "
            "Feedback 100%; range All, response 1.00, deadzone 0.00");
}

}  // namespace
}  // namespace wheel
