// Content items and saves through their imports, over a temporary data folder and game
// folder: folder names, the dispositions, names that collapse or collide, deleting exactly
// the item, the saves of earlier runs, enumeration, thumbnails, the storage device, content
// in the game files, failures that reach the game, and the roots under concurrent use.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/cpu/guest_thread.h"
#include "runtime/kernel/apc_delivery.h"
#include "runtime/kernel/content_roots.h"
#include "runtime/kernel/device_paths.h"
#include "runtime/kernel/import.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/runtime_heaps.h"
#include "runtime/kernel/xam_content.h"
#include "runtime/kernel/xam_listeners.h"
#include "tests/support/import_call.h"
#include "tests/support/program_child.h"
#include "tests/support/scoped_env.h"
#include "tests/support/stderr_capture.h"

// Calls guest imports in the host process and checks each answer on two sides: the code or guest
// word the game would see, and the files left on the host disk. Guest arguments live in one zeroed
// scratch block that the tests share, at fixed offsets: root name at 0x100, answer word at 0x200,
// stack frame at 0x800, records from 0x1000. The fixture points the data and game folders at a
// temporary tree, then resets the content state, and that order lets each test start from its own
// empty folders. Helpers build a record, pass it to an import and leave the answer in scratch, so
// a later helper call can overwrite an earlier one's input.
DFMNW_DECLARE_IMPORT(XamContentCreateEx)
DFMNW_DECLARE_IMPORT(XamContentClose)
DFMNW_DECLARE_IMPORT(XamContentFlush)
DFMNW_DECLARE_IMPORT(XamContentDelete)
DFMNW_DECLARE_IMPORT(XamContentGetCreator)
DFMNW_DECLARE_IMPORT(XamContentGetThumbnail)
DFMNW_DECLARE_IMPORT(XamContentSetThumbnail)
DFMNW_DECLARE_IMPORT(XamContentGetDeviceState)
DFMNW_DECLARE_IMPORT(XamContentGetDeviceData)
DFMNW_DECLARE_IMPORT(XamContentGetDeviceName)
DFMNW_DECLARE_IMPORT(XamShowDeviceSelectorUI)
DFMNW_DECLARE_IMPORT(XamContentCreateEnumerator)
DFMNW_DECLARE_IMPORT(XamEnumerate)
DFMNW_DECLARE_IMPORT(XamNotifyCreateListener)
DFMNW_DECLARE_IMPORT(XNotifyGetNext)
DFMNW_DECLARE_IMPORT(NtCreateEvent)
DFMNW_DECLARE_IMPORT(NtClose)
DFMNW_DECLARE_IMPORT(NtCreateFile)
DFMNW_DECLARE_IMPORT(NtWaitForSingleObjectEx)

namespace fs = std::filesystem;

namespace {

using test_support::CallImport;
using test_support::CallImportWith;
using test_support::GuestWord;
using test_support::SetGuestWord;

using test_support::ReadWholeFile;

// Every path under a folder with its contents, to show that nothing changed.
std::string Listing(const fs::path& folder) {
  std::string out;
  // With an error code a missing folder gives an end iterator, and so an empty listing, instead of
  // an exception.
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); it != fs::recursive_directory_iterator();
       ++it) {
    out += it->path().lexically_relative(folder).string();
    // The type test follows symbolic links, so a link to a file is listed with its target's
    // contents.
    if (it->is_regular_file()) out += "=" + ReadWholeFile(it->path());
    out += "\n";
  }
  return out;
}

