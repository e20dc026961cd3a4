// The signed-in user and its profile settings through their imports, over a temporary data
// folder: the user answers, reads of built-in and stored settings with their sizes, writes
// saved whole and only on a change, the file's records up to damage, and failures to save
// that reach the game and are made good by the next write.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/kernel/import.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/runtime_heaps.h"
#include "runtime/kernel/xam_listeners.h"
#include "runtime/kernel/profile_file.h"
#include "runtime/kernel/xam_profile.h"
#include "tests/support/import_call.h"
#include "tests/support/program_child.h"
#include "tests/support/scoped_env.h"
#include "tests/support/stderr_capture.h"

// Calls the sign-in and profile imports the way guest code would, with arguments in registers and
// pointers into one scratch block of guest memory, and checks the answers there, on stderr and in
// the settings file. The Read and Write helpers lay out their arguments at fixed offsets, so a
// test can look at the size word, the answer block or the record after a call. The settings stay
// in memory between calls and outlive a test, so each test begins with them dropped and with an
// empty data folder.
DFMNW_DECLARE_IMPORT(XamUserGetSigninState)
DFMNW_DECLARE_IMPORT(XamUserGetXUID)
DFMNW_DECLARE_IMPORT(XamUserGetName)
DFMNW_DECLARE_IMPORT(XamUserCheckPrivilege)
DFMNW_DECLARE_IMPORT(XamUserReadProfileSettings)
DFMNW_DECLARE_IMPORT(XamUserWriteProfileSettings)
DFMNW_DECLARE_IMPORT(NtCreateEvent)
DFMNW_DECLARE_IMPORT(NtClose)

namespace fs = std::filesystem;

namespace {

using test_support::CallImport;
using test_support::CallImportWith;
using test_support::GuestWord;
using test_support::SetGuestWord;

// The top four bits are the type and the next twelve the size: 0x63E80001 >> 28 is 6, and 0x3E8 is
// 1,000.
constexpr uint32_t kSaveId = 0x63E80001;  // type 6, up to 1,000 bytes

using test_support::ReadWholeFile;

// The settings file keeps its numbers lowest byte first, unlike guest memory, which is big-endian.
// Little(1000) gives the bytes E8 03 00 00.
std::string Little(uint32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// Scratch offsets in use: the ids from 0, the stack at 0x800, the size word at 0x900, the answer
// block from 0x1000, the record to write at 0xF000 and its data from 0x10000. An answer may take
// at most 0xE000 bytes before it reaches the record, and written data at most 0x10000 before it
// leaves the scratch.
class XamProfile : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    kernel::InitRuntimeHeaps();
    kernel::InitXamState();
    scratch_ = test_support::GuestScratch(0x20000);
  }
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("xam-profile-" + std::to_string(getpid()) + "-" +
             testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    env_.emplace("XDG_DATA_HOME", root_.c_str());
    std::memset(kernel::HostAddress(scratch_), 0, 0x20000);
    // The settings are read from the file at their first use after this, not by the reset, so a
    // test can still put its own file in place before its first call.
    kernel::ResetProfileSettingsForTesting();
  }
  void TearDown() override {
    kernel::ResetProfileSettingsForTesting();
    env_.reset();
    fs::remove_all(root_);
  }

