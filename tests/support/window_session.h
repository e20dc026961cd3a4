#pragma once
// For a test program that starts video output itself: a private X server exported to this
// process and a data folder of its own, and the check that the validation layer, which writes
// to standard output, said nothing while that output was captured.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/xvfb_server.h"

namespace test_support {

class WindowSession {
 public:
  WindowSession() {
    if (!server_.Started()) return;
    server_.Export();
    char pattern[] = "/tmp/vantrel-window-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    data_ = pattern;
    setenv("XDG_DATA_HOME", data_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", data_.c_str(), 1);
  }
  ~WindowSession() {
    std::error_code error;
    if (!data_.empty()) std::filesystem::remove_all(data_, error);
  }
  WindowSession(const WindowSession&) = delete;
  WindowSession& operator=(const WindowSession&) = delete;

  bool Started() const { return !data_.empty(); }

 private:
  XvfbServer server_;
  std::string data_;
};

// Ends a capture of standard output begun before video start-up. The failures of the checks
// made meanwhile went to it too, so it is passed on to standard error.
inline void ExpectNoValidationErrors() {
  const std::string output = testing::internal::GetCapturedStdout();
  std::fputs(output.c_str(), stderr);
  EXPECT_EQ(output.find("Validation Error"), std::string::npos);
}

}  // namespace test_support