// Fixture that gives each test a private data folder and game folder and a clean guest scratch
// block. Heaps and scratch are made once for the suite; folders, environment and content state are
// renewed for each test.
class XamContent : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    kernel::InitRuntimeHeaps();
    kernel::InitXamState();
    scratch_ = test_support::GuestScratch(0x10000);
  }
  void SetUp() override {
    // The process id and test name keep test processes running side by side out of each other's
    // folders.
    root_ = fs::temp_directory_path() /
            ("xam-content-" + std::to_string(getpid()) + "-" +
             testing::UnitTest::GetInstance()->current_test_info()->name());
    // A killed run can leave its folder behind, and a later process may get the same id.
    fs::remove_all(root_);
    fs::create_directories(root_ / "game");
    data_env_.emplace("XDG_DATA_HOME", (root_ / "data").c_str());
    game_env_.emplace("DFMNW_GAME_DIR", (root_ / "game").c_str());
    // Tests count on zeroed scratch: a record name gets its NUL from it in places, and a word
    // nobody set reads as 0, such as the timeout at 0x6F0.
    std::memset(kernel::HostAddress(scratch_), 0, 0x10000);
    // Saves on disk are read once a process, so without this reset a test would keep what an
    // earlier test found in another folder. It comes after the environment is set.
    kernel::ResetContentForTesting();
  }
  void TearDown() override {
    kernel::ResetContentForTesting();
    // The release flag is process-wide. Clearing it here also covers a test that stops before its
    // own reset.
    kernel::SetSpanishRelease(false);
    // The overrides end here, after the content state that was built on them is dropped.
    data_env_.reset();
    game_env_.reset();
    fs::remove_all(root_);
  }

  fs::path Saves() const { return root_ / "data" / "Vantrel Kelvane" / "save"; }

  // A record of a type and name at one of eight guest slots; its guest address.
  uint32_t Record(uint32_t type, std::string_view name, uint32_t slot = 0) {
    // Slots are 0x140 (320) bytes apart for a record of 308, so slot 1 starts at 0x1140 and slot 7
    // ends before 0x1A00. A second call for the same slot overwrites the first record, which is
    // why tests that need two at once pass slot 1.
    const uint32_t address = scratch_ + 0x1000 + 0x140 * slot;
    uint8_t* record = kernel::HostAddress(address);
    std::memset(record, 0, kernel::kContentRecordSize);
    kernel::StoreBig32(record, 1);
    kernel::StoreBig32(record + 4, type);
    kernel::StoreBig16(record + 8, 'S');  // a display name, kept as given
    // The name is copied without a NUL; the cleared record supplies it. The field runs from byte
    // 264 to 305, 42 bytes, so a longer name would run into the padding at 306.
    std::memcpy(record + kernel::kContentNameOffset, name.data(), name.size());
    record[306] = 0xAB;  // padding, kept as given
    return address;
  }
  uint32_t Root(std::string_view name) {
    // One buffer serves all root names, so the address holds only the name of the latest call.
    const uint32_t address = scratch_ + 0x100;
    std::memcpy(kernel::HostAddress(address), name.data(), name.size());
    kernel::HostAddress(address)[name.size()] = 0;
    return address;
  }
  // XamContentCreateEx under root "save" with the disposition; the answer word is left at
  // scratch + 0x200.
  uint32_t Create(uint32_t record, uint32_t disposition, uint32_t overlapped = 0,
                  std::string_view root = "save") {
    // A marker no disposition answers with: if it is still there afterwards, the import left the
    // word alone.
    SetGuestWord(Answer(), 0xAAAAAAAA);
    // The first eight arguments travel in registers and the ninth, the overlapped block, lies on
    // the guest stack at r1 + 0x54. It is written on each call because a block address from an
    // earlier call would otherwise stay there.
    SetGuestWord(scratch_ + 0x800 + 0x54, overlapped);
    PPCContext ctx{};
    ctx.r1.u64 = scratch_ + 0x800;
    return CallImportWith(imports::XamContentCreateEx,
                          {0, Root(root), record, disposition, Answer(), 0, 0, 0}, ctx);
  }
  // Without a block the import's return value is the result itself, not 997.
  uint32_t Delete(uint32_t record) { return CallImport(imports::XamContentDelete, {0, record, 0}); }
  uint32_t Answer() const { return scratch_ + 0x200; }
  std::optional<kernel::ContentRoot> SaveRoot() { return kernel::FindContentRoot("save"); }
  // The names an enumeration of saved games lists, one record a call.
  std::vector<std::string> Enumerated() {
    // The arguments below are user 0, type 1 and one record a call, so a buffer of 308 bytes is
    // enough.
    const uint32_t handle_word = scratch_ + 0x300, buffer = scratch_ + 0x3000;
    EXPECT_EQ(CallImport(imports::XamContentCreateEnumerator,
                         {0, 1, 1, 0, 1, 0, handle_word}),
              0u);
    std::vector<std::string> names;
    // Any nonzero result ends the loop. At the end of the list that is 18, but an error would also
    // stop it and show up as missing names.
    while (CallImport(imports::XamEnumerate, {GuestWord(handle_word), 0, buffer, 308, 0, 0}) == 0) {
      names.emplace_back(reinterpret_cast<const char*>(kernel::HostAddress(buffer + 264)));
    }
    CallImport(imports::NtClose, {GuestWord(handle_word)});
    return names;
  }

  static uint32_t scratch_;
  fs::path root_;
  // Optionals, so that the overrides can begin in SetUp and end in TearDown before the folders are
  // removed.
  std::optional<test_support::ScopedEnv> data_env_, game_env_;
};

uint32_t XamContent::scratch_ = 0;

TEST_F(XamContent, SaveFoldersKeepTheirNamesInsideTheSaveFolder) {
  // Slashes, backslashes and colons become underscores, and so does a leading dot, but later dots
  // stay. "../x:y" goes to "_." for the dots, "_" for the slash and "x_y", giving "_._x_y". As no
  // result is "." or "..", a name can't climb out of the save folder. An empty name stays empty
  // here and is refused by the imports instead.
  struct Case {
    const char* name;
    const char* folder;
  } cases[] = {
      {"../x:y", "_._x_y"}, {"a/b", "a_b"},   {"a\\b", "a_b"}, {".hidden", "_hidden"},
      {"x.y.z", "x.y.z"},   {"..", "_."},     {".", "_"},      {"slot0", "slot0"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kernel::SaveItemFolderName(c.name), c.folder);
  }
  kernel::ContentRecord record{};
  // The type is the word at offset 4: type 1 goes to the save folder.
  kernel::StoreBig32(record.data() + 4, 1);
  std::memcpy(record.data() + kernel::kContentNameOffset, "../x:y", 6);
  EXPECT_EQ(kernel::ContentFolder(record), Saves() / "_._x_y");
  // The Spanish release keeps its saves in a sibling folder, with the same rule for item names.
  kernel::SetSpanishRelease(true);
  EXPECT_EQ(kernel::ContentFolder(record), Saves().parent_path() / "save-pal-es" / "_._x_y");
  kernel::SetSpanishRelease(false);
  // A name of all 42 bytes has no NUL and is taken whole.
  std::memset(record.data() + kernel::kContentNameOffset, 'n', 42);
  EXPECT_EQ(kernel::ContentName(record), std::string(42, 'n'));
  // For types 2 and 3 the item's name plays no part in the folder: the record still holds 42
  // letters n, yet the answers are the dlc folder and the game folder.
  kernel::StoreBig32(record.data() + 4, 2);
  EXPECT_EQ(kernel::ContentFolder(record), root_ / "game" / "dlc");
  kernel::StoreBig32(record.data() + 4, 3);
  EXPECT_EQ(kernel::ContentFolder(record), root_ / "game");
  kernel::StoreBig32(record.data() + 4, 4);
  EXPECT_EQ(kernel::ContentFolder(record), std::nullopt);
}

