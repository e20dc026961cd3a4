/*
 * Keeps one shown toast and a short queue behind it in a single state object under one mutex.
 * Posting and withdrawing edit that state at once, but only AdvanceToasts moves a queued toast
 * into the shown slot, so a new toast first appears at the next advance. An empty text marks the
 * slot as free, which is why empty texts are turned away on entry.
 */
#include "ui/toasts.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>

namespace ui {
namespace {

constexpr size_t kMostWaiting = 4;
constexpr int64_t kCutNs = 5'000'000'000;

struct Shown {
  std::string text;  // empty: none shown
  double seconds = 0;
  int64_t appeared = 0;
  int64_t ends = 0;
};

struct ToastState {
  std::mutex mutex;
  std::deque<Toast> queue;
  Shown shown;
};

ToastState& State() {
  static ToastState state;
  return state;
}

int64_t SteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::atomic<ToastClock> g_clock{&SteadyNow};

int64_t Now() { return g_clock.load(std::memory_order_relaxed)(); }

// Seconds to whole milliseconds (truncated), in nanoseconds.
int64_t DurationNs(double seconds) {
  // Written as a negation so that NaN, which fails the comparison, ends as 0 like zero and
  // negative times.
  if (!(seconds > 0)) return 0;
  return static_cast<int64_t>(seconds * 1000.0) * 1'000'000;
}

// One paragraph: every line feed, then every carriage return, a blank.
void Flatten(std::string& text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
}

}  // namespace

void ShowToast(std::string text, double seconds) {
  if (text.empty()) return;
  Flatten(text);
  ToastState& s = State();
  const int64_t now = Now();
  std::lock_guard lock(s.mutex);
  // Posting the shown text again can lengthen its time but not shorten it: with 6 s left, a repost
  // for 3 s changes nothing.
  if (!s.shown.text.empty() && s.shown.text == text) {
    s.shown.ends = std::max(s.shown.ends, now + DurationNs(seconds));
    return;
  }
  // A duplicate keeps the place and the seconds of the first post.
  for (const Toast& queued : s.queue) {
    if (queued.text == text) return;
  }
  if (s.queue.size() >= kMostWaiting) s.queue.pop_front();
  s.queue.push_back(Toast{std::move(text), seconds});
}

void WithdrawToast(std::string text) {
  if (text.empty()) return;
  Flatten(text);
  ToastState& s = State();
  std::lock_guard lock(s.mutex);
  // Frees the slot without touching the queue; the next AdvanceToasts fills it.
  if (s.shown.text == text) s.shown.text.clear();
  std::erase_if(s.queue, [&](const Toast& queued) { return queued.text == text; });
}

std::vector<Toast> PendingToasts() {
  ToastState& s = State();
  std::lock_guard lock(s.mutex);
  std::vector<Toast> toasts;
  if (!s.shown.text.empty()) toasts.push_back(Toast{s.shown.text, s.shown.seconds});
  toasts.insert(toasts.end(), s.queue.begin(), s.queue.end());
  return toasts;
}

bool HasToasts() {
  ToastState& s = State();
  std::lock_guard lock(s.mutex);
  return !s.shown.text.empty() || !s.queue.empty();
}

std::string AdvanceToasts() {
  ToastState& s = State();
  const int64_t now = Now();
  std::lock_guard lock(s.mutex);
  if (!s.shown.text.empty()) {
    if (now < s.shown.ends) {
      // A waiting toast cuts the shown one to 5 s from its appearance.
      if (!s.queue.empty()) s.shown.ends = std::min(s.shown.ends, std::max(s.shown.appeared + kCutNs, now));
    } else {
      s.shown.text.clear();
    }
  }
  // Also reached right after an expiry above, so the next toast follows in the same frame with no
  // blank one between. A toast of 0 seconds is still returned once, then expires at the next
  // advance.
  if (s.shown.text.empty() && !s.queue.empty()) {
    Toast next = std::move(s.queue.front());
    s.queue.pop_front();
    s.shown.text = std::move(next.text);
    s.shown.seconds = next.seconds;
    s.shown.appeared = now;
    s.shown.ends = now + DurationNs(next.seconds);
    // With more still waiting, an 8 s toast starts with 5 s; a 3 s one keeps its 3.
    if (!s.queue.empty()) s.shown.ends = std::min(s.shown.ends, now + kCutNs);
  }
  return s.shown.text;
}

void ResetToastsForTesting(ToastClock clock) {
  g_clock.store(clock != nullptr ? clock : &SteadyNow, std::memory_order_relaxed);
  ToastState& s = State();
  std::lock_guard lock(s.mutex);
  s.queue.clear();
  s.shown = Shown{};
}

}  // namespace ui
