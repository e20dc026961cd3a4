// SHA-256 compression with the processor's SHA extensions: two rounds per sha256rnds2, the
// message schedule through sha256msg1/sha256msg2. The state is kept as the instruction wants
// it, {a, b, e, f} and {c, d, g, h}.
#include <immintrin.h>

#include "runtime/core/sha256_transforms.h"

// Enables these instructions per function, so the file needs no special compiler flags. The
// inlined helpers carry it too, as an always_inline function must match its caller's target.
// Callers must check ShaExtensionsPresent before entering TransformShaNi.
#define VANTREL_SHA_TARGET __attribute__((target("sha,sse4.1")))

namespace sha256 {
namespace {

// Four rounds over message words w[4*group .. 4*group+3].
VANTREL_SHA_TARGET inline __attribute__((always_inline)) void Rounds4(__m128i& abef,
                                                                      __m128i& cdgh, __m128i w,
                                                                      int group) {
  // An aligned load, so kRound has to sit on a 16-byte boundary.
  __m128i m = _mm_add_epi32(w, _mm_load_si128(reinterpret_cast<const __m128i*>(kRound) + group));
  // The instruction returns the new {a, b, e, f}, and the old one serves as the new {c, d, g, h}.
  // The two variables therefore swap roles here, and the second call swaps them back.
  cdgh = _mm_sha256rnds2_epu32(cdgh, abef, m);
  // Moves the upper two sums down, because sha256rnds2 reads only the low two words.
  m = _mm_shuffle_epi32(m, 0x0E);
  abef = _mm_sha256rnds2_epu32(abef, cdgh, m);
}

// Message words of the next group from the four before it (oldest first).
VANTREL_SHA_TARGET inline __attribute__((always_inline)) __m128i NextWords(__m128i w0, __m128i w1,
                                                                           __m128i w2,
                                                                           __m128i w3) {
  // For words 16 to 19, msg1 supplies w[i-16] plus the first sigma term, and the align picks words
  // 9 to 12 as w[i-7]. msg2 then adds the second sigma term, which for the last two words depends
  // on the first two just made.
  const __m128i t = _mm_add_epi32(_mm_sha256msg1_epu32(w0, w1), _mm_alignr_epi8(w3, w2, 4));
  return _mm_sha256msg2_epu32(t, w3);
}

}  // namespace

VANTREL_SHA_TARGET void TransformShaNi(std::uint32_t hash[8], const std::uint8_t* data,
                                       std::size_t blocks) {
  // Reverses the bytes within each 32-bit word, since message words are big-endian.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hash));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hash + 4));
  // Regroups a..d and e..h into the two register layouts the rounds use; the steps after the loop
  // undo this exactly, so the order of hash stays the same as for TransformPortable.
  const __m128i badc = _mm_shuffle_epi32(dcba, 0xB1);
  hgfe = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(badc, hgfe, 8);
  __m128i cdgh = _mm_blend_epi16(hgfe, badc, 0xF0);

  for (; blocks != 0; --blocks, data += 64) {
    const __m128i abef_start = abef, cdgh_start = cdgh;
    const auto* in = reinterpret_cast<const __m128i*>(data);
    __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(in + 0), byte_swap);
    __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), byte_swap);
    __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), byte_swap);
    __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), byte_swap);
    Rounds4(abef, cdgh, w0, 0);
    Rounds4(abef, cdgh, w1, 1);
    Rounds4(abef, cdgh, w2, 2);
    Rounds4(abef, cdgh, w3, 3);
    // w0 to w3 act as a ring: each new group replaces the oldest and feeds the next, so these
    // lines can't be reordered. Three passes of four groups follow the first four, giving 16 * 4 =
    // 64 rounds.
    for (int group = 4; group < 16; group += 4) {
      w0 = NextWords(w0, w1, w2, w3);
      Rounds4(abef, cdgh, w0, group);
      w1 = NextWords(w1, w2, w3, w0);
      Rounds4(abef, cdgh, w1, group + 1);
      w2 = NextWords(w2, w3, w0, w1);
      Rounds4(abef, cdgh, w2, group + 2);
      w3 = NextWords(w3, w0, w1, w2);
      Rounds4(abef, cdgh, w3, group + 3);
    }
    abef = _mm_add_epi32(abef, abef_start);
    cdgh = _mm_add_epi32(cdgh, cdgh_start);
  }

  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(hash), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(hash + 4), _mm_alignr_epi8(dchg, feba, 8));
}

}  // namespace sha256
