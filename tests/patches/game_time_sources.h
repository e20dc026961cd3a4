#pragma once
// Vblank count, refresh period, refreshes per frame and host clock that a test sets, given to
// the game-time patch in place of video output's and the host's.
#include <cstdint>

#include "patches/game_time.h"

namespace patches_test {

struct FakeVideo {
  static inline uint64_t vblanks = 0;
  static inline double period_ns = 1e9 / 60.0;
  static inline int refreshes_per_frame = 1;
  static inline int64_t now_ns = 0;
  static inline int64_t last_vblank_ns = 0;
};

inline void UseFakeVideo() {
  FakeVideo::vblanks = 0;
  FakeVideo::period_ns = 1e9 / 60.0;
  FakeVideo::refreshes_per_frame = 1;
  FakeVideo::now_ns = 0;
  FakeVideo::last_vblank_ns = 0;
  static const patches::GameTimeSources sources{
      [] { return FakeVideo::vblanks; }, [] { return FakeVideo::period_ns; },
      [] { return FakeVideo::refreshes_per_frame; }, [] { return FakeVideo::last_vblank_ns; },
      [] { return FakeVideo::now_ns; }};
  patches::SetGameTimeSourcesForTesting(&sources);
  patches::ApplyGameTimeSwitches(nullptr, nullptr);
}

// A world step in 16.16 ms.
inline uint64_t Step(double ms) { return static_cast<uint32_t>(static_cast<int32_t>(ms * 65536.0)); }

}  // namespace patches_test
