/*
 * Checks how build facts become display texts, how two version texts compare, what the version
 * line and the What's New panel decide, and how the CMake step writes the generated source. The
 * text tests call pure functions with values made up here, so their expected strings can be
 * written out in full. One test reads the real build's fields instead and compares the cached
 * texts with freshly formatted ones. The last test runs CMake and git in a temporary folder, and
 * its steps build on each other: commit, generate, backdate the output, generate again, commit
 * again.
 */
#include "runtime/build_info.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/program_child.h"
#include "tests/support/scoped_env.h"

namespace {

// Fixed values, so the expected texts below don't depend on the machine, the compiler or the day
// of the build.
build::Fields ExampleFields() {
  build::Fields f;
  f.version = "0.1.4";
  f.channel = "Windows beta 2026-12-04";
  f.commit = "4d7e1a9";
  f.build_time = "2026-12-04 19:05 UTC";
  f.compiler = "clang 23.1.2";
  f.platform = "Windows";
  f.isa_level = "x86-64-v3";
  f.build_type_separator = ", ";
  f.build_type = "Release";
  return f;
}

TEST(BuildInfo, TextsFromInjectedFields) {
  const build::Fields f = ExampleFields();
  EXPECT_EQ(build::FormatDisplayVersion(f), "v0.1.4 Windows beta 2026-12-04 (4d7e1a9)");
  EXPECT_EQ(build::FormatBuildLine(f),
            "v0.1.4 Windows beta 2026-12-04 (4d7e1a9): built 2026-12-04 19:05 UTC, clang 23.1.2, "
            "Windows x86-64-v3, Release");
  EXPECT_EQ(build::FormatSlug(f.channel, f.commit), "windows-beta-2026-12-04-4d7e1a9");
  // Letters are lowercased, and the spaces, dots and the two non-ASCII bytes leave no trace at
  // either end: "Beta" and "X" are joined by a single hyphen, not one for each dropped byte.
  EXPECT_EQ(build::FormatSlug("  Beta..\xC3\xA9 ", "X"), "beta-x");
  // With both parts empty there is no lone hyphen left over.
  EXPECT_EQ(build::FormatSlug("", ""), "");
}

TEST(BuildInfo, ThisBuild) {
  const build::Fields& f = build::BuiltFields();
  // This literal has to move with the project version, unlike the made-up 0.1.4 used elsewhere.
  EXPECT_STREQ(build::Version(), "0.1.0");  // the project version
  EXPECT_EQ(f.platform, "Linux");
  EXPECT_EQ(f.isa_level, "x86-64-v3");
#if defined(__clang__)
  // rfind from position 0 can only match at the very start, so a result of 0 means "begins with"
  // and anything else is npos. The version after the name is left open, so a compiler update
  // doesn't break the test.
  EXPECT_EQ(f.compiler.rfind("clang ", 0), 0u);
#else
  EXPECT_EQ(f.compiler.rfind("gcc ", 0), 0u);
#endif
  EXPECT_FALSE(f.commit.empty());
  EXPECT_EQ(build::BuildLine(), build::FormatBuildLine(f));
  EXPECT_EQ(build::DisplayVersion(), build::FormatDisplayVersion(f));
  EXPECT_EQ(build::Slug(), build::FormatSlug(f.channel, f.commit));
  EXPECT_EQ(build::BuildLine(), build::BuildLine());  // built once: the same text each time
}

TEST(VersionTexts, Compare) {
  // The result is -1, 0 or 1 for a before, equal to or after b. Version parts compare as numbers,
  // so 0.10.0 comes after 0.9.9, and a leading v or V doesn't count. A text that is no version
  // ranks after one that is: "" against "0.0.1" gives 1, though a plain text comparison would put
  // the empty one first. Two non-versions compare by unsigned bytes, so "\xff" comes after "a".
  struct Case {
    const char* a;
    const char* b;
    int result;
  };
  const Case cases[] = {
      {"0.1.3", "0.1.4", -1},    {"0.1.4", "0.1.4", 0},      {"v0.1.4", "0.1.4", 0},
      {"V1.0.0", "0.9.9", 1},    {"0.10.0", "0.9.9", 1},     {"1.2", "0.0.1", 1},
      {"0.0.1", "1.2.3.4", -1},  {"dev", "develop", -1},     {"develop", "dev", 1},
      {"dev", "dev", 0},         {"999999.0.0", "1.0.0", 1}, {"1000000.0.0", "1.0.0", 1},
      {"v", "0.0.1", 1},         {"", "0.0.1", 1},           {"1..2", "0.0.1", 1},
      {"1.2.3 ", "0.0.1", 1},    {"\xff", "a", 1},           {"0.1.4", "dev", -1},
      {"1000000.0.0", "0", 1},  // a part of seven digits is no version: two texts
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app::CompareVersionTexts(c.a, c.b), c.result) << c.a << " vs " << c.b;
  }
  // 999999 is a version part, 1000000 is not.
  EXPECT_EQ(app::CompareVersionTexts("999999.0.0", "999998.9.9"), 1);
  EXPECT_EQ(app::CompareVersionTexts("1000000.0.0", "0.0.0"), 1);
  EXPECT_EQ(app::CompareVersionTexts("1000000.0.0", "1000000.0.1"), -1);  // as texts
}

