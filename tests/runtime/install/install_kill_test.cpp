// Killing an install at any moment never leaves a half install that the game would run, and
// never loses the player's files. A child process installs a test-made image (first fresh,
// then over an install holding a player's file) and is killed with SIGKILL at random moments
// and at each named point of the transaction; after every kill a fresh process looks for the
// game as a start would, and the next uninterrupted install must leave a whole install.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/install/find_install.h"
#include "runtime/install/open_source.h"
#include "runtime/install/test_hooks.h"
#include "runtime/install/transaction.h"
#include "runtime/install/verify.h"
#include "runtime/paths.h"
#include "tests/runtime/install/install_test_util.h"
#include "tests/runtime/install/made_game.h"
#include "tests/support/child_process.h"
#include "tests/support/program_child.h"
#include "tests/support/scoped_env.h"

namespace install {
namespace {

namespace fs = std::filesystem;
using install_test::TempFolder;

const char* g_kill_point = nullptr;
int g_kill_after = 0;

void KillAtPoint(const char* name) {
  if (g_kill_point != nullptr && std::string(name) == g_kill_point && --g_kill_after == 0) {
    ::raise(SIGKILL);
  }
}

class InstallKill : public testing::Test {
 protected:
  void SetUp() override {
    paths::Portable({});
    fs::create_directories(temp_ / "cwd");
    start_ = fs::current_path();
    fs::current_path(temp_ / "cwd");  // no "game/files" here
    const fs::path disc = temp_ / "disc";
    made_ = install_test::MakeGameFolder(disc, {{"default.xex", 2 << 20},
                                                {"DFM/A.BIN", 12 << 20},
                                                {"DFM/B.BIN", 10 << 20},
                                                {"DFM/C/D.BIN", 6 << 20},
                                                {"DFM/E.BIN", 300000},
                                                {"DFM/F.BIN", 1000},
                                                {"DFM/ZDIR.BIN", 60},
                                                {"Movies/intro.bik", 700000}});
    ASSERT_TRUE(install_test::WriteFolderImage(disc, temp_ / "disc.iso"));
    game_ = DefaultGameFolder();
  }
  void TearDown() override { fs::current_path(start_); }

  // An install in a child, killed at the count-th pass of the point (null: not at a point).
  pid_t StartInstall(const fs::path& destination, const char* point, int count) {
    const pid_t child = ::fork();
    if (child != 0) return child;
    std::freopen("/dev/null", "w", stderr);
    g_kill_point = point;
    g_kill_after = count;
    Hooks().at_point = KillAtPoint;
    std::unique_ptr<DiscSource> source;
    if (!install_test::Open(temp_ / "disc.iso", &source).ok()) _exit(2);
    _exit(InstallGame(*source, destination, {}, nullptr, &made_->manifest).ok() ? 0 : 1);
  }
  // Whether the child completed its install (false: killed or failed).
  static bool Completed(pid_t child, bool* killed = nullptr) {
    int status = 0;
    ::waitpid(child, &status, 0);
    if (killed != nullptr) *killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // What a fresh start finds: "none", or "<verified> <folder>".
  std::string FreshFind() {
    int ends[2];
    if (::pipe(ends) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(ends[0]);
      std::freopen("/dev/null", "w", stderr);
      const std::optional<GameInstall> found = FindGameInstall(made_->manifest);
      const std::string text =
          found ? fmt::format("{} {}", found->verified ? 1 : 0, found->folder.string()) : "none";
      if (::write(ends[1], text.data(), text.size()) < 0) _exit(1);
      _exit(0);
    }
    return test_support::CollectChild(child, ends[0], ends[1]).text;
  }

  bool AllFilesMatch(const fs::path& folder) {
    for (const ManifestFile& row : made_->manifest.files) {
      const std::string bytes = test_support::ReadWholeFile(folder / std::string(row.path));
      if (bytes.size() != row.size || install_test::Sha256Of(bytes) != row.sha256) return false;
    }
    return true;
  }

  bool PlayerFileKept() {
    for (const fs::path& folder : {game_, fs::path(game_.string() + ".previous")}) {
      if (test_support::ReadWholeFile(folder / "mods" / "livery.txt") == "mine") return true;
    }
    return false;
  }

  // After a kill: a start finds nothing (only before any install completed) or a whole one.
  void CheckAfterKill(const std::string& what, bool* ever_completed, bool player_file) {
    SCOPED_TRACE(what);
    if (player_file) {
      EXPECT_TRUE(PlayerFileKept());
    }
    const std::string found = FreshFind();
    if (found == "none") {
      EXPECT_FALSE(*ever_completed);
    } else {
      EXPECT_EQ(found, "1 " + game_.string());
      EXPECT_TRUE(AllFilesMatch(game_));
      *ever_completed = true;
    }
    if (player_file) {
      EXPECT_TRUE(PlayerFileKept());
    }
  }

  void CheckWholeInstall(bool player_file) {
    EXPECT_EQ(FreshFind(), "1 " + game_.string());
    EXPECT_TRUE(AllFilesMatch(game_));
    EXPECT_FALSE(fs::exists(game_.string() + ".partial"));
    EXPECT_FALSE(fs::exists(game_.string() + ".previous"));
    if (player_file) {
      EXPECT_EQ(test_support::ReadWholeFile(game_ / "mods" / "livery.txt"), "mine");
    }
  }

  TempFolder temp_;
  test_support::ScopedEnv data_{"XDG_DATA_HOME", (temp_ / "data").c_str()};
  fs::path start_;
  std::unique_ptr<install_test::MadeManifest> made_;
  fs::path game_;
};

TEST_F(InstallKill, KilledAnywhereLeavesTheOldInstallOrAWholeOne) {
  // How long one install takes here, to spread the random kills over it.
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(Completed(StartInstall(temp_ / "measure" / "game", nullptr, 0)));
  const auto span = std::max<std::int64_t>(
      1000, std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now() - begin).count());
  fs::remove_all(temp_ / "measure");

