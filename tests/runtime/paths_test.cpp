/*
 * Checks how the data, cache and log folders are chosen, from HOME and the XDG variables or from a
 * portable.txt marker beside the program, and how folder paths are stored as text and read back.
 * The portable record is shared by the whole process: paths::Portable replaces it and the folder
 * functions follow it, so the fixture clears it before and after a test. Tests of the variables
 * set them in scoped objects, marker and write tests work on real files in a temporary folder, and
 * the path text tests use invented paths.
 */
#include "runtime/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include "tests/support/scoped_env.h"

namespace {
namespace fs = std::filesystem;

// Sets or clears an environment variable for one scope.
using ScopedVariable = test_support::ScopedEnv;

class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vantrel-paths-XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array, and temp_ is
    // taken from it only afterwards.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    temp_ = pattern;
    // An empty program folder gives an empty portable root, which lets the XDG variables decide
    // again.
    paths::Portable({});
  }
  void TearDown() override {
    paths::Portable({});
    // With an error code, remove_all reports a failed cleanup there instead of throwing out of
    // TearDown.
    std::error_code error;
    fs::remove_all(temp_, error);
  }
  fs::path temp_;
};

TEST_F(PathsTest, DataAndCacheFoldersForEachXdgCombination) {
  ScopedVariable home("HOME", "/home/player");
  struct Case {
    const char* data_home;
    const char* cache_home;
    const char* data;
    const char* cache;
  };
  // Without a usable cache variable the cache is a "Cache" folder inside the data folder. With
  // one, it is the application's folder directly below that variable: /xdg/cache gives
  // /xdg/cache/Vantrel Kelvane, with no "Cache" at the end.
  const Case cases[] = {
      {nullptr, nullptr, "/home/player/.local/share/Vantrel Kelvane",
       "/home/player/.local/share/Vantrel Kelvane/Cache"},
      {"/xdg/data", nullptr, "/xdg/data/Vantrel Kelvane", "/xdg/data/Vantrel Kelvane/Cache"},
      {nullptr, "/xdg/cache", "/home/player/.local/share/Vantrel Kelvane",
       "/xdg/cache/Vantrel Kelvane"},
      {"/xdg/data", "/xdg/cache", "/xdg/data/Vantrel Kelvane", "/xdg/cache/Vantrel Kelvane"},
      // An empty variable counts as unset.
      {"", "", "/home/player/.local/share/Vantrel Kelvane",
       "/home/player/.local/share/Vantrel Kelvane/Cache"},
      // So does a relative one, as in the XDG rules and the platform's known folders.
      {"xdg/data", "/xdg/cache", "/home/player/.local/share/Vantrel Kelvane",
       "/xdg/cache/Vantrel Kelvane"},
      {"/xdg/data", "./cache", "/xdg/data/Vantrel Kelvane", "/xdg/data/Vantrel Kelvane/Cache"},
      {"~/data", "cache", "/home/player/.local/share/Vantrel Kelvane",
       "/home/player/.local/share/Vantrel Kelvane/Cache"},
  };
  for (const Case& c : cases) {
    ScopedVariable data_home("XDG_DATA_HOME", c.data_home);
    ScopedVariable cache_home("XDG_CACHE_HOME", c.cache_home);
    // A dash marks a cleared variable, which tells it from an empty one in a failure message. It
    // also keeps a null pointer out of std::string.
    SCOPED_TRACE(std::string(c.data_home ? c.data_home : "-") + " " +
                 (c.cache_home ? c.cache_home : "-"));
    EXPECT_EQ(paths::DataFolder(), fs::path(c.data));
    EXPECT_EQ(paths::UserDataFolder(), fs::path(c.data));
    EXPECT_EQ(paths::CachesFolder(), fs::path(c.cache));
    EXPECT_EQ(paths::CacheFolder(), fs::path(c.cache));
    EXPECT_EQ(paths::LogsFolder(), fs::path(c.data) / "logs");
  }
}

TEST_F(PathsTest, RelativeXdgFoldersAreNamedOnceEachAsIgnored) {
  struct Case {
    const char* data_home;
    const char* cache_home;
    const char* lines;
  };
  // Unset and empty variables are passed over silently; only a relative value gets a line. When
  // both are relative, the data line comes before the cache line.
  const Case cases[] = {
      {nullptr, nullptr, ""},
      {"", "", ""},
      {"/xdg/data", "/xdg/cache", ""},
      {"xdg/data", nullptr, "[paths] XDG_DATA_HOME=xdg/data is not an absolute path; ignored\n"},
      {"/xdg/data", ".", "[paths] XDG_CACHE_HOME=. is not an absolute path; ignored\n"},
      {"~/d", "c", "[paths] XDG_DATA_HOME=~/d is not an absolute path; ignored\n"
                   "[paths] XDG_CACHE_HOME=c is not an absolute path; ignored\n"},
  };
  for (const Case& c : cases) {
    ScopedVariable data_home("XDG_DATA_HOME", c.data_home);
    ScopedVariable cache_home("XDG_CACHE_HOME", c.cache_home);
    EXPECT_EQ(paths::IgnoredFolderVariables(), c.lines);
  }
}

