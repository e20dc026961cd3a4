// The live command file and the live input file, read again as they change.
#include "user/live_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/platform/temp_folder.h"
#include "tests/user/sdl_joysticks.h"

namespace input {
namespace {

// The temporary stream closes at the end of the statement, so the text and the new file size are
// in place before the next read.
void Append(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::app | std::ios::binary) << text;
}

void Rewrite(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::trunc | std::ios::binary) << text;
}

class LiveCommands : public input_test::SdlJoysticks {
 protected:
  // Returns what this one read printed to stderr; an empty string means it had nothing to report.
  // The time is passed in, so no test waits.
  std::string Read(double now) {
    testing::internal::CaptureStderr();
    ReadLiveCommands(file_, VirtualPads(), now);
    return testing::internal::GetCapturedStderr();
  }
  // Only the path is set here. The file doesn't exist until a test appends to it.
  LiveCommands() { file_.path = (folder_ / "live.txt").string(); }
  TempFolder folder_;
  LiveCommandFile file_;
};

TEST_F(LiveCommands, AnAppendedLineTapsItsPadAtOnce) {
  ASSERT_TRUE(AttachVirtualPad(Pad(2)));
  Append(folder_ / "live.txt", "2:START\n");
  EXPECT_EQ(Read(12.34), "[input] DFMNW_VIRTUAL_PAD_LIVE at 12.3 s: pad 2: START\n");
  // The line had no time of its own, so its press is due at the time of the read and a pass at
  // that same 12.34 plays it. texts is indexed from 0, so pad 2 is entry 1.
  VirtualPadPass pass = ApplyVirtualPadSteps(VirtualPads(), 12.34);
  EXPECT_EQ(pass.texts[1], "START down");
  ASSERT_TRUE(pass.update_joysticks);
  // SDL reports a virtual joystick's new button state only after an update.
  SDL_JoystickUpdate();
  EXPECT_EQ(SDL_JoystickGetButton(Pad(2).joystick, 6), 1);
  EXPECT_EQ(ApplyVirtualPadSteps(VirtualPads(), 12.5).texts[1], "START up");
}

TEST_F(LiveCommands, LaterItemsNeedTheirOwnTimesAndJoinThePendingSteps) {
  ParseVirtualPadScript("20:B=1,30:B=0", Pad(1));
  ApplyVirtualPadSteps(VirtualPads(), 5);  // nothing due yet
  // The leading "1:" is the pad, not a time. X=1 therefore takes the time of the read, 10, while
  // X=0 keeps its 25, and the merged order is 10, 20, 25, 30.
  Append(folder_ / "live.txt", "1:X=1,25:X=0\n");
  Read(10);
  ASSERT_EQ(Pad(1).steps.size(), 4u);
  const char* order[] = {"X down", "B down", "X up", "B up"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Pad(1).steps[i].text, order[i]);
  EXPECT_DOUBLE_EQ(Pad(1).steps[0].time, 10);
}

TEST_F(LiveCommands, OnlyCompleteNewLinesAct) {
  Append(folder_ / "live.txt", "\n5:START\n1:A");  // the last line has no line feed yet
  EXPECT_EQ(Read(1), "[input] DFMNW_VIRTUAL_PAD_LIVE: no pad in \"5:START\"\n");
  EXPECT_TRUE(Pad(1).steps.empty());
  EXPECT_EQ(Read(1.5), "");  // unchanged size: not read again
  // The line feed alone completes "1:A", which the next read then takes from its beginning.
  Append(folder_ / "live.txt", "\n");
  EXPECT_EQ(Read(2), "[input] DFMNW_VIRTUAL_PAD_LIVE at 2.0 s: pad 1: A\n");
  Append(folder_ / "live.txt", "x:A\n0:A\n3:LX=1\n");
  EXPECT_EQ(Read(3),
            "[input] DFMNW_VIRTUAL_PAD_LIVE: no pad in \"x:A\"\n"
            "[input] DFMNW_VIRTUAL_PAD_LIVE: no pad in \"0:A\"\n"
            "[input] DFMNW_VIRTUAL_PAD_LIVE at 3.0 s: pad 3: LX=1\n");
  // A tap is two steps, down and up. Four would mean the line had been taken again when the file
  // grew. Pad 1 isn't attached here: steps queue up all the same.
  EXPECT_EQ(Pad(1).steps.size(), 2u);  // the A tap, once
  ASSERT_EQ(Pad(3).steps.size(), 1u);
  EXPECT_EQ(Pad(3).steps[0].text, "LX=1");
}

// A missing file is silent, and once it appears its content counts as new from the first byte.
TEST_F(LiveCommands, AMissingFileIsPassedOverUntilItAppears) {
  EXPECT_EQ(Read(1), "");
  Append(folder_ / "live.txt", "4:Y\n");
  EXPECT_EQ(Read(2), "[input] DFMNW_VIRTUAL_PAD_LIVE at 2.0 s: pad 4: Y\n");
}

