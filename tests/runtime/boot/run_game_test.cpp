// The game run's pieces: finding default.xex, reading it, the image check, the stack size,
// the "Game" line and the saving done on every quitting road.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "diagnostics/process_end.h"
#include "diagnostics/startup_services.h"
#include "runtime/kernel/import.h"
#include "runtime/kernel/game_files_root.h"
#include "runtime/run_game.h"
#include "runtime/startup_state.h"
#include "settings/descriptor.h"
#include "settings/load.h"
#include "settings/store.h"
#include "settings/testing.h"
#include "tools/xex_writer/xex_writer.h"

DFMNW_DECLARE_IMPORT(XamLoaderTerminateTitle)

namespace fs = std::filesystem;

namespace {

class GameRun : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("boot-run-game-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  // Reads the settings file back and checks the stored vsync value; leaves the store reset.
  static void ExpectStoredVsync(double value) {
    settings::ResetForTesting();
    settings::Load();
    EXPECT_EQ(settings::GetValue(settings::ids::kVsync), value);
    settings::ResetForTesting();
  }
  void Write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  fs::path folder_;
};

TEST_F(GameRun, InstalledXexPathPrefersTheExactNameThenAnyCase) {
  EXPECT_EQ(app::InstalledXexPath(folder_), folder_ / "default.xex");
  Write(folder_ / "DEFAULT.XEX", "x");
  Write(folder_ / "default.xex.bak", "x");
  EXPECT_EQ(app::InstalledXexPath(folder_), folder_ / "DEFAULT.XEX");
  Write(folder_ / "default.xex", "x");
  EXPECT_EQ(app::InstalledXexPath(folder_), folder_ / "default.xex");
  EXPECT_EQ(app::InstalledXexPath(folder_ / "missing"), folder_ / "missing" / "default.xex");
}

TEST_F(GameRun, ReadWholeFileGivesTheBytesOrNothing) {
  Write(folder_ / "a.bin", std::string("\0\1\2xyz", 6));
  EXPECT_EQ(app::ReadWholeFile(folder_ / "a.bin"), (std::vector<uint8_t>{0, 1, 2, 'x', 'y', 'z'}));
  Write(folder_ / "empty.bin", "");
  EXPECT_TRUE(app::ReadWholeFile(folder_ / "empty.bin").empty());
  EXPECT_TRUE(app::ReadWholeFile(folder_ / "missing.bin").empty());
  EXPECT_TRUE(app::ReadWholeFile(folder_).empty());  // a folder
  std::string why;
  EXPECT_EQ(app::ReadWholeFile(folder_ / "a.bin", &why).size(), 6u);
  EXPECT_EQ(why, "");
}

// A file's size is checked before anything is allocated: a sparse file that claims more than
// any default.xex can be is refused with the reason, never read (100 GB would not fit).
TEST_F(GameRun, ReadWholeFileRefusesFilesLargerThanAnyImageBeforeReading) {
  for (uint64_t size : {app::kMaxXexFileSize + 1, uint64_t{100} << 30}) {
    const fs::path path = folder_ / "sparse.xex";
    Write(path, "XEX2");
    fs::resize_file(path, size);
    std::string why;
    EXPECT_TRUE(app::ReadWholeFile(path, &why).empty());
    EXPECT_EQ(why, "it is " + std::to_string(size) + " bytes, more than a default.xex can be (" +
                       std::to_string(app::kMaxXexFileSize) + " at most)");
    EXPECT_TRUE(app::ReadWholeFile(path).empty());
  }
}

// What publishing and the guest main thread take must fit before the image is laid out: the
// header copy, the module record and one 4 KB block per data import in the 12 MB guest
// arena; the stack and its kernel block in one block of the 256 MB runtime heap (whose
// largest block is 128 MB less its fragment header).
TEST_F(GameRun, GuestRoomProblemNamesWhatDoesNotFit) {
  struct Case {
    uint32_t header_size;
    size_t data_imports;
    uint32_t stack_size;
    const char* problem;
  };
  const Case cases[] = {
      {0x3000, 14, 0x100000, ""},
      {0xBF1F90, 14, 0x100000, ""},  // exactly the room left by 14 blocks and the record
      {0xBF1F91, 14, 0x100000, "header area BF1F91 with 14 data imports; expected <= BF1F90"},
      {0xD00000, 14, 0x100000, "header area D00000 with 14 data imports; expected <= BF1F90"},
      {0, 3071, 0x100000, ""},
      {0x1000, 3071, 0x100000, "header area 1000 with 3071 data imports; expected <= F90"},
      {0, 3072, 0x100000, "header area 0 with 3072 data imports; expected <= 0"},
      {0, 0xFFFFFFFF, 0x100000, "header area 0 with 4294967295 data imports; expected <= 0"},
      {0x3000, 14, 0x7FFF150, ""},
      {0x3000, 14, 0x7FFF151, "default stack size 7FFF151; expected <= 7FFF150"},
      {0x3000, 14, 0x10000000, "default stack size 10000000; expected <= 7FFF150"},
      {0x3000, 14, 0x20000000, "default stack size 20000000; expected <= 7FFF150"},
      {0x3000, 14, 0xFFFFFFFF, "default stack size FFFFFFFF; expected <= 7FFF150"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app::GuestRoomProblem(c.header_size, c.data_imports, c.stack_size), c.problem)
        << std::hex << c.header_size << " " << c.data_imports << " " << c.stack_size;
  }
}

TEST_F(GameRun, ImageCheckTakesTheBuildsBaseAndSizeLimit) {
  EXPECT_TRUE(app::ImageMatchesBuild(0x82000000, 0x10D0000));
  EXPECT_TRUE(app::ImageMatchesBuild(0x82000000, 0x300000));
  EXPECT_FALSE(app::ImageMatchesBuild(0x82000000, 0x10D0001));
  EXPECT_FALSE(app::ImageMatchesBuild(0x82010000, 0x300000));
  EXPECT_FALSE(app::ImageMatchesBuild(0, 0));  // what a file that doesn't load gives
}

TEST_F(GameRun, GuestStackSizeIsTheHeaderValueButAtLeastOneMegabyte) {
  struct Case {
    uint32_t header;  // 0: no default-stack-size header
    uint32_t expected;
  };
  for (Case c : {Case{0, 0x100000}, Case{0x80000, 0x100000}, Case{0x100000, 0x100000},
                 Case{0x200000, 0x200000}}) {
    xex_writer::ImageDesc desc;
    desc.size = 0x20000;
    desc.entry = 0x82010000;
    desc.stack_size = c.header;
    desc.sections.push_back({".text", 0x82010000, 0x1000, true, {}});
    std::vector<uint8_t> file = xex_writer::WriteXex(desc, {}).file;
    EXPECT_EQ(app::GuestStackSizeOf(file.data(), file.size()), c.expected) << std::hex << c.header;
  }
  const uint8_t short_file[8] = {};
  EXPECT_EQ(app::GuestStackSizeOf(short_file, sizeof short_file), 0x100000u);
}

TEST_F(GameRun, GameLineNamesFolderSourceSizeDigestSupportAndManifest) {
  EXPECT_EQ(app::GameLine("/games/dfm", "the XEX on the command line", 1557, "ab12",
                          "NOT a supported version", "5a3e1c0d9b7f2468"),
            "/games/dfm (the XEX on the command line); default.xex 1557 bytes, SHA-256 ab12 "
            "(NOT a supported version); manifest 5a3e1c0d9b7f2468");
}

TEST_F(GameRun, GameFilesRootFallsBackToTheVariableThenTheCheckoutFolder) {
  unsetenv("DFMNW_GAME_DIR");
  kernel::SetGameFilesRoot({});
  EXPECT_EQ(kernel::GameFilesRoot(), fs::path("game/files"));
  setenv("DFMNW_GAME_DIR", "/from/variable", 1);
  EXPECT_EQ(kernel::GameFilesRoot(), fs::path("/from/variable"));
  kernel::SetGameFilesRoot(folder_);
  EXPECT_EQ(kernel::GameFilesRoot(), folder_);
  unsetenv("DFMNW_GAME_DIR");
  kernel::SetGameFilesRoot({});
}

TEST_F(GameRun, QuittingSavesUnsavedChangesAndLeavesASavedStoreAlone) {
  setenv("XDG_DATA_HOME", folder_.c_str(), 1);
  settings::ResetForTesting();
  settings::Load();
  const fs::path file = settings::FilePath();
  ASSERT_TRUE(file.string().starts_with(folder_.string())) << file;
  fs::remove(file);

  // Nothing changed: nothing is written.
  app::SaveOnQuit();
  EXPECT_FALSE(fs::exists(file));

  const double flipped = settings::GetValue(settings::ids::kVsync) == 0 ? 1 : 0;
  settings::Set(settings::ids::kVsync, flipped);
  ASSERT_TRUE(settings::HasUnsavedChanges());
  app::SaveOnQuit();
  EXPECT_FALSE(settings::HasUnsavedChanges());
  ASSERT_TRUE(fs::exists(file));

  ExpectStoredVsync(flipped);
  unsetenv("XDG_DATA_HOME");
}

// Every road out of the running game ends through LeaveProcess: its own exit code, what was
// written before it on standard error, and no crash report file left behind (no crash
// happened).
TEST_F(GameRun, LeavingEndsWithTheCodeAndDiscardsThePreparedCrashReport) {
  // Forked without a fresh start, so the child sees this test's folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  const fs::path logs = folder_ / "Vantrel Kelvane" / "logs";
  fs::create_directories(logs);
  const auto pending_files = [&] {
    int count = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(logs)) {
      if (entry.path().filename().string().starts_with(".crash-pending-")) ++count;
    }
    return count;
  };
  EXPECT_EXIT(
      {
        setenv("XDG_DATA_HOME", folder_.c_str(), 1);
        diag::PrepareCrashReport();
        if (pending_files() != 1) _exit(9);  // the report file must exist before leaving
        std::fputs("[runtime] last words\n", stderr);
        app::LeaveProcess(5);
      },
      ::testing::ExitedWithCode(5), "\\[runtime\\] last words");
  EXPECT_EQ(pending_files(), 0);
}

