// Disc images: every partition position, and a table of damaged and hostile images, each
// with the message the player is shown.
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/install/disc_fs.h"
#include "runtime/install/manifest.h"
#include "runtime/install/open_source.h"
#include "tests/runtime/install/install_test_util.h"

namespace install {
namespace {

using install_test::EntrySpec;
using install_test::Names;
using install_test::Open;
using install_test::RawImage;
using install_test::Table;
using install_test::TempFolder;
namespace fs = std::filesystem;

// The attribute value that marks an entry as a directory in the tables below; files use 0.
constexpr std::uint8_t kDir = 0x10;

// The folder reader serves as the reference: the same tree is written as an image at each
// partition base, and each image must give the same names, sizes and bytes as the folder.
TEST(DiscImage, EveryPartitionPositionListsTheSampleFilesLikeTheFolder) {
  std::filesystem::path folder = install_test::SampleBuild() / "folder";
  ASSERT_TRUE(std::filesystem::exists(folder / "default.xex")) << "the sample game isn't built";
  std::unique_ptr<DiscSource> folder_source;
  Result result = Open(folder, &folder_source);
  ASSERT_TRUE(result.ok()) << result.message;
  EXPECT_EQ(folder_source->kind, DiscSource::kFolder);
  std::vector<std::string> expected = Names(*folder_source);
  // Guards against a nearly empty sample, with which the comparisons below would pass while
  // proving little.
  ASSERT_GE(expected.size(), 5u);

  TempFolder temp;
  disc_writer::Node root;
  std::string error;
  ASSERT_TRUE(disc_writer::FromFolder(folder, &root, &error)) << error;
  for (std::uint64_t base : kPartitionBases) {
    SCOPED_TRACE(fmt::format("base {:#x}", base));
    std::filesystem::path image = temp / fmt::format("disc-{:x}.iso", base);
    // The tree is read from the folder once and written anew for each base, so the images differ
    // only in where the partition starts.
    ASSERT_TRUE(disc_writer::WriteImage(image, root, {base}, nullptr, &error)) << error;
    std::unique_ptr<DiscSource> source;
    result = Open(image, &source);
    ASSERT_TRUE(result.ok()) << result.message;
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->kind, DiscSource::kImage);
    EXPECT_FALSE(source->incomplete);
    EXPECT_EQ(Names(*source), expected);
    // Same bytes through both readers.
    for (const SourceFile& file : source->files) {
      // Looked up by name, so the comparison doesn't depend on both sources keeping their files at
      // the same index.
      const SourceFile* other = FindSortedName(*folder_source, file.name);
      ASSERT_NE(other, nullptr);
      ASSERT_EQ(file.size, other->size);
      std::vector<char> a(file.size), b(file.size);
      auto ra = source->OpenFile(file, &error);
      auto rb = folder_source->OpenFile(*other, &error);
      ASSERT_TRUE(ra && rb);
      ASSERT_TRUE(ra->Read(0, a.data(), a.size(), &error)) << error;
      ASSERT_TRUE(rb->Read(0, b.data(), b.size(), &error)) << error;
      EXPECT_EQ(a, b) << file.name;
    }
  }
  // The sample's own image, written at build time, lists every file of the build's manifest
  // when the build carries the sample manifest.
  std::unique_ptr<DiscSource> built;
  ASSERT_TRUE(Open(install_test::SampleBuild() / "sample.iso", &built).ok());
  EXPECT_EQ(Names(*built), expected);
}

// One hostile or damaged image: the tables at their sectors, what it should answer.
struct Hostile {
  const char* what;
  // The size the volume descriptor claims for the root table. It is set apart from the table's
  // real bytes so that a case can make the two disagree.
  std::uint32_t root_size;
  // Pairs of a sector number and the bytes placed there. The root table goes to sector 33 and
  // subdirectories mostly to 34.
  std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> tables;
  ResultKind kind;
  std::string text;  // after "bad.iso is damaged: its directory is unreadable ("
};

// Brings a table to exactly `size` bytes. 0xFF is the filler that marks unused table space, and a
// table longer than `size` is cut, which the self-link case relies on.
std::vector<std::uint8_t> Padded(std::vector<std::uint8_t> table, std::size_t size) {
  table.resize(size, 0xFF);
  return table;
}

// Each spec reads left link, right link, start sector, size, attributes, name. Links count units
// of 4 bytes, and an entry takes 14 bytes plus its name, rounded up to 4: "a" takes 15, so 16, and
// the next entry is link 4.
std::vector<Hostile> HostileImages() {
  std::vector<Hostile> cases;
  cases.push_back({"empty root table", 0, {}, ResultKind::corrupt_image,
                   "the root directory has size 0"});
  // 13 bytes is one less than an entry's fixed part, so the size alone is refused. The 14-byte
  // case below is large enough to be parsed and fails on its name instead.
  cases.push_back({"13-byte root table", 13, {{33, std::vector<std::uint8_t>(13, 0)}},
                   ResultKind::corrupt_image, "the root directory has size 13"});
  // One byte over 1 MiB. BigTables below uses tables of exactly 0x100000 bytes, which are
  // accepted, so the two together fix the limit.
  cases.push_back({"oversized root table", 0x100001, {}, ResultKind::corrupt_image,
                   "the root directory has size 1048577"});
  cases.push_back({"empty name", 14, {{33, Table({{0, 0, 40, 1, 0, ""}})}},
                   ResultKind::corrupt_image, "an invalid name in the root directory"});
  // Entry 0 links left to entry 16, which links left to itself.
  cases.push_back({"self-link", 64,
                   {{33, Padded(Table({{4, 0, 40, 1, 0, "a"}, {0, 0, 40, 1, 0, "b"},
                                       {0, 0, 40, 1, 0, "c"}, {0, 0, 40, 1, 0, "d"}}),
                                64)}},
                   ResultKind::corrupt_image, "the entry at 16 in the root directory is reached twice"});
  {
    // Replaces the table of the case just added. Five entries of 16 bytes make 80, and Padded cuts
    // them back to 64, so entry "e" is dropped and the root size of 64 still fits.
    auto table = Table({{4, 0, 40, 1, 0, "a"}, {0, 0, 40, 1, 0, "b"}, {0, 0, 40, 1, 0, "c"},
                        {0, 0, 40, 1, 0, "d"}, {4, 0, 40, 1, 0, "e"}});
    // Byte 16 is the low byte of the second entry's left link, and 4 units of 4 bytes lead back to
    // byte 16.
    table[16] = 4;  // entry 16 links to itself
    cases.back().tables[0].second = Padded(table, 64);
  }
  // The root at sector 33 holds A at 34, whose entry B points back to 33. Without a record of the
  // tables already visited, the parser would go round for ever.
  cases.push_back({"directory cycle", 2048,
                   {{33, Padded(Table({{0, 0, 34, 2048, kDir, "A"}}), 2048)},
                    {34, Padded(Table({{0, 0, 33, 2048, kDir, "B"}}), 2048)}},
                   ResultKind::corrupt_image, "directory \"A/B/\" loops back to another directory"});
  // No cycle here, just two names sharing sector 34. It is refused with the same message, which
  // names A although A is stored first, so the case also pins the order in which the tables are
  // claimed.
  cases.push_back({"two entries for one table", 2048,
                   {{33, Padded(Table({{0, 4, 34, 2048, kDir, "A"}, {0, 0, 34, 2048, kDir, "B"}}), 2048)},
                    {34, Padded(Table({{0, 0, 40, 1, 0, "x"}}), 2048)}},
                   ResultKind::corrupt_image, "directory \"A/\" loops back to another directory"});
  // Right link 100 means byte 100 * 4 = 400, far outside the 64-byte table.
  cases.push_back({"entry past the table's end", 64,
                   {{33, Padded(Table({{0, 100, 40, 1, 0, "a"}}), 64)}}, ResultKind::corrupt_image,
                   "an entry at 400 is outside the root directory"});
  {
    auto table = Table({{0, 0, 40, 1, 0, "abcdefgh"}});
    // Byte 13 is the name's length. The name starts at 14, so a length of 200 would end at byte
    // 214 of a table that has 24.
    table[13] = 200;
    cases.push_back({"name past the table's end", 24, {{33, Padded(table, 24)}},
                     ResultKind::corrupt_image, "a name runs past the end of the root directory"});
  }
  // The entry "a" takes 16 bytes, so link 4 leads to byte 16, where the padding starts.
  cases.push_back({"filler reached", 64,
                   {{33, Padded(Table({{0, 4, 40, 1, 0, "a"}}), 64)}}, ResultKind::corrupt_image,
                   "the entry at 16 in the root directory is filler"});
  // Names that would leave or split the destination path when copied out, and names with control
  // characters. All of them share one message, since the name itself can't be shown cleanly.
  for (const char* name : {".", "..", "a/b", "a\\b", "\x7F", "tab\there"}) {
    cases.push_back({"bad name", 64, {{33, Padded(Table({{0, 0, 40, 1, 0, name}}), 64)}},
                     ResultKind::corrupt_image, "an invalid name in the root directory"});
  }
  {
    auto table = Table({{0, 0, 40, 1, 0, "a?b"}});
    // The name starts at byte 14, so byte 15 is its second character, the "?" in "a?b". It is
    // patched afterwards because a NUL in the literal would end the name early.
    table[15] = 0;  // a NUL inside the name
    cases.push_back({"NUL in a name", 64, {{33, Padded(table, 64)}}, ResultKind::corrupt_image,
                     "an invalid name in the root directory"});
  }
  // The two entries point to different sectors, so it is the equal names that are refused and not
  // shared data.
  cases.push_back({"listed twice", 64,
                   {{33, Padded(Table({{0, 4, 40, 1, 0, "A"}, {0, 0, 41, 1, 0, "A"}}), 64)}},
                   ResultKind::corrupt_image, "\"A\" is listed twice"});
  // The copy could not make both "A" and the folder "A/"; "A-x" sorts between them.
  cases.push_back({"file and directory of one path", 64,
                   {{33, Padded(Table({{0, 4, 40, 1, 0, "A"}, {0, 0, 34, 2048, kDir, "A"}}), 64)},
                    {34, Padded(Table({{0, 0, 40, 1, 0, "x"}}), 2048)}},
                   ResultKind::corrupt_image, "\"A\" is listed as a file and as a directory"});
  // "-" (0x2D) sorts before "/" (0x2F), giving A, A-x, A/y. A check that compares only neighbours
  // in the sorted list would miss the clash. Link 9 is byte 36: 16 for "A" plus 20 for "A-x".
  cases.push_back({"file and directory of one path, a name between", 64,
                   {{33, Padded(Table({{0, 4, 40, 1, 0, "A"}, {0, 9, 40, 1, 0, "A-x"},
                                       {0, 0, 34, 2048, kDir, "A"}}), 64)},
                    {34, Padded(Table({{0, 0, 40, 1, 0, "y"}}), 2048)}},
                   ResultKind::corrupt_image, "\"A\" is listed as a file and as a directory"});
  // The sector number fits its 32-bit field, but the byte offset does not fit in 32 bits, so the
  // expected figure is computed with 64-bit arithmetic, as the parser must do too.
  cases.push_back({"file past any disc", 64,
                   {{33, Padded(Table({{0, 0, 0xFFFFFFF0u, 1, 0, "big"}}), 64)}},
                   ResultKind::corrupt_image,
                   fmt::format("\"big\" is at byte {}, past the end of any disc",
                               0xFFFFFFF0ull * 2048)});
  cases.push_back({"directory past any disc", 64,
                   {{33, Padded(Table({{0, 0, 0xFFFFFFF0u, 2048, kDir, "D"}}), 64)}},
                   ResultKind::corrupt_image,
                   fmt::format("directory \"D/\" is at byte {}, past the end of any disc",
                               0xFFFFFFF0ull * 2048)});
  return cases;
}

// Each image carries one kind of damage, and Open must give no source, the matching kind and the
// exact text.
TEST(DiscImage, HostileImagesGiveTheirMessages) {
  TempFolder temp;
  for (const Hostile& c : HostileImages()) {
    SCOPED_TRACE(c.what);
    RawImage raw;
    raw.root_size = c.root_size;
    for (const auto& [sector, bytes] : c.tables) raw.sectors[sector] = bytes;
    // Covers sectors 40 to 43, so the entries that point to 40 or 41 have real data. Otherwise an
    // image could be reported as cut off rather than damaged.
    raw.sectors[40] = std::vector<std::uint8_t>(2048 * 4, 0x5A);  // file data
    raw.Write(temp / "bad.iso");
    std::unique_ptr<DiscSource> source;
    Result result = Open(temp / "bad.iso", &source);
    // Open was not asked to keep incomplete images, so a failure must leave the pointer null.
    EXPECT_EQ(source, nullptr);
    EXPECT_EQ(result.kind, c.kind);
    EXPECT_EQ(result.message, "bad.iso is damaged: its directory is unreadable (" + c.text + ").");
    EXPECT_EQ(result.subject, "");
  }
}

// A root table with `dirs` subdirectories holding `per_dir` files each (the last holds `rest`).
RawImage ManyEntries(int dirs, int per_dir, int rest) {
  // Names like "f00000" have 6 characters, so an entry takes 14 + 6 = 20 bytes, or 5 link units.
  // With 13,000 files the last link is 12,999 * 5 = 64,995, which still fits the 16-bit field;
  // more than 13,108 files in one table would overflow it.
  RawImage raw;
  std::vector<EntrySpec> root;
  std::uint64_t sector = 40;
  std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> tables;
  for (int d = 0; d < dirs; ++d) {
    int count = d + 1 == dirs ? rest : per_dir;
    std::vector<std::uint8_t> table;
    for (int f = 0; f < count; ++f) {
      // Entries link only to the right, so a table is one chain as long as its file count. Link 0
      // ends it.
      std::uint16_t next = f + 1 < count ? static_cast<std::uint16_t>((f + 1) * 5) : 0;
      // Size 0 means that the files need no data, so it does no harm that sector 60 lies inside
      // one of the tables.
      disc_writer::AppendEntry(table, 0, next, 60, 0, 0, fmt::format("f{:05d}", f));
    }
    std::uint32_t size = static_cast<std::uint32_t>(table.size());
    root.push_back({0, d + 1 < dirs ? static_cast<std::uint16_t>((d + 1) * 5) : std::uint16_t{0},
                    static_cast<std::uint32_t>(sector), size, kDir, fmt::format("d{:05d}", d)});
    tables.push_back({sector, std::move(table)});
    // Rounds up to whole sectors so that tables don't overlap: 13,000 entries are 260,000 bytes,
    // which take 127 sectors.
    sector += (size + 2047) / 2048;
  }
  raw.sectors[33] = Table(root);
  // The root is the one table whose size is stored outside an entry, so it has to be passed on by
  // hand.
  raw.root_size = static_cast<std::uint32_t>(raw.sectors[33].size());
  for (auto& [s, bytes] : tables) raw.sectors[s] = std::move(bytes);
  return raw;
}

// Directories count towards the limit as well: 199,984 files and 16 directories make exactly
// 200,000, and one more file must be refused.
TEST(DiscImage, AcceptsTwoHundredThousandEntriesAndNoMore) {
  TempFolder temp;
  // 16 directories and 199,984 files: 13,000 in each of 15, 4,984 in the last.
  ManyEntries(16, 13000, 4984).Write(temp / "many.iso");
  std::unique_ptr<DiscSource> source;
  Result result = Open(temp / "many.iso", &source);
  ASSERT_TRUE(result.ok()) << result.message;
  EXPECT_EQ(source->files.size(), 199984u);

  ManyEntries(16, 13000, 4985).Write(temp / "many.iso");
  result = Open(temp / "many.iso", &source);
  EXPECT_EQ(result.kind, ResultKind::corrupt_image);
  EXPECT_EQ(result.message, "many.iso is damaged: its directory is unreadable (too many entries).");
}

// A 1 MiB root with `subdirs` empty 1 MiB subdirectory tables and one file.
RawImage BigTables(int subdirs) {
  // Tables start 512 sectors apart, and 512 * 2048 is 1 MiB, so they touch without overlapping.
  // The root ends at sector 544 and the file sits at 900, both below the first one at 1000.
  RawImage raw;
  std::vector<EntrySpec> root;
  for (int d = 0; d < subdirs; ++d) {
    // Each right link is valid even for the last subdirectory, because the "file" entry follows
    // it.
    root.push_back({0, static_cast<std::uint16_t>((d + 1) * 5),
                    static_cast<std::uint32_t>(1000 + 512 * d), 0x100000, kDir,
                    fmt::format("d{:05d}", d)});
  }
  root.push_back({0, 0, 900, 3, 0, "file"});
  raw.sectors[33] = Padded(Table(root), 0x100000);
  raw.root_size = 0x100000;
  for (int d = 0; d < subdirs; ++d) {
    // Four filler bytes are enough to mark a table as empty. The rest of each 1 MiB is not stored
    // here, which keeps the test small in memory.
    raw.sectors[1000 + 512 * static_cast<std::uint64_t>(d)] = std::vector<std::uint8_t>(4, 0xFF);
  }
  // Extends the image to the end of the last table. Without it that table would run past the end
  // of the image, and the size cap would not be what is tested.
  raw.size = (1000 + 512 * static_cast<std::uint64_t>(subdirs)) * 2048;
  return raw;
}

// The root counts towards the cap too: 63 subdirectories plus the root give 64 MiB, and one more
// gives 65.
TEST(DiscImage, DirectoryTablesUpToTheCap) {
  TempFolder temp;
  BigTables(63).Write(temp / "tables.iso");  // 64 tables of 1 MiB: exactly 0x4000000 bytes
  std::unique_ptr<DiscSource> source;
  Result result = Open(temp / "tables.iso", &source);
  ASSERT_TRUE(result.ok()) << result.message;
  EXPECT_EQ(Names(*source), std::vector<std::string>{"file"});

  BigTables(64).Write(temp / "tables.iso");
  result = Open(temp / "tables.iso", &source);
  EXPECT_EQ(result.kind, ResultKind::corrupt_image);
  EXPECT_EQ(result.message,
            "tables.iso is damaged: its directory is unreadable (its directory tables add up to "
            "more than 67.1 MB).");
}

// Directories nested `depth` deep below the root, a file in the deepest, and optionally a
// subdirectory in it.
RawImage Nested(int depth, bool one_more) {
  // The root is at sector 33 and level d at 33 + d, each table taking one sector. The deepest
  // table therefore lies at 33 + depth.
  RawImage raw;
  std::uint64_t sector = 33;
  for (int d = 0; d < depth; ++d) {
    raw.sectors[sector] = Padded(Table({{0, 0, static_cast<std::uint32_t>(sector + 1), 64, kDir,
                                         fmt::format("n{}", d)}}), 64);
    ++sector;
  }
  std::vector<EntrySpec> last = {{0, 0, 2000, 5, 0, "deep.bin"}};
  if (one_more) {
    // 14 + 8 = 22 bytes, rounded up to 24, is 6 link units, so this leads to the "more" entry
    // appended next.
    last[0].right = 6;  // "deep.bin" takes 24 bytes
    last.push_back({0, 0, static_cast<std::uint32_t>(sector + 1), 64, kDir, "more"});
    raw.sectors[sector + 1] = Padded(Table({{0, 0, 2000, 5, 0, "x"}}), 64);
  }
  raw.sectors[sector] = Padded(Table(last), 64);
  raw.root_size = 64;
  // The data of the files lies far above the tables, which end at sector 66 for a depth of 32.
  raw.sectors[2000] = std::vector<std::uint8_t>(5, 1);
  return raw;
}

TEST(DiscImage, NestingStopsAtDepth32) {
  TempFolder temp;
  Nested(32, false).Write(temp / "deep.iso");
  std::unique_ptr<DiscSource> source;
  Result result = Open(temp / "deep.iso", &source);
  ASSERT_TRUE(result.ok()) << result.message;
  ASSERT_EQ(source->files.size(), 1u);
  // The path is n0/n1/.../n31/deep.bin: one slash for each of the 32 directories below the root.
  EXPECT_EQ(std::count(source->files[0].name.begin(), source->files[0].name.end(), '/'), 32);

  // Adds a directory at level 33, the first one that is refused.
  Nested(32, true).Write(temp / "deep.iso");
  result = Open(temp / "deep.iso", &source);
  EXPECT_EQ(result.message,
            "deep.iso is damaged: its directory is unreadable (directories nested too deeply).");
}

// 30 nested folders with 255-byte names, then `dirs` folders each holding `files` files with
// 255-byte names: every listed path is about 8 KB long.
RawImage LongPaths(int dirs, int files) {
  // Built so that only the total length of the paths can reach a limit: the nesting is 31 deep,
  // there are fewer than 9,000 entries, and the tables take under 3 MB.
  RawImage raw;
  // 250 letters and 5 digits make 255, the longest name its one-byte length can hold. An entry
  // then takes 14 + 255 = 269 bytes, rounded up to 272, which is 68 link units.
  auto long_name = [](char c, int i) { return std::string(250, c) + fmt::format("{:05d}", i); };
  std::uint64_t sector = 33;
  for (int d = 0; d < 30; ++d) {
    raw.sectors[sector] = Padded(Table({{0, 0, static_cast<std::uint32_t>(sector + 2), 4096, kDir,
                                         long_name('p', d)}}), 4096);
    // Each of these tables is 4096 bytes, or two sectors. The 30 of them fill sectors 33 to 92 and
    // the last one takes 93 and 94, below the first file table at 100.
    sector += 2;
  }
  std::vector<EntrySpec> last;
  std::uint64_t table_sector = 100;
  for (int d = 0; d < dirs; ++d) {
    std::vector<EntrySpec> entries;
    for (int f = 0; f < files; ++f) {
      // 960 files keep the last link at 959 * 68 = 65,212, inside the 16-bit field; 965 or more
      // would overflow it. The size of 0 means no file data is needed.
      entries.push_back({0, f + 1 < files ? static_cast<std::uint16_t>((f + 1) * 68) : std::uint16_t{0},
                         2, 0, 0, long_name('f', f)});
    }
    auto table = Table(entries);
    last.push_back({0, d + 1 < dirs ? static_cast<std::uint16_t>((d + 1) * 68) : std::uint16_t{0},
                    static_cast<std::uint32_t>(table_sector), static_cast<std::uint32_t>(table.size()),
                    kDir, long_name('q', d)});
    std::uint64_t sectors = (table.size() + 2047) / 2048;
    raw.sectors[table_sector] = std::move(table);
    table_sector += sectors;
  }
  raw.sectors[sector] = Padded(Table(last), 4096);
  raw.root_size = 4096;
  return raw;
}

TEST(DiscImage, ListedPathsTogetherAreCapped) {
  TempFolder temp;
  // A path has 31 folders of 255 bytes and a slash, then a name of 255: 31 * 256 + 255 = 8,191
  // bytes. Times 6,720 files that is about 55.0 million, and the 8,640 files below give about 70.8
  // million.
  LongPaths(7, 960).Write(temp / "long.iso");  // about 55 MB of paths
  std::unique_ptr<DiscSource> source;
  Result result = Open(temp / "long.iso", &source);
  ASSERT_TRUE(result.ok()) << result.message;
  EXPECT_EQ(source->files.size(), 7u * 960u);
  EXPECT_GT(source->files[0].name.size(), 8000u);

  LongPaths(9, 960).Write(temp / "long.iso");  // about 71 MB
  result = Open(temp / "long.iso", &source);
  EXPECT_EQ(result.kind, ResultKind::corrupt_image);
  EXPECT_EQ(result.message,
            "long.iso is damaged: its directory is unreadable (its file names add up to more than "
            "67.1 MB).");
}

TEST(DiscImage, CutOffImagesAreIncomplete) {
  TempFolder temp;
  disc_writer::Node root = disc_writer::Folder("");
  disc_writer::AddFile(root, "default.xex", disc_writer::File("", std::vector<std::uint8_t>(3000, 7)));
  disc_writer::AddFile(root, "DFM/ZZDATA0.BIN", disc_writer::File("", std::vector<std::uint8_t>(9000, 8)));
  disc_writer::Layout layout;
  std::string error;
  ASSERT_TRUE(disc_writer::WriteImage(temp / "cut.iso", root, {}, &layout, &error)) << error;
  std::uint64_t zz = layout.file_offsets["DFM/ZZDATA0.BIN"];
  std::uint64_t xex = layout.file_offsets["default.xex"];
  // The cut must hit ZZDATA0.BIN alone, so the other file has to come before it on the disc.
  ASSERT_LT(xex, zz);
  std::uint64_t need = zz + 9000;
  // Leaves the first 100 of the file's 9,000 bytes, so the file starts inside the image but
  // doesn't end there.
  install_test::Resize(temp / "cut.iso", zz + 100);

  std::unique_ptr<DiscSource> source;
  Result result = Open(temp / "cut.iso", &source);
  EXPECT_EQ(source, nullptr);
  EXPECT_EQ(result.kind, ResultKind::truncated_image);
  EXPECT_EQ(result.subject, "DFM/ZZDATA0.BIN");
  EXPECT_EQ(result.message,
            fmt::format("cut.iso is incomplete: it is {} bytes, but its files need at least {} "
                        "(DFM/ZZDATA0.BIN is cut off). Copy it again, or make a new backup from "
                        "your disc.",
                        zz + 100, need));

  // Kept on request, marked incomplete; the cut file's reader says its data ends early.
  result = Open(temp / "cut.iso", &source, true);
  EXPECT_EQ(result.kind, ResultKind::truncated_image);
  ASSERT_NE(source, nullptr);
  EXPECT_TRUE(source->incomplete);
  const SourceFile* cut = FindSortedName(*source, "DFM/ZZDATA0.BIN");
  auto reader = source->OpenFile(*cut, &error);
  std::vector<std::uint8_t> buffer(9000);
  // The read fails as a whole although 100 of the bytes are there; a short read is not passed off
  // as success.
  EXPECT_FALSE(reader->Read(0, buffer.data(), buffer.size(), &error));
  EXPECT_EQ(error, "the data ends early (the file is truncated, or changed while being read)");

  // At exactly 0xFFFFFFFF bytes the note is about FAT32; a byte less gets the usual one.
  disc_writer::Node big = disc_writer::Folder("");
  // A file of 0xFFFFF000 bytes that starts at byte 4,096 or later ends beyond 0xFFFFFFFF, so both
  // resizes below cut it off.
  disc_writer::AddFile(big, "DFM/ZZDATA6.BIN", disc_writer::ZeroFile("", 0xFFFFF000ull));
  ASSERT_TRUE(disc_writer::WriteImage(temp / "big.iso", big, {}, nullptr, &error)) << error;
  // 0xFFFFFFFF bytes is the largest file FAT32 can hold, so a copy that stops at exactly this size
  // points to the drive's format.
  install_test::Resize(temp / "big.iso", 0xFFFFFFFFull);
  result = Open(temp / "big.iso", &source);
  EXPECT_EQ(result.kind, ResultKind::truncated_image);
  EXPECT_NE(result.message.find("(DFM/ZZDATA6.BIN is cut off). The drive it was copied to is "
                                "probably formatted FAT32, which cannot hold files over 4 GB; use "
                                "exFAT or copy it elsewhere."),
            std::string::npos)
      << result.message;
  install_test::Resize(temp / "big.iso", 0xFFFFFFFEull);
  result = Open(temp / "big.iso", &source);
  EXPECT_NE(result.message.find("is cut off). Copy it again, or make a new backup from your disc."),
            std::string::npos);
}

// Files past the image's end: empty ones read nothing and are never cut off, and of the others
// the one with the smallest offset is named (the first in name order among equal offsets).
TEST(DiscImage, TheCutFileIsTheFirstNonEmptyOnePastTheEnd) {
  TempFolder temp;
  RawImage raw;
  // Each of these names has 5 or 6 characters and takes 20 bytes once rounded, so the links go up
  // in steps of 5.
  raw.sectors[33] = Padded(Table({{0, 5, 40, 5, 0, "a.bin"},       // complete
                                  {0, 10, 41, 0, 0, "empty1"},     // empty, before the cut files
                                  {0, 15, 45, 10, 0, "c.bin"},     // cut, a larger offset
                                  {0, 20, 42, 10, 0, "z.bin"},     // cut, the smallest offset
                                  {0, 25, 42, 10, 0, "y.bin"},     // the same offset, first by name
                                  {0, 0, 900, 0, 0, "empty2"}}),   // empty, past all the others
                           2048);
  raw.root_size = 2048;
  // The last bytes stored, and so the end of the image: 40 * 2048 + 5 = 81,925.
  raw.sectors[40] = std::vector<std::uint8_t>(5, 1);
  raw.Write(temp / "cut.iso");
  const std::uint64_t size = 40 * 2048 + 5;
  std::unique_ptr<DiscSource> source;
  Result result = Open(temp / "cut.iso", &source);
  EXPECT_EQ(result.kind, ResultKind::truncated_image);
  EXPECT_EQ(result.subject, "y.bin");
  // The needed size and the named file come from different entries. c.bin ends last, at 45 * 2048
  // + 10 = 92,170, while y.bin has the smallest offset. empty2 at sector 900 doesn't raise the
  // figure.
  EXPECT_EQ(result.message,
            fmt::format("cut.iso is incomplete: it is {} bytes, but its files need at least {} "
                        "(y.bin is cut off). Copy it again, or make a new backup from your disc.",
                        size, 45 * 2048 + 10));

  // Only the empty files lie past the end: the image is complete, and they read as empty.
  raw.sectors[33] = Padded(Table({{0, 5, 40, 5, 0, "a.bin"}, {0, 10, 41, 0, 0, "empty1"},
                                  {0, 0, 900, 0, 0, "empty2"}}),
                           2048);
  raw.Write(temp / "cut.iso");
  result = Open(temp / "cut.iso", &source);
  ASSERT_TRUE(result.ok()) << result.message;
  EXPECT_FALSE(source->incomplete);
  EXPECT_EQ(Names(*source), (std::vector<std::string>{"a.bin", "empty1", "empty2"}));
  std::string error;
  for (const SourceFile& file : source->files) {
    auto reader = source->OpenFile(file, &error);
    std::uint8_t byte = 0;
    // Asks the empty files for 0 bytes, which must succeed even though their offsets lie past the
    // end of the image.
    EXPECT_TRUE(reader->Read(0, &byte, file.size == 0 ? 0 : 1, &error)) << file.name << ": " << error;
  }
}

// Failures met at several partition positions: the first one is reported, not the last.
TEST(DiscImage, TheFirstPartitionFailureIsReported) {
  TempFolder temp;
  const fs::path path = temp / "multi.iso";
  install_test::WriteBytes(path, {});
  // Long enough for the descriptor 0x10000 bytes into the last partition, so that no position is
  // passed over merely because the file is short.
  install_test::Resize(path, 0xFD90000 + 0x20000);
  int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // Captures fd by reference, so it writes through whichever descriptor is open when it is called,
  // including the one reopened further down. A failed assertion leaves only this lambda and not
  // the test.
  auto put = [&](std::uint64_t at, const std::vector<std::uint8_t>& bytes) {
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
              static_cast<ssize_t>(bytes.size()));
  };
  // 0: a 13-byte root; 0xFB20: an empty file system; 0xFD90000: a root of size 0.
  put(0x10000, disc_writer::VolumeDescriptor(33, 13));
  put(0xFB20 + 0x10000, disc_writer::VolumeDescriptor(33, 2048));
  // A root table of filler only, at sector 33 counted from the partition's base, is what makes
  // this file system empty rather than damaged.
  put(0xFB20 + 33 * 2048, std::vector<std::uint8_t>(2048, 0xFF));
  put(0xFD90000 + 0x10000, disc_writer::VolumeDescriptor(33, 0));
  ::close(fd);
  std::unique_ptr<DiscSource> source;
  Result result = Open(path, &source);
  EXPECT_EQ(source, nullptr);
  EXPECT_EQ(result.kind, ResultKind::corrupt_image);
  EXPECT_EQ(result.message,
            "multi.iso is damaged: its directory is unreadable (the root directory has size 13).");

