#pragma once
// Captures what is written to standard error for one scope; Take gives the text written
// since the last Take and goes on capturing.
#include <gtest/gtest.h>

#include <string>

namespace test_support {

class StderrCapture {
 public:
  StderrCapture() { testing::internal::CaptureStderr(); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  ~StderrCapture() { testing::internal::GetCapturedStderr(); }
  std::string Take() {
    std::string text = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    return text;
  }
};

}  // namespace test_support
