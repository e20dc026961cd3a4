#pragma once
// Movie cadence: the game shows each decoded movie frame for a number of vblanks it counts in
// its device record. When a new frame's present comes within a guard time before the next
// vblank of a 60 Hz display, the frame is held one vblank more, so that a swap landing just
// before the vblank doesn't cut it short. A histogram of how long frames were shown is printed
// when a movie stops. DFMNW_MOVIE_CADENCE gives the guard in ms (default 10, 0 to 12; 0 off).

#include <cstdint>

#include "runtime/cpu/ppc_context.h"

namespace patches {

// The pointer to the game's device record, and its present counter and the counter that is
// compared with it.
inline constexpr uint32_t kDevicePointer = 0x82000988;
inline constexpr uint32_t kPresentCounter = 0x3F34;
inline constexpr uint32_t kPresentCompared = 0x3F2C;

// Replacements of 0x827C9E58 (the movie's frame decode) and 0x826E31B0 (the present; r3 its
// flags).
void CountMovieFrame(PPCContext& ctx, uint8_t* base);
void HoldMovieFrame(PPCContext& ctx, uint8_t* base);

// What the hold reads of video output, the suspend gate and the host clock (ns). Tests give
// their own; null restores the real ones.
struct MovieSources {
  double (*period_ns)();
  int64_t (*last_vblank_ns)();
  int64_t (*now_ns)();
  bool (*suspended)();
  int64_t (*last_resume_ns)();
};
void SetMovieSourcesForTesting(const MovieSources* sources);

// Applies DFMNW_MOVIE_CADENCE as start-up does (printing the off line) and clears every count.
void ApplyMovieCadenceSwitch(const char* value);
// The guard in force, ms.
double MovieGuardMs();

}  // namespace patches
