// The open, read, write and flush imports over a temporary tree: the table of dispositions,
// the transfers' edge cases, the bounce road under the write guard, guest ranges, and the
// races of threads sharing one handle.

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <set>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "gpu/guard/guard.h"
#include "platform/crash_handlers.h"
#include "runtime/kernel/status.h"
#include "runtime/kernel/xdm.h"
#include "tests/runtime/kernel/files_fixture.h"
#include "tests/support/stderr_capture.h"

DFMNW_DECLARE_IMPORT(NtCreateEvent)
DFMNW_DECLARE_IMPORT(NtReadFile)

namespace filestest {
namespace {

using namespace kernel;

enum class Target { kFile, kFolder, kMissing };
enum class Device { kWritable, kReadOnly };
enum class Access { kRead, kWrite, kEither };
enum class Line { kOpened, kCreated, kFailed, kNotFound };
enum class Effect { kUntouched, kTruncated, kCreatedFile, kCreatedFolder };

struct OpenRow {
  uint32_t disposition;
  Target target;
  Device device;
  Access access;
  uint32_t status;
  uint32_t information;
  Line line;
  Effect effect;
};

constexpr auto F = Target::kFile;
constexpr auto D = Target::kFolder;
constexpr auto M = Target::kMissing;
constexpr auto W = Device::kWritable;
constexpr auto R = Device::kReadOnly;
constexpr auto kR = Access::kRead;
constexpr auto kW = Access::kWrite;
constexpr auto kAny = Access::kEither;
constexpr uint32_t kOk = kStatusSuccess;
constexpr uint32_t kDenied = kStatusAccessDenied;
constexpr uint32_t kCollision = kStatusObjectNameCollision;
constexpr uint32_t kNotFound = kStatusObjectNameNotFound;
constexpr auto kOpenedLine = Line::kOpened;
constexpr auto kCreatedLine = Line::kCreated;
constexpr auto kFailedLine = Line::kFailed;
constexpr auto kNotFoundLine = Line::kNotFound;
constexpr auto kSame = Effect::kUntouched;
constexpr auto kTruncated = Effect::kTruncated;
constexpr auto kNewFile = Effect::kCreatedFile;

// Six dispositions x a file, a folder or nothing x a writable or read-only device x with or
// without write access (kAny: both). On the read-only device no existing file is truncated
// and every change is refused.
const OpenRow kOpenRows[] = {
    // Writable device, an existing file.
    {kFileSupersede, F, W, kAny, kOk, kFileSuperseded, kOpenedLine, kTruncated},
    {kFileOpen, F, W, kAny, kOk, kFileOpened, kOpenedLine, kSame},
    {kFileCreate, F, W, kAny, kCollision, kFileExists, kFailedLine, kSame},
    {kFileOpenIf, F, W, kAny, kOk, kFileOpened, kOpenedLine, kSame},
    {kFileOverwrite, F, W, kAny, kOk, kFileOverwritten, kOpenedLine, kTruncated},
    {kFileOverwriteIf, F, W, kAny, kOk, kFileOverwritten, kOpenedLine, kTruncated},
    // Writable device, an existing folder: a folder object whatever the disposition.
    {kFileSupersede, D, W, kAny, kOk, kFileOpened, kOpenedLine, kSame},
    {kFileOpen, D, W, kAny, kOk, kFileOpened, kOpenedLine, kSame},
    {kFileCreate, D, W, kAny, kCollision, kFileExists, kFailedLine, kSame},
    {kFileOpenIf, D, W, kAny, kOk, kFileOpened, kOpenedLine, kSame},
    {kFileOverwrite, D, W, kAny, kOk, kFileOpened, kOpenedLine, kSame},
    {kFileOverwriteIf, D, W, kAny, kOk, kFileOpened, kOpenedLine, kSame},
    // Writable device, nothing there.
    {kFileSupersede, M, W, kAny, kOk, kFileCreated, kCreatedLine, kNewFile},
    {kFileOpen, M, W, kAny, kNotFound, kFileDoesNotExist, kNotFoundLine, kSame},
    {kFileCreate, M, W, kAny, kOk, kFileCreated, kCreatedLine, kNewFile},
    {kFileOpenIf, M, W, kAny, kOk, kFileCreated, kCreatedLine, kNewFile},
    {kFileOverwrite, M, W, kAny, kNotFound, kFileDoesNotExist, kNotFoundLine, kSame},
    {kFileOverwriteIf, M, W, kAny, kOk, kFileCreated, kCreatedLine, kNewFile},
    // Read-only device, an existing file.
    {kFileSupersede, F, R, kAny, kDenied, 0, kFailedLine, kSame},
    {kFileOpen, F, R, kR, kOk, kFileOpened, kOpenedLine, kSame},
    {kFileOpen, F, R, kW, kDenied, 0, kFailedLine, kSame},
    {kFileCreate, F, R, kAny, kCollision, kFileExists, kFailedLine, kSame},
    {kFileOpenIf, F, R, kR, kOk, kFileOpened, kOpenedLine, kSame},
    {kFileOpenIf, F, R, kW, kDenied, 0, kFailedLine, kSame},
    {kFileOverwrite, F, R, kAny, kDenied, 0, kFailedLine, kSame},
    {kFileOverwriteIf, F, R, kAny, kDenied, 0, kFailedLine, kSame},
    // Read-only device, an existing folder.
    {kFileSupersede, D, R, kR, kOk, kFileOpened, kOpenedLine, kSame},
    {kFileSupersede, D, R, kW, kDenied, 0, kFailedLine, kSame},
    {kFileOpen, D, R, kR, kOk, kFileOpened, kOpenedLine, kSame},
    {kFileOpen, D, R, kW, kDenied, 0, kFailedLine, kSame},
    {kFileCreate, D, R, kAny, kCollision, kFileExists, kFailedLine, kSame},
    {kFileOpenIf, D, R, kR, kOk, kFileOpened, kOpenedLine, kSame},
    {kFileOpenIf, D, R, kW, kDenied, 0, kFailedLine, kSame},
    {kFileOverwrite, D, R, kR, kOk, kFileOpened, kOpenedLine, kSame},
    {kFileOverwrite, D, R, kW, kDenied, 0, kFailedLine, kSame},
    {kFileOverwriteIf, D, R, kR, kOk, kFileOpened, kOpenedLine, kSame},
    {kFileOverwriteIf, D, R, kW, kDenied, 0, kFailedLine, kSame},
    // Read-only device, nothing there: nothing is made.
    {kFileSupersede, M, R, kAny, kDenied, 0, kFailedLine, kSame},
    {kFileOpen, M, R, kAny, kNotFound, kFileDoesNotExist, kNotFoundLine, kSame},
    {kFileCreate, M, R, kAny, kDenied, 0, kFailedLine, kSame},
    {kFileOpenIf, M, R, kAny, kDenied, 0, kFailedLine, kSame},
    {kFileOverwrite, M, R, kAny, kNotFound, kFileDoesNotExist, kNotFoundLine, kSame},
    {kFileOverwriteIf, M, R, kAny, kDenied, 0, kFailedLine, kSame},
};

using Files = FilesTest;

TEST_F(Files, DispositionsOnFilesFoldersAndMissingPaths) {
  int case_number = 0;
  for (const OpenRow& row : kOpenRows) {
    for (bool writing : {false, true}) {
      if ((row.access == kR && writing) || (row.access == kW && !writing)) continue;
      const std::string name = "case" + std::to_string(case_number++);
      const bool read_only = row.device == R;
      const fs::path host = (read_only ? game_ : hdd_) / name;
      if (row.target == F) WriteFile(host, "content");
      if (row.target == D) fs::create_directories(host / "inside");
      const std::string guest = (read_only ? "game:\\" : "hdd:\\") + name;
      SCOPED_TRACE(guest + " disposition " + std::to_string(row.disposition) +
                   (writing ? " with" : " without") + " write access");

      test_support::StderrCapture capture;
      const Opened opened = Open(guest, writing ? kGenericWrite | kGenericRead : kGenericRead,
                                 row.disposition, 0);
      const std::string printed = capture.Take();
      EXPECT_EQ(opened.status, row.status);
      EXPECT_EQ(IoStatus(), row.status);
      EXPECT_EQ(opened.information, row.information);
      std::string line;
      switch (row.line) {
        case Line::kOpened: line = "[file] open \"" + guest + "\" -> " + host.string() + "\n"; break;
        case Line::kCreated: line = "[file] open \"" + guest + "\" -> " + host.string() + " (created)\n"; break;
        case Line::kFailed: line = "[file] open \"" + guest + "\" failed: " + fmt::format("{:08X}", row.status) + "\n"; break;
        case Line::kNotFound: line = "[file] open \"" + guest + "\": not found\n"; break;
      }
      EXPECT_EQ(printed, line);

      if (row.status == kOk) {
        FileObject* file = GetObjectAs<FileObject>(opened.handle);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->is_directory, row.target == D);
        EXPECT_EQ(file->read_only, read_only);
        EXPECT_EQ(file->host_descriptor < 0, row.target == D);
        if (read_only && row.target == F) {
          EXPECT_EQ(fcntl(file->host_descriptor, F_GETFL) & O_ACCMODE, O_RDONLY);
        }
        Close(opened.handle);
      } else {
        EXPECT_EQ(opened.handle, GUEST_INVALID_HANDLE_VALUE);
      }
      switch (row.effect) {
        case Effect::kUntouched:
          if (row.target == F) {
            EXPECT_EQ(ReadFile(host), "content");
          } else if (row.target == D) {
            EXPECT_TRUE(fs::is_directory(host / "inside"));
          } else {
            EXPECT_FALSE(fs::exists(host));
          }
          break;
        case Effect::kTruncated: EXPECT_EQ(fs::file_size(host), 0u); break;
        case Effect::kCreatedFile: EXPECT_TRUE(fs::is_regular_file(host)); break;
        case Effect::kCreatedFolder: EXPECT_TRUE(fs::is_directory(host)); break;
      }
    }
  }
}

TEST_F(Files, FolderOptionsAndTheRecordsOfAnOpen) {
  WriteFile(hdd_ / "file.bin", "x");
  // FILE_DIRECTORY_FILE on a missing path makes the folder, except with FILE_OPEN.
  for (uint32_t disposition : {kFileCreate, kFileOpenIf, kFileSupersede, kFileOverwriteIf}) {
    const std::string name = "made" + std::to_string(disposition);
    Opened opened = Open("hdd:\\" + name, kGenericRead, disposition, kFileDirectoryFile);
    EXPECT_EQ(opened.status, 0u) << disposition;
    EXPECT_EQ(opened.information, kFileCreated);
    EXPECT_TRUE(fs::is_directory(hdd_ / name));
    Close(opened.handle);
  }
  EXPECT_EQ(Open("hdd:\\nothing", kGenericRead, kFileOpen, kFileDirectoryFile).status, kStatusObjectNameNotFound);
  EXPECT_EQ(Open("hdd:\\file.bin", kGenericRead, kFileOpen, kFileDirectoryFile).status, kStatusNotADirectory);
  EXPECT_EQ(Open("hdd:\\made2", kGenericRead, kFileOpen, kFileNonDirectoryFile).status,
            kStatusFileIsADirectory);

  // Null records write nothing; a bad root directory names no path.
  test_support::SetGuestWord(HandleOut(), 0x12345678);
  EXPECT_EQ(OpenFile(nullptr, 0, Host(Attributes()), Host(Io()), kFileOpen, 0), kStatusInvalidParameter);
  EXPECT_EQ(OpenFile(Host(HandleOut()), 0, nullptr, Host(Io()), kFileOpen, 0), kStatusInvalidParameter);
  EXPECT_EQ(test_support::GuestWord(HandleOut()), 0x12345678u);
  EXPECT_EQ(Open("file.bin", kGenericRead, kFileOpen, 0, 0xFFFFFFFF).status, kStatusInvalidHandle);
  EXPECT_EQ(IoStatus(), kStatusInvalidHandle);
  uint32_t event_out = test_support::GuestScratch(8);
  ASSERT_EQ(test_support::CallImport(imports::NtCreateEvent, {event_out, 0, 0, 0}), 0u);
  const uint32_t event = test_support::GuestWord(event_out);
  EXPECT_EQ(Open("file.bin", kGenericRead, kFileOpen, 0, event).status, kStatusInvalidHandle);
  Close(event);

  // Relative to a folder handle: its guest path, a backslash, the name; 0xFFFFFFFD is no root.
  const uint32_t folder = OpenForReading("hdd:\\", kFileDirectoryFile);
  Opened relative = Open("FILE.BIN", kGenericRead, kFileOpen, 0, folder);
  EXPECT_EQ(relative.status, 0u);
  EXPECT_EQ(GetObjectAs<FileObject>(relative.handle)->guest_path, "hdd:\\\\FILE.BIN");
  Close(relative.handle);
  Close(folder);
  Opened unrooted = Open("hdd:\\file.bin", kGenericRead, kFileOpen, 0, 0xFFFFFFFD);
  EXPECT_EQ(unrooted.status, 0u);
  Close(unrooted.handle);

  // NtOpenFile with the synchronous and non-directory options and read sharing.
  StoreAttributes("hdd:\\file.bin");
  ASSERT_EQ(NtOpenFile(Host(HandleOut()), kGenericRead, Host(Attributes()), Host(Io()), 1,
                       kFileNonDirectoryFile | kFileSynchronousIoNonalert),
            0u);
  FileObject* file = GetObjectAs<FileObject>(test_support::GuestWord(HandleOut()));
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->synchronous);
  EXPECT_FALSE(file->is_directory);
  Close(test_support::GuestWord(HandleOut()));

