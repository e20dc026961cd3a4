/*
 * Judges how hot a Linux machine runs from sysfs text files and keeps the latest verdict for other
 * threads. OpenSystemSource probes the tree once and keeps only paths that gave a number;
 * ReadSystemState rereads them and takes the worst zone, with growth of the throttling counters as
 * a second sign. StartSampler probes and reads once on the caller's thread, then hands the source
 * to the sampler thread, so only the atomics are shared from there on. StopSampler belongs after a
 * StartSampler that returned true.
 */
#include "runtime/core/thermal_sysfs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "diagnostics/thread_registry.h"
#include "platform/clock.h"

namespace thermal {
namespace {

// Readings outside this range are sensor faults or "no value" markers.
constexpr std::int64_t kLowestTrip = 1;
constexpr std::int64_t kHighestTrip = 200'000;

// Margins below the critical trip, for zones that have no hot, passive or active trip.
constexpr std::int64_t kCriticalMargin = 5'000;
constexpr std::int64_t kSeriousMargin = 15'000;
constexpr std::int64_t kFairMargin = 25'000;

// Reads a small sysfs file whole; false when it can't be read.
bool ReadText(const std::string& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[128];
  ssize_t n;
  do {
    n = ::read(fd, buffer, sizeof buffer - 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  // An empty file fails like a read error, but one holding only newlines or spaces passes and
  // leaves text empty, which is why ReadInteger tests for that.
  if (n <= 0) return false;
  text.assign(buffer, static_cast<std::size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return true;
}

// The whole trimmed text must be one decimal number: "45000" passes, while "45000 mC" or an
// overflowing number fails and leaves value unchanged.
bool ReadInteger(const std::string& path, std::int64_t& value) {
  std::string text;
  if (!ReadText(path, text) || text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long parsed = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  value = parsed;
  return true;
}

// A slot of 0 means no trip yet. Readings of 95000, 90000 and 0 leave 90000, because 0 lies below
// kLowestTrip and is ignored.
void KeepLowest(std::int64_t& slot, std::int64_t value) {
  if (value < kLowestTrip || value > kHighestTrip) return;
  if (slot == 0 || value < slot) slot = value;
}

std::vector<std::filesystem::path> Entries(const std::filesystem::path& folder,
                                           const std::string& prefix) {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename().string().rfind(prefix, 0) == 0) found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

bool ThrottleTotal(const SystemSource& source, std::uint64_t& total) {
  bool any = false;
  total = 0;
  for (const std::string& path : source.throttle_counters) {
    std::int64_t count = 0;
    if (!ReadInteger(path, count) || count < 0) continue;
    total += static_cast<std::uint64_t>(count);
    any = true;
  }
  return any;
}

void SamplerThread(void* argument) {
  auto& sampler = *static_cast<Sampler*>(argument);
  platform::SetThreadName(sampler.thread_name);
  diag::RegisterThread(sampler.thread_name);
  std::int64_t next = platform::MonotonicNs();
  while (!sampler.stop.load(std::memory_order_acquire)) {
    // Each deadline steps from the previous one, not from the end of the reading, so reading time
    // doesn't stretch the period.
    next += sampler.interval_ns;
    platform::PreciseSleep(next);
    if (sampler.stop.load(std::memory_order_acquire)) break;
    sampler.latest.store(ReadSystemState(sampler.source), std::memory_order_relaxed);
  }
}

}  // namespace

bool OpenSystemSource(SystemSource& source, const std::string& root) {
  source = SystemSource{};
  for (const auto& folder : Entries(std::filesystem::path(root) / "class/thermal", "thermal_zone")) {
    ThermalZone zone;
    zone.temp_path = (folder / "temp").string();
    std::int64_t ignored = 0;
    if (!ReadInteger(zone.temp_path, ignored)) continue;
    for (int trip = 0;; ++trip) {
      const std::string base = (folder / ("trip_point_" + std::to_string(trip))).string();
      std::string type;
      std::int64_t temp = 0;
      // Trips are taken to be numbered from 0 without gaps: a missing type ends the list, while an
      // unreadable temperature skips one trip.
      if (!ReadText(base + "_type", type)) break;
      if (!ReadInteger(base + "_temp", temp)) continue;
      if (type == "active") KeepLowest(zone.active, temp);
      else if (type == "passive") KeepLowest(zone.passive, temp);
      else if (type == "hot") KeepLowest(zone.hot, temp);
      else if (type == "critical") KeepLowest(zone.critical, temp);
    }
    source.zones.push_back(std::move(zone));
  }
  // The prefix also matches folders such as cpufreq; they drop out because they hold no throttling
  // counters.
  for (const auto& cpu : Entries(std::filesystem::path(root) / "devices/system/cpu", "cpu")) {
    for (const char* name : {"core_throttle_count", "package_throttle_count"}) {
      const std::string path = (cpu / "thermal_throttle" / name).string();
      std::int64_t ignored = 0;
      if (ReadInteger(path, ignored)) source.throttle_counters.push_back(path);
    }
  }
  return !source.zones.empty() || !source.throttle_counters.empty();
}

// The zone's own trips and the margins below critical apply side by side, and whichever is lower
// decides. With only a critical trip of 100000, the state is fair from 75000, serious from 85000
// and critical from 95000. The worst state is tested first so that it wins.
State ZoneState(const ThermalZone& zone, std::int64_t t) {
  const auto reached = [t](std::int64_t trip) { return trip != 0 && t >= trip; };
  const auto near_critical = [&](std::int64_t margin) {
    return zone.critical != 0 && t >= zone.critical - margin;
  };
  if (reached(zone.hot) || near_critical(kCriticalMargin)) return State::critical;
  if (reached(zone.passive) || near_critical(kSeriousMargin)) return State::serious;
  if (reached(zone.active) || near_critical(kFairMargin)) return State::fair;
  return State::nominal;
}

State ReadSystemState(SystemSource& source) {
  State state = State::unknown;
  for (const ThermalZone& zone : source.zones) {
    std::int64_t t = 0;
    // Zero and below, or beyond any trip, are sensors without a reading.
    if (!ReadInteger(zone.temp_path, t) || t <= 0 || t > kHighestTrip) continue;
    state = std::max(state, ZoneState(zone, t));
  }
  std::uint64_t total = 0;
  if (ThrottleTotal(source, total)) {
    // The first read only sets the baseline, since the counters may hold older events. Totals of
    // 7, 9 and 9 on three reads raise the state to at least serious on the second read alone.
    if (source.throttle_read && total > source.throttle_total)
      state = std::max(state, State::serious);
    else if (state == State::unknown)
      state = State::nominal;
    source.throttle_total = total;
    source.throttle_read = true;
  }
  return state;
}

bool StartSampler(Sampler& sampler, const std::string& root, std::int64_t interval_ns,
                  const char* thread_name) {
  if (!OpenSystemSource(sampler.source, root)) return false;
  sampler.interval_ns = interval_ns;
  sampler.thread_name = thread_name;
  sampler.stop.store(false);
  sampler.latest.store(ReadSystemState(sampler.source));
  const int error = platform::StartThread(&sampler.thread, 256 * 1024, SamplerThread, &sampler);
  if (error != 0) {
    std::fprintf(stderr, "[thermal] the thermal sampler thread didn't start (error %d)\n", error);
    return false;
  }
  return true;
}

// The thread checks stop only around its sleep, so the join can wait out the rest of an interval
// or a reading in progress.
void StopSampler(Sampler& sampler) {
  sampler.stop.store(true, std::memory_order_release);
  platform::JoinThread(sampler.thread);
}

}  // namespace thermal