  // Reads the ids for user 0 into the block at scratch + 0x1000, the size word given.
  uint32_t Read(const std::vector<uint32_t>& ids, uint32_t size, uint32_t users = 0,
                uint32_t user_ids = 0, uint32_t user_index = 0) {
    for (size_t i = 0; i < ids.size(); ++i) SetGuestWord(scratch_ + 4 * i, ids[i]);
    SetGuestWord(SizeWord(), size);
    PPCContext ctx{};
    ctx.r1.u64 = scratch_ + 0x800;  // the block is the first stack argument: none
    // Eight arguments fill r3 to r10, so the ninth is taken from the stack at r1 + 0x54. With zero
    // there the result comes back directly and not through a block.
    SetGuestWord(scratch_ + 0x800 + 0x54, 0);
    return CallImportWith(imports::XamUserReadProfileSettings,
                          {0x4B560001, user_index, users, user_ids,
                           static_cast<uint32_t>(ids.size()), scratch_, SizeWord(), Block()},
                          ctx);
  }
  // Writes one record of `id` with `count` bytes of `fill` at scratch + 0x10000.
  uint32_t Write(uint32_t id, uint32_t count, uint8_t fill, uint32_t type = 0,
                 uint32_t user_index = 0, uint32_t overlapped = 0) {
    const uint32_t record = scratch_ + 0xF000, data = scratch_ + 0x10000;
    std::memset(kernel::HostAddress(record), 0, kernel::kProfileRecordSize);
    SetGuestWord(record + 16, id);
    kernel::HostAddress(record)[24] = static_cast<uint8_t>(type != 0 ? type : id >> 28);
    // For type 6 these two words are the byte count and the address of the bytes. In a type 1
    // record the first of them is the value itself, so count then serves as the value.
    SetGuestWord(record + 32, count);
    SetGuestWord(record + 36, data);
    std::memset(kernel::HostAddress(data), fill, count);
    return CallImport(imports::XamUserWriteProfileSettings,
                      {0, user_index, 1, record, overlapped});
  }
  uint32_t SizeWord() const { return scratch_ + 0x900; }
  uint32_t Block() const { return scratch_ + 0x1000; }
  // The block opens with two words, the record count and the address of the first record. Records
  // of 40 bytes follow, so record 1 begins at Block() + 48.
  uint32_t Record(uint32_t i) const { return Block() + 8 + 40 * i; }
  fs::path File() const { return root_ / "Vantrel Kelvane" / "profile_settings.bin"; }

  static uint32_t scratch_;
  fs::path root_;
  std::optional<test_support::ScopedEnv> env_;
};

uint32_t XamProfile::scratch_ = 0;

// The sign-in state is answered for user 3 as well and the privilege check also takes 255, while
// the id or name of another user gives 1317. The id is eight bytes, so at 0xFFFFFFFC it would run
// four bytes past the 32-bit address space and gives 87.
TEST_F(XamProfile, TheOneUserAnswers) {
  const uint32_t out = scratch_ + 0x100;
  struct Case {
    const char* name;
    PPCFunc* entry;
    std::vector<uint32_t> arguments;
    uint32_t result;
  } cases[] = {
      {"signed in, user 0", imports::XamUserGetSigninState, {0}, 1},
      {"signed in, user 3", imports::XamUserGetSigninState, {3}, 1},
      {"id of user 0", imports::XamUserGetXUID, {0, 0, out}, 0},
      {"id of user 1", imports::XamUserGetXUID, {1, 0, out}, 1317},
      {"id to a null word", imports::XamUserGetXUID, {0, 0, 0}, 87},
      {"id past the end", imports::XamUserGetXUID, {0, 0, 0xFFFFFFFC}, 87},
      {"name of user 2", imports::XamUserGetName, {2, out, 16}, 1317},
      {"name into a null buffer", imports::XamUserGetName, {0, 0, 16}, 87},
      {"name into 0 bytes", imports::XamUserGetName, {0, out, 0}, 87},
      {"privilege of user 0", imports::XamUserCheckPrivilege, {0, 7, out}, 0},
      {"privilege of any user", imports::XamUserCheckPrivilege, {255, 7, out}, 0},
      {"privilege of user 1", imports::XamUserCheckPrivilege, {1, 7, out}, 1317},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PPCContext ctx{};
    PPCRegister* registers[] = {&ctx.r3, &ctx.r4, &ctx.r5};
    for (size_t i = 0; i < c.arguments.size(); ++i) registers[i]->u64 = c.arguments[i];
    c.entry(ctx, kernel::g_guest_memory.base);
    EXPECT_EQ(ctx.r3.u32, c.result);
  }
  // Asked again because the later cases wrote over the same word.
  CallImport(imports::XamUserGetXUID, {0, 0, out});
  EXPECT_EQ(kernel::LoadBig64(kernel::HostAddress(out)), 0xB13EBABEBABEBABEull);
  SetGuestWord(out, 0xAAAAAAAA);
  EXPECT_EQ(CallImport(imports::XamUserCheckPrivilege, {0, 7, out}), 0u);
  EXPECT_EQ(GuestWord(out), 0u);
  for (uint32_t size : {4u, 7u, 16u}) {
    SCOPED_TRACE(size);
    std::memset(kernel::HostAddress(out), 'x', 16);
    EXPECT_EQ(CallImport(imports::XamUserGetName, {0, out, size}), 0u);
    // One byte goes to the NUL: size 4 gives "Pla", sizes 7 and 16 the whole name. The first
    // untouched byte is then 4 or 7.
    const std::string expected = std::string("Player").substr(0, size - 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(kernel::HostAddress(out))), expected);
    EXPECT_EQ(kernel::HostAddress(out)[std::min(size, 7u)], 'x');  // nothing past the NUL
  }
}

