// The split-screen switch: DFMNW_SPLIT_SCREEN read before main, and whether the game has split
// screen on, which follows its byte while allowed and is false before guest memory exists.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "patches/split_screen.h"
#include "runtime/kernel/guest_memory.h"
#include "tests/support/self_child.h"

namespace {

constexpr const char* kOffLine =
    "[split] DFMNW_SPLIT_SCREEN=0: one controller only, and no split-screen cut in the renderer "
    "(Kelvane v0.1.1)\n";

struct SplitByte {
  explicit SplitByte(uint8_t value) { kernel::g_guest_memory.base[patches::kSplitScreenByte] = value; }
  ~SplitByte() { kernel::g_guest_memory.base[patches::kSplitScreenByte] = 0; }
};

// Run in a child with the switch set: prints what it finds, with the game's byte set.
TEST(PatchesSplitChild, DISABLED_Report) {
  SplitByte set(1);
  std::printf("allowed=%d on=%d\n", patches::IsSplitScreenAllowed(), patches::IsSplitScreenOn());
}

TEST(PatchesSplit, TheSwitchIsReadBeforeMain) {
  struct Case {
    const char* value;  // null: not set
    bool allowed;
  };
  const Case cases[] = {{nullptr, true}, {"0", false}, {"0ff", false}, {"1", true}, {"", true}, {"no", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(not set)");
    test_support::ChildOutput child =
        test_support::RunSelf("PatchesSplitChild.DISABLED_Report", {{"DFMNW_SPLIT_SCREEN", c.value}});
    EXPECT_EQ(child.status, 0) << child.text;
    EXPECT_NE(child.text.find(c.allowed ? "allowed=1 on=1\n" : "allowed=0 on=0\n"), std::string::npos)
        << child.text;
    EXPECT_EQ(child.text.find(kOffLine) != std::string::npos, !c.allowed) << child.text;
  }
}

TEST(PatchesSplit, FollowsTheGameByteWhileAllowed) {
  ASSERT_TRUE(patches::IsSplitScreenAllowed());
  EXPECT_FALSE(patches::IsSplitScreenOn());
  for (uint8_t value : {1, 2, 0x80, 0xFF}) {
    SplitByte set(value);
    EXPECT_TRUE(patches::IsSplitScreenOn()) << int{value};
    EXPECT_TRUE(patches::IsSplitScreenOnAt(kernel::g_guest_memory.base));
  }
  EXPECT_FALSE(patches::IsSplitScreenOn());
}

TEST(PatchesSplit, OffBeforeGuestMemoryExists) { EXPECT_FALSE(patches::IsSplitScreenOnAt(nullptr)); }

}  // namespace
