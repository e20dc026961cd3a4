/*
 * Chooses between 60 and 30 fps from measured frame costs and the thermal state. NoteFrameCosts
 * keeps each sample and, when the setting is 0 (Auto), passes it to FrameRateWindow::Update, which
 * holds the recent samples and makes the decision. The resulting rate and reason are published
 * through atomics, which FrameRateTarget and the text functions read. A settings change never
 * touches the window itself: it publishes a provisional rate and raises a flag that the next
 * sample under Auto consumes.
 */
#include "video/auto_frame_rate.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "diagnostics/session_clock.h"
#include "settings/store.h"
#include "ui/startup_screens.h"

namespace video {
namespace {

constexpr double kWindowSeconds = 10.0;
constexpr double kSlowFps = 54.0;
constexpr double kLowMedian = 53.99999809265137;
constexpr double kSettleSeconds = 30.0;
constexpr double kTryMemorySeconds = 600.0;
constexpr double kSlowCostMs = 15.0;
constexpr double kRoomCpMs = 12.0;
constexpr double kRoomGpuMs = 13.0;
constexpr float kHeavyDraws = 1500;
constexpr float kHeavyCpMs = 1.0f;

// The other states, unknown included, count as cool.
bool IsHot(thermal::State state) { return state == thermal::State::serious || state == thermal::State::critical; }

bool ReadSampleLog() {
  const char* value = std::getenv("DFMNW_AUTO_FPS_LOG");
  return value != nullptr && value[0] == '1';
}

struct Module {
  // Read without a lock from any thread; a value one sample old is fine.
  std::atomic<int> autoRate{60};
  std::atomic<uint8_t> reason{0};
  std::atomic<bool> resetRequested{true};
  std::atomic<double (*)()> now{diag::SessionSeconds};
  std::atomic<thermal::State (*)()> thermal{thermal::CurrentState};
  // "dfmnw-cp" only.
  FrameRateWindow window;
  bool toasted = false;
  bool sampleLog = ReadSampleLog();
  std::mutex lastMutex;
  FrameSample last;
  std::once_flag listening;
};

// A function-local static, so the module is constructed on first use even if another static
// initialiser gets here first.
Module& M() {
  static Module module;
  return module;
}
// The state starts fresh at static initialisation, DFMNW_AUTO_FPS_LOG read with it.
[[maybe_unused]] const Module& g_started = M();

int SettingRate() { return static_cast<int>(settings::GetValue(settings::ids::kFrameRate)); }

// Both waits double with each step: steps 0 to 3 give 60, 120, 240 and 480 s here, and 180, 360,
// 720 and 1440 s below.
double BackOffCool(int step) { return 60.0 * (1 << step); }
double BackOffAt30(int step) { return 180.0 * (1 << step); }

std::string Costs(const FrameRateDecision& d) {
  return fmt::format("CP {:.1f} ms, GPU {:.1f} ms a frame", d.meanCpMs, d.meanGpuMs);
}

std::string ThermalText(thermal::State state) {
  return state == thermal::State::unknown ? std::string() : fmt::format(" (thermal {})", thermal::StateName(state));
}

const char* ToastMessage(FrameRateSwitch kind) {
  return kind == FrameRateSwitch::warm ? "30 fps: the device is warm" : "30 fps: steadier than a 60 this device can't hold";
}

void PrintSampleLine(const FrameRateDecision& d, thermal::State state, int step, const FrameSample& sample) {
  const std::string cool = d.rateBefore == 30 ? fmt::format(", cool for {:.0f} s", d.cool) : std::string();
  std::fprintf(stderr,
               "[frame rate] auto at %d: %.1f fps (median %.1f) over %.1f s, CP %.1f ms, GPU %.1f ms a frame "
               "(under %.0f fps: %.1f, %.1f); thermal %s; %.0f s at %d%s; back-off %d; this sample %.0f draws a "
               "frame\n",
               d.rateBefore, d.fps, d.medianFps, d.windowSeconds, d.meanCpMs, d.meanGpuMs, kSlowFps, d.slowCpMs,
               d.slowGpuMs, thermal::StateName(state), d.since, d.rateBefore, cool.c_str(), step,
               static_cast<double>(sample.draws));
}

void PrintSwitchLine(const FrameRateDecision& d, double now, thermal::State state, int step,
                     const std::string& toast) {
  const std::string backOff =
      step == 0 ? std::string()
                : fmt::format("; backing off: {:.0f} s cool and {:.0f} s at 30 before a try", BackOffCool(step),
                              BackOffAt30(step));
  const std::string thermalText = ThermalText(state);
  switch (d.kind) {
    case FrameRateSwitch::warm:
      std::fprintf(stderr, "[frame rate] auto 60 -> 30 at %.1f s: thermal %s (%.1f fps over %.1f s, %s)%s%s\n", now,
                   thermal::StateName(state), d.fps, d.windowSeconds, Costs(d).c_str(), backOff.c_str(),
                   toast.c_str());
      break;
    case FrameRateSwitch::cantHold60:
      std::fprintf(stderr,
                   "[frame rate] auto 60 -> 30 at %.1f s: can't hold 60: %.1f fps (median %.1f) over %.1f s, the "
                   "slow frames CP %.1f ms, GPU %.1f ms a frame%s%s%s\n",
                   now, d.fps, d.medianFps, d.windowSeconds, d.slowCpMs, d.slowGpuMs, thermalText.c_str(),
                   backOff.c_str(), toast.c_str());
      break;
    case FrameRateSwitch::roomFor60:
      std::fprintf(stderr, "[frame rate] auto 30 -> 60 at %.1f s: room for 60 (%s at 30; %.0f s at 30, cool for %.0f s)%s%s\n",
                   now, Costs(d).c_str(), d.since, d.cool, thermalText.c_str(), toast.c_str());
      break;
    case FrameRateSwitch::aTry:
      std::fprintf(stderr, "[frame rate] auto 30 -> 60 at %.1f s: a try after %.0f s at 30 (%s; cool for %.0f s)%s%s\n",
                   now, d.since, Costs(d).c_str(), d.cool, thermalText.c_str(), toast.c_str());
      break;
    case FrameRateSwitch::none:
      break;
  }
}

}  // namespace

// Also returns the rate to 60 and forgets the back-off. With lastSwitch at -1e18 the settling time
// counts as passed, so a hot device drops to 30 on the first sample after a reset.
void FrameRateWindow::Reset() { *this = FrameRateWindow{}; }

FrameRateDecision FrameRateWindow::Update(double now, thermal::State thermal, const FrameSample& sample) {
  FrameRateDecision d;
  d.rateBefore = rate;
  d.hot = IsHot(thermal);
  if (d.hot) lastHot = now;

  // At 30 only heavy samples count, so a menu alone never brings 60 back.
  const bool heavy = sample.draws >= kHeavyDraws && sample.cpMs >= kHeavyCpMs;
  // Samples without frames or time are left out, which keeps the divisions by s.seconds below
  // valid.
  if (sample.frames > 0 && sample.seconds > 0 && (rate == 60 || heavy)) samples.push_back(sample);

  double total = 0;
  for (const FrameSample& s : samples) total += s.seconds;
  // Drops the oldest sample only while the rest still cover 10 s, so a full window stays full:
  // with 0.5 s samples, a total of 10.5 s is cut to 10 s. The newest sample is always kept,
  // however long it is.
  while (samples.size() > 1 && total - samples.front().seconds >= kWindowSeconds) {
    total -= samples.front().seconds;
    samples.pop_front();
  }
  d.windowSeconds = total;

  double frames = 0, cp = 0, gpu = 0, slowFrames = 0, slowCp = 0, slowGpu = 0;
  for (const FrameSample& s : samples) {
    frames += s.frames;
    // Costs are per frame, so each is weighted by its frame count: 30 frames at 10 ms and 60 at 16
    // ms average 14 ms, not 13.
    cp += static_cast<double>(s.cpMs) * s.frames;
    gpu += static_cast<double>(s.gpuMs) * s.frames;
    if (s.frames / s.seconds < kSlowFps) {
      slowFrames += s.frames;
      slowCp += static_cast<double>(s.cpMs) * s.frames;
      slowGpu += static_cast<double>(s.gpuMs) * s.frames;
    }
  }
  if (total > 0) d.fps = frames / total;
  if (frames > 0) {
    d.meanCpMs = cp / frames;
    d.meanGpuMs = gpu / frames;
  }
  if (slowFrames > 0) {
    d.slowCpMs = slowCp / slowFrames;
    d.slowGpuMs = slowGpu / slowFrames;
  }
  // The median is weighted by frames: it is the rate of the slowest sample at which the running
  // count reaches half of all frames. With 30 frames at 50 fps and 30 at 60, it is 50. A copy is
  // sorted because trimming needs the samples oldest first.
  std::vector<FrameSample> byFps(samples.begin(), samples.end());
  std::stable_sort(byFps.begin(), byFps.end(), [](const FrameSample& a, const FrameSample& b) {
    const double fa = a.frames / a.seconds, fb = b.frames / b.seconds;
    return fa != fb ? fa < fb : a.frames < b.frames;
  });
  double counted = 0;
  for (const FrameSample& s : byFps) {
    counted += s.frames;
    if (2 * counted >= frames) {
      d.medianFps = s.frames / s.seconds;
      break;
    }
  }
  const bool medianLow = d.medianFps < kLowMedian;

  const double since = now - lastSwitch;
  d.since = lastSwitch == -1e18 ? 0 : since;

  // Clearing the samples keeps frames made at the old rate out of the next decision's averages.
  auto switchTo = [&](int newRate, FrameRateSwitch kind) {
    d.kind = kind;
    rate = newRate;
    lastSwitch = now;
    samples.clear();
  };
  if (rate == 60) {
    // A low median alone isn't enough: the slow samples must also average 15 ms or more on CP or
    // GPU. At 40 fps with 5 ms and 8 ms the cause lies elsewhere, and the rate stays at 60.
    const bool cantHold = total >= kWindowSeconds && medianLow && std::max(d.slowCpMs, d.slowGpuMs) >= kSlowCostMs;
    if (since >= kSettleSeconds && (d.hot || cantHold)) {
      // A fall within 600 s of the last return to 60 lengthens the next waits, up to step 3.
      // Holding 60 for 600 s clears the back-off in the branch below.
      if (now - lastTry < kTryMemorySeconds) backOffStep = std::min(backOffStep + 1, 3);
      switchTo(30, d.hot ? FrameRateSwitch::warm : FrameRateSwitch::cantHold60);
    } else if (since >= kTryMemorySeconds) {
      backOffStep = 0;
    }
  } else {
    // Counted from the later of the last hot sample and the switch, so cool time from before the
    // drop to 30 doesn't count.
    d.cool = d.hot ? 0 : now - std::max(lastHot, lastSwitch);
    // CP must have room in either case, but a GPU mean above 13 ms only delays the return. At step
    // 1, 120 s of cool is enough with GPU room; without it, 60 is tried after 360 s at 30.
    if (since >= kSettleSeconds && !d.hot && d.cool >= BackOffCool(backOffStep) && total >= kWindowSeconds &&
        d.meanCpMs <= kRoomCpMs && (d.meanGpuMs <= kRoomGpuMs || since >= BackOffAt30(backOffStep))) {
      lastTry = now;
      switchTo(60, d.meanGpuMs <= kRoomGpuMs ? FrameRateSwitch::roomFor60 : FrameRateSwitch::aTry);
    }
  }
  return d;
}

void NoteFrameCosts(const FrameSample& sample) {
  Module& m = M();
  std::call_once(m.listening, [] { settings::AddListener(OnFrameRateSettingChanged); });
  {
    // Stored before the setting is checked, so LastFrameSample works at a fixed rate too.
    std::lock_guard lock(m.lastMutex);
    m.last = sample;
  }
  if (SettingRate() != 0) return;
  // The exchange takes the request exactly once. At a fixed rate the function has already
  // returned, so a request waits until Auto is back.
  if (m.resetRequested.exchange(false)) m.window.Reset();

  const auto now = m.now.load();
  const thermal::State state = m.thermal.load()();
  const FrameRateDecision d = m.window.Update(now(), state, sample);
  m.autoRate.store(m.window.rate, std::memory_order_relaxed);
  // Left alone when nothing changed, so the note can still give the reason for a drop many samples
  // later.
  if (d.kind != FrameRateSwitch::none) m.reason.store(static_cast<uint8_t>(d.kind), std::memory_order_relaxed);

  if (m.sampleLog) PrintSampleLine(d, state, m.window.backOffStep, sample);
  if (d.kind == FrameRateSwitch::none) return;
  const bool drop = m.window.rate == 30;
  std::string toast = "; no toast (one a session)";
  // The toasted flag lives outside the window, so a reset doesn't allow a second toast.
  if (drop && !m.toasted) {
    m.toasted = true;
    toast = fmt::format("; toast \"{}\"", ToastMessage(d.kind));
    ui::ShowToast(ToastMessage(d.kind), 4.0);
  }
  PrintSwitchLine(d, now(), state, m.window.backOffStep, toast);
}

FrameSample LastFrameSample() {
  Module& m = M();
  std::lock_guard lock(m.lastMutex);
  return m.last;
}

int FrameRateTarget() {
  const int setting = SettingRate();
  return setting != 0 ? setting : M().autoRate.load(std::memory_order_relaxed);
}

std::string AutoFrameRateNote() {
  if (SettingRate() != 0) return {};
  const Module& m = M();
  if (m.autoRate.load(std::memory_order_relaxed) == 60) return "Now 60 fps.";
  return m.reason.load(std::memory_order_relaxed) == static_cast<uint8_t>(FrameRateSwitch::warm)
             ? "Now 30 fps: the device is warm."
             : "Now 30 fps: the device can't hold 60 here.";
}

std::string AutoFrameRateSuffix() {
  if (SettingRate() != 0) return {};
  return fmt::format(" | auto {} fps", M().autoRate.load(std::memory_order_relaxed));
}

void OnFrameRateSettingChanged(settings::Id id) {
  if (id != settings::ids::kFrameRate) return;
  Module& m = M();
  const bool hot = IsHot(m.thermal.load()());
  // Published at once so that readers needn't wait for the next sample. The reset window starts at
  // 60, but if the device is still hot its first update goes to 30 again.
  m.autoRate.store(hot ? 30 : 60, std::memory_order_relaxed);
  m.reason.store(hot ? 1 : 0, std::memory_order_relaxed);
  // The command processor's thread starts from a fresh window at its next sample.
  m.resetRequested.store(true);
}

void UseFrameRateSourcesForTesting(FrameRateSources sources) {
  M().now.store(sources.now);
  M().thermal.store(sources.thermal);
}

}  // namespace video
