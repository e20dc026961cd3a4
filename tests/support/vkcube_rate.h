#pragma once
// vkcube's frame rate on a private X server at 1280x720 with MAILBOX (--present_mode 1): the
// outside reference of the benchmarks that present. Its rate comes from the difference of two
// runs of different frame counts, which leaves its start-up out. Time it in the same run as
// what it is compared with.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "tests/support/xvfb_server.h"

namespace test_support {

// Seconds vkcube takes for `frames` frames on the display; -1 when it didn't run.
inline double VkcubeSeconds(const XvfbServer& server, int frames) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("DISPLAY", server.Display().c_str(), 1);
    const std::string count = std::to_string(frames);
    execlp("vkcube", "vkcube", "--width", "1280", "--height", "720", "--present_mode", "1", "--c", count.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Frames a second; 0 when vkcube didn't run.
inline double VkcubeFps(const XvfbServer& server) {
  const double few = VkcubeSeconds(server, 200), many = VkcubeSeconds(server, 1200);
  return few > 0 && many > few ? 1000 / (many - few) : 0;
}

}  // namespace test_support