TEST(VersionTexts, VersionLineAndWhatsNew) {
  EXPECT_EQ(app::VersionText(0, "", "0.1.4"), "first run (v0.1.4)");
  EXPECT_EQ(app::VersionText(1, "", "0.1.4"),
            "updated to v0.1.4 from a build before versions were recorded");
  EXPECT_EQ(app::VersionText(2, "0.1.4", "0.1.4"), "v0.1.4, the same as the last run");
  EXPECT_EQ(app::VersionText(3, "0.1.3", "0.1.4"), "updated from v0.1.3 to v0.1.4");
  EXPECT_EQ(app::VersionText(4, "v0.2.0", "0.1.4"), "went back from vv0.2.0 to v0.1.4");
  // A number outside the 0 to 4 above falls back to the bare version and ignores the recorded text
  // "x".
  EXPECT_EQ(app::VersionText(9, "x", "0.1.4"), "v0.1.4");
  // The panel needs both an update (1 or 3) and notes with something other than white space. The
  // first run, the same version and a step back don't show it, even with notes.
  EXPECT_TRUE(app::ShouldShowWhatsNew(3, "New: things"));
  EXPECT_TRUE(app::ShouldShowWhatsNew(1, "\n x"));
  EXPECT_FALSE(app::ShouldShowWhatsNew(3, " \t\r\n"));
  EXPECT_FALSE(app::ShouldShowWhatsNew(3, ""));
  EXPECT_FALSE(app::ShouldShowWhatsNew(2, "New"));
  EXPECT_FALSE(app::ShouldShowWhatsNew(4, "New"));
  EXPECT_FALSE(app::ShouldShowWhatsNew(0, "New"));
  // DFMNW_WHATS_NEW: only "1" forces the panel.
  EXPECT_EQ(app::WhatsNewForcing(nullptr), std::nullopt);
  // The answer has three values: unset or empty means no forcing either way, "1" forces the panel
  // on, and other text forces it off, even "true" or "1" followed by a space.
  EXPECT_EQ(app::WhatsNewForcing(""), std::nullopt);
  EXPECT_EQ(app::WhatsNewForcing("1"), true);
  for (const char* value : {"10", "1 ", "11", "0", "yes", "true"}) {
    EXPECT_EQ(app::WhatsNewForcing(value), false) << value;
  }
}

using test_support::ReadWholeFile;

