/*
 * Detects guest texture memory that changed without the write guard noticing, by comparing page
 * hashes. HashTexturePagesAtLoad stores one hash for each page part a texture covers, and
 * Texture::Verify hashes the same ranges again at most once a frame. The two passes must list
 * pages in the same order, base range first and mips after, since hashes are compared by position
 * and PageAddress turns a position back into an address. An empty hash list means the texture is
 * not checked.
 */
#include "gpu/renderer/texture_verify.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "gpu/guard/guard.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/guest_memory.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/warn_once.h"

namespace gpu::renderer {
namespace {

constexpr uint64_t kPage = 4096;
constexpr uint64_t kVerifyLines = 100;

uint64_t Word(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// Each step can be undone, so from the same state two different words never leave the same lane.
void Lane(uint64_t& x, uint64_t w) {
  x = (x ^ w) * 0x9E3779B97F4A7C15ull;
  x ^= x >> 32;
}

// The hashes of the pages a range touches, appended.
void HashRange(uint32_t start, uint32_t length, std::vector<uint64_t>& hashes) {
  if (length == 0) return;
  const uint64_t end = uint64_t{start} + length;
  const uint8_t* memory = SharedMemory().physicalHost;
  // Only the bytes inside the range are hashed: start 0x1F00 with length 0x300 gives 256 bytes of
  // page 0x1000 and 512 of page 0x2000. The 64-bit end keeps a range that reaches the top of the
  // address space from wrapping.
  for (uint64_t page = start & ~(kPage - 1); page < end; page += kPage) {
    const uint64_t from = std::max<uint64_t>(page, start), to = std::min(page + kPage, end);
    hashes.push_back(HashPageBytes(memory + (from & 0x1FFFFFFFu), static_cast<size_t>(to - from)));
  }
}

bool RangesNotBusy(const Texture& t) {
  return guard::RangeNotBusy(t.base, t.length) && guard::RangeNotBusy(t.mipAddress, t.mipLength);
}

// The guest address of page i of the hashes: base pages first, then the mip range's.
uint32_t PageAddress(const Texture& t, size_t i) {
  // Must count pages as HashRange does: base 0x1F00 with length 0x300 has two, so index 2 is the
  // first mip page.
  const size_t basePages = t.length == 0 ? 0 : ((uint64_t{t.base} + t.length - 1) / kPage - t.base / kPage + 1);
  if (i < basePages) return static_cast<uint32_t>((t.base & ~(kPage - 1)) + i * kPage);
  return static_cast<uint32_t>((t.mipAddress & ~(kPage - 1)) + (i - basePages) * kPage);
}

}  // namespace

uint64_t HashPageBytes(const uint8_t* bytes, size_t n) {
  // The start of m is what the mix in the loop gives for b, c and d of 1, 2 and 3, so input under
  // 32 bytes follows the same formula. Starting a at n makes the length part of the hash.
  uint64_t a = n, b = 1, c = 2, d = 3, m = 0x0003000200010000ull;
  size_t at = 0;
  for (; at + 32 <= n; at += 32) {
    Lane(a, Word(bytes + at));
    Lane(b, Word(bytes + at + 8));
    Lane(c, Word(bytes + at + 16));
    Lane(d, Word(bytes + at + 24));
    m = std::rotl(b, 16) ^ std::rotl(c, 32) ^ std::rotl(d, 48);
  }
  for (; at < n; ++at) a = (a ^ bytes[at]) * 0x100000001B3ull;
  return a ^ m;
}

void HashPage(const Texture& texture, std::vector<uint64_t>& hashes) {
  hashes.clear();
  HashRange(texture.base, texture.length, hashes);
  HashRange(texture.mipAddress, texture.mipLength, hashes);
}

bool TextureGuardActive() { return Slots().eagerWrites || SharedMemory().copy; }

TextureVerifyCounters& TextureVerifyCounts() {
  static TextureVerifyCounters counters;
  return counters;
}

void HashTexturePagesAtLoad(Texture& t) {
  const bool guarded = TextureGuardActive();
  if (guarded)
    WarnOnce(0x2900, "DFMNW_TEXTURE_VERIFY: texture pages hashed at each load, checked at the first use each frame");
  else
    WarnOnce(0x2900, "DFMNW_TEXTURE_VERIFY needs the GPU guard (DFMNW_EAGER_WRITES=0 turns it off): nothing checked");
  // The load counts as this frame's check, so Verify first compares in a later frame.
  t.checkedFrame = TheRenderer().frame;
  if (guarded && t.scaled == 0 && RangesNotBusy(t)) HashPage(t, t.pageHashes);
  else t.pageHashes.clear();
}

void Texture::Verify(uint64_t stampedPagesSeen) {
  const uint64_t frame = TheRenderer().frame;
  if (pageHashes.empty() || checkedFrame == frame) return;
  // Set before the busy test, so a texture still in use is passed over until the next frame.
  checkedFrame = frame;
  if (!RangesNotBusy(*this)) return;
  std::vector<uint64_t> fresh;
  HashPage(*this, fresh);
  if (fresh == pageHashes) return;
  // The count moved after the caller read it and a write to these ranges is on record, so the
  // guard did see the change. The old hashes stay.
  if (stampedPagesSeen != guard::StampedPageCount() &&
      (guard::WrittenSince(base, length, writeSequence) || guard::WrittenSince(mipAddress, mipLength, writeSequence)))
    return;
  if (++TextureVerifyCounts().changed <= kVerifyLines) {
    uint32_t changed = 0;
    std::string pages;
    for (size_t i = 0; i < fresh.size() && i < pageHashes.size(); ++i) {
      if (fresh[i] == pageHashes[i]) continue;
      if (++changed <= 4) pages += fmt::format(" {:08X}", PageAddress(*this, i));
    }
    std::fprintf(stderr,
                 "[texverify] frame %llu texture %08X+%u mips %08X+%u %ux%u%s vk%d: %u of %zu pages changed since its "
                 "load with no write recorded:%s%s\n",
                 static_cast<unsigned long long>(frame), base, length, mipAddress, mipLength, width, height,
                 cube != 0 ? " cube" : volume != 0 ? " volume" : "", static_cast<int>(format), changed, fresh.size(),
                 pages.c_str(), changed >= 5 ? " ..." : "");
  }
  // The new hashes become the reference, so one change is reported once and not every frame.
  pageHashes = std::move(fresh);
}

}  // namespace gpu::renderer
