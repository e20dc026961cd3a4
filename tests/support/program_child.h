#pragma once
// Starts a built program as a child process for end-to-end tests: its own environment
// changes, an optional address-space limit, a working folder, standard input from /dev/null,
// standard output and standard error into one file.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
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

}  // namespace test_support
