// The controller imports called as the game calls them, on guest memory, over the state the
// per-frame update publishes (set here directly: no SDL).
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "runtime/kernel/import.h"
#include "tests/support/import_call.h"
#include "tests/support/stderr_capture.h"
#include "user/controller_imports.h"
#include "user/input.h"
#include "user/input_switches.h"
#include "user/live_files.h"
#include "user/script_time.h"

// Calls four XInput imports through CallImport with guest addresses as arguments, then checks the
// answer, the bytes in guest memory and the shared input state. A test first sets that state up:
// MarkReady or a connected player record decides who answers, Publish sets player 1's pad, and the
// switches add taps and live values. ReadUser or CallAll then runs the imports. The state is
// global to the process, so the fixture resets it around each test. Code here holds StateMutex
// only in short scopes that end before the next import call.
DFMNW_DECLARE_IMPORT(XamInputGetCapabilities)
DFMNW_DECLARE_IMPORT(XamInputGetState)
DFMNW_DECLARE_IMPORT(XamInputSetState)
DFMNW_DECLARE_IMPORT(XamInputGetKeystrokeEx)

namespace {

using test_support::CallImport;
using test_support::GuestScratch;

constexpr uint32_t kNotConnected = 1167;
// Not zero, so a field that an import cleared differs from one it never wrote.
constexpr uint8_t kFill = 0xCD;

uint8_t* Host(uint32_t address) { return kernel::HostAddress(address); }
uint16_t Big16(uint32_t address) { return kernel::LoadBig16(Host(address)); }

// A guest block filled with kFill, so an untouched record shows.
uint32_t FilledRecord(size_t size) {
  const uint32_t address = GuestScratch(size);
  std::memset(Host(address), kFill, size);
  return address;
}
// Means something only for bytes of a FilledRecord block. A write of kFill itself would go unseen.
bool Untouched(uint32_t address, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (Host(address)[i] != kFill) return false;
  }
  return true;
}

class ControllerImports : public ::testing::Test {
 protected:
  // Script time stands still at 10 s, so whether a tap is held depends only on its start and
  // duration.
  void SetUp() override {
    ASSERT_NE(kernel::g_guest_memory.base, nullptr);
    input::ResetForTesting();
    input::ReplaceSwitchesForTesting({});
    input::SetScriptSecondsForTesting(10.0);
    std::lock_guard lock(input::StateMutex);
    // TearDown has no line of its own for the live values, so what an earlier test laid here is
    // emptied before the next one.
    input::LiveInput() = {};
  }
  void TearDown() override {
    input::ReplaceSwitchesForTesting({});
    input::SetScriptSecondsForTesting(std::nullopt);
    input::ResetForTesting();
  }
  // The presses word is handed on as given; the menu flag is what stops taps and live values from
  // being laid over the pad.
  static void Publish(const input::PadState& pad, uint64_t presses = 0, bool menu = false) {
    input::PublishPlayer1(pad, presses, menu);
  }
  // A held by a tap now (script time 10 s) and a live input file with these values.
  static void UseTapOfAAndLiveFile(const input::LiveInputValues& values) {
    input::Switches switches;
    // Runs from 9.5 s to 10.5 s, so the fixed time of 10 s falls inside it.
    switches.taps.push_back({.start = 9.5, .buttons = input::kButtonA, .duration = 1});
    // Nothing has to be read from this path: naming a file turns live input on, and the values go
    // straight into LiveInput() below.
    switches.input_file = "/nonexistent/live-input";
    input::ReplaceSwitchesForTesting(switches);
    std::lock_guard lock(input::StateMutex);
    input::LiveInput() = values;
  }
  // Player 1 answers as users 0 and 255 once this is set. It takes StateMutex itself, so call it
  // without holding the lock.
  static void MarkReady() {
    std::lock_guard lock(input::StateMutex);
    input::Player1().ready = true;
  }
  // Player 1's state as XamInputGetState writes it: the answer, packet and buttons.
  struct Read {
    uint32_t result;
    uint32_t packet;
    uint16_t buttons;
  };
  // Reading is not passive: it can raise the user's packet number, replace the calling thread's
  // press word and log a connection change. How often a test calls this therefore matters. Packet
  // and buttons count only when the result is 0.
  static Read ReadUser(uint32_t user) {
    const uint32_t record = FilledRecord(input::kStateSize);
    const uint32_t result = CallImport(imports::XamInputGetState, {user, 0, record});
    return {result, test_support::GuestWord(record), Big16(record + 4)};
  }
};

