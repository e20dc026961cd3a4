// Controller layouts: the repair of colliding choices, the per-thread cache and when it is
// re-read, the one in-use line whatever the threads, the log switch, the game's name hash
// against lookup2 as published, the game's input names, and guest allocations.

#include <gtest/gtest.h>

#include <barrier>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "patches/controller_layout.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/runtime_heaps.h"
#include "settings/store.h"
#include "settings/testing.h"
#include "tests/support/scoped_env.h"
#include "tests/support/stderr_capture.h"

namespace {

using patches::Layout;

// The whole line with its newline, so a message that only starts the same way isn't counted.
constexpr const char* kInUseLine = "[controller] a layout of Settings > Controls > Controller is in use\n";

// Each search resumes one character after the last match, so overlapping matches would count too.
size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// The settings store and the layout state, with its "seen" latch, outlive a single test. Both are
// reset before and after each one, so no test starts from another's choice.
class Layouts : public ::testing::Test {
 protected:
  void SetUp() override {
    settings::ResetForTesting();
    patches::ResetLayoutForTesting();
  }
  void TearDown() override {
    settings::ResetForTesting();
    patches::ResetLayoutForTesting();
  }
  // CurrentLayout as a new game thread sees it.
  static patches::LayoutCache OnNewThread() {
    patches::LayoutCache seen;
    // A thread that has never called CurrentLayout holds no cached layout, so this gives the
    // settings as they are now. The join comes before the return, which makes writing `seen` by
    // reference sound.
    std::thread([&] { seen = patches::CurrentLayout(); }).join();
    return seen;
  }
};

TEST_F(Layouts, TheDefaultSettingsGiveTheDefaultLayoutNotInUseAndNoLine) {
  test_support::StderrCapture capture;
  settings::GetValue(108);  // the store filled, as start-up does
  const patches::LayoutCache cache = OnNewThread();
  // Entry i belongs to setting 108 + i: Accelerate is 108 and entry 0, and setting 115 is entry 7
  // with default 5. The default leaves inputs 8, 9, 12 and 13 unused.
  EXPECT_EQ(cache.layout, (Layout{7, 6, 0, 1, 2, 10, 11, 5, 4, 3, 18, 14, 16, 17, 15}));
  EXPECT_FALSE(cache.in_use);
  EXPECT_FALSE(patches::IsLayoutInUse());
  EXPECT_FALSE(patches::WasLayoutSeen());
  // Looks for the tag alone, so no controller line of any wording passes, while other output on
  // stderr doesn't matter.
  EXPECT_EQ(capture.Take().find("[controller]"), std::string::npos);
}

TEST_F(Layouts, CollidingChoicesAreRepairedRowByRow) {
  struct Case {
    const char* name;
    Layout given;
    Layout repaired;
  };
  // A valid choice stays with the first row that makes it, even when a row further up still needs
  // repair. In the first case row 4 can't have 2, and 3, 4 and 5 belong to later rows, so it gets
  // 7. With every row on 0, row 1 gets its default 6, rows 2 to 4 find theirs taken and get 1, 2
  // and 3, and row 9, whose 3 is gone by then, gets 7.
  const Case cases[] = {
      {"X on Accelerate keeps X there; Vantrel, whose X is taken, gets the lowest free RT",
       {2, 6, 0, 1, 2, 10, 11, 5, 4, 3, 18, 14, 16, 17, 15},
       {2, 6, 0, 1, 7, 10, 11, 5, 4, 3, 18, 14, 16, 17, 15}},
      {"every row on A: Accelerate keeps it and the collisions ripple",
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {0, 6, 1, 2, 3, 10, 11, 5, 4, 7, 18, 14, 16, 17, 15}},
      {"a choice above 18 is repaired like a duplicate: its default when free",
       {7, 6, 0, 1, 2, 25, 11, 5, 4, 3, 18, 14, 16, 17, 15},
       {7, 6, 0, 1, 2, 10, 11, 5, 4, 3, 18, 14, 16, 17, 15}},
      {"a choice above 18 whose default is taken: the lowest free input",
       {1, 6, 0, 200, 2, 10, 11, 5, 4, 3, 18, 14, 16, 17, 15},
       {1, 6, 0, 7, 2, 10, 11, 5, 4, 3, 18, 14, 16, 17, 15}},
      {"a valid layout stays as it is",
       {12, 13, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 18},
       {12, 13, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 18}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(patches::ResolveLayout(c.given), c.repaired);
    EXPECT_TRUE(patches::IsValidLayout(c.repaired));
    // A layout counts as valid exactly when the repair would change nothing, so the two functions
    // have to agree on every case.
    EXPECT_EQ(patches::IsValidLayout(c.given), c.given == c.repaired);
  }
}

TEST_F(Layouts, ASettingSetOnAnotherThreadIsSeenAtTheNextCallAndNotBeforeTheCountMoves) {
  test_support::StderrCapture capture;
  settings::GetValue(108);
  constexpr int kGameThreads = 3;
  // Each game thread reads, then the value in force changes without the count, then the
  // count moves through a Set made on another thread; each reads after every step.
  std::barrier step(kGameThreads + 1);
  // Sized before the threads start and never resized; each thread appends only to its own inner
  // vector, so no lock is needed. The main thread reads them after the joins.
  std::vector<std::vector<patches::LayoutCache>> seen(kGameThreads);
  std::vector<std::thread> games;
  for (int g = 0; g < kGameThreads; ++g)
    games.emplace_back([&, g] {
      // Two arrivals per read: the first tells the main thread that all have read, the second
      // holds them until the setting has changed. The main thread must therefore arrive six times
      // for three reads, or the joins would never return.
      for (int read = 0; read < 3; ++read) {
        seen[g].push_back(patches::CurrentLayout());
        step.arrive_and_wait();  // read done
        step.arrive_and_wait();  // the next change made
      }
    });
  step.arrive_and_wait();
  // Writes the value behind Set's back. A cache that compared values instead of the change count
  // would show it at the second read.
  settings::detail::g_readable.in_force[108].store(0);  // Accelerate on A, the count not moved
  step.arrive_and_wait();
  step.arrive_and_wait();
  // The value in force is already 0 here, yet Set must still report Applied and move the count, as
  // the third read depends on it.
  std::thread([] { ASSERT_EQ(settings::Set(108, 0), settings::SetResult::Applied); }).join();
  step.arrive_and_wait();
  step.arrive_and_wait();
  // Nothing changes after the third read; this arrival only lets the threads finish.
  step.arrive_and_wait();
  for (std::thread& game : games) game.join();
  for (int g = 0; g < kGameThreads; ++g) {
    SCOPED_TRACE(g);
    ASSERT_EQ(seen[g].size(), 3u);
    EXPECT_FALSE(seen[g][0].in_use);
    EXPECT_FALSE(seen[g][1].in_use) << "re-read although the change count didn't move";
    EXPECT_TRUE(seen[g][2].in_use);
    EXPECT_EQ(seen[g][2].layout[0], 0);
    // Handbrake's default is 0, which Accelerate now holds. Inputs 1 to 6 belong to other rows,
    // and 7 is the one Accelerate gave up.
    EXPECT_EQ(seen[g][2].layout[2], 7) << "Handbrake's A taken: the lowest free input";
    EXPECT_EQ(seen[g][2].change_count, settings::GetChangeCount());
  }
  EXPECT_TRUE(patches::IsLayoutInUse());
  EXPECT_TRUE(patches::ArePatchesActive());
}

TEST_F(Layouts, TheInUseLineIsWrittenOncePerProcessWhateverTheThreads) {
  test_support::StderrCapture capture;
  ASSERT_EQ(settings::Set(108, 0), settings::SetResult::Applied);
  std::vector<std::thread> threads;
  std::atomic<int> in_use{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      // Eight threads with 100 reads each give 800 only if every read, the first on each thread
      // included, sees the layout in use.
      for (int n = 0; n < 100; ++n) in_use += patches::CurrentLayout().in_use ? 1 : 0;
    });
  for (std::thread& t : threads) t.join();
  ASSERT_EQ(settings::Set(109, 0), settings::SetResult::Applied);  // another layout later
  OnNewThread();
  EXPECT_EQ(in_use.load(), 800);
  EXPECT_EQ(Count(capture.Take(), kInUseLine), 1u);
  EXPECT_TRUE(patches::WasLayoutSeen());
}

TEST_F(Layouts, BackToTheDefaultClearsTheFlagsButNotTheLatch) {
  // Input 12 is unused by the default layout, so this choice collides with nothing and needs no
  // repair.
  settings::Set(115, 12);
  EXPECT_TRUE(OnNewThread().in_use);
  settings::Set(115, 5);
  EXPECT_FALSE(OnNewThread().in_use);
  EXPECT_FALSE(patches::IsLayoutInUse());
  EXPECT_FALSE(patches::ArePatchesActive());
  EXPECT_TRUE(patches::WasLayoutSeen());
}

TEST_F(Layouts, TheEnvironmentOverridesALayoutChoice) {
  test_support::ScopedEnv env("DFMNW_PAD_ACCELERATE", "a");
  // SetUp reset the store before the variable existed. It is emptied again here and refilled by
  // the next line, so that the override is picked up.
  settings::ResetForTesting();
  settings::GetValue(108);
  const patches::LayoutCache cache = OnNewThread();
  EXPECT_TRUE(cache.in_use);
  EXPECT_EQ(cache.layout[0], 0);
}

TEST(ControllerLog, TheSwitchGivesTheModeAndTheSplitLog) {
  struct Case {
    const char* value;
    int mode;
    bool split;
  };
  // The value is compared as text, not as a number: "0" is off, but "00" counts as any other word
  // and gives mode 1. "split" turns on the split log while the mode stays 0.
  const Case cases[] = {{nullptr, 0, false}, {"", 0, false}, {"0", 0, false}, {"split", 0, true},
                        {"all", 2, true},    {"1", 1, true},  {"yes", 1, true}, {"00", 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "unset");
    const patches::ControllerLog log = patches::ParseControllerLog(c.value);
    EXPECT_EQ(log.mode, c.mode);
    EXPECT_EQ(log.split, c.split);
  }
}

TEST(ControllerLog, TheProcessReadsItsEnvironmentOnce) {
  // Taken before the variable changes. The accessors must still give this result afterwards, which
  // needs the program to have read its environment before this test changes it.
  const patches::ControllerLog expected = patches::ParseControllerLog(std::getenv("DFMNW_CONTROLLER_LOG"));
  test_support::ScopedEnv changed("DFMNW_CONTROLLER_LOG", "all");
  EXPECT_EQ(patches::ControllerLogMode(), expected.mode);
  EXPECT_EQ(patches::SplitLogOn(), expected.split);
}

// lookup2 as Bob Jenkins published it (1996), byte by byte.
uint32_t ReferenceLookup2(const std::string& key, uint32_t initval) {
  // Each step uses the values the step before has just changed, so their order is part of the
  // hash. The subtractions wrap modulo 2^32.
  auto mix = [](uint32_t& a, uint32_t& b, uint32_t& c) {
    a -= b; a -= c; a ^= (c >> 13);
    b -= c; b -= a; b ^= (a << 8);
    c -= a; c -= b; c ^= (b >> 13);
    a -= b; a -= c; a ^= (c >> 12);
    b -= c; b -= a; b ^= (a << 16);
    c -= a; c -= b; c ^= (b >> 5);
    a -= b; a -= c; a ^= (c >> 3);
    b -= c; b -= a; b ^= (a << 10);
    c -= a; c -= b; c ^= (b >> 15);
  };
  // Unsigned, because a signed char would extend the sign of bytes from 0x80 up and change the
  // sums.
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  uint32_t len = static_cast<uint32_t>(key.size());
  uint32_t a = 0x9e3779b9, b = 0x9e3779b9, c = initval;
  while (len >= 12) {
    a += (k[0] + (uint32_t(k[1]) << 8) + (uint32_t(k[2]) << 16) + (uint32_t(k[3]) << 24));
    b += (k[4] + (uint32_t(k[5]) << 8) + (uint32_t(k[6]) << 16) + (uint32_t(k[7]) << 24));
    c += (k[8] + (uint32_t(k[9]) << 8) + (uint32_t(k[10]) << 16) + (uint32_t(k[11]) << 24));
    mix(a, b, c);
    k += 12;
    len -= 12;
  }
  // Adds the full key length, not the `len` left after the blocks. It goes into the low byte of c,
  // which is why the tail bytes k[8] to k[10] start at a shift of 8.
  c += static_cast<uint32_t>(key.size());
  // Enters at the number of bytes left and falls through to 1. A 13-byte key leaves one byte after
  // its block, so only k[0] is added, to a; with none left nothing is added, but the last mix
  // still runs.
  switch (len) {
    case 11: c += (uint32_t(k[10]) << 24); [[fallthrough]];
    case 10: c += (uint32_t(k[9]) << 16); [[fallthrough]];
    case 9: c += (uint32_t(k[8]) << 8); [[fallthrough]];
    case 8: b += (uint32_t(k[7]) << 24); [[fallthrough]];
    case 7: b += (uint32_t(k[6]) << 16); [[fallthrough]];
    case 6: b += (uint32_t(k[5]) << 8); [[fallthrough]];
    case 5: b += k[4]; [[fallthrough]];
    case 4: a += (uint32_t(k[3]) << 24); [[fallthrough]];
    case 3: a += (uint32_t(k[2]) << 16); [[fallthrough]];
    case 2: a += (uint32_t(k[1]) << 8); [[fallthrough]];
    case 1: a += k[0];
  }
  mix(a, b, c);
  return c;
}

TEST(ActionNameHash, MatchesLookup2ForEveryLengthAndGameName) {
  std::vector<std::string> keys;
  const std::string letters = "GAMEACTION_\xC3\xA9XYZ0123456789abcdef";
  // The lengths lie around the 12-byte block: empty, tail only, one block exactly, a block and a
  // tail, two blocks. From 12 on the keys also hold bytes above 0x7F.
  for (size_t length : {0, 1, 11, 12, 13, 24}) keys.push_back(letters.substr(0, length));
  for (const patches::LayoutAction& action : patches::kLayoutActions) keys.push_back(action.game_action);
  for (const patches::GameInput& input : patches::kGameInputs) keys.push_back(input.name);
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    // Two start values, so a hash that ignored its start value would fail.
    EXPECT_EQ(patches::HashActionName(key.data(), key.size(), 0xABCDEF00), ReferenceLookup2(key, 0xABCDEF00));
    EXPECT_EQ(patches::HashActionName(key.data(), key.size(), 0), ReferenceLookup2(key, 0));
  }
}

