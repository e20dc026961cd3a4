// A save killed at any moment leaves settings.toml whole: the old file or the new one.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "file_fixture.h"
#include "settings/load.h"
#include "settings/save.h"
#include "settings/store.h"

namespace {

class SettingsKillTest : public settings_test::SettingsFileTest {};

bool IsWhole(const std::string& text) {
  return text.rfind("# Vantrel settings, written by the game's settings menu.", 0) == 0 &&
         text.ends_with("\nlanguage = \"english\"\n");
}

TEST_F(SettingsKillTest, KilledSavesNeverLeaveAHalfWrittenFile) {
  testing::internal::CaptureStderr();
  settings::Load();
  ASSERT_TRUE(settings::Save());
  testing::internal::GetCapturedStderr();
  const std::size_t minimum = settings_test::ReadBytes(path_).size() - 10;

  std::mt19937 random(12345);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  int rounds = 0;
  int changed = 0;
  std::string previous = settings_test::ReadBytes(path_);
  for (; rounds < 300 && std::chrono::steady_clock::now() < deadline; ++rounds) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Saves over the file in a loop, each time with another value, until killed.
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      for (int i = 0;; ++i) {
        settings::Set(8, (i % 11) - 5);
        settings::Save();
      }
    }
    const long delay_us = std::uniform_int_distribution<long>(0, 8000)(random);
    const struct timespec pause = {0, delay_us * 1000};
    nanosleep(&pause, nullptr);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const std::string text = settings_test::ReadBytes(path_);
    ASSERT_GE(text.size(), minimum) << "round " << rounds;
    ASSERT_TRUE(IsWhole(text)) << "round " << rounds;
    if (text != previous) ++changed;
    previous = text;
  }
  EXPECT_GE(rounds, 50);
  EXPECT_GT(changed, 0);  // the children did replace the file
  // Killed saves leave their temporaries (named by process id) beside the file.
  int temporaries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    if (entry.path().extension() == ".tmp") ++temporaries;
  }
  RecordProperty("rounds", rounds);
  RecordProperty("changed", changed);
  RecordProperty("temporaries", temporaries);
  std::printf("%d rounds, %d replaced the file, %d killed mid-save\n", rounds, changed,
              temporaries);
  // The file still loads with every value.
  settings::ResetForTesting();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(settings::Load());
  EXPECT_NE(testing::internal::GetCapturedStderr().find(": 126 values from the file"),
            std::string::npos);
}

}  // namespace