  // A NUL byte in a path resolves nowhere.
  EXPECT_EQ(Open(std::string_view("hdd:\\..\0", 8), kGenericRead, kFileOpen, kFileDirectoryFile).status,
            kStatusObjectNameNotFound);
}

TEST_F(Files, ReadEdgeCases) {
  WriteFile(hdd_ / "ten.bin", "0123456789");
  uint32_t event_out = test_support::GuestScratch(8);
  ASSERT_EQ(test_support::CallImport(imports::NtCreateEvent, {event_out, 0, 0, 0}), 0u);
  const uint32_t event = test_support::GuestWord(event_out);
  auto* event_object = GetObjectAs<EventObject>(event);

  const uint32_t sync = OpenForReading("hdd:\\ten.bin");
  Opened opened = Open("hdd:\\ten.bin", kGenericRead, kFileOpen, 0);
  const uint32_t async = opened.handle;

  // A wait on a file handle is satisfied at once.
  StoreBig64(Host(Offset()), 0);
  EXPECT_EQ(NtWaitForSingleObjectEx(async, 0, false, Host(Offset())), kStatusSuccess);

  // A read of 0 bytes: success (pending when asynchronous), nothing moves, the event is set.
  EXPECT_EQ(Read(sync, 0, -1, event), kStatusSuccess);
  EXPECT_EQ(IoInformation(), 0u);
  EXPECT_TRUE(event_object->signalled);
  event_object->Reset();
  EXPECT_EQ(Read(async, 0, -1, event), kStatusPending);
  EXPECT_TRUE(event_object->signalled);
  event_object->Reset();

  // Reads from the position and through byte offsets; -1 and -2 mean the position.
  EXPECT_EQ(Read(sync, 4), kStatusSuccess);
  EXPECT_EQ(BufferText(4), "0123");
  EXPECT_EQ(Read(sync, 3, 6), kStatusSuccess);
  EXPECT_EQ(BufferText(3), "678");
  EXPECT_EQ(Read(sync, 1), kStatusSuccess);
  EXPECT_EQ(BufferText(1), "9");
  EXPECT_EQ(GetObjectAs<FileObject>(sync)->position.load(), 10u);
  kernel::StoreBig64(Host(Offset()), static_cast<uint64_t>(-2));
  EXPECT_EQ(NtReadFile(sync, 0, 0, 0, Host(Io()), Host(Buffer()), 4, Host(Offset())), kStatusEndOfFile);

  // A read reaching the end part way gives the bytes it got; at or past the end, the end of
  // the file, asynchronous handles too, with the event set.
  EXPECT_EQ(Read(async, 8, 6, event), kStatusPending);
  EXPECT_EQ(IoStatus(), kStatusSuccess);
  EXPECT_EQ(IoInformation(), 4u);
  EXPECT_EQ(Read(async, 8, 10), kStatusEndOfFile);
  EXPECT_EQ(IoStatus(), kStatusEndOfFile);
  EXPECT_EQ(IoInformation(), 0u);
  EXPECT_EQ(Read(async, 8, 1000), kStatusEndOfFile);

  // Handles that name no file: folders, events, garbage, the invalid handle.
  // A folder opened without FILE_DIRECTORY_FILE is a folder object all the same.
  const uint32_t folder = OpenForReading("hdd:\\", 0);
  for (uint32_t handle : {folder, event, 0x80001234u, 0xFFFFFFFFu, 0u}) {
    EXPECT_EQ(Read(handle, 4), kStatusInvalidHandle) << std::hex << handle;
    EXPECT_EQ(IoStatus(), kStatusInvalidHandle);
  }
  // An event value naming nothing is ignored, 0xFFFFFFFF too.
  EXPECT_EQ(Read(sync, 1, 0, 0xFFFFFFFF), kStatusSuccess);
  EXPECT_EQ(Read(sync, 1, 0, 0x80001234), kStatusSuccess);
  Close(folder);
  Close(sync);
  Close(async);
  Close(event);
}

