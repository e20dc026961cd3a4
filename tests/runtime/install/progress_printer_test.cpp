// The command line's progress printer on a made-up clock: one line per file when piped, the
// redraw on a terminal at most every 200 ms within a file and at once for a new one, the rate
// held at 0 during the first half second, silence in the checking and done phases, and the
// line end after an open line.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/install/command_line.h"

namespace install {
namespace {

std::int64_t g_now = 0;
std::int64_t FakeNow() { return g_now; }

struct Step {
  std::int64_t at_ms;
  std::int32_t phase;
  std::uint64_t done;
  const char* file;
};

constexpr std::uint64_t kTotal = 2'000'000;

// What the printer wrote for the steps, then after Finish.
std::string Print(bool tty, const std::vector<Step>& steps) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  g_now = 1'000'000'000;
  ProgressPrinter printer(tty, out, FakeNow);
  for (const Step& step : steps) {
    g_now = 1'000'000'000 + step.at_ms * 1'000'000;
    Progress progress;
    progress.phase = step.phase;
    progress.bytes_done = step.done;
    progress.bytes_total = kTotal;
    progress.current_file = step.file;
    printer(progress);
  }
  printer.Finish();
  std::fclose(out);
  std::string result(text, size);
  std::free(text);
  return result;
}

const std::vector<Step> kInstall = {
    {0, kPhaseChecking, 0, ""},
    {10, kPhaseCopying, 100'000, "a.bin"},
    {100, kPhaseCopying, 200'000, "a.bin"},   // same file within 200 ms
    {250, kPhaseCopying, 300'000, "a.bin"},   // 200 ms later
    {300, kPhaseCopying, 400'000, "b.bin"},   // a new file at once
    {1000, kPhaseCopying, 1'000'000, "b.bin"},  // after half a second: a rate
    {1100, kPhaseVerifying, 2'000'000, "c.bin"},
    {1200, kPhaseDone, 2'000'000, ""},
};

TEST(ProgressPrinter, PipedOneLinePerFileAndNothingElse) {
  EXPECT_EQ(Print(false, kInstall), "    5%  a.bin\n   20%  b.bin\n  100%  c.bin\n");
}

TEST(ProgressPrinter, OnATerminalRedrawsAtMostFiveTimesASecondWithinAFile) {
  EXPECT_EQ(Print(true, kInstall),
            "\r    5%  100.0 KB / 2.0 MB  0 bytes/s  a.bin\x1b[K"
            "\r   15%  300.0 KB / 2.0 MB  0 bytes/s  a.bin\x1b[K"
            "\r   20%  400.0 KB / 2.0 MB  0 bytes/s  b.bin\x1b[K"
            "\r   50%  1.0 MB / 2.0 MB  1.0 MB/s  b.bin\x1b[K"
            "\r  100%  2.0 MB / 2.0 MB  1.8 MB/s  c.bin\x1b[K"
            "\n");
}

TEST(ProgressPrinter, NoLineEndWithoutAnOpenLineAndNoPercentOfNothing) {
  EXPECT_EQ(Print(true, {{0, kPhaseChecking, 0, ""}, {5, kPhaseDone, 0, ""}}), "");
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  ProgressPrinter printer(false, out, FakeNow);
  Progress empty;
  empty.phase = kPhaseCopying;
  empty.current_file = "x";
  printer(empty);
  printer.Finish();
  std::fclose(out);
  EXPECT_EQ(std::string(text, size), "    0%  x\n");
  std::free(text);
}

}  // namespace
}  // namespace install
