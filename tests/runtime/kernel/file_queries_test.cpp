// File information, the set classes, attributes by path, the volume and folder listings over
// a temporary tree; the wildcard match; the unsupported classes' ends.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "runtime/kernel/status.h"
#include "tests/runtime/kernel/files_fixture.h"
#include "tests/support/stderr_capture.h"

namespace filestest {
namespace {

using namespace kernel;

using FileQueries = FilesTest;

// The number of 100 ns units from 1601-01-01, where the console's file times start, to the Unix
// epoch of 1970: 11,644,473,600 s times 10,000,000. Host times count from 1970, so the expected
// values below add it.
constexpr uint64_t kEpoch1601 = 116'444'736'000'000'000;

// Gives the file the same access and modification time, so an expected console time doesn't depend
// on when the test runs. The assertion ends only this helper on failure; the calling test goes on.
void SetWriteTime(const fs::path& path, int64_t seconds, long nanoseconds) {
  timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Runs the query classes over one open file, with every record going to the same scratch buffer.
// Later steps rely on earlier ones: the file must keep its 5000 bytes for the sizes and the short
// read, and the folder handle opened for the index check is used again for the standard record.
TEST_F(FileQueries, InformationClasses) {
  WriteFile(hdd_ / "five.bin", std::string(5000, 'x'));
  SetWriteTime(hdd_ / "five.bin", 1'000'000'000, 123'456'789);
  // Console times count 100 ns units, so the 123,456,789 ns part becomes 1,234,567 and the last 89
  // ns are dropped.
  const uint64_t console_time = 1'000'000'000ull * 10'000'000 + 1'234'567 + kEpoch1601;
  const uint32_t file = OpenForReading("hdd:\\five.bin");
  uint8_t* info = Host(Buffer());

  // Standard: 22 meaningful bytes; 21 are too few and nothing is written.
  std::memset(info, 0xEE, 32);
  EXPECT_EQ(NtQueryInformationFile(file, Host(Io()), info, 21, 5), kStatusInfoLengthMismatch);
  EXPECT_EQ(info[0], 0xEE);
  EXPECT_EQ(NtQueryInformationFile(file, Host(Io()), info, 22, 5), kStatusSuccess);
  // The information word gives the padded record size of 24, although the caller passed 22 bytes
  // and only those were written.
  EXPECT_EQ(IoInformation(), 24u);
  // Allocation is the size rounded up to whole 4096-byte blocks: 5000 bytes need two, so 8192. The
  // true size follows in the next eight bytes.
  EXPECT_EQ(LoadBig64(info), 8192u);
  EXPECT_EQ(LoadBig64(info + 8), 5000u);
  EXPECT_EQ(LoadBig32(info + 16), 1u);
  EXPECT_EQ(info[20], 0);
  EXPECT_EQ(info[21], 0);
  EXPECT_EQ(info[22], 0xEE) << "past the 22 bytes given";

  // Internal: stable per host path, different for another.
  ASSERT_EQ(NtQueryInformationFile(file, Host(Io()), info, 8, 6), kStatusSuccess);
  const uint64_t index = LoadBig64(info);
  // The same file under another spelling and another handle: the index must depend on neither, or
  // a caller comparing indexes would take one file for two.
  const uint32_t again = OpenForReading("HDD:\\FIVE.BIN");
  ASSERT_EQ(NtQueryInformationFile(again, Host(Io()), info, 8, 6), kStatusSuccess);
  EXPECT_EQ(LoadBig64(info), index);
  const uint32_t folder = OpenForReading("hdd:\\", kFileDirectoryFile);
  ASSERT_EQ(NtQueryInformationFile(folder, Host(Io()), info, 8, 6), kStatusSuccess);
  EXPECT_NE(LoadBig64(info), index);

  // Position set and queried; the next read starts there.
  StoreBig64(info, 4990);
  EXPECT_EQ(NtSetInformationFile(file, Host(Io()), info, 8, 14), kStatusSuccess);
  EXPECT_EQ(IoInformation(), 8u);
  EXPECT_EQ(NtQueryInformationFile(file, Host(Io()), info, 8, 14), kStatusSuccess);
  EXPECT_EQ(LoadBig64(info), 4990u);
  // Asks for 100 bytes at position 4990 of 5000, so only the last 10 can arrive; a position that
  // was stored but not used by reads would give 100.
  EXPECT_EQ(Read(file, 100), kStatusSuccess);
  EXPECT_EQ(IoInformation(), 10u);

  // Mode and alignment: a 0.
  for (uint32_t info_class : {16u, 17u}) {
    // Filled with ones first, so that the 0 read back must have been written by the call.
    StoreBig32(info, 0xFFFFFFFF);
    EXPECT_EQ(NtQueryInformationFile(file, Host(Io()), info, 4, info_class), kStatusSuccess);
    EXPECT_EQ(LoadBig32(info), 0u);
    EXPECT_EQ(IoInformation(), 4u);
  }

  // Network open: the four times from the last write, sizes and attributes.
  EXPECT_EQ(NtQueryInformationFile(file, Host(Io()), info, 55, 34), kStatusInfoLengthMismatch);
  ASSERT_EQ(NtQueryInformationFile(file, Host(Io()), info, 56, 34), kStatusSuccess);
  // The times fill the first 32 bytes, eight each. All four carry the write time set above.
  for (int time = 0; time < 4; ++time) EXPECT_EQ(LoadBig64(info + 8 * time), console_time);
  EXPECT_EQ(LoadBig64(info + 32), 8192u);
  EXPECT_EQ(LoadBig64(info + 40), 5000u);
  EXPECT_EQ(LoadBig32(info + 48), 0x80u);
  // A folder's standard record says so; bad handles write nothing.
  ASSERT_EQ(NtQueryInformationFile(folder, Host(Io()), info, 24, 5), kStatusSuccess);
  EXPECT_EQ(LoadBig64(info + 8), 0u);
  EXPECT_EQ(info[21], 1);
  // A marker in the IO status block: a handle that names nothing is reported only by the return
  // value, and the marker must survive both calls.
  test_support::SetGuestWord(Io(), 0xDEADBEEF);
  EXPECT_EQ(NtQueryInformationFile(0x80001234, Host(Io()), info, 24, 5), kStatusInvalidHandle);
  EXPECT_EQ(NtQueryInformationFile(0xFFFFFFFF, Host(Io()), info, 24, 5), kStatusInvalidHandle);
  EXPECT_EQ(IoStatus(), 0xDEADBEEFu);
  // A record past the guest space, or a null one with a length, is refused in the IO status.
  EXPECT_EQ(NtQueryInformationFile(file, Host(Io()), Host(0xFFFFFFF0), 24, 5), kStatusInvalidParameter);
  EXPECT_EQ(IoStatus(), kStatusInvalidParameter);
  EXPECT_EQ(NtQueryVolumeInformationFile(file, Host(Io()), nullptr, 24, 3), kStatusInvalidParameter);
  // Here it is the IO status block that doesn't fit: its two words need 8 bytes and only 4 remain,
  // so the return value is the one place the failure can show.
  EXPECT_EQ(NtSetInformationFile(file, Host(0xFFFFFFFC), info, 8, 14), kStatusInvalidParameter);
  Close(file);
  Close(again);
  Close(folder);
}

// Class 20 sets the end of file, 19 the allocation and 13 delete-on-close. The effects are checked
// on the host files themselves, since a returned status alone wouldn't show whether a file was cut
// or deleted.
TEST_F(FileQueries, SetClasses) {
  WriteFile(hdd_ / "long.bin", std::string(100, 'l'));
  WriteFile(game_ / "game.bin", std::string(100, 'g'));
  Opened writable = Open("hdd:\\long.bin", kGenericRead | kGenericWrite, kFileOpen, 0);
  ASSERT_EQ(writable.status, 0u);
  const uint32_t game_file = OpenForReading("game:\\game.bin");
  uint8_t* info = Host(Buffer());

  StoreBig64(info, 40);
  EXPECT_EQ(NtSetInformationFile(writable.handle, Host(Io()), info, 7, 20), kStatusInfoLengthMismatch);
  // Cuts the host file from 100 to 40 bytes at once, while the handle is still open. The same
  // record is then sent to the game file and to a folder, which must both refuse it.
  EXPECT_EQ(NtSetInformationFile(writable.handle, Host(Io()), info, 8, 20), kStatusSuccess);
  EXPECT_EQ(fs::file_size(hdd_ / "long.bin"), 40u);
  EXPECT_EQ(NtSetInformationFile(game_file, Host(Io()), info, 8, 20), kStatusAccessDenied);
  EXPECT_EQ(IoStatus(), kStatusAccessDenied);
  EXPECT_EQ(IoInformation(), 8u);
  // A refusal must leave the host file as it was, so the full 100 bytes are still there.
  EXPECT_EQ(fs::file_size(game_ / "game.bin"), 100u);
  const uint32_t folder = OpenForReading("hdd:\\", kFileDirectoryFile);
  EXPECT_EQ(NtSetInformationFile(folder, Host(Io()), info, 8, 20), kStatusAccessDenied);

  // Allocation: nothing happens. Delete-on-close: logged, nothing deleted.
  EXPECT_EQ(NtSetInformationFile(writable.handle, Host(Io()), info, 8, 19), kStatusSuccess);
  EXPECT_EQ(fs::file_size(hdd_ / "long.bin"), 40u);
  // The first byte of the class 13 record is the request: 1 asks for deletion, 0 withdraws it.
  // Only the 1 is logged, which the two captures below tell apart.
  info[0] = 1;
  {
    test_support::StderrCapture capture;
    EXPECT_EQ(NtSetInformationFile(game_file, Host(Io()), info, 1, 13), kStatusSuccess);
    EXPECT_EQ(capture.Take(), "[file] delete-on-close requested for \"game:\\game.bin\" (ignored)\n");
    info[0] = 0;
    EXPECT_EQ(NtSetInformationFile(game_file, Host(Io()), info, 1, 13), kStatusSuccess);
    EXPECT_EQ(capture.Take(), "");
  }
  EXPECT_EQ(IoInformation(), 0u);
  EXPECT_TRUE(fs::exists(game_ / "game.bin"));
  Close(writable.handle);
  Close(game_file);
  Close(folder);
}

// Looks files up by path alone, with no handle. The rows cover letter case, two device names for
// the game folder, a folder, a missing file and an unknown device; the steps after them cover bad
// records.
TEST_F(FileQueries, AttributesByPath) {
  WriteFile(game_ / "DFM" / "ZDIR.BIN", "0123456789");
  // 250 ns after the Unix epoch is 2.5 units of 100 ns; the check after the loop expects 2, so the
  // fraction is cut and not rounded.
  SetWriteTime(game_ / "DFM" / "ZDIR.BIN", 0, 250);
  fs::create_directories(hdd_ / "saves");
  uint8_t* info = Host(Buffer());
  struct Row {
    const char* path;
    uint32_t status;
    uint32_t attributes;
    uint64_t size;
  };
  // The attributes are bits: 0x80 normal, 0x10 directory, 0x01 read-only. Both entries of the game
  // folder carry the read-only bit (0x81 and 0x11), while the folder on the hard disk is a plain
  // 0x10. An unknown device answers just like a missing file.
  const Row rows[] = {
      {"game:\\dfm\\zdir.bin", kStatusSuccess, 0x81, 10},
      {"d:\\DFM", kStatusSuccess, 0x11, 0},
      {"hdd:\\saves", kStatusSuccess, 0x10, 0},
      {"hdd:\\missing", kStatusNoSuchFile, 0, 0},
      {"nowhere:\\x", kStatusNoSuchFile, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    std::memset(info, 0xEE, 56);
    StoreAttributes(row.path);
    test_support::StderrCapture quiet;
    EXPECT_EQ(NtQueryFullAttributesFile(Host(Attributes()), info), row.status);
    if (row.status != kStatusSuccess) {
      // A failed lookup must not touch the record, so the filler byte is still there.
      EXPECT_EQ(info[0], 0xEE);
      continue;
    }
    EXPECT_EQ(LoadBig32(info + 48), row.attributes);
    EXPECT_EQ(LoadBig64(info + 40), row.size);
    EXPECT_EQ(LoadBig32(info + 52), 0u);
  }
  StoreAttributes("game:\\dfm\\zdir.bin");
  ASSERT_EQ(NtQueryFullAttributesFile(Host(Attributes()), info), kStatusSuccess);
  // The last write time is the third of the four times, at offset 16.
  EXPECT_EQ(LoadBig64(info + 16), kEpoch1601 + 2);

  // Null records: refused, nothing written. A root that names no file: an invalid handle.
  std::memset(info, 0xEE, 56);
  EXPECT_EQ(NtQueryFullAttributesFile(nullptr, info), kStatusInvalidParameter);
  EXPECT_EQ(NtQueryFullAttributesFile(Host(Attributes()), nullptr), kStatusInvalidParameter);
  EXPECT_EQ(NtQueryFullAttributesFile(Host(Attributes()), Host(0xFFFFFFF0)), kStatusInvalidParameter);
  EXPECT_EQ(info[0], 0xEE);
  StoreAttributes("x", 0xFFFFFFFF);
  EXPECT_EQ(NtQueryFullAttributesFile(Host(Attributes()), info), kStatusInvalidHandle);
  // Object-name text that runs past the guest space.
  StoreAttributes("x");
  // Moves the text pointer to the last guest byte. With the length of 2 set next, the first byte
  // is at 0xFFFFFFFF and the second would lie past the end.
  test_support::SetGuestWord(Name() + 4, 0xFFFFFFFF);
  kernel::StoreBig16(Host(Name()), 2);
  EXPECT_EQ(NtQueryFullAttributesFile(Host(Attributes()), info), kStatusInvalidParameter);
}

TEST_F(FileQueries, VolumeClasses) {
  const uint32_t folder = OpenForReading("game:\\", kFileDirectoryFile);
  uint8_t* info = Host(Buffer());
  struct Row {
    uint32_t info_class;
    uint32_t length;
    uint32_t status;
    uint32_t information;
  };
  // Each row gives the class, the length passed, and the status and information expected. Class 5
  // has 12 fixed bytes and then a 4-byte name: 11 is refused, 12 overflows because the name is cut
  // off, 16 holds everything, and 20 still reports 16. Class 1 needs 24 bytes but reports 17.
  const Row rows[] = {
      {1, 23, kStatusInfoLengthMismatch, 0}, {1, 24, kStatusSuccess, 17},
      {3, 24, kStatusSuccess, 24},           {5, 11, kStatusInfoLengthMismatch, 0},
      {5, 12, kStatusBufferOverflow, 12},    {5, 16, kStatusSuccess, 16},
      {5, 20, kStatusSuccess, 16},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.info_class) + "/" + std::to_string(row.length));
    std::memset(info, 0xEE, 32);
    test_support::SetGuestWord(Io(), 0xDEADBEEF);
    EXPECT_EQ(NtQueryVolumeInformationFile(folder, Host(Io()), info, row.length, row.info_class), row.status);
    // Every length is at most 24 and the filler covers 32 bytes, so the byte read here is always a
    // filler byte unless the call wrote too far.
    EXPECT_EQ(info[row.length], 0xEE) << "past the length";
    if (row.status == kStatusInfoLengthMismatch) {
      EXPECT_EQ(IoStatus(), 0xDEADBEEFu);
      // A length that is too short leaves the IO status block alone but clears the caller's bytes,
      // unlike the file classes above, which leave the record untouched.
      EXPECT_TRUE(std::all_of(info, info + row.length, [](uint8_t b) { return b == 0; }));
      continue;
    }
    EXPECT_EQ(IoStatus(), row.status);
    EXPECT_EQ(IoInformation(), row.information);
    switch (row.info_class) {
      case 1: EXPECT_TRUE(std::all_of(info, info + 24, [](uint8_t b) { return b == 0; })); break;
      case 3:
        // Total units, free units, sectors per unit and bytes per sector. A unit is 32 * 512 = 16
        // KiB, so the volume shows as 0x40000 * 16 KiB = 4 GiB with 3.5 GiB free.
        EXPECT_EQ(LoadBig64(info), 0x40000u);
        EXPECT_EQ(LoadBig64(info + 8), 0x38000u);
        EXPECT_EQ(LoadBig32(info + 16), 32u);
        EXPECT_EQ(LoadBig32(info + 20), 512u);
        break;
      case 5:
        EXPECT_EQ(LoadBig32(info + 4), 255u);
        EXPECT_EQ(LoadBig32(info + 8), 4u);
        if (row.length >= 16) {
          EXPECT_EQ(std::string(reinterpret_cast<char*>(info + 12), 4), "FATX");
          // Anything past the name is cleared: four bytes for length 20, while for length 16 the
          // range is empty and the check passes trivially.
          EXPECT_TRUE(std::all_of(info + 16, info + row.length, [](uint8_t b) { return b == 0; }));
        }
        break;
    }
  }
  Close(folder);
}

// A pattern must cover the whole name, in any letter case; '*' stands for any run of bytes, even
// none, and '?' for exactly one.
TEST(WildcardMatch, Patterns) {
  struct Row {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // The pair "*ab" and "aab" needs a step back: if the star takes nothing, 'a' fits but 'b' then
  // meets the second 'a', so the star has to take one byte more and the match start again from
  // there.
  const Row rows[] = {
      {"*", "anything.bin", true},      {"*", "", true},
      {"*.bin", "ZZDATA0.BIN", true},   {"*.BIN", "zzdata0.bin", true},
      {"*.bin", "zzdata0.bim", false},  {"zzdata?.bin", "ZZDATA1.BIN", true},
      {"zzdata?.bin", "ZZDATA10.BIN", false}, {"zzdata??.bin", "ZZDATA10.BIN", true},
      {"zdir.bin", "ZDIR.BIN", true},   {"zdir.bin", "ZDIR.BINX", false},
      {"zdir.bin", "XZDIR.BIN", false}, {"zzdata*.bin", "ZZDATA.BIN", true},
      {"a*b*c", "aXXbYYc", true},       {"a*b*c", "aXXbYY", false},
      {"a**", "a", true},               {"", "", true},
      {"", "a", false},                 {"?", "", false},
      {"*a", "bab", false},             {"*ab", "aab", true},
      // A pattern byte equal to the name byte is taken as a byte first, even a '*'.
      {"a*", "a*", true},               {"*x", "*x", true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(WildcardMatch(row.pattern, row.name), row.matches) << row.pattern << " / " << row.name;
  }
}

// Drives the folder listing through the fixture's one scratch buffer and IO status block. List
// makes a call, Listed reads the name it left, and Rest repeats both until the walk ends. Each
// call reuses the buffer, so a name must be read before the next call, and these helpers suit one
// thread only.
class Listings : public FilesTest {
 protected:
  // One call into the scratch buffer; pattern null for none.
  uint32_t List(uint32_t folder, uint32_t length, const char* pattern, bool restart = false) {
    // Stays null when there is no pattern, which the call treats differently from a pattern such
    // as "*": a restart without one keeps the pattern in force.
    uint8_t* record = nullptr;
    if (pattern != nullptr) {
      const size_t size = std::strlen(pattern);
      std::memcpy(Host(PatternText()), pattern, size);
      // The pattern is a counted string: a 16-bit length at the start of the record and the text's
      // guest address at offset 4. No terminating zero is copied.
      StoreBig16(Host(PatternRecord()), static_cast<uint16_t>(size));
      test_support::SetGuestWord(PatternRecord() + 4, PatternText());
      record = Host(PatternRecord());
    }
    return NtQueryDirectoryFile(folder, 0, 0, 0, Host(Io()), Host(Buffer()), length, record,
                                restart ? 1 : 0);
  }
  // The name starts at offset 64 and its length in bytes is at offset 60. It has no terminator to
  // rely on, and it means something only after a call that succeeded.
  std::string Listed() const {
    return std::string(reinterpret_cast<const char*>(Host(Buffer() + 64)),
                       test_support::GuestWord(Buffer() + 60));
  }
  // Every entry left, until the end.
  std::vector<std::string> Rest(uint32_t folder) {
    std::vector<std::string> names;
    while (List(folder, 0x400, nullptr) == kStatusSuccess) names.push_back(Listed());
    // The loop stops at any status other than success, so this check tells a finished walk from
    // one cut short by an error.
    EXPECT_EQ(IoStatus(), kStatusNoMoreFiles);
    return names;
  }
};

TEST_F(Listings, PatternsRestartsAndTheEnd) {
  for (const char* name : {"b.txt", "A.TXT", "a.bin", "c.Txt"}) WriteFile(hdd_ / "list" / name, "12345");
  fs::create_directories(hdd_ / "list" / "Sub");
  const uint32_t folder = OpenForReading("hdd:\\list", kFileDirectoryFile);

  // The first call lists everything; upper-case letters sort first.
  ASSERT_EQ(List(folder, 0x400, nullptr), kStatusSuccess);
  EXPECT_EQ(Listed(), "A.TXT");
  EXPECT_EQ(IoInformation(), 0x400u) << "the caller's whole length";
  // The word at offset 4 numbers the entry from 1; a restart begins at 1 again, as checked further
  // down.
  EXPECT_EQ(test_support::GuestWord(Buffer() + 4), 1u);
  // Here the true size comes before the allocation, the reverse of the file records above: 5 bytes
  // at offset 40, then one 4096-byte block at offset 48.
  EXPECT_EQ(kernel::LoadBig64(Host(Buffer() + 40)), 5u);
  EXPECT_EQ(kernel::LoadBig64(Host(Buffer() + 48)), 4096u);
  EXPECT_EQ(test_support::GuestWord(Buffer() + 56), 0x80u);
  EXPECT_EQ(Rest(folder), (std::vector<std::string>{"Sub", "a.bin", "b.txt", "c.Txt"}));
  EXPECT_EQ(List(folder, 0x400, nullptr), kStatusNoMoreFiles);

  // A pattern without RestartScan on a later call is not taken: the walk stays at its end.
  EXPECT_EQ(List(folder, 0x400, "*.txt"), kStatusNoMoreFiles);
  // With RestartScan it starts over with the pattern, in any letter case.
  ASSERT_EQ(List(folder, 0x400, "*.txt", true), kStatusSuccess);
  EXPECT_EQ(Listed(), "A.TXT");
  EXPECT_EQ(Rest(folder), (std::vector<std::string>{"b.txt", "c.Txt"}));
  // RestartScan without a pattern keeps the last one.
  ASSERT_EQ(List(folder, 0x400, nullptr, true), kStatusSuccess);
  EXPECT_EQ(Listed(), "A.TXT");
  EXPECT_EQ(test_support::GuestWord(Buffer() + 4), 1u);
  ASSERT_EQ(List(folder, 0x400, "sub", true), kStatusSuccess);
  EXPECT_EQ(Listed(), "Sub");
  EXPECT_EQ(test_support::GuestWord(Buffer() + 56), 0x10u);

  // Nothing matching: no such file first, then no more files once a pattern-less call ends.
  EXPECT_EQ(List(folder, 0x400, "*.none", true), kStatusNoSuchFile);
  EXPECT_EQ(IoStatus(), kStatusNoSuchFile);
  EXPECT_EQ(List(folder, 0x400, nullptr), kStatusNoMoreFiles);

  // Buffers: below 72 bytes refused untouched; a name that doesn't fit is offered again.
  test_support::SetGuestWord(Io(), 0xDEADBEEF);
  EXPECT_EQ(List(folder, 71, "*"), kStatusInfoLengthMismatch);
  EXPECT_EQ(IoStatus(), 0xDEADBEEFu);
  // The restart also replaces the "*.none" pattern, so the walk covers all five entries again.
  ASSERT_EQ(List(folder, 72, "*", true), kStatusSuccess);  // "A.TXT": 64 + 5 bytes
  EXPECT_EQ(List(folder, 72, nullptr), kStatusSuccess);  // "Sub"
  // "a.bin" would just fit in 64 + 5 = 69 bytes, but the 72-byte minimum applies first. The
  // refusal doesn't use up the entry, so the next call still returns it.
  EXPECT_EQ(List(folder, 69, nullptr), kStatusInfoLengthMismatch);
  EXPECT_EQ(List(folder, 72, nullptr), kStatusSuccess);  // "a.bin"
  EXPECT_EQ(List(folder, 72, nullptr), kStatusSuccess);  // "b.txt"
  ASSERT_EQ(List(folder, 72, nullptr), kStatusSuccess);  // "c.Txt"
  Close(folder);

  WriteFile(hdd_ / "long" / "longer-than-eight.bin", "");
  const uint32_t other = OpenForReading("hdd:\\long", kFileDirectoryFile);
  // 72 bytes leave room for 8 name bytes and this name has 21. The overflow keeps the walk where
  // it is, and the larger buffer below gets the same entry.
  EXPECT_EQ(List(other, 72, nullptr), kStatusBufferOverflow);
  EXPECT_EQ(IoStatus(), kStatusBufferOverflow);
  EXPECT_EQ(IoInformation(), 0u);
  ASSERT_EQ(List(other, 0x400, nullptr), kStatusSuccess);
  EXPECT_EQ(Listed(), "longer-than-eight.bin");
  Close(other);

  // Not a folder: no such file.
  WriteFile(hdd_ / "plain.bin", "x");
  const uint32_t file = OpenForReading("hdd:\\plain.bin");
  EXPECT_EQ(List(file, 0x400, nullptr), kStatusNoSuchFile);
  // A handle that names nothing gives the same status as a plain file here, not the invalid-handle
  // status of the information queries.
  EXPECT_EQ(List(0x80001234, 0x400, nullptr), kStatusNoSuchFile);
  Close(file);
}

// A caller that passes its pattern on every call walks the listing once and then hears that
// there are no more files; the first call's pattern holds without RestartScan.
TEST_F(Listings, APatternGivenEveryTimeWalksOn) {
  for (const char* name : {"a.dat", "b.dat", "c.dat", "d.txt"}) WriteFile(hdd_ / "saves" / name, "");
  const uint32_t folder = OpenForReading("hdd:\\saves", kFileDirectoryFile);
  std::vector<std::string> names;
  std::vector<uint32_t> statuses;
  // Three names match, so the fourth call reaches the end and the fifth shows that the end stays:
  // passing the pattern again doesn't rewind the walk. "d.txt" must never appear.
  for (int call = 0; call < 5; ++call) {
    statuses.push_back(List(folder, 0x400, "*.dat"));
    if (statuses.back() == kStatusSuccess) names.push_back(Listed());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a.dat", "b.dat", "c.dat"}));
  EXPECT_EQ(statuses, (std::vector<uint32_t>{kStatusSuccess, kStatusSuccess, kStatusSuccess,
                                             kStatusNoMoreFiles, kStatusNoMoreFiles}));
  EXPECT_EQ(IoStatus(), kStatusNoMoreFiles);
  Close(folder);
}

// By UTF-16 code unit: a character above U+FFFF (surrogates from 0xD800) before one in
// U+E000-U+FFFF, though its UTF-8 bytes sort after.
TEST_F(Listings, CodeUnitOrder) {
  // In UTF-16 this is D83D DE00, and 0xD83D is below 0xE000 and 0xFFFD, so it comes before both.
  // Its first UTF-8 byte, 0xF0, is above their 0xEE and 0xEF, so a plain byte sort would put it
  // last.
  const std::string above = "\xF0\x9F\x98\x80.bin";  // U+1F600
  const std::string private_use = "\xEE\x80\x80.bin";  // U+E000
  const std::string replacement = "\xEF\xBF\xBD.bin";  // U+FFFD
  for (const std::string& name : {replacement, private_use, above, std::string("z.bin"), std::string("Z.bin"),
                                   std::string("~.bin"), std::string("0.bin")}) {
    WriteFile(hdd_ / "order" / name, "");
  }
  const uint32_t folder = OpenForReading("hdd:\\order", kFileDirectoryFile);
  EXPECT_EQ(Rest(folder),
            (std::vector<std::string>{"0.bin", "Z.bin", "z.bin", "~.bin", above, private_use, replacement}));
  Close(folder);
}

// Two threads walking one folder handle get every entry once between them.
TEST_F(Listings, TwoThreadsShareOneWalk) {
  constexpr int kEntries = 300;
  for (int i = 0; i < kEntries; ++i) WriteFile(hdd_ / "many" / ("entry" + std::to_string(i)), "");
  const uint32_t folder = OpenForReading("hdd:\\many", kFileDirectoryFile);
  // Each thread appends to its own vector, so no lock is needed; both are read only after the
  // joins.
  std::vector<std::string> seen[2];
  auto walker = [&](int which) {
    // Every thread has its own buffer, with the IO status block at 0x180 behind the record space.
    // With the fixture's shared buffer, one thread's entry could be overwritten by the other's
    // before it was read.
    const uint32_t buffer = test_support::GuestScratch(0x200);
    for (;;) {
      const uint32_t status = NtQueryDirectoryFile(folder, 0, 0, 0, Host(buffer + 0x180), Host(buffer),
                                                   0x180, nullptr, 0);
      if (status != kStatusSuccess) {
        EXPECT_EQ(status, kStatusNoMoreFiles);
        break;
      }
      seen[which].emplace_back(reinterpret_cast<const char*>(Host(buffer + 64)),
                               test_support::GuestWord(buffer + 60));
    }
  };
  std::thread first(walker, 0), second(walker, 1);
  first.join();
  second.join();
  // The multiset keeps duplicates, so both sizes are needed: one entry lost and another given
  // twice would still total 300 here, but leave only 299 distinct names.
  std::multiset<std::string> all(seen[0].begin(), seen[0].end());
  all.insert(seen[1].begin(), seen[1].end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kEntries));
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), static_cast<size_t>(kEntries));
  Close(folder);
}

// Unsupported classes: their line, then the failed assertion.
TEST_F(FileQueries, UnsupportedClassesEndThroughTheAssertion) {
  // Each in a re-run child, as the lock imports' death tests do.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The re-run child starts this test from its beginning, so it makes the file and the handle for
  // itself before it reaches its own death statement.
  WriteFile(hdd_ / "x.bin", "x");
  const uint32_t file = OpenForReading("hdd:\\x.bin");
  uint8_t* info = Host(Buffer());
  // 64 bytes is more than any class above asks for, so the class number alone decides. The pattern
  // wants the log line first and the assertion's text after it.
  EXPECT_DEATH(NtQueryInformationFile(file, Host(Io()), info, 64, 99),
               "\\[file\\] NtQueryInformationFile: info class 99 not supported yet\n.*"
               "unsupported NtQueryInformationFile class");
  EXPECT_DEATH(NtSetInformationFile(file, Host(Io()), info, 64, 4),
               "\\[file\\] NtSetInformationFile: info class 4 not supported yet\n.*"
               "unsupported NtSetInformationFile class");
  EXPECT_DEATH(NtQueryVolumeInformationFile(file, Host(Io()), info, 64, 7),
               "\\[file\\] NtQueryVolumeInformationFile: info class 7 not supported yet\n.*"
               "unsupported NtQueryVolumeInformationFile class");
  // The third argument is the completion routine; any valid handle will do, since the call has to
  // end because of the routine. The log prints its address in hex without a prefix.
  EXPECT_DEATH(NtReadFile(file, 0, 0x82000000, 0, Host(Io()), info, 1, nullptr),
               "\\[file\\] NtReadFile with an APC completion routine \\(82000000\\) is not supported yet\n.*"
               "I/O APC routines are not implemented");
  Close(file);
}

}  // namespace
}  // namespace filestest
