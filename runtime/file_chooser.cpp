/*
 * Asks the player for a file or folder through the first chooser that is available, and turns its
 * reply into an Answer. Ask goes through the portal, zenity and kdialog in that order and moves on
 * only while the answer is kUnavailable. The two commands share one road: their arguments are
 * built from the Request, AskCommand looks for the command on PATH, RunCommand collects its output
 * and exit code, and AnswerFromCommand judges both. AskPortal takes its own road but relies on
 * GlobPatterns and PathFromFileUri from here.
 */
#include "runtime/file_chooser.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

extern char** environ;

namespace file_chooser {

std::optional<std::string> PathFromFileUri(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (uri.size() < kScheme.size()) return std::nullopt;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    const char c = uri[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kScheme[i]) return std::nullopt;
  }
  uri.remove_prefix(kScheme.size());
  const size_t slash = uri.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = uri.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;
  uri.remove_prefix(slash);
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string path;
  path.reserve(uri.size());
  for (size_t i = 0; i < uri.size(); ++i) {
    const char c = uri[i];
    if (c == '?' || c == '#' || c == '\0') return std::nullopt;  // a chooser's file URI has none of them
    if (c != '%') {
      path.push_back(c);
      continue;
    }
    // Both digits must lie inside the URI: with "%4" at the end, i + 2 equals the size and the URI
    // is refused.
    if (i + 2 >= uri.size()) return std::nullopt;
    const int high = hex(uri[i + 1]), low = hex(uri[i + 2]);
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
    // "%2F" has high 2 and low 15, so 2 << 4 | 15 gives 47, the byte '/'. Bytes above 127 are
    // passed on without any check of their encoding.
    path.push_back(static_cast<char>(high << 4 | low));
    i += 2;
  }
  return path;
}

std::vector<std::string> GlobPatterns(std::string_view pattern) {
  std::vector<std::string> globs;
  while (!pattern.empty()) {
    const size_t semicolon = pattern.find(';');
    const std::string_view one = pattern.substr(0, semicolon);
    // Empty pieces are dropped, so "iso;;png" still gives two globs. Without a semicolon, substr
    // takes the whole rest.
    if (!one.empty()) globs.push_back(one == "*" ? std::string("*") : "*." + std::string(one));
    if (semicolon == std::string_view::npos) break;
    pattern.remove_prefix(semicolon + 1);
  }
  return globs;
}

Answer AnswerFromCommand(std::string_view command, int exit_code, std::string_view output) {
  Answer answer;
  // Both commands exit with 1 when the player closes or cancels the dialog, so this is an answer
  // and not a failure.
  if (exit_code == 1) {
    answer.kind = Answer::kCancelled;
    return answer;
  }
  if (exit_code != 0) {
    answer.kind = Answer::kFailed;
    answer.error = fmt::format("{} ended with code {}", command, exit_code);
    return answer;
  }
  // Only one line break is taken off, the one the command adds itself. "/a/b\n" becomes "/a/b",
  // while a name that ends in a line break still holds one and is refused below.
  if (!output.empty() && output.back() == '\n') output.remove_suffix(1);
  if (output.find('\n') != std::string_view::npos) {
    // The answer is one line: a name holding a line break can't come back whole.
    answer.kind = Answer::kFailed;
    answer.error = fmt::format("the name picked in {} holds a line break, which {} can't pass on", command, command);
    return answer;
  }
  if (output.empty()) {
    answer.kind = Answer::kFailed;
    answer.error = fmt::format("{} named no file", command);
    return answer;
  }
  answer.kind = Answer::kPicked;
  answer.path = std::string(output);
  return answer;
}

