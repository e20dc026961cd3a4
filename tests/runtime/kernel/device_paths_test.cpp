// Guest device paths over a temporary tree: a table of spellings, devices and hostile paths,
// each with the host path it reaches (relative to its device's folder) and whether it is read
// only, or no result; the "[vfs]" line only for a refused device.
#include "runtime/kernel/device_paths.h"

#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "runtime/kernel/game_files_root.h"
#include "runtime/paths.h"
#include "tests/platform/temp_folder.h"
#include "tests/support/scoped_env.h"
#include "tests/support/stderr_capture.h"

namespace kernel {
namespace {

namespace fs = std::filesystem;

// Makes the missing parent folders too, so a single call sets up a whole branch of the tree.
void Touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

class DevicePaths : public testing::Test {
 protected:
  // Builds the tree that the table's rows refer to. The two twins differ only in case, so the
  // temporary folder must be on a case-sensitive file system or they would be one file. No cache
  // folder is made here, although rows expect the cache device to resolve.
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    game_ = temp_ / "game";
    Touch(game_ / "DFM" / "ZDIR.BIN");
    Touch(game_ / "readme.txt");
    Touch(game_ / "lower" / "file.txt");
    Touch(game_ / "Twins" / "case.txt");
    Touch(game_ / "Twins" / "CASE.txt");
    SetGameFilesRoot(game_);
    // Lies inside the temporary folder, because data_home_ has already redirected XDG_DATA_HOME
    // when SetUp runs. Asked for without that, it would be the user's real data folder.
    data_ = paths::DataFolder();
    Touch(data_ / "hdd" / "saves" / "slot.bin");
  }
  // The game files root is global and would otherwise go on pointing into this test's temporary
  // tree.
  void TearDown() override { SetGameFilesRoot({}); }

  // There is no default case, so a compiler can warn when a device kind is added. The break leads
  // to the final return, which gives every path a value.
  fs::path Root(DeviceKind kind) const {
    switch (kind) {
      case DeviceKind::kGameFiles:
        return game_;
      case DeviceKind::kCache:
        return data_ / "cache";
      case DeviceKind::kHdd:
        break;
    }
    return data_ / "hdd";
  }

