#pragma once
// Checks that each text appears in the output after the one before it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace test_support {

inline void ExpectInOrder(const std::string& output, const std::vector<std::string>& texts) {
  size_t at = 0;
  for (const std::string& text : texts) {
    const size_t found = output.find(text, at);
    ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << text << "\n" << output;
    at = found + text.size();
  }
}

}  // namespace test_support
