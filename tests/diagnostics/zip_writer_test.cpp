/*
 * Checks the ZIP writer in two ways: by having unzip and Python's zipfile read finished archives,
 * and by comparing raw bytes at computed offsets. Entries are added first, Finish then yields the
 * archive bytes, and tests that need an outside reader save them to a temporary directory and run
 * a shell command on the file. Input comes from fixed seeds and fixed times, so sizes, methods and
 * DOS timestamps can be stated in advance. The tests that call outside readers need unzip or
 * python3 on the path.
 */
#include "diagnostics/zip_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "tests/diagnostics/writers_inputs.h"

namespace {

// Gives each test its own temporary directory, removed with its contents afterwards, so archives
// with the same name cannot collide between runs.
class ZipWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // DOS times are local times: fix the zone so the expected fields are known.
    setenv("TZ", "UTC", 1);
    // setenv changes just the environment; tzset makes the C library take up the zone, which
    // localtime_r is not required to do by itself.
    tzset();
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/vantrel-zip-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string Save(const std::vector<uint8_t>& bytes, const char* name) {
    std::string path = dir_ + "/" + name;
    // The stream is a temporary, destroyed at the end of this statement; that flushes and closes
    // the file before a command opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }
  // Returns what the command wrote to standard output; callers add 2>&1 so that error messages
  // also show up in a failed expectation. The status is the raw wait status from pclose, where 0
  // means a normal exit with code 0, or -1 if the pipe could not be opened.
  static std::string Run(const std::string& cmd, int& status) {
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (f == nullptr) {
      status = -1;
      return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    status = pclose(f);
    return out;
  }
  std::string dir_;
};

uint16_t Le16(const std::vector<uint8_t>& v, size_t at) { return static_cast<uint16_t>(v[at] | v[at + 1] << 8); }
// The high half is widened to unsigned before the shift; as a promoted int, a value of 0x8000 or
// more would not fit after shifting by 16.
uint32_t Le32(const std::vector<uint8_t>& v, size_t at) { return Le16(v, at) | uint32_t{Le16(v, at + 2)} << 16; }

// timegm reads the fields as UTC whatever TZ says, so it agrees with the writer's local time just
// because the tests set the zone to UTC.
time_t Utc(int year, int month, int day, int hour, int minute, int second) {
  tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return timegm(&t);
}

struct Entry {
  std::string name;
  std::vector<uint8_t> data;
  time_t time;
  // No zero padding, because read.py prints the fields with %d: midnight is "0:0:0". Seconds are
  // even, as DOS time counts in steps of two.
  const char* expected_date_time;  // as Python's zipfile shows it
  // ZIP method numbers: 8 is deflate, 0 is stored, expected where compression would not make the
  // data smaller.
  int expected_method;
};

// Covers text that compresses, empty data, noise, a path with a directory, a non-ASCII UTF-8 name
// and a year before 1980. That last one keeps its month, day and time while the year becomes 1980.
std::vector<Entry> SampleEntries() {
  std::string readme = "Vantrel bug report\n\nREADME.txt  this file\nsystem.txt  the system summary\n";
  return {
      {"README.txt", {readme.begin(), readme.end()}, Utc(2024, 5, 17, 13, 45, 31), "2024-5-17 13:45:30", 8},
      {"empty.txt", {}, Utc(2024, 5, 17, 13, 45, 32), "2024-5-17 13:45:32", 0},
      {"random.bin", writers_test::LcgBytes(77, 5000), Utc(2030, 12, 31, 23, 59, 59), "2030-12-31 23:59:58", 0},
      {"logs/session-1.log", writers_test::LogText(78, 200000), Utc(2025, 1, 1, 0, 0, 0), "2025-1-1 0:0:0", 8},
      {"r\xC3\xA9sum\xC3\xA9/\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB.txt", {'h', 'i'}, Utc(2024, 2, 29, 12, 0, 0),
       "2024-2-29 12:0:0", 0},
      {"old.txt", std::vector<uint8_t>(1000, 'o'), Utc(1975, 3, 4, 5, 6, 7), "1980-3-4 5:6:6", 8},
  };
}

TEST_F(ZipWriterTest, UnzipAndPythonZipfileReadBackEveryEntry) {
  diag::ZipWriter zip;
  std::vector<Entry> entries = SampleEntries();
  for (const Entry& e : entries) ASSERT_TRUE(zip.AddFile(e.name, e.data.data(), e.data.size(), e.time)) << e.name;
  std::string path = Save(zip.Finish(), "sample.zip");

  int status = 0;
  std::string unzip = Run("unzip -t '" + path + "' 2>&1", status);
  EXPECT_EQ(status, 0) << unzip;
  EXPECT_NE(unzip.find("No errors detected"), std::string::npos) << unzip;
  std::string listing = Run("unzip -Z '" + path + "' 2>&1", status);
  EXPECT_EQ(status, 0) << listing;
  EXPECT_NE(listing.find("-rw-r--r--"), std::string::npos) << listing;

  // One line per entry: name, size, CRC of the bytes read back, method, local time, mode, system.
  std::ofstream(dir_ + "/read.py") << R"(import sys, zipfile, zlib
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    for i in z.infolist():
        d = z.read(i)
        t = i.date_time
        print("%s|%d|%08x|%d|%d-%d-%d %d:%d:%d|%o|%d|%x" % (i.filename, len(d), zlib.crc32(d), i.compress_type,
              t[0], t[1], t[2], t[3], t[4], t[5], i.external_attr >> 16, i.create_system, i.flag_bits))
)";
  std::string python = Run("python3 '" + dir_ + "/read.py' '" + path + "' 2>&1", status);
  ASSERT_EQ(status, 0) << python;
  std::string expected;
  for (const Entry& e : entries) {
    char line[512];
    // 100644 is the octal mode of a regular file, 3 the Unix system number, and 800 the hex flag
    // for UTF-8 names. The CRC is computed here with zlib, independently of the writer.
    snprintf(line, sizeof line, "%s|%zu|%08x|%d|%s|100644|3|800\n", e.name.c_str(), e.data.size(),
             static_cast<unsigned>(crc32(0, e.data.data(), static_cast<uInt>(e.data.size()))), e.expected_method,
             e.expected_date_time);
    expected += line;
  }
  EXPECT_EQ(python, expected);
}

TEST_F(ZipWriterTest, HeaderFieldsAreThoseOfAPlainArchive) {
  diag::ZipWriter zip;
  std::string text(3000, 'x');
  ASSERT_TRUE(zip.AddFile("a.txt", text, Utc(2024, 5, 17, 13, 45, 31)));
  ASSERT_TRUE(zip.AddFile("e", "", Utc(2024, 5, 17, 13, 45, 31)));
  const std::vector<uint8_t>& z = zip.Finish();
  const diag::ZipEntry& a = zip.entries()[0];
  // Local header of a.txt.
  EXPECT_EQ(Le32(z, 0), 0x04034B50u);
  EXPECT_EQ(Le16(z, 4), 20);
  EXPECT_EQ(Le16(z, 6), 0x0800);
  EXPECT_EQ(Le16(z, 8), 8);
  // Hours sit from bit 11, minutes from bit 5, and seconds are halved: 31 becomes 15.
  EXPECT_EQ(Le16(z, 10), 13 * 2048 + 45 * 32 + 15);
  // The year counts from 1980, so 2024 is 44, above four bits of month and five of day.
  EXPECT_EQ(Le16(z, 12), 44 * 512 + 5 * 32 + 17);
  EXPECT_EQ(Le32(z, 14), static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text.data()), 3000)));
  EXPECT_EQ(Le32(z, 18), a.compressed_size);
  EXPECT_LT(a.compressed_size, 3000u);
  EXPECT_EQ(Le32(z, 22), 3000u);
  EXPECT_EQ(Le16(z, 26), 5);
  EXPECT_EQ(Le16(z, 28), 0);
  EXPECT_EQ(std::string(z.begin() + 30, z.begin() + 35), "a.txt");
  // The empty entry: stored, sizes and CRC 0.
  const diag::ZipEntry& e = zip.entries()[1];
  size_t le = e.local_header_offset;
  // The first entry takes a 30-byte header, the 5-byte name and its compressed data, with nothing
  // after it.
  EXPECT_EQ(le, 35u + a.compressed_size);
  EXPECT_EQ(Le16(z, le + 8), 0);
  EXPECT_EQ(Le32(z, le + 14), 0u);
  EXPECT_EQ(Le32(z, le + 18), 0u);
  EXPECT_EQ(Le32(z, le + 22), 0u);
  // Central directory and end record.
  size_t cd = le + 30 + 1;
  EXPECT_EQ(Le32(z, cd), 0x02014B50u);
  // The high byte 3 names Unix as the creating system, which tells readers to take the mode from
  // the upper half of the external attributes.
  EXPECT_EQ(Le16(z, cd + 4), 0x031E);
  EXPECT_EQ(Le16(z, cd + 6), 20);
  EXPECT_EQ(Le16(z, cd + 8), 0x0800);
  EXPECT_EQ(Le32(z, cd + 38), 0x81A40000u);
  EXPECT_EQ(Le32(z, cd + 42), 0u);
  // The end record is exactly 22 bytes because the archive comment is empty.
  size_t end = z.size() - 22;
  EXPECT_EQ(end, cd + (46 + 5) + (46 + 1));
  EXPECT_EQ(Le32(z, end), 0x06054B50u);
  EXPECT_EQ(Le16(z, end + 8), 2);
  EXPECT_EQ(Le16(z, end + 10), 2);
  EXPECT_EQ(Le32(z, end + 12), 46u + 5 + 46 + 1);
  EXPECT_EQ(Le32(z, end + 16), cd);
  EXPECT_EQ(Le16(z, end + 20), 0);
}

