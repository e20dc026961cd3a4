/*
 * Turns the game's two motor speeds into force on the wheel and keeps the centring pull at its
 * setting. PlayKnock scales the stronger motor by the Force Feedback percentage, then hands it to
 * the sine path, which eases it over successive passes, or to the rumble path, which sends it on a
 * change or before it runs out. A sine that fails to start clears forces.sine, which moves later
 * passes to the rumble path. ApplyCentring works apart from the knocks, through autocentre or a
 * spring effect. Both sides keep their state in the Forces record of the shared State(), whose
 * haptic pointer may be null.
 */
#include "user/wheel_forces.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "platform/clock.h"
#include "settings/descriptor.h"
#include "settings/store.h"
#include "settings/value_text.h"
#include "user/wheel_state.h"
#include "user/wheel_switches.h"

namespace wheel {
namespace {

using detail::Forces;
using detail::State;
using detail::WheelState;
namespace ids = settings::ids;

constexpr uint32_t kRumbleLengthMs = 5000;
// A rumble held that long is sent again, a second before it would run out.
constexpr uint64_t kRumbleResendMs = kRumbleLengthMs - 1000;
constexpr uint64_t kMinuteMs = 60'000;
constexpr float kMostPassMs = 100;  // a longer gap between passes counts as this

int64_t SystemNs() { return platform::MonotonicNs(); }
uint64_t SystemTicksMs() { return SDL_GetTicks64(); }
constexpr ForceClock kSystemClock{SystemNs, SystemTicksMs};
// Holds the caller's pointer, not a copy, so a clock given to UseForceClockForTesting must outlive
// its use here.
const ForceClock* g_clock = &kSystemClock;

int SettingPercent(settings::Id id) { return static_cast<int>(settings::GetValue(id)); }
// A stored 130 counts as 100 and -5 as 0, which keeps PlayKnock's scaled strength within 0 to 1.
int ForceFeedbackPercent() { return std::clamp(SettingPercent(ids::kForceFeedback), 0, 100); }

// Both forces push along the wheel's one axis, (1, 0, 0), until stopped.
template <typename Effect>
void AlongTheWheelForever(Effect& effect, Uint16 type) {
  // SDL_HapticEffect is a union whose members all begin with the type, so this writes the same
  // bytes as the caller's effect.type and must agree with it.
  effect.type = type;
  effect.direction.type = SDL_HAPTIC_CARTESIAN;
  effect.direction.dir[0] = 1;
  // Nothing runs out by itself: whoever starts the effect must stop it, and a new strength goes in
  // by updating the running effect.
  effect.length = SDL_HAPTIC_INFINITY;
}

SDL_HapticEffect KnockEffect(float level) {
  SDL_HapticEffect effect{};
  effect.type = SDL_HAPTIC_SINE;
  AlongTheWheelForever(effect.periodic, SDL_HAPTIC_SINE);
  effect.periodic.period = kKnockPeriodMs;
  // Level 1 gives 0.6 * 32767, rounded to 19660, and level 0.5 gives 9830. The clamp keeps the
  // cast within Sint16.
  effect.periodic.magnitude = static_cast<Sint16>(
      std::lroundf(std::clamp(level, 0.0f, 1.0f) * kKnockMostShare * 32767.0f));
  return effect;
}

SDL_HapticEffect SpringEffect(int percent) {
  SDL_HapticEffect effect{};
  effect.type = SDL_HAPTIC_SPRING;
  AlongTheWheelForever(effect.condition, SDL_HAPTIC_SPRING);
  for (int axis = 0; axis < 3; ++axis) {
    // The percentage must already be 0 to 100. 100 gives exactly 65535 and 32767, the most these
    // fields hold; 50 gives 32767 and 16383, as integer division drops the half.
    effect.condition.right_sat[axis] = static_cast<Uint16>(percent * 65535 / 100);
    effect.condition.left_sat[axis] = static_cast<Uint16>(percent * 65535 / 100);
    effect.condition.right_coeff[axis] = static_cast<Sint16>(percent * 32767 / 100);
    effect.condition.left_coeff[axis] = static_cast<Sint16>(percent * 32767 / 100);
  }
  return effect;
}

// Forgets the knock but keeps knock_effect, knock_count and last_knock_ns, so the next knock
// reuses the device's effect, gets the next number and measures its time step as usual.
void ResetKnock(Forces& forces) {
  forces.easing = KnockEasing{};
  forces.knock_started = false;
  forces.knock_start_ns = 0;
  forces.knock_eased = false;
}

// Starts the sine knock; a device that won't play it sends every later knock through SDL's
// rumble.
void StartKnock(Forces& forces, const SDL_HapticEffect& effect, int64_t now_ns) {
  HapticDevice& haptic = *forces.haptic;
  bool ok;
  // The effect outlives a knock: the first one creates it, later ones update it and run it again.
  // An id below 0 means there is none on the device.
  if (forces.knock_effect < 0) {
    forces.knock_effect = haptic.NewEffect(effect);
    ok = forces.knock_effect >= 0;
  } else {
    ok = haptic.UpdateEffect(forces.knock_effect, effect);
  }
  ok = ok && haptic.RunEffect(forces.knock_effect, 1);
  if (ok) {
    forces.knock_started = true;
    forces.knock_start_ns = now_ns;
    forces.knock_peak = forces.easing.level;
    forces.knock_changes = 0;
    forces.knock_eased = false;
    ++forces.knock_count;
    return;
  }
  // The error text is read before the clean-up below, whose own SDL calls could replace it.
  std::fprintf(stderr, "[wheel] knock failed: %s; SDL's rumble instead from now on\n",
               SDL_GetError());
  if (forces.knock_effect >= 0) haptic.DestroyEffect(forces.knock_effect);
  forces.knock_effect = -1;
  ResetKnock(forces);
  // From the next pass PlayKnock takes the rumble path. If InitRumble fails as well, sdl_rumble is
  // false and only the joystick's plain rumble can still play.
  forces.sine = false;
  forces.sdl_rumble = haptic.InitRumble();
}

void PlaySine(Forces& forces, float strength) {
  const int64_t now = g_clock->now_ns();
  float dt = 0;
  if (forces.knocked_before) {
    // Passes 16 ms apart give 16, and a gap of 2 s gives 100, so a stall can't add seconds to the
    // easing's timers at once. On the very first pass dt stays 0, so the level can't rise yet and
    // a knock starts on the next pass at the earliest.
    dt = std::min(static_cast<float>(now - forces.last_knock_ns) / 1e6f, kMostPassMs);
  }
  forces.knocked_before = true;
  forces.last_knock_ns = now;

  // Kept from before the step so that the line below is printed once, on the pass where the rumble
  // turns long.
  const bool was_long = forces.easing.long_rumble;
  const EasingStep step = StepEasing(forces.easing, strength, dt);
  if (forces.easing.long_rumble && !was_long) {
    forces.knock_eased = true;
    std::fprintf(stderr,
                 "[wheel] knock %u: a long rumble (asked for over %d ms, %.0f%% now): eased to "
                 "%.0f%% of it\n",
                 forces.knock_count, kLongRumbleMs, strength * 100.0f,
                 kLongRumbleShare * 100.0f);
  }
  if (step == EasingStep::kLetGo) {
    // StepEasing has already cleared playing, but knock_started is still set, so EndKnock goes on
    // to stop the effect and log the knock.
    EndKnock("let go");
    return;
  }
  if (step != EasingStep::kStart && step != EasingStep::kChange) return;
  const SDL_HapticEffect effect = KnockEffect(forces.easing.level);
  if (IsLogOn()) {
    std::fprintf(stderr, "[wheel] knock %s: magnitude %d\n",
                 step == EasingStep::kStart ? "starts" : "changes", effect.periodic.magnitude);
  }
  if (step == EasingStep::kStart) {
    StartKnock(forces, effect, now);
  } else if (forces.haptic->UpdateEffect(forces.knock_effect, effect)) {
    // The count and the peak follow only the updates the device accepted.
    ++forces.knock_changes;
    forces.knock_peak = std::max(forces.knock_peak, forces.easing.level);
  }
}

// Silences SDL's rumble and the joystick's own.
void StopRumbles(Forces& forces) {
  // Either rumble may have been used last, as PlayRumble falls back from one to the other within a
  // pass, so both are stopped.
  if (forces.haptic != nullptr && forces.sdl_rumble) forces.haptic->StopRumble();
  SDL_Joystick* joystick = State().joystick;
  if (forces.plain_rumble && joystick != nullptr) SDL_JoystickRumble(joystick, 0, 0, 0);
}

// SDL's rumble, else the joystick's own, sent when the strength changed and again before the
// 5 s it is sent for run out while the game still asks for it.
void PlayRumble(Forces& forces, uint16_t low, uint16_t high, float strength, int percent) {
  const uint64_t now_ms = g_clock->ticks_ms();
  // Sent at 10000 ms, a steady rumble goes out again at 14000, before the first one ends at 15000.
  // Silence is never sent again.
  const bool running_out = strength > 0 && now_ms - forces.rumble_sent_ms >= kRumbleResendMs;
  if (strength == forces.last_strength && !running_out) return;
  forces.last_strength = strength;
  forces.rumble_sent_ms = now_ms;
  if (strength <= 0) {
    forces.last_strength = 0;
    // Ends a sine knock that is still marked as playing; without one EndKnock returns at once.
    EndKnock("stopped");
    StopRumbles(forces);
    return;
  }
  // Tested after the stop branch, so that a stop still goes out while knocks are blocked.
  if (forces.knocks_blocked) return;
  if (forces.haptic != nullptr && forces.sdl_rumble &&
      forces.haptic->PlayRumble(strength, kRumbleLengthMs)) {
    return;
  }
  if (forces.plain_rumble) {
    // The strength used above already includes the percentage, but low and high are the game's raw
    // speeds, so it is applied here: 65535 at 50% becomes 32767. The joystick can't be null, since
    // PlayKnock returns early without one.
    SDL_JoystickRumble(State().joystick, static_cast<Uint16>(low * percent / 100),
                       static_cast<Uint16>(high * percent / 100), kRumbleLengthMs);
  }
}

const char* CentringName(const Forces& forces) {
  return forces.autocentre ? "autocentre" : forces.spring ? "spring" : "none";
}

// The spring at a percentage above 0: updated in place, else made anew.
void SaySpring(Forces& forces, int percent) {
  // Needs an open haptic device; ApplyCentring has checked for it.
  HapticDevice& haptic = *forces.haptic;
  const SDL_HapticEffect effect = SpringEffect(percent);
  if (forces.spring_effect >= 0) {
    if (haptic.UpdateEffect(forces.spring_effect, effect)) return;
    // A spring that can't be updated is destroyed first, which sets its id to -1, and the code
    // below then makes a new one in its place.
    StopCentringEffect();
  }
  forces.spring_effect = haptic.NewEffect(effect);
  if (forces.spring_effect >= 0 && haptic.RunEffect(forces.spring_effect, SDL_HAPTIC_INFINITY)) {
    return;
  }
  std::fprintf(stderr, "[wheel] centring force failed: %s\n", SDL_GetError());
  StopCentringEffect();
  // Ends the attempts: with this cleared ApplyCentring sends nothing more to the spring, and the
  // log lines name the centring "none".
  forces.spring = false;
}

// The tests follow the order of preference in PlayKnock and PlayRumble, so a change to that order
// belongs here too.
const char* KnockRoad(const Forces& forces) {
  const bool haptic = forces.haptic != nullptr;
  if (haptic && forces.knocks_blocked) return "none (the centring force has the wheel's one effect)";
  if (haptic && forces.sine) return "our sine";
  if (haptic && forces.sdl_rumble) return "SDL's rumble";
  if (forces.plain_rumble) return "plain rumble";
  return "none (no force feedback here)";
}

}  // namespace

namespace detail {
uint64_t ForceTicksMs() { return g_clock->ticks_ms(); }
}  // namespace detail

void UseForceClockForTesting(const ForceClock* clock) {
  g_clock = clock != nullptr ? clock : &kSystemClock;
}

void PlayKnock(uint16_t low, uint16_t high, bool vibration) {
  if (State().joystick == nullptr) return;
  Forces& forces = State().forces;
  const int percent = ForceFeedbackPercent();
  // With vibration off the 0 still goes down the same path, so a knock that is playing fades and
  // ends instead of staying on.
  float strength = 0;
  if (vibration) {
    // The stronger motor decides: low 32768 and high 10000 at 50% give about 0.25.
    strength = std::min(static_cast<float>(std::max(low, high)) / 65535.0f *
                            static_cast<float>(percent) / 100.0f,
                        1.0f);
  }
  if (forces.haptic != nullptr && forces.sine && !forces.knocks_blocked) {
    PlaySine(forces, strength);
  } else {
    PlayRumble(forces, low, high, strength, percent);
  }
}

void EndKnock(const char* reason) {
  Forces& forces = State().forces;
  // Lets callers ask at any time, with or without a knock playing. ResetKnock clears both flags,
  // so a second call does and logs nothing.
  if (!forces.knock_started && !forces.easing.playing) return;
  if (forces.haptic != nullptr && forces.knock_effect >= 0) {
    // The effect is stopped but not destroyed, ready for the next StartKnock.
    forces.haptic->StopEffect(forces.knock_effect);
  }
  if (forces.knock_started) {
    const double ms = static_cast<double>(g_clock->now_ns() - forces.knock_start_ns) / 1e6;
    // The two percentages differ by kKnockMostShare: a peak level of 0.5 is logged as up to 50%,
    // force 30%.
    std::fprintf(stderr,
                 "[wheel] knock %u: %.0f ms, up to %.0f%% (force %.0f%%, Force Feedback %d%%), "
                 "%d changes%s, %s\n",
                 forces.knock_count, ms, forces.knock_peak * 100.0f,
                 forces.knock_peak * kKnockMostShare * 100.0f,
                 SettingPercent(ids::kForceFeedback), forces.knock_changes,
                 forces.knock_eased ? ", eased as a long rumble" : "", reason);
  }
  ResetKnock(forces);
}

void ApplyCentring() {
  WheelState& state = State();
  Forces& forces = state.forces;
  if (forces.haptic == nullptr) return;
  const int percent = SettingPercent(ids::kCenteringForce);
  const int said = std::clamp(percent, 0, 100);
  // Comes before the comparison, so the first pass after the wheel is used sends the force even
  // when the percentage is the one already sent.
  if (state.used && !forces.said_after_use) {
    forces.said_after_use = true;
  } else if (said == forces.last_centring) {
    return;
  }
  // Recorded before the device is asked, so a failure isn't repeated every pass but waits for
  // another percentage or the first use.
  forces.last_centring = said;
  ++forces.centring_said;
  if (IsLogOn()) {
    std::fprintf(stderr, "[wheel] centring %d%% said (%d since the wheel opened)\n", said,
                 forces.centring_said);
  }
  if (forces.autocentre) {
    if (!forces.haptic->SetAutocentre(said)) {
      std::fprintf(stderr, "[wheel] autocentre %d%% failed: %s\n", said, SDL_GetError());
    }
  } else if (forces.spring) {
    if (percent <= 0) {
      // At 0 the spring is removed instead of being played without strength; the next percentage
      // above 0 creates it afresh.
      StopCentringEffect();
    } else {
      SaySpring(forces, said);
    }
  }
}

void UpdateCentring() {
  if (State().joystick == nullptr) return;
  ApplyCentring();
  Forces& forces = State().forces;
  if (forces.haptic == nullptr) return;
  const uint64_t now = g_clock->ticks_ms();
  if (now - forces.minute_line_ms < kMinuteMs) return;
  std::fprintf(stderr,
               "[wheel] centring said %d times in the last minute (%s at %d%%, %d since the "
               "wheel opened)\n",
               forces.centring_said - forces.said_at_minute_line, CentringName(forces),
               SettingPercent(ids::kCenteringForce), forces.centring_said);
  forces.said_at_minute_line = forces.centring_said;
  forces.minute_line_ms = now;
}

void SetMenuOpen(bool open) {
  if (State().joystick == nullptr) return;
  const Forces& forces = State().forces;
  const std::string range =
      settings::ValueText(ids::kSteeringRange, settings::GetValue(ids::kSteeringRange));
  std::fprintf(stderr,
               "[wheel] menu %s: knocks by %s (%u so far%s); centring %s at %d%%; Force Feedback "
               "%d%%; range %s, response %.2f, deadzone %.2f\n",
               open ? "opened" : "closed", KnockRoad(forces), forces.knock_count,
               forces.easing.playing ? ", one playing" : "", CentringName(forces),
               SettingPercent(ids::kCenteringForce), SettingPercent(ids::kForceFeedback),
               range.c_str(), settings::GetValue(ids::kSteeringResponse),
               settings::GetValue(ids::kSteeringDeadzone));
}

void StopForces() {
  Forces& forces = State().forces;
  // Without this, a rumble that came back at the same strength would look as if it were still
  // playing and would not be sent until the resend was due.
  forces.last_strength = 0;
  EndKnock("stopped");
  StopRumbles(forces);
}

// Can be called again, as the id of -1 marks the spring as gone. last_centring is left alone, so
// ApplyCentring doesn't bring the spring back at an unchanged percentage, except on the pass of
// the first use.
void StopCentringEffect() {
  Forces& forces = State().forces;
  if (forces.haptic == nullptr || forces.spring_effect < 0) return;
  forces.haptic->StopEffect(forces.spring_effect);
  forces.haptic->DestroyEffect(forces.spring_effect);
  forces.spring_effect = -1;
}

}  // namespace wheel
