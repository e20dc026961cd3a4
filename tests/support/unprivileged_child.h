#pragma once
// Runs a function in a forked child that gives up root (user and group 65534), for the
// folders that deny access: root reads and writes everywhere. Run by another user, the child
// stays that user, whom permission bits bind as well. The function's text comes back through
// a pipe; none when the child couldn't give up root.
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include "tests/support/child_process.h"

namespace test_support {

inline constexpr int kCantDropRoot = 3;

inline std::optional<std::string> RunUnprivileged(const std::function<std::string()>& body) {
  int ends[2];
  if (pipe(ends) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child < 0) {
    close(ends[0]);
    close(ends[1]);
    return std::nullopt;
  }
  if (child == 0) {
    close(ends[0]);
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
      _exit(kCantDropRoot);
    }
    const std::string text = body();
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = write(ends[1], text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  const ChildOutput output = CollectChild(child, ends[0], ends[1]);
  if (!WIFEXITED(output.status) || WEXITSTATUS(output.status) != 0) return std::nullopt;
  return output.text;
}

}  // namespace test_support
