/*
 * Checks that user folders and login names in text are replaced by placeholders while the rest of
 * the text stays as it was. The early tests build a pattern list by hand and run it through
 * ReplacePaths, so they don't depend on the machine. The last two call ScrubUserPaths, which takes
 * its folders from the environment and the login name from the system, so they set HOME and
 * USERPROFILE first.
 */
#include "diagnostics/scrub.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include "tests/support/scoped_env.h"

namespace {

// Starts from an empty pattern list on each call, so a row is matched against this one folder and
// nothing left by an earlier row.
std::string Scrub(std::string_view text, std::string_view folder) {
  std::vector<diag::PathPattern> patterns;
  diag::AddFolderPatterns(patterns, folder);
  return diag::ReplacePaths(text, patterns);
}

struct Row {
  const char* text;
  const char* expected;
};

TEST(ScrubUserPaths, WindowsProfileFolderInItsUsualForms) {
  // A letter, '.', '_' or '-' right after the folder makes it a different name, while a space,
  // quote, colon or bracket ends it. The raw strings hold their backslashes literally: in the
  // third row each doubled backslash inside the folder matches as one separator, and the pair
  // after it is kept.
  const Row rows[] = {
      {R"(C:\Users\player\AppData\x)", R"(%USERPROFILE%\AppData\x)"},
      {"c:/users/player/x", "%USERPROFILE%/x"},
      {R"(C:\\Users\\player\\x)", R"(%USERPROFILE%\\x)"},
      {R"(C:/Users\\PLAYER/x)", R"(%USERPROFILE%/x)"},
      {R"(log in C:\Users\player)", "log in %USERPROFILE%"},
      {R"(C:\Users\player "quoted")", R"(%USERPROFILE% "quoted")"},
      {R"("C:\Users\player")", R"("%USERPROFILE%")"},
      {R"(at C:\Users\player: gone)", "at %USERPROFILE%: gone"},
      {R"((C:\Users\player))", "(%USERPROFILE%)"},
      {R"([C:\Users\player])", "[%USERPROFILE%]"},
      {R"(C:\Users\player\a and C:\Users\player\b)", R"(%USERPROFILE%\a and %USERPROFILE%\b)"},
      // Longer names that begin the same way, and a word character in front, stay.
      {R"(C:\Users\players\x)", R"(C:\Users\players\x)"},
      {R"(C:\Users\player.old)", R"(C:\Users\player.old)"},
      {R"(C:\Users\player_2)", R"(C:\Users\player_2)"},
      {R"(C:\Users\player-x)", R"(C:\Users\player-x)"},
      {R"(xC:\Users\player\x)", R"(xC:\Users\player\x)"},
      // Bytes above 127 separate words.
      {"\xC2\xBB" R"(C:\Users\player)" "\xC2\xAB", "\xC2\xBB%USERPROFILE%\xC2\xAB"},
      {R"(C:\Users\play)", R"(C:\Users\play)"},
      {"", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(Scrub(r.text, R"(C:\Users\player)"), r.expected) << r.text;
}

TEST(ScrubUserPaths, LinuxHomeFolderInItsUsualForms) {
  const Row rows[] = {
      {"/home/player/.local/share/vantrel/logs", "%USERPROFILE%/.local/share/vantrel/logs"},
      {"open /HOME/Player/x failed", "open %USERPROFILE%/x failed"},
      {R"(\home\player\x)", R"(%USERPROFILE%\x)"},
      {R"({"path": "\\home\\player\\x"})", R"({"path": "%USERPROFILE%\\x"})"},
      {"file:///home/player/a.txt", "file://%USERPROFILE%/a.txt"},
      {"/home/player", "%USERPROFILE%"},
      {"/home/players/x", "/home/players/x"},
      {"/home/player.old/x", "/home/player.old/x"},
      {"/run/home/player/x", "/run/home/player/x"},
  };
  for (const Row& r : rows) EXPECT_EQ(Scrub(r.text, "/home/player/"), r.expected) << r.text;
}

TEST(ScrubUserPaths, RootsAndEmptyFoldersAddNoPattern) {
  std::vector<diag::PathPattern> patterns;
  // As a pattern, a bare root would match the start of unrelated absolute paths.
  diag::AddFolderPatterns(patterns, R"(C:\)");
  diag::AddFolderPatterns(patterns, "/");
  diag::AddFolderPatterns(patterns, "");
  diag::AddFolderPatterns(patterns, "///");
  EXPECT_TRUE(patterns.empty());
  EXPECT_EQ(diag::ReplacePaths(R"(C:\Users\player /home/x)", patterns), R"(C:\Users\player /home/x)");
  // Trailing separators make no difference.
  diag::AddFolderPatterns(patterns, R"(C:\Users\player\\)");
  // Stops the test here on an empty list, before patterns[0] is read.
  ASSERT_EQ(patterns.size(), 1u);
  EXPECT_EQ(patterns[0].text, R"(C:\Users\player)");
}

TEST(ScrubUserPaths, LongerPatternsGoFirst) {
  // A profile folder inside another scrubbed folder: the longer one wins.
  std::vector<diag::PathPattern> patterns = {{"/data", "<data>"}, {"/data/users/p", "<p>"}};
  // The shorter pattern is listed first on purpose: applied in list order, it would give
  // "<data>/users/p/x".
  EXPECT_EQ(diag::ReplacePaths("/data/users/p/x /data/y", patterns), "<p>/x <data>/y");
}

TEST(ScrubUserPaths, LoginNameInRemovableDriveMountPoints) {
  std::vector<diag::PathPattern> patterns;
  diag::AddMountPatterns(patterns, "alice");
  // Only the name is replaced and the mount folder stays readable.
  const Row rows[] = {
      {"/media/alice/DISC/default.xex", "/media/%USERNAME%/DISC/default.xex"},
      {"/run/media/alice/DISC", "/run/media/%USERNAME%/DISC"},
      {"'/media/alice'", "'/media/%USERNAME%'"},
      {"/media/alice2/DISC", "/media/alice2/DISC"},
      {"/mnt/alice/DISC", "/mnt/alice/DISC"},
      {"/srv/media/alice/DISC", "/srv/media/alice/DISC"},
  };
  for (const Row& r : rows) EXPECT_EQ(diag::ReplacePaths(r.text, patterns), r.expected) << r.text;
  std::vector<diag::PathPattern> none;
  diag::AddMountPatterns(none, "");
  // A name with a separator in it can't be a single folder below the mount point.
  diag::AddMountPatterns(none, "a/b");
  EXPECT_TRUE(none.empty());
}

// Sets an environment variable for one test and restores it afterwards.
using EnvOverride = test_support::ScopedEnv;

TEST(ScrubUserPaths, UsesUserProfileTheHomeFolderAndTheLoginName) {
  EnvOverride home("HOME", "/home/tester");
  EnvOverride profile("USERPROFILE", R"(D:\Profiles\tester\)");
  EXPECT_EQ(diag::ScrubUserPaths(R"(/home/tester/.config and D:\Profiles\tester\Desktop)"),
            R"(%USERPROFILE%/.config and %USERPROFILE%\Desktop)");
  // Null when the user id has no passwd entry. The record may be overwritten by a later lookup, so
  // the name is copied into mount before ScrubUserPaths runs.
  passwd* me = getpwuid(getuid());
  ASSERT_NE(me, nullptr);
  std::string mount = std::string("/media/") + me->pw_name + "/DISC";
  EXPECT_EQ(diag::ScrubUserPaths(mount), "/media/%USERNAME%/DISC");
}

TEST(ScrubUserPaths, AProfileOfADriveRootChangesNothing) {
  // Both variables are overridden, since the real home folder could otherwise match the text.
  EnvOverride home("HOME", "/");
  EnvOverride profile("USERPROFILE", R"(C:\)");
  EXPECT_EQ(diag::ScrubUserPaths(R"(C:\Users\x and /home/x)"), R"(C:\Users\x and /home/x)");
}

}  // namespace
