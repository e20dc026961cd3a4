// The hang report's text, file, pruning, log line and toast (see hang_report.h).

#include "diagnostics/hang_report.h"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "diagnostics/fixed_writer.h"
#include "diagnostics/session_log.h"
#include "diagnostics/symbols.h"
#include "diagnostics/system_summary.h"
#include "gpu/diagnostics.h"
#include "gpu/executor.h"
#include "runtime/apu/audio_output.h"
#include "runtime/build_info.h"
#include "runtime/cpu/suspend_gate.h"
#include "runtime/kernel/imports_files.h"
#include "ui/startup_screens.h"

namespace diag {
namespace {

// Bounds the number, name and module together. The writer stops at this size and the line end is
// added outside it, so a cut line still ends properly.
constexpr std::size_t kFrameLineBytes = 1024;
constexpr std::size_t kReportLogLines = 400;
constexpr double kToastSeconds = 20;

void AppendFrameLine(std::string& text, int number, uint64_t address, bool is_return_address) {
  char line[kFrameLineBytes];
  FixedWriter writer{line, sizeof line, 0};
  // The number and its padding fill four columns, "7   " or "12  ", so the names line up for every
  // number below 100.
  writer.Append("    #").AppendDecimal(number).Append(number < 10 ? "   " : "  ");
  writer.AppendFrame(address, is_return_address);
  text.append(line, writer.length);
  text += '\n';
}

}  // namespace

// With ip 0x1000 and addresses 0x1000, 0x2005 and 0x3005, the lines are #0 for 0x1000, then #1 and
// #2 for the other two as return addresses. A thread that wasn't captured has neither and gives an
// empty string.
std::string FormatHangFrames(const HangThreadEntry& thread) {
  std::string text;
  int number = 0;
  if (thread.ip != 0) AppendFrameLine(text, number++, thread.ip, false);
  for (uint64_t address : thread.frame_addresses) {
    // The walk may begin with the captured instruction itself, which already has its line as #0.
    if (address == thread.ip) continue;
    // Number 0 is reached here only when there is no ip; that address is then named as it stands
    // and not by a call before it.
    AppendFrameLine(text, number, address, number > 0);
    ++number;
  }
  return text;
}

// Reads the state of the game from its arguments alone; only the frame names are looked up while
// the text is built.
std::string FormatHangReport(const HangReportFacts& f, const std::vector<HangThreadEntry>& threads) {
  std::string text = "Vantrel (DFM: Kelvane, Xbox 360): hang report\n";
  text += fmt::format("Build: Vantrel {}\n", f.build_line);
  text += fmt::format("Session: {} (log: {}.log), {:.1f} s in; written {}\n", f.session, f.session,
                      f.session_seconds, f.written);
  text += "Why: " + f.reason + "\n";
  // Without any frame there is no "last" one to time.
  const std::string frames =
      f.frames == 0 ? std::string("0 (no frame yet)") : fmt::format("{}, the last {:.1f} s ago", f.frames, f.since_frame);
  // Bytes are divided by 1024 * 1024, so 3,145,728 bytes read as 3.0 MB.
  text += fmt::format("Game frames: {}. Read from disk: {:.1f} MB, the last read {:.1f} s ago.\n", frames,
                      static_cast<double>(f.bytes_read) / 1048576.0, f.since_read);
  if (f.suspend_count > 0) {
    text += fmt::format("Suspended (the app inactive): {} times, {:.1f} s in all before the last resume{}.\n",
                        f.suspend_count, static_cast<double>(f.suspended_ns) * 1e-9,
                        f.suspended_now ? "; suspended now" : "");
  }
  text += "\nCommand processor:\n" + f.command_processor;
  text += "\nAudio:\n" + f.audio;
  text += "\nNames: " + f.names;
  // Continues the "Names:" line, which is why that line is ended only after this.
  if (f.unwound > 0) {
    text += fmt::format("; {} of the stacks below walked from the stack copy, without the unwinder", f.unwound);
  }
  text += "\n";
  text += "\nThreads, where each one is (host stacks, innermost first; recompiled guest functions are "
          "sub_<guest address>):\n";
  for (const HangThreadEntry& thread : threads) {
    text += "  " + thread.name;
    if (thread.has_guest) text += fmt::format("  (guest lr={:08X} r1={:08X})", thread.guest_lr, thread.guest_r1);
    text += thread.captured ? ":\n" : ": couldn't be suspended to read its stack\n";
    text += FormatHangFrames(thread);
  }
  text += "\nThe log's last lines:\n" + f.log_lines;
  text += "\nSystem:\n" + f.system;
  return text;
}

void WriteHangReport(const std::string& reason, double since_frame, double since_read, int report_number) {
  HangReportFacts facts;
  // Comes first so that the stacks are as close as possible to the moment the hang was noticed;
  // the descriptions below take time. The registry lock is already released when it returns.
  const std::vector<HangThreadEntry> threads = CaptureHangThreads(&facts.unwound);

  facts.build_line = build::BuildLine();
  facts.session = SessionName();
  facts.session_seconds = SessionSeconds();
  facts.written = FormatSessionStamp();
  facts.reason = reason;
  facts.frames = gpu::GetFrameCount();
  facts.since_frame = since_frame;
  // Relaxed is enough: the number is only printed, and nothing else is read on the strength of it.
  facts.bytes_read = kernel::FileBytesRead.load(std::memory_order_relaxed);
  facts.since_read = since_read;
  facts.suspend_count = cpu::SuspendCount();
  // The guest clock's offset stands for the total time suspended, which the report prints in
  // seconds.
  facts.suspended_ns = cpu::GuestClockOffsetNs();
  facts.suspended_now = cpu::IsSuspended();
  facts.command_processor = gpu::DescribeHangState();
  facts.audio = apu::DescribeAudioState();
  facts.names = SymbolStatus();
  facts.log_lines = RecentLogLines(kReportLogLines);
  facts.system = DescribeSystem();
  // The whole text is ready before the file is opened, so the file is written in one call.
  const std::string text = FormatHangReport(facts, threads);

  const std::filesystem::path folder = LogsFolder();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);  // a failure shows in the open
  const std::filesystem::path path = folder / fmt::format("hang-{}-{}.txt", facts.session, report_number);
  bool written = false;
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file) {
      file.write(text.data(), static_cast<std::streamsize>(text.size()));
      // Closed before the test because buffered bytes may reach the disk only here; a full disk
      // can show up at the close and not at the write.
      file.close();
      written = !file.fail();
    }
  }
  // After the write, so the new report counts among those kept. It also runs when the write
  // failed.
  PruneFiles(folder, "hang-", ".txt", kKeptHangReports);
  if (written) {
    std::fprintf(stderr, "[hang] %s. Hang report: %s\n", reason.c_str(), path.string().c_str());
  } else {
    std::fprintf(stderr, "[hang] %s. Couldn't write the hang report to %s\n", reason.c_str(),
                 path.string().c_str());
  }
  // Pushes the line out now, as a stopped game may well be killed before anything else flushes it.
  std::fflush(stderr);
  // The toast says a report was saved, so it appears only when that is true; a failure is told in
  // the log alone.
  if (written) {
    ui::ShowToast(
        "The game seems to have stopped. A hang report was saved; to send it: Settings (F1, or Back + "
        "Start) > Advanced > Save Bug Report.",
        kToastSeconds);
  }
}

}  // namespace diag
