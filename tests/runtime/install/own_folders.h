// A test's own home, data, cache and config folders: the variables point into one temporary
// folder that an unprivileged child may enter too, made in the build folder, as the rules
// refuse a temporary folder kept in memory. Portable mode and the program's path are put back
// to none afterwards.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/install/install_location.h"
#include "runtime/install/path_rules.h"
#include "runtime/paths.h"
#include "tests/runtime/install/install_test_util.h"
#include "tests/support/scoped_env.h"

namespace install_test {

// The build folder, else the system's temporary folder.
inline fs::path DiskFolder() {
  const char* dir = std::getenv("VANTREL_BINARY_DIR");
  return dir != nullptr ? fs::path(dir) : fs::temp_directory_path();
}

class OwnFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::chmod(temp_.path().c_str(), 0755), 0);
    root_ = install::ComparablePath(temp_.path());
    home_ = root_ / "home";
    for (const auto& [name, folder] : {std::pair{"HOME", home_}, {"XDG_DATA_HOME", root_ / "data"},
                                       {"XDG_CACHE_HOME", root_ / "cache"},
                                       {"XDG_CONFIG_HOME", root_ / "config"}}) {
      fs::create_directories(folder);
      env_.push_back(std::make_unique<test_support::ScopedEnv>(name, folder.c_str()));
    }
    install::SetProgramPath(nullptr);
    paths::Portable({});
  }
  void TearDown() override {
    install::SetProgramPath(nullptr);
    paths::Portable({});
  }

  // The program file in folder (made with it), its path recorded, portable mode decided.
  void StartProgramIn(const fs::path& folder, bool portable) {
    fs::create_directories(folder);
    WriteText(folder / "vantrel", "");
    if (portable) WriteText(folder / paths::kPortableMarker, "");
    install::SetProgramPath((folder / "vantrel").c_str());
    paths::Portable(install::ProgramFolder());
  }

  TempFolder temp_{DiskFolder()};
  fs::path root_;  // the temporary folder in comparable form
  fs::path home_;

 private:
  std::vector<std::unique_ptr<test_support::ScopedEnv>> env_;
};

}  // namespace install_test
