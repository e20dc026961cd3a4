#pragma once
// The parent's side of a forked child that reports through a pipe: read everything the child
// wrote until it closes its end, then wait for it.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace test_support {

struct ChildOutput {
  int status = 0;  // as waitpid gives it
  std::string text;
};

// Closes `write_end` (the child's end, still open in the parent), reads `read_end` to its end,
// closes it and waits for `child`.
inline ChildOutput CollectChild(pid_t child, int read_end, int write_end) {
  close(write_end);
  ChildOutput output;
  char buffer[4096];
  ssize_t got;
  while ((got = read(read_end, buffer, sizeof buffer)) > 0) output.text.append(buffer, got);
  close(read_end);
  waitpid(child, &output.status, 0);
  return output;
}

}  // namespace test_support