  // Without the first, the empty file system is the first failure.
  fd = ::open(path.c_str(), O_WRONLY);
  // Wipes the descriptor, so base 0 no longer looks like a partition at all. The file was opened
  // without truncating it, so the other two positions are unchanged.
  put(0x10000, std::vector<std::uint8_t>(2048, 0));
  ::close(fd);
  result = Open(path, &source);
  EXPECT_EQ(result.kind, ResultKind::not_a_disc_image);
  EXPECT_EQ(result.message, "multi.iso is an empty Xbox disc image.");
}

TEST(DiscImage, DirectoryBeyondTheEndIsReportedAsIncomplete) {
  TempFolder temp;
  RawImage raw;
  // "Movies" starts at 5000 * 2048 = 10,240,000, while the image ends at byte 81,925.
  raw.sectors[33] = Padded(Table({{0, 5, 40, 5, 0, "a.bin"}, {0, 0, 5000, 2048, kDir, "Movies"}}), 64);
  raw.root_size = 64;
  raw.sectors[40] = std::vector<std::uint8_t>(5, 1);
  raw.Write(temp / "short.iso");
  std::unique_ptr<DiscSource> source;
  Result result = Open(temp / "short.iso", &source, true);
  // Open is asked to keep the image, so a missing directory costs only its own contents, and the
  // files found elsewhere are still listed.
  EXPECT_EQ(result.kind, ResultKind::truncated_image);
  EXPECT_EQ(result.message,
            fmt::format("short.iso is incomplete: it is {} bytes, and its directory \"Movies/\" lies "
                        "beyond that. Copy it again, or make a new backup from your disc.",
                        40 * 2048 + 5));
  ASSERT_NE(source, nullptr);
  EXPECT_TRUE(source->incomplete);
  EXPECT_EQ(Names(*source), std::vector<std::string>{"a.bin"});
}

