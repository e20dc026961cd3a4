// The action-map patches on the sample's engine: the default layout leaves guest memory as the
// game's bodies alone leave it; a layout folds the driving and HUD maps, writes its bindings
// and thresholds, rebuilds each holder once per change; the keyboard's and the wheel's presses
// keep the game's own controls beside it; and the log's lines in their formats.

#include <cstdio>
#include <string>

#include "tests/patches/action_maps_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/stderr_capture.h"

namespace {

using namespace action_maps_test;

// The number in the text is kAskedDriving, the map Drive asks for, so the line matches holders set
// up through Drive.
constexpr const char* kPrivateLine =
    "[controller] the keyboard's and the wheel's presses go by the game's own controls (player 1's map, "
    "the game's 73928352: its own map built beside it)\n";

// The search resumes one character after each match, so overlapping matches count: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// Eight upper-case digits with leading zeros and no prefix, as the log writes words: 2 becomes
// "00000002".
std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

uint32_t HashOf(const char* name) { return patches::HashActionName(name); }

using ActionMaps = ActionMapTest;

// The same calls run twice, first through the replaced functions and then through the game's
// bodies alone, and the engine's memory is compared byte for byte. Any stray write by a
// replacement while the default layout is in force shows as a difference.
TEST_F(ActionMaps, WithTheDefaultLayoutAndTheLogOffEachReplacementRunsOnlyTheGamesBody) {
  test_support::StderrCapture capture;
  auto sequence = [&](bool bodies) {
    // Both runs must start from the same bytes, so the engine's data is written afresh and the
    // holders are cleared here and not left to SetUp, which ran just once.
    PPCContext setup{};
    sub_821B4200(setup, base);
    std::memset(base + sample::kEngineHolders, 0, 0x1100);
    // With these bits a holder under a layout would have its presses merged; here they must change
    // nothing.
    Publish(0x1000 | uint64_t{1} << 24 | uint64_t{1} << 40);  // keyboard and wheel bits
    for (int k = 0; k < 2; ++k) {
      // Driving comes first and last, so the run also covers a holder leaving a map and returning
      // to it.
      for (uint32_t id : {kAskedDriving, patches::kHudMapId, patches::kMenuMapId, kAskedDriving}) {
        Select(Slot(k), id, bodies);
        Build(Holder(k), k, Slot(k), bodies);
        Lookup(Holder(k) + 0x2F0, Slot(k), HashOf("GAMEACTION_GAS"), bodies);
        SetInput(k, kA, 1);
        SetInput(k, kRT, 0.5f);
        Pass(Holder(k), k, bodies);
      }
    }
    return std::vector<uint8_t>(base + sample::kEngine, base + sample::kEngine + 0x9100);
  };
  // Read after SetUp, so the fixture's own allocations are in the baseline and only the replaced
  // run is measured.
  const size_t heap_before = kernel::RuntimeHeapUseOf().user_bytes;
  const std::vector<uint8_t> replaced = sequence(false);
  EXPECT_EQ(kernel::RuntimeHeapUseOf().user_bytes, heap_before) << "nothing allocated";
  const std::vector<uint8_t> bodies = sequence(true);
  EXPECT_TRUE(replaced == bodies);
  EXPECT_FALSE(patches::IsLayoutInUse());
  EXPECT_EQ(patches::AppliedFingerprintForTesting(), 0u);
  EXPECT_EQ(capture.Take(), "");
}

// Follows one layout through its stages: the map chosen by Select, the binding array in guest
// memory, and the values a pass gives. Both ways of making the setting must lead to the same
// result.
TEST_F(ActionMaps, AccelerateOnAFoldsTheMapsAndBindsGasToAOnly) {
  struct Case {
    const char* name;
    const char* variable;  // DFMNW_PAD_ACCELERATE, or null for settings::Set
  };
  for (const Case& c : {Case{"settings::Set of 108 to 0", nullptr}, Case{"DFMNW_PAD_ACCELERATE=a", "a"}}) {
    SCOPED_TRACE(c.name);
    // The variable has to be in place before SetUp, which resets the settings and fills the store
    // again. The googletest runner has already called SetUp once, so the call in the loop is an
    // extra one that gives each case a fresh start.
    test_support::ScopedEnv env("DFMNW_PAD_ACCELERATE", c.variable);
    SetUp();
    if (c.variable == nullptr) {
      ASSERT_EQ(settings::Set(108, 0), settings::SetResult::Applied);
    }
    // The slot's first word is the address of the selected map, and the word at 8 in that map is
    // its id. Whichever driving id is asked for, the one driving map must come back.
    for (uint32_t id : patches::kDrivingMapIds) {
      Select(Slot(0), id);
      EXPECT_EQ(Word(Word(Slot(0)) + 8), patches::kDrivingMapId) << Hex(id);
    }
    for (uint32_t id : {patches::kHudMapId, patches::kOtherHudMapId}) {
      Select(Slot(0), id);
      EXPECT_EQ(Word(Word(Slot(0)) + 8), patches::kHudMapId) << Hex(id);
    }
    // The menu map is not folded: it comes back under its own id even with a layout in use.
    Select(Slot(0), patches::kMenuMapId);
    EXPECT_EQ(Word(Word(Slot(0)) + 8), patches::kMenuMapId);

    // The array is a header of four half-words, 8 bytes, followed by its elements. The second
    // half-word is the element count and the third the element size: one element of 20 bytes
    // covers the words at 8 to 24, which are the input's hash, the address of its name, the mode,
    // the threshold and a last zero word.
    const uint32_t array = patches::LayoutArrayForTesting(HashOf("GAMEACTION_GAS"));
    ASSERT_NE(array, 0u);
    const uint16_t header[4] = {ppc::LoadBig<uint16_t>(base, array), ppc::LoadBig<uint16_t>(base, array + 2),
                                ppc::LoadBig<uint16_t>(base, array + 4), ppc::LoadBig<uint16_t>(base, array + 6)};
    EXPECT_EQ(header[0], 1);
    EXPECT_EQ(header[1], 1);
    EXPECT_EQ(header[2], 20);
    EXPECT_EQ(header[3], 0);
    EXPECT_EQ(Word(array + 8), HashOf("A"));
    EXPECT_STREQ(reinterpret_cast<const char*>(base + Word(array + 12)), "A");
    EXPECT_EQ(Word(array + 16), 0u);  // mode
    EXPECT_EQ(Word(array + 20), 0u);  // threshold
    EXPECT_EQ(Word(array + 24), 0u);

    // Played: GAS follows A, not RT; steering, outside the layout, keeps the game's stick.
    Drive(0);
    SetInput(0, kA, 1);
    SetInput(0, sample::kEngineSteerInput, 0.25f);
    Pass(Holder(0), 0);
    EXPECT_EQ(Value(Holder(0), kGas), 1.0f);
    EXPECT_EQ(Value(Holder(0), sample::kEngineSteerAction), 0.25f);
    // Inputs stay as they were last set, so A has to be let go before RT is tried, or GAS would
    // still read 1.
    SetInput(0, kA, 0);
    SetInput(0, kRT, 1);
    Pass(Holder(0), 0);
    EXPECT_EQ(Value(Holder(0), kGas), 0.0f);
    EXPECT_EQ(Value(Holder(0), kHandbrake), 1.0f) << "Handbrake, its A taken, on the lowest free RT";
    // The runner calls TearDown again after the body, so it must bear being run twice in a row.
    TearDown();
  }
}

// The threshold depends on both the action and the input: held actions get kStickThreshold on a
// right-stick direction, while the last three cases show an action with its own 0.3, a press
// action, and a held action on a button, all keeping what they had.
TEST_F(ActionMaps, RightStickDirectionsOfHeldActionsTakeTheStickThreshold) {
  struct Case {
    const char* name;
    settings::Id id;
    // An index into kLayoutInputs, kept as a double for settings::Set and cast back to look up the
    // input's name.
    double choice;
    const char* action;
    // The raw bits of the float as they stand in guest memory, so the comparison is exact: 0.3f is
    // 3E99999A, and 0 is 0.0f.
    uint32_t threshold;
  };
  const Case cases[] = {
      {"Brake/Reverse on Right Stick Down", 109, 11, "GAMEACTION_BRAKE", patches::kStickThreshold},
      {"Accelerate on Right Stick Up", 108, 10, "GAMEACTION_GAS", patches::kStickThreshold},
      {"Look Back on Right Stick Left", 116, 12, "CAMERAACTION_LOOKBACK", patches::kStickThreshold},
      {"Change View on a stick direction keeps 0.3", 115, 13, "CAMERAACTION_CHANGE", std::bit_cast<uint32_t>(0.3f)},
      {"Vantrel, a press, on a stick direction keeps 0", 112, 12, "GAMEACTION_GAMEBREAKER", 0},
      {"Brake/Reverse on a button keeps 0", 109, 9, "GAMEACTION_BRAKE", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    ASSERT_EQ(settings::Set(c.id, c.choice), settings::SetResult::Applied);
    // Selecting is enough for the layout's arrays to be written; no holder is built in this test.
    Select(Slot(0), kAskedDriving);
    const uint32_t array = patches::LayoutArrayForTesting(HashOf(c.action));
    ASSERT_NE(array, 0u);
    EXPECT_EQ(Word(array + 8), HashOf(patches::kLayoutInputs[static_cast<int>(c.choice)].game_name));
    EXPECT_EQ(Word(array + 20), c.threshold);
    TearDown();
  }
}

// Two players' holders go through default, A, Right Stick Left and default again. A change must
// reach both holders, though player 0 is rebuilt first: a single "changed" flag cleared by the
// first rebuild would fail for player 1.
TEST_F(ActionMaps, EachLayoutChangeRebuildsEachHolderOnceAndTheDefaultGivesTheGamesBindingsBack) {
  // A rebuild sets every action's value to 0: a marker left in GAS tells whether one happened.
  auto rebuilt = [&](int k) {
    // Before the first build the list is empty and there is no state to mark, so the lambda then
    // reports whether a list came into being. Later the marker goes into the first state, which is
    // GAS.
    const uint32_t head = Word(Holder(k) + patches::kHolderActions);
    if (head != 0) ppc::StoreBig<uint32_t>(base, head + patches::kStateValue, std::bit_cast<uint32_t>(7.0f));
    Drive(k, k);
    return Word(Holder(k) + patches::kHolderActions) != 0 && Value(Holder(k), kGas) != 7.0f;
  };
  auto gas_node_in_a_game_map = [&](int k) {
    // The game's maps lie within the first 0x8000 bytes of the engine's data, so a node address
    // outside that range belongs to the layout.
    const uint32_t node = Word(Holder(k) + 4);  // GAS is the first state
    return node >= sample::kEngine && node < sample::kEngine + 0x8000;
  };
  for (int k = 0; k < 2; ++k) EXPECT_TRUE(rebuilt(k)) << "the first build";
  // Driving again without a change must leave the marker in place; this shows that the later
  // rebuilds come from the setting.
  for (int k = 0; k < 2; ++k) EXPECT_FALSE(rebuilt(k));
  ASSERT_EQ(settings::Set(108, 0), settings::SetResult::Applied);
  for (int k = 0; k < 2; ++k) {
    EXPECT_TRUE(rebuilt(k)) << "the layout's first build, player " << k;
    EXPECT_FALSE(gas_node_in_a_game_map(k));
    EXPECT_FALSE(rebuilt(k));
  }
  ASSERT_EQ(settings::Set(108, 12), settings::SetResult::Applied);
  for (int k = 0; k < 2; ++k) {
    EXPECT_TRUE(rebuilt(k)) << "a changed layout, player " << k;
    EXPECT_FALSE(rebuilt(k));
  }
  // Choice 7 is RT, the game's own place for Accelerate, so the layout is the default again. The
  // holders must be rebuilt once more, or they would keep nodes of a layout no longer in use.
  ASSERT_EQ(settings::Set(108, 7), settings::SetResult::Applied);
  for (int k = 0; k < 2; ++k) {
    EXPECT_TRUE(rebuilt(k)) << "back to the default, player " << k;
    EXPECT_TRUE(gas_node_in_a_game_map(k));
    EXPECT_FALSE(rebuilt(k));
  }
  // The bindings are tried as well as located: RT must move GAS again.
  SetInput(0, kRT, 1);
  Pass(Holder(0), 0);
  EXPECT_EQ(Value(Holder(0), kGas), 1.0f);
}

TEST_F(ActionMaps, TheHudMapsFollowTheLayoutToo) {
  // The first two are action ids and the last two are input numbers; the two 14s have nothing to
  // do with each other.
  constexpr uint32_t kEngage = 11, kUnusedPadDown = 14, kDpadUp = 14, kDpadDown = 15;
  ASSERT_EQ(settings::Set(119, kDpadDown), settings::SetResult::Applied);  // Engage on D-pad Down
  Select(Slot(0), patches::kOtherHudMapId);
  EXPECT_EQ(Word(Word(Slot(0)) + 8), patches::kHudMapId);
  Build(Holder(0), 0, Slot(0));
  SetInput(0, kDpadDown, 1);
  Pass(Holder(0), 0);
  EXPECT_EQ(Value(Holder(0), kEngage), 1.0f);
  EXPECT_EQ(Value(Holder(0), kUnusedPadDown), 0.0f) << "its D-pad Down taken: the lowest free, LThumb";
  // Down is let go and Up pressed, to show that Engage answers to its new input and not to any
  // D-pad direction.
  SetInput(0, kDpadDown, 0);
  SetInput(0, kDpadUp, 1);
  Pass(Holder(0), 0);
  EXPECT_EQ(Value(Holder(0), kEngage), 0.0f);
  // A driving action looked up in the HUD map keeps the game's answer: none.
  Lookup(Holder(0) + 0x2F0, Slot(0), HashOf("GAMEACTION_GAS"));
  EXPECT_EQ(Word(Holder(0) + 0x2F0 + patches::kResultNode), 0u);
}

// A holder that had the layout is built for the menu map and must lose every trace of it,
// including the merging of keyboard presses, then gain it again on the return to driving.
TEST_F(ActionMaps, AHolderMovedToAnotherMapGoesBackToTheGamesOwn) {
  test_support::StderrCapture capture;
  ASSERT_EQ(settings::Set(108, 0), settings::SetResult::Applied);
  Drive(0);
  Select(Slot(0), patches::kMenuMapId);
  Build(Holder(0), 0, Slot(0));
  Publish(uint64_t{1} << 24);  // a keyboard press: the holder has no layout now, so no merge
  SetInput(0, kA, 1);
  Pass(Holder(0), 0);
  EXPECT_EQ(Value(Holder(0), sample::kEngineAcceptAction), 1.0f);
  // The log is read before the holder goes back to driving, because a pass under the layout may
  // write this very line.
  EXPECT_EQ(capture.Take().find("[controller] the keyboard's"), std::string::npos);
  Drive(0);  // back to driving: the layout again, built afresh
  // A is still held from the menu part, so the next pass gives GAS its value through the layout
  // without a new SetInput.
  EXPECT_EQ(Word(Word(Slot(0)) + 8), patches::kDrivingMapId);
  Pass(Holder(0), 0);
  EXPECT_EQ(Value(Holder(0), kGas), 1.0f);
}

// A keyboard or wheel press is read by the game's own map and a pad press by the layout, and an
// action takes the larger of the two values. The layout here has Accelerate on A and Handbrake on
// RT, the reverse of the game's own map, so each case shows which map read which input.
TEST_F(ActionMaps, KeyboardAndWheelPressesKeepTheGamesOwnControls) {
  // The source of a press is told by its place in the 64-bit word: the keyboard's A is bit 12, the
  // pad's A the same bit moved up by 48, and the keyboard's RT and the wheel have bits 24 and 40.
  constexpr uint64_t kKeyA = 0x1000, kPadA = uint64_t{0x1000} << 48, kKeyRT = uint64_t{1} << 24,
                     kWheel = uint64_t{1} << 40;
  struct Case {
    const char* name;
    uint64_t presses;
    float a, rt;
    float gas, handbrake;  // Accelerate on A; Handbrake then on RT
  };
  // Take the fourth case: the layout gives GAS 1 from the pad's A, the game's map gives it 0.5
  // from the keyboard's RT, and 1 wins. Handbrake stays 0, as the layout doesn't see the
  // keyboard's RT and the game's map doesn't see the pad's A.
  const Case cases[] = {
      {"the keyboard's RT, the game's own Accelerate, still accelerates", kKeyRT, 0, 1, 1, 0},
      {"the keyboard's A keeps the game's Handbrake and leaves the layout's GAS", kKeyA, 1, 0, 0, 1},
      {"A held on the pad too goes through the layout and the game's own", kKeyA | kPadA, 1, 0, 1, 1},
      {"the larger value wins: the pad's A over the keyboard's half RT", kPadA | kKeyRT, 1, 0.5f, 1, 0},
      {"the keyboard's half RT alone", kKeyRT, 0, 0.5f, 0.5f, 0},
      {"the wheel drives: every input by the game's own controls", kWheel, 1, 0, 0, 1},
      {"the wheel drives with its throttle", kWheel, 0, 1, 1, 0},
      {"no keyboard or wheel bits: the layout alone", kPadA, 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp also resets the patches' record of lines already told, so the private line can appear
    // afresh in each case.
    SetUp();
    test_support::StderrCapture capture;
    ASSERT_EQ(settings::Set(108, 0), settings::SetResult::Applied);
    Drive(0);
    Publish(c.presses);
    SetInput(0, kA, c.a);
    SetInput(0, kRT, c.rt);
    // The second pass would go wrong if the first left an input masked or changed, and it shows
    // that the log line isn't repeated.
    for (int pass = 0; pass < 2; ++pass) {
      Pass(Holder(0), 0);
      EXPECT_EQ(Value(Holder(0), kGas), c.gas);
      EXPECT_EQ(Value(Holder(0), kHandbrake), c.handbrake);
      EXPECT_EQ(Input(0, kA), c.a) << "the inputs are put back";
      EXPECT_EQ(Input(0, kRT), c.rt);
    }
    // A press from the pad alone has no bit in kPassedPresses, so no private map is used and the
    // line must be absent.
    const bool merged = (c.presses & patches::kPassedPresses) != 0;
    EXPECT_EQ(Count(capture.Take(), kPrivateLine), merged ? 1u : 0u);
    TearDown();
  }
}

// Guards the way the merge pairs actions by id: a table limited to 32 ids would miss GAS at 35,
// and one that kept the last match would write to 40.
TEST_F(ActionMaps, TheMergeTakesTheFirstRealActionOfAnIdInALongList) {
  // The layout's holder's list replaced by 41 actions without bindings: 40 other ids, GAS
  // twice among them (at 35, past the first 32 ids, and at 40).
  ASSERT_EQ(settings::Set(108, 0), settings::SetResult::Applied);
  Drive(0);
  // A free stretch of the engine's memory for hand-made states of 36 bytes. They are cleared, so
  // they have no bindings and the layout's pass leaves them at 0; a 1 can come only from the
  // merge.
  const uint32_t nodes = sample::kEngine + 0xC000;
  constexpr uint32_t kNodes = 41;
  std::memset(base + nodes, 0, 36 * kNodes);
  for (uint32_t k = 0; k < kNodes; ++k) {
    const uint32_t node = nodes + 36 * k;
    // The first word links to the next state and the last state links back to the first, the ring
    // that the fixture's Value also walks.
    ppc::StoreBig<uint32_t>(base, node, k + 1 < kNodes ? node + 36 : nodes);
    ppc::StoreBig<uint32_t>(base, node + patches::kStateAction, k == 35 || k == 40 ? kGas : 100 + k);
  }
  ppc::StoreBig<uint32_t>(base, Holder(0) + patches::kHolderActions, nodes);
  Publish(uint64_t{1} << 24);
  SetInput(0, kRT, 1);
  Pass(Holder(0), 0);
  // Reads by position, because the fixture's Value looks up by id and would stop at the first GAS.
  auto value = [&](uint32_t k) { return std::bit_cast<float>(Word(nodes + 36 * k + patches::kStateValue)); };
  EXPECT_EQ(value(35), 1.0f);
  EXPECT_EQ(value(40), 0.0f);
  for (uint32_t k = 0; k < 35; ++k) EXPECT_EQ(value(k), 0.0f) << k;
}

// The published press word is player 1's, so it must not affect device 1. RT there goes by the
// layout to Handbrake; had it been merged, the game's own map would have raised GAS to 1.
TEST_F(ActionMaps, ADeviceNotOnPortZeroIsNeverMerged) {
  test_support::StderrCapture capture;
  ASSERT_EQ(settings::Set(108, 0), settings::SetResult::Applied);
  Drive(1, 1);
  Publish(uint64_t{1} << 24);
  SetInput(1, kRT, 1);
  Pass(Holder(1), 1);
  EXPECT_EQ(Value(Holder(1), kGas), 0.0f);
  EXPECT_EQ(Value(Holder(1), kHandbrake), 1.0f);
  EXPECT_EQ(capture.Take().find("[controller] the keyboard's"), std::string::npos);
}

// The press can't be merged, because the holder's list has no state to put the value in. It is
// dropped with one line in the log, however many passes follow.
TEST_F(ActionMaps, AKeyboardPressOfAnActionTheLayoutsMapLacksIsToldOnce) {
  // The asked driving mode's own map has a horn on the left stick's click; the layout's
  // driving map has none.
  test_support::StderrCapture capture;
  ASSERT_EQ(settings::Set(108, 0), settings::SetResult::Applied);
  Drive(0);
  // This is the keyboard's bit for the left stick's click; the input's own value is set separately
  // on the next line.
  Publish(0x0040);
  SetInput(0, sample::kEngineHornInput, 1);
  Pass(Holder(0), 0);
  Pass(Holder(0), 0);
  // The fixture's Value gives -1 for an action that isn't in the list, as opposed to 0 for one
  // that is there and not pressed.
  EXPECT_EQ(Value(Holder(0), sample::kEngineHornAction), -1.0f);
  EXPECT_EQ(Count(capture.Take(),
                  "[controller] the keyboard's press of an action the layout's map doesn't bind: not passed on "
                  "(the game's 73928352)\n"),
            1u);
}

// With a layout in use, mode one logs a build and, for each lookup the layout answers, first the
// game's binding and then the layout's. The expected lines are put together from guest memory, as
// the addresses differ from run to run.
TEST_F(ActionMaps, TheBuildAndLookupLinesOfLogModeOne) {
  patches::SetControllerLogForTesting({1, true});
  test_support::StderrCapture capture;
  ASSERT_EQ(settings::Set(108, 0), settings::SetResult::Applied);
  Select(Slot(0), kAskedDriving);
  const uint32_t map = Word(Slot(0));
  Build(Holder(0), 0, Slot(0));
  const std::string log = capture.Take();
  EXPECT_NE(log.find("[controller] build AD37E45A (asked 73928352) for holder " + Hex(Holder(0)) +
                     " (device 0, lr 82110010): the layout's\n"),
            std::string::npos)
      << log;
  // A node is three words: the action's hash, its array's address and its flags. The map's first
  // node starts 16 bytes in.
  const uint32_t game_node = map + 16;  // GAS, the map's first action
  const uint32_t game_array = Word(game_node + 4);
  const uint32_t gas = HashOf("GAMEACTION_GAS");
  // The head's 0014 is 20, the element size in bytes. Of the five words that follow, the last two
  // are printed as floats.
  const std::string game_line = "[controller]   " + Hex(gas) + " node " + Hex(game_node) + " [" + Hex(gas) + " " +
                                Hex(game_array) + " 00000002] flags 02 single 00000000 (the game's): array " +
                                Hex(game_array) + " head 0001 0001 0014 0000 [R " + Hex(HashOf("R")) + " " +
                                Hex(Word(game_array + 12)) + " 00000000 0.000 0.000]\n";
  EXPECT_NE(log.find(game_line), std::string::npos) << log;
  const uint32_t layout_node = Word(Holder(0) + 4);
  const uint32_t layout_array = patches::LayoutArrayForTesting(gas);
  // The name shows as "?" although the text exists: the dump prints text only from the game's own
  // space, and the layout's names lie outside it.
  const std::string layout_line = "[controller]   " + Hex(gas) + " node " + Hex(layout_node) + " [" + Hex(gas) + " " +
                                  Hex(layout_array) + " 00000002] flags 02 single 00000000 (the layout's): array " +
                                  Hex(layout_array) + " head 0001 0001 0014 0000 [? " + Hex(HashOf("A")) + " " +
                                  Hex(Word(layout_array + 12)) + " 00000000 0.000 0.000]\n";
  EXPECT_NE(log.find(layout_line), std::string::npos) << log;
  const std::string steer = "[controller]   " + Hex(HashOf("GAMEACTION_STEERLEFT")) + " node ";
  const size_t at = log.find(steer);
  ASSERT_NE(at, std::string::npos) << log;
  // The colon straight after the flags shows that there is no note: steering isn't part of the
  // layout.
  EXPECT_NE(log.find("flags 02 single 00000000: array", at), std::string::npos) << "no note outside the layout";
  // Eleven of the map's actions are in the layout, and each appears once with either note.
  EXPECT_EQ(Count(log, "(the game's)"), 11u);
  EXPECT_EQ(Count(log, "(the layout's)"), 11u);
  // No rebuild: no lines.
  Select(Slot(0), kAskedDriving);
  Build(Holder(0), 0, Slot(0));
  EXPECT_EQ(capture.Take(), "");
}

// Uses the default layout, so the asked map and the built one are the same. The first build sets
// off a dump of the whole map table, and the second must add nothing.
TEST_F(ActionMaps, LogModeTwoDumpsEveryMapAndTheDeviceOnce) {
  patches::SetControllerLogForTesting({2, true});
  test_support::StderrCapture capture;
  Select(Slot(0), kAskedDriving);
  Build(Holder(0), 0, Slot(0));
  Build(Holder(0), 0, Slot(0));
  const std::string log = capture.Take();
  // Put in the order of the engine's table: the driving maps, then the menu, then the two HUD
  // maps. The loop checks that order before relying on it.
  std::vector<uint32_t> ids(patches::kDrivingMapIds.begin(), patches::kDrivingMapIds.end());
  ids.insert(ids.end(), {patches::kMenuMapId, patches::kHudMapId, patches::kOtherHudMapId});
  size_t at = 0;
  const uint32_t table = sample::kEngineMapTable;
  for (uint32_t k = 0; k < ids.size(); ++k) {
    // Entries are 8 bytes, an id and a map address, starting 4 bytes into the table: for k = 2
    // they are at 20 and 24.
    ASSERT_EQ(Word(table + 4 + 8 * k), ids[k]);
    const uint32_t map = Word(table + 8 + 8 * k);
    const std::string line = "[controller] dump: " + Hex(ids[k]) + " (collection " + Hex(map) + ") for holder " +
                             Hex(Holder(0)) + " (device 0)\n";
    // The search starts at the previous match, so the lines must also come in table order.
    at = log.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << log;
    EXPECT_EQ(Word(map + 12), 1u) << "released once";
  }
  std::string device = "[controller] dump: device 0 at " + Hex(sample::EngineDevice(0)) + ", port 0, 20 inputs:";
  for (uint32_t i = 0; i < 20; ++i) {
    // Input 19 is the stick, which isn't a layout choice and so has no entry in kLayoutInputs.
    const char* name = i < 19 ? patches::kLayoutInputs[i].game_name : "ALX_L";
    device += " " + std::to_string(i) + ":" + std::to_string(i) + ":" + Hex(HashOf(name)) + ":" + name;
  }
  EXPECT_NE(log.find(device + "\n[controller] (the dump's builds end; the game's own follows)\n"), std::string::npos)
      << log;
  EXPECT_EQ(Count(log, "[controller] dump: device"), 1u);
  EXPECT_EQ(Count(log, "[controller] build 73928352 (asked 73928352) for holder"), 1u) << log;
  EXPECT_EQ(Word(Holder(0) + patches::kHolderDevice), 0u) << "the game's own build followed";
}

// Four passes with RT at 1, 1, 0, 0 must give two lines, for the first and the third, since the
// other two repeat the value before them. The starting value counts as 0.00.
TEST_F(ActionMaps, TheSplitLogWritesOnlyChanges) {
  patches::SetControllerLogForTesting({0, true});
  test_support::StderrCapture capture;
  ASSERT_EQ(settings::Set(108, 0), settings::SetResult::Applied);
  Drive(0);
  Publish(uint64_t{1} << 24);
  for (float rt : {1.0f, 1.0f, 0.0f, 0.0f}) {
    SetInput(0, kRT, rt);
    Pass(Holder(0), 0);
  }
  const std::string log = capture.Take();
  const std::string on =
      "[controller] split: map 73928352 action 0, the game's own on R: 0.00 -> 1.00 (the layout's map has it on A)\n";
  const std::string off =
      "[controller] split: map 73928352 action 0, the game's own on R: 1.00 -> 0.00 (the layout's map has it on A)\n";
  EXPECT_EQ(Count(log, on), 1u) << log;
  EXPECT_EQ(Count(log, off), 1u) << log;
  // The total shows that no other action wrote a split line.
  EXPECT_EQ(Count(log, "[controller] split:"), 2u) << log;
}

// Hand-made lookup results take the dump through each form of binding. The scratch area has the
// result at its start, then the node at 0x20, the record at 0x40, the name at 0x80 and the array
// at 0x100, all inside the 0x800 bytes cleared for each case.
TEST_F(ActionMaps, TheDumpOfALookupKeepsToItsBounds) {
  const uint32_t result = sample::kEngine + 0xA000;
  const uint32_t node = result + 0x20;
  const uint32_t record = result + 0x40;
  const uint32_t array = result + 0x100;
  const uint32_t text = result + 0x80;
  std::strcpy(reinterpret_cast<char*>(base + text), "NAME");
  auto put = [&](uint32_t address, uint32_t value) { ppc::StoreBig<uint32_t>(base, address, value); };
  struct Case {
    const char* name;
    uint32_t node_words[3];
    uint32_t single;
    uint16_t header[4];
    uint32_t element_name;
    // Empty for most cases: the line is then worked out from the other fields further down, or no
    // line is expected when neither a node nor a single binding is given.
    std::string expected;  // after "[controller]   00000001 node "
  };
  const std::string text_hex = Hex(text);
  const Case cases[] = {
      {"nothing found: no line", {0, 0, 0}, 0, {}, 0, ""},
      {"a single binding", {0, 0, 0}, array + 8, {}, text,
       "00000000 [00000000 00000000 00000000] flags 00 single " + Hex(array + 8) + " (n): [NAME 00000007 " +
           text_hex + " 00000007 0.000 0.000]"},
      {"an array: at most 8 elements of at most 8 words",
       {5, array, 0x02},
       0,
       {10, 10, 40, 0},
       text,
       ""},
      {"the array's elements 8 bytes further", {5, array, 0x02}, 0, {1, 1, 20, 0x80}, text, ""},
      {"a relative array", {5, array - 0x50, 0x12}, 0, {1, 1, 20, 0}, text, ""},
      {"a node binding nothing", {5, array, 0x22}, 0, {1, 1, 20, 0}, text, ""},
      {"a name outside the game's space", {5, array, 0x02}, 0, {1, 1, 20, 0}, 0x81000000, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(base + result, 0, 0x800);
    std::strcpy(reinterpret_cast<char*>(base + text), "NAME");
    put(result + patches::kResultBase, record);
    // The offset that a relative array address is counted from; with flag 0x10 the node holds the
    // array's address less 0x50.
    put(record + 4, 0x50);
    const bool has_node = c.node_words[2] != 0;
    put(result + patches::kResultNode, has_node ? node : 0);
    put(result + patches::kResultSingle, c.single);
    for (int i = 0; i < 3; ++i) put(node + 4 * i, c.node_words[i]);
    for (int i = 0; i < 4; ++i) ppc::StoreBig<uint16_t>(base, array + 2 * i, c.header[i]);
    // As a float the bits of 7 are a vanishingly small number, so a word prints as 00000007 in hex
    // and 0.000 as a float, which shows which format was used for it.
    for (uint32_t w = 0; w < 240; ++w) put(array + 8 + 4 * w, 7);
    // Flag 0x80 in the header's last half-word moves the elements 8 bytes further, to 16 bytes
    // after the array's start.
    const uint32_t first = array + 8 + ((c.header[3] & 0x80) != 0 ? 8 : 0);
    const uint32_t size = c.header[2] != 0 ? c.header[2] : 20;
    // All ten elements get a name, beyond the eight the dump may show, so a missing limit would
    // print two more well-formed elements.
    for (uint32_t e = 0; e < 10; ++e) put(first + e * size + 4, c.element_name);
    put(array + 8 + 4, c.element_name);  // the single binding's name
    test_support::StderrCapture capture;
    patches::DumpBinding(base, result, 1, c.single != 0 ? " (n)" : "");
    const std::string line = capture.Take();
    if (!has_node && c.single == 0) {
      EXPECT_EQ(line, "");
      continue;
    }
    if (!c.expected.empty()) {
      EXPECT_EQ(line, "[controller]   00000001 node " + c.expected + "\n");
      continue;
    }
    // The line gives the node's words as stored but the array's address as resolved: array - 0x50
    // in the node, array after "array".
    const uint32_t shown = (c.node_words[2] & 0x10) != 0 ? c.node_words[1] + 0x50 : c.node_words[1];
    char head[96];
    std::snprintf(head, sizeof head, " array %08X head %04X %04X %04X %04X", shown, c.header[0], c.header[1],
                  c.header[2], c.header[3]);
    std::string expected = "[controller]   00000001 node " + Hex(node) + " [" + Hex(c.node_words[0]) + " " +
                           Hex(c.node_words[1]) + " " + Hex(c.node_words[2]) + "] flags " +
                           (c.node_words[2] == 0x12 ? "12" : c.node_words[2] == 0x22 ? "22" : "02") +
                           " single 00000000:";
    // Flag 0x20 marks a node that binds nothing, and the line then ends at the colon without
    // reading the array.
    if ((c.node_words[2] & 0x20) == 0) {
      expected += head;
      const std::string name = c.element_name == text ? "NAME" : "?";
      // Ten elements of 40 bytes, 10 words each, are cut to 8 by 8; an element of 20 bytes has 5
      // words and is shown whole.
      const uint32_t elements = std::min<uint32_t>(c.header[1], 8), words = std::min<uint32_t>(size / 4, 8);
      for (uint32_t e = 0; e < elements; ++e) {
        expected += " [" + name;
        for (uint32_t w = 0; w < words; ++w) {
          if (w == 1) {
            expected.append(" ").append(Hex(c.element_name));
          } else {
            // Words 3 and 4 are the ones shown as floats; word 1 is the name's address, handled
            // above.
            expected.append(w == 3 || w == 4 ? " 0.000" : " 00000007");
          }
        }
        expected += "]";
      }
    }
    EXPECT_EQ(line, expected + "\n");
  }
}

// A plain TEST without the fixture's SetUp, so guest memory must already be mapped when it runs.
// It tests both sides of the limit: 23 characters are shown, 24 give "?", while the rest of the
// element prints the same.
TEST(FormatBinding, ANameOf24CharactersOrMoreIsNotShown) {
  uint8_t* base = kernel::g_guest_memory.base;
  const uint32_t element = sample::kEngine + 0xB000;
  const uint32_t text = element + 0x40;
  std::memset(base + element, 0, 0x100);
  ppc::StoreBig<uint32_t>(base, element + 4, text);
  // Words 3 and 4 get values that tell them apart and cover a negative number; the third argument
  // of FormatBinding is the count of words to print.
  ppc::StoreBig<uint32_t>(base, element + 12, std::bit_cast<uint32_t>(0.46f));
  ppc::StoreBig<uint32_t>(base, element + 16, std::bit_cast<uint32_t>(-1.5f));
  const std::string tail = " " + Hex(text) + " 00000000 0.460 -1.500]";
  std::strcpy(reinterpret_cast<char*>(base + text), std::string(23, 'n').c_str());
  EXPECT_EQ(patches::FormatBinding(base, element, 5), " [" + std::string(23, 'n') + " 00000000" + tail);
  // Written over the first name at the same address, so the length of the text is the only thing
  // that changes between the two calls.
  std::strcpy(reinterpret_cast<char*>(base + text), std::string(24, 'n').c_str());
  EXPECT_EQ(patches::FormatBinding(base, element, 5), " [? 00000000" + tail);
}

}  // namespace