// A window whose UI didn't start can't show the installer screen: with no game installed the
// run takes the command line's road, its message and exit code 1, instead of an empty window.
TEST_F(GameRun, AWindowWithoutItsUiAndNoGameEndsWithTheCommandLinesMessage) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const auto choose = [this] {
    setenv("XDG_DATA_HOME", folder_.c_str(), 1);
    unsetenv("DFMNW_GAME_DIR");
    if (chdir(folder_.c_str()) != 0) _exit(9);  // no ./game/files here
    char name[] = "vantrel";
    char* argv[] = {name, nullptr};
    runtime::StartupState state;
    state.argc = 1;
    state.argv = argv;
    state.window = true;  // the UI was never started
    app::ChooseGameFiles(state);
    _exit(8);
  };
  EXPECT_EXIT(choose(),
      ::testing::ExitedWithCode(1),
      "\\[runtime\\] the game isn't installed. Install it from your disc image with:\n  vantrel --install ");
}

TEST_F(GameRun, TheTitlesTerminateRoadSavesAChangedSettingAndExits0) {
  setenv("XDG_DATA_HOME", folder_.c_str(), 1);
  settings::ResetForTesting();
  settings::Load();
  const fs::path file = settings::FilePath();
  fs::remove(file);
  const double flipped = settings::GetValue(settings::ids::kVsync) == 0 ? 1 : 0;
  settings::Set(settings::ids::kVsync, flipped);
  diag::SetQuitHook(app::SaveOnQuit);  // as start-up registers it
  // A forked child that doesn't start over: it saves into this test's own folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        PPCContext ctx{};
        imports::XamLoaderTerminateTitle(ctx, nullptr);
      },
      testing::ExitedWithCode(0), "\\[xam\\] the title asked to terminate; exiting");
  ASSERT_TRUE(fs::exists(file));
  ExpectStoredVsync(flipped);
  unsetenv("XDG_DATA_HOME");
}

}  // namespace
