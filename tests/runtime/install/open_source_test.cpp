// Opening a source from a path: folders, a default.xex inside one, and files that aren't disc
// images, each with the text the player is shown.
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/install/open_source.h"
#include "tests/runtime/install/install_test_util.h"

namespace install {
namespace {

namespace fs = std::filesystem;
using install_test::Names;
using install_test::Open;
using install_test::TempFolder;
using install_test::WriteBytes;
using install_test::WriteText;

// Builds small folders and files in a temporary folder, opens them through install_test::Open and
// compares the result's kind and exact message, and often its subject. A successful open fills
// source with the root folder and the file names relative to it; the failures checked here leave
// source null. The later tests go from folder searches to the walk below the root, then to single
// files recognised by their bytes and size, and end with the small name helpers.
TEST(OpenSource, MissingPathsLinksAndSpecialFiles) {
  TempFolder temp;
  std::unique_ptr<DiscSource> source;
  std::string missing = (temp / "nothing.iso").string();
  Result result = Open(missing, &source);
  EXPECT_EQ(result.kind, ResultKind::not_found);
  EXPECT_EQ(result.message, missing + " does not exist.");
  EXPECT_EQ(result.subject, missing);

  // A path below a regular file: the not-found family too.
  WriteText(temp / "file", "x");
  // The system reports ENOTDIR for such a path, not ENOENT, so both errors have to lead to the
  // same answer.
  result = Open(temp / "file" / "below.iso", &source);
  EXPECT_EQ(result.kind, ResultKind::not_found);
  EXPECT_EQ(result.message, (temp / "file" / "below.iso").string() + " does not exist.");

  // The link itself exists though its target doesn't, so the answer is "not a file or folder" and
  // not "does not exist".
  fs::create_symlink(temp / "gone", temp / "dangling");
  result = Open(temp / "dangling", &source);
  EXPECT_EQ(result.kind, ResultKind::not_a_disc_image);
  EXPECT_EQ(result.message, (temp / "dangling").string() + " is not a file or folder.");

  // Opening a pipe for reading normally blocks until a writer comes, and none does here. The kind
  // of file has to be settled before such an open, or the test would hang.
  ASSERT_EQ(::mkfifo((temp / "pipe").c_str(), 0600), 0);
  result = Open(temp / "pipe", &source);
  EXPECT_EQ(result.kind, ResultKind::not_a_disc_image);
  EXPECT_EQ(result.message, (temp / "pipe").string() + " is not a file or folder.");
  EXPECT_EQ(source, nullptr);
}

TEST(OpenSource, FoldersAndDefaultXexPaths) {
  TempFolder temp;
  // Upper case on purpose: the file is found whatever its case and is listed with the spelling it
  // has on disk.
  WriteText(temp / "Disc/DEFAULT.XEX", "XEX2");
  WriteText(temp / "Disc/DFM/ZDIR.BIN", "index");
  WriteText(temp / "Disc/Movies/a.wmv", "movie");
  // Names that begin with a dot, files and folders alike, are missing from the expected list
  // below.
  WriteText(temp / "Disc/.DS_Store", "hidden");
  WriteText(temp / "Disc/.git/config", "hidden");
  std::unique_ptr<DiscSource> source;
  const std::vector<std::string> expected = {"DEFAULT.XEX", "DFM/ZDIR.BIN", "Movies/a.wmv"};

  Result result = Open(temp / "Disc/DEFAULT.XEX", &source);
  ASSERT_TRUE(result.ok()) << result.message;
  EXPECT_EQ(source->kind, DiscSource::kFolder);
  EXPECT_EQ(source->path, temp / "Disc");
  EXPECT_EQ(Names(*source), expected);
  // Entry 1 is DFM/ZDIR.BIN, which holds the five letters of "index".
  EXPECT_EQ(source->files[1].size, 5u);

  // The folder above it: the one game folder directly inside becomes the root.
  result = Open(temp.path(), &source);
  ASSERT_TRUE(result.ok()) << result.message;
  EXPECT_EQ(source->path, temp / "Disc");
  EXPECT_EQ(Names(*source), expected);

  // A relative default.xex path with no folder part opens ".".
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof(old)), nullptr);
  ASSERT_EQ(::chdir((temp / "Disc").c_str()), 0);
  result = Open("DEFAULT.XEX", &source);
  // The working directory belongs to the whole process, so it is put back before the result is
  // checked; a failed assertion would otherwise leave later tests inside a removed folder.
  ASSERT_EQ(::chdir(old), 0);
  ASSERT_TRUE(result.ok()) << result.message;
  EXPECT_EQ(source->path, fs::path("."));
  EXPECT_EQ(Names(*source), expected);
}

