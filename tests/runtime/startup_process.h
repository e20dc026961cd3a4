// Runs a program as a child process for the start-up tests: its own environment changes, an
// optional address-space limit, standard output and standard error kept in files.
#pragma once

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

namespace startup_test {

struct ProgramRun {
  int exit_code = -1;   // -1 when it didn't exit normally (signal or timeout)
  bool timed_out = false;
  std::string output;   // standard output and standard error, interleaved
};

inline std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Runs argv[0] with argv in the output file's folder; `env` values replace the inherited ones, an empty optional removes
// the variable. The limit is in bytes of address space (0: none).
inline ProgramRun RunProgram(const std::vector<std::string>& args,
                             const std::map<std::string, std::optional<std::string>>& env,
                             const std::filesystem::path& output_file, rlim_t address_limit = 0,
                             std::chrono::seconds timeout = std::chrono::seconds(120)) {
  ProgramRun run;
  const pid_t pid = fork();
  if (pid == 0) {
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
    // Started from the test's own folder, so nothing near the build's working folder is found.
    if (chdir(output_file.parent_path().c_str()) != 0) _exit(126);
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
  if (pid < 0) return run;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (true) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      run.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!run.timed_out && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  run.output = ReadWholeFile(output_file);
  return run;
}

}  // namespace startup_test