// The size is asked first, then the records come with the built-in values.
TEST_F(XamProfile, ReadingBuiltInSettingsAsksTheSizeFirst) {
  EXPECT_EQ(Read({0x10040003, 0x1004000E}, 0), 122u);
  // Two records need 8 + 2 * 40 = 88 bytes. The need replaces a size of 0, while 87 is refused as
  // one byte short and stays.
  EXPECT_EQ(GuestWord(SizeWord()), 88u);
  EXPECT_EQ(Read({0x10040003, 0x1004000E}, 87), 122u);
  EXPECT_EQ(GuestWord(SizeWord()), 87u);  // a given size isn't overwritten
  ASSERT_EQ(Read({0x10040003, 0x1004000E}, 88), 0u);
  EXPECT_EQ(GuestWord(Block()), 2u);
  EXPECT_EQ(GuestWord(Block() + 4), Block() + 8);
  for (uint32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(GuestWord(Record(i)), 1u);  // source
    EXPECT_EQ(GuestWord(Record(i) + 8), 0u);  // the user index
    EXPECT_EQ(GuestWord(Record(i) + 16), i == 0 ? 0x10040003u : 0x1004000Eu);
    EXPECT_EQ(kernel::HostAddress(Record(i))[24], 1);
    EXPECT_EQ(GuestWord(Record(i) + 32), i == 0 ? 3u : 100u);
  }
  // Asked by user id, the record names the signed-in user's id.
  ASSERT_EQ(Read({0x10040003}, 48, 1, scratch_ + 0x700, 5), 0u);
  // The field at offset 8 holds the index in its first word for a read by index, and the whole
  // eight-byte id for a read by id. The id asked for is zero here, since SetUp cleared the
  // scratch, and index 5 isn't refused.
  EXPECT_EQ(kernel::LoadBig64(kernel::HostAddress(Record(0) + 8)), 0xB13EBABEBABEBABEull);
}

TEST_F(XamProfile, ReadsRefusedOrAnsweredWithoutTheBlock) {
  std::vector<uint32_t> many(33, 0x10040003);
  SetGuestWord(Block(), 0xAAAAAAAA);
  // One record for each of 0x10000000 users takes 8 + 40 * 0x10000000 = 0x280000008 bytes, which
  // cut to 32 bits would pass for 0x80000008. The two refusals with 87 leave the size word at 0,
  // so no need is reported.
  struct Case {
    const char* name;
    std::vector<uint32_t> ids;
    uint32_t size, users, user_index;
    uint32_t result;
    uint32_t size_after;
  } cases[] = {
      {"33 ids", many, 0, 0, 0, 87, 0},
      {"0x10000000 users: the need doesn't fit 32 bits", {0x10040003}, 0, 0x10000000, 0, 87, 0},
      {"another user without ids", {0x10040003}, 48, 0, 1, 1317, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(c.ids, c.size, c.users, 0, c.user_index), c.result);
    EXPECT_EQ(GuestWord(SizeWord()), c.size_after);
    EXPECT_EQ(GuestWord(Block()), 0xAAAAAAAAu);
  }
}

