// Recognising the release from default.xex and checking that a source is complete, over the
// sample title's built game folder and disc image.
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/core/sha256.h"
#include "runtime/install/manifest.h"
#include "runtime/install/recognise.h"
#include "tests/runtime/install/install_test_util.h"

namespace install::manifest_data {
extern const Manifest sample_manifest;
}

namespace install {
namespace {

namespace fs = std::filesystem;
using install_test::Open;
using install_test::SampleBuild;
using install_test::TempFolder;
using install_test::TitleIdOffset;

// A path that can't be opened gives an empty vector rather than an error, which is why SetUp
// checks that default.xex exists before reading it.
std::vector<std::uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns the digest as hex text, the form that the manifest's sha256 and the result's detail are
// compared in.
std::string Sha(const std::vector<std::uint8_t>& bytes) {
  std::uint8_t digest[32];
  sha256::Digest(digest, bytes.data(), bytes.size());
  return sha256::ToHex(digest);
}

// Holds what the tests share: the built game folder, the unmodified default.xex bytes and a
// temporary folder for the images. Tests copy xex_ before changing it, so Sha(xex_) stays the
// digest of the built file.
class Recognition : public testing::Test {
 protected:
  void SetUp() override {
    // The expected messages name the sample title, so under another manifest they would fail for
    // no real reason. A skip or a failed ASSERT in SetUp keeps the test body from running.
    if (SupportedManifest().version != manifest_data::sample_manifest.version) {
      GTEST_SKIP() << "the build carries another manifest than the sample title's";
    }
    folder_ = SampleBuild() / "folder";
    ASSERT_TRUE(fs::exists(folder_ / "default.xex")) << "the sample game isn't built";
    xex_ = ReadAll(folder_ / "default.xex");
  }

  // The sample's files with changes: files removed, default.xex replaced, others added.
  fs::path MakeImage(const std::vector<std::string>& remove, const std::vector<std::uint8_t>* xex,
                     const std::vector<std::pair<std::string, std::string>>& add = {}) {
    // The tree is read afresh from the folder on each call, so changes made for one image don't
    // carry over to the next.
    disc_writer::Node root;
    std::string error;
    EXPECT_TRUE(disc_writer::FromFolder(folder_, &root, &error)) << error;
    for (const std::string& path : remove) {
      // "DFM/A.BIN" splits into dir "DFM" and name "A.BIN" (from index 4); "default.xex" has no
      // slash, so dir is empty and the name is the whole path. The search below looks at the
      // root's own folders, so a path may have one folder level at most. A name that matches
      // nothing removes nothing.
      std::string dir = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
      std::string name = path.substr(dir.empty() ? 0 : dir.size() + 1);
      disc_writer::Node* folder = &root;
      if (!dir.empty()) {
        for (disc_writer::Node& child : root.children) {
          if (child.folder && child.name == dir) folder = &child;
        }
      }
      std::erase_if(folder->children, [&](const disc_writer::Node& n) { return n.name == name; });
    }
    // Removal has already happened here, so a path given both in remove and as new content ends up
    // with the new content. Tests that replace default.xex therefore list it in remove too.
    if (xex != nullptr) disc_writer::AddFile(root, "default.xex", disc_writer::File("", *xex));
    for (const auto& [path, text] : add) disc_writer::AddFile(root, path, disc_writer::TextFile("", text));
    // The counter gives each image its own name. In "source = OpenOk(MakeImage(...))" the old
    // source still exists while the new image is written, so reusing a name would overwrite a file
    // that may still be open.
    fs::path image = temp_ / fmt::format("disc{}.iso", images_++);
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void. A
    // failed write is recorded and the path is returned anyway.
    EXPECT_TRUE(disc_writer::WriteImage(image, root, {}, nullptr, &error)) << error;
    return image;
  }

  // Records a failed open and still returns the pointer, which may then be null; a caller that
  // wants to stop there has to test it.
  std::unique_ptr<DiscSource> OpenOk(const fs::path& path) {
    std::unique_ptr<DiscSource> source;
    Result result = Open(path, &source);
    EXPECT_TRUE(result.ok()) << result.message;
    return source;
  }

