#include "gpu/register_file.h"

#include <immintrin.h>

#include <cstring>

#include "gpu/guard/guard.h"
#include "gpu/guest_words.h"
#include "gpu/options.h"
#include "gpu/pending_stores.h"
#include "gpu/renderer/renderer.h"
#include "runtime/kernel/memory.h"
#include "video/display_gamma.h"

namespace gpu {
namespace {

// A scratch register's value reaching its mirror, and its write-back when the mask asks,
// once the GPU has done the work before it.
struct ScratchWriteBackJob {
  bool writeBack;
  uint32_t value;
  uint32_t address;
  uint64_t sequence;
  uint32_t index;

  void operator()() const {
    if (writeBack) {
      const uint32_t big = __builtin_bswap32(value);
      guard::WriteGuestMemory(PhysicalHost(address), &big, 4);
      StoreState& stores = PendingStores();
      std::lock_guard lock(stores.mutex);
      ForgetStore(stores, address, sequence);
    }
    kernel::StoreBig32(MirrorWord(index), value);
  }
};

void WriteScratch(uint32_t index, uint32_t value) {
  const RegisterFile& file = Registers();
  const uint32_t n = index - kRegScratchFirst;
  const uint32_t address = file.values[kRegScratchAddress] + 4 * n;
  const bool writeBack = (file.values[kRegScratchMask] >> n) & 1;
  uint64_t sequence = 0;
  if (writeBack) {
    StoreState& stores = PendingStores();
    std::lock_guard lock(stores.mutex);
    sequence = NoteStore(stores, address, value);
  }
  renderer::RunWhenGpuDone(ScratchWriteBackJob{writeBack, value, address, sequence, index});
}

}  // namespace

RegisterFile& Registers() {
  static RegisterFile file;
  return file;
}

uint8_t* MirrorWord(uint32_t index) { return kernel::HostAddress(kRegisterMirror + 4 * index); }

void WriteRegister(uint32_t index, uint32_t value) {
  if (index >= kRegisterCount) return;
  RegisterFile& file = Registers();
  if (index == kRegWritePointer) {
    // The game owns its mirror word; ring set-ups on the game's threads also clear this copy.
    std::atomic_ref<uint32_t>(file.values[index]).store(value, std::memory_order_relaxed);
    return;
  }
  file.values[index] = value;
  if (index >= kRegConstantsFirst && index <= kRegConstantsLast) file.constantsDirty.store(1, std::memory_order_relaxed);
  if ((index & 0x7FF8) == kRegScratchFirst) {
    WriteScratch(index, value);
    return;
  }
  if (index == kRegCoherencyStatus) {
    file.values[index] = value | 0x80000000u;
  } else if (index >= kRegGammaFirst && index <= kRegGammaLast) {
    video::WriteGammaRegister(index, value);
  }
  kernel::StoreBig32(MirrorWord(index), file.values[index]);
}

void CopyRegisterRun(uint32_t first, const uint32_t* bigEndian, uint32_t count) {
  RegisterFile& file = Registers();
  uint8_t* mirror = MirrorWord(first);
  uint32_t* out = file.values + first;
  const uint8_t* in = reinterpret_cast<const uint8_t*>(bigEndian);
  const __m256i swap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,  //
                                        3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  auto one = [&](uint32_t k) {
    uint32_t word;
    std::memcpy(&word, in + 4 * k, 4);
    std::memcpy(mirror + 4 * k, &word, 4);
    out[k] = __builtin_bswap32(word);
  };
  // Singly up to a register index that is a multiple of 8: from there the stores into the
  // mirror and the file are both 32-byte aligned.
  uint32_t k = 0;
  for (; k < count && ((first + k) & 7) != 0; ++k) one(k);
  // One pass: each block of eight is stored as it is into the mirror and swapped into the file;
  // two blocks at a time keep two loads in flight.
  for (; k + 16 <= count; k += 16) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * k));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * k + 32));
    _mm256_store_si256(reinterpret_cast<__m256i*>(mirror + 4 * k), a);
    _mm256_store_si256(reinterpret_cast<__m256i*>(mirror + 4 * k + 32), b);
    _mm256_store_si256(reinterpret_cast<__m256i*>(out + k), _mm256_shuffle_epi8(a, swap));
    _mm256_store_si256(reinterpret_cast<__m256i*>(out + k + 8), _mm256_shuffle_epi8(b, swap));
  }
  for (; k + 8 <= count; k += 8) {
    const __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * k));
    _mm256_store_si256(reinterpret_cast<__m256i*>(mirror + 4 * k), words);
    _mm256_store_si256(reinterpret_cast<__m256i*>(out + k), _mm256_shuffle_epi8(words, swap));
  }
  for (; k < count; ++k) one(k);
  if (first <= kRegConstantsLast && first + count > kRegConstantsFirst)
    file.constantsDirty.store(1, std::memory_order_relaxed);
}

bool BulkRunAllowed(uint32_t first, uint32_t count) {
  const uint32_t end = first + count;  // both below 2^15, so no wrap
  auto covers = [&](uint32_t low, uint32_t high) { return first <= high && end > low; };
  return end <= kRegisterCount && (ReadCpOpt() & 1) != 0 && !covers(kRegWritePointer, kRegWritePointer) &&
         !covers(kRegScratchFirst, kRegScratchFirst + 7) && !covers(kRegCoherencyStatus, kRegCoherencyStatus) &&
         !covers(kRegGammaFirst, kRegGammaLast);
}

}  // namespace gpu
