#pragma once
// Running one update check as the settings menu does (StartCheck, then ReadStatus until it is
// Done) and collecting what it left: the status, the "[update]" lines and the toasts. Waits are
// bounded and never timed: the check thread counts itself finished after its toast.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "ui/startup_screens.h"
#include "update/addresses.h"
#include "update/check.h"
#include "update/test_hooks.h"

namespace update_test {

// Polls every millisecond for at most 30 s (a bound for a stuck thread, not a timing).
template <typename Condition>
bool WaitUntil(Condition condition) {
  for (int i = 0; i < 30'000; ++i) {
    if (condition()) return true;
    usleep(1000);
  }
  return condition();
}

// Every toast queued so far, taken out of the queue so that the next check starts clean.
inline std::vector<ui::Toast> TakeToasts() {
  std::vector<ui::Toast> toasts = ui::PendingToasts();
  for (const ui::Toast& toast : toasts) ui::WithdrawToast(toast.text);
  return toasts;
}

struct CheckRun {
  update::Status before;
  update::Status status;
  std::string log;  // everything written to standard error meanwhile
  std::vector<ui::Toast> toasts;
};

// One press of "Check for Updates" that starts a check, run to its end.
inline CheckRun RunOneCheck() {
  CheckRun run;
  run.before = update::ReadStatus();
  const uint64_t finished = update::Hooks().finished_checks.load();
  testing::internal::CaptureStderr();
  update::StartCheck();
  const bool done = WaitUntil([&] {
    return update::ReadStatus().phase == update::Phase::Done &&
           update::Hooks().finished_checks.load() > finished;
  });
  run.log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(done) << "the check didn't end";
  run.status = update::ReadStatus();
  run.toasts = TakeToasts();
  return run;
}

// The lines of a text that begin with "[update] ", whole.
inline std::vector<std::string> UpdateLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    if (line.starts_with("[update] ")) lines.emplace_back(line);
    at = end + 1;
  }
  return lines;
}

// Whether `line` is "[update] <log_line> (<seconds> s<source><note>)" with the seconds in
// the "%.2f" form.
inline bool IsCheckLine(std::string_view line, std::string_view log_line, std::string_view source,
                        std::string_view note = "") {
  const std::string head = "[update] " + std::string(log_line) + " (";
  const std::string tail = " s" + std::string(source) + std::string(note) + ")";
  if (!line.starts_with(head) || !line.ends_with(tail) ||
      line.size() < head.size() + tail.size() + 4) {
    return false;
  }
  const std::string_view seconds = line.substr(head.size(), line.size() - head.size() - tail.size());
  const std::size_t point = seconds.find('.');
  if (point == std::string_view::npos || point == 0 || seconds.size() != point + 3) return false;
  for (std::size_t i = 0; i < seconds.size(); ++i) {
    if (i != point && (seconds[i] < '0' || seconds[i] > '9')) return false;
  }
  return true;
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A canned answer from tests/data/update, with "@RELEASES@" made this build's releases page.
inline std::string CannedFile(const std::string& name) {
  std::string bytes = ReadFile(std::filesystem::path(std::getenv("VANTREL_SOURCE_DIR")) / "tests" /
                               "data" / "update" / name);
  for (std::size_t at; (at = bytes.find("@RELEASES@")) != std::string::npos;) {
    bytes.replace(at, 10, update::ReleasesPage());
  }
  return bytes;
}

// A transport that holds each check until the test lets it go, then answers with the bytes
// of a canned file: a check stays open exactly as long as the test needs it to.
struct HeldTransport {
  std::mutex lock;
  std::condition_variable changed;
  int entered = 0;
  bool released = false;
  std::string canned;
};

inline HeldTransport& Held() {
  static HeldTransport held;
  return held;
}

inline update::Answer HoldCheck(const update::Request&) {
  HeldTransport& held = Held();
  std::unique_lock guard(held.lock);
  ++held.entered;
  held.changed.notify_all();
  held.changed.wait(guard, [&] { return held.released; });
  return update::CannedAnswer(held.canned);
}

// The next checks are held, then answered with `canned`.
inline void Hold(std::string canned) {
  std::lock_guard guard(Held().lock);
  Held().entered = 0;
  Held().released = false;
  Held().canned = std::move(canned);
}

// Waits (bounded) until `count` checks have reached the transport since Hold.
inline bool WaitEntered(int count) {
  std::unique_lock guard(Held().lock);
  return Held().changed.wait_for(guard, std::chrono::seconds(30),
                                 [&] { return Held().entered == count; });
}

inline int Entered() {
  std::lock_guard guard(Held().lock);
  return Held().entered;
}

inline void Release() {
  {
    std::lock_guard guard(Held().lock);
    Held().released = true;
  }
  Held().changed.notify_all();
}

// What zbarimg reads from the QR code in a picture file, one line a code, or a note of why
// it read nothing.
inline std::string DecodeQrCode(const std::string& path) {
  std::string output;
  FILE* pipe = popen(("zbarimg --quiet --raw '" + path + "' 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return "(zbarimg didn't start)";
  char buffer[512];
  std::size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  const int status = pclose(pipe);
  if (status != 0) output += "(zbarimg status " + std::to_string(status) + ")";
  return output;
}

}  // namespace update_test