  // As a fixture member it outlives the sources, which are locals of the test bodies, so the
  // images stay in place until those are closed.
  TempFolder temp_;
  fs::path folder_;
  std::vector<std::uint8_t> xex_;
  int images_ = 0;
};

TEST_F(Recognition, TheSampleReleaseIsRecognisedAndComplete) {
  // Checked first and fatally: if the built file and the manifest disagree, the failures below
  // would only repeat that in less clear words.
  ASSERT_EQ(Sha(xex_), SupportedManifest().DefaultXex().sha256)
      << "sample/game/default.toml and manifest.toml disagree: write the manifest again";
  // The same expectations run over the extracted folder and the disc image, so both kinds of
  // source must give the same answers.
  for (const fs::path& path : {folder_, SampleBuild() / "sample.iso"}) {
    SCOPED_TRACE(path.string());
    auto source = OpenOk(path);
    ASSERT_NE(source, nullptr);
    DefaultXexInfo info;
    Result result = Recognise(*source, &SupportedManifest(), &info);
    EXPECT_TRUE(result.ok()) << result.message;
    EXPECT_EQ(info.title_id, SupportedManifest().title_id);
    // Compares addresses: the supported manifest itself must come back, not an equal copy.
    EXPECT_EQ(ManifestForSource(*source, &SupportedManifest()), &SupportedManifest());
    result = CheckComplete(*source, &SupportedManifest());
    EXPECT_TRUE(result.ok()) << result.message;
  }
}

TEST_F(Recognition, TheKnownEditionGetsItsNote) {
  auto standard = ReadAll(SampleBuild() / "standard/default.xex");
  auto source = OpenOk(MakeImage({"default.xex"}, &standard));
  // Starts after the image is written and opened, so the captured text holds what Recognise logs
  // and nothing from the setup.
  testing::internal::CaptureStderr();
  Result result = Recognise(*source, &SupportedManifest());
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result.kind, ResultKind::unsupported_version);
  // The edition is looked up by size and digest together, and its note becomes the message in
  // place of the general text about unsupported versions.
  const KnownEdition* edition = FindKnownEdition(standard.size(), Sha(standard));
  ASSERT_NE(edition, nullptr);
  EXPECT_EQ(result.message, edition->note);
  EXPECT_EQ(result.subject, "default.xex");
  // A known edition leaves the detail empty, whereas an unknown version reports its digest there.
  EXPECT_EQ(result.detail, "");
  EXPECT_EQ(log, "[install] sample standard edition recognised (not supported yet)\n");
}

TEST_F(Recognition, AnotherVersionOfTheSameGame) {
  auto other = xex_;
  // XOR with a nonzero value is certain to change the byte, so the digest must differ while the
  // size still equals the manifest's. That equal size is what brings in the "damaged dump"
  // wording.
  other.back() ^= 0x55;  // same size, other digest
  auto source = OpenOk(MakeImage({"default.xex"}, &other));
  Result result = Recognise(*source, &SupportedManifest());
  EXPECT_EQ(result.kind, ResultKind::unsupported_version);
  EXPECT_EQ(result.detail, Sha(other));
  EXPECT_EQ(result.message,
            fmt::format("This disc image is Driftmoor: Kelvane, but not a version this build "
                        "supports: its default.xex has SHA-256 {}. Only the USA Patron Edition for "
                        "Xbox 360 is supported (default.xex {}), unless this one is a damaged dump. "
                        "Other editions of the game (its standard edition, other regions) aren't "
                        "supported yet.",
                        Sha(other), SupportedManifest().DefaultXex().sha256));

  other.push_back(0);  // another size: no word of a damaged dump
  source = OpenOk(MakeImage({"default.xex"}, &other));
  result = Recognise(*source, &SupportedManifest());
  // The pattern runs from the digest straight through "). Other", so it can match only if the
  // "damaged dump" clause between them is absent.
  EXPECT_NE(result.message.find(fmt::format("(default.xex {}). Other",
                                            SupportedManifest().DefaultXex().sha256)),
            std::string::npos)
      << result.message;
}

TEST_F(Recognition, AnotherGameOrNoGame) {
  auto other = xex_;
  // The four bytes written from here are the title ID in big-endian order: 41 56 00 02 reads as
  // 41560002 in the message.
  std::size_t at = TitleIdOffset(other);
  other[at] = 0x41;
  other[at + 1] = 0x56;
  other[at + 2] = 0x00;
  other[at + 3] = 0x02;
  auto source = OpenOk(MakeImage({"default.xex"}, &other));
  Result result = Recognise(*source, &SupportedManifest());
  EXPECT_EQ(result.kind, ResultKind::wrong_game);
  EXPECT_EQ(result.message,
            fmt::format("This disc image is not Driftmoor: Kelvane: it holds another game (title ID "
                        "41560002; Driftmoor: Kelvane is {:08X}).",
                        SupportedManifest().title_id));
  EXPECT_EQ(result.detail, Sha(other));
  EXPECT_EQ(result.subject, "default.xex");
  // Every file is present, yet CheckComplete refuses as well: the wrong game is reported before
  // the file list matters.
  EXPECT_EQ(CheckComplete(*source, &SupportedManifest()).kind, ResultKind::wrong_game);

  std::vector<std::uint8_t> text = {'n', 'o', 't', ' ', 'x', 'e', 'x'};
  source = OpenOk(MakeImage({"default.xex"}, &text));
  result = Recognise(*source, &SupportedManifest());
  EXPECT_EQ(result.kind, ResultKind::wrong_game);
  EXPECT_EQ(result.message,
            "This disc image is not Driftmoor: Kelvane: its default.xex is not an Xbox 360 game "
            "executable.");
  EXPECT_EQ(result.detail, Sha(text));
  // A manifest whose title ID isn't known (0) doesn't make such a file the same game.
  Manifest unknown_title = SupportedManifest();
  // A file without a readable header also yields title ID 0, so a plain comparison of 0 with 0
  // would call this text file the right game.
  unknown_title.title_id = 0;
  result = Recognise(*source, &unknown_title);
  EXPECT_EQ(result.kind, ResultKind::wrong_game);
  EXPECT_EQ(result.message,
            "This disc image is not Driftmoor: Kelvane: its default.xex is not an Xbox 360 game "
            "executable.");

  // With default.xex gone, a default.xbe at the root changes both the message and the subject,
  // instead of a plain report that default.xex is absent.
  source = OpenOk(MakeImage({"default.xex"}, nullptr, {{"default.xbe", "XBEH"}}));
  result = Recognise(*source, &SupportedManifest());
  EXPECT_EQ(result.kind, ResultKind::wrong_game);
  EXPECT_EQ(result.message,
            "This disc image holds an original Xbox game, not Driftmoor: Kelvane for Xbox 360.");
  EXPECT_EQ(result.subject, "default.xbe");

  TempFolder plain;
  install_test::WriteText(plain / "DFM/ZDIR.BIN", "x");
  // Built by hand instead of through Open, so that Recognise itself meets a folder without
  // default.xex. The message then says "This folder" where the others say "This disc image".
  source = std::make_unique<FolderSource>();
  source->path = plain.path();
  result = Recognise(*source, &SupportedManifest());
  EXPECT_EQ(result.kind, ResultKind::not_a_disc_image);
  EXPECT_EQ(result.message, "This folder has no default.xex: it is not an Xbox 360 game.");
  EXPECT_EQ(result.subject, "default.xex");
}

TEST_F(Recognition, CompletenessNamesTheFirstMissingFileAndCountsTheRest) {
  const auto& rows = SupportedManifest().files;
  ASSERT_GE(rows.size(), 5u);
  // Three files missing, named in no particular order: the first in manifest order is named.
  auto source = OpenOk(MakeImage({std::string(rows[3].path), std::string(rows[1].path),
                                  std::string(rows[2].path)},
                                 nullptr));
  Result result = CheckComplete(*source, &SupportedManifest());
  EXPECT_EQ(result.kind, ResultKind::missing_file);
  // Rows 3, 1 and 2 were removed in that order; row 1 is named and the other two become "(and 2
  // more)".
  EXPECT_EQ(result.subject, rows[1].path);
  EXPECT_EQ(result.message,
            fmt::format("This disc image is incomplete: {} is missing (and 2 more). Dump the disc "
                        "again, or copy every file of the extracted disc.",
                        rows[1].path));

  source = OpenOk(MakeImage({std::string(rows[2].path)}, nullptr));
  result = CheckComplete(*source, &SupportedManifest());
  // With one file missing there is no "(and ... more)" part at all.
  EXPECT_EQ(result.message,
            fmt::format("This disc image is incomplete: {} is missing. Dump the disc again, or copy "
                        "every file of the extracted disc.",
                        rows[2].path));
}

TEST_F(Recognition, WrongSizesAreReportedOnlyWhenNothingIsMissing) {
  const auto& rows = SupportedManifest().files;
  std::string first(rows[0].path), second(rows[1].path);
  // "short" is 5 bytes and "tiny" is 4, and neither matches its row's size. The first in manifest
  // order is named with its 5 bytes, and the second is counted as "(and 1 more)".
  auto source = OpenOk(MakeImage({first, second}, nullptr, {{first, "short"}, {second, "tiny"}}));
  Result result = CheckComplete(*source, &SupportedManifest());
  EXPECT_EQ(result.kind, ResultKind::corrupt_file);
  EXPECT_EQ(result.subject, first);
  EXPECT_EQ(result.message,
            fmt::format("This disc image is damaged: {} is 5 bytes, but should be {} (and 1 more). "
                        "Dump the disc again.",
                        first, rows[0].size));

  // One file has the wrong size and another is absent; the absent one decides the kind.
  source = OpenOk(MakeImage({first, std::string(rows[2].path)}, nullptr, {{first, "short"}}));
  EXPECT_EQ(CheckComplete(*source, &SupportedManifest()).kind, ResultKind::missing_file);
}

TEST_F(Recognition, AnImageFlaggedIncompleteIsRefusedFirst) {
  auto source = OpenOk(MakeImage({"default.xex"}, nullptr));
  // Set by hand on an image that also lacks default.xex. Getting truncated_image rather than a
  // complaint about that file shows that the flag is looked at first.
  source->incomplete = true;
  Result result = CheckComplete(*source, &SupportedManifest());
  EXPECT_EQ(result.kind, ResultKind::truncated_image);
  EXPECT_EQ(result.message,
            "This disc image is incomplete: it ends before some of its files do. Copy it again, or "
            "make a new backup from your disc.");
  // The subject is the image's own path here, since no single file inside it is to blame.
  EXPECT_EQ(result.subject, source->path.string());
}

TEST_F(Recognition, AManifestFromElsewhereIsCheckedAsItIs) {
  Manifest other = SupportedManifest();  // same rows, not one of the build's
  auto changed = xex_;
  // Flipping one bit in the middle keeps the size, so the "damaged dump" clause is expected again.
  changed[changed.size() / 2] ^= 1;
  auto source = OpenOk(MakeImage({"default.xex"}, &changed));
  // A manifest that isn't one of the build's is returned as given, not swapped for the build's
  // manifest with the same contents.
  EXPECT_EQ(ManifestForSource(*source, &other), &other);
  Result result = Recognise(*source, &other);
  EXPECT_EQ(result.kind, ResultKind::unsupported_version);
  EXPECT_NE(result.message.find(fmt::format("Only default.xex {} is supported, unless this one is a "
                                            "damaged dump. Other editions",
                                            other.DefaultXex().sha256)),
            std::string::npos)
      << result.message;
}

}  // namespace
}  // namespace install