TEST_F(PathsTest, PortableModeForAProgramFolderWithTheMarker) {
  // A valid XDG folder is set so that the checks below show the marker winning over it.
  ScopedVariable data_home("XDG_DATA_HOME", "/xdg/data");
  std::ofstream(temp_ / "portable.txt") << "";
  // The added slash must be dropped: fs::path compares element by element, and "/tmp/a/" is not
  // equal to "/tmp/a".
  const paths::PortablePaths& portable = paths::Portable(temp_.string() + "/");
  EXPECT_EQ(portable.root, temp_);
  EXPECT_EQ(portable.data, temp_ / "data");
  EXPECT_EQ(portable.cache, temp_ / "cache");
  EXPECT_EQ(&paths::PortableRecord(), &portable);
  EXPECT_EQ(paths::DataFolder(), temp_ / "data");
  EXPECT_EQ(paths::CachesFolder(), temp_ / "cache");
  EXPECT_EQ(paths::LogPortableMode(portable),
            "[paths] portable mode (portable.txt in " + temp_.string() + "): data in " +
                temp_.string() + "/data, caches in " + temp_.string() + "/cache\n");
  // The write test creates the data folder if needed and removes its probe file again, as the next
  // two checks show.
  EXPECT_EQ(paths::TestWritable(portable), 0);
  EXPECT_TRUE(fs::is_directory(temp_ / "data"));
  EXPECT_FALSE(fs::exists(temp_ / "data" / ".write-check"));
}

TEST_F(PathsTest, MarkerThatIsNotAFileOrAFolderThatIsRelative) {
  fs::create_directory(temp_ / "portable.txt");
  EXPECT_FALSE(paths::HasPortableMarker(temp_));
  EXPECT_TRUE(paths::Portable(temp_).root.empty());
  EXPECT_EQ(paths::LogPortableMode(paths::PortableRecord()), "");
  fs::remove(temp_ / "portable.txt");
  // The link's target doesn't exist, so the marker's name is present but leads to no regular file.
  // A link to a real file does count, as checked further down.
  fs::create_symlink(temp_ / "missing", temp_ / "portable.txt");
  EXPECT_FALSE(paths::HasPortableMarker(temp_));
  fs::remove(temp_ / "portable.txt");
  std::ofstream(temp_ / "target") << "";
  fs::create_symlink(temp_ / "target", temp_ / "portable.txt");
  EXPECT_TRUE(paths::HasPortableMarker(temp_));
  EXPECT_FALSE(paths::HasPortableMarker({}));
  EXPECT_TRUE(paths::MakePortablePaths("relative/folder", true).root.empty());
  EXPECT_TRUE(paths::MakePortablePaths(temp_, false).root.empty());
  // The file system's root keeps its only slash, and the join must not double it.
  EXPECT_EQ(paths::MakePortablePaths("/", true).data, fs::path("/data"));
}

TEST_F(PathsTest, WriteTestReportsTheError) {
  std::ofstream(temp_ / "file") << "x";
  paths::PortablePaths portable;
  portable.root = temp_ / "file";
  portable.data = temp_ / "file" / "data";  // under a regular file: ENOTDIR, even for root
  portable.cache = temp_ / "file" / "cache";
  EXPECT_EQ(paths::TestWritable(portable), ENOTDIR);
  // An empty record has no folder to try, which counts as success.
  EXPECT_EQ(paths::TestWritable(paths::PortablePaths{}), 0);
}

TEST_F(PathsTest, NormalizeAndStoredPaths) {
  EXPECT_EQ(paths::NormalizeFolder("/games/vantrel/"), fs::path("/games/vantrel"));
  EXPECT_EQ(paths::NormalizeFolder("/games/./a/../vantrel//"), fs::path("/games/vantrel"));
  EXPECT_EQ(paths::NormalizeFolder("/"), fs::path("/"));
  const paths::PortablePaths portable = paths::MakePortablePaths("/games/vantrel", true);
  EXPECT_EQ(paths::StoredPathText("/games/vantrel/data/game", portable), "data/game");
  // The root itself stays absolute. Its relative form would be ".", which ParseStoredPath refuses
  // below.
  EXPECT_EQ(paths::StoredPathText("/games/vantrel", portable), "/games/vantrel");
  EXPECT_EQ(paths::StoredPathText("/other/place/", portable), "/other/place");
  EXPECT_EQ(paths::StoredPathText("/games/vantrel/data/game", paths::PortablePaths{}),
            "/games/vantrel/data/game");
  EXPECT_EQ(paths::ParseStoredPath("data/game\r\n", portable),
            fs::path("/games/vantrel/data/game"));
  EXPECT_EQ(paths::ParseStoredPath("/abs/path/\n", portable), fs::path("/abs/path"));
  EXPECT_EQ(paths::ParseStoredPath("../outside", portable), std::nullopt);
  // Climbing out is judged on the whole path: "data/../../outside" reduces to "../outside",
  // although it starts in an inner folder.
  EXPECT_EQ(paths::ParseStoredPath("data/../../outside", portable), std::nullopt);
  EXPECT_EQ(paths::ParseStoredPath(".", portable), std::nullopt);
  EXPECT_EQ(paths::ParseStoredPath("\r\n", portable), std::nullopt);
  EXPECT_EQ(paths::ParseStoredPath("data/game", paths::PortablePaths{}), std::nullopt);
  EXPECT_FALSE(paths::IsInside(""));
  EXPECT_FALSE(paths::IsInside("."));
  EXPECT_FALSE(paths::IsInside("../x"));
  // IsInside doesn't reduce its argument: "x/.." passes though it means the same as ".", so a path
  // has to be normalized before it is asked about.
  EXPECT_TRUE(paths::IsInside("x/.."));
}

}  // namespace
