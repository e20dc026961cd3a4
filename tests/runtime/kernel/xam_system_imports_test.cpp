// System messages, launch data, the system panels and the title loader's endings through
// their imports: the music player's states and notifications, achievements, the request
// roads and their last errors, guest addresses that don't fit, and text conversion.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/cpu/guest_thread.h"
#include "runtime/kernel/import.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/runtime_heaps.h"
#include "runtime/kernel/xam_listeners.h"
#include "runtime/kernel/xam_system.h"
#include "tests/support/import_call.h"
#include "tests/support/stderr_capture.h"

// Drives the message, loader, panel and voice imports with data built in a scratch area of guest
// memory, then compares the returned codes, the words written back, the stderr lines and the
// notifications a listener received. Music player messages go through Player, which builds each
// one in the same fixed buffer. Drain empties the listener's queue, so it has to run after each
// step for a notification to be tied to the call that sent it. The player and the launch data keep
// their state from call to call and SetUp doesn't reset it, so the steps of those tables depend on
// their order.
DFMNW_DECLARE_IMPORT(XMsgInProcessCall)
DFMNW_DECLARE_IMPORT(XMsgStartIORequest)
DFMNW_DECLARE_IMPORT(XamLoaderSetLaunchData)
DFMNW_DECLARE_IMPORT(XamLoaderGetLaunchDataSize)
DFMNW_DECLARE_IMPORT(XamLoaderGetLaunchData)
DFMNW_DECLARE_IMPORT(XamLoaderTerminateTitle)
DFMNW_DECLARE_IMPORT(XamLoaderLaunchTitle)
DFMNW_DECLARE_IMPORT(XamShowMessageBoxUI)
DFMNW_DECLARE_IMPORT(XamShowSigninUI)
DFMNW_DECLARE_IMPORT(XamVoiceCreate)
DFMNW_DECLARE_IMPORT(XamNotifyCreateListener)
DFMNW_DECLARE_IMPORT(XNotifyGetNext)
DFMNW_DECLARE_IMPORT(NtClose)
DFMNW_DECLARE_IMPORT(NtCreateEvent)
DFMNW_DECLARE_IMPORT(NtWaitForSingleObjectEx)

namespace {

using test_support::CallImport;
using test_support::GuestScratch;
using test_support::GuestWord;
using test_support::SetGuestWord;

struct Note {
  uint32_t id, parameter;
  bool operator==(const Note&) const = default;
};

// Each test has its own listener, made in SetUp and closed in TearDown. Places in the scratch area
// are picked by hand, with the message buffer at 0x100 and the notification words at 0xFF0 and
// 0xFF4, so a new field has to keep clear of them.
class XamSystem : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    kernel::InitRuntimeHeaps();
    kernel::InitXamState();
  }
  void SetUp() override {
    scratch = GuestScratch(0x1000);
    listener = CallImport(imports::XamNotifyCreateListener, {1});
  }
  void TearDown() override { CallImport(imports::NtClose, {listener}); }
  // Takes notifications until the import answers 0, so a second call straight after gives an empty
  // list.
  std::vector<Note> Drain() {
    std::vector<Note> notes;
    while (CallImport(imports::XNotifyGetNext, {listener, 0, scratch + 0xFF0, scratch + 0xFF4})) {
      notes.push_back({GuestWord(scratch + 0xFF0), GuestWord(scratch + 0xFF4)});
    }
    return notes;
  }
  // A message buffer with words 0..n at scratch + 0x100.
  uint32_t Buffer(std::vector<uint32_t> words) {
    // A buffer lasts only until the next one is built at the same address. Words beyond those
    // given keep what was there before.
    for (size_t k = 0; k < words.size(); ++k) SetGuestWord(scratch + 0x100 + 4 * k, words[k]);
    return scratch + 0x100;
  }
  uint32_t Player(uint32_t message, std::vector<uint32_t> words) {
    // 36 bytes are nine words, the longest message sent here (creating a playlist); shorter ones
    // pass the same length.
    return CallImport(imports::XMsgInProcessCall, {0xFA, message, Buffer(words), 36});
  }
  // UTF-16 big-endian text at an address.
  static void PutText(uint32_t address, const std::u16string& text) {
    for (size_t i = 0; i <= text.size(); ++i) {
      kernel::StoreBig16(kernel::HostAddress(address + 2 * i), i < text.size() ? text[i] : 0);
    }
  }
  uint32_t scratch = 0;
  uint32_t listener = 0;
};

