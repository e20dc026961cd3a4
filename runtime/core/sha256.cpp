/*
 * Computes SHA-256 digests, in pieces or in one call. Init sets the starting state, Update
 * compresses whole blocks and keeps a tail of under 64 bytes in the context, and Final pads that
 * tail and writes the digest; Digest runs the three in order. The streaming steps take the
 * compression function as a parameter, and the public calls pass Transform, which picks the
 * SHA-extension or the portable version once per process. A context must go through Init before
 * its first Update and again after Final.
 */
#include "runtime/core/sha256.h"

#include <cpuid.h>

#include <algorithm>
#include <cstring>

#include "runtime/core/sha256_transforms.h"

namespace sha256 {
namespace {

constexpr std::uint32_t kInitialHash[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// n has to stay within 1 to 31, since a shift by 32 is undefined; the callers here use 2 to 25.
inline std::uint32_t Rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline std::uint32_t LoadBig(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
         (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

// Writes the low `bytes` bytes of v, most significant first, as the digest words and the length
// field need on a little-endian processor.
inline void StoreBig(std::uint8_t* p, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * (bytes - 1 - i)));
}

TransformFunction ChooseTransform() {
  return ShaExtensionsPresent() ? TransformShaNi : TransformPortable;
}

}  // namespace

bool ShaExtensionsPresent() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  // Taken before the next CPUID query overwrites c. SSE4.1 and SSSE3 count because TransformShaNi
  // also uses their blend, byte shuffle and align instructions.
  const bool sse41 = (c & bit_SSE4_1) != 0, ssse3 = (c & bit_SSSE3) != 0;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return sse41 && ssse3 && (b & bit_SHA) != 0;
}

void TransformPortable(std::uint32_t hash[8], const std::uint8_t* data, std::size_t blocks) {
  for (; blocks != 0; --blocks, data += 64) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) w[i] = LoadBig(data + 4 * i);
    // Each further word depends on words up to 16 back, so the schedule has to be filled in rising
    // order.
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = hash[0], b = hash[1], c = hash[2], d = hash[3];
    std::uint32_t e = hash[4], f = hash[5], g = hash[6], h = hash[7];
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t s1 = Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25);
      const std::uint32_t ch = (e & f) ^ (~e & g);
      const std::uint32_t t1 = h + s1 + ch + kRound[i] + w[i];
      const std::uint32_t s0 = Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22);
      const std::uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + s0 + maj;
    }
    hash[0] += a;
    hash[1] += b;
    hash[2] += c;
    hash[3] += d;
    hash[4] += e;
    hash[5] += f;
    hash[6] += g;
    hash[7] += h;
  }
}

void UpdateWith(TransformFunction transform, Context& context, const void* data,
                std::size_t length) {
  const auto* in = static_cast<const std::uint8_t*>(data);
  context.total += length;
  // Tops up a waiting partial block first, to keep the bytes in stream order. With 10 waiting and
  // 100 new bytes, 54 complete the block and 46 go on to the steps below.
  if (context.used != 0) {
    const std::size_t take = std::min<std::size_t>(64 - context.used, length);
    std::memcpy(context.block + context.used, in, take);
    context.used += take;
    in += take;
    length -= take;
    if (context.used < 64) return;
    transform(context.hash, context.block, 1);
    context.used = 0;
  }
  // Here the block buffer is empty, so whole blocks can skip it: 200 bytes compress as 3 blocks
  // and leave 8 for the tail.
  if (length >= 64) {
    transform(context.hash, in, length / 64);
    in += length & ~std::size_t{63};
    length &= 63;
  }
  if (length != 0) std::memcpy(context.block, in, length);
  context.used = length;
}

void FinalWith(TransformFunction transform, Context& context, std::uint8_t out[32]) {
  const std::uint64_t bits = context.total * 8;
  std::uint8_t* block = context.block;
  std::size_t used = context.used;
  block[used++] = 0x80;
  // The length field needs the last 8 bytes. A 55-byte tail plus the 0x80 marker ends at 56 and
  // fits one block; a 56-byte tail ends at 57 and spills the length into a second block.
  if (used > 56) {
    std::memset(block + used, 0, 64 - used);
    transform(context.hash, block, 1);
    used = 0;
  }
  std::memset(block + used, 0, 56 - used);
  StoreBig(block + 56, bits, 8);
  transform(context.hash, block, 1);
  for (int i = 0; i < 8; ++i) StoreBig(out + 4 * i, context.hash[i], 4);
  context.used = 0;
}

void Init(Context& context) {
  std::memcpy(context.hash, kInitialHash, sizeof kInitialHash);
  context.total = 0;
  context.used = 0;
}

void Transform(std::uint32_t hash[8], const std::uint8_t* data, std::size_t blocks) {
  // The processor is probed on the first call only; a local static's initialisation is
  // thread-safe.
  static const TransformFunction chosen = ChooseTransform();
  chosen(hash, data, blocks);
}

void Update(Context& context, const void* data, std::size_t length) {
  UpdateWith(Transform, context, data, length);
}

void Final(Context& context, std::uint8_t out[32]) { FinalWith(Transform, context, out); }

void Digest(std::uint8_t out[32], const void* data, std::size_t length) {
  Context context;
  Init(context);
  Update(context, data, length);
  Final(context, out);
}

std::string ToHex(const std::uint8_t digest[32]) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(64, '0');
  for (int i = 0; i < 32; ++i) {
    // High half first, so the byte 0x4d becomes "4d".
    text[2 * i] = kDigits[digest[i] >> 4];
    text[2 * i + 1] = kDigits[digest[i] & 15];
  }
  return text;
}

}  // namespace sha256
