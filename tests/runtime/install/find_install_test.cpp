// Finding the installed game: one table of the four candidates (the variable, a development
// checkout, the record, the default folder) in the states a player meets, each with what is
// found and the lines that explain what was passed over.
#include <unistd.h>

#include <functional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/install/find_install.h"
#include "runtime/install/game_location.h"
#include "runtime/install/transaction.h"
#include "runtime/install/verify.h"
#include "runtime/paths.h"
#include "tests/runtime/install/install_test_util.h"
#include "tests/support/scoped_env.h"

namespace install {
namespace {

namespace fs = std::filesystem;
using install_test::SampleBuild;
using install_test::TempFolder;
using install_test::WriteText;

// Absolute, as the cases change the current folder.
const fs::path& SampleFolder() {
  // Made absolute once, on the first call, so that call has to come before the current folder
  // changes.
  static const fs::path folder = fs::absolute(SampleBuild() / "folder");
  return folder;
}

// The sample's files, marked as an install of version (none: unmarked).
void MakeGame(const fs::path& folder, std::optional<std::string> version,
              const char* xex_name = "default.xex") {
  // fs::copy makes the folder itself but not its parents.
  fs::create_directories(folder.parent_path());
  fs::copy(SampleFolder(), folder, fs::copy_options::recursive);
  if (std::string(xex_name) != "default.xex") fs::rename(folder / "default.xex", folder / xex_name);
  if (version) {
    // Starts from the real marker text and swaps only the version, so the rest stays valid.
    // Passing the supported version leaves the text as it was. The version must occur in the text,
    // or replace would throw.
    std::string text = InstallMarkerText(SupportedManifest());
    text.replace(text.find(SupportedManifest().version), SupportedManifest().version.size(),
                 *version);
    WriteText(folder / kInstallMarkerName, text);
  }
}

// The paths of one case, built anew for each from its own temporary folder.
struct Where {
  fs::path temp, data, game;  // the temporary folder, the data folder and its "game"
};

// One row of the table. Rows are filled by position, so a new field belongs at the end with a
// default, as xex_name has. An empty game_dir differs from none: the first sets the variable to
// "", the second gives it no value.
struct FindCase {
  const char* name;
  std::function<void(const Where&)> make;
  std::optional<std::string> game_dir;  // "{T}" the temporary folder
  std::optional<std::string> found;     // the folder found, "{T}" and "{G}" the default one
  InstallOrigin origin = InstallOrigin::installed;
  // Expected true only where the folder holds a marker of the supported version. A game named by
  // the variable, or an unmarked checkout, is accepted without it.
  bool verified = false;
  std::string log;  // "{T}", "{G}", "{V}" the expected versions
  const char* xex_name = "default.xex";
};

// Puts a case's real paths into its expected text: with a temporary folder /tmp/x, "{T}/g" becomes
// "/tmp/x/g". "{V}" becomes the version followed by the region in brackets.
std::string Fill(std::string text, const Where& where) {
  const std::string versions =
      fmt::format("{} ({})", SupportedManifest().version, SupportedManifest().region);
  for (const auto& [key, value] : {std::pair{"{T}", where.temp.string()},
                                   {"{G}", where.game.string()}, {"{V}", versions}}) {
    // The 3 is the length of every key. The search restarts from the beginning after each
    // replacement, so a value must not contain its own key or the loop would not end.
    for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, 3, value);
  }
  return text;
}

// Each row builds a state on disk, runs FindGameInstall once and compares the result and
// everything written to stderr. A row with an empty log therefore also checks that nothing is
// said.
TEST(FindGameInstall, EveryCandidateInOrder) {
  const std::string version(SupportedManifest().version);
  const std::string size = std::to_string(SupportedManifest().DefaultXex().size);
  const FindCase cases[] = {
      {"the variable names the sample folder", [](const Where& w) { MakeGame(w.temp / "g", {}); },
       "{T}/g", "{T}/g", InstallOrigin::game_dir_variable, false, ""},
      {"the variable names a folder with another default.xex; the checkout is next",
       [](const Where& w) {
         // Four bytes, so the file exists but fails the size check. The variable is then reported
         // and skipped, and the search goes on to the checkout.
         WriteText(w.temp / "other" / "default.xex", "tiny");
         MakeGame(w.temp / "game" / "files", {});
       },
       "{T}/other", "{T}/game/files", InstallOrigin::development_checkout, false,
       "[install] DFMNW_GAME_DIR={T}/other has no default.xex of " + size +
           " bytes; ignoring it\n"},
      {"the variable names a folder whose default.xex is a folder",
       [](const Where& w) { fs::create_directories(w.temp / "odd" / "default.xex"); }, "{T}/odd",
       std::nullopt, InstallOrigin::installed, false,
       "[install] DFMNW_GAME_DIR={T}/odd has no default.xex of " + size + " bytes; ignoring it\n"},
      {"the variable empty is unset", [](const Where&) {}, "", std::nullopt,
       InstallOrigin::installed, false, ""},
      {"a development checkout, marked", [&](const Where& w) {
         // The same place as the checkout above, but with a current marker, which turns verified
         // to true.
         MakeGame(w.temp / "game" / "files", version);
       },
       std::nullopt, "{T}/game/files", InstallOrigin::development_checkout, true, ""},
      {"the record, a current install",
       [&](const Where& w) {
         MakeGame(w.temp / "Games" / "D", version);
         ASSERT_TRUE(RecordGameLocation(w.temp / "Games" / "D"));
       },
       std::nullopt, "{T}/Games/D", InstallOrigin::installed, true, ""},
      {"the record names a missing folder; the default is next",
       [&](const Where& w) {
         // A recorded folder that is missing gets a line in the log but doesn't end the search:
         // the default folder is still found and verified.
         ASSERT_TRUE(RecordGameLocation(w.temp / "unplugged"));
         MakeGame(w.game, version);
       },
       std::nullopt, "{G}", InstallOrigin::installed, true,
       "[install] the game was installed in {T}/unplugged, which isn't there now (a drive not "
       "connected?)\n"},
      {"the record names a link loop",
       [](const Where& w) {
         // A link to itself exists but can't be followed, so the lookup fails with an error rather
         // than "not found". The expected line carries the system's own text for that error.
         fs::create_symlink(w.temp / "loop", w.temp / "loop");
         ASSERT_TRUE(WriteRecordFile(GameLocationFile(), (w.temp / "loop").string()));
       },
       std::nullopt, std::nullopt, InstallOrigin::installed, false,
       "[install] the game was installed in {T}/loop, which can't be read (Too many levels of "
       "symbolic links)\n"},
      {"the record names a folder without a marker",
       [](const Where& w) {
         // The same unmarked files are accepted when the variable names them. Through the record
         // they need a marker, and without one nothing is found.
         MakeGame(w.temp / "Games" / "D", {});
         ASSERT_TRUE(RecordGameLocation(w.temp / "Games" / "D"));
       },
       std::nullopt, std::nullopt, InstallOrigin::installed, false,
       "[install] the game was installed in {T}/Games/D, which isn't a current install (files "
       "missing, or an older version)\n"},
      {"the default folder with an older marker",
       [](const Where& w) { MakeGame(w.game, "00000000000000a1"); }, std::nullopt, std::nullopt,
       InstallOrigin::installed, false,
       "[install] {G} is not a current install (marker 00000000000000a1, manifest {V}): "
       "reinstall\n"},
      {"the default folder with DEFAULT.XEX and an older marker",
       [](const Where& w) { MakeGame(w.game, "00000000000000a1", "DEFAULT.XEX"); }, std::nullopt,
       std::nullopt, InstallOrigin::installed, false,
       "[install] {G} is not a current install (marker 00000000000000a1, manifest {V}): "
       "reinstall\n"},
      {"the default folder without a marker",
       [](const Where& w) { MakeGame(w.game, {}); }, std::nullopt, std::nullopt,
       InstallOrigin::installed, false,
       "[install] {G} is not a current install (marker missing, manifest {V}): reinstall\n"},
      {"a marker without default.xex is silent",
       [&](const Where& w) {
         // The marker is current, so the missing default.xex is the only thing that rules the
         // folder out.
         MakeGame(w.game, version);
         fs::remove(w.game / "default.xex");
       },
       std::nullopt, std::nullopt, InstallOrigin::installed, false, ""},
      {"DEFAULT.XEX keeps its name",
       [&](const Where& w) { MakeGame(w.game, version, "DEFAULT.XEX"); }, std::nullopt, "{G}",
       InstallOrigin::installed, true, "", "DEFAULT.XEX"},
      {"a reinstall cut between its renames is restored first",
       [&](const Where& w) { MakeGame(w.game.string() + ".previous", version); }, std::nullopt,
       "{G}", InstallOrigin::installed, true,
       "[install] restored {G} from an interrupted reinstall\n"},
  };
  // Besides checking the sample, this makes the first call to SampleFolder while the current
  // folder is still the starting one. The cases below call it after the change.
  ASSERT_TRUE(fs::exists(SampleFolder() / "default.xex")) << "the sample isn't built";
  const fs::path start = fs::current_path();
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    const Where where{temp.path(), temp / "data" / "Vantrel Kelvane",
                      temp / "data" / "Vantrel Kelvane" / "game"};
    // Set before make runs, so that the record a case writes and the search afterwards use the
    // same data folder. Both variables last until the end of the iteration.
    test_support::ScopedEnv data("XDG_DATA_HOME", (temp / "data").c_str());
    std::optional<std::string> game_dir;
    if (c.game_dir) game_dir = Fill(*c.game_dir, where);
    test_support::ScopedEnv variable("DFMNW_GAME_DIR", game_dir);
    paths::Portable({});
    // The checkout is looked for from the current folder, which is how "{T}/game/files" becomes a
    // candidate.
    fs::current_path(temp.path());
    c.make(where);
    // Capturing starts after make, so only lines from the search itself are compared.
    testing::internal::CaptureStderr();
    const std::optional<GameInstall> found = FindGameInstall(SupportedManifest());
    const std::string log = testing::internal::GetCapturedStderr();
    // Restored before the checks, since a failing ASSERT leaves the test at once, and the
    // temporary folder should not be the current one when it goes away.
    fs::current_path(start);
    EXPECT_EQ(log, Fill(c.log, where));
    ASSERT_EQ(found.has_value(), c.found.has_value());
    // Both sides are known to agree here, so no result means none was expected and the log was all
    // there was to check.
    if (!found) continue;
    EXPECT_EQ(found->folder, fs::path(Fill(*c.found, where)));
    EXPECT_EQ(found->xex, found->folder / c.xex_name);
    EXPECT_EQ(found->origin, c.origin);
    EXPECT_EQ(found->verified, c.verified);
    // Compares addresses: the result must point at the one supported manifest, not at an equal
    // copy.
    EXPECT_EQ(found->manifest, &SupportedManifest());
  }
}

TEST(MarkerManifest, NeedsAMarkerOfAnyVersionAndTheSize) {
  TempFolder temp;
  MakeGame(temp / "g", {});
  EXPECT_EQ(MarkerManifest(temp / "g"), nullptr);
  WriteText(temp / "g" / kInstallMarkerName, "manifest_version = \"older\"\n");
  EXPECT_EQ(MarkerManifest(temp / "g"), &SupportedManifest());
  // The second argument asks for the current version. With true the "older" marker fails, with
  // false any version will do.
  EXPECT_FALSE(IsCurrentInstall(temp / "g", true, &SupportedManifest()));
  EXPECT_TRUE(IsCurrentInstall(temp / "g", false, &SupportedManifest()));
  // The marker is still in place, so the null result comes from the size alone.
  WriteText(temp / "g" / "default.xex", "wrong size");
  EXPECT_EQ(MarkerManifest(temp / "g"), nullptr);
}

}  // namespace
}  // namespace install
