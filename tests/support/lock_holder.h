/*
 * Forks and execs a helper with the folder as its argument, its standard input and output piped to
 * the parent. The constructor blocks until the helper's first line or end of file, so the answer
 * is settled once it returns. Release, which the destructor also runs, ends the helper's input and
 * reaps it.
 */
#pragma once
// Another process holding a data folder's lock the way a second copy of the program would
// (tests/runtime/startup_lock_holder), until it is released.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace test_support {

inline std::filesystem::path LockHolderPath() {
  if (const char* helper = std::getenv("VANTREL_LOCK_HOLDER")) return helper;
  const char* binary_dir = std::getenv("VANTREL_BINARY_DIR");
  return std::filesystem::path(binary_dir != nullptr ? binary_dir : ".") / "tests" / "runtime" /
         "startup_lock_holder";
}

// Another process holding a data folder's lock until it is released.
class LockHolder {
 public:
  explicit LockHolder(const std::filesystem::path& data_folder) {
    int to_child[2];
    int from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      // Left open, this copy of the write end would keep the helper from ever seeing end of file
      // on its input.
      close(to_child[1]);
      close(from_child[0]);
      const std::string helper = LockHolderPath().string();
      const std::string folder = data_folder.string();
      execl(helper.c_str(), helper.c_str(), folder.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(to_child[0]);
    // With this copy closed, a helper that exits silently, or a failed exec, gives an empty answer
    // instead of a hang.
    close(from_child[1]);
    input_ = to_child[1];
    char line[16] = {};
    size_t got = 0;
    // Keeps at most 15 bytes and drops the newline: "locked\n" leaves got at 6.
    while (got < sizeof(line) - 1) {
      const ssize_t n = read(from_child[0], line + got, 1);
      if (n <= 0 || line[got] == '\n') break;
      ++got;
    }
    close(from_child[0]);
    answer_.assign(line, got);
  }
  ~LockHolder() { Release(); }

  bool Locked() const { return answer_ == "locked"; }
  const std::string& Answer() const { return answer_; }

  void Release() {
    if (input_ >= 0) close(input_);
    // The resets make a second call do nothing.
    input_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  std::string answer_;
};

}  // namespace test_support
