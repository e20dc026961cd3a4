// A fresh settings store for each test, with no override variables in the environment.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/descriptor.h"
#include "settings/testing.h"

namespace settings_test {

inline void ClearOverrideVariables() {
  for (std::size_t i = 0; i < settings::kSettingCount; ++i) {
    const char* name = settings::Get(static_cast<settings::Id>(i)).env_var;
    if (name != nullptr) unsetenv(name);
  }
}

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearOverrideVariables();
    settings::ResetForTesting();
  }
  void TearDown() override {
    ClearOverrideVariables();
    settings::ResetForTesting();
  }
};

// Splits captured standard error into lines (without their line feeds).
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace settings_test
