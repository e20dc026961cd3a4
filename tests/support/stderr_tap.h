#pragma once
// Sends this process's standard error to a temporary file while it lives, so a test can read
// what another thread has printed so far (gtest's capture can only be read at its end).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace test_support {

class StderrTap {
 public:
  StderrTap() {
    char path[] = "/tmp/stderr_tap_XXXXXX";
    file_ = mkstemp(path);
    path_ = path;
    std::fflush(stderr);
    saved_ = dup(2);
    dup2(file_, 2);
  }
  ~StderrTap() {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    close(file_);
    unlink(path_.c_str());
  }
  StderrTap(const StderrTap&) = delete;
  StderrTap& operator=(const StderrTap&) = delete;

  std::string Text() const {
    std::fflush(stderr);
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
      const ssize_t got = pread(file_, buffer, sizeof buffer, at);
      if (got <= 0) break;
      text.append(buffer, static_cast<size_t>(got));
      at += got;
    }
    return text;
  }
  size_t Count(const std::string& needle) const {
    const std::string text = Text();
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }

 private:
  int file_ = -1;
  int saved_ = -1;
  std::string path_;
};

}  // namespace test_support
