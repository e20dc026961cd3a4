#include "runtime/build_info.h"

#include <string>

#include <gtest/gtest.h>

namespace {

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
  EXPECT_EQ(build::FormatSlug("  Beta..\xC3\xA9 ", "X"), "beta-x");
  EXPECT_EQ(build::FormatSlug("", ""), "");
}

TEST(BuildInfo, ThisBuild) {
  const build::Fields& f = build::BuiltFields();
  EXPECT_STREQ(build::Version(), "0.1.0");  // the project version
  EXPECT_EQ(f.platform, "Linux");
  EXPECT_EQ(f.isa_level, "x86-64-v3");
#if defined(__clang__)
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
  EXPECT_EQ(app::VersionText(9, "x", "0.1.4"), "v0.1.4");
  EXPECT_TRUE(app::ShouldShowWhatsNew(3, "New: things"));
  EXPECT_TRUE(app::ShouldShowWhatsNew(1, "\n x"));
  EXPECT_FALSE(app::ShouldShowWhatsNew(3, " \t\r\n"));
  EXPECT_FALSE(app::ShouldShowWhatsNew(3, ""));
  EXPECT_FALSE(app::ShouldShowWhatsNew(2, "New"));
  EXPECT_FALSE(app::ShouldShowWhatsNew(4, "New"));
  EXPECT_FALSE(app::ShouldShowWhatsNew(0, "New"));
}

}  // namespace
