// SHA-256 compression with the processor's SHA extensions: two rounds per sha256rnds2, the
// message schedule through sha256msg1/sha256msg2. The state is kept as the instruction wants
// it, {a, b, e, f} and {c, d, g, h}.
#include <immintrin.h>

#include "runtime/core/sha256_transforms.h"

#define VANTREL_SHA_TARGET __attribute__((target("sha,sse4.1")))

namespace sha256 {
namespace {

alignas(16) constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
    0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
    0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
    0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
    0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

// Four rounds over message words w[4*group .. 4*group+3].
VANTREL_SHA_TARGET inline __attribute__((always_inline)) void Rounds4(__m128i& abef,
                                                                      __m128i& cdgh, __m128i w,
                                                                      int group) {
  __m128i m = _mm_add_epi32(w, _mm_load_si128(reinterpret_cast<const __m128i*>(kRound) + group));
  cdgh = _mm_sha256rnds2_epu32(cdgh, abef, m);
  m = _mm_shuffle_epi32(m, 0x0E);
  abef = _mm_sha256rnds2_epu32(abef, cdgh, m);
}

// Message words of the next group from the four before it (oldest first).
VANTREL_SHA_TARGET inline __attribute__((always_inline)) __m128i NextWords(__m128i w0, __m128i w1,
                                                                           __m128i w2,
                                                                           __m128i w3) {
  const __m128i t = _mm_add_epi32(_mm_sha256msg1_epu32(w0, w1), _mm_alignr_epi8(w3, w2, 4));
  return _mm_sha256msg2_epu32(t, w3);
}

}  // namespace

VANTREL_SHA_TARGET void TransformShaNi(std::uint32_t hash[8], const std::uint8_t* data,
                                       std::size_t blocks) {
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hash));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hash + 4));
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
