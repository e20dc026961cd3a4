// The submit path: each block the game's callback hands over is watched for silence, gained,
// converted to interleaved float and queued, with the gap, dump and level statistics. It runs
// on the callback's thread and allocates nothing.

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diagnostics/session_clock.h"
#include "platform/clock.h"
#include "runtime/apu/audio_output.h"
#include "runtime/apu/audio_state.h"
#include "runtime/apu/guest_clock.h"
#include "settings/store.h"
#include "video/video_output.h"

namespace apu {
namespace detail {
namespace {

constexpr settings::Id kMasterVolume = 22;
constexpr settings::Id kMute = 23;
constexpr settings::Id kMuteInBackground = 24;
// Ten seconds at 187.5 blocks a second; the same rate makes kLevelBlocks two seconds.
constexpr uint64_t kTenSecondsOfBlocks = 1875;
constexpr uint32_t kLevelBlocks = 375;
constexpr int64_t kReportEveryNs = 2'000'000'000;
constexpr double kGapMs = 50.0;

// The environment switches, read on the first submit.
struct Switches {
  bool log = false;
  std::string dump_path;
  // Counted from the first block that reaches Dump, not from the start of the process.
  double dump_from_s = 0.0;
  double dump_seconds = 30.0;
};

// Takes a leading number and ignores what follows, so "2.5s" gives 2.5; unset, empty or text with
// no number at its start gives the fallback.
double NumberOr(const char* name, double fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  return end == text ? fallback : value;
}

// Never destroyed: the pacing thread may still submit while the process exits.
const Switches& GetSwitches() {
  static const Switches& switches = *[] {
    auto* s = new Switches;
    s->log = std::getenv("DFMNW_AUDIO_LOG") != nullptr;
    if (const char* path = std::getenv("DFMNW_AUDIO_DUMP")) s->dump_path = path;
    s->dump_from_s = NumberOr("DFMNW_AUDIO_DUMP_FROM", 0.0);
    s->dump_seconds = NumberOr("DFMNW_AUDIO_DUMP_SECONDS", 30.0);
    return s;
  }();
  return switches;
}

// The submitting thread's own statistics.
struct SubmitState {
  uint64_t silent_blocks = 0;
  double silence_began_s = 0.0;
  // All ones, so that the first block differs from the store's count and computes a gain.
  uint64_t seen_change_count = ~uint64_t{0};
  bool seen_focus = true;
  float gain = 1.0f;
  // Gains are zero or a square, so -1 matches none and the first one computed is logged.
  float logged_gain = -1.0f;
  uint32_t device_empty = 0;
  uint32_t gaps = 0;
  double worst_gap_ms = 0.0;
  int64_t next_report_ns = 0;
  bool have_guest_time = false;
  int64_t previous_guest_ns = 0;
  float peak = 0.0f;
  double sum_squares = 0.0;
  uint32_t level_blocks = 0;
  FILE* dump = nullptr;
  bool dump_over = false;  // written to its length, or given up
  uint64_t dump_frames = 0;
  int64_t dump_start_ns = 0;
};
SubmitState g_submit;

uint32_t LoadGuestWord(const uint8_t* block, uint32_t index) {
  uint32_t word;
  std::memcpy(&word, block + 4 * index, 4);
  return __builtin_bswap32(word);
}

void WatchSilence(const uint8_t* block) {
  OutputState& out = Output();
  SubmitState& s = g_submit;
  if (BlockHasSound(block)) {
    out.last_sound_ns.store(platform::MonotonicNs(), std::memory_order_relaxed);
    // The same limit as the notice below, so this line appears only after a silence that was
    // announced.
    if (s.silent_blocks >= kTenSecondsOfBlocks) {
      std::fprintf(stderr, "[audio] the game's mix sounds again after %.1f s of silence\n",
                   s.silent_blocks * double{kBlockFrames} / kOutputRate);
    }
    s.silent_blocks = 0;
    return;
  }
  if (s.silent_blocks == 0) s.silence_began_s = diag::SessionSeconds();
  // Equality rather than >= prints the notice once per silence, on block 1,875, while the count
  // runs on for the length reported when sound returns.
  if (++s.silent_blocks == kTenSecondsOfBlocks) {
    std::fprintf(stderr, "[audio] the game's mix has been silent for 10 s (since %.1f s)\n",
                 s.silence_began_s);
  }
}

void UpdateGain(uint64_t frames_from_game) {
  SubmitState& s = g_submit;
  const uint64_t change_count = settings::GetChangeCount();
  const bool focus = video::HasFocus();
  // Gain depends on nothing but the settings and the focus, so a block with both unchanged stops
  // here and keeps the stored gain.
  if (change_count == s.seen_change_count && focus == s.seen_focus) return;
  s.seen_change_count = change_count;
  s.seen_focus = focus;
  const bool mute = settings::GetValue(kMute) != 0;
  const bool background_mute = !focus && settings::GetValue(kMuteInBackground) != 0;
  const double volume = settings::GetValue(kMasterVolume);
  // SDL2 has no stream gain: the queued copy of each block is scaled by it.
  s.gain = GainFor(volume, mute, background_mute);
  if (s.gain == s.logged_gain) return;
  s.logged_gain = s.gain;
  const float v = static_cast<float>(std::trunc(volume)) / 100.0f;
  std::fprintf(stderr, "[audio] gain %.4f (volume %d%%%s%s) from %.2f s of output\n", s.gain,
               static_cast<int>(v * 100.0f + 0.5f), mute ? ", muted" : "",
               background_mute ? ", muted in the background" : "",
               frames_from_game * double{kBlockFrames} / kOutputRate);
}

// Runs before the block is queued: an empty queue here means nothing from earlier blocks was left
// to play. Gaps are measured in guest time, so a suspension of the game, when that clock stands
// still, does not count as one.
void CountGap(sdl::AudioStream stream, const Switches& switches) {
  SubmitState& s = g_submit;
  const int64_t guest_now = ReadGuestClockNs();
  const double gap_ms = s.have_guest_time ? (guest_now - s.previous_guest_ns) / 1e6 : 0.0;
  s.have_guest_time = true;
  s.previous_guest_ns = guest_now;
  if (sdl::GetAudioStreamQueued(stream) <= 0) ++s.device_empty;
  if (gap_ms > kGapMs) ++s.gaps;
  if (gap_ms > s.worst_gap_ms) s.worst_gap_ms = gap_ms;
  const int64_t now = platform::MonotonicNs();
  if (s.next_report_ns == 0) {
    s.next_report_ns = now + kReportEveryNs;
    return;
  }
  if (now < s.next_report_ns) return;
  // With nothing to tell, the deadline stays in the past, so the next empty queue or gap is
  // printed on the block that finds it.
  if (!switches.log && s.device_empty == 0 && s.gaps == 0) return;  // stays due
  std::fprintf(stderr, "[audio] frames: %u device-empty on submit, %u gaps > 50 ms (worst %.0f ms)\n",
               s.device_empty, s.gaps, s.worst_gap_ms);
  s.device_empty = 0;
  s.gaps = 0;
  s.worst_gap_ms = 0.0;
  s.next_report_ns = now + kReportEveryNs;
}

void Dump(const float* converted, const Switches& switches) {
  SubmitState& s = g_submit;
  if (switches.dump_path.empty() || s.dump_over) return;
  const int64_t now = platform::MonotonicNs();
  if (s.dump_start_ns == 0) s.dump_start_ns = now;
  if (s.dump_frames >= switches.dump_seconds * kOutputRate) return;
  if ((now - s.dump_start_ns) / 1e9 < switches.dump_from_s) return;
  if (s.dump == nullptr) {
    s.dump = std::fopen(switches.dump_path.c_str(), "wb");
    if (s.dump == nullptr) {  // given up for the run, silently
      s.dump_over = true;
      return;
    }
  }
  static_assert(std::endian::native == std::endian::little, "the dump holds little-endian floats");
  std::fwrite(converted, 1, kBlockBytes, s.dump);
  // The process ends through _exit, which would lose a buffered tail.
  std::fflush(s.dump);
  s.dump_frames += kBlockFrames;
  // Whole blocks are written, so the file can exceed the length by less than a block. The default
  // 30 s takes 5,625 blocks.
  if (s.dump_frames >= switches.dump_seconds * kOutputRate) {
    std::fclose(s.dump);
    s.dump = nullptr;
    s.dump_over = true;
    std::fprintf(stderr, "[audio] dump written: %s\n", switches.dump_path.c_str());
  }
}

void MeasureLevels(const float* converted) {
  SubmitState& s = g_submit;
  float peak = s.peak;
  double sum = 0.0;
  for (uint32_t i = 0; i < kBlockSamples; ++i) {
    peak = std::fmax(peak, std::fabs(converted[i]));
    sum += double{converted[i]} * converted[i];
  }
  s.peak = peak;
  s.sum_squares += sum;
  if (++s.level_blocks < kLevelBlocks) return;
  // 576'000 is 375 times 1,536, so the divisor holds for kLevelBlocks blocks of 1,536 samples; a
  // change to either count has to change it too.
  std::fprintf(stderr, "[audio] level: peak %.3f, rms %.4f\n", s.peak,
               std::sqrt(s.sum_squares / 576'000.0));
  s.peak = 0.0f;
  s.sum_squares = 0.0;
  s.level_blocks = 0;
}

}  // namespace

// The guest block is planar, one channel after another. With 256 frames and six channels, channel
// 1 of frame 2 is word 258 and lands in out[13].
void ConvertBlock(const uint8_t* guest_block, float* out) {
  for (uint32_t c = 0; c < kOutputChannels; ++c) {
    for (uint32_t i = 0; i < kBlockFrames; ++i) {
      out[kOutputChannels * i + c] = std::bit_cast<float>(LoadGuestWord(guest_block, c * kBlockFrames + i));
    }
  }
}

bool BlockHasSound(const uint8_t* guest_block) {
  // ORing the words finds a set bit without decoding floats. Both zeros count as silence: -0.0 is
  // bytes 80 00 00 00, which loads as 0x00000080 and is masked away.
  uint32_t any = 0;
  for (uint32_t i = 0; i < kBlockSamples; ++i) {
    uint32_t word;
    std::memcpy(&word, guest_block + 4 * i, 4);
    any |= word;
  }
  // The sign bit of a big-endian word loaded as it lies is bit 7.
  return (any & 0xFFFFFF7Fu) != 0;
}

// Squares the volume as a fraction after dropping decimals: 50.9 becomes 50, then 0.5, then a gain
// of 0.25.
float GainFor(double volume, bool mute, bool background_mute) {
  if (mute || background_mute) return 0.0f;
  const float v = static_cast<float>(std::trunc(volume)) / 100.0f;
  return v * v;
}

void ResetSubmitStateForTesting() {
  if (g_submit.dump != nullptr) std::fclose(g_submit.dump);
  g_submit = SubmitState{};
}

}  // namespace detail

uint32_t SubmitRenderDriverFrame(const uint8_t* block) {
  using namespace detail;
  OutputState& out = Output();
  // fetch_add returns the count before this block, hence the + 1. A null block is counted too,
  // although nothing else happens to it.
  const uint64_t frames = out.frames_from_game.fetch_add(1, std::memory_order_relaxed) + 1;
  if (block == nullptr) return 0;
  WatchSilence(block);
  const sdl::AudioStream stream = out.stream.load(std::memory_order_acquire);
  if (stream == 0) return 0;
  UpdateGain(frames);
  alignas(32) float converted[kBlockSamples];
  ConvertBlock(block, converted);
  const Switches& switches = GetSwitches();
  CountGap(stream, switches);
  // Tested after CountGap, so gaps and empty queues are still counted while the output is stalled;
  // the block itself is dropped.
  if (out.stalled.load(std::memory_order_relaxed)) {
    out.frames_dropped.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  const float gain = g_submit.gain;
  // Volume 100 gives exactly 1.0, so full volume queues the converted block without a second copy.
  if (gain == 1.0f) {
    sdl::PutAudioStreamData(stream, converted, kBlockBytes);
  } else {
    alignas(32) float scaled[kBlockSamples];
    // converted stays unscaled for Dump and MeasureLevels. A gain of 0 still queues zeros, so
    // muting does not starve the stream.
    for (uint32_t i = 0; i < kBlockSamples; ++i) scaled[i] = converted[i] * gain;
    sdl::PutAudioStreamData(stream, scaled, kBlockBytes);
  }
  Dump(converted, switches);
  if (switches.log) MeasureLevels(converted);
  return 0;
}

}  // namespace apu
