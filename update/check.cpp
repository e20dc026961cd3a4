/*
 * Runs an update check on a detached thread and hands the outcome to readers through a locked
 * snapshot. StartCheck moves the phase to Checking and starts RunCheck, which obtains an answer,
 * has it evaluated and calls Publish to move the phase to Done. ReadStatus copies the phase,
 * generation and result under the same lock, so they belong together. A second lock orders toasts
 * against process exit, and test hooks can replace the transport and the thread starter.
 */
#include "update/check.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

#include "diagnostics/system_summary.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "runtime/build_info.h"
#include "runtime/cpu/guest_thread.h"
#include "ui/startup_screens.h"
#include "update/addresses.h"
#include "update/test_hooks.h"
#include "update/transport.h"
#include "update/version.h"

namespace update {
namespace {

constexpr double kToastSeconds = 10.0;

// Created on first use and never destroyed: a check that ends during exit still finds them.
struct CheckState {
  // Guards the three fields below. The result itself is const and shared, so readers use it
  // without the lock, and a later check replaces the pointer rather than the object.
  std::mutex lock;
  Phase phase = Phase::Idle;
  uint64_t generation = 0;
  std::shared_ptr<const Result> result;
};

CheckState& State() {
  static CheckState* state = new CheckState;
  return *state;
}

struct ToastGate {
  std::mutex lock;
  bool exiting = false;
};

ToastGate& Gate() {
  static ToastGate* gate = new ToastGate;
  return *gate;
}

// Atomic because the main thread sets it while the check thread reads it in ToastText.
std::atomic<uint8_t> g_dialog_open{0};

void Publish(Result result) {
  // Allocated before locking to keep the locked part short. Result and phase then change together,
  // so a reader that sees Done also sees this check's result.
  auto shared = std::make_shared<const Result>(std::move(result));
  CheckState& state = State();
  std::lock_guard guard(state.lock);
  state.result = std::move(shared);
  state.phase = Phase::Done;
}

void CheckThreadEntry(void*) { RunCheck(); }

std::string ToastText(const Result& result) {
  // An empty text tells RunCheck to show no toast. The flag is read when the check ends, so a
  // dialog opened or closed while it ran still counts.
  if (g_dialog_open.load() != 0) return {};
  switch (result.kind) {
    case ResultKind::UpdateAvailable:
      return fmt::format("Vantrel: Kelvane {}: Settings > Advanced > Check for Updates.",
                         result.title);
    case ResultKind::UpToDate:
      return result.title + ".";
    default:
      return result.title + ": " + result.message;
  }
}

Answer Fetch(const Request& request) {
  const Transport transport = Hooks().transport.load();
  return transport != nullptr ? transport(request) : FetchRelease(request);
}

int StartCheckThread(platform::ThreadHandle* thread) {
  const ThreadStarter starter = Hooks().start_thread.load();
  return starter != nullptr ? starter(thread, 0, CheckThreadEntry, nullptr)
                            : platform::StartThread(thread, 0, CheckThreadEntry, nullptr);
}

}  // namespace

TestHooks& Hooks() {
  static TestHooks hooks;
  return hooks;
}

void StartCheck() {
  static std::once_flag registered;
  // Registered once per process, however many checks are started.
  std::call_once(registered, [] { std::atexit(MarkExiting); });

  CheckState& state = State();
  {
    std::lock_guard guard(state.lock);
    // A request made during a check is dropped: the running check goes on and the generation stays
    // the same.
    if (state.phase == Phase::Checking) return;
    state.phase = Phase::Checking;
    ++state.generation;
  }

  // The lock is released by now. A starter hook that ran the entry at once would reach Publish,
  // which takes the same lock and would deadlock.
  platform::ThreadHandle thread;
  const int error = StartCheckThread(&thread);
  if (error == 0) {
    platform::DetachThread(thread);
    return;
  }
  // strerror needs a positive code, so any other failure value is reported as EAGAIN.
  std::fprintf(stderr, "[update] check failed: no thread for it (%s)\n",
               std::strerror(error > 0 ? error : EAGAIN));
  Result result;
  result.kind = ResultKind::Unavailable;
  result.this_version = ThisVersion();
  result.title = "Couldn't check for updates";
  result.message = "The game couldn't start the check. Try again later.";
  result.download_page = LatestReleasePage();
  // Publishing the failure also ends the Checking phase; without it each later StartCheck would
  // return early.
  Publish(std::move(result));
}

Status ReadStatus() {
  CheckState& state = State();
  std::lock_guard guard(state.lock);
  return Status{state.phase, state.generation, state.result};
}

void SetDialogOpen(bool open) { g_dialog_open.exchange(open ? 1 : 0); }

std::string ThisVersion() {
  // A static's initialiser runs once even when threads race to it, so the main and check threads
  // get the same text.
  static const std::string version = [] {
    std::string text = build::Version();
    const char* test = std::getenv("DFMNW_TEST_VERSION");
    if (test == nullptr || *test == '\0') return text;
    Version parsed;
    // The parsed version is formatted again, so what gets compared is FormatVersion's spelling
    // rather than the raw variable.
    if (ParseVersion(test, &parsed)) return FormatVersion(parsed);
    std::fprintf(stderr, "[update] DFMNW_TEST_VERSION=%s isn't a version: ignored\n", test);
    return text;
  }();
  return version;
}

Request BuildRequest(std::string url, bool from_environment) {
  Request request;
  request.url = std::move(url);
  request.user_agent = fmt::format("Vantrel/{}", build::Version());
  request.headers = {{"Accept", "application/vnd.github+json"},
                     {"X-GitHub-Api-Version", "2022-11-28"}};
  request.from_environment = from_environment;
  return request;
}

Answer CannedAnswer(std::string_view bytes) {
  Answer answer;
  // Only the first line is compared with the two words, so "offline" followed by a newline still
  // matches; without a line break the whole text is taken.
  const std::string_view first_line = bytes.substr(0, bytes.find_first_of("\r\n"));
  if (first_line == "offline" || first_line == "timeout") {
    answer.kind = first_line == "offline" ? AnswerKind::Offline : AnswerKind::TimedOut;
    answer.detail = "canned";
  } else if (bytes.size() > kMaxAnswerBytes) {
    answer.kind = AnswerKind::TooLarge;
    answer.detail = "canned";
  } else if (bytes.starts_with("HTTP/")) {
    if (ParseHttpAnswer(bytes, &answer.http)) {
      answer.kind = AnswerKind::Http;
    } else {
      answer.kind = AnswerKind::Unreadable;
      answer.detail = "canned";
    }
  } else {
    // Bytes without an HTTP status line are taken as the body of a successful answer, so a file
    // can hold just the JSON.
    answer.kind = AnswerKind::Http;
    answer.http.status = 200;
    answer.http.body = std::string(bytes);
  }
  return answer;
}

Answer ReadCannedAnswer(const std::string& path) {
  // The kind stays at its default, Failed, and both error paths below return this same answer.
  Answer unreadable;
  unreadable.detail = "DFMNW_UPDATE_URL: can't read " + path;
  // Non-blocking, so a named pipe in the file's place fails instead of waiting for a writer.
  const int fd = platform::Open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
  if (fd < 0) return unreadable;
  std::string bytes(kMaxAnswerBytes + 1, '\0');
  std::size_t got = 0;
  // A read may return fewer bytes than asked for, so the loop goes on until the end of the file or
  // a full buffer.
  while (got < bytes.size()) {
    const int64_t n = platform::Read(fd, bytes.data() + got, bytes.size() - got, got);
    if (n < 0) {
      ::close(fd);
      return unreadable;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // Cuts off the unused zero bytes, which would otherwise count towards the size and end up in the
  // body.
  bytes.resize(got);
  return CannedAnswer(bytes);
}

void RunCheck() {
  cpu::NameCurrentThread("dfmnw-update");
  const int64_t start_ns = platform::MonotonicNs();
  const std::string compared = ThisVersion();

  Answer answer;
  std::string source;
  const char* value = std::getenv("DFMNW_UPDATE_URL");
  // An unset variable and an empty one both lead to the built-in endpoint.
  const std::string_view url = value != nullptr ? value : "";
  if (url.empty()) {
    answer = Fetch(BuildRequest(std::string(ReleaseEndpoint()), false));
  } else if (url.starts_with("http://") || url.starts_with("https://")) {
    // The request keeps the value whole; the log never shows a user name or password in it.
    source = " from DFMNW_UPDATE_URL " + diag::MaskUrlUserInfo(url);
    answer = Fetch(BuildRequest(std::string(url), true));
  } else {
    const std::string path(url.starts_with("file://") ? url.substr(7) : url);
    source = " from the file " + path;
    answer = ReadCannedAnswer(path);
  }

  Result result = Evaluate(answer, compared, static_cast<int64_t>(std::time(nullptr)));
  const double seconds = static_cast<double>(platform::MonotonicNs() - start_ns) / 1e9;
  const char* test_note = compared != build::Version() ? ", as DFMNW_TEST_VERSION" : "";
  std::fprintf(stderr, "[update] %s (%.2f s%s%s)\n", result.log_line.c_str(), seconds,
               source.c_str(), test_note);

  // Built before the next line moves the result away. Publishing comes before the toast, so the
  // settings menu already has the result when the toast is queued.
  const std::string toast = ToastText(result);
  Publish(std::move(result));
  if (!toast.empty()) {
    ToastGate& gate = Gate();
    std::lock_guard guard(gate.lock);
    // The gate stays locked during ShowToast. MarkExiting therefore waits for a toast being
    // queued, and once it has returned no check queues another.
    if (!gate.exiting) ui::ShowToast(toast, kToastSeconds);
  }
  // Counted last, so a finished check has already published its result and dealt with its toast.
  Hooks().finished_checks.fetch_add(1);
}

void MarkExiting() {
  ToastGate& gate = Gate();
  std::lock_guard guard(gate.lock);
  gate.exiting = true;
}

}  // namespace update