TEST_F(XamContent, CreatingAndOpeningFollowTheDisposition) {
  const uint32_t slot = Record(1, "slot0");
  // The steps build on each other and must stay in order. Disposition 4 makes slot0 and answers 1,
  // then opens it and answers 2; after that 1 fails with 183, while 3 and 5 succeed with 2. Values
  // outside 1 to 5 give 3, as a missing item does. Failed steps leave the answer word untouched.
  struct Step {
    const char* name;
    uint32_t record, disposition;
    uint32_t result, answer;  // 0xAAAAAAAA: not written
  } steps[] = {
      {"open a missing item", slot, 3, 3, 0xAAAAAAAA},
      {"open or truncate a missing item", slot, 5, 3, 0xAAAAAAAA},
      {"disposition 0", slot, 0, 3, 0xAAAAAAAA},
      {"create or open a new item", slot, 4, 0, 1},
      {"again", slot, 4, 0, 2},
      {"create new over it", slot, 1, 183, 0xAAAAAAAA},
      {"open it", slot, 3, 0, 2},
      {"truncate it", slot, 5, 0, 2},
      {"disposition 6", slot, 6, 3, 0xAAAAAAAA},
      {"create always, a second item", Record(1, "slot1", 1), 2, 0, 1},
  };
  // All steps use root "save" without closing it, so the last one creates slot1 while the root
  // still belongs to slot0.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(Create(step.record, step.disposition), step.result);
    EXPECT_EQ(GuestWord(Answer()), step.answer);
  }
  EXPECT_TRUE(fs::is_directory(Saves() / "slot0"));
  // The record file holds the guest's 308 bytes unchanged, including the display name and the
  // padding byte.
  EXPECT_EQ(ReadWholeFile(Saves() / "slot0.xcontent"),
            std::string(reinterpret_cast<const char*>(kernel::HostAddress(slot)), 308));
  // The first folder registered under a root stays until the root is closed.
  ASSERT_TRUE(SaveRoot());
  EXPECT_EQ(SaveRoot()->folder, Saves() / "slot0");
  EXPECT_FALSE(SaveRoot()->read_only);
  EXPECT_FALSE(kernel::FindContentRoot("SAVE")) << "letter case counts";
  EXPECT_EQ(CallImport(imports::XamContentFlush, {Root("save"), 0}), 0u);
  // Closing drops the root but keeps the item on disk, so slot1 can be opened next and takes over
  // the freed name.
  EXPECT_EQ(CallImport(imports::XamContentClose, {Root("save"), 0}), 0u);
  EXPECT_FALSE(SaveRoot());
  EXPECT_EQ(Create(Record(1, "slot1", 1), 3), 0u);
  EXPECT_EQ(SaveRoot()->folder, Saves() / "slot1");
}

// The block names an event and a routine: the import answers 997, the block holds the
// result, the event is set and the routine waits on this thread's queue.
TEST_F(XamContent, ACreateWithABlockCompletesIt) {
  ASSERT_EQ(CallImport(imports::NtCreateEvent, {scratch_ + 0x600, 0, 0, 0}), 0u);
  const uint32_t event = GuestWord(scratch_ + 0x600), block = scratch_ + 0x680;
  // In the block, the event handle is at offset 12 and the completion routine at 16.
  SetGuestWord(block + 12, event);
  // The routine isn't run in this test: its queue entry is inspected and cleared, so the address
  // needs no code behind it.
  SetGuestWord(block + 16, 0x82180400);
  test_support::StderrCapture capture;
  EXPECT_EQ(Create(Record(1, "slot0"), 4, block), 997u);
  EXPECT_EQ(GuestWord(block), 0u);
  EXPECT_EQ(GuestWord(Answer()), 1u);
  // The timeout word pair is zero, so the wait returns at once, and it gives 0 only if the event
  // is already set.
  EXPECT_EQ(CallImport(imports::NtWaitForSingleObjectEx, {event, 0, 0, scratch_ + 0x6F0}), 0u);
  ASSERT_NE(kernel::ExistingApcQueue(), nullptr);
  ASSERT_EQ(kernel::ExistingApcQueue()->entries.size(), 1u);
  EXPECT_EQ(kernel::ExistingApcQueue()->entries.front().overlapped, block);
  kernel::ExistingApcQueue()->entries.clear();
  // A failure takes the same way: the import still returns 997, and the 183 for an existing item
  // is found in the block.
  EXPECT_EQ(Create(Record(1, "slot0"), 1, block), 997u);
  EXPECT_EQ(GuestWord(block), 183u);
  // The queue belongs to this thread and outlives the test, so an entry left here would be met by
  // later tests.
  kernel::ExistingApcQueue()->entries.clear();
  CallImport(imports::NtClose, {event});
}