TEST(GameInputNames, EachNameIsFoundByItsHash) {
  for (const patches::GameInput& input : patches::kGameInputs) {
    const patches::GameInput* found = patches::GameInputName(patches::HashActionName(input.name));
    ASSERT_NE(found, nullptr) << input.name;
    // Comparing the names also catches two inputs with the same hash, since the lookup could
    // return only one of them.
    EXPECT_STREQ(found->name, input.name);
  }
  EXPECT_EQ(patches::GameInputName(patches::HashActionName("GAMEACTION_GAS")), nullptr);
  const patches::GameInput* ry = patches::GameInputName(patches::HashActionName("ARY_U"));
  ASSERT_NE(ry, nullptr);
  EXPECT_EQ(ry->kind, patches::GameInputKind::Axis);
  EXPECT_EQ(ry->axis, 3);
}

TEST(GuestAlloc, GivesAZeroedBlockOfTheRuntimeHeap) {
  kernel::InitRuntimeHeaps();
  const kernel::RuntimeHeapRanges ranges = kernel::RuntimeHeapRangesOf();
  for (size_t size : {size_t{0}, size_t{16}, size_t{768}}) {
    const uint32_t address = patches::GuestAlloc(size);
    EXPECT_GE(address, ranges.user_begin);
    EXPECT_LT(address, ranges.user_end);
    // A size of 0 checks no bytes, but its address must still lie within the heap's range.
    for (size_t i = 0; i < size; ++i) ASSERT_EQ(kernel::HostAddress(address)[i], 0) << i;
  }
}

TEST(GuestAllocDeathTest, AnExhaustedHeapStopsTheProgram) {
  kernel::InitRuntimeHeaps();
  // The statement runs in a child process, so the exhausted heap doesn't reach other tests. Each
  // size from 256 MB down to 1 byte is allocated until refused, which leaves no gap that could
  // serve the last 16 bytes. The parentheses are escaped because the expected text is a regular
  // expression.
  EXPECT_DEATH(
      {
        for (size_t size = size_t{1} << 28; size >= 1; size /= 2)
          while (kernel::RuntimeHeaps::Allocate(size) != nullptr) {
          }
        patches::GuestAlloc(16);
      },
      "IsInMemoryRange\\(host\\)");
}

}  // namespace
