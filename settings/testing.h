// Puts the process-wide settings state back to how a new process starts (tests only).
#pragma once

namespace settings {

// Empties the store, the device defaults, the [app] record and the listener list.
void ResetForTesting();

}  // namespace settings