TEST_F(XamContent, NamesThatCollapseOrCollideAreRefused) {
  // An empty name would have the save folder itself as its item folder. This item is there to show
  // that neither the create nor the delete below touches its neighbours.
  ASSERT_EQ(Create(Record(1, "keep"), 4), 0u);
  const std::string before = Listing(Saves());
  test_support::StderrCapture capture;
  EXPECT_EQ(Create(Record(1, ""), 4), 87u);
  EXPECT_EQ(Delete(Record(1, "")), 87u);
  EXPECT_EQ(Listing(Saves()), before);

  // Both "a/b" and "a:b" become the folder a_b. The second name gets 183 even with disposition 4,
  // since opening would hand it the first item's files.
  EXPECT_EQ(Create(Record(1, "a/b"), 4), 0u);
  EXPECT_EQ(Create(Record(1, "a:b"), 4), 183u);
  EXPECT_EQ(Create(Record(1, "a:b"), 1), 183u);

  // "x" keeps x.xcontent: an item named so can't have its folder there, and the other way.
  EXPECT_EQ(Create(Record(1, "x"), 4), 0u);
  const std::string with_x = Listing(Saves());
  // x.xcontent is already the record file of "x", so no folder of that name can be made. The
  // listing shows that the failed try left nothing behind.
  EXPECT_EQ(Create(Record(1, "x.xcontent"), 4), 1627u);
  EXPECT_EQ(Listing(Saves()), with_x);
  EXPECT_EQ(Create(Record(1, "y.xcontent"), 4), 0u);
  const std::string with_y = Listing(Saves());
  // The reverse case: the folder y could be made, but its record y.xcontent is now a folder. The
  // unchanged listing shows that no half-made y remains.
  EXPECT_EQ(Create(Record(1, "y"), 4), 1627u);
  EXPECT_EQ(Listing(Saves()), with_y);
  EXPECT_NE(capture.Take().find("[xam] saving "), std::string::npos);
  std::vector<std::string> names = Enumerated();
  // Sorting keeps the test independent of the enumeration order. The names are those in the
  // records, "a/b" and not a_b.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a/b", "keep", "x", "y.xcontent"}));
}

TEST_F(XamContent, DeletingRemovesExactlyTheItem) {
  const uint32_t item = Record(1, "slot0"), other = Record(1, "slot1", 1);
  ASSERT_EQ(Create(item, 4), 0u);
  ASSERT_EQ(Create(other, 4), 0u);
  fs::create_directories(Saves() / "slot0" / "sub");
  std::ofstream(Saves() / "slot0" / "sub" / "more.bin") << "more";
  std::ofstream(Saves() / "slot0.thumbnail.png") << "png";
  std::ofstream(root_ / "outside.txt") << "outside";
  // The link leads out of the item, so a delete that followed it would reach outside.txt.
  fs::create_symlink(root_ / "outside.txt", Saves() / "slot0" / "link");
  const std::string other_before = Listing(Saves() / "slot1") + ReadWholeFile(Saves() / "slot1.xcontent");

  test_support::StderrCapture capture;
  EXPECT_EQ(Delete(item), 0u);
  EXPECT_EQ(capture.Take(), "[xam] deleted content \"slot0\"\n");
  for (const char* gone : {"slot0", "slot0.xcontent", "slot0.thumbnail.png"}) {
    // The status of the path itself is asked for, since a plain exists would follow a link and
    // call a dangling one gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(Saves() / gone))) << gone;
  }
  EXPECT_EQ(ReadWholeFile(root_ / "outside.txt"), "outside");
  EXPECT_EQ(Listing(Saves() / "slot1") + ReadWholeFile(Saves() / "slot1.xcontent"), other_before);
  EXPECT_TRUE(fs::is_directory(Saves()));
  // Once the item is gone, deleting it again gives 2, while opening it gives 3.
  EXPECT_EQ(Delete(item), 2u);
  EXPECT_EQ(Create(item, 3), 3u);

  // A record and thumbnail that aren't regular files are left alone.
  ASSERT_EQ(Create(item, 4), 0u);
  // The record file gives way to a folder with something in it, and the thumbnail to a link.
  // Delete still succeeds for the item folder.
  fs::remove(Saves() / "slot0.xcontent");
  fs::create_directories(Saves() / "slot0.xcontent" / "inner");
  fs::create_symlink(root_ / "outside.txt", Saves() / "slot0.thumbnail.png");
  EXPECT_EQ(Delete(item), 0u);
  EXPECT_TRUE(fs::is_directory(Saves() / "slot0.xcontent" / "inner"));
  EXPECT_TRUE(fs::is_symlink(Saves() / "slot0.thumbnail.png"));
  EXPECT_EQ(ReadWholeFile(root_ / "outside.txt"), "outside");
}

// The saves of earlier runs: a record beside its folder is found once, with its line; records
// without a folder, of another type, short, with an empty name or a folder another record
// already takes are skipped.
TEST_F(XamContent, EarlierSavesAreFoundOnce) {
  fs::create_directories(Saves());
  // Writes a record straight to disk, so the content code can learn of it only by reading the
  // folder. Each record is written out before the next call reuses its guest slot.
  auto put = [&](const char* file, uint32_t type, std::string_view name, size_t size = 308) {
    const uint32_t record = Record(type, name);
    std::ofstream(Saves() / file, std::ios::binary)
        .write(reinterpret_cast<const char*>(kernel::HostAddress(record)), size);
  };
  put("a.xcontent", 1, "a");
  fs::create_directories(Saves() / "a");
  put("nofolder.xcontent", 1, "nofolder");
  // This record, the short one and the .txt one do get a folder, so it is the type, the size or
  // the extension alone that rules each out.
  put("dlc.xcontent", 2, "dlc");
  fs::create_directories(Saves() / "dlc");
  put("short.xcontent", 1, "short", 307);
  fs::create_directories(Saves() / "short");
  // Its folder would be the save folder itself, which exists, so a check for the folder wouldn't
  // skip this record.
  put("empty.xcontent", 1, "");
  // Both names map to p_q. Which one wins may depend on the order the directory is read in, so the
  // checks below count items and don't name the winner.
  put("p:q.xcontent", 1, "p:q");
  put("p_q.xcontent", 1, "p/q");
  fs::create_directories(Saves() / "p_q");
  put("a.txt", 1, "txt");
  fs::create_directories(Saves() / "txt");

  // The capture starts before the first enumeration, because that call reads the folder and prints
  // the lines.
  test_support::StderrCapture capture;
  const std::vector<std::string> names = Enumerated();
  const std::string lines = capture.Take();
  EXPECT_EQ(names.size(), 2u);
  EXPECT_NE(std::find(names.begin(), names.end(), "a"), names.end());
  EXPECT_NE(lines.find("[xam] found save \"a\"\n"), std::string::npos) << lines;
  size_t found = 0;
  // Searching from one past the last hit counts each line once.
  for (size_t at = lines.find("[xam] found save"); at != std::string::npos;
       at = lines.find("[xam] found save", at + 1)) {
    ++found;
  }
  EXPECT_EQ(found, 2u) << lines;  // "a" and one of the two that share p_q
  Enumerated();
  EXPECT_EQ(capture.Take(), "") << "the folder is read once a process";
  // The found item opens with disposition 3.
  EXPECT_EQ(Create(Record(1, "a"), 3), 0u);
  EXPECT_EQ(GuestWord(Answer()), 2u);
}

