#pragma once
// A private X server for window and GPU tests: Xvfb picks a free display number itself and
// writes it to a pipe, so tests run in parallel without fixed numbers (xvfb-run's display lock
// collides under parallel ctest). The server is stopped by its pid.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>

namespace test_support {

class XvfbServer {
 public:
  // `screen` as Xvfb's -screen takes it: width x height x depth.
  explicit XvfbServer(const std::string& screen = "1920x1080x24") {
    char pattern[] = "/tmp/vantrel-xdg-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    runtime_dir_ = pattern;
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const int quiet = open("/dev/null", O_RDWR);
      dup2(quiet, 0);
      dup2(quiet, 1);
      dup2(quiet, 2);
      signal(SIGINT, SIG_DFL);
      signal(SIGTERM, SIG_DFL);
      // A test that dies without its destructors still takes its server with it.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
             "-nolisten", "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }

  ~XvfbServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    std::error_code error;
    if (!runtime_dir_.empty()) std::filesystem::remove_all(runtime_dir_, error);
  }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool Started() const { return !display_.empty(); }
  // ":N".
  const std::string& Display() const { return display_; }
  const std::string& RuntimeDir() const { return runtime_dir_; }

  // DISPLAY and a private XDG_RUNTIME_DIR, for a child's environment.
  std::map<std::string, std::optional<std::string>> Environment() const {
    return {{"DISPLAY", display_}, {"XDG_RUNTIME_DIR", runtime_dir_}, {"WAYLAND_DISPLAY", std::nullopt}};
  }
  // The same for this process (before SDL starts).
  void Export() const {
    setenv("DISPLAY", display_.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string runtime_dir_;
};

}  // namespace test_support