TEST_F(Files, WritesAndFlushes) {
  WriteFile(game_ / "game.bin", "game");
  const uint32_t game_file = OpenForReading("game:\\game.bin");
  std::memcpy(Host(Buffer()), "abcdef", 6);
  EXPECT_EQ(NtWriteFile(game_file, 0, 0, 0, Host(Io()), Host(Buffer()), 4, nullptr), kStatusAccessDenied);
  EXPECT_EQ(IoStatus(), kStatusAccessDenied);
  EXPECT_EQ(ReadFile(game_ / "game.bin"), "game");
  Close(game_file);

  Opened made = Open("hdd:\\out.bin", kGenericWrite, kFileCreate, kFileSynchronousIoNonalert);
  ASSERT_EQ(made.status, 0u);
  EXPECT_EQ(NtWriteFile(made.handle, 0, 0, 0, Host(Io()), Host(Buffer()), 6, nullptr), kStatusSuccess);
  EXPECT_EQ(IoInformation(), 6u);
  // -2 writes at the position.
  kernel::StoreBig64(Host(Offset()), static_cast<uint64_t>(-2));
  EXPECT_EQ(NtWriteFile(made.handle, 0, 0, 0, Host(Io()), Host(Buffer()), 2, Host(Offset())), kStatusSuccess);
  kernel::StoreBig64(Host(Offset()), 1);
  EXPECT_EQ(NtWriteFile(made.handle, 0, 0, 0, Host(Io()), Host(Buffer() + 4), 2, Host(Offset())), kStatusSuccess);
  EXPECT_EQ(GetObjectAs<FileObject>(made.handle)->position.load(), 3u);
  EXPECT_EQ(ReadFile(hdd_ / "out.bin"), "aefdefab");

  // A flush answers 0 with a zeroed IO status, for a bad handle too.
  for (uint32_t handle : {made.handle, 0x80001234u, 0xFFFFFFFFu, 7u}) {
    test_support::SetGuestWord(Io(), 0xDEADBEEF);
    EXPECT_EQ(NtFlushBuffersFile(handle, Host(Io())), 0u);
    EXPECT_EQ(IoStatus(), 0u);
    EXPECT_EQ(IoInformation(), 0u);
  }

  // A write the host stops part way fails as a whole: never success with a short count.
  signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit;
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 10;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  kernel::StoreBig64(Host(Offset()), 0);
  const uint32_t status = NtWriteFile(made.handle, 0, 0, 0, Host(Io()), Host(Buffer()), 64, Host(Offset()));
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(status, kStatusUnsuccessful);
  EXPECT_EQ(IoStatus(), kStatusUnsuccessful);
  EXPECT_EQ(IoInformation(), 0u);
  EXPECT_EQ(GetObjectAs<FileObject>(made.handle)->position.load(), 3u) << "a failed write leaves the position";
  Close(made.handle);
}