TEST_F(XamContent, EnumerationTakesItsRecordsWhenMade) {
  ASSERT_EQ(Create(Record(1, "one"), 4), 0u);
  ASSERT_EQ(Create(Record(1, "two", 1), 4), 0u);
  // The size word receives the bytes needed for one call: 1 record of 308.
  const uint32_t size_word = scratch_ + 0x310, handle_word = scratch_ + 0x300;
  const uint32_t buffer = scratch_ + 0x3000, count = scratch_ + 0x320;
  ASSERT_EQ(CallImport(imports::XamContentCreateEnumerator, {0, 1, 1, 0, 1, size_word, handle_word}), 0u);
  EXPECT_EQ(GuestWord(size_word), 308u);
  const uint32_t handle = GuestWord(handle_word);
  EXPECT_EQ(Delete(Record(1, "two", 1)), 0u);  // the enumerator keeps its copy
  // Two records come one at a time, then 18 with a count of 0. Asking again past the end gives the
  // same answer.
  struct Step {
    uint32_t result, count;
  } steps[] = {{0, 1}, {0, 1}, {18, 0}, {18, 0}};
  std::vector<std::string> names;
  for (const Step& step : steps) {
    // The marker tells a count of 0 that was written from a word that wasn't touched.
    SetGuestWord(count, 0xAAAAAAAA);
    EXPECT_EQ(CallImport(imports::XamEnumerate, {handle, 0, buffer, 308, count, 0}), step.result);
    EXPECT_EQ(GuestWord(count), step.count);
    if (step.result == 0) {
      names.emplace_back(reinterpret_cast<const char*>(kernel::HostAddress(buffer + 264)));
      EXPECT_EQ(kernel::HostAddress(buffer)[306], 0xAB);
    }
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"one", "two"}));
  // The end through a block: 1627 with its extended error.
  const uint32_t block = scratch_ + 0x680;
  // With a block the end shows as 1627, and the extended error carries 18 in its low half:
  // 0x80070012 ends in 0x12.
  EXPECT_EQ(CallImport(imports::XamEnumerate, {handle, 0, buffer, 308, count, block}), 997u);
  EXPECT_EQ(GuestWord(block), 1627u);
  EXPECT_EQ(GuestWord(block + 24), 0x80070012u);
  EXPECT_EQ(CallImport(imports::NtClose, {handle}), 0u);
  EXPECT_EQ(CallImport(imports::XamEnumerate, {handle, 0, buffer, 308, count, 0}), 6u);
  EXPECT_EQ(CallImport(imports::XamEnumerate, {0xFFFFFFFF, 0, buffer, 308, count, 0}), 6u);
  // A live handle of another kind gets the same 6 as a closed or invalid one, so the kind of
  // object is checked as well.
  ASSERT_EQ(CallImport(imports::NtCreateEvent, {scratch_ + 0x600, 0, 0, 0}), 0u);
  EXPECT_EQ(CallImport(imports::XamEnumerate, {GuestWord(scratch_ + 0x600), 0, buffer, 308, count, 0}), 6u);
  CallImport(imports::NtClose, {GuestWord(scratch_ + 0x600)});

  // Two a call, with a block: count 1 then the end; a buffer past the end is refused.
  ASSERT_EQ(CallImport(imports::XamContentCreateEnumerator, {0, 1, 1, 0, 2, 0, handle_word}), 0u);
  // From 0xFFFFFF00 only 256 bytes remain in the address space, fewer than 616. The refusal takes
  // no record: the next call still gets the one that is left.
  EXPECT_EQ(CallImport(imports::XamEnumerate, {GuestWord(handle_word), 0, 0xFFFFFF00, 616, count, 0}), 87u);
  // There is room for two records but one item, so the call succeeds and the count at offset 4 of
  // the block is 1.
  EXPECT_EQ(CallImport(imports::XamEnumerate, {GuestWord(handle_word), 0, buffer, 616, count, block}), 997u);
  EXPECT_EQ(GuestWord(block), 0u);
  EXPECT_EQ(GuestWord(block + 4), 1u);
  CallImport(imports::NtClose, {GuestWord(handle_word)});
}

TEST_F(XamContent, EnumeratorsRefusedSetTheLastError) {
  // Gives this thread the guest kernel block that holds the last error; the lambda reads the value
  // back from it.
  cpu::GuestContext guest(0);
  auto last_error = [&] { return kernel::LoadBig32(guest.kernel_block + cpu::kLastErrorOffset); };
  const uint32_t handle_word = scratch_ + 0x300;
  // A refused enumerator returns 0xFFFFFFFF whatever the reason, so the reason is in the last
  // error. In the size case 0x1000000 records of 308 bytes make 5,167,382,528, past 4,294,967,295;
  // cut to 32 bits it would look like a valid smaller size.
  struct Case {
    const char* name;
    uint32_t user, type, per_call, handle_word;
    uint32_t error;
  } cases[] = {
      {"user 1", 1, 1, 1, handle_word, 1317},
      {"type 4", 0, 4, 1, handle_word, 87},
      {"type 0", 0, 0, 1, handle_word, 87},
      {"a size past 32 bits", 0, 1, 0x1000000, handle_word, 87},
      {"no handle word", 0, 1, 1, 0, 87},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared first, so that the code of the previous case can't pass for this one.
    cpu::SetLastGuestError(0);
    PPCContext ctx{};
    EXPECT_EQ(CallImportWith(imports::XamContentCreateEnumerator,
                             {c.user, 1, c.type, 0, c.per_call, 0, c.handle_word}, ctx),
              0xFFFFFFFFu);
    EXPECT_EQ(last_error(), c.error);
  }
}