TEST_F(XamProfile, AnUnknownValueSettingIsReportedUnset) {
  test_support::StderrCapture capture;
  ASSERT_EQ(Read({0x10040077}, 48), 0u);
  // Source 0 marks a setting without a value; the call itself still succeeds.
  EXPECT_EQ(GuestWord(Record(0)), 0u);
  EXPECT_EQ(capture.Take(), "[profile] read of unknown setting 10040077 (reported unset)\n");
}

// A write keeps at most the id's size, saves the whole map in the file's form, and saves
// again only when something changed.
TEST_F(XamProfile, WritesAreCutToTheSizeAndSavedOnAChange) {
  ASSERT_EQ(Write(kSaveId, 2000, 0x5A), 0u);
  const std::string record = Little(kSaveId) + Little(1000) + std::string(1000, 0x5A);
  EXPECT_EQ(ReadWholeFile(File()), record);
  // With the file gone, a save that shouldn't happen would show as a new file.
  fs::remove(File());
  EXPECT_EQ(Write(kSaveId, 1000, 0x5A), 0u);
  EXPECT_FALSE(fs::exists(File())) << "the same bytes rewrote the file";

  // Read back: 1,000 bytes in the data area, source 1.
  ASSERT_EQ(Read({kSaveId}, 8 + 40 + 1000), 0u);
  EXPECT_EQ(GuestWord(Record(0)), 1u);
  EXPECT_EQ(GuestWord(Record(0) + 32), 1000u);
  const uint32_t data = GuestWord(Record(0) + 36);
  EXPECT_EQ(data, Block() + 48);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(kernel::HostAddress(data)), 1000),
            std::string(1000, 0x5A));

  test_support::StderrCapture capture;
  // A type 1 write is answered with 0 but not kept: the last check of the file finds the type 6
  // record alone.
  EXPECT_EQ(Write(0x10040003, 4, 1), 0u);
  EXPECT_EQ(capture.Take(), "[profile] write of setting 10040003 type 1 ignored\n");
  EXPECT_EQ(Write(kSaveId, 4, 1, 6, 2), 1317u);
  EXPECT_EQ(Write(kSaveId, 4, 1, 6, 0, 0), 0u);
  EXPECT_EQ(CallImport(imports::XamUserWriteProfileSettings, {0, 0, 0, scratch_, 0}), 87u);
  EXPECT_EQ(CallImport(imports::XamUserWriteProfileSettings, {0, 0, 1, 0, 0}), 87u);
  // A record whose bytes run past the end changes nothing.
  SetGuestWord(scratch_ + 0xF000 + 36, 0xFFFFFF00);
  // The record still has the id and type of the last Write. 0xFFFFFF00 + 1000 is 0x1000002E8,
  // beyond 32 bits, and the four bytes stored before must survive the refusal.
  SetGuestWord(scratch_ + 0xF000 + 32, 1000);
  EXPECT_EQ(CallImport(imports::XamUserWriteProfileSettings, {0, 0, 1, scratch_ + 0xF000, 0}), 87u);
  EXPECT_EQ(ReadWholeFile(File()), Little(kSaveId) + Little(4) + std::string(4, 1));
}

TEST_F(XamProfile, ALaterRunReadsTheFileUpToItsDamage) {
  fs::create_directories(File().parent_path());
  const std::string first = Little(0x63E80002) + Little(3) + "abc";
  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before the read. The second record claims 70,000 bytes and has three.
  std::ofstream(File(), std::ios::binary) << first + Little(kSaveId) + Little(70000) + "xyz";
  ASSERT_EQ(Read({0x63E80002, kSaveId}, 0x2000), 0u);
  EXPECT_EQ(GuestWord(Record(0)), 1u);
  EXPECT_EQ(GuestWord(Record(0) + 32), 3u);
  EXPECT_EQ(GuestWord(Record(1)), 0u);  // the damaged record isn't there
}

