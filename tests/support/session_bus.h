#pragma once
// A private session bus for the file dialog tests (dbus-daemon with a configuration of its
// own: no service folders, so nothing is started on demand), and the tests' fake file chooser
// portal on it (tests/support/fake_file_portal.cpp, its program named by VANTREL_FAKE_PORTAL).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace test_support {

// Runs argv with `bus` as DBUS_SESSION_BUS_ADDRESS; the child's pid. Everything the child needs
// is made before the fork: the test process has threads.
inline pid_t StartOnBus(const std::vector<std::string>& args, const std::string& bus) {
  std::vector<std::string> env_text;
  for (char** each = environ; *each != nullptr; ++each) {
    if (std::string_view(*each).rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0) env_text.emplace_back(*each);
  }
  env_text.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
  std::vector<char*> envp, argv;
  for (std::string& text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return child;
}

inline void StopChild(pid_t child) {
  if (child <= 0) return;
  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
}

// Whether the file appears before the child ends (a generous bound).
inline bool WaitForFile(const std::filesystem::path& file, pid_t child) {
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60); std::chrono::steady_clock::now() < end;) {
    if (std::filesystem::exists(file)) return true;
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) return std::filesystem::exists(file);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

class PrivateSessionBus {
 public:
  // Starts dbus-daemon listening in `folder`; check Started().
  explicit PrivateSessionBus(const std::filesystem::path& folder) {
    const std::filesystem::path socket = folder / "bus";
    address_ = "unix:path=" + socket.string();
    const std::filesystem::path config = folder / "session.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>"
                          << address_
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";
    daemon_ = StartOnBus({"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + config.string()}, "");
    started_ = WaitForFile(socket, daemon_);
  }
  ~PrivateSessionBus() { StopChild(daemon_); }
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  bool Started() const { return started_; }
  const std::string& Address() const { return address_; }

 private:
  std::string address_;
  pid_t daemon_ = -1;
  bool started_ = false;
};

// The fake portal on a bus with its answers, one a call; its log of the calls it took.
class FakePortal {
 public:
  FakePortal(const PrivateSessionBus& bus, const std::filesystem::path& folder, const std::vector<std::string>& answers)
      : log_(folder / "portal-calls.txt") {
    const char* program = std::getenv("VANTREL_FAKE_PORTAL");
    const std::filesystem::path ready = folder / "portal-ready";
    std::vector<std::string> args = {program != nullptr ? program : "fake_file_portal", ready.string(), log_.string()};
    args.insert(args.end(), answers.begin(), answers.end());
    child_ = StartOnBus(args, bus.Address());
    ready_ = WaitForFile(ready, child_);
  }
  ~FakePortal() { StopChild(child_); }
  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;

  bool Ready() const { return ready_; }
  std::string Calls() const {
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::filesystem::path log_;
  pid_t child_ = -1;
  bool ready_ = false;
};

}  // namespace test_support