  // Has to stay declared before data_home_, whose initializer uses its path. Members are destroyed
  // in reverse, so the variable's override ends before the folder object does.
  TempFolder temp_;
  test_support::ScopedEnv data_home_{"XDG_DATA_HOME", (temp_ / "xdg").c_str()};
  fs::path game_;
  fs::path data_;
};

struct Reached {
  DeviceKind device;
  const char* relative;  // "" for the device's folder itself
};

// The path is a std::string because some rows contain NUL bytes, and the length is passed along
// with the data. A row without a result may still expect no printed line: a known device with an
// unreachable path fails silently, and only an unrecognised device is reported.
struct Row {
  const char* name;
  std::string path;
  bool must_exist;
  std::optional<Reached> reached;  // none: doesn't resolve
  bool vfs_line;
};

constexpr DeviceKind kGame = DeviceKind::kGameFiles;
constexpr DeviceKind kCache = DeviceKind::kCache;
constexpr DeviceKind kHdd = DeviceKind::kHdd;

// With must_exist false only the last component may be missing; a missing folder or a file in the
// middle still fails. A ".." takes back the component before it, even a file name, so
// "DFM\ZDIR.BIN\.." gives DFM, and at the device's folder it does nothing. The rows with a NUL
// byte give their length, 8 and 17, because a plain literal would end at the NUL: the first would
// turn into "hdd:\..", which resolves.
const Row kRows[] = {
    {"exact spelling", "game:\\DFM\\ZDIR.BIN", true, Reached{kGame, "DFM/ZDIR.BIN"}, false},
    {"\\??\\ in front is dropped", "\\??\\game:\\DFM\\ZDIR.BIN", true, Reached{kGame, "DFM/ZDIR.BIN"}, false},
    {"lower-case guest, upper-case host", "game:\\dfm\\zdir.bin", true, Reached{kGame, "DFM/ZDIR.BIN"}, false},
    {"upper-case guest with slashes, lower-case host", "D:/LOWER/FILE.TXT", true, Reached{kGame, "lower/file.txt"}, false},
    {"device name in any case", "GaMe:\\readme.txt", true, Reached{kGame, "readme.txt"}, false},
    {"no separator after the colon", "d:readme.txt", true, Reached{kGame, "readme.txt"}, false},
    {"several separators after the colon", "d:\\/\\\\/readme.txt", true, Reached{kGame, "readme.txt"}, false},
    {"repeated, trailing separators and dots", "hdd:\\.\\saves\\\\.//slot.bin\\", true, Reached{kHdd, "saves/slot.bin"}, false},
    {"game: alone", "game:", true, Reached{kGame, ""}, false},
    {"\\Device\\Cdrom0 alone", "\\Device\\Cdrom0", true, Reached{kGame, ""}, false},
    {"\\Device\\Cdrom0\\ alone", "\\Device\\Cdrom0\\", true, Reached{kGame, ""}, false},
    {"\\Device\\Cdrom0 directly before a name", "\\Device\\Cdrom0readme.txt", true, Reached{kGame, "readme.txt"}, false},
    {"device prefix in another case", "\\DEVICE\\CDROM0\\README.TXT", true, Reached{kGame, "readme.txt"}, false},
    {"\\??\\ before a named device", "\\??\\d:\\readme.txt", true, Reached{kGame, "readme.txt"}, false},
    {"cache0 prefix", "\\Device\\Harddisk0\\Cache0\\new.bin", false, Reached{kCache, "new.bin"}, false},
    {"cache1 prefix", "\\Device\\Harddisk0\\Cache1\\", true, Reached{kCache, ""}, false},
    {"cache: with a backslash", "cache:\\", true, Reached{kCache, ""}, false},
    {"partition1 prefix", "\\device\\harddisk0\\partition1\\SAVES\\SLOT.BIN", true, Reached{kHdd, "saves/slot.bin"}, false},
    {"missing last component joined as the guest spells it", "hdd:\\New.Bin", false, Reached{kHdd, "New.Bin"}, false},
    {"missing last component under must-exist", "hdd:\\New.Bin", true, std::nullopt, false},
    {"missing intermediate folder", "hdd:\\nofolder\\new.bin", false, std::nullopt, false},
    {"a file as an intermediate component", "game:\\readme.txt\\x", false, std::nullopt, false},
    {"a new name below a file", "hdd:\\saves\\slot.bin\\new", false, std::nullopt, false},
    {"exact spelling of one of two twins", "game:\\Twins\\CASE.txt", true, Reached{kGame, "Twins/CASE.txt"}, false},
    {"exact spelling of the other twin", "game:\\Twins\\case.txt", true, Reached{kGame, "Twins/case.txt"}, false},
    // Hostile paths: ".." at every depth never leaves the device's folder.
    {".. at the device's folder", "game:\\..\\..\\readme.txt", true, Reached{kGame, "readme.txt"}, false},
    {".. below a folder", "game:\\DFM\\..\\readme.txt", true, Reached{kGame, "readme.txt"}, false},
    {".. past a folder, with slashes", "hdd:/saves/../../../escape-probe", false, Reached{kHdd, "escape-probe"}, false},
    {".. after a file name", "game:\\DFM\\ZDIR.BIN\\..", true, Reached{kGame, "DFM"}, false},
    {".. through a prefix device", "\\Device\\Harddisk0\\Partition1\\..\\..\\x", false, Reached{kHdd, "x"}, false},
    {"hdd:\\.. alone", "hdd:\\..", true, Reached{kHdd, ""}, false},
    {"a NUL byte after ..", std::string("hdd:\\..\0", 8), true, std::nullopt, false},
    {"a NUL byte inside a component", std::string("game:\\read\0me.txt", 17), false, std::nullopt, false},
    {"three dots are a name", "hdd:\\...", false, Reached{kHdd, "..."}, false},
    // Refused devices.
    {"partition1 without its final backslash", "\\Device\\Harddisk0\\Partition1", true, std::nullopt, true},
    {"cache0 without its final backslash", "\\Device\\Harddisk0\\Cache0", true, std::nullopt, true},
    {"device prefix with slashes", "/Device/Cdrom0/readme.txt", true, std::nullopt, true},
    {"unknown one-letter device", "x:\\readme.txt", true, std::nullopt, true},
    {"unknown device of a fixed device's length", "gaem:\\readme.txt", true, std::nullopt, true},
    {"no open content root", "save:\\slot.bin", false, std::nullopt, true},
    {"a colon first", ":\\readme.txt", true, std::nullopt, true},
    {"no colon and no prefix", "readme.txt", true, std::nullopt, true},
    {"empty path", "", false, std::nullopt, true},
};

TEST_F(DevicePaths, TableOfSpellingsDevicesAndHostilePaths) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    // One capture per row, so a line printed for one path can't be counted for the next.
    test_support::StderrCapture capture;
    std::optional<ResolvedPath> resolved = ResolveGuestPath(row.path.data(), row.path.size(), row.must_exist);
    const std::string printed = capture.Take();
    if (!row.reached) {
      // The streamed text is evaluated only when the expectation fails, and then there is a result
      // to read.
      EXPECT_FALSE(resolved) << resolved->host_path;
    } else {
      // Has to stop here on failure, since the result is read below. That ends the whole table, so
      // later rows don't run until this one passes.
      ASSERT_TRUE(resolved);
      fs::path expected = Root(row.reached->device);
      // Appending an empty path would add a trailing separator, and "hdd/" doesn't compare equal
      // to "hdd" even in normal form. The rows that name the device's folder itself therefore
      // append nothing.
      if (*row.reached->relative != '\0') expected /= row.reached->relative;
      EXPECT_EQ(resolved->host_path.lexically_normal(), expected.lexically_normal());
      // Read-only goes with the device and not with the file: true for game files, false for cache
      // and hdd.
      EXPECT_EQ(resolved->read_only, row.reached->device == kGame);
    }
    if (row.vfs_line) {
      // Compared whole, so the line must appear exactly once and quote the path as the guest gave
      // it.
      EXPECT_EQ(printed, "[vfs] unknown device in \"" + row.path + "\"\n");
    } else {
      EXPECT_EQ(printed, "");
    }
  }
}

