#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "diagnostics/session_clock.h"

namespace diag {

inline constexpr std::size_t kLogRingSize = 65536;
inline constexpr std::uint64_t kDefaultLogCapBytes = 16u << 20;
inline constexpr std::size_t kKeptSessionLogs = 5;  // this session's with the four before it

// The newest stamped log output. Only the pump writes it; readers take no lock.
struct LogRing {
  char bytes[kLogRingSize];
  std::atomic<std::uint64_t> total;  // every byte ever put in; byte i lies at i % kLogRingSize
};

// The local time now as "%Y-%m-%d_%H-%M-%S".
std::string FormatSessionStamp();

// This session's name: its start time, with "-2" to "-9" when an earlier run in the same
// second took the plain name. Valid for the process's lifetime.
const char* SessionName();

// The data folder's "logs" folder (not created here).
std::filesystem::path LogsFolder();

// Orders the names of files named after sessions oldest first, for pruning: the suffix
// (".log", ".txt") is set aside and the rest compared field by field, numbers by their
// value. So a session's "<stamp>.log" comes before "<stamp>-2.log" ... "<stamp>-9.log" of
// later runs in the same second, each before any later stamp, and a hang report's
// "hang-<session>-9.txt" before its "hang-<session>-10.txt".
bool SessionFileOlder(std::string_view a, std::string_view b, std::string_view suffix);

// Keeps the newest `keep` regular files of the folder whose names have the prefix and the
// suffix (names beginning with '.' are never touched) and removes the others, oldest
// first. A `spared` name is kept whatever its date (this session's own file, where the clock
// was set back since others were written) and takes one of the places. Failures are ignored.
void PruneFiles(const std::filesystem::path& folder, std::string_view prefix,
                std::string_view suffix, std::size_t keep, std::string_view spared = {});

// The log file of a session that started at `stamp` ("%Y-%m-%d_%H-%M-%S"), made create-new
// in the folder: "<stamp>.log", or "<stamp>-N.log" with N one above the highest number of
// that second already in the folder (2 to 9), so that the newest file always sorts last and
// no name is made twice while its file exists. fd is -1 with error set when none was made.
struct SessionLogFile {
  int fd = -1;
  std::string name;  // the session name: the file's name without ".log"
  std::filesystem::path path;
  int error = 0;
};
SessionLogFile CreateSessionLogFile(const std::filesystem::path& folder, const std::string& stamp);

// Makes the logs folder with its parents; 0, or the errno value that stopped it.
int MakeLogsFolder();

// The size cap of DFMNW_LOG_MAX_KB's text (null when unset): leading blanks and a '+' are
// skipped, then the leading decimal digits are KiB; a value beyond the largest size
// saturates at it; no digits or 0 keep the 16 MiB default.
std::uint64_t LogCapFromText(const char* text);

// Redirects standard error into the session log's pipe and opens the session's log file.
// Every failure is a log line; the run goes on. Removes no file: see PruneSessionLogs.
void StartSessionLog();

// Keeps the kKeptSessionLogs newest session logs of the logs folder. Only the copy that holds
// the data folder's lock calls it, once its own log exists: a copy that is turned away must
// not remove the log of the one that runs. Nothing when the session log is switched off.
void PruneSessionLogs();

// Starts the "dfmnw-log" pump once, when the pipe exists, and registers DrainLog at exit.
void StartLogPump();

// The body of "dfmnw-log".
void LogPumpThread();

// Waits (about 250 ms at most, longer by DFMNW_TEST_LOG_PUMP_DELAY_MS) until everything
// written to standard error so far has been through the pump. Returns at once without a pipe, on the pump itself, or once the pump
// has ended.
void DrainLog();

// The last `count` lines of the ring.
std::string RecentLogLines(std::size_t count);

// The same range written straight to a descriptor, without allocating.
void WriteRecentLogLines(int descriptor, std::size_t count);

// Writes bytes to the console and the log file, bypassing the pipe, the stamps, the ring
// and the cap. No lock, no allocation.
void WriteLogDirect(const char* bytes, std::size_t length);

// A log file was made and the pump stopped writing it at the size cap.
bool LogReachedCap();

}  // namespace diag
