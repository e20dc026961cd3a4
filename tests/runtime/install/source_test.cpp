// Readers, name look-ups and default.xex's identity.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/core/sha256.h"
#include "runtime/install/source.h"
#include "runtime/install/test_hooks.h"
#include "tests/runtime/install/install_test_util.h"

namespace install {
namespace {

using install_test::TempFolder;
using install_test::WriteBytes;

// Checks the reading layer from the bottom up: bounded reads from a descriptor, name look-ups in a
// source's list, the title ID in a default.xex header, and ReadDefaultXex, which combines them.
// Made-up bytes stand in for game files: Counting gives data whose value at an offset can be
// computed, XexHeader writes a minimal header, and ListedSource offers names without data. The
// failure tests change the file on disk after the source was opened, so the order of opening,
// changing and reading matters.
std::vector<std::uint8_t> Counting(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

TEST(ReadAt, StaysInsideTheFileAndReportsShortData) {
  TempFolder temp;
  WriteBytes(temp / "f", Counting(100));
  int fd = ::open((temp / "f").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::uint8_t buffer[16] = {};
  std::string error;
  // Offset 95 plus 10 bytes ends at 105, past the size of 100, so the call must fail even though 5
  // bytes could be had.
  EXPECT_FALSE(ReadAt(fd, 0, 100, 95, buffer, 10, &error));
  EXPECT_EQ(error, "read past the end of the file");
  // A start beyond the end is refused even for zero bytes, while offset 100, exactly at the end,
  // is accepted further down.
  EXPECT_FALSE(ReadAt(fd, 0, 100, 101, buffer, 0, &error));
  EXPECT_TRUE(ReadAt(fd, 0, 100, 95, buffer, 5, &error));
  // 95 * 7 + 3 is 668, which is 156 as a byte; this shows that the read began at the right offset.
  EXPECT_EQ(buffer[0], static_cast<std::uint8_t>(95 * 7 + 3));
  EXPECT_TRUE(ReadAt(fd, 0, 100, 100, buffer, 0, &error));
  // A file said to be larger than what's there: the data ends early.
  EXPECT_FALSE(ReadAt(fd, 90, 20, 0, buffer, 16, &error));
  EXPECT_EQ(error, "the data ends early (the file is truncated, or changed while being read)");
  // Huge offsets neither wrap nor crash.
  EXPECT_FALSE(ReadAt(fd, ~0ull - 4, 100, 0, buffer, 8, &error));
  ::close(fd);
  // The range is valid, so the closed descriptor is what fails, and the system's own error text
  // must come through.
  EXPECT_FALSE(ReadAt(fd, 0, 100, 0, buffer, 8, &error));
  EXPECT_EQ(error, std::strerror(EBADF));
}

// A source with nothing but a list of names, kept in the order given. Opening a file always fails,
// which is enough for look-ups that don't read data.
class ListedSource : public DiscSource {
 public:
  explicit ListedSource(std::vector<std::string> names) {
    for (std::string& name : names) files.push_back({std::move(name), 0, 0});
  }
  std::unique_ptr<FileReader> OpenFile(const SourceFile&, std::string* error) override {
    *error = "no readers here";
    return nullptr;
  }
};

TEST(FindSortedName, ExactFirstThenIgnoringCase) {
  ListedSource source({"DEFAULT.XEX", "DFM/ZZDATA0.BIN", "Default.xex", "default.xe"});
  // The exact spelling at index 2 wins over DEFAULT.XEX at index 0, which would match ignoring
  // case. Addresses are compared, so the result must be the list's own entry.
  EXPECT_EQ(FindSortedName(source, "Default.xex"), &source.files[2]);
  EXPECT_EQ(FindSortedName(source, "default.xex"), &source.files[0]);  // first in list order
  EXPECT_EQ(FindSortedName(source, "dfm/zzdata0.bin"), &source.files[1]);
  // Several listed names begin with "default.x", but a beginning isn't a match.
  EXPECT_EQ(FindSortedName(source, "default.x"), nullptr);
  ListedSource empty({});
  EXPECT_EQ(FindSortedName(empty, "default.xex"), nullptr);
}

TEST(DisplayName, LastComponentOrTheWholePath) {
  EXPECT_EQ(DisplayName("/games/Driftmoor.iso"), "Driftmoor.iso");
  // After the trailing slash there is no last component, so the whole path is shown instead of an
  // empty name.
  EXPECT_EQ(DisplayName("/games/disc/"), "/games/disc/");
  EXPECT_EQ(DisplayName("/"), "/");
  EXPECT_EQ(DisplayName("disc"), "disc");
}

// Builds a zero-filled buffer with "XEX2" at 0, the number of header pairs at 20, and 8-byte key
// and value pairs from 24. The second pair's value is the offset of the execution record, which
// has the title ID 12 bytes in. Numbers are big-endian, and size must be at least 4 for the magic.
std::vector<std::uint8_t> XexHeader(std::uint32_t count, std::uint32_t record, std::uint32_t title,
                                    std::size_t size) {
  std::vector<std::uint8_t> bytes(size, 0);
  auto put = [&](std::size_t at, std::uint32_t v) {
    // Numbers that don't fit are left out, so a test may ask for a record outside the buffer.
    if (at + 4 > bytes.size()) return;
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  std::memcpy(bytes.data(), "XEX2", 4);
  put(20, count);
  put(24, 0x00010001);  // another header first
  put(28, 0);
  put(32, 0x00040006);
  put(36, record);
  // The sum is 32 bits wide: for a record at 0xFFFFFFF8 it wraps to 4, so the title lands in bytes
  // 4 to 7. A reader whose own sum wrapped would find 1 there instead of the expected 0.
  put(record + 12, title);
  return bytes;
}

TEST(XexTitleId, ReadsTheExecutionRecordWithinTheBytes) {
  auto good = XexHeader(2, 0x100, 0x4D5307E6, 0x200);
  EXPECT_EQ(XexTitleId(good.data(), good.size()), 0x4D5307E6u);
  // The pair count takes bytes 20 to 23, so 24 bytes are the least that can hold it.
  EXPECT_EQ(XexTitleId(good.data(), 23), 0u);             // too short for the header
  // The record at 0x100 needs 16 bytes and so ends at 0x110; one byte less must give 0.
  EXPECT_EQ(XexTitleId(good.data(), 0x10F), 0u);          // record doesn't fit
  EXPECT_EQ(XexTitleId(good.data(), 0x110), 0x4D5307E6u);  // exactly fits
  auto one = XexHeader(1, 0x100, 0x4D5307E6, 0x200);      // the count stops before the pair
  EXPECT_EQ(XexTitleId(one.data(), one.size()), 0u);
  // The count can't be believed as it stands: the search has to stop at the end of the bytes, and
  // it still finds the second pair on the way.
  auto huge = XexHeader(0xFFFFFFFF, 0x100, 0x11223344, 0x200);
  EXPECT_EQ(XexTitleId(huge.data(), huge.size()), 0x11223344u);
  auto far = XexHeader(2, 0xFFFFFFF8, 1, 0x200);           // the record's offset wraps no sum
  EXPECT_EQ(XexTitleId(far.data(), far.size()), 0u);
  good[0] = 'Y';
  EXPECT_EQ(XexTitleId(good.data(), good.size()), 0u);
}

TEST(ReadDefaultXex, HashesTheWholeFileAndTakesTheTitleFromTheFirstChunk) {
  TempFolder temp;
  // 2.5 chunks, with the execution record at the end of the first one (it doesn't fit).
  auto bytes = XexHeader(2, 0x100000 - 8, 0x01020304, 0x280000);
  WriteBytes(temp / "disc/DEFAULT.XEX", bytes);
  std::unique_ptr<DiscSource> source;
  Result result;
  OpenFolderSource(&result, temp / "disc", &source);
  ASSERT_TRUE(result.ok()) << result.message;
  DefaultXexInfo info;
  ASSERT_TRUE(ReadDefaultXex(*source, &info).ok());
  ASSERT_NE(info.file, nullptr);
  EXPECT_EQ(info.file->name, "DEFAULT.XEX");
  EXPECT_EQ(info.title_id, 0u);
  std::uint8_t digest[32];
  sha256::Digest(digest, bytes.data(), bytes.size());
  EXPECT_EQ(sha256::ToHex(info.sha256), sha256::ToHex(digest));

  WriteBytes(temp / "disc/DEFAULT.XEX", XexHeader(2, 0x100, 0x01020304, 0x400));
  // Opened again because the first source listed the file with its old size of 0x280000 bytes.
  OpenFolderSource(&result, temp / "disc", &source);
  ASSERT_TRUE(ReadDefaultXex(*source, &info).ok());
  EXPECT_EQ(info.title_id, 0x01020304u);
}

TEST(ReadDefaultXex, ReportsAbsenceOpenAndReadFailures) {
  TempFolder temp;
  WriteBytes(temp / "disc/default.xex", std::vector<std::uint8_t>(5000, 1));
  std::unique_ptr<DiscSource> source;
  Result result;
  OpenFolderSource(&result, temp / "disc", &source);
  ASSERT_TRUE(result.ok());

  // Changed since it was listed: shorter now.
  install_test::Resize(temp / "disc/default.xex", 100);
  DefaultXexInfo info;
  result = ReadDefaultXex(*source, &info);
  EXPECT_EQ(result.kind, ResultKind::read_error);
  EXPECT_EQ(result.message,
            "Cannot read default.xex: the data ends early (the file is truncated, or changed while "
            "being read).");
  EXPECT_EQ(result.subject, "default.xex");
  // A failed read leaves the digest zeroed, so the hash of a part can't be mistaken for the
  // file's.
  EXPECT_EQ(sha256::ToHex(info.sha256), std::string(64, '0'));

  // No memory for the read buffer.
  install::Hooks().allocate_xex_buffer = [](std::size_t, std::size_t) -> void* { return nullptr; };
  result = ReadDefaultXex(*source, &info);
  // Cleared right after the call, because the hook is global and would make later reads fail as
  // well.
  install::Hooks().allocate_xex_buffer = nullptr;
  EXPECT_EQ(result.kind, ResultKind::read_error);
  EXPECT_EQ(result.message, "Cannot read default.xex: Cannot allocate memory.");
  EXPECT_EQ(result.subject, "default.xex");

  std::filesystem::remove(temp / "disc/default.xex");
  result = ReadDefaultXex(*source, &info);
  // The listing still has the file, so its absence shows up as a failed open and not as
  // missing_file.
  EXPECT_EQ(result.kind, ResultKind::read_error);
  EXPECT_EQ(result.message, "Cannot open default.xex: No such file or directory.");

  // "default.xex/inner" lies in a folder of that name, which must not pass for the file itself at
  // the root.
  ListedSource without({"DFM/ZDIR.BIN", "default.xex/inner"});
  without.path = "/somewhere/My Disc";
  result = ReadDefaultXex(without, &info);
  EXPECT_EQ(result.kind, ResultKind::missing_file);
  EXPECT_EQ(result.message, "There is no default.xex at the root of My Disc.");
  EXPECT_EQ(result.subject, "default.xex");
  // info is reused from the calls above, so this also shows that no pointer from an earlier source
  // is left in it.
  EXPECT_EQ(info.file, nullptr);
}

TEST(ImageReader, KeepsTheImageOpenAfterItsSourceIsGone) {
  TempFolder temp;
  disc_writer::Node root = disc_writer::Folder("");
  disc_writer::AddFile(root, "default.xex", disc_writer::TextFile("", "XEX2 not really"));
  disc_writer::AddFile(root, "DFM/ZDIR.BIN", disc_writer::TextFile("", "index"));
  std::string error;
  ASSERT_TRUE(disc_writer::WriteImage(temp / "disc.iso", root, {}, nullptr, &error)) << error;
  std::unique_ptr<DiscSource> source;
  ASSERT_TRUE(install_test::Open(temp / "disc.iso", &source).ok());
  const SourceFile* file = FindSortedName(*source, "DFM/ZDIR.BIN");
  ASSERT_NE(file, nullptr);
  std::unique_ptr<FileReader> reader = source->OpenFile(*file, &error);
  ASSERT_NE(reader, nullptr);
  // The reader must keep what it needs by itself, since the source that opened it is gone from
  // here on.
  source.reset();
  char text[5];
  ASSERT_TRUE(reader->Read(0, text, 5, &error)) << error;
  EXPECT_EQ(std::string(text, 5), "index");
  // Five bytes from offset 1 would end at 6 in a 5-byte file. The limit is the file's own size,
  // not the end of the image around it.
  EXPECT_FALSE(reader->Read(1, text, 5, &error));
  EXPECT_EQ(error, "read past the end of the file");
}

}  // namespace
}  // namespace install