// The build writes the commit and the time of each build into the generated source, and
// leaves the file alone when they are unchanged (so nothing recompiles).
TEST(BuildInfo, EachBuildTakesTheCommitAndTimeAndRewritesOnlyAChange) {
  // Both variables must come from the environment the test is started with. The asserts stop the
  // test here, before it has created a folder.
  const char* cmake = std::getenv("VANTREL_CMAKE");
  const char* source = std::getenv("VANTREL_SOURCE_DIR");
  ASSERT_NE(cmake, nullptr);
  ASSERT_NE(source, nullptr);
  std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-build-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable buffer, and pattern holds the real
  // path only after this call.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path root = pattern;
  const std::filesystem::path repo = root / "repo";
  const std::filesystem::path output = root / "build_info_generated.cpp";
  std::filesystem::create_directories(repo);
  // The name, the e-mail and unsigned commits are given on the command line, so the commits work
  // without the user's own git settings. The trailing space lets a subcommand be appended
  // directly.
  const std::string git = "git -C '" + repo.string() + "' -c user.name=t -c user.email=t@t -c commit.gpgsign=false ";
  auto commit = [&](const char* text) {
    // The temporary stream closes at the end of this statement, so the text is on disk before git
    // adds it. Each call needs a different text, since git refuses a commit that changes nothing.
    std::ofstream(repo / "file.txt") << text;
    EXPECT_EQ(std::system((git + "add file.txt && " + git + "commit -q -m " + text).c_str()), 0);
    const std::filesystem::path head = root / "head.txt";
    EXPECT_EQ(std::system((git + "rev-parse --short=7 HEAD > '" + head.string() + "'").c_str()), 0);
    std::string hash = ReadWholeFile(head);
    while (!hash.empty() && hash.back() == '\n') hash.pop_back();
    return hash;
  };
  // Runs the generator script the way a build would and returns the file it left. The -D
  // definitions must come before -P for the script to see them.
  auto build = [&] {
    const std::string command =
        std::string("'") + cmake + "' '-DTEMPLATE=" + source + "/runtime/build_info.cpp.in' '-DOUTPUT=" +
        output.string() + "' '-DROOT=" + repo.string() +
        "' -DVERSION=0.1.4 '-DCHANNEL=Linux beta 2026-12-04' -DBUILD_TYPE=Release "
        "-DGIT_EXECUTABLE=git -P '" + source + "/runtime/build_info_write.cmake'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return ReadWholeFile(output);
  };
  // Nanoseconds are kept so that two writes within the same second can still be told apart.
  auto modified = [&] {
    struct stat info {};
    EXPECT_EQ(stat(output.c_str(), &info), 0);
    return info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
  };
  ASSERT_EQ(std::system((git + "init -q").c_str()), 0);

  const std::string first = commit("first");
  {
    // Pins the build time. With the real clock, a minute passing between two builds would change
    // the text and make the "unchanged" check fail by chance.
    const test_support::ScopedEnv time("SOURCE_DATE_EPOCH", "1796411100");  // 2026-12-04 19:05
    const std::string text = build();
    EXPECT_NE(text.find("{\"0.1.4\", \"Linux beta 2026-12-04\", \"" + first + "\",\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"2026-12-04 19:05 UTC\", \"Release\"}"), std::string::npos) << text;
    const long long before = modified();
    // Moves the file's time back an hour, so a rewrite would show as a jump to the present even
    // where file times are coarse.
    std::filesystem::last_write_time(output, std::filesystem::last_write_time(output) -
                                                 std::chrono::hours(1));
    const long long backdated = modified();
    // If setting the time had no effect, the comparison after the next build would prove nothing,
    // so the test stops here.
    ASSERT_NE(backdated, before);
    EXPECT_EQ(build(), text);
    EXPECT_EQ(modified(), backdated) << "an unchanged text is not written again";

    // An incremental build after a new commit reports that commit.
    const std::string second = commit("second");
    // The pinned time is still in force, so the commit is the only input that differs for the next
    // build.
    ASSERT_NE(second, first);
    const std::string after = build();
    EXPECT_NE(after.find("\"" + second + "\""), std::string::npos) << after;
    // The old hash must be gone, which shows the text was replaced and not added to.
    EXPECT_EQ(after.find("\"" + first + "\""), std::string::npos) << after;
  }
  {
    // Now only the time moves, by 3600 seconds, and that alone must lead to a new text.
    const test_support::ScopedEnv time("SOURCE_DATE_EPOCH", "1796414700");  // an hour later
    EXPECT_NE(build().find("\"2026-12-04 20:05 UTC\""), std::string::npos);
  }
  std::error_code ignored;
  // The error_code overload doesn't throw, so a failed clean-up doesn't fail the test.
  std::filesystem::remove_all(root, ignored);
}

}  // namespace