// Where writes land: at a byte offset, at the position (no offset, -2 or another negative
// value), at the file's end (-1, the console's write-to-end offset, and every write through a
// handle opened to append only). The file's bytes and the position afterwards.
TEST_F(Files, WritesLandWhereTheirOffsetSays) {
  constexpr int64_t kNone = INT64_MIN;  // no byte offset
  constexpr uint32_t kWriteData = 0x2, kAppendData = 0x4, kSynchronize = 0x100000;
  struct Write {
    int64_t offset;
    const char* bytes;
  };
  struct Row {
    const char* name;
    const char* before;  // null: a new file
    uint32_t access;
    std::vector<Write> writes;
    const char* after;
    uint64_t position;
  };
  const Row rows[] = {
      {"-1 after rewriting the header writes at the end", nullptr, kGenericWrite,
       {{kNone, "HEADER--BODY"}, {0, "header"}, {-1, "TAIL"}}, "header--BODYTAIL", 16},
      {"-1 on a fresh handle writes at the end", "0123456789", kGenericWrite, {{-1, "NEW!"}},
       "0123456789NEW!", 14},
      {"-1 twice appends twice", "0123", kGenericWrite, {{-1, "ab"}, {0, "X"}, {-1, "cd"}},
       "X123abcd", 8},
      {"-2 writes at the position", "0123456789", kGenericWrite, {{kNone, "ab"}, {-2, "CD"}},
       "abCD456789", 4},
      {"other negative offsets write at the position", "0123456789", kGenericWrite,
       {{3, "x"}, {-3, "y"}, {INT64_MIN + 1, "z"}}, "012xyz6789", 6},
      {"a byte offset writes there", "0123456789", kGenericWrite, {{8, "ABCD"}, {kNone, "!"}},
       "01234567ABCD!", 13},
      {"append access only writes at the end whatever the offset", "0123456789",
       kAppendData | kSynchronize, {{0, "xy"}, {kNone, "z"}, {-2, "w"}, {3, "v"}},
       "0123456789xyzwv", 15},
      {"append and write access write at the offset", "0123456789", kAppendData | kWriteData,
       {{0, "xy"}}, "xy23456789", 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path host = hdd_ / "write.bin";
    fs::remove(host);
    if (row.before != nullptr) WriteFile(host, row.before);
    Opened opened = Open("hdd:\\write.bin", row.access, row.before ? kFileOpen : kFileCreate,
                         kFileSynchronousIoNonalert);
    ASSERT_EQ(opened.status, kStatusSuccess);
    for (const Write& write : row.writes) {
      const size_t length = std::strlen(write.bytes);
      std::memcpy(Host(Buffer()), write.bytes, length);
      const uint8_t* offset = nullptr;
      if (write.offset != kNone) {
        kernel::StoreBig64(Host(Offset()), static_cast<uint64_t>(write.offset));
        offset = Host(Offset());
      }
      EXPECT_EQ(NtWriteFile(opened.handle, 0, 0, 0, Host(Io()), Host(Buffer()),
                            static_cast<uint32_t>(length), offset),
                kStatusSuccess);
      EXPECT_EQ(IoInformation(), length);
    }
    EXPECT_EQ(ReadFile(host), row.after);
    EXPECT_EQ(GetObjectAs<FileObject>(opened.handle)->position.load(), row.position);
    Close(opened.handle);
  }
}

TEST_F(Files, GuestRangesAndTheBytesCounted) {
  WriteFile(hdd_ / "data.bin", std::string(8192, 'd'));
  const uint32_t file = OpenForReading("hdd:\\data.bin");

  // A buffer past 4 GB, or null with a length: refused before a byte moves; the IO status
  // is still written.
  const uint8_t below = *Host(0xFFFFF000);
  EXPECT_EQ(NtReadFile(file, 0, 0, 0, Host(Io()), Host(0xFFFFF000), 0x2000, nullptr), kStatusInvalidParameter);
  EXPECT_EQ(IoStatus(), kStatusInvalidParameter);
  EXPECT_EQ(*Host(0xFFFFF000), below);
  EXPECT_EQ(NtReadFile(file, 0, 0, 0, Host(Io()), nullptr, 4, nullptr), kStatusInvalidParameter);
  EXPECT_EQ(NtWriteFile(file, 0, 0, 0, Host(Io()), Host(0xFFFFFFF0), 0x20, nullptr), kStatusInvalidParameter);
  EXPECT_EQ(NtReadFile(file, 0, 0, 0, Host(0xFFFFFFFC), Host(Buffer()), 4, nullptr), kStatusInvalidParameter);
  EXPECT_EQ(NtReadFile(file, 0, 0, 0, Host(Io()), Host(Buffer()), 4, Host(0xFFFFFFFC)), kStatusInvalidParameter);
  EXPECT_EQ(GetObjectAs<FileObject>(file)->position.load(), 0u);
  // Through the entry, as the game calls it: the buffer's guest address ends the space.
  EXPECT_EQ(test_support::CallImport(imports::NtReadFile, {file, 0, 0, 0, Io(), 0xFFFFF000, 0x1001, 0}),
            kStatusInvalidParameter);
  EXPECT_EQ(test_support::CallImport(imports::NtReadFile, {file, 0, 0, 0, Io(), 0xFFFFF000, 0x1000, 0}),
            kStatusSuccess);

  // The counter grows by exactly the bytes read.
  const uint64_t before = FileBytesRead.load();
  EXPECT_EQ(Read(file, 100, 0), kStatusSuccess);
  EXPECT_EQ(Read(file, 3000, 8000), kStatusSuccess);
  EXPECT_EQ(Read(file, 10, 9000), kStatusEndOfFile);
  EXPECT_EQ(FileBytesRead.load() - before, 100u + 192u);
  Close(file);
}

// The bounce road: a buffer that starts in ordinary guest memory and ends on a page the write
// guard watches. The guard's announcement skips a range with one end outside the physical
// views, so the host refuses the destination; the copy through the thread's buffer faults and
// the guard records the write.
TEST_F(Files, ReadIntoAWatchedPageTakesTheBounceRoad) {
  gpu::guard::Init();
  platform::InstallCrashHandlers(gpu::guard::OnHostFault, nullptr);
  // More than one bounce copy's worth, so the copies go a part at a time.
  constexpr uint32_t kLength = 0x300000;
  std::string bytes(kLength, 0);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096 + 1);
  WriteFile(hdd_ / "bounce.bin", bytes);
  const uint32_t file = OpenForReading("hdd:\\bounce.bin");

  constexpr uint32_t kPhysical = 0xA0000000;
  gpu::guard::WatchRange(kPhysical, kLength);
  const uint64_t sequence = gpu::guard::WriteSequence();
  const uint64_t faults = gpu::guard::Statistics().faults;
  const uint64_t counted = FileBytesRead.load();
  const uint32_t buffer = kPhysical - 0x800;
  EXPECT_EQ(Read(file, kLength, 0, 0, buffer), kStatusSuccess);
  EXPECT_EQ(IoInformation(), kLength);
  EXPECT_EQ(std::memcmp(Host(buffer), bytes.data(), bytes.size()), 0);
  EXPECT_EQ(FileBytesRead.load() - counted, kLength);
  EXPECT_GT(gpu::guard::Statistics().faults, faults);
  EXPECT_TRUE(gpu::guard::WrittenSince(kPhysical, 0x1000, sequence));
  EXPECT_TRUE(gpu::guard::WrittenSince(kPhysical + kLength - 0x1000, 0x1000, sequence));
  Close(file);
}

