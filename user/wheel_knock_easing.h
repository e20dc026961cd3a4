// How a knock's strength follows the game's rumble: it rises and falls at limited speeds, a
// rumble asked for too long is eased down, and the device hears only steps worth sending.
#pragma once

#include <cstdint>

namespace wheel {

// The knock: this system's own sine, also named by the opening's force-feedback line.
inline constexpr int kKnockPeriodMs = 150;
inline constexpr float kKnockMostShare = 0.6f;  // of the wheel's force (magnitude 32767)
inline constexpr int kKnockRiseMs = 33;
inline constexpr int kKnockReleaseMs = 200;
// A rumble asked for longer than this is eased to kLongRumbleShare of its strength until it
// has paused for kLongRumblePauseMs.
inline constexpr int kLongRumbleMs = 300;
inline constexpr float kLongRumbleShare = 0.15f;
inline constexpr int kLongRumblePauseMs = 100;

struct KnockEasing {
  float level = 0;      // 0..1, what is played now
  float last_sent = 0;  // the level the device last heard
  bool playing = false;
  float asked_ms = 0;   // of continuous asking
  float quiet_ms = 0;   // since the asking stopped
  bool long_rumble = false;
};

enum class EasingStep : uint8_t { kNothing = 0, kStart = 1, kChange = 2, kLetGo = 3 };

// One pass: the strength wanted (0..1) and the ms since the last pass.
EasingStep StepEasing(KnockEasing& easing, float want, float dt_ms);

}  // namespace wheel
