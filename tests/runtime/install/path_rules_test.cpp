// The installer's path comparisons: normal forms, "same folder" through dots, trailing
// separators and links, "inside" judged lexically, and the file-system type names.
#include <unistd.h>

#include <gtest/gtest.h>

#include "runtime/install/path_rules.h"
#include "tests/runtime/install/install_test_util.h"

namespace install {
namespace {

namespace fs = std::filesystem;
using install_test::TempFolder;

// The root keeps its separator while other folders lose theirs, and y/.. folds away in the text
// though no such folder need exist.
TEST(PathRules, NormalAndComparableForms) {
  EXPECT_EQ(NormalFolderPath("/games/x/"), fs::path("/games/x"));
  EXPECT_EQ(NormalFolderPath("/games/./x//"), fs::path("/games/x"));
  EXPECT_EQ(NormalFolderPath("/games/y/../x"), fs::path("/games/x"));
  EXPECT_EQ(NormalFolderPath("/"), fs::path("/"));
  EXPECT_EQ(NormalFolderPath("/."), fs::path("/"));
  // Empty input stays empty instead of turning into the current folder, which a relative path does
  // get put in front of it. A missing place still has a comparable form.
  EXPECT_TRUE(ComparablePathOrEmpty("").empty());
  EXPECT_EQ(ComparablePath("/no/such/place/"), fs::path("/no/such/place"));
  EXPECT_EQ(ComparablePath("relative"), fs::current_path() / "relative");
}

TEST(PathRules, SameFolderThroughEveryWrittenForm) {
  TempFolder temp;
  const fs::path games = temp / "Games";
  fs::create_directories(games / "sub");
  fs::create_directory_symlink(games, temp / "link");
  struct Case {
    fs::path a, b;
    bool same;
  };
  // The missing case shows that a link in the existing part is resolved even when the last name
  // isn't there. Joining "" to a path adds a trailing separator. Two empty paths don't count as
  // the same folder, so an unset path matches nothing here, itself included.
  const Case cases[] = {
      {games, games.string() + "/", true},
      {games, games / "." / "sub" / "..", true},
      {games, temp / "link", true},
      {games / "sub", temp / "link" / "sub" / "", true},
      {games / "missing", temp / "link" / "missing", true},
      {games, temp / "games", false},  // letter case counts
      {games, temp / "Games\\", false},  // '\' is part of a Linux name
      {games, "", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a.string() + " | " + c.b.string());
    EXPECT_EQ(SamePath(c.a, c.b), c.same);
    // Asked both ways round, as the answer must not depend on which side is the link or the empty
    // path.
    EXPECT_EQ(SamePath(c.b, c.a), c.same);
  }
}

TEST(PathRules, InsideIsLexical) {
  struct Case {
    const char* path;
    const char* folder;
    bool inside;
  };
  // Whole names are compared, not leading characters, so /a/Games2 is outside /a/Games. Dots are
  // folded first: /a/Games/../b becomes /a/b, which is outside too.
  const Case cases[] = {
      {"/a/Games", "/a/Games", true},     {"/a/Games/x/y", "/a/Games/", true},
      {"/a/Games2", "/a/Games", false},   {"/a", "/a/Games", false},
      {"/a/Games/../b", "/a/Games", false}, {"relative/x", "/a", false},
      {"", "/a", false},                  {"/a", "", false},
      {"/anything", "/", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " in " + c.folder);
    EXPECT_EQ(IsInsideOrSame(c.path, c.folder), c.inside);
  }
}

TEST(PathRules, GameFolderNamesAndFileSystemTypes) {
  EXPECT_EQ(GameFolderName(false), fs::path("Vantrel Kelvane Game"));
  EXPECT_EQ(GameFolderName(true), fs::path("Vantrel Kelvane") / "game");
  struct Case {
    const char* type;
    bool windows, fat, memory;
  };
  // Letter case doesn't matter, and the three FAT names count as Windows types as well. The whole
  // name has to match: fat64 begins like fat32 and is still none of the three kinds.
  const Case cases[] = {
      {"NTFS", true, false, false},  {"ntfs3", true, false, false}, {"exFAT", true, false, false},
      {"fuseblk", true, false, false}, {"vfat", true, true, false}, {"MSDOS", true, true, false},
      {"fat32", true, true, false},  {"ext4", false, false, false}, {"TMPFS", false, false, true},
      {"ramfs", false, false, true}, {"", false, false, false},     {"fat64", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(IsWindowsFileSystem(c.type), c.windows);
    EXPECT_EQ(IsFatFileSystem(c.type), c.fat);
    EXPECT_EQ(IsMemoryFileSystem(c.type), c.memory);
  }
}

}  // namespace
}  // namespace install