TEST_F(XamProfile, ParsingKeepsTheRecordsBeforeTheDamage) {
  const std::string a = Little(1) + Little(2) + "ab";
  const std::string b = Little(2) + Little(0) ;
  // The limit is on the count in the head: 65,536 is taken, and 65,537 ends the parse even though
  // all its bytes are there. The last case gives 1 because the ids are the map's keys.
  struct Case {
    const char* name;
    std::string bytes;
    size_t records;
  } cases[] = {
      {"empty", "", 0},
      {"two whole records", a + b, 2},
      {"a short head", a + "\1\2\3", 1},
      {"a short body", a + Little(3) + Little(10) + "abc", 1},
      {"a count above 65,536", a + Little(3) + Little(65537) + std::string(65537, 'x'), 1},
      {"a count of 65,536", a + Little(3) + Little(65536) + std::string(65536, 'x'), 2},
      {"a later record of the same id replaces it", a + Little(1) + Little(1) + "z", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.bytes);
    EXPECT_EQ(kernel::ParseProfileSettings(in).size(), c.records);
  }
  std::istringstream in(a + Little(1) + Little(1) + "z");
  EXPECT_EQ(kernel::ParseProfileSettings(in).at(1), "z");
  // The empty value must survive the round trip as a record of its own, distinct from a missing
  // setting.
  std::istringstream round(kernel::ProfileSettingsBytes({{5, "five"}, {1, ""}}));
  EXPECT_EQ(kernel::ParseProfileSettings(round), (std::map<uint32_t, std::string>{{1, ""}, {5, "five"}}));
}

// With the data folder under a regular file the write answers 1627 with its line; once the
// folder can be written, the same bytes again are saved because they never were.
TEST_F(XamProfile, AFailedSaveReachesTheGameAndTheNextWriteSavesIt) {
  std::ofstream(root_ / "plain") << "x";
  {
    test_support::ScopedEnv blocked("XDG_DATA_HOME", (root_ / "plain" / "data").c_str());
    test_support::StderrCapture capture;
    EXPECT_EQ(Write(kSaveId, 10, 7), 1627u);
    const std::string line = capture.Take();
    // rfind with position 0 can match at the start alone, so this asks whether the line begins
    // with the text.
    EXPECT_EQ(line.rfind("[profile] saving " + (root_ / "plain" / "data" / "Vantrel Kelvane" /
                                                "profile_settings.bin").string() + " failed: ",
                         0),
              0u)
        << line;
    EXPECT_NE(line.find("Not a directory"), std::string::npos) << line;
  }
  EXPECT_EQ(Write(kSaveId, 10, 7), 0u);
  EXPECT_EQ(ReadWholeFile(File()), Little(kSaveId) + Little(10) + std::string(10, 7));
}

TEST_F(XamProfile, AnotherUsersWriteCompletesItsBlock) {
  ASSERT_EQ(CallImport(imports::NtCreateEvent, {scratch_ + 0x600, 0, 0, 0}), 0u);
  const uint32_t block = scratch_ + 0x680;
  SetGuestWord(block + 12, GuestWord(scratch_ + 0x600));
  // With a block the import returns 997 whether or not the write is accepted, and the outcome goes
  // to the block's first word. The second write reuses the block and must replace 1317 with 0.
  EXPECT_EQ(Write(kSaveId, 4, 1, 6, 1, block), 997u);
  EXPECT_EQ(GuestWord(block), 1317u);
  EXPECT_EQ(Write(kSaveId, 4, 1, 6, 0, block), 997u);
  EXPECT_EQ(GuestWord(block), 0u);
  CallImport(imports::NtClose, {GuestWord(scratch_ + 0x600)});
}

}  // namespace
