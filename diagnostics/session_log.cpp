#include "diagnostics/session_log.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "diagnostics/thread_registry.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "runtime/build_info.h"
#include "runtime/paths.h"

namespace diag {
namespace {

// ---------------------------------------------------------------------------------------

constexpr std::size_t kInputSize = 16384;
constexpr std::size_t kStampMax = 12;
constexpr std::size_t kStampedSize = kInputSize * (1 + kStampMax);
constexpr std::size_t kMaxSystemWrite = std::size_t{1} << 30;
constexpr int kDrainChecks = 250;
constexpr char kCapNotice[] =
    "\n[log] this session's log reached its size cap (DFMNW_LOG_MAX_KB): later output is "
    "not saved here; crash and hang reports still get the last lines\n";
static_assert(sizeof(kCapNotice) - 1 == 147);

// Process-wide log state. Descriptors are atomics because direct writes and the drain read
// them from other threads while the pump may change them.
struct LogState {
  std::atomic<int> pipe{-1};
  std::atomic<int> console{-1};
  std::atomic<int> file{-1};
  std::atomic<int> kept_file{-1};
  std::atomic<bool> piped{false};  // standard error went into the pipe
  std::uint64_t cap = kDefaultLogCapBytes;
  std::uint64_t written = 0;
  std::atomic<bool> file_made{false};
  std::atomic<bool> reached_cap{false};
  std::atomic<bool> pump_started{false};
  std::atomic<bool> pump_ended{false};
  std::atomic<bool> switched_off{false};  // DFMNW_SESSION_LOG=0
  std::atomic<bool> own_log_named{false};  // the session's name is its log file's
  std::atomic<std::uint64_t> chunks{0};
  std::atomic<std::uint8_t> busy{0};
  int pump_delay_ms = 0;  // test hook: the pump waits this long before each read
};

LogState g_log;
LogRing g_ring;
char g_session_name[64];
char g_input[kInputSize];
char g_stamped[kStampedSize];
char g_stamp[32];
thread_local bool t_on_pump = false;

// Writes all bytes with system writes of at most 1 GiB, stopping at an error or a write of
// nothing. True when everything went out.
bool WriteAll(int fd, const char* bytes, std::size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, bytes, std::min(length, kMaxSystemWrite));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// Moves a descriptor above 2 (closing the low one), so that the log never holds standard
// input, output or error. -1 when no copy can be made.
int KeepAboveStandard(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return high;
}

// The Linux counterpart of the 1 MiB pipe buffer, within the system's limit.
void SizePipe(int fd) {
  long size = 1 << 20;
  if (std::FILE* limit = std::fopen("/proc/sys/fs/pipe-max-size", "re")) {
    long max = 0;
    if (std::fscanf(limit, "%ld", &max) == 1 && max > 0) size = std::min(size, max);
    std::fclose(limit);
  }
  fcntl(fd, F_SETPIPE_SZ, static_cast<int>(size));
}

// DFMNW_TEST_LOG_PUMP_DELAY_MS: a decimal number from 1 to 10000, else no delay. It makes
// every road that ends without draining lose its last lines, so a test sees it in one run.
int PumpDelayFromEnvironment() {
  const char* text = std::getenv("DFMNW_TEST_LOG_PUMP_DELAY_MS");
  if (!text || !*text) return 0;
  int ms = 0;
  const char* end = text + std::strlen(text);
  auto [stop, ec] = std::from_chars(text, end, ms);
  if (ec != std::errc{} || stop != end || ms < 1 || ms > 10000) return 0;
  return ms;
}

void SetSessionName(const std::string& name) {
  std::size_t n = std::min(name.size(), sizeof g_session_name - 1);
  std::memcpy(g_session_name, name.data(), n);
  g_session_name[n] = '\0';
}

void WriteBuildLine() { std::fprintf(stderr, "[build] Vantrel %s\n", build::BuildLine()); }

void CloseIfOpen(int fd) {
  if (fd >= 0) close(fd);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Compares two names field by field: runs of digits by their value, everything else byte
// by byte, and a name that is the start of the other first. So "S" < "S-2" < "S-10" for a
// session stamp S, where plain text order would put "S-10.log" and "S-2.log" before "S.log".
int CompareFields(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      std::size_t end_a = i, end_b = j;
      while (end_a < a.size() && IsDigit(a[end_a])) ++end_a;
      while (end_b < b.size() && IsDigit(b[end_b])) ++end_b;
      std::string_view number_a = a.substr(i, end_a - i), number_b = b.substr(j, end_b - j);
      while (number_a.size() > 1 && number_a[0] == '0') number_a.remove_prefix(1);
      while (number_b.size() > 1 && number_b[0] == '0') number_b.remove_prefix(1);
      if (number_a.size() != number_b.size()) return number_a.size() < number_b.size() ? -1 : 1;
      if (const int order = number_a.compare(number_b); order != 0) return order < 0 ? -1 : 1;
      i = end_a;
      j = end_b;
      continue;
    }
    if (a[i] != b[j]) {
      return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
    }
    ++i;
    ++j;
  }
  if (i == a.size() && j == b.size()) return 0;
  return i == a.size() ? -1 : 1;
}

// The number a session-log name of this stamp carries: 1 for "<stamp>.log", 2 to 9 for
// "<stamp>-N.log"; 0 for any other name.
int SessionNumber(std::string_view name, std::string_view stamp) {
  if (!name.starts_with(stamp) || !name.ends_with(".log")) return 0;
  const std::string_view rest = name.substr(stamp.size(), name.size() - stamp.size() - 4);
  if (rest.empty()) return 1;
  if (rest.size() == 2 && rest[0] == '-' && rest[1] >= '2' && rest[1] <= '9') return rest[1] - '0';
  return 0;
}

// The highest number of the stamp's second among the folder's entries (of any kind: each
// one holds its name), 0 when there is none.
int HighestSessionNumber(const std::filesystem::path& folder, std::string_view stamp) {
  int highest = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    highest = std::max(highest, SessionNumber(it->path().filename().native(), stamp));
  }
  return highest;
}

