/*
 * Converts guest index buffers to host order, eight to thirty-two indices at a time with AVX2 and
 * the remainder one by one. CopyIndices picks one of three loops by source and output width, and
 * CopyIndicesScalar gives the same results without vectors. The vector loops load only while a
 * full step fits in the count, so no read passes the last index. Single lookups through At and the
 * 0xFFFF scan read guest memory through the same address mapping.
 */
#include "gpu/renderer/guest_indices.h"

#include <immintrin.h>

#include <cstring>

#include "gpu/renderer/guest_memory.h"

namespace gpu::renderer {
namespace {

// The byte shuffle of each endian mode within 32-bit lanes (one 128-bit lane's pattern).
__m256i WordShuffle(uint32_t endian) {
  // The shuffle instruction works inside each 128-bit half, so the pattern is written twice. Bytes
  // 11 22 33 44 become 22 11 44 33 in mode 1, 44 33 22 11 in mode 2 and 33 44 11 22 in mode 3.
  switch (endian & 3) {
    case 1: return _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5, 4, 7, 6, 9, 8,
                                    11, 10, 13, 12, 15, 14);
    case 2: return _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5, 4, 11,
                                    10, 9, 8, 15, 14, 13, 12);
    case 3: return _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7, 4, 5, 10,
                                    11, 8, 9, 14, 15, 12, 13);
    default: return _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8,
                                     9, 10, 11, 12, 13, 14, 15);
  }
}
// 16-bit indices: modes 1 and 2 swap the two bytes, 0 and 3 keep them.
__m256i HalfShuffle(uint32_t endian) {
  const uint32_t mode = endian & 3;
  // Mode 2 borrows the pattern of mode 1, because its own would also exchange the two neighbouring
  // indices in a word.
  return WordShuffle(mode == 1 || mode == 2 ? 1 : 0);
}

void Copy32(uint32_t* out, const uint8_t* in, uint32_t count, uint32_t endian, bool reset, uint32_t resetIndex) {
  const __m256i shuffle = WordShuffle(endian);
  const __m256i mask = _mm256_set1_epi32(0x00FFFFFF);
  const __m256i resetValue = _mm256_set1_epi32(static_cast<int32_t>(resetIndex));
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i));
    // The cut to 24 bits comes before the comparison, so the top byte of a stored index can't hide
    // a match, and a resetIndex above 0xFFFFFF matches nothing.
    v = _mm256_and_si256(_mm256_shuffle_epi8(v, shuffle), mask);
    // Equal lanes compare to all ones, so the OR turns exactly those into 0xFFFFFFFF and leaves
    // the others alone.
    if (reset) v = _mm256_or_si256(v, _mm256_cmpeq_epi32(v, resetValue));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), v);
  }
  for (; i < count; ++i) {
    const uint32_t v = EndianSwap(Load32(in + 4 * i), endian) & 0x00FFFFFFu;
    out[i] = reset && v == resetIndex ? 0xFFFFFFFFu : v;
  }
}

// There is no restart mapping here: indices keep their 16-bit value, and 0xFFFF stays 0xFFFF.
void Copy16Narrow(uint16_t* out, const uint8_t* in, uint32_t count, uint32_t endian) {
  const __m256i shuffle = HalfShuffle(endian);
  uint32_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * i + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_shuffle_epi8(a, shuffle));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 16), _mm256_shuffle_epi8(b, shuffle));
  }
  for (; i < count; ++i) out[i] = EndianSwap16(Load16(in + 2 * i), endian);
}