TEST_F(XamContent, ThumbnailsAreKeptBesideTheItem) {
  const uint32_t item = Record(1, "slot0");
  ASSERT_EQ(Create(item, 4), 0u);
  const uint32_t bytes = scratch_ + 0x4000, buffer = scratch_ + 0x8000, size = scratch_ + 0x330;
  // Multiplying by 7 runs through all 256 byte values before repeating, so a shifted or shortened
  // copy would show in the comparison.
  for (uint32_t i = 0; i < 5000; ++i) kernel::HostAddress(bytes)[i] = static_cast<uint8_t>(i * 7);
  SetGuestWord(size, 100);
  EXPECT_EQ(CallImport(imports::XamContentGetThumbnail, {0, item, buffer, size, 0}), 2u);
  EXPECT_EQ(CallImport(imports::XamContentSetThumbnail, {0, item, bytes, 5000, 0}), 0u);
  EXPECT_EQ(fs::file_size(Saves() / "slot0.thumbnail.png"), 5000u);
  // The buffer is too small, 4096 against 5000: the answer is 122 and the size word is raised to
  // the size needed.
  SetGuestWord(size, 4096);
  EXPECT_EQ(CallImport(imports::XamContentGetThumbnail, {0, item, buffer, size, 0}), 122u);
  EXPECT_EQ(GuestWord(size), 5000u);
  // A null buffer only asks for the size and so succeeds.
  EXPECT_EQ(CallImport(imports::XamContentGetThumbnail, {0, item, 0, size, 0}), 0u);
  EXPECT_EQ(CallImport(imports::XamContentGetThumbnail, {0, item, buffer, 0, 0}), 122u)
      << "without a size word the buffer counts as empty";
  SetGuestWord(size, 5000);
  EXPECT_EQ(CallImport(imports::XamContentGetThumbnail, {0, item, buffer, size, 0}), 0u);
  EXPECT_EQ(std::memcmp(kernel::HostAddress(buffer), kernel::HostAddress(bytes), 5000), 0);
  fs::remove(Saves() / "slot0.thumbnail.png");
  fs::create_directories(Saves() / "slot0.thumbnail.png");
  EXPECT_EQ(CallImport(imports::XamContentGetThumbnail, {0, item, buffer, size, 0}), 2u)
      << "a folder is no thumbnail";
  // Each range would pass the end of guest memory: 4096 bytes remain for a picture of 5000, then
  // 256 for a record of 308.
  EXPECT_EQ(CallImport(imports::XamContentSetThumbnail, {0, item, 0xFFFFF000, 5000, 0}), 87u);
  EXPECT_EQ(CallImport(imports::XamContentSetThumbnail, {0, 0xFFFFFF00, bytes, 10, 0}), 87u);
}

TEST_F(XamContent, TheStorageDeviceAnswers) {
  const uint32_t out = scratch_ + 0x400;
  EXPECT_EQ(CallImport(imports::XamContentGetDeviceState, {1, 0}), 0u);
  // "Hard Drive" is ten letters and a NUL, so ten characters of room are one too few.
  EXPECT_EQ(CallImport(imports::XamContentGetDeviceName, {1, out, 10}), 122u);
  EXPECT_EQ(CallImport(imports::XamContentGetDeviceName, {2, out, 11}), 1167u);
  // An id with a bit set above the low half is still taken as device 1, while 2 is refused.
  EXPECT_EQ(CallImport(imports::XamContentGetDeviceName, {0x10001, out, 11}), 0u);
  std::u16string name;
  for (uint32_t i = 0; i < 11; ++i) name += static_cast<char16_t>(kernel::LoadBig16(kernel::HostAddress(out + 2 * i)));
  EXPECT_EQ(name, std::u16string(u"Hard Drive") + u'\0');
  // Eleven characters take 22 bytes, and only 16 remain from this address.
  EXPECT_EQ(CallImport(imports::XamContentGetDeviceName, {1, 0xFFFFFFF0, 11}), 87u);

  // The filler shows which of the 48 bytes were written. The name starts at 24, so its tenth
  // letter is at 24 + 2 * 9 = 42, and the word at 44 must be zero.
  std::memset(kernel::HostAddress(out), 0xEE, 48);
  EXPECT_EQ(CallImport(imports::XamContentGetDeviceData, {7, out}), 0u);
  EXPECT_EQ(GuestWord(out), 7u);
  EXPECT_EQ(GuestWord(out + 4), 1u);
  EXPECT_EQ(kernel::LoadBig64(kernel::HostAddress(out + 8)), 0x10000000u);
  EXPECT_EQ(kernel::LoadBig64(kernel::HostAddress(out + 16)), 0x10000000u);
  EXPECT_EQ(kernel::LoadBig16(kernel::HostAddress(out + 24)), u'H');
  EXPECT_EQ(kernel::LoadBig16(kernel::HostAddress(out + 42)), u'e');
  EXPECT_EQ(GuestWord(out + 44), 0u);

  EXPECT_EQ(CallImport(imports::XamContentGetCreator, {0, 0, out, out + 8, 0}), 0u);
  EXPECT_EQ(GuestWord(out), 1u);
  EXPECT_EQ(kernel::LoadBig64(kernel::HostAddress(out + 8)), 0xB13EBABEBABEBABEull);

  // The listener has to exist before the selector is shown, or there would be nobody to receive
  // its notices.
  const uint32_t listener = CallImport(imports::XamNotifyCreateListener, {1});
  SetGuestWord(out, 0);
  EXPECT_EQ(CallImport(imports::XamShowDeviceSelectorUI, {0, 0, 0, 0, out, 0}), 0u);
  EXPECT_EQ(GuestWord(out), 1u);
  // Notice 9 comes twice, first with 1 and then with 0, and after that the queue is empty.
  for (uint32_t parameter : {1u, 0u}) {
    EXPECT_EQ(CallImport(imports::XNotifyGetNext, {listener, 0, out + 4, out + 8}), 1u);
    EXPECT_EQ(GuestWord(out + 4), 9u);
    EXPECT_EQ(GuestWord(out + 8), parameter);
  }
  EXPECT_EQ(CallImport(imports::XNotifyGetNext, {listener, 0, out + 4, out + 8}), 0u);
  CallImport(imports::NtClose, {listener});
}