void StampChunk(std::size_t input_length, std::size_t& stamped_length, bool& line_start) {
  int stamp_length = std::snprintf(g_stamp, sizeof g_stamp, "[%7.1f] ", SessionSeconds());
  const std::size_t stamp =
      stamp_length <= 0 ? 0 : std::min(static_cast<std::size_t>(stamp_length), kStampMax);
  std::size_t out = 0;
  std::size_t at = 0;
  while (at < input_length) {
    if (line_start) {
      std::memcpy(g_stamped + out, g_stamp, stamp);
      out += stamp;
    }
    const void* line_end = std::memchr(g_input + at, '\n', input_length - at);
    const std::size_t stop =
        line_end ? static_cast<std::size_t>(static_cast<const char*>(line_end) - g_input) + 1
                 : input_length;
    std::memcpy(g_stamped + out, g_input + at, stop - at);
    out += stop - at;
    line_start = line_end != nullptr;
    at = stop;
  }
  stamped_length = out;
}

void CopyToConsole(std::size_t length) {
  const int console = g_log.console.load(std::memory_order_relaxed);
  if (console < 0) return;
  if (!WriteAll(console, g_input, length)) g_log.console.store(-1, std::memory_order_relaxed);
}

void CopyToFile(std::size_t length) {
  const int file = g_log.file.load(std::memory_order_relaxed);
  if (file < 0) return;
  if (g_log.written + length <= g_log.cap) {
    WriteAll(file, g_stamped, length);
    g_log.written += length;
    return;
  }
  const std::uint64_t room = g_log.cap - g_log.written;
  if (room > 0) {
    const void* last = memrchr(g_stamped, '\n', static_cast<std::size_t>(room));
    if (last) {
      WriteAll(file, g_stamped, static_cast<const char*>(last) - g_stamped + 1);
    }
  }
  WriteAll(file, kCapNotice, sizeof kCapNotice - 1);
  g_log.file.store(-1, std::memory_order_relaxed);
  g_log.written = g_log.cap;
  g_log.reached_cap.store(true, std::memory_order_relaxed);
}

void CopyToRing(std::size_t length) {
  std::uint64_t total = g_ring.total.load(std::memory_order_relaxed);
  const char* from = g_stamped;
  if (length > kLogRingSize) {
    total += length - kLogRingSize;
    from += length - kLogRingSize;
    length = kLogRingSize;
  }
  const std::size_t at = static_cast<std::size_t>(total % kLogRingSize);
  const std::size_t first = std::min(length, kLogRingSize - at);
  std::memcpy(g_ring.bytes + at, from, first);
  std::memcpy(g_ring.bytes, from + first, length - first);
  g_ring.total.store(total + length, std::memory_order_release);
}