// The indices are zero-extended before the restart comparison, so a resetIndex above 0xFFFF never
// matches. A count of 45 takes one step of 32, one of 8 and five single indices.
void Copy16Wide(uint32_t* out, const uint8_t* in, uint32_t count, uint32_t endian, bool reset, uint32_t resetIndex) {
  const __m128i shuffle = _mm256_castsi256_si128(HalfShuffle(endian));
  const __m256i resetValue = _mm256_set1_epi32(static_cast<int32_t>(resetIndex));
  // 8 indices a load, widened straight from the 128-bit lane; four a step.
  auto widen = [&](uint32_t i) {
    const __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i)), shuffle);
    __m256i w = _mm256_cvtepu16_epi32(v);
    if (reset) w = _mm256_or_si256(w, _mm256_cmpeq_epi32(w, resetValue));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), w);
  };
  uint32_t i = 0;
  for (; i + 32 <= count; i += 32) {
    widen(i);
    widen(i + 8);
    widen(i + 16);
    widen(i + 24);
  }
  for (; i + 8 <= count; i += 8) widen(i);
  for (; i < count; ++i) {
    const uint32_t v = EndianSwap16(Load16(in + 2 * i), endian);
    out[i] = reset && v == resetIndex ? 0xFFFFFFFFu : v;
  }
}

}  // namespace

// The mask drops the upper address bits, so 0xA0001000 and 0x00001000 name the same host byte.
const uint8_t* GuestBytes(uint32_t address) { return SharedMemory().physicalHost + (address & 0x1FFFFFFFu); }

uint32_t IndexSource::At(uint32_t k) const {
  if (!indexed) return k;
  // The offset is added before the mask, so a lookup past the top of physical memory wraps to its
  // start; the bulk copies run straight on from their first byte instead.
  if (wide) return EndianSwap(Load32(GuestBytes((k * 4 + address) & 0x1FFFFFFCu)), endian) & 0x00FFFFFFu;
  // The 16-bit rule read as the halfword alone: its word's other half may lie past the buffer.
  return EndianSwap16(Load16(GuestBytes((k * 2 + address) & 0x1FFFFFFEu)), endian);
}

void CopyIndices(void* destination, const IndexSource& source, uint32_t count, bool narrow, bool reset,
                 uint32_t resetIndex) {
  // A wide source takes precedence over narrow, so its destination needs four bytes an index even
  // when narrow is set. The narrow path ignores reset and resetIndex.
  if (source.wide) {
    Copy32(static_cast<uint32_t*>(destination), GuestBytes(source.address & 0x1FFFFFFCu), count, source.endian, reset,
           resetIndex);
  } else if (narrow) {
    Copy16Narrow(static_cast<uint16_t*>(destination), GuestBytes(source.address & 0x1FFFFFFEu), count, source.endian);
  } else {
    Copy16Wide(static_cast<uint32_t*>(destination), GuestBytes(source.address & 0x1FFFFFFEu), count, source.endian,
               reset, resetIndex);
  }
}

void CopyIndicesScalar(void* destination, const IndexSource& source, uint32_t count, bool narrow, bool reset,
                       uint32_t resetIndex) {
  if (source.wide) {
    const uint8_t* in = GuestBytes(source.address & 0x1FFFFFFCu);
    auto* out = static_cast<uint32_t*>(destination);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t v = EndianSwap(Load32(in + 4 * i), source.endian) & 0x00FFFFFFu;
      out[i] = reset && v == resetIndex ? 0xFFFFFFFFu : v;
    }
    return;
  }
  const uint8_t* in = GuestBytes(source.address & 0x1FFFFFFEu);
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t v = EndianSwap16(Load16(in + 2 * i), source.endian);
    if (narrow)
      static_cast<uint16_t*>(destination)[i] = v;
    else
      static_cast<uint32_t*>(destination)[i] = reset && v == resetIndex ? 0xFFFFFFFFu : v;
  }
}

// Only for 16-bit sources, whatever source.wide says. The raw halfwords are compared without a
// swap, since 0xFFFF reads the same with its bytes exchanged. A count of zero gives false.
bool HoldsFfff(const IndexSource& source, uint32_t count) {
  const uint8_t* in = GuestBytes(source.address & 0x1FFFFFFEu);
  const __m256i ones = _mm256_set1_epi32(-1);
  uint32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * i));
    // The mask has a bit for each byte, so a nonzero value means at least one of the sixteen
    // halfwords matched.
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi16(v, ones)) != 0) return true;
  }
  for (; i < count; ++i)
    if (Load16(in + 2 * i) == 0xFFFF) return true;
  return false;
}

}  // namespace gpu::renderer
