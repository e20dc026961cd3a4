#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/thread.h"
#include "runtime/core/thermal.h"

// The system's thermal state on Linux, judged from the thermal zones under
// <root>/class/thermal (temperature against the zone's trip points) and from the processors'
// thermal throttling counters under <root>/devices/system/cpu/cpu*/thermal_throttle.
// The process's monitor (thermal::Poll) does not use it: this build's state follows only
// DFMNW_THERMAL_SIM and is unknown without it.
namespace thermal {

inline constexpr std::int64_t kSampleIntervalNs = 1'000'000'000;

struct ThermalZone {
  std::string temp_path;
  // Trip temperatures in millidegrees Celsius, 0 where the zone has none of that kind.
  std::int64_t active = 0;    // lowest: fans start
  std::int64_t passive = 0;   // lowest: the kernel starts slowing the processor
  std::int64_t hot = 0;       // lowest
  std::int64_t critical = 0;  // lowest: the system shuts down
};

struct SystemSource {
  std::vector<ThermalZone> zones;
  std::vector<std::string> throttle_counters;
  std::uint64_t throttle_total = 0;
  bool throttle_read = false;
};

// Finds the zones (with their trip points) and throttling counters under root; false when
// there are none.
bool OpenSystemSource(SystemSource& source, const std::string& root);

// The state of one zone at temperature millidegrees.
State ZoneState(const ThermalZone& zone, std::int64_t millidegrees);

// Reads every zone and counter now: the hottest zone's state, at least serious when the
// throttling counters grew since the previous read; unknown when nothing could be read.
State ReadSystemState(SystemSource& source);

// Reads the system's state on a thread of its own, so that slow sensor reads never hold up the
// caller; the first reading is taken before StartSampler returns.
struct Sampler {
  std::atomic<State> latest{State::unknown};
  std::atomic<bool> stop{false};
  SystemSource source;
  std::int64_t interval_ns = kSampleIntervalNs;
  const char* thread_name = "";
  platform::ThreadHandle thread{};
};

// False (and no thread) when root offers no source.
bool StartSampler(Sampler& sampler, const std::string& root, std::int64_t interval_ns,
                  const char* thread_name);
void StopSampler(Sampler& sampler);

}  // namespace thermal
