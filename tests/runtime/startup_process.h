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

#include "tests/support/program_child.h"

namespace startup_test {

struct ProgramRun {
  int exit_code = -1;   // -1 when it didn't exit normally (signal or timeout)
  bool timed_out = false;
  std::string output;   // standard output and standard error, interleaved
};

using test_support::ReadWholeFile;

// Runs argv[0] with argv in the output file's folder; `env` values replace the inherited ones, an empty optional removes
// the variable. The limit is in bytes of address space (0: none). A game that runs until it is
// told to quit gets SIGTERM once `quit_at` (when not empty) shows in its output.
inline ProgramRun RunProgram(const std::vector<std::string>& args,
                             const std::map<std::string, std::optional<std::string>>& env,
                             const std::filesystem::path& output_file, rlim_t address_limit = 0,
                             std::chrono::seconds timeout = std::chrono::seconds(120),
                             const std::string& quit_at = {}) {
  ProgramRun run;
  // Started from the test's own folder, so nothing near the build's working folder is found.
  const pid_t pid =
      test_support::StartProgram(args, env, output_file, output_file.parent_path(), address_limit);
  if (pid < 0) return run;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  bool told_to_quit = false;
  while (true) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (!quit_at.empty() && !told_to_quit && ReadWholeFile(output_file).find(quit_at) != std::string::npos) {
      kill(pid, SIGTERM);
      told_to_quit = true;
    }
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