// The steps share one player: state 0 is stopped, 1 playing and 2 paused. Pause, play, continue
// and stop report the resulting state with 0x0A000001, even when it hasn't changed. Once the
// playlist is deleted its handle fails with 0x80070490, and a failing step sends nothing.
TEST_F(XamSystem, MusicPlayerMessagesChangeTheStateAndNotify) {
  uint32_t record = scratch + 0x200;  // the game's playlist record
  uint32_t handle_word = scratch + 0x300;
  uint32_t out = scratch + 0x310;
  struct Step {
    const char* name;
    uint32_t message;
    std::vector<uint32_t> words;
    uint32_t result;
    uint32_t state;
    std::vector<Note> notes;
  } steps[] = {
      {"pause while stopped still notifies", 0x00070005, {0}, 0, 0, {{0x0A000001, 0}}},
      {"create a playlist", 0x0007000D, {0, record, 0, 0, 0, 0, 0, 0, handle_word}, 0, 0, {}},
      {"play it", 0x00070002, {0, handle_word}, 0, 1, {{0x0A000001, 1}}},
      {"pause", 0x00070005, {0}, 0, 2, {{0x0A000001, 2}}},
      {"continue", 0x00070003, {0}, 0, 1, {{0x0A000001, 1}}},
      {"continue while playing", 0x00070003, {0}, 0, 1, {{0x0A000001, 1}}},
      {"stop", 0x00070004, {0}, 0, 0, {{0x0A000001, 0}}},
      {"store the settings", 0x00070008, {0, 5, 6, 7}, 0, 0, {{0x0A000002, 0}}},
      {"the controller, word 2 zero", 0x0007001A, {0, 9, 0}, 0, 0, {{0x0A000003, 1}}},
      {"the controller, word 2 set", 0x0007001A, {0, 9, 3}, 0, 0, {{0x0A000003, 0}}},
      {"delete the playlist", 0x00070013, {0, handle_word}, 0, 0, {}},
      {"play it again", 0x00070002, {0, handle_word}, 0x80070490, 0, {}},
      {"delete it again", 0x00070013, {0, handle_word}, 0x80070490, 0, {}},
      {"0x00070006", 0x00070006, {0}, 0x80070490, 0, {}},
      {"0x00070007", 0x00070007, {0}, 0x80070490, 0, {}},
      {"0x0007000E", 0x0007000E, {0}, 0x80004005, 0, {}},
      {"unknown", 0x00070077, {0}, 0x80004005, 0, {}},
      {"a word past the end", 0x0007000C, {}, 0x80070057, 0, {}},
  };
  test_support::StderrCapture capture;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // The step without words needs a bad buffer, which Player can't give: eight bytes from
    // 0xFFFFFFFC end at 0x100000004, past the 32-bit address space.
    uint32_t result = step.words.empty()
                          ? CallImport(imports::XMsgInProcessCall, {0xFA, 0x0007000C, 0xFFFFFFFC, 8})
                          : Player(step.message, step.words);
    EXPECT_EQ(result, step.result);
    // The state is asked before the drain, so a notification sent by the query itself would show
    // up as a mismatch.
    EXPECT_EQ(Player(0x00070009, {0, out}), 0u);
    EXPECT_EQ(GuestWord(out), step.state);
    EXPECT_EQ(Drain(), step.notes);
  }
  // The handle is the address of the game's own record, which holds that address in its first word
  // too. Deleting the playlist leaves both words as they were.
  EXPECT_EQ(GuestWord(handle_word), record);
  EXPECT_EQ(GuestWord(record), record);
  std::string text = capture.Take();
  char line[80];
  std::snprintf(line, sizeof line, "[xmp] PlayTitlePlaylist %08X (not played)\n", record);
  EXPECT_NE(text.find(line), std::string::npos);
  EXPECT_NE(text.find("[xmp] unimplemented message 00070077 (buffer"), std::string::npos);
}

