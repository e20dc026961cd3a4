// The disc-image scan over a tree of sparse images in the test's own home folder (the sample
// title's files and a large hole, written by the disc writer): which images are listed, in
// which order, and what a cancelled scan gives; the default scan folders and the suggested
// destinations over a given drive list.
#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/install/disc_scan.h"
#include "runtime/install/test_hooks.h"
#include "runtime/install/verify.h"
#include "tests/runtime/install/install_test_util.h"
#include "tests/runtime/install/own_folders.h"
#include "tests/runtime/install/sample_images.h"
#include "tools/disc_writer/disc_writer.h"

namespace install {
namespace {

namespace fs = std::filesystem;
using install_test::WriteText;

using install_test::WriteSampleImage;
// A sample image with the kBig hole is above kMinimumImageSize, as the size check below shows. One
// with the kCd hole is expected to be passed over, so small.iso appears in no result.
constexpr std::uint64_t kBig = install_test::kBigHole;
constexpr std::uint64_t kCd = install_test::kCdHole;
constexpr std::uint32_t kOtherTitle = install_test::kOtherTitle;

// Turning the candidates into plain strings lets one comparison check both which images were
// listed and their order.
std::vector<std::string> Paths(const std::vector<DiscImageCandidate>& candidates) {
  std::vector<std::string> paths;
  for (const DiscImageCandidate& candidate : candidates) paths.push_back(candidate.path.string());
  return paths;
}

// Puts the user folders under home_, and gives each test a tree of images and a drive list.
// Neither is made by SetUp, so a test calls WriteTree or Drives itself.
class DiscScanTest : public install_test::OwnFolders {
 protected:
  void SetUp() override {
    // The base goes first, because root_ is used on the next line.
    OwnFolders::SetUp();
    WriteText(root_ / "config" / "user-dirs.dirs",
              "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
              "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
  }

  // Each entry stands for one rule of the scan. Four images are listed: game.iso, GAME2.ISO (the
  // extension in capitals), near.iso and aaa-other.iso. The small one, the two under dotted names
  // and the one two folders down are not.
  void WriteTree() {
    WriteSampleImage(home_ / "Downloads" / "game.iso", kBig);
    WriteSampleImage(home_ / "Downloads" / "small.iso", kCd);
    WriteSampleImage(home_ / "Downloads" / ".hidden.iso", kBig);
    WriteSampleImage(home_ / "Desktop" / "GAME2.ISO", kBig);
    // The last argument writes the other title's image, which is listed but not ready. Its name
    // starts with "aaa" so that a sort by file name alone would wrongly put it first.
    WriteSampleImage(home_ / "Documents" / "aaa-other.iso", kBig, true);
    // These two mark the depth limit: near.iso is one folder below Documents and is found, far.iso
    // is two below and is not.
    WriteSampleImage(home_ / "Documents" / "deep" / "near.iso", kBig);
    WriteSampleImage(home_ / "Documents" / "deep" / "deeper" / "far.iso", kBig);
    WriteSampleImage(home_ / ".secret" / "hidden.iso", kBig);
    // The parent has to exist, since fs::copy creates only the last folder of its target.
    fs::create_directories(home_ / "Games");
    fs::copy(fs::absolute(install_test::SampleBuild() / "folder"), home_ / "Games" / "extracted",
             fs::copy_options::recursive);
  }

  // The three flags are removable, read-only and system, in that order. "unplugged" is
  // deliberately never created, so it tells apart code that looks at the folder from code that
  // only reads the list.
  std::vector<platform::DriveInfo> Drives() const {
    fs::create_directories(root_ / "usb");
    fs::create_directories(root_ / "ro");
    return {
        {"/", "root", false, false, true},
        {root_ / "ro", "RO", false, true, false},
        {home_, "Home", false, false, false},  // holds the home folder: the system's here
        {root_ / "unplugged", "Gone", true, false, false},
        {root_ / "usb", "USB", true, false, false},
    };
  }
};

TEST_F(DiscScanTest, ImagesInTheDefaultFolders) {
  WriteTree();
  // With no drives given, only the user's own folders are scanned, and a null cancel flag means
  // the scan runs to its end.
  const std::vector<DiscImageCandidate> found =
      FindDiscImages(DefaultScanFoldersWith({}), kMinimumImageSize, nullptr, SupportedManifest());
  const std::string home = home_.string();
  // Ready ones first, each group by path; Downloads, a scan folder and a sub-folder, once.
  EXPECT_EQ(Paths(found), (std::vector<std::string>{
                              home + "/Desktop/GAME2.ISO", home + "/Documents/deep/near.iso",
                              home + "/Downloads/game.iso", home + "/Documents/aaa-other.iso"}));
  for (const DiscImageCandidate& candidate : found) {
    SCOPED_TRACE(candidate.path);
    EXPECT_EQ(candidate.size, fs::file_size(candidate.path));
    EXPECT_GT(candidate.size, kMinimumImageSize);
    const bool other = candidate.path.filename() == "aaa-other.iso";
    EXPECT_EQ(candidate.ready, !other);
    // An image of another game still reports its own title id, so the caller can say what it is.
    EXPECT_EQ(candidate.title_id, other ? kOtherTitle : SupportedManifest().title_id);
    EXPECT_EQ(ResultKindName(candidate.result.kind),
              std::string(other ? "wrong_game" : "none"));
  }
}

TEST_F(DiscScanTest, ACancelledScanStopsBeforeTheNextSubFolder) {
  WriteTree();
  // The order of the two folders matters: the first has no sub-folder, so the hook can't fire
  // until the scan is in the second one, after z.iso.
  const fs::path first = root_ / "first";
  const fs::path second = root_ / "second";
  fs::create_directories(first);
  fs::create_directories(second / "sub");
  // Links put the same images into new folders without writing them again. They are listed under
  // the link's path, not the target's.
  fs::create_symlink(home_ / "Documents" / "aaa-other.iso", first / "a.iso");
  fs::create_symlink(home_ / "Downloads" / "game.iso", second / "z.iso");
  fs::create_symlink(home_ / "Desktop" / "GAME2.ISO", second / "sub" / "s.iso");

  // A static can be used in the lambda without a capture. It also outlives the test, so it is
  // reset below in case the test runs twice in one process.
  static std::atomic<bool> cancel{false};
  cancel = false;
  Hooks().at_point = [](const char* name) {
    if (std::string(name) == "sub-folder") cancel = true;
  };
  const std::vector<DiscImageCandidate> found =
      FindDiscImages({first, second}, kMinimumImageSize, &cancel, SupportedManifest());
  // The hook is global and would otherwise stay set for later scans.
  Hooks().at_point = nullptr;
  // Unsorted: the image that isn't ready stays first.
  EXPECT_EQ(Paths(found), (std::vector<std::string>{(first / "a.iso").string(),
                                                    (second / "z.iso").string()}));

  // cancel is still true here, so this scan stops before it lists even a.iso.
  EXPECT_TRUE(FindDiscImages({first, second}, kMinimumImageSize, &cancel, SupportedManifest())
                  .empty());
}

// Listed with the reason, since the player may still have the whole image somewhere.
TEST_F(DiscScanTest, AnImageCutShortIsNotReady) {
  const fs::path image = home_ / "Downloads" / "cut.iso";
  WriteSampleImage(image, kBig);
  // Takes 1 MiB (1 << 20 = 1,048,576 bytes) off the end. What remains is still above the minimum
  // size, otherwise the image would not be listed at all.
  fs::resize_file(image, fs::file_size(image) - (1 << 20));
  const std::vector<DiscImageCandidate> found =
      FindDiscImages({home_ / "Downloads"}, kMinimumImageSize, nullptr, SupportedManifest());
  // An ASSERT, because found[0] must not be read from an empty list.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_FALSE(found[0].ready);
  EXPECT_EQ(ResultKindName(found[0].result.kind), std::string("truncated_image"));
  EXPECT_EQ(found[0].title_id, SupportedManifest().title_id);
}

TEST_F(DiscScanTest, DefaultScanFolders) {
  // The folders have to exist to be returned. "Games" has no entry in user-dirs.dirs; it is looked
  // for by name under the home folder.
  for (const char* name : {"Downloads", "Desktop", "Documents", "Games"}) {
    fs::create_directories(home_ / name);
  }
  // home_ is both the home folder and a drive, and appears once. The system drive "/" and the
  // missing "unplugged" are left out, while the read-only drive stays, as scanning only reads.
  EXPECT_EQ(DefaultScanFoldersWith(Drives()),
            (std::vector<fs::path>{home_, home_ / "Downloads", home_ / "Desktop",
                                   home_ / "Documents", home_ / "Games", root_ / "ro",
                                   root_ / "usb"}));

  // Each once; folders that aren't there are left out.
  WriteText(root_ / "config" / "user-dirs.dirs",
            "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_DESKTOP_DIR=\"$HOME\"\n"
            "XDG_DOCUMENTS_DIR=\"$HOME/Missing\"\n");
  fs::remove_all(home_ / "Games");
  EXPECT_EQ(DefaultScanFoldersWith({}), (std::vector<fs::path>{home_, home_ / "Downloads"}));

  std::vector<fs::path> folders;
  fs::create_symlink(home_ / "Downloads", root_ / "link");
  fs::create_symlink(root_ / "nowhere", root_ / "dangling");
  WriteText(root_ / "file", "x");
  // Only the first entry gets in: the dangling link and the plain file are not folders, and the
  // last repeats the first. The link is kept as given, not resolved.
  for (const fs::path& folder : {root_ / "link", root_ / "dangling", root_ / "file", root_ / "link"}) {
    AddScanFolder(&folders, folder);
  }
  EXPECT_EQ(folders, std::vector<fs::path>{root_ / "link"});
}

TEST_F(DiscScanTest, SuggestedDestinations) {
  const std::vector<DestinationSuggestion> suggestions = SuggestDestinationsWith(Drives());
  // Internal storage plus two of the five drives. "Gone" is offered although its folder doesn't
  // exist, unlike in the scan folders.
  ASSERT_EQ(suggestions.size(), 3u);
  EXPECT_EQ(suggestions[0].label, "Internal storage");
  EXPECT_EQ(suggestions[0].folder, DefaultGameFolder());
  EXPECT_FALSE(suggestions[0].removable);
  // Never the system drive, the home folder's or a read-only one.
  EXPECT_EQ(suggestions[1].label, "Gone");
  EXPECT_EQ(suggestions[2].label, "USB");
  EXPECT_EQ(suggestions[2].folder, root_ / "usb" / "Vantrel Kelvane" / "game");
  EXPECT_TRUE(suggestions[2].removable);

  // From here the program runs from its own folder in portable mode, and the same drive list
  // yields a single destination inside that folder.
  StartProgramIn(root_ / "Vantrel", true);
  const std::vector<DestinationSuggestion> portable = SuggestDestinationsWith(Drives());
  ASSERT_EQ(portable.size(), 1u);
  EXPECT_EQ(portable[0].label, "Vantrel's folder");
  EXPECT_EQ(portable[0].folder, root_ / "Vantrel" / "data" / "game");
  EXPECT_FALSE(portable[0].removable);
}

}  // namespace
}  // namespace install