TEST_F(ZipWriterTest, DataThatDoesNotShrinkIsStored) {
  diag::ZipWriter zip;
  std::vector<uint8_t> noise = writers_test::LcgBytes(5, 4096);
  ASSERT_TRUE(zip.AddFile("noise.bin", noise.data(), noise.size(), 0));
  const diag::ZipEntry& e = zip.entries()[0];
  EXPECT_EQ(e.method, 0);
  EXPECT_EQ(e.compressed_size, 4096u);
  EXPECT_EQ(e.uncompressed_size, 4096u);
  const std::vector<uint8_t>& z = zip.Finish();
  // Data starts after the 30-byte header and the 9 bytes of "noise.bin".
  EXPECT_EQ(std::vector<uint8_t>(z.begin() + 30 + 9, z.begin() + 30 + 9 + 4096), noise);
}

TEST_F(ZipWriterTest, AnEmptyArchiveIsTheEndRecordAlone) {
  diag::ZipWriter zip;
  std::vector<uint8_t> expected(22, 0);
  expected[0] = 0x50, expected[1] = 0x4B, expected[2] = 0x05, expected[3] = 0x06;
  EXPECT_EQ(zip.Finish(), expected);
  int status = 0;
  std::string path = Save(zip.Finish(), "empty.zip");
  std::string python = Run("python3 -c 'import sys, zipfile; print(len(zipfile.ZipFile(sys.argv[1]).infolist()))' '" +
                               path + "' 2>&1",
                           status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(python, "0\n");
}

TEST_F(ZipWriterTest, FinishingTwiceChangesNothingAndLaterEntriesAreRefused) {
  diag::ZipWriter zip;
  ASSERT_TRUE(zip.AddFile("a.txt", "hello hello hello", 1700000000));
  // A copy, so the later comparison is against a snapshot and not the writer's own buffer.
  std::vector<uint8_t> first = zip.Finish();
  EXPECT_TRUE(zip.finished());
  EXPECT_FALSE(zip.AddFile("b.txt", "more", 1700000000));
  EXPECT_EQ(zip.Finish(), first);
  EXPECT_EQ(zip.entries().size(), 1u);
}

TEST_F(ZipWriterTest, DataTooLargeForThirtyTwoBitsIsRefused) {
  diag::ZipWriter zip;
  static const uint8_t kByte = 0;
  // The size alone is refused; the bytes are never read.
  EXPECT_FALSE(zip.AddFile("huge.bin", &kByte, size_t{0xFFFFFFFF}, 0));
  EXPECT_TRUE(zip.entries().empty());
  EXPECT_EQ(zip.Finish().size(), 22u);
}

// Runs without the fixture and so sets the zone itself. The year field has seven bits, 1980 to
// 2107; outside that range just the year is clamped, so 2200-06-01 becomes 2107-06-01.
TEST(ZipDosTime, YearsOutsideTheFieldAreClampedAndSecondsHalved) {
  setenv("TZ", "UTC", 1);
  tzset();
  uint16_t t = 0, d = 0;
  diag::ToDosTime(Utc(1975, 3, 4, 5, 6, 7), t, d);
  EXPECT_EQ(t, 5 * 2048 + 6 * 32 + 3);
  EXPECT_EQ(d, 0 * 512 + 3 * 32 + 4);
  diag::ToDosTime(Utc(2107, 12, 31, 23, 59, 58), t, d);
  EXPECT_EQ(d, 127 * 512 + 12 * 32 + 31);
  diag::ToDosTime(Utc(2200, 6, 1, 0, 0, 0), t, d);
  EXPECT_EQ(d, 127 * 512 + 6 * 32 + 1);
}

}  // namespace
