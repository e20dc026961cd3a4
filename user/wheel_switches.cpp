#include "user/wheel_switches.h"

#include <cstdlib>

namespace wheel {
namespace {
// The wheel initialiser: once, before main.
bool g_log_on = std::getenv("DFMNW_WHEEL_LOG") != nullptr;
}  // namespace

bool IsLogOn() { return g_log_on; }

void SetLogForTesting(bool on) { g_log_on = on; }

}  // namespace wheel
