// The built program running the saves scenarios headless: save_make leaves the saved game
// with its files and the profile in the data folder, save_reopen finds them again in a later run and deletes
// the item, and save_loop killed at random moments never leaves a file half written.

#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "tests/support/program_child.h"

namespace fs = std::filesystem;

namespace {

using test_support::ReadWholeFile;

std::string Little(uint32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

std::string Big(uint32_t value) {
  std::string out;
  for (int i = 3; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// The record the scenarios give: device 1, type 1, "Career" and the file name.
std::string Record(const std::string& name) {
  std::string record = Big(1) + Big(1);
  for (char c : std::string("Career")) record += std::string{'\0', c};
  record.resize(264, '\0');
  record += name;
  record.resize(308, '\0');
  return record;
}

// One whole profile record of the save setting with all its bytes equal.
bool IsOneWholeSetting(const std::string& file) {
  if (file.size() != 8 + 1000 || file.substr(0, 8) != Little(0x63E80001) + Little(1000)) return false;
  return file.find_first_not_of(file[8], 8) == std::string::npos;
}

class XamSaves : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("xam-saves-" + std::to_string(getpid()) + "-" +
             testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "cwd");
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path Data() const { return root_ / "data" / "Vantrel Kelvane"; }
  fs::path Scenario(const std::string& name) const {
    return fs::path(std::getenv("VANTREL_BINARY_DIR")) / "sample" / "scenarios" / name /
           "default.xex";
  }
  test_support::ProgramChild Start(const std::string& name) {
    return test_support::ProgramChild({std::getenv("VANTREL_PROGRAM"), Scenario(name).string()},
                                      test_support::HeadlessEnv(root_),
                                      root_ / ("output-" + name + std::to_string(++runs_) + ".txt"),
                                      root_ / "cwd");
  }
  struct Run {
    int code;
    std::string output;
  };
  Run RunToEnd(const std::string& name) {
    test_support::ProgramChild child = Start(name);
    const int code = child.Wait();
    return {code, child.Output()};
  }

  fs::path root_;
  int runs_ = 0;
};

TEST_F(XamSaves, SaveMakeLeavesTheSaveAndSaveReopenFindsIt) {
  Run made = RunToEnd("save_make");
  ASSERT_NE(made.output.find("[runtime] entry point returned 00000000\n"), std::string::npos)
      << made.output;
  const fs::path saves = Data() / "save";
  EXPECT_TRUE(fs::is_directory(saves / "slot0"));
  // The game's own files, written through the file imports on the root.
  auto pattern = [](uint32_t count, uint8_t seed) {
    std::string bytes;
    for (uint32_t i = 0; i < count; ++i) bytes += static_cast<char>(seed + 13 * i);
    return bytes;
  };
  EXPECT_EQ(ReadWholeFile(saves / "slot0" / "progress.bin"), pattern(4096, 1));
  EXPECT_EQ(ReadWholeFile(saves / "slot0" / "sub" / "more.bin"), pattern(100, 7));
  EXPECT_EQ(ReadWholeFile(saves / "slot0.xcontent"), Record("slot0"));
  EXPECT_EQ(ReadWholeFile(saves / "slot0.thumbnail.png"), std::string(2000, 0x77));
  EXPECT_EQ(ReadWholeFile(Data() / "profile_settings.bin"),
            Little(0x63E80001) + Little(1000) + std::string(1000, 0x5A));

  Run reopened = RunToEnd("save_reopen");
  EXPECT_NE(reopened.output.find("[runtime] entry point returned 00000000\n"), std::string::npos)
      << reopened.output;
  EXPECT_NE(reopened.output.find("[xam] found save \"slot0\"\n"), std::string::npos);
  EXPECT_NE(reopened.output.find("[xam] deleted content \"slot0\"\n"), std::string::npos);
  for (const char* gone : {"slot0", "slot0.xcontent", "slot0.thumbnail.png"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(saves / gone))) << gone;
  }
  EXPECT_TRUE(fs::is_directory(saves));
}

TEST_F(XamSaves, SaveReopenOnAFreshDataFolderFails) {
  Run run = RunToEnd("save_reopen");
  EXPECT_NE(run.output.find("[runtime] entry point returned 00000001\n"), std::string::npos)
      << run.output;
}

// Each run is killed at a random moment of its loop; after every kill the thumbnail is one
// iteration's 2,000 bytes, the record whole and the profile one whole record.
TEST_F(XamSaves, KillingTheSaveLoopLosesNothing) {
  const fs::path thumbnail = Data() / "save" / "loop0.thumbnail.png";
  const fs::path record = Data() / "save" / "loop0.xcontent";
  const fs::path profile = Data() / "profile_settings.bin";
  std::mt19937 random(2026);
  int changed = 0;
  std::string previous;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    test_support::ProgramChild child = Start("save_loop");
    ASSERT_TRUE(child.WaitForOutput("[runtime] calling entry 82182000")) << child.Output();
    if (round == 0) {
      // The first run goes on until it has saved, so that every kill has files to check.
      for (int i = 0; i < 6000 && !(fs::exists(thumbnail) && fs::exists(profile)); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    const long delay_us = std::uniform_int_distribution<long>(0, 60000)(random);
    const struct timespec pause = {delay_us / 1000000, (delay_us % 1000000) * 1000};
    nanosleep(&pause, nullptr);
    kill(child.pid(), SIGKILL);
    child.Wait();
    EXPECT_EQ(child.Signal(), SIGKILL) << child.Output();
    const std::string picture = ReadWholeFile(thumbnail);
    ASSERT_EQ(picture.size(), 2000u);
    EXPECT_EQ(picture.find_first_not_of(picture[0]), std::string::npos);
    EXPECT_EQ(ReadWholeFile(record), Record("loop0"));
    EXPECT_TRUE(IsOneWholeSetting(ReadWholeFile(profile)));
    if (picture != previous) ++changed;
    previous = picture;
  }
  EXPECT_GT(changed, 0) << "the runs did replace the thumbnail";
}

}  // namespace