TEST(OpenSource, FolderWithoutOrWithSeveralGames) {
  TempFolder temp;
  std::unique_ptr<DiscSource> source;
  // A game in a dot folder doesn't count as a candidate, so Games is still reported as holding no
  // game.
  WriteText(temp / "Games/.hidden/default.xex", "XEX2");
  WriteText(temp / "Games/notes.txt", "x");
  std::string games = (temp / "Games").string();
  Result result = Open(temp / "Games", &source);
  EXPECT_EQ(result.kind, ResultKind::not_a_disc_image);
  EXPECT_EQ(result.message, games + " holds no game: there is no default.xex in it or in the "
                                    "folders directly inside it.");
  EXPECT_EQ(result.subject, games);

  // A folder named default.xex isn't one.
  fs::create_directories(temp / "Games/Fake/default.xex");
  result = Open(temp / "Games", &source);
  EXPECT_EQ(result.kind, ResultKind::not_a_disc_image);

  // B is made before A, yet the message lists A first: the names are sorted, not in order of
  // creation. The folder Fake from the step before is still there and is not counted.
  WriteText(temp / "Games/B/default.xex", "XEX2");
  WriteText(temp / "Games/A/default.xex", "XEX2");
  result = Open(temp / "Games", &source);
  EXPECT_EQ(result.kind, ResultKind::not_a_disc_image);
  EXPECT_EQ(result.message, games + " holds several extracted games (A, B). Choose one of them.");
  EXPECT_EQ(source, nullptr);
}

TEST(OpenSource, FolderWalkFollowsLinksWithoutLooping) {
  TempFolder temp;
  WriteText(temp / "Disc/default.xex", "XEX2");
  WriteText(temp / "Disc/DFM/data.bin", "12345");
  WriteText(temp / "outside/extra.bin", "ab");
  // Files behind a linked folder are listed under the link's name, here Linked/extra.bin.
  fs::create_directory_symlink(temp / "outside", temp / "Disc/Linked");
  // If this link were followed, the root's files would come up again as DFM/Loop/default.xex and
  // so on.
  fs::create_directory_symlink(temp / "Disc", temp / "Disc/DFM/Loop");  // back to the root
  // A link without a target is left out of the list and doesn't make the open fail.
  fs::create_symlink(temp / "Disc/missing", temp / "Disc/broken");
  std::unique_ptr<DiscSource> source;
  Result result = Open(temp / "Disc", &source);
  ASSERT_TRUE(result.ok()) << result.message;
  EXPECT_EQ(Names(*source),
            (std::vector<std::string>{"DFM/data.bin", "Linked/extra.bin", "default.xex"}));

  // Deeper than 32 folders below the root is not listed.
  fs::path deep = temp / "Deep";
  WriteText(deep / "default.xex", "XEX2");
  fs::path at = deep;
  // Step i puts a file i + 1 folders deep: the first lies in d0, one deep, and the last, at i =
  // 32, lies 33 deep and is the one left out. Passing the limit shortens the list but is not an
  // error.
  for (int i = 0; i < 33; ++i) {
    at /= fmt::format("d{}", i);
    WriteText(at / "f", "x");
  }
  result = Open(deep, &source);
  ASSERT_TRUE(result.ok()) << result.message;
  EXPECT_EQ(source->files.size(), 1u + 32u);  // default.xex and f in folders 1 to 32 deep
}

// One file to build and the answer expected for it. head goes at the start and the file is then
// stretched to size; iso9660 asks for the text CD001 at byte 0x8001 as well.
struct Identified {
  const char* what;
  std::vector<std::uint8_t> head;
  std::uint64_t size;
  bool iso9660;
  ResultKind kind;
  std::string message;  // after the file's name
};

