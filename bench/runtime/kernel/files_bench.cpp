// The file imports against the host calls they stand on, in the same run: NtReadFile of 64 MiB
// from a cached file into guest memory against pread into a malloc'd buffer; NtCreateFile +
// NtClose of a file spelt exactly against open + close of its host path; the same spelt in the
// wrong letter case in a folder of 10,000 entries against one readdir pass over it; and
// NtQueryDirectoryFile over that folder, per entry, against readdir plus one stat per entry.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/kernel/game_files_root.h"
#include "runtime/kernel/imports_files.h"
#include "runtime/kernel/imports_wait.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/runtime_heaps.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kReadBytes = 64u << 20;
constexpr uint32_t kGuestBuffer = 0x20000000;  // ordinary guest memory
constexpr uint32_t kRecords = 0x1F000000;
constexpr int kEntries = 10000;

volatile uint64_t g_sink;

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The best of `rounds` of each, alternating, in seconds per call of `per_round` calls.
template <typename Import, typename Reference>
std::pair<double, double> Race(int rounds, int per_round, Import import, Reference reference) {
  double best_import = 1e30, best_reference = 1e30;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    for (int i = 0; i < per_round; ++i) import();
    best_import = std::min(best_import, Seconds(start) / per_round);
    start = Clock::now();
    for (int i = 0; i < per_round; ++i) reference();
    best_reference = std::min(best_reference, Seconds(start) / per_round);
  }
  return {best_import, best_reference};
}

uint8_t* Host(uint32_t address) { return kernel::HostAddress(address); }

// Object attributes for `path` at kRecords, with the handle out, IO status and the text.
void StorePath(const std::string& path) {
  uint8_t* records = Host(kRecords);
  std::memcpy(records + 0x100, path.data(), path.size());
  kernel::StoreBig16(records + 0x20, static_cast<uint16_t>(path.size()));
  kernel::StoreBig32(records + 0x24, kRecords + 0x100);
  kernel::StoreBig32(records + 0x10, 0);
  kernel::StoreBig32(records + 0x14, kRecords + 0x20);
}

uint32_t OpenAndClose() {
  uint8_t* records = Host(kRecords);
  const uint32_t status = kernel::NtCreateFile(records, 0x80000000, records + 0x10, records + 8,
                                               nullptr, 0, 0, kernel::kFileOpen, 0x20);
  if (status == 0) kernel::CloseGuestHandle(kernel::LoadBig32(records));
  return status;
}