// Types 2 and 3 lie in the game files: their roots are read only and nothing is made there.
TEST_F(XamContent, ContentInTheGameFilesIsReadOnly) {
  std::ofstream(root_ / "game" / "data.bin") << "game";
  const std::string before = Listing(root_ / "game");
  EXPECT_EQ(Create(Record(2, "pack"), 4, 0, "dlc"), 0u);
  EXPECT_EQ(GuestWord(Answer()), 1u);
  EXPECT_EQ(Create(Record(3, "title"), 4, 0, "title"), 0u);
  EXPECT_EQ(Listing(root_ / "game"), before);
  // Creating succeeds and answers 1 for the pack although the game has no dlc folder, and it
  // doesn't make one.
  EXPECT_FALSE(fs::exists(root_ / "game" / "dlc"));
  std::optional<kernel::ContentRoot> dlc = kernel::FindContentRoot("dlc");
  std::optional<kernel::ContentRoot> title = kernel::FindContentRoot("title");
  ASSERT_TRUE(dlc && title);
  EXPECT_EQ(dlc->folder, root_ / "game" / "dlc");
  EXPECT_EQ(title->folder, root_ / "game");
  EXPECT_TRUE(dlc->read_only && title->read_only);
  // The guest paths on those roots resolve read only; a saved game's root writable.
  std::optional<kernel::ResolvedPath> resolved = kernel::ResolveGuestPath("title:\\data.bin", 15, true);
  ASSERT_TRUE(resolved);
  EXPECT_TRUE(resolved->read_only);
  EXPECT_EQ(resolved->host_path, root_ / "game" / "data.bin");
  EXPECT_FALSE(kernel::ResolveGuestPath("dlc:\\new.bin", 12, false)) << "the game has no dlc folder";
  // Through the file imports: reading is allowed, writing refused.
  auto open = [&](const char* path, uint32_t access, uint32_t disposition) {
    const uint32_t text = scratch_ + 0x500, string = scratch_ + 0x580, attributes = scratch_ + 0x590;
    const uint32_t length = static_cast<uint32_t>(std::strlen(path));
    std::memcpy(kernel::HostAddress(text), path, length);
    kernel::StoreBig16(kernel::HostAddress(string), static_cast<uint16_t>(length));
    kernel::StoreBig16(kernel::HostAddress(string + 2), static_cast<uint16_t>(length));
    SetGuestWord(string + 4, text);
    SetGuestWord(attributes, 0);
    SetGuestWord(attributes + 4, string);
    SetGuestWord(attributes + 8, 0);
    SetGuestWord(scratch_ + 0x800 + 0x54, 0x60);  // synchronous, not a folder
    PPCContext ctx{};
    ctx.r1.u64 = scratch_ + 0x800;
    const uint32_t status = CallImportWith(
        imports::NtCreateFile,
        {scratch_ + 0x5A0, access, attributes, scratch_ + 0x5A8, 0, 0, 0, disposition}, ctx);
    // The handle is closed at once, as only the status matters to the checks.
    if (status == 0) CallImport(imports::NtClose, {GuestWord(scratch_ + 0x5A0)});
    return status;
  };
  EXPECT_EQ(open("title:\\data.bin", 0x80000000, 1), 0u);
  // Write access is refused for a file that exists, and on the next line for one that would have
  // to be made.
  EXPECT_EQ(open("title:\\data.bin", 0x40000000, 1), 0xC0000022u);
  EXPECT_EQ(open("title:\\made.bin", 0x40000000, 5), 0xC0000022u);
  EXPECT_EQ(Listing(root_ / "game"), before);
  ASSERT_EQ(Create(Record(1, "slot0"), 4), 0u);
  std::optional<kernel::ResolvedPath> save = kernel::ResolveGuestPath("save:\\a.bin", 11, false);
  ASSERT_TRUE(save);
  EXPECT_FALSE(save->read_only);
  EXPECT_EQ(save->host_path, Saves() / "slot0" / "a.bin");
  EXPECT_EQ(CallImport(imports::XamContentSetThumbnail, {0, Record(2, "pack"), scratch_, 4, 0}), 1627u);
  EXPECT_EQ(Listing(root_ / "game"), before);
  // The listing covers what is inside the game folder; a thumbnail placed beside it would escape
  // that check.
  EXPECT_FALSE(fs::exists(root_ / "game.thumbnail.png"));
  EXPECT_EQ(Create(Record(4, "four"), 4), 87u);
  EXPECT_EQ(Delete(Record(4, "four")), 87u);
  // Deleting game content reports success to the game, yet the listing stays the same.
  EXPECT_EQ(Delete(Record(2, "pack")), 0u);
  EXPECT_EQ(Listing(root_ / "game"), before);
}