// When the pipe can no longer be read, nothing would empty it and every writer would
// block once it filled: standard error goes back to the console and the read end is
// closed, so a write that still reaches the pipe fails (SIGPIPE is ignored) instead.
void EndPump(int read_error) {
  g_log.pump_ended.store(true, std::memory_order_release);
  const int console = g_log.console.load(std::memory_order_relaxed);
  if (console >= 0) dup2(console, 2);
  const int pipe = g_log.pipe.exchange(-1);
  CloseIfOpen(pipe);
  char line[160];
  int n = std::snprintf(line, sizeof line,
                        "[log] the log pump stopped (%s): later output goes to the console "
                        "only\n",
                        read_error ? std::strerror(read_error) : "end of the pipe");
  if (n > 0) {
    const int file = g_log.file.load(std::memory_order_relaxed);
    if (file >= 0) WriteAll(file, line, std::min<std::size_t>(n, sizeof line - 1));
    if (console >= 0) WriteAll(console, line, std::min<std::size_t>(n, sizeof line - 1));
  }
}

void PumpEntry(void*) { LogPumpThread(); }

// Start (running index) of the last `count` lines of a ring holding `total` bytes.
std::uint64_t RecentStart(std::uint64_t total, std::size_t count) {
  if (total == 0 || count == 0) return total;
  const bool wrapped = total > kLogRingSize;
  const std::uint64_t lower = wrapped ? total - kLogRingSize + 4096 : 0;
  std::size_t found = 0;
  if (total >= 2) {
    for (std::uint64_t i = total - 2;; --i) {
      if (i < lower) break;
      if (g_ring.bytes[i % kLogRingSize] == '\n' && ++found == count) return i + 1;
      if (i == 0) break;
    }
  }
  if (!wrapped) return 0;
  for (std::uint64_t i = lower; i < total; ++i) {
    if (g_ring.bytes[i % kLogRingSize] == '\n') return i + 1;
  }
  return total;
}

}  // namespace

std::string FormatSessionStamp() {
  char text[32];
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  std::size_t n = strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &local);
  return std::string(text, n);
}

const char* SessionName() { return g_session_name; }

std::filesystem::path LogsFolder() { return paths::DataFolder() / "logs"; }

bool SessionFileOlder(std::string_view a, std::string_view b, std::string_view suffix) {
  auto stem = [suffix](std::string_view name) {
    if (name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix) {
      name.remove_suffix(suffix.size());
    }
    return name;
  };
  if (const int order = CompareFields(stem(a), stem(b)); order != 0) return order < 0;
  return a < b;
}

void PruneFiles(const std::filesystem::path& folder, std::string_view prefix,
                std::string_view suffix, std::size_t keep, std::string_view spared) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    if (name.size() < prefix.size() + suffix.size()) continue;
    if (std::string_view(name).substr(0, prefix.size()) != prefix) continue;
    if (std::string_view(name).substr(name.size() - suffix.size()) != suffix) continue;
    if (!spared.empty() && name == spared) {
      if (keep > 0) --keep;
      continue;
    }
    names.push_back(std::move(name));
  }
  if (names.size() <= keep) return;
  std::sort(names.begin(), names.end(), [suffix](const std::string& a, const std::string& b) {
    return SessionFileOlder(a, b, suffix);
  });
  for (std::size_t i = 0; i + keep < names.size(); ++i) {
    std::error_code remove_ec;
    std::filesystem::remove(folder / names[i], remove_ec);
  }
}

SessionLogFile CreateSessionLogFile(const std::filesystem::path& folder, const std::string& stamp) {
  SessionLogFile made;
  made.error = EEXIST;  // every number of the second is taken
  for (int i = HighestSessionNumber(folder, stamp) + 1; i <= 9; ++i) {
    std::string name = i == 1 ? stamp : stamp + "-" + std::to_string(i);
    std::filesystem::path candidate = folder / (name + ".log");
    const int fd =
        platform::Open(candidate, O_CREAT | O_EXCL | O_WRONLY | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      made.fd = fd;
      made.name = std::move(name);
      made.path = std::move(candidate);
      made.error = 0;
      return made;
    }
    made.error = errno;
    if (made.error != EEXIST) break;  // another start may have taken it; else stop
  }
  return made;
}

int MakeLogsFolder() {
  std::error_code ec;
  std::filesystem::create_directories(LogsFolder(), ec);
  return ec ? ec.value() : 0;
}

