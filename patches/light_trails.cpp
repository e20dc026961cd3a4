/*
 * Fills two of the three slots in a car's trail ring just before the game's copy routine writes
 * the third. KeepTrailLength sends only the ring-writing call to KeepRing, which records the
 * incoming entry and point in that car's history, looks up two earlier moments by game time and
 * writes them to guest memory. One mutex guards the histories. A moment the history can't supply
 * leaves its slot untouched.
 */
#include "patches/light_trails.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "patches/game_time.h"
#include "runtime/cpu/guest_code.h"

PPC_FUNC(__imp__sub_8216DB60);

namespace patches {
namespace {

constexpr double kNearerMs = 1e-6;       // a write at the same game time replaces the newest
constexpr double kGapMs = 250;           // a longer gap starts the history again
constexpr double kPruneMs = 1000;        // histories idle longer than this are dropped
constexpr double kWindowMs = 0.01;       // a sample this near is taken as it is
constexpr double kFirstAgoMs = 33.333333333333336;
constexpr double kSecondAgoMs = 66.66666666666667;
constexpr int kSamples = 32;

struct Sample {
  double ms = 0;
  std::array<float, 3> point{};
  // Kept as raw guest bytes, while the point is held as host floats so that it can be blended.
  std::array<uint8_t, kTrailEntryBytes> entry{};
};

// A ring of the car's newest samples, oldest first from head.
struct History {
  std::array<Sample, kSamples> samples;
  int head = 0;
  int count = 0;
  Sample& At(int k) { return samples[(head + k) % kSamples]; }  // 0 the oldest
  Sample& Newest() { return At(count - 1); }
};

struct Fnv1aKey {
  size_t operator()(uint32_t key) const {
    uint32_t hash = 2166136261u;
    for (int shift = 0; shift < 32; shift += 8) {
      hash ^= (key >> shift) & 0xFF;
      hash *= 16777619u;
    }
    return hash;
  }
};

double GivenMs() { return GivenGameTime().ms; }

struct Trails {
  std::mutex mutex;
  std::unordered_map<uint32_t, History, Fnv1aKey> cars;
  double last_prune = 0;
};
Trails g_trails;
std::atomic<bool> g_on{true};
std::atomic<bool> g_told_unexpected{false};
std::atomic<bool> g_told_working{false};
double (*g_now_ms)() = GivenMs;

// Scans at most once per 1000 ms of game time, or at once when the clock has gone back. It may
// erase the current car's history, so it has to run before KeepRing takes a reference into the
// map.
void Prune(double now) {
  if (now >= g_trails.last_prune && now <= g_trails.last_prune + kPruneMs) return;
  for (auto it = g_trails.cars.begin(); it != g_trails.cars.end();) {
    const double newest = it->second.count > 0 ? it->second.Newest().ms : 0;
    it = newest < now - kPruneMs ? g_trails.cars.erase(it) : std::next(it);
  }
  g_trails.last_prune = now;
}

// Keeps sample times rising by more than kNearerMs, which gives SampleAt its search order and a
// divisor above zero.
void Record(History& h, const Sample& s) {
  if (h.count > 0) {
    Sample& newest = h.Newest();
    if (std::fabs(newest.ms - s.ms) <= kNearerMs) {
      newest = s;
      return;
    }
    if (s.ms < newest.ms || s.ms > newest.ms + kGapMs) h.count = 0;
  }
  // When full, dropping the oldest frees the place that At(31) then names, and the new sample goes
  // there.
  if (h.count == kSamples) {
    h.head = (h.head + 1) % kSamples;
    --h.count;
  }
  h.At(h.count) = s;
  ++h.count;
}

// Gives the state at game time x, or nothing outside the recorded span. With samples at 100 and
// 120 ms, x = 105 gives f = 0.25: the point lies a quarter of the way along and the entry comes
// whole from the nearer sample, the one at 100.
std::optional<Sample> SampleAt(History& h, double x) {
  if (h.count == 0 || x < h.At(0).ms - kWindowMs || x > h.Newest().ms + kWindowMs) return std::nullopt;
  for (int k = h.count - 1; k >= 0; --k) {
    const Sample& q = h.At(k);
    if (std::fabs(q.ms - x) <= kWindowMs) return q;
    if (q.ms < x) {
      const Sample& p = h.At(k + 1);  // x lies after q and is not the newest's, so k + 1 exists
      const double f = (x - q.ms) / (p.ms - q.ms);
      Sample out = f < 0.5 ? q : p;
      out.ms = x;
      for (int c = 0; c < 3; ++c)
        out.point[c] = static_cast<float>(q.point[c] + f * (p.point[c] - q.point[c]));
      return out;
    }
  }
  return std::nullopt;
}

void WriteSlot(uint8_t* base, uint32_t car, uint32_t slot, const Sample& s) {
  std::memcpy(base + car + kTrailEntries + kTrailEntryBytes * slot, s.entry.data(), kTrailEntryBytes);
  for (uint32_t c = 0; c < 3; ++c) {
    uint32_t bits;
    std::memcpy(&bits, &s.point[c], sizeof bits);
    ppc::StoreBig<uint32_t>(base, car + kTrailPoints + 16 * slot + 4 * c, bits);
  }
}

float FloatAt(uint8_t* base, uint32_t address) {
  const uint32_t bits = ppc::LoadBig<uint32_t>(base, address);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

[[gnu::noinline]] void KeepRing(PPCContext& ctx, uint8_t* base) {
  const uint32_t car = ctx.r30.u32;
  const uint32_t i = ppc::LoadBig<uint16_t>(base, car + kTrailRingIndex);
  const uint32_t size = ppc::LoadBig<uint16_t>(base, car + kTrailRingSize);
  if (i > 2 || size != 3 || ctx.r3.u32 != car + kTrailEntries + kTrailEntryBytes * i) {
    if (!g_told_unexpected.exchange(true))
      std::fprintf(stderr,
                   "[trails] unexpected ring write (info %08X index %u size %u destination %08X): "
                   "trails left as the game draws them\n",
                   car, i, size, ctx.r3.u32);
    return;
  }
  Sample now;
  now.ms = g_now_ms();
  for (uint32_t c = 0; c < 3; ++c) now.point[c] = FloatAt(base, ctx.r1.u32 + kTrailFramePoint + 4 * c);
  std::memcpy(now.entry.data(), base + ctx.r4.u32, kTrailEntryBytes);
  std::optional<Sample> first, second;
  {
    // The lookups return copies, so guest memory is written after the lock is released.
    std::lock_guard lock(g_trails.mutex);
    Prune(now.ms);
    History& h = g_trails.cars[car];
    Record(h, now);
    first = SampleAt(h, now.ms - kFirstAgoMs);
    second = SampleAt(h, now.ms - kSecondAgoMs);
  }
  // With i = 0, slot 2 gets the state 33.3 ms ago and slot 1 the one 66.7 ms ago; slot 0 is left
  // to the game's copy.
  if (first) WriteSlot(base, car, (i + 2) % 3, *first);
  if (second) WriteSlot(base, car, (i + 1) % 3, *second);
  if (first && second && !g_told_working.exchange(true))
    std::fprintf(stderr,
                 "[trails] nitrous light trails at the 360's length: the car's ring holds it now and "
                 "%.1f and %.1f ms of game time ago, as at the console's 30 fps (DFMNW_LIGHT_TRAILS=0: "
                 "the game's last two frames)\n",
                 kFirstAgoMs, kSecondAgoMs);
}

// Declared after the globals above because its constructor clears them, and they are initialised
// in order of declaration.
struct ReadAtStart {
  ReadAtStart() { ApplyTrailSwitch(std::getenv("DFMNW_LIGHT_TRAILS")); }
} g_read_at_start;

}  // namespace

void ApplyTrailSwitch(const char* value) {
  const bool on = value == nullptr || value[0] != '0';
  if (!on)
    std::fprintf(stderr,
                 "[trails] DFMNW_LIGHT_TRAILS=0: nitrous light trails as the game draws them at this "
                 "frame rate (the last two frames: half the 360's length at 60 fps)\n");
  std::lock_guard lock(g_trails.mutex);
  g_trails.cars.clear();
  g_trails.last_prune = 0;
  g_told_unexpected = false;
  g_told_working = false;
  g_on = on;
}

void SetTrailGameTimeForTesting(double (*now_ms)()) { g_now_ms = now_ms != nullptr ? now_ms : GivenMs; }

void KeepTrailLength(PPCContext& ctx, uint8_t* base) {
  // KeepRing goes first, while the registers still hold the caller's values.
  if (ctx.lr == kTrailRingCaller && g_on.load(std::memory_order_relaxed)) KeepRing(ctx, base);
  __imp__sub_8216DB60(ctx, base);
}

}  // namespace patches

PPC_FUNC(sub_8216DB60) { patches::KeepTrailLength(ctx, base); }
