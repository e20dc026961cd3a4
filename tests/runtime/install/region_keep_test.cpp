// Keeping another release's install: with a finder that reports other releases in chosen
// folders, where the disc goes (the region's sibling, numbered ones after it), the region
// names, a manifest that isn't the build's, an empty finder, and the sentence.
#include <algorithm>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/install/region_keep.h"
#include "runtime/install/transaction.h"
#include "runtime/install/verify.h"
#include "tests/runtime/install/install_test_util.h"

namespace install {
namespace {

namespace fs = std::filesystem;

const fs::path kDestination = "/games/Vantrel Kelvane Game";

// Another supported release, as a build with two manifests would have.
const Manifest& OtherRelease() {
  static const Manifest other = [] {
    Manifest made = SupportedManifest();
    made.region = "eur";
    made.region_label = "European";
    return made;
  }();
  return other;
}

struct Finder {
  std::set<fs::path> other;  // folders holding the other release
  std::set<fs::path> same;   // folders holding the release being installed
  std::vector<fs::path> asked;
  const Manifest* operator()(const fs::path& folder) {
    asked.push_back(folder);
    if (other.count(folder) != 0) return &OtherRelease();
    if (same.count(folder) != 0) return &SupportedManifest();
    return nullptr;
  }
};

fs::path Numbered(int n) {
  return n == 1 ? fs::path(kDestination.string() + " USA")
                : fs::path(kDestination.string() + " USA " + std::to_string(n));
}

TEST(KeepOtherRegion, WhereTheDiscGoes) {
  ASSERT_EQ(SupportedManifest().region, "usa") << "the cases name the sample title's region";
  const struct {
    const char* name;
    std::set<fs::path> other, same;
    fs::path folder;
    bool kept;
  } cases[] = {
      {"nothing at the destination", {}, {}, kDestination, false},
      {"the same release: a reinstall", {}, {kDestination}, kDestination, false},
      {"another release", {kDestination}, {}, Numbered(1), true},
      {"the region's folder holds this release already", {kDestination}, {Numbered(1)},
       Numbered(1), true},
      {"the region's folder holds another too", {kDestination, Numbered(1)}, {}, Numbered(2), true},
      {"up to 8 taken", {kDestination, Numbered(1), Numbered(2), Numbered(3), Numbered(4),
                         Numbered(5), Numbered(6), Numbered(7), Numbered(8)},
       {}, Numbered(9), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Finder finder{c.other, c.same, {}};
    const RegionKeep keep =
        KeepOtherRegionWith(kDestination, SupportedManifest(), std::ref(finder));
    EXPECT_EQ(keep.folder, c.folder);
    EXPECT_EQ(keep.other, c.kept ? &OtherRelease() : nullptr);
    EXPECT_EQ(keep.other_folder, c.kept ? kDestination : fs::path());
    // The last name is taken without asking.
    EXPECT_EQ(std::count(finder.asked.begin(), finder.asked.end(), Numbered(9)), 0);
  }
}

TEST(KeepOtherRegion, SiblingNames) {
  // The disk's finder sees one folder in both forms.
  Finder finder{{"/games/Game", "/games/Game/"}, {}, {}};
  for (const char* destination : {"/games/Game", "/games/Game/"}) {
    EXPECT_EQ(KeepOtherRegionWith(destination, SupportedManifest(), std::ref(finder)).folder,
              "/games/Game USA");
  }
  Manifest unnamed = SupportedManifest();
  unnamed.region = "";
  EXPECT_EQ(RegionFolder("/games/Game", unnamed), "/games/Game OTHER");
  unnamed.region = "pal-es";
  EXPECT_EQ(RegionFolder("/games/Game//", unnamed), "/games/Game PAL-ES");
}

TEST(KeepOtherRegion, OnlyTheBuildsReleasesAndAFinderThatIsThere) {
  Manifest foreign = SupportedManifest();  // a copy: not one of the build's
  Finder finder{{kDestination}, {}, {}};
  const RegionKeep keep = KeepOtherRegionWith(kDestination, foreign, std::ref(finder));
  EXPECT_EQ(keep.folder, kDestination);
  EXPECT_EQ(keep.other, nullptr);
  EXPECT_TRUE(finder.asked.empty());
  EXPECT_THROW(KeepOtherRegionWith(kDestination, SupportedManifest(), ManifestFinder()),
               std::bad_function_call);
}

TEST(KeepOtherRegion, TheInstallMarkerFinder) {
  install_test::TempFolder temp;
  const fs::path folder = temp / "Vantrel Kelvane Game";
  fs::copy(fs::absolute(install_test::SampleBuild() / "folder"), folder,
           fs::copy_options::recursive);
  install_test::WriteText(folder / kInstallMarkerName, InstallMarkerText(SupportedManifest()));
  // With this build's one release the rule never redirects.
  const RegionKeep keep = KeepOtherRegion(folder, SupportedManifest());
  EXPECT_EQ(keep.folder, folder);
  EXPECT_EQ(keep.other, nullptr);
}

TEST(DescribeRegionKeep, TheSentenceOrNone) {
  RegionKeep keep;
  keep.folder = kDestination;
  EXPECT_EQ(DescribeRegionKeep(keep, SupportedManifest(), "/games/a", "/games/b"), "");
  keep.other = &OtherRelease();
  EXPECT_EQ(DescribeRegionKeep(keep, SupportedManifest(), "/games/a", "/games/b"),
            "/games/a holds the European install. This USA disc goes in its own folder, /games/b, "
            "so that install stays.");
}

}  // namespace
}  // namespace install
