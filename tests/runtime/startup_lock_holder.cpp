// Test helper: holds the lock of a data folder the way the program takes it, until its
// standard input closes. Prints "locked" on standard output once it holds the lock, or
// "busy"/"failed" and ends with 1.
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <unistd.h>

#include "platform/folder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <data folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path logs = std::filesystem::path(argv[1]) / "logs";
  std::error_code ignored;
  std::filesystem::create_directories(logs, ignored);
  bool busy = false;
  const platform::FolderLock lock = platform::LockFolder(logs, &busy);
  if (lock == platform::kNoFolderLock) {
    std::printf("%s\n", busy ? "busy" : "failed");
    return 1;
  }
  std::printf("locked\n");
  std::fflush(stdout);
  char byte;
  while (read(0, &byte, 1) > 0) {
  }
  platform::UnlockFolder(lock);
  return 0;
}
