// Results, byte counts and the manifest look-ups, over the real release's data and the
// sample title's.
#include <string>

#include <gtest/gtest.h>

#include "runtime/install/manifest.h"
#include "runtime/install/result.h"

namespace install::manifest_data {
// Checks the size texts, the result type and the manifest look-ups against fixed expectations.
// These declarations reach the real and the sample data directly, so both are tested whichever one
// the build supports. The look-ups ending in In search a list given by the test; BuildManifest
// covers the forms without a list, which go through the build's own manifest. Rows and manifests
// are compared by address where the test must show that the stored object itself comes back.
extern const Manifest real_manifest;
extern const std::span<const KnownEdition> real_editions;
extern const Manifest sample_manifest;
extern const std::span<const KnownEdition> sample_editions;
}  // namespace install::manifest_data

namespace install {
namespace {

using manifest_data::real_editions;
using manifest_data::real_manifest;
using manifest_data::sample_editions;
using manifest_data::sample_manifest;

constexpr const char* kRealXexSha =
    "922c7a1a2fc77405c43aac5159ad67fb0414c872084abc3335c68dbb4bec1815";
constexpr const char* kStandardSha =
    "947f95c7306eabf5bc72972938df57a922798bafbc02edf1a9107f0462c721e1";
constexpr const char* kEmptySha =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Units are powers of 1000, and the unit is chosen from the byte count before rounding: 999999 is
// below the MB threshold, so it prints as 1000.0 KB and not 1.0 MB. GB has two decimals, KB and MB
// one. 0x4000000 is 67108864 bytes, hence 67.1 MB.
TEST(FormatSize, UnitsFollowTheThresholds) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 bytes"},         {1, "1 bytes"},          {999, "999 bytes"},
      {1000, "1.0 KB"},       {999999, "1000.0 KB"},   {1000000, "1.0 MB"},
      {999999999, "1000.0 MB"}, {1000000000, "1.00 GB"}, {5738581376ull, "5.74 GB"},
      {0x4000000, "67.1 MB"}, {~0ull, "18446744073.71 GB"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatSize(c.bytes), c.text) << c.bytes;
}

// The array is indexed by the enum's numeric value, so this pins the order of the kinds as well as
// their names. A kind inserted in the middle shifts the later ones and fails here.
TEST(ResultKindName, NamesEveryKindAndNothingElse) {
  const char* names[] = {"none", "not_found", "not_a_disc_image", "unsupported_format",
                         "truncated_image", "corrupt_image", "wrong_game", "unsupported_version",
                         "missing_file", "corrupt_file", "read_error", "destination_not_writable",
                         "destination_not_empty", "not_enough_space", "write_error", "cancelled"};
  for (int i = 0; i < 16; ++i) EXPECT_STREQ(ResultKindName(static_cast<ResultKind>(i)), names[i]);
  // 16 is the first value past the last kind. A kind added at the end takes this value, so the
  // array, the loop bound and this line change together.
  EXPECT_STREQ(ResultKindName(static_cast<ResultKind>(16)), "unknown");
  EXPECT_STREQ(ResultKindName(static_cast<ResultKind>(-1)), "unknown");
}

TEST(Result, MadeFromKindMessageSubjectAndCopiedWhole) {
  Result result(ResultKind::corrupt_file, "It is damaged.", "DFM/ZDIR.BIN");
  EXPECT_TRUE(result.detail.empty());
  EXPECT_FALSE(result.ok());
  result.detail = "abc";
  // Copied after detail is set, so the copy is checked with four filled fields.
  Result copy = result;
  EXPECT_EQ(copy.kind, ResultKind::corrupt_file);
  EXPECT_EQ(copy.message, "It is damaged.");
  EXPECT_EQ(copy.subject, "DFM/ZDIR.BIN");
  EXPECT_EQ(copy.detail, "abc");
  EXPECT_TRUE(Result().ok());
}

// The second bytes of the two UTF-8 letters, 0x84 and 0xA4, differ by 0x20 just as 'A' and 'a' do.
// A fold that flips that bit without a check for the letter range would wrongly match them, and
// the brackets too.
TEST(EqualsIgnoringCase, FoldsOnlyAsciiLetters) {
  EXPECT_TRUE(EqualsIgnoringCase("Default.XEX", "default.xex"));
  EXPECT_FALSE(EqualsIgnoringCase("default.xex ", "default.xex"));
  EXPECT_FALSE(EqualsIgnoringCase("\xC3\x84", "\xC3\xA4"));  // Ä and ä stay apart
  EXPECT_FALSE(EqualsIgnoringCase("[", "{"));  // 0x5B and 0x7B differ by 0x20 but aren't letters
  EXPECT_TRUE(EqualsIgnoringCase("", ""));
}

TEST(RealManifest, HoldsTheReleaseIdentity) {
  EXPECT_EQ(real_manifest.version, "f590c5bc512178dc");
  EXPECT_EQ(real_manifest.total_bytes, 5738581376ull);
  EXPECT_EQ(real_manifest.region, "usa");
  EXPECT_EQ(real_manifest.region_label, "USA");
  const ManifestFile& xex = real_manifest.DefaultXex();
  EXPECT_EQ(xex.size, 4866048u);
  EXPECT_EQ(xex.sha256, kRealXexSha);
  // Rows in ascending byte order: upper case before lower case.
  for (std::size_t i = 1; i < real_manifest.files.size(); ++i) {
    // Strictly less, so a path listed twice fails as well as one out of order.
    EXPECT_LT(real_manifest.files[i - 1].path, real_manifest.files[i].path);
  }
}

TEST(RealManifest, FindFileIgnoresCaseButNotBlanksOrSeparators) {
  // Comparing addresses shows that the look-up returns the manifest's own row, not an equal one.
  EXPECT_EQ(real_manifest.FindFile("DEFAULT.XEX"), &real_manifest.DefaultXex());
  EXPECT_EQ(real_manifest.FindFile("DeFaUlT.xEx"), &real_manifest.DefaultXex());
  EXPECT_EQ(real_manifest.FindFile("default.xex "), nullptr);
  EXPECT_EQ(real_manifest.FindFile(""), nullptr);
  // A file of no bytes still has a row, so a size of 0 must not be read as "not found"; that is
  // what nullptr means. The row keeps the manifest's spelling, not the one asked for.
  const ManifestFile* empty = real_manifest.FindFile("dfm/zzdata10.bin");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->path, "DFM/ZZDATA10.BIN");
  EXPECT_EQ(empty->size, 0u);
  EXPECT_EQ(empty->sha256, kEmptySha);
  EXPECT_EQ(real_manifest.FindFile("DFM\\ZZDATA10.BIN"), nullptr);
  const ManifestFile* movie = real_manifest.FindFile("Movies/attract_english_ntsc.wmv");
  ASSERT_NE(movie, nullptr);
  EXPECT_EQ(movie->size, 59958224u);
  ASSERT_NE(real_manifest.FindFile("DFM/ZDIR.BIN"), nullptr);
  EXPECT_EQ(real_manifest.FindFile("DFM/ZDIR.BIN")->size, 30360u);
}