// The spelling matches neither file exactly, so the match ignores case and either twin is a
// correct answer. Which one is found isn't fixed, and code must not rely on it.
TEST_F(DevicePaths, AnotherSpellingOfTwinsFindsOneOfThem) {
  const std::string path = "game:\\twins\\Case.TXT";
  std::optional<ResolvedPath> resolved = ResolveGuestPath(path.data(), path.size(), true);
  ASSERT_TRUE(resolved);
  const fs::path found = resolved->host_path.lexically_relative(game_);
  EXPECT_TRUE(found == fs::path("Twins/case.txt") || found == fs::path("Twins/CASE.txt")) << found;
}

TEST_F(DevicePaths, TheLengthGivenBoundsThePath) {
  // The bytes past the length are not part of the path.
  const std::string text = "game:\\readme.txt\\trailing";
  // The first 16 characters are "game:\readme.txt". If the rest were read as well, readme.txt
  // would be a file in the middle of a path, and that doesn't resolve.
  std::optional<ResolvedPath> resolved = ResolveGuestPath(text.data(), 16, true);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->host_path, game_ / "readme.txt");
}

TEST_F(DevicePaths, PartitionFoldersAreMadeAgainWhenTheyVanish) {
  // Does nothing if the folder isn't there, so the test starts from a missing folder either way.
  fs::remove_all(data_ / "cache");
  const std::string path = "cache:\\new.bin";
  // The file need not exist, but its folder must, so resolving can succeed only if the call itself
  // makes the cache folder.
  std::optional<ResolvedPath> resolved = ResolveGuestPath(path.data(), path.size(), false);
  ASSERT_TRUE(resolved);
  EXPECT_TRUE(fs::is_directory(data_ / "cache"));
  EXPECT_EQ(resolved->host_path, data_ / "cache" / "new.bin");
}

}  // namespace
}  // namespace kernel
