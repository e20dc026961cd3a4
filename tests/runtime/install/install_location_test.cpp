// The program's folder from argv[0], the places a destination is judged against, and the
// recorded install's states with the sentences the player is shown.
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/install/game_location.h"
#include "runtime/install/install_location.h"
#include "runtime/install/path_rules.h"
#include "runtime/install/transaction.h"
#include "runtime/install/verify.h"
#include "runtime/paths.h"
#include "tests/runtime/install/install_test_util.h"
#include "tests/runtime/install/made_game.h"
#include "tests/runtime/install/own_folders.h"
#include "tests/support/unprivileged_child.h"

namespace install {
namespace {

namespace fs = std::filesystem;
using install_test::WriteText;

// Checks how the program's folder, the destination context and the state of a recorded install are
// worked out from what surrounds the process. The fixtures build their trees under root_, and the
// look-ups are expected to answer with paths in there. The program path, portable mode and the
// record are state that later calls read, so a test sets them first and then asks. The
// recorded-install tests follow a result through to the sentence the player reads.
class ProgramFolderTest : public install_test::OwnFolders {};

TEST_F(ProgramFolderTest, FromTheFirstArgument) {
  const fs::path root = root_;
  fs::create_directories(root / "real");
  WriteText(root / "real" / "vantrel", "");
  fs::create_directories(root / "bin");
  // Starting through this link must give the folder of the real file, not bin.
  fs::create_symlink(root / "real" / "vantrel", root / "bin" / "vantrel");
  fs::create_directories(root / "tool" / "lib");
  fs::create_directories(root / "script" / "lib");
  // This script is the only difference between the two lib cases: script/lib/vantrel steps up to
  // script, while tool/lib/vantrel stays in tool/lib.
  WriteText(root / "script" / "vantrel.sh", "#!/bin/sh\n");

  const struct {
    const char* name;
    // No value is passed on as a null pointer. Like a name without a slash, it gives an empty
    // folder, since neither says where the program is.
    std::optional<std::string> argv0;
    fs::path folder;
  } cases[] = {
      {"no argument", std::nullopt, {}},
      {"a bare name, found on the search path", "vantrel", {}},
      {"a backslash is part of a name", "odd\\name", {}},
      {"a relative path", "./vantrel", ComparablePath(fs::current_path())},
      {"a dot element", (root / "tool" / "." / "vantrel").string(), root / "tool"},
      {"lib without the launcher script", (root / "tool" / "lib" / "vantrel").string(),
       root / "tool" / "lib"},
      {"lib beside the launcher script", (root / "script" / "lib" / "vantrel").string(),
       root / "script"},
      {"started through a link", (root / "bin" / "vantrel").string(), root / "real"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetProgramPath(c.argv0 ? c.argv0->c_str() : nullptr);
    EXPECT_EQ(ProgramFolder(), c.folder);
    // The context must report the same folder, so both are checked for every row.
    EXPECT_EQ(GetDestinationContext(SupportedManifest()).program_folder, c.folder);
  }
}

class DestinationContextTest : public install_test::OwnFolders {};

TEST_F(DestinationContextTest, PlacesFromTheEnvironmentAndRecords) {
  DestinationContext context = GetDestinationContext(SupportedManifest());
  EXPECT_EQ(context.home, home_);
  EXPECT_TRUE(context.portable_root.empty());
  const fs::path game = root_ / "data" / paths::kFolderName / "game";
  // With nothing recorded, the default folder is the only entry.
  EXPECT_EQ(context.install_folders, std::vector<fs::path>{game});
  EXPECT_FALSE(context.macos);
  EXPECT_FALSE(context.windows);

  ASSERT_TRUE(RecordGameLocation(root_ / "Games" / "Vantrel Kelvane Game"));
  // A context is a snapshot, so it is fetched again after each change to the record or the
  // program's folder.
  context = GetDestinationContext(SupportedManifest());
  EXPECT_EQ(context.install_folders,
            (std::vector<fs::path>{game, root_ / "Games" / "Vantrel Kelvane Game"}));
  // A record that names the default folder keeps both entries.
  ASSERT_TRUE(WriteRecordFile(GameLocationFile(), game.string()));
  context = GetDestinationContext(SupportedManifest());
  EXPECT_EQ(context.install_folders, (std::vector<fs::path>{game, game}));

  StartProgramIn(root_ / "portable", true);
  context = GetDestinationContext(SupportedManifest());
  EXPECT_EQ(context.portable_root, root_ / "portable");
  EXPECT_EQ(context.program_folder, root_ / "portable");
  // The default folder comes first in the list and moves with portable mode into the program's own
  // data folder.
  EXPECT_EQ(context.install_folders.front(), root_ / "portable" / "data" / "game");
  StartProgramIn(root_ / "plain", false);
  EXPECT_TRUE(GetDestinationContext(SupportedManifest()).portable_root.empty());
}

TEST_F(DestinationContextTest, LargestFileOfTheManifestGiven) {
  // For the build's own manifest the expected size is the largest over all manifests, not just
  // over the one passed in.
  std::uint64_t largest = 0;
  for (const Manifest* each : AllManifests()) {
    for (const ManifestFile& row : each->files) largest = std::max(largest, row.size);
  }
  EXPECT_EQ(GetDestinationContext(SupportedManifest()).largest_file, largest);

  // A manifest that isn't the build's counts alone.
  const auto made = install_test::MakeGameFolder(root_ / "made", {{"default.xex", 10}, {"B.BIN", 3}});
  // Of the sizes 10 and 3 the larger counts, and the build's manifests add nothing.
  EXPECT_EQ(GetDestinationContext(made->manifest).largest_file, 10u);
  Manifest none;
  // A manifest without files gives 0.
  EXPECT_EQ(GetDestinationContext(none).largest_file, 0u);
}

TEST(SteamOs, TheIdLineDecides) {
  const struct {
    const char* text;
    bool steamos;
  } cases[] = {
      {"ID=steamos\n", true},
      {"NAME=\"SteamOS\"\nID=\"steamos\"\nID_LIKE=arch\n", true},
      {"  ID='steamos'", true},
      {"ID=debian\nID_LIKE=steamos\n", false},
      {"# ID=steamos\nID=arch\n", false},
      {"ID=SteamOS\n", false},
      {"", false},
  };
  // The whole key must be ID, so ID_LIKE and a commented line don't count. Either kind of quote,
  // leading spaces and a missing final newline are accepted, but the value's case has to match.
  for (const auto& c : cases) EXPECT_EQ(IsSteamOsRelease(c.text), c.steamos) << c.text;
}

class RecordedInstallTest : public install_test::OwnFolders {
 protected:
  // The sample's files in folder, marked with version (none: unmarked).
  static void MakeInstall(const fs::path& folder, std::optional<std::string_view> version) {
    // The recursive copy creates the folder itself but not its parents.
    fs::create_directories(folder.parent_path());
    fs::copy(fs::absolute(install_test::SampleBuild() / "folder"), folder,
             fs::copy_options::recursive);
    if (!version) return;
    std::string text = InstallMarkerText(SupportedManifest());
    // Only the version inside a genuine marker text is swapped, so the rest stays well formed. The
    // version must occur in that text: if it weren't found, replace would throw.
    text.replace(text.find(SupportedManifest().version), SupportedManifest().version.size(),
                 *version);
    WriteText(folder / kInstallMarkerName, text);
  }
};

TEST_F(RecordedInstallTest, EachStateWithItsSentence) {
  const fs::path folder = root_ / "Games" / "Vantrel Kelvane Game";
  const std::string text = folder.string();
  const struct {
    const char* name;
    // Runs before the location is recorded. Two rows do nothing here and differ only in whether a
    // record is then written.
    std::function<void()> make;
    RecordedState state;
    int error;
    std::string sentence;
  } cases[] = {
      {"nothing recorded", [] {}, RecordedState::none, 0, ""},
      {"a current install", [&] { MakeInstall(folder, SupportedManifest().version); },
       RecordedState::current, 0, ""},
      {"a folder that isn't there", [] {}, RecordedState::gone, ENOENT,
       "The game is installed in " + text + ", which isn't there now. If it's on a drive or SD "
       "card, connect it and start Vantrel again, or install the game again here."},
      {"no marker", [&] { MakeInstall(folder, std::nullopt); }, RecordedState::outdated, 0,
       "The game in " + text + " is incomplete or from an older version. Install it again "
       "here: it goes back into the same folder."},
      {"an older version", [&] { MakeInstall(folder, "0000000000000000"); },
       RecordedState::outdated, 0,
       "The game in " + text + " is incomplete or from an older version. Install it again "
       "here: it goes back into the same folder."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Folder and record are both cleared, or a row would inherit the install of the row before.
    // Removing what isn't there is no error.
    fs::remove_all(root_ / "Games");
    fs::remove(GameLocationFile());
    c.make();
    // Any state but none needs a record, even where the recorded folder was never made.
    if (c.state != RecordedState::none) ASSERT_TRUE(RecordGameLocation(folder));
    const RecordedInstallInfo recorded = RecordedInstall(SupportedManifest());
    EXPECT_EQ(recorded.state, c.state);
    EXPECT_EQ(recorded.error, c.error);
    // The folder is reported even when it is gone, so the player can be told which drive to
    // connect.
    EXPECT_EQ(recorded.folder, c.state == RecordedState::none ? fs::path() : folder);
    EXPECT_EQ(ExplainRecordedInstall(recorded, text, false), c.sentence);
  }
}

TEST_F(RecordedInstallTest, FolderThatDeniesAccess) {
  const fs::path folder = root_ / "Games" / "Vantrel Kelvane Game";
  // The install is whole and current, so the permissions set below are the only reason for it to
  // be unreadable.
  MakeInstall(folder, SupportedManifest().version);
  // The child can enter Games but not the folder inside it, so the result is EACCES and not a
  // missing folder.
  ASSERT_EQ(::chmod((root_ / "Games").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  ASSERT_TRUE(RecordGameLocation(folder));
  const std::optional<std::string> seen = test_support::RunUnprivileged([&] {
    const RecordedInstallInfo recorded = RecordedInstall(SupportedManifest());
    // The child's answer travels as one text: the state as a number, the error, then the sentence
    // on a line of its own. The parent builds the same text from the enumerator and compares.
    return fmt::format("{} {}\n{}", static_cast<int>(recorded.state), recorded.error,
                       ExplainRecordedInstall(recorded, folder.string(), false));
  });
  if (!seen) GTEST_SKIP() << "can't drop to an unprivileged user here";
  EXPECT_EQ(*seen, fmt::format("{} {}\nVantrel can't read {}, where the game is installed ({}). "
                               "Fix its permissions and start Vantrel again, or install the game "
                               "again here.",
                               static_cast<int>(RecordedState::unreadable), EACCES,
                               folder.string(), std::strerror(EACCES)));
}

TEST(ExplainRecordedInstall, UnreadableTexts) {
  RecordedInstallInfo recorded;
  recorded.state = RecordedState::unreadable;
  recorded.error = 0;  // no number: EACCES's text stands in
  // The sentence names the text passed in; recorded.folder is left empty here.
  EXPECT_EQ(ExplainRecordedInstall(recorded, "/g", false),
            fmt::format("Vantrel can't read /g, where the game is installed ({}). Fix its "
                        "permissions and start Vantrel again, or install the game again here.",
                        std::strerror(EACCES)));
  // With the last argument true the sentence points to System Settings and leaves out the error's
  // text.
  EXPECT_EQ(ExplainRecordedInstall(recorded, "/g", true),
            "Vantrel isn't allowed to read /g, where the game is installed. Allow it in System "
            "Settings > Privacy & Security > Files and Folders and start Vantrel again, or install "
            "the game again here.");
}

}  // namespace
}  // namespace install
