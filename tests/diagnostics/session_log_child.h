/*
 * Runs one scenario of a helper program against a temporary folder and hands back what it wrote. A
 * test makes a TempFolder, may put files under its Logs() first, then calls RunHelper, which
 * spawns the child, waits for it or kills it, and reads its two output files into a ChildRun. The
 * TempFolder deletes everything when it goes out of scope, so it must outlive the checks on the
 * files.
 */
#pragma once

// Runs the session-log helper (or another helper named by a variable) in a child process
// with its own data folder, its console (standard error) captured in a file, and a time limit.

#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace sessiontest {

// A file that can't be opened gives an empty string, the same as an empty file.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sessionlog-XXXXXX").string();
    // mkdtemp puts the real name in place of the X's, so the path is taken from the pattern only
    // afterwards.
    if (!mkdtemp(pattern.data())) std::abort();
    path = pattern;
  }
  ~TempFolder() {
    // With an error code remove_all reports failure without throwing; an exception leaving a
    // destructor would end the test program.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path Logs() const { return path / "data" / "Vantrel Kelvane" / "logs"; }
};

struct ChildRun {
  bool finished = false;  // ended within the time limit
  int exit_code = -1;
  std::string console;
  std::string side;
};

inline ChildRun RunHelper(const TempFolder& folder, const std::string& scenario,
                          const std::vector<std::string>& env_extra = {},
                          std::chrono::seconds limit = std::chrono::seconds(120),
                          const char* helper_variable = "SESSION_LOG_HELPER") {
  const char* helper = std::getenv(helper_variable);
  if (!helper) std::abort();
  const std::string console_path = (folder.path / (scenario + ".console")).string();
  const std::string side_path = (folder.path / (scenario + ".side")).string();

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    // Settings inherited from the shell that runs the tests could change the child's log, so they
    // are dropped; env_extra can set them again.
    if (entry.rfind("DFMNW_", 0) == 0 || entry.rfind("XDG_DATA_HOME=", 0) == 0) continue;
    bool replaced = false;
    for (const std::string& extra : env_extra) {
      // Compares up to and including the '=', so a name that merely begins like another doesn't
      // match. Each extra must therefore contain a '='.
      replaced |= entry.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0;
    }
    if (replaced) continue;
    env.push_back(entry);
  }
  env.push_back("XDG_DATA_HOME=" + (folder.path / "data").string());
  for (const std::string& extra : env_extra) env.push_back(extra);
  std::vector<char*> envp;
  // These pointers lead into the strings of env, which must not grow or change from here until the
  // spawn.
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {helper, scenario, side_path};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, console_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  ChildRun run;
  if (posix_spawn(&pid, helper, &actions, nullptr, argv.data(), envp.data()) != 0) return run;
  posix_spawn_file_actions_destroy(&actions);

  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      run.finished = true;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Collects the killed child. The finished flag stays false, which is how a test sees the
      // time limit.
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A child ended by a signal, abort included, has finished but still gets -1.
  run.exit_code = run.finished && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.console = ReadFile(console_path);
  run.side = ReadFile(side_path);
  return run;
}

// The files of a folder, by name.
inline std::vector<std::string> FileNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  // Directory order is unspecified. This is text order, not order of age.
  std::sort(names.begin(), names.end());
  return names;
}

// Splits text into lines without their line ends.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

}  // namespace sessiontest
