/*
 * Prepares the standard descriptors at start and reports invalid arguments on descriptor 2.
 * SetUpConsole leaves its finding in g_console_note for ConsoleNote; that is a plain pointer, so
 * it must be set before other threads run. InvalidParameterHandler takes its own call stack, finds
 * where the program is loaded, and prints callers inside it as offsets, which stay the same
 * wherever the program is loaded. The line is built in a stack buffer.
 */
#include "platform/process.h"

#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

const char* g_console_note = "";
std::atomic<std::int32_t> g_invalid_parameter_reports{0};

constexpr std::int32_t kMaxInvalidParameterReports = 10;
constexpr int kMaxCallers = 8;

// Only EBADF means closed; after another failure the descriptor counts as open and is left alone.
bool DescriptorIsOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Opens /dev/null on exactly this descriptor number; false when that can't be done.
bool ReopenOnDevNull(int fd) {
  const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  if (opened < 0) return false;
  // open returns the lowest free number, which is fd itself when every lower one is in use.
  // SetUpConsole goes upward from 0 for that reason; dup2 covers the case where a lower one stayed
  // closed.
  if (opened == fd) return true;
  const bool moved = dup2(opened, fd) == fd;
  close(opened);
  return moved;
}

// The main program's load bias and the extent of its loaded segments.
struct ProgramImage {
  std::uintptr_t bias = 0;
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;
};

int FindProgramImage(dl_phdr_info* info, std::size_t, void* data) {
  // The first object reported is the program itself.
  auto* image = static_cast<ProgramImage*>(data);
  image->bias = info->dlpi_addr;
  image->low = UINTPTR_MAX;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    // With a bias of 0x5000, a segment at 0x1000 of 0x200 bytes spans 0x6000 up to, but not
    // including, 0x6200.
    const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    image->low = std::min(image->low, start);
    image->high = std::max(image->high, start + segment.p_memsz);
  }
  // Without a loadable segment low and high are both 0, an empty range, so every caller is printed
  // as a plain address.
  if (image->low == UINTPTR_MAX) image->low = 0;
  // A nonzero result ends dl_iterate_phdr before it reaches the shared libraries.
  return 1;
}

}  // namespace

void SetUpConsole() {
  bool output_reopened = false;
  bool failed = false;
  for (int fd = 0; fd <= 2; ++fd) {
    if (DescriptorIsOpen(fd)) continue;
    if (!ReopenOnDevNull(fd)) {
      failed = true;
    } else if (fd != 0) {
      output_reopened = true;
    }
  }
  if (failed) {
    g_console_note =
        "no console, and stdout or stderr couldn't be reopened on its own number: lines may be "
        "missing from this log";
  } else if (output_reopened) {
    g_console_note =
        "no console (stdout or stderr was closed at start, now /dev/null): output goes to this "
        "log only";
  }
}

const char* ConsoleNote() { return g_console_note; }

void InvalidParameterHandler(const wchar_t*, const wchar_t*, const wchar_t*, unsigned int,
                             std::uintptr_t) {
  // fetch_add returns the count before this call: the first ten see 0 to 9 and go on, the eleventh
  // sees 10 and returns.
  if (g_invalid_parameter_reports.fetch_add(1) >= kMaxInvalidParameterReports) return;

  void* frames[kMaxCallers + 1];
  const int count = backtrace(frames, kMaxCallers + 1);
  ProgramImage image;
  dl_iterate_phdr(FindProgramImage, &image);

  static constexpr char kText[] =
      "[crt] the C runtime refused a call (an invalid argument); it failed with an error, as on "
      "POSIX. Called from";
  char line[512];
  const std::size_t room = sizeof line - 1;  // one byte kept for the line feed
  std::size_t length = sizeof kText - 1;
  std::memcpy(line, kText, length);
  for (int i = 1; i < count && length < room; ++i) {  // frame 0 is this handler
    const auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
    const bool in_program = address >= image.low && address < image.high;
    // snprintf keeps the terminator inside room + 1 bytes; the line feed takes its place.
    const int written =
        in_program ? std::snprintf(line + length, room + 1 - length, " exe+0x%llX",
                                   static_cast<unsigned long long>(address - image.bias))
                   : std::snprintf(line + length, room + 1 - length, " %p", frames[i]);
    if (written < 0) break;
    // snprintf returns the length it wanted, not what fitted. At length 505 a 14-character entry
    // gives 519; the loop then ends, and the cut to 511 leaves the last byte for the line feed.
    length += static_cast<std::size_t>(written);
  }
  length = std::min(length, room);
  line[length++] = '\n';
  [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, line, length);
}

void RaiseTimerResolution() {}

}  // namespace platform
