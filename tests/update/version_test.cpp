// Release versions: what parses and what doesn't, the order of pre-releases, and the text the
// player sees.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "update/version.h"

namespace update {
namespace {

Version Parsed(std::string_view text) {
  Version v;
  EXPECT_TRUE(ParseVersion(text, &v)) << text;
  return v;
}

TEST(ReleaseVersion, TextsThatParseGiveTheirFields) {
  struct Case {
    const char* text;
    Version want;
  };
  const Case cases[] = {
      {"1.2.3", {1, 2, 3, {}, ""}},
      {"v1.2.3", {1, 2, 3, {}, ""}},
      {"V1.2.3", {1, 2, 3, {}, ""}},
      {"0.0.0", {0, 0, 0, {}, ""}},
      {"999999999999999.0.1", {999999999999999ull, 0, 1, {}, ""}},  // 15 digits
      {"1.2.3-0", {1, 2, 3, {"0"}, ""}},
      {"1.2.3-0a", {1, 2, 3, {"0a"}, ""}},
      {"1.2.3-x-y", {1, 2, 3, {"x-y"}, ""}},  // one identifier
      {"1.2.3+007", {1, 2, 3, {}, "007"}},    // leading zeros are fine in metadata
      {"1.2.3+x-y", {1, 2, 3, {}, "x-y"}},    // a "-" after the "+" is metadata
      {"1.2.3-rc.1+x", {1, 2, 3, {"rc", "1"}, "x"}},
      {"v2.0.0-rc.1+build.5", {2, 0, 0, {"rc", "1"}, "build.5"}},
  };
  for (const Case& c : cases) {
    Version got;
    ASSERT_TRUE(ParseVersion(c.text, &got)) << c.text;
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(ReleaseVersion, TextsThatDontParseLeaveTheVersionAlone) {
  // 16 digits are one too many for a number of the core.
  const char* const cases[] = {
      "", "v", "V", "vv1.2.3", " 1.2.3", "1.2.3 ", "v1.2.3 ",
      "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1..3", "1.2.x", ".1.2.3", "1.2.3.",
      "1000000000000000.0.0", "1.2.3-", "1.2.3-a..b", "1.2.3-a.", "1.2.3-.a", "1.2.3-01",
      "1.2.3-a_b", "1.2.3-\xC3\xA9", "1.2.3+", "1.2.3+a..b", "1.2.3+a.", "1.2.3+a_b", "1.2.3-+x",
      "1.2.3-a+", "-1.2.3", "1.-2.3", "+1.2.3", "latest", "1.2.3\n",
  };
  const Version sentinel{7, 8, 9, {"keep"}, "me"};
  for (const char* text : cases) {
    Version v = sentinel;
    EXPECT_FALSE(ParseVersion(text, &v)) << '"' << text << '"';
    EXPECT_EQ(v, sentinel) << text;
  }
  // Not terminated: only the view's bytes count.
  const std::string longer = "1.2.34";
  Version v;
  ASSERT_TRUE(ParseVersion(std::string_view(longer).substr(0, 5), &v));
  EXPECT_EQ(v.patch, 3u);
}

TEST(ReleaseVersion, PreReleasesRankInOrderBeforeTheirRelease) {
  const std::vector<const char*> chain = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
      "1.0.0-rc.1",  "1.0.0",         "1.0.1-0",
      "1.0.1",       "1.1.0",         "2.0.0",
      "10.0.0",
  };
  for (std::size_t i = 0; i < chain.size(); ++i) {
    for (std::size_t j = 0; j < chain.size(); ++j) {
      const int want = i < j ? -1 : i > j ? 1 : 0;
      EXPECT_EQ(CompareVersions(Parsed(chain[i]), Parsed(chain[j])), want)
          << chain[i] << " against " << chain[j];
    }
  }
}

TEST(ReleaseVersion, BuildMetadataNeverRanksAndLongNumbersCompareByValue) {
  EXPECT_EQ(CompareVersions(Parsed("1.0.0+a"), Parsed("1.0.0+b")), 0);
  EXPECT_EQ(CompareVersions(Parsed("1.0.0-rc.1+zzz"), Parsed("1.0.0-rc.1")), 0);
  // A numeric identifier of 16 digits, beyond what the core numbers allow, against shorter ones.
  const Version big = Parsed("1.0.0-rc.1000000000000000");
  EXPECT_EQ(CompareVersions(big, Parsed("1.0.0-rc.999999999999999")), 1);
  EXPECT_EQ(CompareVersions(Parsed("1.0.0-rc.999999999999999"), big), -1);
  EXPECT_EQ(CompareVersions(Parsed("1.0.0-rc.2"), Parsed("1.0.0-rc.10")), -1);
  EXPECT_EQ(CompareVersions(big, Parsed("1.0.0-rc.9000000000000000")), -1);
  EXPECT_EQ(CompareVersions(big, big), 0);
  // Digits rank before letters; letters compare as bytes.
  EXPECT_EQ(CompareVersions(Parsed("1.0.0-9"), Parsed("1.0.0-a")), -1);
  EXPECT_EQ(CompareVersions(Parsed("1.0.0-B"), Parsed("1.0.0-a")), -1);
  // The core numbers compare as numbers, not texts.
  EXPECT_EQ(CompareVersions(Parsed("999999999999999.0.0"), Parsed("2.0.0")), 1);
}

TEST(ReleaseVersion, FormattingDropsTheVAndTheBuildMetadata) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"v2.0.0-rc.1+build.5", "2.0.0-rc.1"},
      {"V1.2.3", "1.2.3"},
      {"1.2.3-x-y.0.a", "1.2.3-x-y.0.a"},
      {"0.0.1+sha.1", "0.0.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatVersion(Parsed(c.text)), c.shown) << c.text;
}

}  // namespace
}  // namespace update
