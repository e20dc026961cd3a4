// The display gamma ramp (see display_gamma.h).

#include "video/display_gamma.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/clock.h"

namespace video {
namespace {

// Rebuilds a 256-entry ramp from single register writes and publishes it whole. WriteGammaRegister
// passes each write to g_lut, which one thread uses without a lock; when the last missing entry
// arrives, TakeRamp copies the table into g_taken under g_gamma_mutex and raises g_ramp_count.
// Readers on other threads never touch g_lut: they look at GammaRampCount and fetch the copy with
// CopyGammaRamp.
constexpr std::uint32_t kModeRegister = 0x1921;
constexpr std::uint32_t kIndexRegister = 0x1922;
constexpr std::uint32_t kSequentialRegister = 0x1923;
constexpr std::uint32_t kPwlDataRegister = 0x1924;
constexpr std::uint32_t kThirtyBitRegister = 0x1925;
constexpr std::uint32_t kWriteEnableRegister = 0x1927;
constexpr std::uint32_t kControlRegister = 0x1930;

// The ramp's log line counts from the program's start.
const std::int64_t g_program_start = platform::MonotonicNs();

// Command-processor thread only.
DisplayGammaLut g_lut;
bool g_pwl_said = false;

std::mutex g_gamma_mutex;
GammaRamp g_taken{};  // under g_gamma_mutex
std::atomic<std::uint64_t> g_ramp_count{0};

std::atomic<void (*)(std::uint32_t, std::uint32_t)> g_observer{nullptr};

bool Complete(DisplayGammaLut& lut) {
  // Entries may arrive in any order, and a repeated one sets the same bit again. Clearing the bits
  // makes the next ramp need all 256 entries anew, while the levels in the table stay.
  if (!lut.written.all()) return false;
  lut.written.reset();
  return true;
}

bool Identity(const GammaRamp& ramp) {
  for (unsigned i = 0; i < 256; ++i) {
    // 1023 * i / 255 rounded to the nearest level: entry 128 gives (130944 + 127) / 255 = 514.
    const unsigned want = (1023 * i + 127) / 255;
    for (const std::uint16_t level : ramp[i])
      if (level != want) return false;
  }
  return true;
}

void TakeRamp(const GammaRamp& table) {
  std::uint64_t n = 0;
  {
    // One lock covers the comparison, the copy and the count, so a reader never pairs a new table
    // with an old count. The count test lets the first ramp through even when it equals the zeroed
    // g_taken.
    std::lock_guard lock(g_gamma_mutex);
    // A ramp the game writes again is neither counted nor logged.
    if (g_ramp_count.load(std::memory_order_relaxed) != 0 && g_taken == table) return;
    g_taken = table;
    n = g_ramp_count.fetch_add(1, std::memory_order_acq_rel) + 1;
  }
  // The lock is released by now, so readers don't wait for the log.
  const double seconds = static_cast<double>(platform::MonotonicNs() - g_program_start) / 1e9;
  std::fprintf(stderr, "[video] display gamma ramp #%llu from the game at %.1f s: %s\n",
               static_cast<unsigned long long>(n), seconds, DescribeGammaRamp(table).c_str());
}

}  // namespace

bool DisplayGammaLut::Write(std::uint32_t reg, std::uint32_t value) {
  switch (reg) {
    case kModeRegister:
      modeBit = value & 1;
      return false;
    case kIndexRegister:
      index = value & 0xFF;
      component = 0;
      return false;
    case kPwlDataRegister:
      ++pwlWrites;
      return false;
    case kWriteEnableRegister:
      writeEnable = value & 7;
      return false;
    case kControlRegister:
      control = value;
      return false;
    case kSequentialRegister: {
      // An ignored write moves neither component nor index.
      if (modeBit == 1) return false;
      // The mask runs 4, 2, 1 for red, green, blue. A stored value keeps the top 10 of its low 16
      // bits: 0x8000 becomes 512.
      if ((writeEnable & (4u >> component)) != 0) {
        table[index][component] = static_cast<std::uint16_t>((value & 0xFFFF) >> 6);
        componentWritten[component] = true;
      }
      // The component advances even when its channel is masked, which keeps the red, green, blue
      // sequence in step.
      if (++component < 3) return false;
      component = 0;
      if (componentWritten[0] || componentWritten[1] || componentWritten[2]) written.set(index);
      componentWritten[0] = componentWritten[1] = componentWritten[2] = false;
      // Wraps from 255 to 0, so a ramp may start at any entry.
      index = (index + 1) & 0xFF;
      return Complete(*this);
    }
    // A whole entry in one write: red in bits 20-29, green in 10-19, blue in 0-9. 0x3FF00000 is
    // full red. A masked channel keeps its former level, yet the entry counts as written if any
    // channel is enabled.
    case kThirtyBitRegister: {
      if (modeBit == 1) return false;
      if ((writeEnable & 4) != 0) table[index][0] = static_cast<std::uint16_t>((value >> 20) & 0x3FF);
      if ((writeEnable & 2) != 0) table[index][1] = static_cast<std::uint16_t>((value >> 10) & 0x3FF);
      if ((writeEnable & 1) != 0) table[index][2] = static_cast<std::uint16_t>(value & 0x3FF);
      if (writeEnable != 0) written.set(index);
      component = 0;
      index = (index + 1) & 0xFF;
      return Complete(*this);
    }
    default:
      return false;
  }
}

void WriteGammaRegister(std::uint32_t reg, std::uint32_t value) {
  // Loaded once, so the null test and the call use the same pointer.
  if (auto* observer = g_observer.load(std::memory_order_relaxed)) observer(reg, value);
  // The control bits are tested after Write, with the value they hold as the ramp completes.
  if (g_lut.Write(reg, value) && (g_lut.control & 0xF) == 0) {
    TakeRamp(g_lut.table);
    return;
  }
  if (g_lut.pwlWrites != 0 && !g_pwl_said) {
    g_pwl_said = true;
    std::fputs(
        "[video] display gamma: the game writes a PWL ramp (DC_LUT_PWL_DATA); only the 256-entry table is "
        "applied\n",
        stderr);
  }
}

std::uint64_t GammaRampCount() { return g_ramp_count.load(std::memory_order_acquire); }

// Before the first ramp this returns 0 and fills out with zeros.
std::uint64_t CopyGammaRamp(GammaRamp& out) {
  std::lock_guard lock(g_gamma_mutex);
  out = g_taken;
  return g_ramp_count.load(std::memory_order_relaxed);
}

std::string DescribeGammaRamp(const GammaRamp& ramp) {
  bool equal = true;
  for (const auto& entry : ramp) equal = equal && entry[0] == entry[1] && entry[1] == entry[2];
  std::string text = equal ? "r=g=b:" : "r/g/b:";
  char part[64];
  for (const unsigned i : {8u, 16u, 32u, 64u, 96u, 128u, 160u, 192u, 224u, 255u}) {
    // Scales 0..1023 to 0..255 for reading: level 514 prints as 128.1.
    const auto level = [&](int c) { return ramp[i][c] * 255.0 / 1023.0; };
    if (equal) {
      std::snprintf(part, sizeof part, " %u->%.1f", i, level(0));
    } else {
      std::snprintf(part, sizeof part, " %u->%.1f/%.1f/%.1f", i, level(0), level(1), level(2));
    }
    text += part;
  }
  if (Identity(ramp)) text += " (identity)";
  return text;
}

void SetGammaObserverForTesting(void (*observer)(std::uint32_t, std::uint32_t)) { g_observer.store(observer); }

void ResetDisplayGammaForTesting() {
  // g_lut and g_pwl_said have no lock, so no gamma write may run during the reset.
  g_lut = DisplayGammaLut{};
  g_pwl_said = false;
  std::lock_guard lock(g_gamma_mutex);
  g_taken = GammaRamp{};
  g_ramp_count.store(0);
}

}  // namespace video
