// The stand-ins start-up relies on: the program's folder from argv[0], and the toast queue.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "runtime/install/command_line.h"
#include "ui/startup_screens.h"

namespace fs = std::filesystem;

namespace {

class StartupProgramFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vantrel-folder-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path root_;
};

TEST_F(StartupProgramFolder, FolderOnlyFromAPathWithASlash) {
  install::SetProgramPath(nullptr);
  EXPECT_TRUE(install::CommandName().empty());
  install::SetProgramPath("vantrel");
  EXPECT_TRUE(install::CommandName().empty());
  install::SetProgramPath("odd\\name");
  EXPECT_TRUE(install::CommandName().empty());

  install::SetProgramPath((root_ / "bin" / "." / "vantrel").c_str());
  EXPECT_EQ(install::CommandName(), root_ / "bin");
  install::SetProgramPath("./vantrel");
  EXPECT_EQ(install::CommandName(), fs::current_path());
}

TEST_F(StartupProgramFolder, LibFolderOfTheLauncherScriptGivesItsParent) {
  fs::create_directories(root_ / "lib");
  const std::string program = (root_ / "lib" / "vantrel").string();
  install::SetProgramPath(program.c_str());
  EXPECT_EQ(install::CommandName(), root_ / "lib");  // no launcher script beside it
  std::ofstream(root_ / "vantrel.sh") << "#!/bin/sh\n";
  EXPECT_EQ(install::CommandName(), root_);
  install::SetProgramPath(nullptr);
}

TEST(StartupToasts, LineEndsBecomeBlanksAndRepeatsAreDropped) {
  const size_t before = ui::PendingToasts().size();
  ui::ShowToast("first\nline\r", 12);
  ui::ShowToast("first line ", 12);
  ui::ShowToast("second", 5);
  const std::vector<ui::Toast> toasts = ui::PendingToasts();
  ASSERT_EQ(toasts.size(), before + 2);
  EXPECT_EQ(toasts[before].text, "first line ");
  EXPECT_EQ(toasts[before].seconds, 12);
  EXPECT_EQ(toasts[before + 1].text, "second");
}

TEST(StartupToasts, AWithdrawnToastLeavesTheQueueAndMayComeAgain) {
  ui::ShowToast("withdrawn", 3);
  ui::ShowToast("kept", 3);
  ui::WithdrawToast("withdrawn");
  ui::WithdrawToast("never queued");
  auto count = [](const char* text) {
    int n = 0;
    for (const ui::Toast& toast : ui::PendingToasts()) n += toast.text == text;
    return n;
  };
  EXPECT_EQ(count("withdrawn"), 0);
  EXPECT_EQ(count("kept"), 1);
  ui::ShowToast("withdrawn", 3);
  EXPECT_EQ(count("withdrawn"), 1);
}

TEST(StartupShots, EachRequestIsTakenOnce) {
  while (ui::TakeShotRequest()) {
  }
  ui::RequestShot();
  ui::RequestShot();
  EXPECT_TRUE(ui::TakeShotRequest());
  EXPECT_TRUE(ui::TakeShotRequest());
  EXPECT_FALSE(ui::TakeShotRequest());
}

}  // namespace
