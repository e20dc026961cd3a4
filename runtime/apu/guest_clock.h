#pragma once
// The audio subsystem's guest clock as the command processor times frames with it. Until the
// audio clock exists, its least form: the guest clock itself (it stands still while the game
// is suspended).

#include <cstdint>

namespace apu {

int64_t ReadGuestClockNs();

}  // namespace apu