TEST(LiveInputLine, TokensSetTheirValues) {
  struct Case {
    const char* line;
    LiveInputValues values;
  };
  // The helpers leave the other fields at their defaults, so the comparison also catches a token
  // that sets something it shouldn't.
  auto stick = [](int16_t lx, bool lx_set, int16_t ly, bool ly_set) {
    LiveInputValues v;
    v.lx = lx;
    v.lx_set = lx_set;
    v.ly = ly;
    v.ly_set = ly_set;
    return v;
  };
  auto triggers = [](uint8_t lt, uint8_t rt) {
    LiveInputValues v;
    v.left_trigger = lt;
    v.right_trigger = rt;
    return v;
  };
  auto buttons = [](uint16_t bits) {
    LiveInputValues v;
    v.buttons = bits;
    return v;
  };
  LiveInputValues both = stick(-32767, true, 0, false);
  both.buttons = 0x1010;
  // Sticks truncate (0.5 * 32767 = 16383.5 gives 16383) but triggers round (0.5 * 255 = 127.5
  // gives 128). NaN becomes 0 yet still counts as set. Unknown and empty button names are skipped,
  // and a second BTN adds to the first: 0x1000 | 0x2000 | 0x8000 = 0xB000.
  const Case cases[] = {
      {"LX=-1 BTN=A,START", both},
      {"LX=1.00000005\tLY=-2\r\n", stick(32767, true, -32767, true)},
      {"LX=1.0000001 LY=0.5", stick(32767, true, 16383, true)},  // truncated
      {"LY=0", stick(0, false, 0, true)},
      {"LX=nan LY=-inf", stick(0, true, -32767, true)},
      {"LT=0.5 RT=2", triggers(128, 255)},
      {"LT=-1 RT=0.001", triggers(0, 0)},
      {"BTN=A,Q,,B BTN=Y", buttons(0xB000)},
      {"lx=1 =1 LX BTN", LiveInputValues()},  // case-sensitive keys; tokens without a key
      {"", LiveInputValues()},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseLiveInputLine(c.line), c.values) << c.line;
}

TEST(LiveInputLine, TheValuesLieOverTheRealPad) {
  PadState state;
  state.buttons = 0x0100;
  state.left_trigger = 50;
  state.right_trigger = 250;
  state.lx = 1234;
  state.ly = 4321;
  // Buttons are joined, 0x0100 | 0x1010 = 0x1110. Triggers take the larger value: 0.4 * 255 = 102
  // beats 50 but not 250.
  ApplyLiveInput(ParseLiveInputLine("LX=-1 BTN=A,START LT=0.4 RT=0.4"), state);
  EXPECT_EQ(state.buttons, 0x1110);
  EXPECT_EQ(state.left_trigger, 102);
  EXPECT_EQ(state.right_trigger, 250);
  EXPECT_EQ(state.lx, -32767);
  EXPECT_EQ(state.ly, 4321);  // not set: the pad's own
}

class LiveInput : public testing::Test {
 protected:
  bool Read() { return ReadLiveInputFile(file_, stored_); }
  // Fixed times make a change of write time certain, however coarse the file system's clock is.
  void SetWriteTime(long seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);
  }
  LiveInput() { file_.path = path_.string(); }
  TempFolder folder_;
  // Must stay declared after folder_, since members are initialised in order of declaration and
  // this one uses it.
  std::filesystem::path path_ = folder_ / "input.txt";
  LiveInputFile file_;
  LiveInputValues stored_;
};

TEST_F(LiveInput, TheFileIsReadWhenItsSizeOrWriteTimeChanges) {
  EXPECT_FALSE(Read());  // not there yet
  Rewrite(path_, "LX=-1 BTN=A,START\nLY=1\n");
  SetWriteTime(1000);
  ASSERT_TRUE(Read());
  EXPECT_EQ(stored_.lx, -32767);
  EXPECT_EQ(stored_.buttons, 0x1010);
  EXPECT_FALSE(stored_.ly_set);  // only the first line counts

  // Cleared so that a read which wrongly took the file again would show up in the values.
  stored_ = LiveInputValues();
  EXPECT_FALSE(Read());  // unchanged size and time: not read again
  EXPECT_EQ(stored_, LiveInputValues());

  Rewrite(path_, "LX=+1 BTN=B,START\nLY=1\n");  // the same size, another time
  SetWriteTime(2000);
  ASSERT_TRUE(Read());
  EXPECT_EQ(stored_.lx, 32767);
  EXPECT_EQ(stored_.buttons, 0x2010);

  Rewrite(path_, "");  // empty: the values stay
  EXPECT_FALSE(Read());
  EXPECT_EQ(stored_.buttons, 0x2010);

  // The whole struct is compared, so the LX of 32767 and the buttons from the earlier reading must
  // be gone.
  Rewrite(path_, "BTN=X\n");  // a new reading starts from zero
  ASSERT_TRUE(Read());
  EXPECT_EQ(stored_, ParseLiveInputLine("BTN=X"));
}

TEST_F(LiveInput, OnlyTheFirst511CharactersOfTheFirstLineCount) {
  Rewrite(path_, "BTN=A " + std::string(505, ' ') + "LX=1\n");  // LX begins at 511
  ASSERT_TRUE(Read());
  EXPECT_EQ(stored_.buttons, 0x1000);
  EXPECT_FALSE(stored_.lx_set);
  // 6 + 501 characters put "LX=1" at 507-510, the last four that count.
  Rewrite(path_, "BTN=A " + std::string(501, ' ') + "LX=1\n");  // LX ends at 510
  SetWriteTime(3000);
  ASSERT_TRUE(Read());
  EXPECT_TRUE(stored_.lx_set);
  EXPECT_EQ(stored_.lx, 32767);
}

}  // namespace
}  // namespace input
