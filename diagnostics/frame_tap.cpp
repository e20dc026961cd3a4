// The frame tap (see frame_tap.h).

#include "diagnostics/frame_tap.h"

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "user/script_time.h"

namespace diag {
namespace {

constexpr std::int64_t kCaptureWaitNs = 2'000'000'000;

std::vector<std::string> SplitFields(std::string_view value) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  for (;;) {
    std::size_t comma = value.find(',', at);
    fields.emplace_back(value.substr(at, comma == std::string_view::npos ? std::string_view::npos
                                                                         : comma - at));
    if (comma == std::string_view::npos) return fields;
    at = comma + 1;
  }
}

std::int64_t SteadyNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void SleepUntilSteadyNs(std::int64_t deadline) {
  timespec at{static_cast<time_t>(deadline / 1'000'000'000),
              static_cast<long>(deadline % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

struct Output {
  std::future<video::CapturedFrame> capture;
  std::string path;
};

// Writes one picture as "<path>.tmp" and moves it over the path; any failure skips it.
void WritePicture(const video::CapturedFrame& picture, const std::string& path,
                  unsigned long long seq, long long t_ms, const FrameTapHooks& hooks) {
  const std::string temporary = path + ".tmp";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (!file) return;
  const bool written = std::fprintf(file, "P6\n# seq %llu t %lld\n%u %u\n255\n", seq, t_ms, picture.width,
                                    picture.height) > 0 &&
                       std::fwrite(picture.rgb.data(), 1, picture.rgb.size(), file) == picture.rgb.size();
  // A picture cut short (a full disk) never goes over the good one.
  if (std::fclose(file) != 0 || !written) {
    std::remove(temporary.c_str());
    return;
  }
  if (hooks.before_rename) hooks.before_rename(temporary, path);
  std::rename(temporary.c_str(), path.c_str());
}

}  // namespace

FrameTapPlan ParseFrameTap(std::string_view value) {
  FrameTapPlan plan;
  if (value.empty()) return plan;
  const std::vector<std::string> fields = SplitFields(value);
  plan.base_path = fields[0];
  if (fields.size() > 1) {
    const int period = std::atoi(fields[1].c_str());
    plan.period_ms = period < 11 ? 10 : period;
  }
  for (std::size_t at = 2; at + 4 <= fields.size(); at += 4) {
    TapRegion region;
    region.x0 = static_cast<float>(std::atof(fields[at].c_str()));
    region.y0 = static_cast<float>(std::atof(fields[at + 1].c_str()));
    region.x1 = static_cast<float>(std::atof(fields[at + 2].c_str()));
    region.y1 = static_cast<float>(std::atof(fields[at + 3].c_str()));
    plan.regions.push_back(region);
  }
  if (plan.regions.empty()) plan.regions.push_back(TapRegion{});
  // No base path names no file: the outputs would be "" and ".1", written as "./.tmp".
  if (plan.base_path.empty()) plan.regions.clear();
  for (std::size_t i = 0; i < plan.regions.size(); ++i) {
    plan.regions[i].path = i == 0 ? plan.base_path : plan.base_path + "." + std::to_string(i);
  }
  return plan;
}

FrameTapHooks DefaultFrameTapHooks() {
  FrameTapHooks hooks;
  hooks.now_ns = SteadyNs;
  hooks.sleep_until_ns = SleepUntilSteadyNs;
  hooks.wait = [](std::future<video::CapturedFrame>& capture, std::int64_t timeout_ns) {
    return capture.wait_for(std::chrono::nanoseconds(timeout_ns)) == std::future_status::ready;
  };
  hooks.capture = video::CaptureRegion;
  hooks.script_seconds = input::ScriptSeconds;
  hooks.another_period = [] { return true; };
  return hooks;
}

void StartFrameTap() {
  const char* value = std::getenv("DFMNW_FRAME_TAP");
  if (!value || !*value) return;
  FrameTapPlan plan = ParseFrameTap(value);
  if (plan.regions.empty()) {
    std::fprintf(stderr, "[tap] DFMNW_FRAME_TAP=%s names no file to write: no frame tap\n", value);
    return;
  }
  for (const TapRegion& region : plan.regions) {
    std::fprintf(stderr, "[tap] every %d ms: (%.3f, %.3f)-(%.3f, %.3f) of the picture to %s\n",
                 plan.period_ms, region.x0, region.y0, region.x1, region.y1,
                 region.path.c_str());
  }
  // The writer is unnamed and isn't registered for reports: it never runs guest code and a
  // report has nothing to say about it.
  std::thread([plan = std::move(plan)]() mutable { FrameTapThread(std::move(plan)); }).detach();
}

void FrameTapThread(FrameTapPlan plan, FrameTapHooks hooks) {
  const std::int64_t period_ns = static_cast<std::int64_t>(plan.period_ms) * 1'000'000;
  const std::string snap_marker = plan.base_path + ".snap";
  const std::string full_picture = plan.base_path + ".full";
  unsigned long long seq = 0;
  std::int64_t start = hooks.now_ns();
  while (hooks.another_period()) {
    const std::int64_t deadline = start + period_ns;
    // Every capture is asked for before the first wait, so their waits overlap.
    std::vector<Output> outputs;
    for (const TapRegion& region : plan.regions) {
      outputs.push_back({hooks.capture(region.x0, region.y0, region.x1, region.y1), region.path});
    }
    const bool snap = ::access(snap_marker.c_str(), F_OK) == 0;
    if (snap) outputs.push_back({hooks.capture(0, 0, 1, 1), full_picture});
    ++seq;
    const long long t_ms = static_cast<long long>(hooks.script_seconds() * 1000.0);
    for (Output& output : outputs) {
      if (!output.capture.valid() || !hooks.wait(output.capture, kCaptureWaitNs)) continue;
      video::CapturedFrame picture;
      try {
        picture = output.capture.get();
      } catch (const std::future_error&) {
        continue;  // video output dropped the request
      }
      if (picture.width == 0 || picture.height == 0) continue;
      WritePicture(picture, output.path, seq, t_ms, hooks);
    }
    if (snap) ::unlink(snap_marker.c_str());
    hooks.sleep_until_ns(deadline);
    // A period that ended more than a whole period late starts the next one now: missed
    // periods are not made up.
    const std::int64_t now = hooks.now_ns();
    start = now - deadline > period_ns ? now : deadline;
  }
}

}  // namespace diag
