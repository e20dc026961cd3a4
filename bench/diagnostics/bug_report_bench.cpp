// A bug report of five 16 MiB session logs and a 2560x1440 screenshot, against compressing
// the same bytes with zlib at level 6, in the same run. Prints both times, the ratio and the
// archive's size.

#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "diagnostics/bug_report.h"
#include "tests/support/capture_responder.h"

namespace fs = std::filesystem;

int main() {
  std::string pattern = (fs::temp_directory_path() / "bugreport-bench-XXXXXX").string();
  // mkdtemp replaces the X's inside the string it is given, so root has to be built from pattern
  // after this call.
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path root = pattern;
  const fs::path home = root / "home";
  const fs::path logs = home / ".local" / "share" / "Vantrel Kelvane" / "logs";
  fs::create_directories(logs);
  // The variables are set before the report runs. The last one names the folder whose contents are
  // sized at the end.
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);
  setenv("DFMNW_BUG_REPORT_DIR", (root / "out").c_str(), 1);

  // Log text like the runtime's: stamped lines with changing numbers and a path now and then.
  std::string all_bytes;
  for (int file = 0; file < 5; ++file) {
    std::string text;
    text.reserve(16u << 20);
    // The size is tested before a line is added, so the text ends at or slightly past 16 MiB. The
    // resize below cuts it to exactly 16,777,216 bytes, possibly in the middle of a line.
    for (unsigned line = 0; text.size() < (16u << 20); ++line) {
      // The multiplier is odd and the product wraps modulo 2^64, so the hex field differs from
      // line to line within a file. The milliseconds run from 0.00 to 9.96.
      text += fmt::format("[{:7.1f}] [renderer] pipeline {:016x} compiled in {:.2f} ms",
                          line * 0.01, line * 0x9E3779B97F4A7C15ull, (line % 997) / 100.0);
      if (line % 50 == 0) text += " for " + (home / "game" / "shaders.bin").string();
      text += '\n';
    }
    text.resize(16u << 20);
    // The stream is a temporary, so the log is flushed and closed at the end of this statement,
    // before the report runs.
    std::ofstream(logs / fmt::format("2026-01-0{}_10-00-00.log", file + 1), std::ios::binary) << text;
    all_bytes += text;
  }
  video::CapturedFrame picture = test_support::GradientPicture(2560, 1440);
  all_bytes.append(picture.rgb.begin(), picture.rgb.end());
  test_support::CaptureResponder responder(picture);

  const auto report_start = std::chrono::steady_clock::now();
  // Called directly on this thread, so the measured time runs until it returns and includes the
  // CaptureFrame request.
  diag::BugReportThread(video::CaptureFrame().share(), false, "2026-01-01_00-00-00");
  const double report_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - report_start).count();

  // compressBound gives zlib's worst case for this input, so the buffer can't be too small. It is
  // also allocated and zeroed before the clock starts.
  std::vector<Bytef> compressed(compressBound(all_bytes.size()));
  uLongf compressed_size = compressed.size();
  const auto zlib_start = std::chrono::steady_clock::now();
  compress2(compressed.data(), &compressed_size, reinterpret_cast<const Bytef*>(all_bytes.data()),
            all_bytes.size(), 6);
  const double zlib_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - zlib_start).count();

  std::uintmax_t archive_size = 0;
  // Keeps the size of the last entry visited, which is the archive's as long as the folder holds
  // one file. An empty folder leaves 0.
  for (const auto& entry : fs::directory_iterator(root / "out")) archive_size = entry.file_size();
  fmt::print("bug report of {:.1f} MiB (5 logs of 16 MiB, a 2560x1440 picture): {:.2f} s, "
             "archive {} bytes; zlib level 6 over the same bytes: {:.2f} s, {} bytes; "
             "ratio {:.2f}x zlib's time (goal at most 1.0x)\n",
             all_bytes.size() / 1048576.0, report_seconds, archive_size, zlib_seconds,
             compressed_size, report_seconds / zlib_seconds);
  fs::remove_all(root);
  return 0;
}