// Two threads reading one handle without offsets get each byte exactly once.
TEST_F(Files, ThreadsSharingAHandleReadEachByteOnce) {
  constexpr uint32_t kWords = 0x8000;
  std::string bytes(kWords * 4, 0);
  for (uint32_t i = 0; i < kWords; ++i) std::memcpy(&bytes[4 * i], &i, 4);
  WriteFile(hdd_ / "words.bin", bytes);
  const uint32_t file = OpenForReading("hdd:\\words.bin");

  std::vector<uint32_t> seen[2];
  auto reader = [&](int which) {
    const uint32_t buffer = test_support::GuestScratch(16);
    uint8_t* io = Host(buffer + 8);
    for (;;) {
      uint32_t status = NtReadFile(file, 0, 0, 0, io, Host(buffer), 4, nullptr);
      if (status != kStatusSuccess) break;
      EXPECT_EQ(LoadBig32(io + 4), 4u);
      uint32_t word;
      std::memcpy(&word, Host(buffer), 4);
      seen[which].push_back(word);
    }
  };
  std::thread first(reader, 0), second(reader, 1);
  first.join();
  second.join();
  std::vector<uint32_t> all = seen[0];
  all.insert(all.end(), seen[1].begin(), seen[1].end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), kWords);
  for (uint32_t i = 0; i < kWords; ++i) ASSERT_EQ(all[i], i);
  Close(file);
}