std::uint64_t LogCapFromText(const char* text) {
  if (text == nullptr) return kDefaultLogCapBytes;
  while (*text == ' ' || *text == '\t') ++text;
  if (*text == '+') ++text;
  constexpr std::uint64_t kMaxKib = ~0ull >> 10;
  std::uint64_t kib = 0;
  bool beyond = false;
  for (; IsDigit(*text); ++text) {
    const unsigned digit = static_cast<unsigned>(*text - '0');
    if (kib > (kMaxKib - digit) / 10) beyond = true;
    if (!beyond) kib = kib * 10 + digit;
  }
  if (beyond) return ~0ull;
  if (kib == 0) return kDefaultLogCapBytes;
  return kib * 1024;
}

void StartSessionLog() {
  RecordProcessStart();
  SetSessionName(FormatSessionStamp());

  if (const char* off = std::getenv("DFMNW_SESSION_LOG"); off && off[0] == '0') {
    g_log.switched_off.store(true);
    WriteBuildLine();
    std::fputs("[log] no session log (DFMNW_SESSION_LOG=0)\n", stderr);
    return;
  }
  g_log.cap = LogCapFromText(std::getenv("DFMNW_LOG_MAX_KB"));
  g_log.pump_delay_ms = PumpDelayFromEnvironment();

  const std::filesystem::path folder = LogsFolder();
  const int folder_error = MakeLogsFolder();

  // The name is chosen and its file made before anything is pruned, so this session's file
  // is among the newest that pruning keeps.
  SessionLogFile made = CreateSessionLogFile(folder, g_session_name);
  if (made.fd >= 0) {
    SetSessionName(made.name);
    g_log.own_log_named.store(true);
  }
  const std::filesystem::path log_path = made.path;
  const int file = KeepAboveStandard(made.fd);
  if (file < 0) {
    // A folder that couldn't be made says why (no access, say), not just that it is missing.
    const int error = made.error == ENOENT && folder_error != 0 ? folder_error : made.error;
    std::fprintf(stderr, "[log] can't create a session log in %s: %s\n", folder.c_str(),
                 std::strerror(error ? error : EMFILE));
  }

  // A write to the pipe after its reader is gone must fail, not end the process.
  signal(SIGPIPE, SIG_IGN);

  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    // The line names the one way a pipe can't be made in a running program: no descriptor
    // left for it (whether the process's or the system's table ran out).
    WriteBuildLine();
    std::fprintf(stderr, "[log] pipe: %s (no session log)\n", std::strerror(EMFILE));
    CloseIfOpen(file);
    return;
  }
  const int read_end = KeepAboveStandard(ends[0]);
  const int write_end = KeepAboveStandard(ends[1]);
  if (read_end < 0 || write_end < 0) {
    CloseIfOpen(read_end);
    CloseIfOpen(write_end);
    WriteBuildLine();
    std::fputs("[log] pipe: out of descriptors (no session log)\n", stderr);
    CloseIfOpen(file);
    return;
  }
  SizePipe(write_end);

  std::fflush(stderr);
  const int console = fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (dup2(write_end, 2) < 0) {
    const int error = errno;
    close(read_end);
    close(write_end);
    CloseIfOpen(console);
    CloseIfOpen(file);
    WriteBuildLine();
    std::fprintf(stderr, "[log] dup2: %s (no session log)\n", std::strerror(error));
    return;
  }
  close(write_end);
  clearerr(stderr);
  g_log.console.store(console);
  g_log.file.store(file);
  g_log.kept_file.store(file);
  g_log.file_made.store(file >= 0);
  g_log.pipe.store(read_end);
  g_log.piped.store(true);

  WriteBuildLine();
  if (file >= 0) {
    std::fprintf(stderr, "[log] session %s (pid %d): %s\n", g_session_name,
                 static_cast<int>(getpid()), log_path.c_str());
  }
  if (const char* note = platform::ConsoleNote(); note && *note) {
    std::fprintf(stderr, "[log] %s\n", note);
  }
}

void PruneSessionLogs() {
  if (g_log.switched_off.load()) return;
  const std::string own = g_log.own_log_named.load() ? std::string(g_session_name) + ".log" : std::string();
  PruneFiles(LogsFolder(), "", ".log", kKeptSessionLogs, own);
}

void StartLogPump() {
  if (g_log.pipe.load() < 0 || g_log.pump_started.load()) return;
  platform::ThreadHandle pump;
  if (const int error = platform::StartThread(&pump, 0, PumpEntry, nullptr); error != 0) {
    // Nothing would read the pipe without the pump: standard error goes back to the
    // console before anything else is written.
    std::fflush(stderr);
    if (const int console = g_log.console.load(); console >= 0) dup2(console, 2);
    CloseIfOpen(g_log.pipe.exchange(-1));
    std::fprintf(stderr, "[log] can't start the log pump (%s): no session log\n",
                 std::strerror(error > 0 ? error : EAGAIN));
    return;
  }
  platform::DetachThread(pump);
  g_log.pump_started.store(true);
  std::atexit(DrainLog);
}

