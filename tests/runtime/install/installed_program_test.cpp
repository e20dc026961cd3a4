// The program started by its path with fresh data folders runs the game that the installer
// put in the default folder; finishes a reinstall cut between its renames first; and without
// an install takes the "isn't installed" road.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "runtime/install/transaction.h"
#include "runtime/install/verify.h"
#include "runtime/paths.h"
#include "tests/runtime/install/install_test_util.h"
#include "tests/runtime/startup_process.h"
#include "tests/support/scoped_env.h"

namespace install {
namespace {

namespace fs = std::filesystem;
using install_test::TempFolder;

// Starts the program as a child process three times around one install made by the test process
// itself: before the install, after it, and after the game folder has been renamed away. Run()
// hands the child a data folder below temp_, and data_ sets the same XDG_DATA_HOME for the test,
// so both sides work out the same default game folder. The checks read the child's exit code and
// the lines it printed.
class InstalledProgram : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(temp_ / "cwd");
    paths::Portable({});
  }
  // The installed sample game plays until it is told to quit: SIGTERM once its entry runs.
  startup_test::ProgramRun Run() {
    const std::map<std::string, std::optional<std::string>> env = {
        {"XDG_DATA_HOME", (temp_ / "data").string()},
        {"XDG_CACHE_HOME", (temp_ / "cache").string()},
        {"DFMNW_HEADLESS", "1"},
        {"DFMNW_GAME_DIR", std::nullopt},
    };
    // The counter gives each run a file of its own, run-1.txt to run-3.txt.
    return startup_test::RunProgram({std::getenv("VANTREL_PROGRAM")}, env,
                                    temp_ / "cwd" / ("run-" + std::to_string(++runs_) + ".txt"), 0,
                                    std::chrono::seconds(120), "[runtime] calling entry ");
  }

  // Declared first because data_ and game_ are initialised from it; destruction runs in reverse,
  // so the folder is removed after data_ is gone.
  TempFolder temp_;
  test_support::ScopedEnv data_{"XDG_DATA_HOME", (temp_ / "data").c_str()};
  fs::path game_ = temp_ / "data" / "Vantrel Kelvane" / "game";
  int runs_ = 0;
};

TEST_F(InstalledProgram, RunsTheInstalledGameAndRestoresAnInterruptedReinstall) {
  startup_test::ProgramRun none = Run();
  EXPECT_EQ(none.exit_code, 1) << none.output;
  EXPECT_NE(none.output.find("[runtime] the game isn't installed. Install it from your disc "
                             "image with:\n"),
            std::string::npos)
      << none.output;

  // The install below goes to game_, so if the default folder differed the child would find no
  // game there; stop here instead.
  ASSERT_EQ(DefaultGameFolder(), game_);
  std::unique_ptr<DiscSource> source;
  ASSERT_TRUE(install_test::Open(install_test::SampleBuild() / "sample.iso", &source).ok());
  testing::internal::CaptureStderr();
  const Result installed = InstallGame(*source, game_, {}, nullptr, &SupportedManifest());
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(installed.ok()) << installed.message;

  startup_test::ProgramRun run = Run();
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("[runtime] game files: " + game_.string() + "\n"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find(game_.string() + " (installed by the game's installer); default.xex"),
            std::string::npos)
      << run.output;

  // The state left when a reinstall has moved the old game aside but not yet put the new one in
  // place.
  fs::rename(game_, game_.string() + ".previous");
  run = Run();
  EXPECT_EQ(run.exit_code, 0) << run.output;
  const std::size_t restored =
      run.output.find("[install] restored " + game_.string() + " from an interrupted reinstall\n");
  const std::size_t files = run.output.find("[runtime] game files: " + game_.string() + "\n");
  // A line that wasn't printed gives npos, the largest value, so its presence is asserted before
  // the two positions are compared.
  ASSERT_NE(restored, std::string::npos) << run.output;
  EXPECT_LT(restored, files);
  EXPECT_FALSE(fs::exists(game_.string() + ".previous"));
}

}  // namespace
}  // namespace install