// Two threads creating the same new file: in every round exactly one creates it, the other
// hears of the collision.
TEST_F(Files, RacingCreatesMakeTheFileOnce) {
  constexpr int kRounds = 1000;
  const uint32_t records[2] = {test_support::GuestScratch(0x200), test_support::GuestScratch(0x200)};
  const std::string name = "hdd:\\race.bin";
  for (uint32_t record : records) {
    std::memcpy(Host(record + 0x100), name.data(), name.size());
    kernel::StoreBig16(Host(record + 0x20), static_cast<uint16_t>(name.size()));
    kernel::StoreBig16(Host(record + 0x22), static_cast<uint16_t>(name.size()));
    test_support::SetGuestWord(record + 0x24, record + 0x100);
    test_support::SetGuestWord(record + 0x10, 0);
    test_support::SetGuestWord(record + 0x14, record + 0x20);
    test_support::SetGuestWord(record + 0x18, 0);
  }
  struct Result {
    uint32_t status, information, handle;
  };
  Result results[2];
  // Each round: all three start together, the two creates race, the main thread checks.
  std::barrier round(3);
  auto creator = [&](int which) {
    const uint32_t record = records[which];
    for (int i = 0; i < kRounds; ++i) {
      round.arrive_and_wait();
      const uint32_t status =
          NtCreateFile(Host(record), kGenericWrite, Host(record + 0x10), Host(record + 0x08),
                       nullptr, 0, 0, kFileCreate, kFileSynchronousIoNonalert);
      results[which] = {status, LoadBig32(Host(record + 0x0C)), LoadBig32(Host(record))};
      round.arrive_and_wait();
    }
  };
  std::thread first(creator, 0), second(creator, 1);
  int created_twice = 0;
  for (int i = 0; i < kRounds; ++i) {
    round.arrive_and_wait();
    round.arrive_and_wait();
    int created = 0, collided = 0;
    for (const Result& result : results) {
      if (result.status == kStatusSuccess && result.information == kFileCreated) {
        ++created;
        Close(result.handle);
      } else if (result.status == kStatusObjectNameCollision && result.information == kFileExists) {
        ++collided;
      }
    }
    EXPECT_EQ(created, 1) << "round " << i;
    EXPECT_EQ(collided, 1) << "round " << i;
    created_twice += created > 1;
    fs::remove(hdd_ / "race.bin");
  }
  first.join();
  second.join();
  EXPECT_EQ(created_twice, 0);
}

