// The game-location record: the default folder (in any written form) removes it, reading
// back through CR LF, relative records in and out of portable mode, a missing data folder,
// a failed write that keeps the old record, and a named pipe in the record's place.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "runtime/install/game_location.h"
#include "runtime/install/verify.h"
#include "runtime/paths.h"
#include "tests/runtime/install/install_test_util.h"
#include "tests/support/program_child.h"
#include "tests/support/scoped_env.h"

namespace install {
namespace {

namespace fs = std::filesystem;
using install_test::TempFolder;
using install_test::WriteText;

// Exercises writing, reading and removing the record of the chosen game folder, using real files
// below a temporary data folder. Portable mode is state of the whole process, so it is switched
// off before and after each test. The environment variable sends GameLocationFile to the temporary
// folder, which is why temp_ has to be declared before the members built from it.
class GameLocation : public testing::Test {
 protected:
  void SetUp() override { paths::Portable({}); }
  void TearDown() override { paths::Portable({}); }

  TempFolder temp_;
  test_support::ScopedEnv data_{"XDG_DATA_HOME", (temp_ / "data").c_str()};
  fs::path data_folder_ = temp_ / "data" / "Vantrel Kelvane";
};

TEST_F(GameLocation, DefaultFolderInAnyFormRemovesTheRecord) {
  EXPECT_EQ(GameLocationFile(), data_folder_ / "game-location");
  fs::create_directories(data_folder_ / "game");
  fs::create_directory_symlink(data_folder_ / "game", temp_ / "link");
  for (const fs::path& form : {data_folder_ / "game", fs::path(data_folder_.string() + "/game/"),
                               temp_ / "link"}) {
    SCOPED_TRACE(form.string());
    // A record of another folder is put there first, so that its removal can be seen for each
    // form.
    ASSERT_TRUE(WriteRecordFile(GameLocationFile(), "/elsewhere"));
    EXPECT_TRUE(RecordGameLocation(form));
    EXPECT_FALSE(fs::exists(GameLocationFile()));
    EXPECT_TRUE(RecordGameLocation(form));  // also when there was none
  }
}

TEST_F(GameLocation, RecordsAndReadsBack) {
  // Recording creates the missing data folder.
  ASSERT_FALSE(fs::exists(data_folder_));
  EXPECT_TRUE(RecordGameLocation(temp_ / "Games" / "Driftmoor"));
  EXPECT_EQ(test_support::ReadWholeFile(GameLocationFile()),
            (temp_ / "Games" / "Driftmoor").string() + "\n");
  EXPECT_EQ(ReadGameLocation(), temp_ / "Games" / "Driftmoor");
  // The name used while writing must be gone once the record is in place.
  EXPECT_FALSE(fs::exists(GameLocationFile().string() + ".tmp"));

  WriteText(GameLocationFile(), "/media/disk/Games\r\n");
  EXPECT_EQ(ReadGameLocation(), fs::path("/media/disk/Games"));
  WriteText(GameLocationFile(), "");
  EXPECT_EQ(ReadGameLocation(), std::nullopt);
  WriteText(GameLocationFile(), "game\n");  // relative outside portable mode
  EXPECT_EQ(ReadGameLocation(), std::nullopt);
  fs::remove(GameLocationFile());
  EXPECT_EQ(ReadGameLocation(), std::nullopt);
}

TEST_F(GameLocation, PortableModeStoresRelativePaths) {
  const fs::path app = temp_ / "app";
  WriteText(app / "portable.txt", "");
  paths::Portable(app);
  const fs::path record = app / "data" / "game-location";
  EXPECT_EQ(GameLocationFile(), record);
  EXPECT_TRUE(RecordGameLocation(app / "Games" / "Driftmoor"));
  // The app folder's part is cut off when storing and put back when reading, so the record still
  // holds if the whole folder moves.
  EXPECT_EQ(test_support::ReadWholeFile(record), "Games/Driftmoor\n");
  EXPECT_EQ(ReadGameLocation(), app / "Games" / "Driftmoor");
  // A relative record may not lead out of the app folder; this one reads as no record.
  WriteText(record, "../outside\n");
  EXPECT_EQ(ReadGameLocation(), std::nullopt);
  WriteText(record, "Games/Driftmoor\n");
  paths::Portable({});
  // The same file is read twice: with an empty base a relative path can't be resolved, with app as
  // the base it can.
  EXPECT_EQ(ReadStoredPathFile(record, {}), std::nullopt);
  EXPECT_EQ(ReadStoredPathFile(record, app), app / "Games" / "Driftmoor");
}

TEST_F(GameLocation, FailedWriteKeepsTheOldRecordAndAPipeReadsAsNone) {
  ASSERT_TRUE(RecordGameLocation("/media/old"));
  // A folder under the temporary name makes the write fail even for root, whom file permissions
  // wouldn't stop.
  fs::create_directories(GameLocationFile().string() + ".tmp");
  EXPECT_FALSE(RecordGameLocation("/media/new"));
  EXPECT_EQ(ReadGameLocation(), fs::path("/media/old"));
  fs::remove(GameLocationFile().string() + ".tmp");

  fs::remove(GameLocationFile());
  // Opening a pipe that has no writer blocks a plain read, so the test would hang here if the
  // record were opened like a regular file.
  ASSERT_EQ(::mkfifo(GameLocationFile().c_str(), 0600), 0);
  EXPECT_EQ(ReadGameLocation(), std::nullopt);
}

}  // namespace
}  // namespace install
