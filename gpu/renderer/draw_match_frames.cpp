/*
 * Turns two consecutive frames' draw records into counts, prints them to stderr, and then makes
 * the current list the previous one. DrawMatchFrameEnd drives it once per frame through the shared
 * DrawMatchState: it waits for the start time, lets one whole frame be recorded, and from then on
 * compares, prints and resets. The comparison and the text building don't touch that state, so
 * they work on any two lists. The order at the frame end matters, since both the comparison and
 * the scan read what the reset then clears.
 */
#include "gpu/renderer/draw_match_frames.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "gpu/renderer/clock.h"
#include "gpu/renderer/options.h"
#include "runtime/kernel/page_heap.h"

namespace gpu::renderer {
namespace {

constexpr uint32_t kMostChangedRegisters = 12;
constexpr uint32_t kImageBase = 0x82000000u;
constexpr uint32_t kImageBytes = 0xCD0000u;
constexpr uint32_t kScanFrames = 2;

// Gives printf-style %llu the exact type it names, as uint64_t is unsigned long on some platforms.
unsigned long long U(uint64_t v) { return static_cast<unsigned long long>(v); }

using Groups = std::unordered_map<uint64_t, std::vector<const DrawMatchRecord*>>;

// The groups point into the given vector, so it must neither grow nor go away while they are in
// use. Each group keeps draw order, which the pairing relies on.
Groups ByIdentity(const std::vector<DrawMatchRecord>& records) {
  Groups groups;
  for (const DrawMatchRecord& r : records) groups[r.identity].push_back(&r);
  return groups;
}

// Pairs constants by position, so lists of different lengths are left out altogether rather than
// compared out of step.
void CompareConstants(const DrawMatchRecord& was, const DrawMatchRecord& is, DrawMatchComparison& c) {
  if (was.constants.size() != is.constants.size()) return;
  for (size_t k = 0; k < is.constants.size(); ++k) {
    const UsedConstant& a = was.constants[k];
    const UsedConstant& b = is.constants[k];
    DrawMatchComparison::Register& reg = c.registers[b.number];
    ++reg.compared;
    // Compares bits, not numbers: 0.0 against -0.0 counts as a change with a difference of 0,
    // while a NaN with the same bits counts as no change.
    if (std::memcmp(a.value, b.value, sizeof a.value) == 0) continue;
    ++reg.changes;
    for (int j = 0; j < 4; ++j)
      if (std::isfinite(a.value[j]) && std::isfinite(b.value[j]))
        reg.largest = std::max(reg.largest, std::fabs(static_cast<double>(a.value[j]) - b.value[j]));
  }
}

double Percent(uint32_t count, size_t draws) {
  return draws == 0 ? 0.0 : 100.0 * static_cast<double>(count) / static_cast<double>(draws);
}

// Steps from region to region by what Query reports. The position is 64 bits wide so that a heap
// ending at the top of the 32-bit space still reaches its end, and a region of size 0 breaks the
// loop, which would otherwise never advance.
void ScanHeap(kernel::PageHeap& heap, const char* name, GuestSearch& search) {
  const uint64_t end = uint64_t{heap.base()} + heap.size();
  for (uint64_t at = heap.base(); at < end && search.matches < kMostGuestMatches;) {
    kernel::RegionInfo info{};
    if (!heap.Query(static_cast<uint32_t>(at), &info) || info.region_size == 0) break;
    if (info.state == kernel::kMemCommit) FindInGuestMemory(info.base_address, info.region_size, name, search);
    at = uint64_t{info.base_address} + info.region_size;
  }
}

}  // namespace

// Goes through the current frame's identities only, so a draw that was in the previous frame and
// has vanished is not counted as unmatched. It shows only in previousDraws and, if its identity
// still occurs, in countChanged.
DrawMatchComparison CompareDrawMatch(const std::vector<DrawMatchRecord>& previous,
                                     const std::vector<DrawMatchRecord>& current) {
  DrawMatchComparison c;
  c.draws = current.size();
  c.previousDraws = previous.size();
  const Groups was = ByIdentity(previous);
  const Groups is = ByIdentity(current);
  c.identities = is.size();
  for (const auto& [identity, draws] : is) {
    const auto found = was.find(identity);
    if (found == was.end()) {
      c.unmatched += static_cast<uint32_t>(draws.size());
      continue;
    }
    const std::vector<const DrawMatchRecord*>& before = found->second;
    const size_t pairs = std::min(before.size(), draws.size());
    // With 2 draws of an identity before and 3 now, the first two are paired in order, 1 is
    // unmatched, and countChanged grows by all 3.
    c.unmatched += static_cast<uint32_t>(draws.size() - pairs);
    if (before.size() != draws.size()) c.countChanged += static_cast<uint32_t>(draws.size());
    const bool unique = before.size() == 1 && draws.size() == 1;
    for (size_t k = 0; k < pairs; ++k) {
      const DrawMatchRecord& a = *before[k];
      const DrawMatchRecord& b = *draws[k];
      ++(unique ? c.matchedUnique : c.matchedRepeated);
      const bool vsChanged = a.vertexConstants != b.vertexConstants;
      // Each pair lands in exactly one of the three counts, and a vertex change takes precedence:
      // a pair whose vertex and pixel constants both changed is not counted in pixelOnly.
      if (vsChanged)
        ++c.vertexConstantsChanged;
      else if (a.pixelConstants == b.pixelConstants)
        ++c.unchanged;
      else
        ++c.pixelOnly;
      if (a.vertexFetches != b.vertexFetches) ++c.vertexBufferMoved;
      if (b.relative) {
        ++c.palette;
        if (vsChanged) ++c.paletteChanged;
      }
      CompareConstants(a, b, c);
    }
  }
  return c;
}

std::string DrawMatchLines(uint64_t frame, const DrawMatchComparison& c, bool c26Known, const float c26[4]) {
  std::vector<std::pair<uint16_t, DrawMatchComparison::Register>> changed;
  // The map yields registers in ascending order, and the stable sort below needs that to settle
  // equal counts.
  for (const auto& [number, reg] : c.registers)
    if (reg.changes > 0) changed.emplace_back(number, reg);
  // Most changes first; equal counts by register, so the line is the same from run to run.
  std::stable_sort(changed.begin(), changed.end(),
                   [](const auto& a, const auto& b) { return a.second.changes > b.second.changes; });
  if (changed.size() > kMostChangedRegisters) changed.resize(kMostChangedRegisters);
  std::string most;
  for (const auto& [number, reg] : changed)
    most += fmt::format(" c{} {}/{} (max {:.3g})", number, reg.changes, reg.compared, reg.largest);
  const std::string c26Text =
      c26Known ? fmt::format("{:.6g},{:.6g},{:.6g},{:.6g}", c26[0], c26[1], c26[2], c26[3]) : std::string("-");
  const size_t n = c.draws;
  return fmt::sprintf("[drawmatch] frame %llu VS constants changed most:%s | c26 %s\n", U(frame), most, c26Text) +
         fmt::sprintf(
             "[drawmatch] frame %llu: %zu draws (previous %zu), %zu identities | matched unique %.1f%%, repeated "
             "identities matched in order %.1f%% (identity count changed: %.1f%%), unmatched %.1f%% | of the matched: "
             "constants unchanged %.1f%%, VS constants changed %.1f%%, PS only %.1f%%, vertex buffer moved %.1f%%; "
             "relative-constant (palette) VS %u, %u changed\n",
             U(frame), n, c.previousDraws, c.identities, Percent(c.matchedUnique, n), Percent(c.matchedRepeated, n),
             Percent(c.countChanged, n), Percent(c.unmatched, n), Percent(c.unchanged, n),
             Percent(c.vertexConstantsChanged, n), Percent(c.pixelOnly, n), Percent(c.vertexBufferMoved, n), c.palette,
             c.paletteChanged);
}

// Builds the pattern from the first three components, 4 bytes each. The swap puts them in the
// guest's big-endian order: 1.0f is 0x3F800000 and is searched as the bytes 3F 80 00 00.
std::string C26ScanLine(uint64_t frame, const float c26[4]) {
  GuestSearch search;
  for (int k = 0; k < 3; ++k) {
    const uint32_t word = __builtin_bswap32(std::bit_cast<uint32_t>(c26[k]));
    std::memcpy(search.pattern + 4 * k, &word, 4);
  }
  // One GuestSearch runs through all four calls, so the cap on matches is shared: once the heaps
  // have used it up, the image is not searched.
  ScanHeap(kernel::VirtualHeap4K(), "virt", search);
  ScanHeap(kernel::VirtualHeap64K(), "virt", search);
  ScanHeap(kernel::PhysicalHeap(), "phys", search);
  FindInGuestMemory(kImageBase, kImageBytes, "xex", search);
  return fmt::sprintf("[drawmatch] frame %llu: c26's x, y, z in guest memory at:%s\n", U(frame),
                      search.matches == 0 ? std::string(" nowhere") : search.text);
}

void DrawMatchFrameEnd(uint64_t frame) {
  const Options& o = RendererOptions();
  DrawMatchState& s = DrawMatch();
  // The test is "greater than" because the first comparison has an empty previous list and finds
  // every draw unmatched. With drawMatchFrames at 2, three comparisons are printed, and the last
  // two have a real predecessor.
  if (!o.drawMatch || o.drawMatchStartS < 0 || s.framesCompared > o.drawMatchFrames) return;
  // 1.
  if (!s.recording) {
    if (static_cast<double>(NowNs() - o.startNs) / 1e9 < o.drawMatchStartS) return;
    // Recording begins at a frame end, so the first list holds a whole frame; this call has
    // nothing to compare yet and returns.
    s.recording = true;
    s.current.clear();
    return;
  }
  // 2-4.
  const DrawMatchComparison c = CompareDrawMatch(s.previous, s.current);
  std::fputs(DrawMatchLines(frame, c, s.c26Known, s.c26).c_str(), stderr);
  // 5.
  static const bool scan = OnIfOne(std::getenv("DFMNW_HFR_C26SCAN"));
  // Runs in the first two comparisons only, and not when x and y are both 0, as a pattern made
  // mostly of zeros would say little about where the constant lives.
  if (scan && s.framesCompared < kScanFrames && s.c26Known && (s.c26[0] != 0 || s.c26[1] != 0))
    std::fputs(C26ScanLine(frame, s.c26).c_str(), stderr);
  // 6.
  s.previous = std::move(s.current);
  // A moved-from vector is only guaranteed to be valid, not empty, so it is cleared before the
  // next frame appends to it.
  s.current.clear();
  std::fill(std::begin(s.c26), std::end(s.c26), 0.0f);
  s.c26Known = false;
  if (++s.framesCompared > o.drawMatchFrames) s.recording = false;
}

}  // namespace gpu::renderer
