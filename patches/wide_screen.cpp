/*
 * Keeps the view scale as two floats in one atomic word and applies it to the view targets, the
 * viewport and the front-end matrix. Each hook loads the word once, so its x and y belong to the
 * same SetViewScale call. The front-end hook also remembers its last result and, when that
 * changes, clears the game's sent marker so that the matrix goes out again.
 */
#include "patches/wide_screen.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "patches/hooks.h"
#include "runtime/cpu/guest_code.h"
#include "runtime/kernel/guest_memory.h"

PPC_FUNC(__imp__sub_82505248);

namespace patches {
namespace {

constexpr float kGameAspect = 1.7777778f;
constexpr int kFrontEndLines = 16;

// x in the low half, y in the high half.
uint64_t Pack(float x, float y) {
  // Each half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // Pack(0.75, 1) gives 0x3F8000003F400000.
  return uint64_t{std::bit_cast<uint32_t>(x)} | uint64_t{std::bit_cast<uint32_t>(y)} << 32;
}
float LowOf(uint64_t word) { return std::bit_cast<float>(static_cast<uint32_t>(word)); }
float HighOf(uint64_t word) { return std::bit_cast<float>(static_cast<uint32_t>(word >> 32)); }

std::atomic<uint64_t> g_scale{Pack(1, 1)};
std::atomic<uint64_t> g_views_seen{0};
std::atomic<bool> g_widened{false};
std::atomic<uint64_t> g_front_end{0};  // the last front-end scales; 0 until seen
std::atomic<bool> g_front_end_seen{false};
std::atomic<int> g_front_end_lines{0};
bool g_resend = true;

bool IsWidenedView(uint32_t view) { return view == 1 || view == 2 || view == 4 || view == 5 || view == 21; }

// Comes after the atomics and g_resend, so they are initialized before the constructor sets them.
struct ReadAtStart {
  ReadAtStart() { ApplyFrontEndResendSwitch(std::getenv("DFMNW_FE_RESEND")); }
} g_read_at_start;

}  // namespace

void SetViewScale(float x, float y) {
  // The lower limit also keeps the division by x below away from zero.
  x = std::clamp(x, 0.1f, 1.0f);
  y = std::clamp(y, 0.5f, 1.0f);
  const uint64_t word = Pack(x, y);
  if (g_scale.exchange(word, std::memory_order_relaxed) != word)
    std::fprintf(stderr, "[uw] view scale x %.4f y %.4f\n", x, y);
  // Written on every call, even with an unchanged scale, so a scale set before guest memory was
  // mapped reaches the game on a later call. For x 0.75 and y 1 the ratio is 2.370.
  uint8_t* base = kernel::g_guest_memory.base;
  if (base != nullptr)
    ppc::StoreBig<uint32_t>(base, kAspectRatio, std::bit_cast<uint32_t>(y * kGameAspect / x));
}

float ViewScaleX() { return LowOf(g_scale.load(std::memory_order_relaxed)); }
float ViewScaleY() { return HighOf(g_scale.load(std::memory_order_relaxed)); }
bool IsViewWidened() { return g_widened.load(std::memory_order_relaxed); }
float FrontEndScaleX() { return LowOf(g_front_end.load(std::memory_order_relaxed)); }
float FrontEndScaleY() { return HighOf(g_front_end.load(std::memory_order_relaxed)); }
bool WideScreenSupported() { return true; }

void WidenViewTarget(uint64_t* view, double* width, double* height) {
  // Set ahead of the early returns: it tells that the hook ran, not that a view was scaled.
  g_widened.store(true, std::memory_order_relaxed);
  uint8_t* base = kernel::g_guest_memory.base;
  const uint32_t number = ppc::LoadBig<uint32_t>(base, static_cast<uint32_t>(*view) + 8);
  // The seen mask has 64 bits, and a shift by 64 or more is undefined.
  if (number >= 64) return;
  const bool widened = IsWidenedView(number);
  const uint64_t bit = uint64_t{1} << number;
  // fetch_or returns the bits from before, so only the first caller for a view prints its line,
  // even with several threads.
  if ((g_views_seen.fetch_or(bit, std::memory_order_relaxed) & bit) == 0) {
    const uint32_t target = ppc::LoadBig<uint32_t>(base, kViewTable + kViewRecordBytes * number);
    const uint32_t w = target != 0 ? ppc::LoadBig<uint32_t>(base, target + 16) : 0;
    const uint32_t h = target != 0 ? ppc::LoadBig<uint32_t>(base, target + 20) : 0;
    std::fprintf(stderr, "[uw] view %u: target %ux%u%s\n", number, w, h, widened ? ", widened" : "");
  }
  if (!widened) return;
  const uint64_t scale = g_scale.load(std::memory_order_relaxed);
  // A scale of exactly 1 leaves the double untouched; any other rounds it to float first. A width
  // of 1280 at 0.75 becomes 960.
  if (LowOf(scale) != 1) *width = LowOf(scale) * static_cast<float>(*width);
  if (HighOf(scale) != 1) *height = HighOf(scale) * static_cast<float>(*height);
}

void ScaleFrontEndMatrix(double* x, double* y) {
  const uint64_t scale = g_scale.load(std::memory_order_relaxed);
  if (LowOf(scale) != 1) *x = LowOf(scale) * static_cast<float>(*x);
  if (HighOf(scale) != 1) *y = HighOf(scale) * static_cast<float>(*y);
  const uint64_t kept = Pack(static_cast<float>(*x), static_cast<float>(*y));
  // The stored word starts at 0, which is also what a result of 0 and 0 packs to; this flag still
  // lets that first result through.
  const bool first = !g_front_end_seen.exchange(true, std::memory_order_relaxed);
  if (g_front_end.exchange(kept, std::memory_order_relaxed) == kept && !first) return;
  if (!g_resend) return;
  // Once the matrix comes back with the same result, the comparison above returns early, so the
  // resending stops by itself.
  ppc::StoreBig<uint32_t>(kernel::g_guest_memory.base, kFrontEndMatrixSent, 0);
  const int line = g_front_end_lines.fetch_add(1, std::memory_order_relaxed) + 1;
  if (line <= kFrontEndLines)
    std::fprintf(stderr, "[uw] front-end matrix x %.4f y %.4f: sent to the game again%s\n", LowOf(kept),
                 HighOf(kept), line == kFrontEndLines ? " (no more of these lines)" : "");
}

void ScaleViewport(PPCContext& ctx, uint8_t* base) {
  const uint64_t scale = g_scale.load(std::memory_order_relaxed);
  const float x = LowOf(scale), y = HighOf(scale);
  if (x != 1) {
    // Scales around 0.5 rather than 0: at 0.75 an x of 100 becomes 0.75 × 99.5 + 0.5 = 75.125,
    // while a width of 640 simply becomes 480.
    ctx.f1.f64 = x * (static_cast<float>(ctx.f1.f64) - 0.5f) + 0.5f;
    ctx.f3.f64 = x * static_cast<float>(ctx.f3.f64);
  }
  if (y != 1) {
    ctx.f2.f64 = y * (static_cast<float>(ctx.f2.f64) - 0.5f) + 0.5f;
    ctx.f4.f64 = y * static_cast<float>(ctx.f4.f64);
  }
  __imp__sub_82505248(ctx, base);
}

void ApplyFrontEndResendSwitch(const char* value) {
  // Only a value beginning with "0" turns the resending off.
  g_resend = value == nullptr || value[0] != '0';
  g_scale = Pack(1, 1);
  g_views_seen = 0;
  g_widened = false;
  g_front_end = 0;
  g_front_end_seen = false;
  g_front_end_lines = 0;
}

}  // namespace patches

PPC_FUNC(sub_82505248) { patches::ScaleViewport(ctx, base); }
