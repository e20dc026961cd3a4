#include "user/wheel_switches.h"

#include <cstdlib>

namespace wheel {
namespace {
// The wheel initialiser: once, before main.
const bool g_log_on = std::getenv("DFMNW_WHEEL_LOG") != nullptr;
}  // namespace

bool IsLogOn() { return g_log_on; }

}  // namespace wheel
