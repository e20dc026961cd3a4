/*
 * Measures from a constant captured during static initialisation and turns the guest nanoseconds
 * since then into seconds.
 */
#include "user/script_clock.h"

#include <cstdint>

#include "runtime/cpu/guest_clock.h"

namespace input {
namespace {

const std::int64_t g_time_origin_ns = cpu::ReadGuestNs();

}  // namespace

double ScriptSeconds() {
  return static_cast<double>(cpu::ReadGuestNs() - g_time_origin_ns) / 1e9;
}

}  // namespace input