TEST_F(XamSystem, MusicPlayerReadsBackWhatItStores) {
  uint32_t a = scratch + 0x400, b = scratch + 0x404, c = scratch + 0x408;
  // The first read expects the starting value, so no earlier test may have set another through
  // 0x0007000C.
  EXPECT_EQ(Player(0x0007000B, {0, a}), 0u);
  EXPECT_EQ(GuestWord(a), 0x3F800000u);
  EXPECT_EQ(Player(0x0007000C, {0, 0x3F000000}), 0u);
  EXPECT_EQ(Player(0x0007000B, {0, a}), 0u);
  EXPECT_EQ(GuestWord(a), 0x3F000000u);
  EXPECT_EQ(Player(0x00070008, {0, 11, 12, 13}), 0u);
  SetGuestWord(b, 0xAAAAAAAA);
  EXPECT_EQ(Player(0x00070029, {0, a, 0, c}), 0u);  // word 2 is 0: skipped
  EXPECT_EQ(GuestWord(a), 11u);
  EXPECT_EQ(GuestWord(b), 0xAAAAAAAAu);
  EXPECT_EQ(GuestWord(c), 13u);
  EXPECT_EQ(Player(0x0007001B, {0, a, b}), 0u);
  EXPECT_EQ(GuestWord(a), 0u);
  EXPECT_EQ(GuestWord(b), 0u);
  EXPECT_EQ(Player(0x0007002E, {0, 3, a}), 0u);
  // Word 1 of the message moved up seven bits, plus 4: 3 * 128 + 4 = 388.
  EXPECT_EQ(GuestWord(a), (3u << 7) + 4);
  // A destination past the end fails the message and writes none of the others.
  SetGuestWord(a, 0xAAAAAAAA);
  // Four bytes at 0xFFFFFFFE would end at 0x100000002. The good destination comes first in the
  // message, so checking each address only just before its write would already have changed it.
  EXPECT_EQ(Player(0x00070029, {0, a, 0xFFFFFFFE, 0}), 0x80070057u);
  EXPECT_EQ(GuestWord(a), 0xAAAAAAAAu);
  Drain();
}

TEST_F(XamSystem, OtherApplicationsAndAchievements) {
  test_support::StderrCapture capture;
  uint32_t pairs = scratch + 0x500;
  for (uint32_t i = 0; i < 100; ++i) {
    SetGuestWord(pairs + 8 * i, i % 4);
    SetGuestWord(pairs + 8 * i + 4, 1000 + i);
  }
  // Two pairs are 16 bytes, so from 0xFFFFFFF8 they would run eight bytes past the end. A count of
  // 0 goes through even with a null address.
  struct Case {
    const char* name;
    uint32_t application, message;
    std::vector<uint32_t> words;
    uint32_t result;
  } cases[] = {
      {"100 achievements", 0xFB, 0x000B0008, {100, pairs}, 0},
      {"no achievements", 0xFB, 0x000B0008, {0, 0}, 0},
      {"pairs past the end", 0xFB, 0x000B0008, {2, 0xFFFFFFF8}, 0x80070057},
      {"another gamer-services message", 0xFB, 0x000B0009, {0}, 0x80004005},
      {"application FC", 0xFC, 0x00012345, {0}, 0x80004005},
      {"an undefined application", 0x12, 1, {0}, 0x80070490},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CallImport(imports::XMsgInProcessCall, {c.application, c.message, Buffer(c.words), 8}),
              c.result);
  }
  std::string text = capture.Take();
  size_t lines = 0;
  for (size_t at = text.find("[xgi] WriteAchievements: user "); at != std::string::npos;
       at = text.find("[xgi] WriteAchievements: user ", at + 1)) {
    ++lines;
  }
  // Only 64 of the 100 pairs are logged, and the other cases add none. The last one logged is
  // entry 63: user 63 % 4 = 3, achievement 1000 + 63 = 1063.
  EXPECT_EQ(lines, 64u);
  EXPECT_NE(text.find("[xgi] WriteAchievements: user 3, achievement 1063\n"), std::string::npos);
  EXPECT_NE(text.find("[xmsg] app FB message 000B0009 not implemented (returning X_E_FAIL)\n"),
            std::string::npos);
  EXPECT_NE(text.find("[xmsg] app FC message 00012345 not implemented (returning X_E_FAIL)\n"),
            std::string::npos);
}

