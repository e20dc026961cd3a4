/*
 * Wraps the movie's decode and the present. The decode wrapper bumps an atomic counter, and the
 * present wrapper compares it with the value it saw last to tell whether a new movie frame is
 * going out. A new frame may have the device's present counter raised by one before the original
 * present runs. How far that counter moved since the previous present then gives the time the
 * previous frame was shown, which fills the histogram and builds the streak that a later hold
 * depends on.
 */
#include "patches/movie_cadence.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "patches/patches.h"
#include "runtime/cpu/guest_code.h"
#include "runtime/cpu/suspend_gate.h"
#include "video/video_output.h"

PPC_FUNC(__imp__sub_827C9E58);
PPC_FUNC(__imp__sub_826E31B0);

namespace patches {
namespace {

constexpr double kDefaultGuardMs = 10;
constexpr double kMaxGuardMs = 12;
// Periods that count as a 60 Hz display: 61.5 Hz down to 58.5 Hz.
constexpr double kShortest60HzNs = 16'260'162.601626016;
constexpr double kLongest60HzNs = 17'094'017.094017096;
constexpr int kHoldAfterStreak = 3;

const MovieSources kRealSources{
    [] { return video::RefreshGridStats().Period(); }, video::LastVblank, cpu::HostMonotonicNs,
    cpu::IsSuspended, cpu::LastResumeNs};

// The present runs on the game's render thread; what the main loop reads is atomic.
struct Cadence {
  MovieSources sources = kRealSources;
  double guard_ms = kDefaultGuardMs;
  // The decode count at the last present; a different count at the next one means a new frame.
  uint64_t decoded_seen = 0;
  bool previous_new = false;
  uint32_t previous_g = 0;
  // Frames in a row that were shown for two vblanks or more; a single shorter one sets it back to
  // 0.
  int streak = 0;
  uint64_t frames = 0;
  uint64_t buckets[4] = {};
  uint64_t held = 0;
};
Cadence g_cadence;
// Written by the decode and read by the present; nothing else is published through it, so relaxed
// order is enough.
std::atomic<uint64_t> g_decoded{0};
std::atomic<int64_t> g_last_frame_ns{0};

// Only a new movie frame's present reads the clock: outside movies the present stays bare.
[[gnu::noinline]] bool ShouldHold(const PPCContext& ctx, uint8_t* base, uint32_t device) {
  // Read before the last vblank's time: a vblank landing between the two reads makes the age
  // negative, and the frame isn't held.
  const int64_t now = g_cadence.sources.now_ns();
  const MovieSources& s = g_cadence.sources;
  // Bits 8 to 11 of the flags must hold 1, and the streak must be at least 4, so a movie's first
  // frames are never held.
  if (((ctx.r3.u32 >> 8) & 0xF) != 1 || g_cadence.streak <= kHoldAfterStreak) return false;
  const double period = s.period_ns();
  if (period < kShortest60HzNs || period > kLongest60HzNs) return false;
  if (ppc::LoadBig<uint32_t>(base, device + kPresentCounter) != ppc::LoadBig<uint32_t>(base, device + kPresentCompared))
    return false;
  if (s.suspended()) return false;
  const int64_t last_vblank = s.last_vblank_ns();
  // A vblank from before the last resume says nothing about where the next one falls.
  if (last_vblank < s.last_resume_ns()) return false;
  // With a period of 16,666,667 ns and a 10 ms guard, the frame is held once the last vblank is
  // 6,666,667 ns old. There is no upper limit, so an age beyond a whole period holds too.
  return static_cast<double>(now - last_vblank) >= period - g_cadence.guard_ms * 1e6;
}

void PrintStatistics() {
  Cadence& c = g_cadence;
  std::fprintf(stderr,
               "[movie] %llu frames: %llu on 1 vblank, %llu on 2, %llu on 3, %llu on 4+; %llu held a vblank "
               "(%.1f ms guard%s)\n",
               static_cast<unsigned long long>(c.frames), static_cast<unsigned long long>(c.buckets[0]),
               static_cast<unsigned long long>(c.buckets[1]), static_cast<unsigned long long>(c.buckets[2]),
               static_cast<unsigned long long>(c.buckets[3]), static_cast<unsigned long long>(c.held), c.guard_ms,
               c.guard_ms == 0 ? ": off" : "");
  // The next movie has to build its own streak. The decode count and the counter of the last
  // present stay, since the next present is compared with them.
  c.streak = 0;
  c.frames = 0;
  std::fill(std::begin(c.buckets), std::end(c.buckets), 0);
  c.held = 0;
}

// Defined after the state above, so its constructor runs once that state is initialized and the
// settings it applies aren't overwritten.
struct ReadAtStart {
  ReadAtStart() { ApplyMovieCadenceSwitch(std::getenv("DFMNW_MOVIE_CADENCE")); }
} g_read_at_start;

}  // namespace

void CountMovieFrame(PPCContext& ctx, uint8_t* base) {
  __imp__sub_827C9E58(ctx, base);
  g_decoded.fetch_add(1, std::memory_order_relaxed);
  g_last_frame_ns.store(cpu::HostMonotonicNs(), std::memory_order_relaxed);
}

int64_t LastMovieFrameTime() { return g_last_frame_ns.load(std::memory_order_relaxed); }

void HoldMovieFrame(PPCContext& ctx, uint8_t* base) {
  Cadence& c = g_cadence;
  // Several decodes between two presents count as one new frame.
  const uint64_t e = g_decoded.load(std::memory_order_relaxed);
  const uint64_t f = c.decoded_seen;
  c.decoded_seen = e;
  const bool is_new = e != f;
  const uint32_t device = ppc::LoadBig<uint32_t>(base, kDevicePointer);
  bool held = false;
  if (device != 0 && is_new && c.guard_ms > 0 && ShouldHold(ctx, base, device)) {
    // The raise isn't taken back here, so it lengthens the count of the frame before, the one that
    // stays on screen meanwhile.
    ppc::StoreBig<uint32_t>(base, device + kPresentCounter,
                            ppc::LoadBig<uint32_t>(base, device + kPresentCounter) + 1);
    held = true;
  }
  __imp__sub_826E31B0(ctx, base);
  if (device == 0) return;
  const uint32_t g = ppc::LoadBig<uint32_t>(base, device + kPresentCounter);
  if (held) ++c.held;
  if (c.previous_new) {
    // Unsigned subtraction survives a wrap: from 0xFFFFFFFF to 1 is 2 vblanks. A move from 100 to
    // 103 is 3 and goes to bucket index 2; no move at all counts as 1.
    const uint32_t shown = g - c.previous_g;
    ++c.frames;
    ++c.buckets[std::clamp<uint32_t>(shown, 1, 4) - 1];  // 1, 2, 3 and 4 or more vblanks
    c.streak = shown < 2 ? 0 : c.streak + 1;
    // A present without a new frame right after a movie frame is taken as the movie's end. It
    // prints after the counting above, so the last frame is included.
    if (!is_new) PrintStatistics();
  }
  c.previous_g = g;
  c.previous_new = is_new;
}

void SetMovieSourcesForTesting(const MovieSources* sources) {
  g_cadence.sources = sources != nullptr ? *sources : kRealSources;
}

void ApplyMovieCadenceSwitch(const char* value) {
  double ms = kDefaultGuardMs;
  if (value != nullptr && value[0] != '\0') {
    char* end = nullptr;
    // Text after the number is ignored: "8ms" gives 8.
    const double parsed = std::strtod(value, &end);
    if (end != value && parsed == parsed) ms = parsed;  // not a number keeps the default
  }
  if (ms <= 0)
    std::fprintf(stderr,
                 "[movie] cadence off (DFMNW_MOVIE_CADENCE=0): movie frames go out at the first vblank after "
                 "their swap\n");
  // The sources outlive the reset, so a test can set its own first and then apply a switch.
  const MovieSources sources = g_cadence.sources;
  g_cadence = Cadence{};
  g_cadence.sources = sources;
  g_cadence.guard_ms = std::clamp(ms, 0.0, kMaxGuardMs);
  g_decoded = 0;
  g_last_frame_ns = 0;
}

double MovieGuardMs() { return g_cadence.guard_ms; }

}  // namespace patches

PPC_FUNC(sub_827C9E58) { patches::CountMovieFrame(ctx, base); }
PPC_FUNC(sub_826E31B0) { patches::HoldMovieFrame(ctx, base); }