// A close racing reads on the same handle: every read either works on the file it opened or
// is refused; none reaches a closed descriptor or one that later host opens took again.
// Without the reference each read holds, a descriptor closed under a read is taken by them.
TEST_F(Files, CloseRacingReadsNeverReachAnotherFile) {
  WriteFile(hdd_ / "mine.bin", std::string(4096, 'm'));
  WriteFile(hdd_ / "other.bin", std::string(4096, 'o'));
  constexpr int kReaders = 4;
  uint32_t buffers[kReaders];
  for (uint32_t& buffer : buffers) buffer = test_support::GuestScratch(64);
  for (int round = 0; round < 100; ++round) {
    const uint32_t file = OpenForReading("hdd:\\mine.bin");
    std::atomic<bool> reopened{false};
    std::atomic<int> wrong{0}, reads{0};
    auto reader = [&](uint32_t buffer) {
      uint8_t* io = Host(buffer + 48);
      for (bool late = false; !late;) {
        late = reopened.load();
        kernel::StoreBig64(Host(buffer + 40), 0);
        const uint32_t status = NtReadFile(file, 0, 0, 0, io, Host(buffer), 32, Host(buffer + 40));
        reads.fetch_add(1);
        if (status == kStatusInvalidHandle) continue;
        // A read that still finds the object (another read holds it) reads the file's own
        // bytes through its own descriptor.
        if (status != kStatusSuccess ||
            std::string(reinterpret_cast<char*>(Host(buffer)), 32) != std::string(32, 'm')) {
          wrong.fetch_add(1);
        }
      }
    };
    std::vector<std::thread> readers;
    for (uint32_t buffer : buffers) readers.emplace_back(reader, buffer);
    // The close lands among running reads; host opens then take the lowest free descriptors,
    // the closed one among them.
    while (reads.load() < 40) std::this_thread::yield();
    Close(file);
    std::vector<int> others;
    for (int i = 0; i < 4; ++i) others.push_back(::open((hdd_ / "other.bin").c_str(), O_RDONLY | O_CLOEXEC));
    reopened.store(true);
    for (std::thread& thread : readers) thread.join();
    for (int other : others) ::close(other);
    EXPECT_EQ(wrong.load(), 0) << "round " << round;
  }
}

}  // namespace
}  // namespace filestest
