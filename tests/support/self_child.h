#pragma once
// Runs this test program again as a child with some environment variables set (or, with a
// null value, removed), for what is read before main; returns its exit status and everything
// it wrote to standard output and standard error.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"

namespace test_support {

// `filter` selects the child's tests (disabled ones run too, so a child-only test can be
// named DISABLED_ and stays out of the normal run); null lists the tests and runs none.
inline ChildOutput RunSelf(const char* filter, const std::vector<std::pair<const char*, const char*>>& env) {
  int fds[2];
  if (pipe(fds) != 0) return {-1, ""};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    for (const auto& [name, value] : env) value ? setenv(name, value, 1) : unsetenv(name);
    const std::string filterArgument = std::string("--gtest_filter=") + (filter ? filter : "");
    if (filter == nullptr) {
      execl("/proc/self/exe", "child", "--gtest_list_tests", static_cast<char*>(nullptr));
    } else {
      execl("/proc/self/exe", "child", "--gtest_also_run_disabled_tests", filterArgument.c_str(),
            static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  return CollectChild(pid, fds[0], fds[1]);
}

}  // namespace test_support