TEST_F(XamSystem, RequestsToAnUndefinedApplicationSetTheLastError) {
  cpu::GuestContext guest(0);  // the calling thread's last error lives in its kernel block
  auto last_error = [&] { return kernel::LoadBig32(guest.kernel_block + cpu::kLastErrorOffset); };
  ASSERT_EQ(CallImport(imports::NtCreateEvent, {scratch + 0x700, 0, 0, 0}), 0u);
  uint32_t event = GuestWord(scratch + 0x700);
  uint32_t overlapped = scratch + 0x600;
  SetGuestWord(overlapped + 12, event);
  test_support::StderrCapture capture;
  // 55 is planted so that a last error set to 0 can be told from one left alone.
  cpu::SetLastGuestError(55);
  // With a block the failure goes into the block and the last error is cleared; without one the
  // same request returns 0x80070057 itself and sets 1168. The wait answering 0 shows that the
  // event was set.
  EXPECT_EQ(CallImport(imports::XMsgStartIORequest, {0x12, 1, overlapped, 0, 0}), 997u);
  EXPECT_EQ(GuestWord(overlapped), 0x80070057u);
  EXPECT_EQ(last_error(), 0u);
  EXPECT_EQ(CallImport(imports::NtWaitForSingleObjectEx, {event, 0, 0, scratch + 0x7F0}), 0u);
  EXPECT_EQ(CallImport(imports::XMsgStartIORequest, {0x12, 1, 0, 0, 0}), 0x80070057u);
  EXPECT_EQ(last_error(), 1168u);
  EXPECT_NE(capture.Take().find("[xmsg] XMsgStartIORequest: app 00000012 undefined\n"),
            std::string::npos);
  cpu::SetLastGuestError(55);
  EXPECT_EQ(CallImport(imports::XMsgStartIORequest, {0xFA, 0x00070004, 0, Buffer({0}), 4}), 0u);
  EXPECT_EQ(last_error(), 0u);
  cpu::SetLastGuestError(55);
  EXPECT_EQ(CallImport(imports::XMsgStartIORequest, {0xFC, 1, 0, 0, 0}), 0x80004005u);
  EXPECT_EQ(last_error(), 55u);  // a failure leaves it
  Drain();
  CallImport(imports::NtClose, {event});
}

// No step clears the launch data, so the "before a set" steps hold only while nothing earlier in
// the process has stored any. The refused set would end at 0xFFFFFFF0 + 0x20 = 0x100000010.
TEST_F(XamSystem, LaunchDataBeforeAndAfterASet) {
  uint32_t size = scratch + 0x800, data = scratch + 0x810, out = scratch + 0x830;
  struct Step {
    const char* name;
    PPCFunc* entry;
    std::vector<uint32_t> arguments;
    uint32_t result;
  };
  auto run = [](const Step& step) {
    SCOPED_TRACE(step.name);
    PPCContext ctx{};
    ctx.r3.u64 = step.arguments[0];
    ctx.r4.u64 = step.arguments.size() > 1 ? step.arguments[1] : 0;
    step.entry(ctx, kernel::g_guest_memory.base);
    EXPECT_EQ(ctx.r3.u32, step.result);
  };
  for (const Step& step : std::vector<Step>{
           {"size before a set", imports::XamLoaderGetLaunchDataSize, {size}, 1168},
           {"data before a set", imports::XamLoaderGetLaunchData, {out, 4}, 1168},
           {"size to a null address", imports::XamLoaderGetLaunchDataSize, {0}, 0x80070057},
           {"a set past the end", imports::XamLoaderSetLaunchData, {0xFFFFFFF0, 0x20}, 0x80070057},
       }) {
    run(step);
  }
  EXPECT_EQ(GuestWord(size), 0u);
  std::memcpy(kernel::HostAddress(data), "0123456789", 10);
  // The filler shows how far a read goes: asking for four bytes puts "0123" there and leaves the x
  // after them, while the size still answers all 10.
  std::memset(kernel::HostAddress(out), 'x', 10);
  for (const Step& step : std::vector<Step>{
           {"set 10 bytes", imports::XamLoaderSetLaunchData, {data, 10}, 0},
           {"size", imports::XamLoaderGetLaunchDataSize, {size}, 0},
           {"get 4", imports::XamLoaderGetLaunchData, {out, 4}, 0},
           {"get into a buffer past the end", imports::XamLoaderGetLaunchData, {0xFFFFFFFE, 4},
            0x80070057},
       }) {
    run(step);
  }
  EXPECT_EQ(GuestWord(size), 10u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(kernel::HostAddress(out)), 6), "0123xx");
}