void LogPumpThread() {
  t_on_pump = true;
  platform::SetThreadName("dfmnw-log");
  RegisterThread("dfmnw-log");
  bool line_start = true;
  const int pipe = g_log.pipe.load();
  int read_error = 0;
  for (;;) {
    // Wait for data before marking the pump busy, and read only then: bytes that have left
    // the pipe are always covered by the busy flag, so a drain never misses them.
    pollfd ready{pipe, POLLIN, 0};
    int polled = poll(&ready, 1, -1);
    if (polled < 0 && errno == EINTR) continue;
    if (g_log.pump_delay_ms > 0) {
      const timespec delay{g_log.pump_delay_ms / 1000, (g_log.pump_delay_ms % 1000) * 1000000L};
      platform::NanoSleep(&delay, nullptr);
    }
    g_log.busy.store(1, std::memory_order_seq_cst);
    ssize_t n = polled < 0 ? -1 : ::read(pipe, g_input, kInputSize);
    if (n < 0 && errno == EINTR) {
      g_log.busy.store(0, std::memory_order_release);
      continue;
    }
    if (n <= 0) {
      read_error = n < 0 ? errno : 0;
      g_log.busy.store(0, std::memory_order_release);
      break;
    }
    std::size_t stamped = 0;
    StampChunk(static_cast<std::size_t>(n), stamped, line_start);
    CopyToConsole(static_cast<std::size_t>(n));
    CopyToFile(stamped);
    CopyToRing(stamped);
    g_log.chunks.fetch_add(1, std::memory_order_seq_cst);
    g_log.busy.store(0, std::memory_order_release);
  }
  EndPump(read_error);
}

void DrainLog() {
  if (!g_log.piped.load() || !g_log.pump_started.load() || t_on_pump) return;
  std::fflush(stderr);
  std::uint64_t last = g_log.chunks.load();
  int quiet = 0;
  // The test delay of the pump lengthens the wait by as much, so a drain still sees every
  // line forwarded.
  const int checks = kDrainChecks + g_log.pump_delay_ms;
  for (int check = 0; check < checks && quiet < 2; ++check) {
    if (g_log.pump_ended.load(std::memory_order_acquire)) return;
    int waiting = 0;
    const int pipe = g_log.pipe.load();
    if (pipe < 0 || ioctl(pipe, FIONREAD, &waiting) != 0) waiting = 0;
    const std::uint64_t chunks = g_log.chunks.load();
    const bool calm = waiting == 0 && chunks == last && g_log.busy.load() == 0;
    last = chunks;
    quiet = calm ? quiet + 1 : 0;
    const timespec one_millisecond{0, 1000000};
    platform::NanoSleep(&one_millisecond, nullptr);
  }
}

std::string RecentLogLines(std::size_t count) {
  const std::uint64_t total = g_ring.total.load(std::memory_order_acquire);
  const std::uint64_t start = RecentStart(total, count);
  std::string lines;
  lines.reserve(static_cast<std::size_t>(total - start));
  for (std::uint64_t i = start; i < total; ++i) lines.push_back(g_ring.bytes[i % kLogRingSize]);
  return lines;
}

void WriteRecentLogLines(int descriptor, std::size_t count) {
  if (descriptor < 0) return;
  const std::uint64_t total = g_ring.total.load(std::memory_order_acquire);
  const std::uint64_t start = RecentStart(total, count);
  const std::size_t length = static_cast<std::size_t>(total - start);
  const std::size_t at = static_cast<std::size_t>(start % kLogRingSize);
  const std::size_t first = std::min(length, kLogRingSize - at);
  WriteAll(descriptor, g_ring.bytes + at, first);
  if (length > first) WriteAll(descriptor, g_ring.bytes, length - first);
}

void WriteLogDirect(const char* bytes, std::size_t length) {
  const int console = g_log.piped.load() ? g_log.console.load() : 2;
  if (console >= 0) WriteAll(console, bytes, length);
  int file = g_log.file.load();
  if (file < 0) file = g_log.kept_file.load();
  if (file >= 0) WriteAll(file, bytes, length);
}

bool LogReachedCap() { return g_log.file_made.load() && g_log.reached_cap.load(); }

}  // namespace diag