TEST(RealManifest, LooksUpTheReleaseAndTheStandardEdition) {
  const Manifest* const list[] = {&real_manifest};
  EXPECT_EQ(ManifestByXexSizeIn(list, 4866048), &real_manifest);
  // The size of the standard edition's default.xex: that edition is known by name but has no
  // manifest in this list.
  EXPECT_EQ(ManifestByXexSizeIn(list, 4861952), nullptr);
  EXPECT_EQ(ManifestByXexSha256In(list, kRealXexSha), &real_manifest);
  std::string upper = kRealXexSha;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Digests are compared as exact text, unlike file names: the upper-case form of the same hex
  // digits doesn't match.
  EXPECT_EQ(ManifestByXexSha256In(list, upper), nullptr);

  // Size and digest must both fit. The two look-ups at the end of this test each change one of
  // them and find nothing.
  const KnownEdition* standard = FindKnownEditionIn(real_editions, 4861952, kStandardSha);
  ASSERT_NE(standard, nullptr);
  EXPECT_EQ(standard->name, "standard USA edition");
  // 56 is the length of the expected opening sentence with its trailing blank.
  EXPECT_EQ(standard->note.substr(0, 56),
            "This is the standard USA edition of Driftmoor: Kelvane. ");
  EXPECT_NE(standard->note.find("see \"Which copy do I need?\" in the README, http"),
            std::string_view::npos);
  EXPECT_EQ(FindKnownEditionIn(real_editions, 4861953, kStandardSha), nullptr);
  EXPECT_EQ(FindKnownEditionIn(real_editions, 4861952, kRealXexSha), nullptr);
}

TEST(SampleManifest, RowsAddUpAndAreSortedAndUnique) {
  std::uint64_t total = 0;
  for (const ManifestFile& row : sample_manifest.files) total += row.size;
  // total_bytes is stored apart from the rows, so a row changed without the total shows up here.
  EXPECT_EQ(total, sample_manifest.total_bytes);
  for (std::size_t i = 1; i < sample_manifest.files.size(); ++i) {
    EXPECT_LT(sample_manifest.files[i - 1].path, sample_manifest.files[i].path);
  }
  ASSERT_EQ(sample_editions.size(), 1u);
  EXPECT_EQ(sample_editions[0].name, "sample standard edition");
}

TEST(BuildManifest, LookUpsGoThroughTheOneSupportedManifest) {
  const Manifest& supported = SupportedManifest();
  ASSERT_EQ(AllManifests().size(), 1u);
  EXPECT_EQ(AllManifests()[0], &supported);
  EXPECT_TRUE(IsSupportedManifest(&supported));
  Manifest copy = supported;
  // A copy with the same content is refused, so callers must pass on the pointer or reference they
  // were given.
  EXPECT_FALSE(IsSupportedManifest(&copy));  // identity, not content
  EXPECT_EQ(ManifestByXexSize(supported.DefaultXex().size), &supported);
  EXPECT_EQ(ManifestByXexSha256(supported.DefaultXex().sha256), &supported);
  EXPECT_EQ(ManifestByXexSha256(""), nullptr);
}

// DefaultXex() returns a reference and so can't report a missing row with null; it ends the
// process with this message. EXPECT_DEATH runs the call in a child process, and the test program
// goes on.
TEST(ManifestDeathTest, ARowlessManifestIsAFaultOfTheData) {
  Manifest broken;
  EXPECT_DEATH(broken.DefaultXex(), "a manifest must list default.xex");
}

}  // namespace
}  // namespace install
