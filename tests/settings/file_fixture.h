// A settings store with its data folder in a temporary folder.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "settings_fixture.h"

namespace settings_test {

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The search goes on after the inserted text, so a replacement that contains `from` isn't replaced
// again. `from` must not be empty: an empty string matches at every position and the loop wouldn't
// end.
inline std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

class SettingsFileTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    // mkdtemp writes the folder's real name over the X's, so this has to be a writable array, not
    // a pointer to a literal.
    char pattern[] = "/tmp/vantrel-settings-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    temp_ = pattern;
    setenv("XDG_DATA_HOME", temp_.c_str(), 1);
    folder_ = temp_ / "Vantrel Kelvane";
    std::filesystem::create_directories(folder_);
    path_ = folder_ / "settings.toml";
  }
  void TearDown() override {
    unsetenv("XDG_DATA_HOME");
    std::error_code error;
    // The overload with an error code doesn't throw, so a cleanup that fails still lets the base
    // class tear down.
    std::filesystem::remove_all(temp_, error);
    SettingsTest::TearDown();
  }
  std::filesystem::path temp_, folder_, path_;
};

}  // namespace settings_test