// One readdir pass over a folder: the entries seen.
size_t ReaddirPass(const fs::path& folder, bool stat_each) {
  DIR* dir = opendir(folder.c_str());
  size_t count = 0;
  const int dir_fd = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    if (stat_each) {
      struct stat status;
      fstatat(dir_fd, entry->d_name, &status, 0);
      g_sink = static_cast<uint64_t>(status.st_size);
    }
    ++count;
  }
  closedir(dir);
  return count;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/vantrel-files-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const fs::path root = pattern;
  setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
  const fs::path game = root / "game";
  fs::create_directories(game / "DFM");
  fs::create_directories(game / "BIG");
  kernel::SetGameFilesRoot(game);
  kernel::InitRuntimeHeaps();
  // The open lines go nowhere while the calls are timed; the figures go to standard output.
  const int saved_stderr = dup(2);
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);

  // Reads: a cached 64 MiB file.
  {
    std::vector<char> bytes(kReadBytes, 'r');
    std::ofstream(game / "DFM" / "BIG.BIN", std::ios::binary).write(bytes.data(), kReadBytes);
  }
  StorePath("game:\\DFM\\BIG.BIN");
  uint8_t* records = Host(kRecords);
  dup2(null_fd, 2);
  kernel::NtCreateFile(records, 0x80000000, records + 0x10, records + 8, nullptr, 0, 0,
                       kernel::kFileOpen, 0x20);
  dup2(saved_stderr, 2);
  const uint32_t file = kernel::LoadBig32(records);
  auto* malloced = static_cast<uint8_t*>(std::malloc(kReadBytes));
  std::memset(malloced, 0, kReadBytes);
  std::memset(Host(kGuestBuffer), 0, kReadBytes);
  const int host_fd = open((game / "DFM" / "BIG.BIN").c_str(), O_RDONLY | O_CLOEXEC);
  kernel::StoreBig64(records + 0x40, 0);
  auto [read_import, read_reference] = Race(
      12, 1,
      [&] {
        g_sink = kernel::NtReadFile(file, 0, 0, 0, records + 8, Host(kGuestBuffer), kReadBytes,
                                    records + 0x40);
      },
      [&] {
        size_t done = 0;
        while (done < kReadBytes) done += static_cast<size_t>(pread(host_fd, malloced + done, kReadBytes - done, done));
        g_sink = done;
      });
  std::printf("NtReadFile of 64 MiB into guest memory: %.2f GB/s, pread into malloc'd memory %.2f GB/s, "
              "ratio %.2fx (goal >= 0.95x)\n",
              kReadBytes / read_import / 1e9, kReadBytes / read_reference / 1e9, read_reference / read_import);
  close(host_fd);
  std::free(malloced);
  kernel::CloseGuestHandle(file);

  // Opens spelt exactly.
  std::ofstream(game / "DFM" / "ZDIR.BIN") << "zdir";
  StorePath("game:\\DFM\\ZDIR.BIN");
  const std::string exact_host = (game / "DFM" / "ZDIR.BIN").string();
  dup2(null_fd, 2);
  auto [open_import, open_reference] = Race(
      7, 20000, [] { g_sink = OpenAndClose(); },
      [&] { close(open(exact_host.c_str(), O_RDONLY | O_CLOEXEC)); });
  dup2(saved_stderr, 2);
  std::printf("NtCreateFile + NtClose spelt exactly: %.2f us, open + close %.2f us, ratio %.2fx "
              "(goal <= 4x)\n",
              open_import * 1e6, open_reference * 1e6, open_import / open_reference);

  // A folder of 10,000 entries, the one looked for spelt in the wrong case.
  for (int i = 0; i < kEntries - 1; ++i) {
    std::ofstream(game / "BIG" / ("Entry" + std::to_string(i) + ".Bin")) << i;
  }
  std::ofstream(game / "BIG" / "Target.Bin") << "target";
  StorePath("game:\\big\\tARGET.bIN");
  dup2(null_fd, 2);
  if (OpenAndClose() != 0) return 2;
  auto [case_import, case_reference] = Race(
      7, 50, [] { g_sink = OpenAndClose(); }, [&] { g_sink = ReaddirPass(game / "BIG", false); });
  dup2(saved_stderr, 2);
  std::printf("NtCreateFile + NtClose in the wrong case among 10,000 entries: %.0f us, one readdir "
              "pass %.0f us, ratio %.2fx (goal <= 1.5x)\n",
              case_import * 1e6, case_reference * 1e6, case_import / case_reference);

  // The listing of that folder, per entry.
  StorePath("game:\\BIG");
  dup2(null_fd, 2);
  kernel::NtCreateFile(records, 0x80000000, records + 0x10, records + 8, nullptr, 0, 0,
                       kernel::kFileOpen, 0x1);
  dup2(saved_stderr, 2);
  const uint32_t folder = kernel::LoadBig32(records);
  size_t listed = 0;
  auto [list_import, list_reference] = Race(
      7, 1,
      [&] {
        listed = 0;
        uint32_t restart = 1;
        while (kernel::NtQueryDirectoryFile(folder, 0, 0, 0, records + 8, records + 0x200, 0x200,
                                            nullptr, restart) == 0) {
          restart = 0;
          ++listed;
        }
      },
      [&] { g_sink = ReaddirPass(game / "BIG", true); });
  std::printf("NtQueryDirectoryFile over 10,000 entries: %.2f us an entry, readdir + stat %.2f us, "
              "ratio %.2fx (goal <= 2x)\n",
              list_import / kEntries * 1e6, list_reference / kEntries * 1e6, list_import / list_reference);
  if (listed != static_cast<size_t>(kEntries)) std::printf("listed %zu entries, not %d\n", listed, kEntries);
  kernel::CloseGuestHandle(folder);

  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