// A failure at one base must not end the search: the reader goes on to the later positions and
// drops the earlier failure once one of them parses.
TEST(DiscImage, ALaterPartitionThatParsesWins) {
  TempFolder temp;
  // Base 0: a damaged root; base 0xFD90000: a good disc.
  disc_writer::Node root = disc_writer::Folder("");
  disc_writer::AddFile(root, "default.xex", disc_writer::TextFile("", "XEX2"));
  std::string error;
  ASSERT_TRUE(disc_writer::WriteImage(temp / "late.iso", root, {0xFD90000}, nullptr, &error));
  RawImage raw;
  raw.root_size = 13;
  raw.sectors[33] = std::vector<std::uint8_t>(13, 0);
  {
    // Write base 0's descriptor and table into the same file without truncating it.
    int fd = ::open((temp / "late.iso").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Claims a 13-byte root at base 0, which is refused for its size alone, so no table has to be
    // written there.
    auto descriptor = disc_writer::VolumeDescriptor(33, 13);
    ASSERT_EQ(::pwrite(fd, descriptor.data(), descriptor.size(), 0x10000), 2048);
    ::close(fd);
  }
  std::unique_ptr<DiscSource> source;
  Result result = Open(temp / "late.iso", &source);
  ASSERT_TRUE(result.ok()) << result.message;
  EXPECT_EQ(Names(*source), std::vector<std::string>{"default.xex"});
  EXPECT_EQ(source->files[0].offset % 2048, 0xFD90000u % 2048);

  // An empty file system at base 0 gives way too; alone, it is an empty disc image.
  {
    int fd = ::open((temp / "late.iso").c_str(), O_WRONLY);
    auto descriptor = disc_writer::VolumeDescriptor(33, 2048);
    std::vector<std::uint8_t> filler(2048, 0xFF);
    ASSERT_EQ(::pwrite(fd, descriptor.data(), descriptor.size(), 0x10000), 2048);
    // Sector 33 counted from base 0 is far below the good partition, so the filler doesn't touch
    // its data.
    ASSERT_EQ(::pwrite(fd, filler.data(), filler.size(), 33 * 2048), 2048);
    ::close(fd);
  }
  result = Open(temp / "late.iso", &source);
  ASSERT_TRUE(result.ok()) << result.message;
  // 0x20000 keeps the descriptor at 0x10000 and the table that ends at 0x11000, and cuts off the
  // good partition at 0xFD90000.
  install_test::Resize(temp / "late.iso", 0x20000);
  result = Open(temp / "late.iso", &source);
  EXPECT_EQ(result.kind, ResultKind::not_a_disc_image);
  EXPECT_EQ(result.message, "late.iso is an empty Xbox disc image.");
}

TEST(DiscImage, NamesOfHighBytesAreListedUnchangedAndCaseVariantsBoth) {
  TempFolder temp;
  RawImage raw;
  // The links are 5 (byte 20, "A") and 9 (byte 36, "a"), so "a" hangs to the right of a name that
  // sorts after it. The expected list is nevertheless in byte order: 0x41, 0x61, 0x63.
  raw.sectors[33] = Padded(Table({{5, 9, 40, 1, 0, "caf\xC3\xA9"}, {0, 0, 40, 1, 0, "A"},
                                  {0, 0, 40, 1, 0, "a"}}), 64);
  raw.root_size = 64;
  raw.sectors[40] = {1};
  raw.Write(temp / "names.iso");
  std::unique_ptr<DiscSource> source;
  ASSERT_TRUE(Open(temp / "names.iso", &source).ok());
  EXPECT_EQ(Names(*source), (std::vector<std::string>{"A", "a", "caf\xC3\xA9"}));
}

TEST(ParseDiscDirectory, FileEndingAtTheDiscLimitIsAccepted) {
  TempFolder temp;
  // 9,126,805,504 = 4,456,448 sectors; a file of 2048 bytes at the last sector ends exactly there.
  RawImage raw;
  raw.sectors[33] = Padded(Table({{0, 0, 4456447, 2048, 0, "edge"}}), 64);
  raw.root_size = 64;
  raw.Write(temp / "edge.iso");
  ImageFile image;
  image.fd = ::open((temp / "edge.iso").c_str(), O_RDONLY);
  image.size = std::filesystem::file_size(temp / "edge.iso");
  DiscListing listing;
  listing.image = &image;
  Result result;
  // Calls the parser directly, because Open would find the file cut off: its data would lie some 9
  // GB into an image that holds little more than the root table.
  ParseDiscDirectory(listing, &result, 33, 64);
  EXPECT_TRUE(result.ok()) << result.message;
  ASSERT_EQ(listing.files.size(), 1u);
  EXPECT_EQ(listing.files[0].offset + listing.files[0].size, kMaxDiscBytes);

  // The same sector with 2,049 bytes ends one byte past the limit.
  raw.sectors[33] = Padded(Table({{0, 0, 4456447, 2049, 0, "edge"}}), 64);
  // image.fd stays open across this write, so the second parse relies on the same file being
  // rewritten and not replaced by a new one.
  raw.Write(temp / "edge.iso");
  DiscListing again;
  again.image = &image;
  ParseDiscDirectory(again, &result, 33, 64);
  // The parser's own text lacks the file name and the closing full stop that the messages from
  // Open have.
  EXPECT_EQ(result.message,
            fmt::format("its directory is unreadable (\"edge\" is at byte {}, past the end of any "
                        "disc)",
                        4456447ull * 2048));
  // Directory paths end in a slash, and the empty path stands for the root.
  EXPECT_EQ(DescribeDiscDirectory(""), "the root directory");
  EXPECT_EQ(DescribeDiscDirectory("DFM/"), "directory \"DFM/\"");
}

}  // namespace
}  // namespace install
