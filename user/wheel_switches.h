// The wheel module's switch: DFMNW_WHEEL_LOG, read once before main.
#pragma once

namespace wheel {

// The button, steering and knock logs: on when DFMNW_WHEEL_LOG exists, whatever its value.
bool IsLogOn();
// Turns those logs on or off (tests only).
void SetLogForTesting(bool on);

}  // namespace wheel
