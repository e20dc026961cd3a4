// Light trails: the two older slots of a car's ring filled from its history by game time, at
// 30 and 60 fps, a car's first write, a jump back, an unexpected ring write and the switch.
// The game time is given; the copy routine is the sample's 64-byte copy.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "patches/light_trails.h"
#include "runtime/cpu/guest_code.h"
#include "runtime/kernel/guest_memory.h"
#include "sample/title/patch_points.h"
#include "tests/support/stderr_capture.h"

namespace {

constexpr uint32_t kCars = sample::kScratch + 0x8000;  // car records 0x400 apart
constexpr uint32_t kFrame = sample::kScratch + 0xA000;  // the caller's frame
constexpr uint32_t kEntry = sample::kScratch + 0xA100;  // the new entry
constexpr uint32_t kSixtyFps = 1'092'267;               // 16.16 ms
constexpr uint32_t kThirtyFps = 2'184'533;
constexpr const char* kWorkingLine =
    "[trails] nitrous light trails at the 360's length: the car's ring holds it now and 33.3 and "
    "66.7 ms of game time ago, as at the console's 30 fps (DFMNW_LIGHT_TRAILS=0: the game's last "
    "two frames)\n";

double g_now_ms = 0;
double Now() { return g_now_ms; }

uint8_t* Base() { return kernel::g_guest_memory.base; }
uint32_t Car(int k) { return kCars + 0x400 * k; }

float FloatAt(uint32_t address) {
  const uint32_t bits = ppc::LoadBig<uint32_t>(Base(), address);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}
void StoreFloat(uint32_t address, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  ppc::StoreBig<uint32_t>(Base(), address, bits);
}

// What a frame writes: the entry's every word and the point carry the frame's number.
struct Slot {
  uint32_t entry_word;
  float x;
};
Slot SlotOf(uint32_t car, uint32_t slot) {
  const uint32_t entry = car + patches::kTrailEntries + 64 * slot;
  for (uint32_t w = 4; w < 64; w += 4)
    EXPECT_EQ(ppc::LoadBig<uint32_t>(Base(), entry + w), ppc::LoadBig<uint32_t>(Base(), entry)) << w;
  return {ppc::LoadBig<uint32_t>(Base(), entry), FloatAt(car + patches::kTrailPoints + 16 * slot)};
}

class Trails : public ::testing::Test {
 protected:
  void SetUp() override {
    patches::ApplyTrailSwitch(nullptr);
    patches::SetTrailGameTimeForTesting(Now);
    g_now_ms = 0;
    std::memset(Base() + kCars, 0, 0x2000);
    for (int k = 0; k < 8; ++k) ppc::StoreBig<uint16_t>(Base(), Car(k) + patches::kTrailRingSize, 3);
  }
  void TearDown() override {
    patches::SetTrailGameTimeForTesting(nullptr);
    patches::ApplyTrailSwitch(nullptr);
  }
  // The game's car update for one frame: the newest entry into slot i, then the index moves on.
  static void Frame(uint32_t car, uint32_t number, uint64_t caller = patches::kTrailRingCaller) {
    const uint32_t i = ppc::LoadBig<uint16_t>(Base(), car + patches::kTrailRingIndex);
    for (uint32_t w = 0; w < 64; w += 4) ppc::StoreBig<uint32_t>(Base(), kEntry + w, number);
    StoreFloat(kFrame + patches::kTrailFramePoint, static_cast<float>(number));
    StoreFloat(kFrame + patches::kTrailFramePoint + 4, 1);
    StoreFloat(kFrame + patches::kTrailFramePoint + 8, 2);
    PPCContext ctx{};
    ctx.lr = caller;
    ctx.r1.u64 = kFrame;
    ctx.r30.u64 = car;
    ctx.r3.u64 = car + patches::kTrailEntries + 64 * i;
    ctx.r4.u64 = kEntry;
    sub_8216DB60(ctx, Base());
    EXPECT_EQ(SlotOf(car, i).entry_word, number) << "the game's copy ran";
    StoreFloat(car + patches::kTrailPoints + 16 * i, static_cast<float>(number));  // as the game does
    ppc::StoreBig<uint16_t>(Base(), car + patches::kTrailRingIndex, (i + 1) % 3);
  }
};

TEST_F(Trails, OlderSlotsFollowGameTime) {
  struct Case {
    const char* name;
    uint32_t step;       // 16.16 ms a frame
    uint32_t frames_ago;  // what slot (i + 2) mod 3 holds; (i + 1) mod 3 holds twice as many
  };
  const Case cases[] = {{"30 fps: the ring as the game writes it", kThirtyFps, 1},
                        {"60 fps: two and four frames before", kSixtyFps, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const uint32_t car = Car(1);
    for (uint32_t n = 1; n <= 12; ++n) {
      g_now_ms = (n - 1) * (c.step / 65536.0);
      const uint32_t i = ppc::LoadBig<uint16_t>(Base(), car + patches::kTrailRingIndex);
      Frame(car, n);
      if (n <= 2 * c.frames_ago) continue;
      const Slot first = SlotOf(car, (i + 2) % 3), second = SlotOf(car, (i + 1) % 3);
      EXPECT_EQ(first.entry_word, n - c.frames_ago) << n;
      EXPECT_NEAR(first.x, n - c.frames_ago, 1e-3) << n;
      EXPECT_EQ(second.entry_word, n - 2 * c.frames_ago) << n;
      EXPECT_NEAR(second.x, n - 2 * c.frames_ago, 1e-3) << n;
    }
  }
}

TEST_F(Trails, BetweenFramesThePointIsInterpolatedAndTheEntryIsTheNearer) {
  // Frames 25 ms apart: 33.3 ms ago lies a third of the way from frame 1 to frame 2 (seen from
  // frame 3 at 50 ms: 16.7 ms), and 66.7 ms ago before the oldest.
  const uint32_t car = Car(2);
  for (uint32_t n = 1; n <= 3; ++n) {
    g_now_ms = (n - 1) * 25.0;
    Frame(car, n);
  }
  // The third frame wrote slot 2; slot 1 holds the sample at 16.7 ms, slot 0 nothing new.
  const Slot first = SlotOf(car, 1);
  EXPECT_EQ(first.entry_word, 2u);  // f = 0.667: the newer neighbour's entry
  EXPECT_NEAR(first.x, 1 + 16.666666 / 25.0, 1e-4);
  EXPECT_EQ(SlotOf(car, 0).entry_word, 1u);  // the game's own write of frame 1
}

TEST_F(Trails, AFirstWriteOrAJumpBackWritesNothingOlder) {
  const uint32_t car = Car(3);
  test_support::StderrCapture capture;
  g_now_ms = 500;
  Frame(car, 7);
  EXPECT_EQ(SlotOf(car, 1).entry_word, 0u);
  EXPECT_EQ(SlotOf(car, 2).entry_word, 0u);
  for (uint32_t n = 8; n <= 12; ++n) {
    g_now_ms += 33.333328;
    Frame(car, n);
  }
  EXPECT_EQ(capture.Take(), kWorkingLine);
  // A restart: the game time jumps back, so the history is empty again and only the copy runs.
  g_now_ms = 100;
  const uint32_t i = ppc::LoadBig<uint16_t>(Base(), car + patches::kTrailRingIndex);
  const Slot before_first = SlotOf(car, (i + 2) % 3), before_second = SlotOf(car, (i + 1) % 3);
  Frame(car, 40);
  EXPECT_EQ(SlotOf(car, (i + 2) % 3).entry_word, before_first.entry_word);
  EXPECT_EQ(SlotOf(car, (i + 1) % 3).entry_word, before_second.entry_word);
  // A gap of more than 250 ms does the same.
  g_now_ms = 400;
  Frame(car, 41);
  const uint32_t j = (i + 1) % 3;
  EXPECT_EQ(SlotOf(car, (j + 2) % 3).entry_word, 40u);  // the game's write, not a sample
  EXPECT_EQ(capture.Take(), "");  // the line is printed once
}

TEST_F(Trails, UnexpectedRingWritesAreLeftAlone) {
  struct Case {
    const char* name;
    uint16_t index;
    uint16_t size;
    int32_t destination_off;  // from the slot the index names
  };
  const Case cases[] = {{"index 3", 3, 3, 0}, {"size 4", 0, 4, 0}, {"another destination", 1, 3, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const uint32_t car = Car(4);
    for (uint32_t n = 1; n <= 6; ++n) {  // a history that would fill the slots
      g_now_ms = (n - 1) * (kSixtyFps / 65536.0);
      Frame(car, n);
    }
    const uint32_t written = SlotOf(car, 0).entry_word;
    ppc::StoreBig<uint16_t>(Base(), car + patches::kTrailRingIndex, c.index);
    ppc::StoreBig<uint16_t>(Base(), car + patches::kTrailRingSize, c.size);
    const uint32_t destination = car + patches::kTrailEntries + 64 * (c.index % 3) + c.destination_off;
    char line[200];
    std::snprintf(line, sizeof line,
                  "[trails] unexpected ring write (info %08X index %u size %u destination %08X): "
                  "trails left as the game draws them\n",
                  car, c.index, c.size, destination);
    test_support::StderrCapture capture;
    for (int again = 0; again < 2; ++again) {
      g_now_ms += 16.666;
      for (uint32_t w = 0; w < 64; w += 4) ppc::StoreBig<uint32_t>(Base(), kEntry + w, 99);
      PPCContext ctx{};
      ctx.lr = patches::kTrailRingCaller;
      ctx.r1.u64 = kFrame;
      ctx.r30.u64 = car;
      ctx.r3.u64 = destination;
      ctx.r4.u64 = kEntry;
      sub_8216DB60(ctx, Base());
      EXPECT_EQ(ppc::LoadBig<uint32_t>(Base(), destination), 99u) << "the game's copy ran";
    }
    EXPECT_EQ(capture.Take(), line);  // once
    if (c.destination_off != 0) {
      EXPECT_EQ(SlotOf(car, 0).entry_word, written);
    }
  }
}

TEST_F(Trails, OtherCallersAndTheSwitchOffRunOnlyTheCopy) {
  struct Case {
    const char* name;
    const char* value;
    uint64_t caller;
  };
  const Case cases[] = {{"another caller", nullptr, 0x821B0104},
                        {"DFMNW_LIGHT_TRAILS=0", "0", patches::kTrailRingCaller},
                        {"DFMNW_LIGHT_TRAILS=0ff", "0ff", patches::kTrailRingCaller}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    test_support::StderrCapture capture;
    patches::ApplyTrailSwitch(c.value);
    const uint32_t car = Car(5);
    for (uint32_t n = 1; n <= 9; ++n) {
      g_now_ms = (n - 1) * (kSixtyFps / 65536.0);
      Frame(car, n, c.caller);
    }
    // The ring holds the game's last three frames only.
    EXPECT_EQ(SlotOf(car, 0).entry_word, 7u);
    EXPECT_EQ(SlotOf(car, 1).entry_word, 8u);
    EXPECT_EQ(SlotOf(car, 2).entry_word, 9u);
    const bool off = c.value != nullptr && c.value[0] == '0';
    EXPECT_EQ(capture.Take(),
              off ? "[trails] DFMNW_LIGHT_TRAILS=0: nitrous light trails as the game draws them at "
                    "this frame rate (the last two frames: half the 360's length at 60 fps)\n"
                  : "");
  }
}

TEST_F(Trails, CarsKeepTheirOwnHistories) {
  // Eight cars written in turn each see their own frames, and a car idle for over a second of
  // game time starts again.
  for (uint32_t n = 1; n <= 8; ++n) {
    g_now_ms = (n - 1) * (kSixtyFps / 65536.0);
    for (int k = 0; k < 8; ++k) Frame(Car(k), 100 * k + n);
  }
  for (int k = 0; k < 8; ++k) {
    const uint32_t i = ppc::LoadBig<uint16_t>(Base(), Car(k) + patches::kTrailRingIndex);
    // The last write went into slot i - 1; its older slots hold frames 6 and 4.
    const uint32_t last = (i + 2) % 3;
    EXPECT_EQ(SlotOf(Car(k), (last + 2) % 3).entry_word, 100u * k + 6) << k;
    EXPECT_EQ(SlotOf(Car(k), (last + 1) % 3).entry_word, 100u * k + 4) << k;
  }
}

}  // namespace