// All three imports share one record, in this order, so the vibration call takes its speeds from
// whatever the state call left in the first four bytes. Use it for the answers, not to check
// stored rumble values.
uint32_t CallAll(uint32_t user, uint32_t& caps, uint32_t& state, uint32_t& vibration) {
  const uint32_t record = GuestScratch(32);
  caps = CallImport(imports::XamInputGetCapabilities, {user, 0, record});
  state = CallImport(imports::XamInputGetState, {user, 0, record});
  vibration = CallImport(imports::XamInputSetState, {user, 0, record});
  return record;
}

TEST_F(ControllerImports, Player1AnswersFromInitOrOnceTapsOrALiveFileExist) {
  struct Case {
    const char* name;
    bool ready;
    bool taps;
    bool live_file;
    uint32_t expected;
  };
  const Case cases[] = {
      {"nothing yet", false, false, false, kNotConnected},
      {"input started, no gamepad", true, false, false, 0},
      {"taps before the start", false, true, false, 0},
      {"a live input file before the start", false, false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the ready flag of the second case would still be set in the third and hide
    // whether taps alone are enough.
    input::ResetForTesting();
    input::Switches switches;
    // Starts at 100 s while the time is 10 s: no button is held yet, and the tap's mere presence
    // must make player 1 answer.
    if (c.taps) switches.taps.push_back({.start = 100, .buttons = input::kButtonA, .duration = 1});
    if (c.live_file) switches.input_file = "/nonexistent/live-input";
    input::ReplaceSwitchesForTesting(switches);
    if (c.ready) MarkReady();
    for (uint32_t user : {0u, 255u}) {
      uint32_t caps, state, vibration;
      CallAll(user, caps, state, vibration);
      EXPECT_EQ(caps, c.expected);
      EXPECT_EQ(state, c.expected);
      EXPECT_EQ(vibration, c.expected);
    }
    // The keystroke import: nothing waiting when ready, else not connected.
    const uint32_t index = GuestScratch(4);
    const uint32_t keystroke = GuestScratch(8);
    const uint32_t answer =
        CallImport(imports::XamInputGetKeystrokeEx, {index, 0x40000000u, keystroke});
    EXPECT_EQ(answer, c.expected == 0 ? input::kKeystrokeNoneWaiting : kNotConnected);
  }
}

TEST_F(ControllerImports, UsersOutsideZeroToThreeAnd255AreNeverConnected) {
  // Player 1 is ready, so a refusal below comes from the user number alone.
  MarkReady();
  // 256 and 0xFFFFFFFF cut down to a byte would be 0 and 255, both player 1, so the whole word has
  // to be compared.
  for (uint32_t user : {4u, 5u, 254u, 256u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(user);
    uint32_t caps, state, vibration;
    const uint32_t record = CallAll(user, caps, state, vibration);
    EXPECT_EQ(caps, kNotConnected);
    EXPECT_EQ(state, kNotConnected);
    EXPECT_EQ(vibration, kNotConnected);
    EXPECT_EQ(test_support::GuestWord(record), 0u);
  }
}

TEST_F(ControllerImports, CapabilitiesAreTheFixedBigEndianRecord) {
  MarkReady();
  // Four bytes longer than the 20-byte record, so a write past its end shows.
  const uint32_t record = FilledRecord(24);
  ASSERT_EQ(CallImport(imports::XamInputGetCapabilities, {0, 0, record}), 0u);
  const uint8_t expected[20] = {1,    1,    0,    0,    0xF3, 0xFF, 0xFF, 0xFF, 0xFF, 0xC0,
                                0xFF, 0xC0, 0xFF, 0xC0, 0xFF, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(Host(record), expected, 20), 0);
  EXPECT_TRUE(Untouched(record + 20, 4));
}

TEST_F(ControllerImports, TheStateRecordIsBigEndianAndItsPacketCountsChangesBetweenReads) {
  MarkReady();
  // Each field has its own value and the sticks include negatives, so swapped fields or a wrong
  // byte order show: lx = -2 has to come out as FF FE.
  input::PadState pad{.buttons = 0x1234, .left_trigger = 7, .right_trigger = 250,
                      .lx = -2, .ly = 32767, .rx = -32768, .ry = 1};
  // An idle pad at the first read is packet 0; unchanged reads keep the number.
  EXPECT_EQ(ReadUser(0).packet, 0u);
  // User 255 shares player 1's count, so this second read of the same idle pad adds nothing.
  EXPECT_EQ(ReadUser(255).packet, 0u);
  Publish(pad);
  const uint32_t record = FilledRecord(input::kStateSize + 4);
  // This read is the first to see the new pad and takes number 1; the ReadUser below sees the same
  // state and gets 1 again.
  ASSERT_EQ(CallImport(imports::XamInputGetState, {0, 0, record}), 0u);
  const uint8_t expected[16] = {0, 0, 0, 1, 0x12, 0x34, 7, 250,
                                0xFF, 0xFE, 0x7F, 0xFF, 0x80, 0x00, 0x00, 0x01};
  EXPECT_EQ(std::memcmp(Host(record), expected, 16), 0);
  EXPECT_TRUE(Untouched(record + 16, 4));
  EXPECT_EQ(ReadUser(0).packet, 1u);
  // A change in any field, even one stick axis, is the next number.
  pad.ry = 2;
  Publish(pad);
  EXPECT_EQ(ReadUser(0).packet, 2u);
  EXPECT_EQ(ReadUser(0).packet, 2u);
  // A change that came and went between two reads was never seen.
  Publish({});
  Publish(pad);
  // The count compares with the state last read, not with each publish: two publishes went by, yet
  // the pad equals the one numbered 2.
  EXPECT_EQ(ReadUser(0).packet, 2u);
}

TEST_F(ControllerImports, TapsAndTheLiveFileLieOverTheStateUnlessAMenuIsOpen) {
  MarkReady();
  // A comes only from the tap, B only from the live values, and X from both the live values and
  // the pad, so the expected word shows a union of all three.
  UseTapOfAAndLiveFile({.buttons = input::kButtonB | input::kButtonX, .left_trigger = 200});
  Publish({.buttons = input::kButtonX, .left_trigger = 10});
  const uint32_t record = FilledRecord(input::kStateSize);
  ASSERT_EQ(CallImport(imports::XamInputGetState, {0, 0, record}), 0u);
  EXPECT_EQ(Big16(record + 4), input::kButtonA | input::kButtonB | input::kButtonX);
  EXPECT_EQ(Host(record)[6], 200);
  // The update publishes an idle pad while a menu holds the controls; nothing is laid over.
  Publish({}, 0, true);
  ASSERT_EQ(CallImport(imports::XamInputGetState, {0, 0, record}), 0u);
  // Starts at 4 because bytes 0 to 3 hold the packet number, which need not be 0. The tap and live
  // values are still set, so only the menu flag keeps these bytes idle.
  for (int offset = 4; offset < 16; ++offset) EXPECT_EQ(Host(record)[offset], 0) << offset;
}

TEST_F(ControllerImports, ThePressWordLeftForTheThreadCarriesTheAddedButtonsUnlessTheWheelDrives) {
  MarkReady();
  // B is held already, so only Y is the file's addition.
  UseTapOfAAndLiveFile({.buttons = input::kButtonB | input::kButtonY});
  constexpr uint64_t kWheelDrives = uint64_t{1} << 40;
  // Start sits in the same top 16 bits as the additions, so overwriting those bits instead of
  // OR-ing into them would lose it.
  constexpr uint64_t kHigh = uint64_t{input::kButtonStart} << 48;
  struct Case {
    const char* name;
    uint64_t published;
    uint64_t left;
  };
  // B is missing here because the published pad already holds it: of A, B and Y laid over, only A
  // and Y are new.
  const uint64_t added = uint64_t{input::kButtonA | input::kButtonY} << 48;
  const Case cases[] = {
      {"gamepad: the additions OR'd into bits 48-63", 0x5 | kHigh, 0x5 | kHigh | added},
      {"the wheel drives: the word as published", kWheelDrives | kHigh, kWheelDrives | kHigh},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Publish({.buttons = input::kButtonB}, c.published);
    // Clears the word the previous case left on this thread, so the value taken below must come
    // from this read.
    input::LeaveGamePresses(0);
    ASSERT_EQ(ReadUser(0).result, 0u);
    EXPECT_EQ(input::TakeGamePresses(), c.left);
    // Another thread's word is its own, 0 before its first read.
    std::thread([] { EXPECT_EQ(input::TakeGamePresses(), 0u); }).join();
  }
  // A split-screen user's read leaves the word alone.
  {
    std::lock_guard lock(input::StateMutex);
    input::PlayerRecords()[0].connected = 1;
    // Marks the connection as already logged, so the read below has no change to report.
    input::PlayerRecords()[0].logged_connection = 1;
  }
  // 42 is a marker: a read for user 1 that stored any other word would replace it.
  input::LeaveGamePresses(42);
  ASSERT_EQ(ReadUser(1).result, 0u);
  EXPECT_EQ(input::TakeGamePresses(), 42u);
}

TEST_F(ControllerImports, SplitScreenUsersAnswerOnlyWhileConnectedAndLogEachChangeOnce) {
  // Has to exist before the first read, since the reads themselves write the log lines.
  test_support::StderrCapture capture;
  EXPECT_EQ(ReadUser(1).result, kNotConnected);
  EXPECT_EQ(capture.Take(), "");
  {
    std::lock_guard lock(input::StateMutex);
    input::PlayerRecords()[0].connected = 1;
    input::PlayerRecords()[0].pad.buttons = input::kButtonY;
  }
  const Read first = ReadUser(1);
  EXPECT_EQ(first.result, 0u);
  EXPECT_EQ(first.buttons, input::kButtonY);
  // Y differs from the idle state the count starts from, so the first successful read is already
  // number 1.
  EXPECT_EQ(first.packet, 1u);
  EXPECT_EQ(ReadUser(1).packet, 1u);
  EXPECT_EQ(capture.Take(), "[input] the game sees XInput user 1 connected\n");
  // Users 2 and 3 are apart from user 1.
  EXPECT_EQ(ReadUser(2).result, kNotConnected);
  uint32_t caps, state, vibration;
  CallAll(3, caps, state, vibration);
  // 3 * 1167 = 3501; a single 0 among the three answers would break the sum.
  EXPECT_EQ(caps + state + vibration, 3 * kNotConnected);
  {
    std::lock_guard lock(input::StateMutex);
    input::PlayerRecords()[0].connected = 0;
  }
  EXPECT_EQ(ReadUser(1).result, kNotConnected);
  EXPECT_EQ(ReadUser(1).result, kNotConnected);
  // Two reads after the change, one line. The refused reads of users 2 and 3 in between logged
  // nothing either, or their lines would be here too.
  EXPECT_EQ(capture.Take(), "[input] the game sees XInput user 1 not connected\n");
}

TEST_F(ControllerImports, SetStateStoresTheRequestForTheNextUpdate) {
  MarkReady();
  const uint32_t vibration = GuestScratch(4);
  // The low speed is the first big-endian half-word and the high speed the second; different
  // values show a swap.
  kernel::StoreBig16(Host(vibration), 0x1234);
  kernel::StoreBig16(Host(vibration + 2), 0xFEDC);
  ASSERT_EQ(CallImport(imports::XamInputSetState, {255, 0, vibration}), 0u);
  EXPECT_EQ(CallImport(imports::XamInputSetState, {2, 0, vibration}), kNotConnected);
  {
    std::lock_guard lock(input::StateMutex);
    input::PlayerRecords()[1].connected = 1;
  }
  ASSERT_EQ(CallImport(imports::XamInputSetState, {2, 0, vibration}), 0u);
  std::lock_guard lock(input::StateMutex);
  EXPECT_EQ(input::Player1().rumble_low, 0x1234);
  EXPECT_EQ(input::Player1().rumble_high, 0xFEDC);
  EXPECT_TRUE(input::Player1().resend);
  EXPECT_EQ(input::PlayerRecords()[1].rumble_low, 0x1234);
  EXPECT_EQ(input::PlayerRecords()[1].rumble_high, 0xFEDC);
  EXPECT_EQ(input::PlayerRecords()[1].resend, 1);
  // User n is record n - 1, so user 2's request went to record 1 and must leave user 1's record 0
  // alone.
  EXPECT_EQ(input::PlayerRecords()[0].resend, 0);
}

TEST_F(ControllerImports, ANullRecordOrOneRunningPastTheGuestSpaceIsRefusedAndNothingWritten) {
  MarkReady();
  {
    std::lock_guard lock(input::StateMutex);
    // A marker that a refused vibration request must leave in place.
    input::Player1().rumble_low = 5;
  }
  struct Case {
    const char* name;
    PPCFunc* entry;
    uint32_t record;
    uint32_t expected;
  };
  // Each address past the end starts inside the guest space and runs out of it: 0xFFFFFFF8 leaves
  // 8 bytes for a 16-byte state. Added in 32 bits, the end would wrap round to 8 and look valid,
  // so the sum needs more width.
  const Case cases[] = {
      {"state, null", imports::XamInputGetState, 0, input::kResultBadArguments},
      {"capabilities, null", imports::XamInputGetCapabilities, 0, input::kResultBadArguments},
      {"vibration, null", imports::XamInputSetState, 0, input::kResultBadArguments},
      {"state past the end", imports::XamInputGetState, 0xFFFFFFF8u, input::kResultBadRange},
      {"capabilities past the end", imports::XamInputGetCapabilities, 0xFFFFFFF0u,
       input::kResultBadRange},
      {"vibration past the end", imports::XamInputSetState, 0xFFFFFFFEu, input::kResultBadRange},
      {"keystroke past the end", imports::XamInputGetKeystrokeEx, 0xFFFFFFFCu,
       input::kResultBadRange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CallImport(c.entry, {0, 0, c.record}), c.expected);
  }
  // The user-index word of the keystroke, past the end.
  EXPECT_EQ(CallImport(imports::XamInputGetKeystrokeEx, {0xFFFFFFFEu, 0, GuestScratch(8)}),
            input::kResultBadRange);
  std::lock_guard lock(input::StateMutex);
  EXPECT_EQ(input::Player1().rumble_low, 5);
  EXPECT_EQ(input::Player1().packet, 0u);
}

}  // namespace