namespace {

// Whether a command is on PATH.
bool OnPath(const char* command) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view rest = path;
  while (true) {
    const size_t colon = rest.find(':');
    const std::string folder(rest.substr(0, colon));
    // An empty entry in PATH stands for the current folder, as it does for a shell.
    const std::string file = (folder.empty() ? std::string(".") : folder) + "/" + command;
    if (access(file.c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

// Runs the command with its standard output read to its end; false when it couldn't start.
bool RunCommand(const std::vector<std::string>& arguments, int* exit_code, std::string* output) {
  int pipe_ends[2];
  // O_CLOEXEC keeps both ends out of programs started meanwhile by other threads; a stray copy of
  // the write end would hold back the end of the output. The copy that dup2 makes as descriptor 1
  // doesn't carry the flag, so the child keeps it.
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
  std::vector<char*> argv;
  // The pointers lead into the caller's strings, which must stay unchanged until the spawn
  // returns.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Our copy of the write end has to go before the reading starts, or read would never report the
  // end of the output.
  close(pipe_ends[1]);
  if (spawned != 0) {
    close(pipe_ends[0]);
    return false;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(pipe_ends[0], buffer, sizeof buffer);
    if (got > 0) {
      output->append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipe_ends[0]);
  // The child is waited for only after its output is drained, since a full pipe would block it.
  // Death by a signal becomes 128 plus its number: signal 15 gives 143, which AnswerFromCommand
  // reports as a failure.
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return true;
}

// Looking on PATH first tells a command that isn't installed (kUnavailable, so Ask goes on) from
// one that is there but doesn't start (kFailed, so Ask stops).
Answer AskCommand(const char* command, const std::vector<std::string>& arguments) {
  if (!OnPath(command)) return Answer{};
  int exit_code = 0;
  std::string output;
  if (!RunCommand(arguments, &exit_code, &output)) {
    Answer answer;
    answer.kind = Answer::kFailed;
    answer.error = fmt::format("{} couldn't be started", command);
    return answer;
  }
  return AnswerFromCommand(command, exit_code, output);
}

}  // namespace

Answer AskZenity(const Request& request) {
  std::vector<std::string> arguments = {"zenity", "--file-selection", "--title=" + request.title};
  if (request.folder) arguments.push_back("--directory");
  if (!request.location.empty()) {
    const bool ends_in_slash = request.location.back() == '/';
    // The closing slash makes zenity open the folder itself; without it, the last part would be
    // taken as a name to preselect in the parent folder.
    arguments.push_back("--filename=" + request.location + (ends_in_slash ? "" : "/"));
  }
  for (const auto& [name, pattern] : request.filters) {
    // The name "Images" with "png;jpg" gives "--file-filter=Images | *.png *.jpg".
    std::string filter = "--file-filter=" + name + " |";
    for (const std::string& glob : GlobPatterns(pattern)) filter += " " + glob;
    arguments.push_back(filter);
  }
  return AskCommand("zenity", arguments);
}

Answer AskKdialog(const Request& request) {
  const std::string start = request.location.empty() ? std::string(".") : request.location;
  std::vector<std::string> arguments = {"kdialog", "--title", request.title};
  if (request.folder) {
    arguments.insert(arguments.end(), {"--getexistingdirectory", start});
  } else {
    std::string filters;
    for (const auto& [name, pattern] : request.filters) {
      if (!filters.empty()) filters += "\n";
      std::string globs;
      for (const std::string& glob : GlobPatterns(pattern)) globs += (globs.empty() ? "" : " ") + glob;
      // kdialog wants the globs before the name and one filter per line: "*.png *.jpg|Images".
      filters += globs + "|" + name;
    }
    arguments.insert(arguments.end(), {"--getopenfilename", start});
    if (!filters.empty()) arguments.push_back(filters);
  }
  return AskCommand("kdialog", arguments);
}

Answer Ask(const Request& request) {
  for (Answer (*ask)(const Request&) : {&AskPortal, &AskZenity, &AskKdialog}) {
    Answer answer = ask(request);
    // A cancel or a failure ends the search as well, so the player never gets a second dialog
    // after closing the first.
    if (answer.kind != Answer::kUnavailable) return answer;
  }
  Answer answer;
  answer.kind = Answer::kFailed;
  answer.error = "no file chooser: no desktop portal answers on the session bus, and neither zenity nor kdialog is installed";
  return answer;
}

}  // namespace file_chooser
