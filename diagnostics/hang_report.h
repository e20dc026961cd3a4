#pragma once
// The hang report: when the watchdog finds the game stopped it writes, on its own thread, a
// text file "hang-<session>-<number>.txt" in the logs folder saying why, where the game
// stood (frames, reads, suspensions, the command processor, audio) and where every
// registered thread is, its host stack named down to the recompiled guest functions, then
// the newest log lines and the system summary. The five newest reports are kept and the
// player is told with a toast.
//
// Only the capture runs with other threads held: under the registry lock, one thread at a
// time answers the capture signal with its registers, its own walk and a copy of its stack.
// Names are looked up and text is built after the lock is released.

#include <cstdint>
#include <string>
#include <vector>

namespace diag {

inline constexpr int kHangFrames = 48;
inline constexpr std::size_t kHangStackCopyBytes = 1u << 20;
inline constexpr std::size_t kKeptHangReports = 5;

struct HangThreadEntry {
  std::string name;
  bool captured = false;   // its stack could be read
  bool has_guest = false;  // its slot holds a guest register record
  uint32_t guest_lr = 0;
  uint32_t guest_r1 = 0;
  uint64_t ip = 0;  // the captured instruction address, 0 when not captured
  std::vector<uint64_t> frame_addresses;  // innermost first, at most kHangFrames
};

// Every registered thread but the caller, in slot order; unwound counts the stacks walked
// from the copy because the thread's own walk found nothing.
std::vector<HangThreadEntry> CaptureHangThreads(int* unwound);

// What the report says besides the threads.
struct HangReportFacts {
  std::string build_line;
  std::string session;
  double session_seconds = 0;
  std::string written;  // the local time as diag::FormatSessionStamp gives it
  std::string reason;
  uint64_t frames = 0;
  double since_frame = 0;
  uint64_t bytes_read = 0;
  double since_read = 0;
  uint64_t suspend_count = 0;
  int64_t suspended_ns = 0;
  bool suspended_now = false;
  std::string command_processor;  // gpu::DescribeHangState
  std::string audio;              // apu::DescribeAudioState
  std::string names;              // diag::SymbolStatus
  int unwound = 0;
  std::string log_lines;
  std::string system;
};

// The report's text.
std::string FormatHangReport(const HangReportFacts& facts, const std::vector<HangThreadEntry>& threads);

// The frame lines of one thread: "#0" for the instruction address, then each other
// address, numbered and aligned, each line cut at 1,024 bytes.
std::string FormatHangFrames(const HangThreadEntry& thread);

// Captures, describes, writes and prunes; logs the outcome and, when written, shows the
// toast. Only the watchdog thread calls it.
void WriteHangReport(const std::string& reason, double since_frame, double since_read, int report_number);

}  // namespace diag
