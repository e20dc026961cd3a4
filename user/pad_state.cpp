#include "user/pad_state.h"

namespace input {

// Constant-initialised, so it is usable by every static initialiser.
std::mutex StateMutex;

}  // namespace input
