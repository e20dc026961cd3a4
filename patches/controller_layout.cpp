/*
 * Turns the player's settings into a layout with no input used twice, and finds the game's inputs
 * by the hash of their names. When the settings change count moves, CurrentLayout calls
 * RefreshLayout, which reads the rows, repairs them through ResolveLayout, fills the calling
 * thread's cache and then publishes the process-wide flags. The name table is built once at
 * start-up with the same hash that callers use for lookups. The log switch is also read at
 * start-up and feeds the patches-active flag.
 */
#include "patches/controller_layout.h"

#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "runtime/kernel/memory.h"
#include "runtime/kernel/runtime_heaps.h"
#include "settings/store.h"

namespace patches {

// A layout stores positions in this list, so its order is part of the settings' meaning: moving a
// row changes what saved choices and the defaults select. Choice 7, the default of GAMEACTION_GAS,
// is "rt".
const std::array<LayoutInput, kLayoutInputCount> kLayoutInputs = {{
    {"a", "A", "A", LayoutInputKind::Button, 0x1000},
    {"b", "B", "B", LayoutInputKind::Button, 0x2000},
    {"x", "X", "X", LayoutInputKind::Button, 0x4000},
    {"y", "Y", "Y", LayoutInputKind::Button, 0x8000},
    {"lb", "LB", "Black", LayoutInputKind::Button, 0x0100},
    {"rb", "RB", "White", LayoutInputKind::Button, 0x0200},
    {"lt", "LT", "L", LayoutInputKind::Trigger, 0},
    {"rt", "RT", "R", LayoutInputKind::Trigger, 0},
    {"ls_click", "Left Stick Click", "LThumb", LayoutInputKind::Button, 0x0040},
    {"rs_click", "Right Stick Click", "RThumb", LayoutInputKind::Button, 0x0080},
    {"rs_up", "Right Stick Up", "ARY_U", LayoutInputKind::StickDirection, 0},
    {"rs_down", "Right Stick Down", "ARY_D", LayoutInputKind::StickDirection, 0},
    {"rs_left", "Right Stick Left", "ARX_L", LayoutInputKind::StickDirection, 0},
    {"rs_right", "Right Stick Right", "ARX_R", LayoutInputKind::StickDirection, 0},
    {"dpad_up", "D-pad Up", "DUp", LayoutInputKind::Button, 0x0001},
    {"dpad_down", "D-pad Down", "DDown", LayoutInputKind::Button, 0x0002},
    {"dpad_left", "D-pad Left", "DLeft", LayoutInputKind::Button, 0x0004},
    {"dpad_right", "D-pad Right", "DRight", LayoutInputKind::Button, 0x0008},
    {"back", "Back", "Back", LayoutInputKind::Button, 0x0020},
}};

// Row order is the order of Layout's elements, and the default_choice column must agree with
// kDefaultLayout, which RefreshLayout compares against. The defaults are all different, so the
// default layout is itself valid.
const std::array<LayoutAction, kLayoutActionCount> kLayoutActions = {{
    {108, "GAMEACTION_GAS", 7, false, 0, 0.0f},
    {109, "GAMEACTION_BRAKE", 6, false, 0, 0.0f},
    {110, "GAMEACTION_HANDBRAKE", 0, false, 0, 0.0f},
    {111, "GAMEACTION_NOS", 1, false, 0, 0.0f},
    {112, "GAMEACTION_GAMEBREAKER", 2, false, 1, 0.0f},
    {113, "GAMEACTION_SHIFTUP", 10, false, 1, 0.0f},
    {114, "GAMEACTION_SHIFTDOWN", 11, false, 1, 0.0f},
    {115, "CAMERAACTION_CHANGE", 5, false, 1, 0.3f},
    {116, "CAMERAACTION_LOOKBACK", 4, false, 0, 0.0f},
    {117, "GAMEACTION_CREWDEFENSIVE", 3, false, 1, 0.0f},
    {118, "GAMEACTION_RESET", 18, false, 1, 0.0f},
    {119, "HUDACTION_ENGAGE_EVENT", 14, true, 1, 0.0f},
    {120, "HUDACTION_PAD_LEFT", 16, true, 1, 0.0f},
    {121, "HUDACTION_PAD_RIGHT", 17, true, 1, 0.0f},
    {122, "HUDACTION_PAD_DOWN", 15, true, 1, 0.0f},
}};

// Both directions of a stick axis have a name of their own but share one axis number, so the entry
// alone doesn't tell the direction.
const std::array<GameInput, 24> kGameInputs = {{
    {"ALX_L", GameInputKind::Axis, 0, 0},      {"ALX_R", GameInputKind::Axis, 0, 0},
    {"ALY_D", GameInputKind::Axis, 0, 1},      {"ALY_U", GameInputKind::Axis, 0, 1},
    {"ARX_L", GameInputKind::Axis, 0, 2},      {"ARX_R", GameInputKind::Axis, 0, 2},
    {"ARY_D", GameInputKind::Axis, 0, 3},      {"ARY_U", GameInputKind::Axis, 0, 3},
    {"DUp", GameInputKind::Button, 0x0001, 0}, {"DDown", GameInputKind::Button, 0x0002, 0},
    {"DLeft", GameInputKind::Button, 0x0004, 0}, {"DRight", GameInputKind::Button, 0x0008, 0},
    {"Start", GameInputKind::Button, 0x0010, 0}, {"Back", GameInputKind::Button, 0x0020, 0},
    {"LThumb", GameInputKind::Button, 0x0040, 0}, {"RThumb", GameInputKind::Button, 0x0080, 0},
    {"A", GameInputKind::Button, 0x1000, 0},   {"B", GameInputKind::Button, 0x2000, 0},
    {"X", GameInputKind::Button, 0x4000, 0},   {"Y", GameInputKind::Button, 0x8000, 0},
    {"Black", GameInputKind::Button, 0x0100, 0}, {"White", GameInputKind::Button, 0x0200, 0},
    {"L", GameInputKind::LeftTrigger, 0, 0},   {"R", GameInputKind::RightTrigger, 0, 0},
}};

namespace detail {

// Every thread computes the same values from the same settings; a plain byte written from
// several threads would be a data race.
std::atomic<bool> g_layout_in_use{false};
std::atomic<bool> g_patches_active{false};
// A latch: the exchange in RefreshLayout lets just one thread see it false, so the in-use line is
// printed once however many threads refresh together.
std::atomic<bool> g_layout_seen{false};
constinit thread_local LayoutCache t_layout_cache;

}  // namespace detail

namespace {

using detail::g_layout_in_use;
using detail::g_layout_seen;
using detail::g_patches_active;

ControllerLog g_log = ParseControllerLog(std::getenv("DFMNW_CONTROLLER_LOG"));

}  // namespace

// Keeps the count the caller read before the settings were read. If the count moves during the
// read, the cache is already behind and the next CurrentLayout reads again.
void detail::RefreshLayout(LayoutCache& cache, uint64_t count) {
  cache.change_count = count;
  cache.layout = ReadLayout();
  cache.in_use = cache.layout != kDefaultLayout;
  if (cache.in_use && !g_layout_seen.exchange(true))
    std::fprintf(stderr, "[controller] a layout of Settings > Controls > Controller is in use\n");
  g_layout_in_use.store(cache.in_use, std::memory_order_relaxed);
  // Either log mode above 0 or a changed layout turns the patches on; the split log by itself
  // doesn't.
  g_patches_active.store(cache.in_use || ControllerLogMode() != 0, std::memory_order_relaxed);
}

namespace {

// Each step uses the words the steps before it have just changed, and relies on unsigned
// wrap-around. Any change of order, shift or type changes every hash.
inline void Mix(uint32_t& a, uint32_t& b, uint32_t& c) {
  a -= b; a -= c; a ^= c >> 13;
  b -= c; b -= a; b ^= a << 8;
  c -= a; c -= b; c ^= b >> 13;
  a -= b; a -= c; a ^= c >> 12;
  b -= c; b -= a; b ^= a << 16;
  c -= a; c -= b; c ^= b >> 5;
  a -= b; a -= c; a ^= c >> 3;
  b -= c; b -= a; b ^= a << 10;
  c -= a; c -= b; c ^= b >> 15;
}

// Built from bytes, so neither the alignment of the name nor the host's byte order affects the
// hash.
uint32_t LittleWord(const uint8_t* p) {
  return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

Layout ReadLayout() {
  Layout layout{};
  for (int row = 0; row < kLayoutActionCount; ++row)
    layout[row] = static_cast<uint8_t>(settings::GetValue(kLayoutActions[row].setting));
  return ResolveLayout(layout);
}

bool IsValidLayout(const Layout& layout) {
  // One bit for each input; nineteen fit in the word. The range test comes first so that no shift
  // reaches 32 or more.
  uint32_t taken = 0;
  for (uint8_t choice : layout) {
    if (choice >= kLayoutInputCount || (taken & (1u << choice)) != 0) return false;
    taken |= 1u << choice;
  }
  return true;
}

// Works in two passes: every row that keeps its choice claims it before any default is handed out,
// so a repair can't take an input that a later row chose. With rows 0 and 1 both 7, row 2 at 6 and
// the rest at their defaults, row 1 finds its default 6 taken and gets 0, the lowest free input.
Layout ResolveLayout(const Layout& layout) {
  if (IsValidLayout(layout)) return layout;
  Layout out = layout;
  uint32_t taken = 0;
  bool marked[kLayoutActionCount] = {};
  for (int row = 0; row < kLayoutActionCount; ++row) {
    const uint8_t choice = layout[row];
    if (choice >= kLayoutInputCount || (taken & (1u << choice)) != 0) {
      marked[row] = true;
    } else {
      taken |= 1u << choice;
    }
  }
  for (int row = 0; row < kLayoutActionCount; ++row) {
    if (!marked[row]) continue;
    uint8_t choice = kLayoutActions[row].default_choice;
    if ((taken & (1u << choice)) != 0) {
      choice = 0;
      while ((taken & (1u << choice)) != 0) ++choice;  // fifteen rows, nineteen inputs
    }
    out[row] = choice;
    // Claimed at once, so the next marked row can't be given the same input.
    taken |= 1u << choice;
  }
  return out;
}

uint32_t HashActionName(const char* bytes, size_t length, uint32_t initial) {
  const auto* k = reinterpret_cast<const uint8_t*>(bytes);
  uint32_t a = 0x9E3779B9, b = 0x9E3779B9, c = initial;
  size_t left = length;
  // Whole 12-byte blocks are mixed here and the rest below: "GAMEACTION_GAS", 14 bytes, takes one
  // block and leaves two bytes, which go into a.
  for (; left >= 12; left -= 12, k += 12) {
    a += LittleWord(k);
    b += LittleWord(k + 4);
    c += LittleWord(k + 8);
    Mix(a, b, c);
  }
  c += static_cast<uint32_t>(length);
  // The tail: bytes 0-3 into a, 4-7 into b, 8-10 into c a byte up (its low byte is the
  // length's).
  for (size_t i = 0; i < left; ++i) {
    const uint32_t byte = k[i];
    if (i < 4) {
      a += byte << (8 * i);
    } else if (i < 8) {
      b += byte << (8 * (i - 4));
    } else {
      c += byte << (8 * (i - 7));
    }
  }
  // Runs even when no tail is left, since the length has just gone into c.
  Mix(a, b, c);
  return c;
}

namespace {

// The names' hashes don't change: an open-addressed table of them, filled in the list's order
// so that the first name with a hash is the one found.
struct InputNameTable {
  // The size must be a power of two for the & 63 wrap, and larger than the number of names,
  // because an empty slot is what ends a search.
  std::array<uint32_t, 64> hashes{};
  std::array<const GameInput*, 64> inputs{};
};
// Reads kGameInputs while statics are set up, and keeps pointers into it.
const InputNameTable g_input_names = [] {
  InputNameTable t;
  for (const GameInput& input : kGameInputs) {
    const uint32_t h = HashActionName(input.name);
    uint32_t i = h & 63;
    while (t.inputs[i] != nullptr && t.hashes[i] != h) i = (i + 1) & 63;
    // A filled slot here has the same hash, so the earlier name stays.
    if (t.inputs[i] == nullptr) {
      t.hashes[i] = h;
      t.inputs[i] = &input;
    }
  }
  return t;
}();

}  // namespace

// Probes from the hash's low six bits, as the table was filled, wrapping from slot 63 to 0. With
// 24 names in 64 slots an empty one always ends the loop.
const GameInput* GameInputName(uint32_t hash) {
  for (uint32_t i = hash & 63;; i = (i + 1) & 63) {
    if (g_input_names.inputs[i] == nullptr) return nullptr;
    if (g_input_names.hashes[i] == hash) return g_input_names.inputs[i];
  }
}

// Case matters: "split" gives the split log alone, "all" mode 2, and other text such as "1" or
// "ALL" mode 1; both modes include the split log.
ControllerLog ParseControllerLog(const char* value) {
  if (value == nullptr || value[0] == '\0' || std::strcmp(value, "0") == 0) return {0, false};
  if (std::strcmp(value, "split") == 0) return {0, true};
  if (std::strcmp(value, "all") == 0) return {2, true};
  return {1, true};
}

int ControllerLogMode() { return g_log.mode; }
bool SplitLogOn() { return g_log.split; }

uint32_t GuestAlloc(size_t size) {
  void* host = kernel::RuntimeHeaps::Allocate(size);
  // A null from an exhausted heap fails this too: no guest address is made from it.
  assert(kernel::IsInMemoryRange(host) && "IsInMemoryRange(host)");
  std::memset(host, 0, size);
  return kernel::GuestAddressOf(host);
}

// g_patches_active isn't recomputed here; it follows at the next RefreshLayout.
void SetControllerLogForTesting(ControllerLog log) { g_log = log; }

void ResetLayoutForTesting() {
  g_layout_in_use = false;
  g_patches_active = false;
  g_layout_seen = false;
  detail::t_layout_cache = LayoutCache{};
}

}  // namespace patches