// The answer is the index of the last button, 1 for two buttons, and 0 when there are none. A
// refused call leaves the answer word, the log and the listener's queue alone.
TEST_F(XamSystem, MessageBoxesAreAnsweredWithTheLastButton) {
  uint32_t title = scratch + 0x900, text = scratch + 0x940, ok = scratch + 0x980,
           cancel = scratch + 0x990, buttons = scratch + 0x9C0, answer = scratch + 0x9D0;
  PutText(title, u"Save");
  PutText(text, u"Overwrite \u00e9?");
  PutText(ok, u"OK");
  PutText(cancel, u"Cancel");
  SetGuestWord(buttons, ok);
  SetGuestWord(buttons + 4, cancel);
  // Two button pointers from 0xFFFFFFFC take eight bytes, the second of them beyond the address
  // space. An answer word at 0xFFFFFFFE would have only two of its four bytes inside.
  struct Case {
    const char* name;
    uint32_t count, buttons, answer;
    uint32_t result;
    uint32_t answered;  // 0xAAAAAAAA: untouched
    const char* line_end;
  } cases[] = {
      {"OK and Cancel", 2, buttons, answer, 0, 1, "answered with button 1: \"Save\": \"Overwrite \xc3\xa9?\" [OK | Cancel]\n"},
      {"no buttons", 0, 0, answer, 0, 0, "[]\n"},
      {"a button array past the end", 2, 0xFFFFFFFC, answer, 87, 0xAAAAAAAA, nullptr},
      {"an answer word past the end", 2, buttons, 0xFFFFFFFE, 87, 0xAAAAAAAA, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetGuestWord(answer, 0xAAAAAAAA);
    test_support::StderrCapture capture;
    PPCContext ctx{};
    ctx.r1.u64 = scratch + 0xB00;  // the overlapped block is the first stack argument: none
    SetGuestWord(scratch + 0xB00 + 0x54, 0);
    EXPECT_EQ(test_support::CallImportWith(imports::XamShowMessageBoxUI,
                                           {0, title, text, c.count, c.buttons, 0, 0, c.answer},
                                           ctx),
              c.result);
    std::string line = capture.Take();
    EXPECT_EQ(GuestWord(answer), c.answered);
    if (c.line_end != nullptr) {
      ASSERT_GE(line.size(), std::strlen(c.line_end));
      EXPECT_EQ(line.substr(line.size() - std::strlen(c.line_end)), c.line_end);
      // A message box sends just {9, 0}, while the sign-in panel sends {9, 1} before it.
      EXPECT_EQ(Drain(), (std::vector<Note>{{9, 0}}));
    } else {
      EXPECT_EQ(line, "");
      EXPECT_EQ(Drain(), std::vector<Note>{});
    }
  }
}

// With a block as the first stack argument the answer is still written at once, and the block
// is completed with success and its event set before the import returns 997.
TEST_F(XamSystem, MessageBoxWithABlockCompletesItAndReturnsPending) {
  uint32_t ok = scratch + 0x980, buttons = scratch + 0x9C0, answer = scratch + 0x9D0;
  uint32_t block = scratch + 0xA80, stack = scratch + 0xB00;
  PutText(ok, u"OK");
  SetGuestWord(buttons, ok);
  ASSERT_EQ(CallImport(imports::NtCreateEvent, {scratch + 0x700, 0, 0, 0}), 0u);
  const uint32_t event = GuestWord(scratch + 0x700);
  // Seven words of filler, 28 bytes, so that the zeros checked below must have been written by the
  // completion.
  for (uint32_t i = 0; i < 28; i += 4) SetGuestWord(block + i, 0xEEEEEEEE);
  SetGuestWord(block + 12, event);
  // The filler left here would be taken for the address of a completion routine.
  SetGuestWord(block + 16, 0);  // no completion routine
  SetGuestWord(answer, 0xAAAAAAAA);
  SetGuestWord(stack + 0x54, block);
  test_support::StderrCapture capture;
  PPCContext ctx{};
  ctx.r1.u64 = stack;
  EXPECT_EQ(test_support::CallImportWith(imports::XamShowMessageBoxUI,
                                         {0, 0, 0, 1, buttons, 0, 0, answer}, ctx),
            997u);
  EXPECT_EQ(GuestWord(answer), 0u);
  EXPECT_EQ(GuestWord(block), 0u);       // result
  EXPECT_EQ(GuestWord(block + 4), 0u);   // length
  EXPECT_EQ(GuestWord(block + 24), 0u);  // extended error
  EXPECT_EQ(CallImport(imports::NtWaitForSingleObjectEx, {event, 0, 0, scratch + 0x7F0}), 0u);
  EXPECT_EQ(Drain(), (std::vector<Note>{{9, 0}}));
  EXPECT_NE(capture.Take().find("answered with button 0: \"\": \"\" [OK]\n"), std::string::npos);
  CallImport(imports::NtClose, {event});
}

TEST_F(XamSystem, SigninPanelNotifiesOpenThenClosed) {
  EXPECT_EQ(CallImport(imports::XamShowSigninUI, {0, 1, 0}), 0u);
  EXPECT_EQ(Drain(), (std::vector<Note>{{9, 1}, {9, 0}}));
  EXPECT_EQ(Drain(), std::vector<Note>{});
  // The mark shows that the call, though it returns 5, still writes 0 to the output word.
  SetGuestWord(scratch, 0xAAAAAAAA);
  EXPECT_EQ(CallImport(imports::XamVoiceCreate, {0, 1, scratch}), 5u);
  EXPECT_EQ(GuestWord(scratch), 0u);
}

TEST_F(XamSystem, GuestTextBecomesUtf8) {
  // The pair D83C DFC1 is 0x10000 + (0x3C << 10) + 0x3C1 = 0x1F3C1, four bytes in UTF-8. A half
  // without its partner becomes U+FFFD, the bytes EF BF BD, and the text after it goes on. The
  // literals are split because b is a hex digit and would join the escape before it.
  struct Case {
    const char* name;
    std::u16string text;
    std::string utf8;
  } cases[] = {
      {"ASCII", u"OK", "OK"},
      {"two bytes", u"\u00e9", "\xc3\xa9"},
      {"three bytes", u"\u20ac", "\xe2\x82\xac"},
      {"a surrogate pair", u"\xd83c\xdfc1", "\xf0\x9f\x8f\x81"},
      {"a lone high surrogate", u"a\xd83c" u"b", "a\xef\xbf\xbd" "b"},
      {"a lone low surrogate", u"\xdfc1", "\xef\xbf\xbd"},
      {"empty", u"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PutText(scratch + 0xA00, c.text);
    EXPECT_EQ(kernel::GuestTextToUtf8(scratch + 0xA00), c.utf8);
  }
  EXPECT_EQ(kernel::GuestTextToUtf8(0), "");
  // A string without a NUL at the very end of guest memory stops there.
  kernel::StoreBig16(kernel::HostAddress(0xFFFFFFFE), 'Z');
  // These are the last two bytes of the address space; the next character would lie at
  // 0x100000000.
  EXPECT_EQ(kernel::GuestTextToUtf8(0xFFFFFFFE), "Z");
}

using XamSystemEnding = XamSystem;

// The alias gives this test a suite name of its own, so a full run calls SetUpTestSuite again for
// it, and both Init calls must bear being repeated in one process.
TEST_F(XamSystemEnding, TerminateAndLaunchEndTheProcessWithCode0) {
  // The threadsafe style starts the test program afresh for each exit check instead of going on
  // from a bare fork, which matters once other threads run. The child goes through SetUp again
  // before it reaches the call.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(CallImport(imports::XamLoaderTerminateTitle, {}), testing::ExitedWithCode(0),
              "\\[xam\\] the title asked to terminate; exiting");
  // A null title address is logged as (null) and the flags as eight hex digits. The brackets are
  // escaped because the expected text is a regular expression.
  EXPECT_EXIT(CallImport(imports::XamLoaderLaunchTitle, {0, 0x23}), testing::ExitedWithCode(0),
              "\\[xam\\] the title asked to launch \"\\(null\\)\" \\(flags 00000023\\); "
              "relaunching isn't supported, exiting");
}

}  // namespace