TEST(OpenSource, FilesThatAreNoDiscImageAreNamed) {
  TempFolder temp;
  auto bytes = [](const char* text) {
    return std::vector<std::uint8_t>(text, text + std::strlen(text));
  };
  // The sizes sit on the limits. 0x8006 is the smallest file that holds CD001 whole (0x8001 + 5);
  // at 0x8005 the last letter is missing and the file is no longer taken for a DVD. 0xFDA07FF
  // bytes still count as cut short, and one byte more gives the "without a game partition" answer.
  // The zip row also carries CD001, which shows that the first bytes decide before the DVD check.
  const std::vector<Identified> cases = {
      {"content package", bytes("LIVE"), 4, false, ResultKind::unsupported_format,
       " is an Xbox 360 content package (Games on Demand or Xbox Live), not a disc image. Use an "
       "image of the game disc (.iso) or its extracted files."},
      {"CON package", bytes("CON xxxx"), 0x20000, false, ResultKind::unsupported_format,
       " is an Xbox 360 content package (Games on Demand or Xbox Live), not a disc image. Use an "
       "image of the game disc (.iso) or its extracted files."},
      {"executable", bytes("XEX2"), 5000, false, ResultKind::not_a_disc_image,
       " is an Xbox 360 executable. Choose the folder that holds the extracted disc (default.xex, "
       "Movies and DFM), or a disc image."},
      {"zip", {0x50, 0x4B, 0x03, 0x04}, 0x30000000, true, ResultKind::not_a_disc_image,
       " is a compressed archive. Extract it first, then choose the .iso inside."},
      {"7-zip", {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C}, 100, false, ResultKind::not_a_disc_image,
       " is a compressed archive. Extract it first, then choose the .iso inside."},
      {"rar", bytes("Rar!"), 100, false, ResultKind::not_a_disc_image,
       " is a compressed archive. Extract it first, then choose the .iso inside."},
      {"short DVD", {}, 0x8006, true, ResultKind::truncated_image,
       " is incomplete: it ends after 32.8 KB, before the game data starts. Copy it again, or make "
       "a new backup from your disc."},
      {"largest short DVD", {}, 0xFDA07FF, true, ResultKind::truncated_image,
       " is incomplete: it ends after 265.9 MB, before the game data starts. Copy it again, or "
       "make a new backup from your disc."},
      {"one byte past the last partition's descriptor", {}, 0xFDA0800, true,
       ResultKind::unsupported_format,
       " is a DVD image without an Xbox 360 game partition (perhaps only the video partition was "
       "copied). Dump the whole disc."},
      {"video DVD", {}, 5000000000ull, true, ResultKind::unsupported_format,
       " is a DVD image without an Xbox 360 game partition (perhaps only the video partition was "
       "copied). Dump the whole disc."},
      {"nothing known", bytes("hello"), 0x8005, true, ResultKind::not_a_disc_image,
       " is not an Xbox 360 disc image."},
      {"empty file", {}, 0, false, ResultKind::not_a_disc_image, " is not an Xbox 360 disc image."},
  };
  for (const Identified& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path path = temp / "thing.bin";
    WriteBytes(path, c.head);
    // The added part reads as zeros. File systems with sparse files store no data for it, which
    // keeps the 5000000000-byte case cheap.
    install_test::Resize(path, c.size);
    // Sizes are unsigned, so c.size - 0x8001 would wrap round for a smaller file; the check comes
    // first.
    if (c.iso9660 && c.size >= 0x8001) {
      std::vector<std::uint8_t> id = {'C', 'D', '0', '0', '1'};
      int fd = ::open(path.c_str(), O_WRONLY);
      // The write is cut at the end of the file. For size 0x8005 that leaves four bytes, CD00;
      // writing five would grow the file to 0x8006 and turn it into the "short DVD" case.
      ASSERT_EQ(::pwrite(fd, id.data(), std::min<std::uint64_t>(5, c.size - 0x8001), 0x8001),
                static_cast<ssize_t>(std::min<std::uint64_t>(5, c.size - 0x8001)));
      ::close(fd);
    }
    // A new pointer for each case, so the null check at the end speaks for this open alone.
    std::unique_ptr<DiscSource> source;
    Result result = Open(path, &source);
    EXPECT_EQ(result.kind, c.kind);
    // For files the message starts with the bare name, where the folder messages above give the
    // whole path, and subject stays empty.
    EXPECT_EQ(result.message, "thing.bin" + c.message);
    EXPECT_EQ(result.subject, "");
    EXPECT_EQ(source, nullptr);
  }
}

TEST(OpenSource, VolumeDescriptorPositionsAndCutOffDescriptors) {
  TempFolder temp;
  fs::path path = temp / "d.iso";
  auto descriptor = disc_writer::VolumeDescriptor(33, 2048);
  // 0x10013 bytes: base 0 isn't probed at all, so the magic text there counts for nothing.
  descriptor.resize(0x13);
  // 0x10000 zero bytes put the descriptor where a partition at base 0 has it.
  std::vector<std::uint8_t> bytes(0x10000, 0);
  bytes.insert(bytes.end(), descriptor.begin(), descriptor.end());
  WriteBytes(path, bytes);
  std::unique_ptr<DiscSource> source;
  Result result = Open(path, &source);
  EXPECT_EQ(result.message, "d.iso is not an Xbox 360 disc image.");

  // 0x10014 bytes with the magic text, ending before byte 0x1001C.
  bytes.push_back('A');
  // The 19 bytes kept above become 20, which completes the magic text, so the file now counts as
  // an image. It is still 8 bytes short of 0x1001C, hence "incomplete" and not "not a disc image".
  WriteBytes(path, bytes);
  result = Open(path, &source);
  EXPECT_EQ(result.kind, ResultKind::truncated_image);
  EXPECT_EQ(result.message, "d.iso is incomplete: it ends inside its volume descriptor.");
}

TEST(HasDefaultXex, OnlyARegularFileInTheFolderItself) {
  TempFolder temp;
  // A game one folder further down doesn't count here, although Open() on the parent folder would
  // find it.
  WriteText(temp / "a/sub/default.xex", "x");
  EXPECT_FALSE(HasDefaultXex(temp / "a"));
  WriteText(temp / "a/Default.Xex", "x");
  EXPECT_TRUE(HasDefaultXex(temp / "a"));
  fs::create_directories(temp / "b/default.xex");
  EXPECT_FALSE(HasDefaultXex(temp / "b"));
  // A folder that doesn't exist gives false, not an exception.
  EXPECT_FALSE(HasDefaultXex(temp / "missing"));
  EXPECT_TRUE(IsDotName("/x/.hidden"));
  EXPECT_FALSE(IsDotName("/x/visible.iso"));
  // The last part of a path that ends in a slash is empty, so there is no leading dot to find.
  EXPECT_FALSE(IsDotName("/x/"));
}

}  // namespace
}  // namespace install
