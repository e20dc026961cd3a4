#pragma once
// Starts a built program as a child process for end-to-end tests: its own environment
// changes, an optional address-space limit, a working folder, standard input from /dev/null,
// standard output and standard error into one file.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

inline std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Runs args[0] with args; `env` values replace the inherited ones, an empty optional removes
// the variable; the limit is in bytes of address space (0: none). Returns the child's pid
// (-1 when it couldn't be forked); a child that can't set itself up exits with 126, one that
// can't run the program with 127.
inline pid_t StartProgram(const std::vector<std::string>& args,
                          const std::map<std::string, std::optional<std::string>>& env,
                          const std::filesystem::path& output_file,
                          const std::filesystem::path& working_folder, rlim_t address_limit = 0) {
  // Emptied before the fork so a caller reading it at once never sees an earlier run's text.
  const std::filesystem::path out_path = output_file.is_absolute() ? output_file : working_folder / output_file;
  if (const int old = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600); old >= 0) close(old);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  for (const auto& [name, value] : env) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  if (address_limit != 0) {
    struct rlimit limit = {address_limit, address_limit};
    setrlimit(RLIMIT_AS, &limit);
  }
  if (chdir(working_folder.c_str()) != 0) _exit(126);
  const int out = open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int in = open("/dev/null", O_RDONLY);
  if (out < 0 || in < 0) _exit(126);
  dup2(in, 0);
  dup2(out, 1);
  dup2(out, 2);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

// The environment of a headless run of the program: its data and cache folders under `root`,
// no game folder, stub continuation or tracing inherited.
inline std::map<std::string, std::optional<std::string>> HeadlessEnv(const std::filesystem::path& root) {
  return {
      {"XDG_DATA_HOME", (root / "data").string()},
      {"XDG_CACHE_HOME", (root / "cache").string()},
      {"DFMNW_HEADLESS", "1"},
      {"DFMNW_GAME_DIR", std::nullopt},
      {"DFMNW_STUB_CONTINUE", std::nullopt},
      {"DFMNW_TRACE", std::nullopt},
  };
}

// One run of a program as a child process, waited on by what it writes.
class ProgramChild {
 public:
  ProgramChild(const std::vector<std::string>& args, const std::map<std::string, std::optional<std::string>>& env,
        const std::filesystem::path& output, const std::filesystem::path& cwd)
      : output_(output) {
    pid_ = test_support::StartProgram(args, env, output, cwd);
  }
  pid_t pid() const { return pid_; }
  std::string Output() const { return ReadWholeFile(output_); }
  // Waits (generously) for a text in the output; false when the child ended first.
  bool WaitForOutput(const std::string& text) {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60); std::chrono::steady_clock::now() < end;) {
      if (Output().find(text) != std::string::npos) return true;
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        return Output().find(text) != std::string::npos;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // The exit code, or -1 for a signal or a child that had to be killed after 120 s.
  int Wait() {
    if (!status_) {
      for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);;) {
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
          status_ = status;
          break;
        }
        if (std::chrono::steady_clock::now() > end) {
          kill(pid_, SIGKILL);
          waitpid(pid_, &status, 0);
          return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
  }
  // The signal that ended the child (once Wait has returned), or 0.
  int Signal() const { return status_ && WIFSIGNALED(*status_) ? WTERMSIG(*status_) : 0; }

 private:
  std::filesystem::path output_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace test_support