  const unsigned seed = std::random_device()();
  std::printf("[test] kill moments from seed %u over %lld us\n", seed,
              static_cast<long long>(span));
  std::mt19937 random(seed);
  auto random_kill = [&](const std::string& phase, int i, bool* completed, bool player_file) {
    const pid_t child = StartInstall(game_, nullptr, 0);
    const auto delay = std::uniform_int_distribution<std::int64_t>(0, span * 6 / 5)(random);
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    ::kill(child, SIGKILL);
    if (Completed(child)) *completed = true;
    CheckAfterKill(fmt::format("{} random kill {} after {} us", phase, i, delay), completed,
                   player_file);
  };
  auto point_kill = [&](const char* point, int count, bool* completed, bool player_file) {
    const pid_t child = StartInstall(game_, point, count);
    bool killed = false;
    if (Completed(child, &killed)) *completed = true;
    EXPECT_TRUE(killed) << point << " #" << count << " was never reached";
    CheckAfterKill(fmt::format("killed at {} #{}", point, count), completed, player_file);
  };

  // A fresh install.
  bool completed = false;
  for (int i = 0; i < 6; ++i) random_kill("fresh", i, &completed, false);
  point_kill("file copied", 1, &completed, false);  // leaves an unfinished copy
  point_kill("deleting", 1, &completed, false);     // in the middle of removing it
  point_kill("file copied", 4, &completed, false);
  point_kill("marker written", 1, &completed, false);
  ASSERT_TRUE(Completed(StartInstall(game_, nullptr, 0)));
  CheckWholeInstall(false);

  // Reinstalls over an install holding the player's file.
  install_test::WriteText(game_ / "mods" / "livery.txt", "mine");
  completed = true;
  for (const auto& [point, count] : std::vector<std::pair<const char*, int>>{
           {"file copied", 2}, {"marker written", 1}, {"between renames", 1}, {"settling", 1},
           {"settling", 2}, {"deleting", 1}, {"deleting", 3}}) {
    point_kill(point, count, &completed, true);
  }
  for (int i = 0; i < 8; ++i) random_kill("reinstall", i, &completed, true);
  ASSERT_TRUE(Completed(StartInstall(game_, nullptr, 0)));
  CheckWholeInstall(true);
}

}  // namespace
}  // namespace install