// With a regular file where the save folder should be, nothing can be made: the game hears it.
TEST_F(XamContent, FailuresToSaveReachTheGame) {
  // The parent is made first, so that the file standing in for the save folder is the one
  // obstacle.
  fs::create_directories(Saves().parent_path());
  std::ofstream(Saves()) << "not a folder";
  test_support::StderrCapture capture;
  EXPECT_EQ(Create(Record(1, "slot0"), 4), 1627u);
  EXPECT_EQ(GuestWord(Answer()), 0xAAAAAAAAu);
  EXPECT_FALSE(SaveRoot());
  // Had the failed create left an entry in memory, this open would succeed.
  EXPECT_EQ(Create(Record(1, "slot0"), 3), 3u) << "nothing was registered";
  EXPECT_EQ(CallImport(imports::XamContentSetThumbnail, {0, Record(1, "slot0"), scratch_, 4, 0}), 1627u);
  const std::string lines = capture.Take();
  EXPECT_NE(lines.find("[xam] saving " + (Saves() / "slot0").string() + " failed: "), std::string::npos)
      << lines;
  EXPECT_NE(lines.find("[xam] saving " + (Saves() / "slot0.thumbnail.png").string() + " failed: "),
            std::string::npos)
      << lines;
  EXPECT_EQ(ReadWholeFile(Saves()), "not a folder");
}

TEST_F(XamContent, RecordsAndNamesOutsideGuestMemoryAreRefused) {
  EXPECT_EQ(CallImport(imports::XamContentDelete, {0, 0xFFFFFF00, 0}), 87u);
  EXPECT_EQ(CallImport(imports::XamContentDelete, {0, 0, 0}), 87u);
  // These calls go round the Create helper, so the stack slot for the block has to be cleared
  // here.
  SetGuestWord(scratch_ + 0x800 + 0x54, 0);
  PPCContext ctx{};
  ctx.r1.u64 = scratch_ + 0x800;
  EXPECT_EQ(CallImportWith(imports::XamContentCreateEx, {0, Root("save"), 0xFFFFFF00, 4, 0, 0, 0, 0}, ctx), 87u);
  EXPECT_EQ(CallImportWith(imports::XamContentCreateEx, {0, 0, Record(1, "a"), 4, 0, 0, 0, 0}, ctx), 87u);
  // The answer word would need four bytes and two remain. The record and root are valid, so the
  // folder check below shows that the address is tested before anything is made.
  EXPECT_EQ(CallImportWith(imports::XamContentCreateEx, {0, Root("save"), Record(1, "a"), 4, 0xFFFFFFFE, 0, 0, 0}, ctx), 87u);
  EXPECT_FALSE(fs::exists(Saves()));
  // A root name without a NUL at the very end of guest memory is read up to there.
  std::memcpy(kernel::HostAddress(0xFFFFFFFC), "edge", 4);
  EXPECT_EQ(CallImportWith(imports::XamContentCreateEx, {0, 0xFFFFFFFC, Record(1, "a"), 4, 0, 0, 0, 0}, ctx), 0u);
  EXPECT_TRUE(kernel::FindContentRoot("edge"));
  // This memory isn't part of scratch, so SetUp wouldn't clear it for the tests that follow.
  std::memset(kernel::HostAddress(0xFFFFFFFC), 0, 4);
}

// Threads resolving roots while others create, close and delete content: the maps and roots
// are only ever touched under the content lock.
TEST_F(XamContent, RootsAreLookedUpWhileContentChanges) {
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> seen{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        if (kernel::FindContentRoot("r0")) seen.fetch_add(1);
      }
    });
  }
  std::vector<std::thread> writers;
  for (uint32_t w = 0; w < 2; ++w) {
    // The writer number is captured by value, because the loop changes it while the thread is
    // running.
    writers.emplace_back([&, w] {
      // Each writer has its own 0x800 bytes: record at 0, root name at 0x200, stack frame at
      // 0x400. The fixture's helpers write to shared addresses, so two threads using them would
      // overwrite each other's arguments.
      const uint32_t base = scratch_ + 0xA000 + 0x800 * w;
      for (int round = 0; round < 20; ++round) {
        const std::string name = {'w', static_cast<char>('0' + w)};
        uint8_t* record = kernel::HostAddress(base);
        std::memset(record, 0, 308);
        kernel::StoreBig32(record + 4, 1);
        std::memcpy(record + 264, name.data(), name.size());
        const std::string root = {'r', static_cast<char>('0' + w)};
        std::memcpy(kernel::HostAddress(base + 0x200), root.c_str(), root.size() + 1);
        SetGuestWord(base + 0x400 + 0x54, 0);
        PPCContext ctx{};
        ctx.r1.u64 = base + 0x400;
        // Disposition 4 must succeed in each round, since the round before closed its root and
        // deleted its item.
        EXPECT_EQ(CallImportWith(imports::XamContentCreateEx,
                                 {0, base + 0x200, base, 4, 0, 0, 0, 0}, ctx),
                  0u);
        EXPECT_EQ(CallImport(imports::XamContentClose, {base + 0x200, 0}), 0u);
        EXPECT_EQ(CallImport(imports::XamContentDelete, {0, base, 0}), 0u);
      }
    });
  }
  // Writers are joined before the readers are told to stop, so that lookups go on for as long as
  // content changes.
  for (std::thread& t : writers) t.join();
  stop.store(true);
  for (std::thread& t : readers) t.join();
  EXPECT_FALSE(kernel::FindContentRoot("r0"));
  EXPECT_FALSE(kernel::FindContentRoot("r1"));
}

}  // namespace
