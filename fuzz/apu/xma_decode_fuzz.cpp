// XMA decoding over random packet streams and random context words, with a decoder that only
// writes its staging buffer. The buffers and the ring lie between pages that can't be read or
// written, so any access outside them ends the run; every call must come back.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/apu/xma_contexts.h"
#include "runtime/kernel/guest_memory.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/page_heap.h"

namespace {

constexpr uint32_t kPage = 0x1000;
constexpr uint32_t kMaxPackets = 8;
constexpr uint32_t kBufferBytes = kMaxPackets * 2048;
constexpr uint32_t kRingBytes = 32 * 256;

class SilentDecoder : public apu::xma::FrameDecoder {
 public:
  bool Decode(const apu::xma::DecodeRequest& request) override {
    std::memset(request.pcm, 0x5A, request.channels * 1024);
    return (request.packets[0][5] & 1) != 0;
  }
  void Flush(unsigned) override {}
  void Release(unsigned) override {}
};

struct Layout {
  uint32_t buffer[2];
  uint32_t ring;
  uint32_t context;
};

void Guard(uint32_t address) {
  mprotect(kernel::HostAddress(address), kPage, PROT_NONE);
}

const Layout& GetLayout() {
  static const Layout layout = [] {
    static SilentDecoder decoder;
    apu::xma::SetDecoderForTesting(&decoder);
    // guard | buffer 0 | guard | buffer 1 | guard | ring | guard
    const uint32_t size = 4 * kPage + 2 * kBufferBytes + kRingBytes;
    const uint32_t base = kernel::PhysicalHeap().Allocate(
        size, kPage, kernel::kMemCommit | kernel::kMemReserve, 0x04, false, 0, 0);
    Layout l;
    l.buffer[0] = base + kPage;
    l.buffer[1] = l.buffer[0] + kBufferBytes + kPage;
    l.ring = l.buffer[1] + kBufferBytes + kPage;
    Guard(base);
    Guard(l.buffer[0] + kBufferBytes);
    Guard(l.buffer[1] + kBufferBytes);
    Guard(l.ring + kRingBytes);
    const uint32_t out = kernel::ArenaAllocate(4, 4);
    apu::CreateXmaContext(out);
    l.context = kernel::LoadBig32(kernel::HostAddress(out));
    return l;
  }();
  return layout;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Layout& layout = GetLayout();
  if (size < 64 + 3) return 0;
  // The context's words as given, with its buffers made ours and their packet counts bounded
  // by what they hold.
  apu::xma::Words words;
  for (unsigned i = 0; i < 16; ++i) words.w[i] = kernel::LoadBig32(data + 4 * i);
  const uint32_t packets[2] = {data[64] % (kMaxPackets + 1), data[65] % (kMaxPackets + 1)};
  const unsigned enables = 1 + data[66] % 4;
  data += 67;
  size -= 67;
  apu::xma::PutBits(words.w[0], 0, 12, packets[0]);
  apu::xma::PutBits(words.w[1], 0, 12, packets[1]);
  for (unsigned b = 0; b < 2; ++b) {
    words.w[5 + b] = packets[b] == 0 && (data[-1] & 1) ? 0 : layout.buffer[b] & 0x1FFFFFFF;
    uint8_t* buffer = kernel::HostAddress(layout.buffer[b]);
    const size_t take = size < kBufferBytes ? size : kBufferBytes;
    std::memset(buffer, 0, kBufferBytes);
    std::memcpy(buffer, data, take);
    data += take;
    size -= take;
  }
  words.w[7] = layout.ring & 0x1FFFFFFF;
  apu::xma::StoreWords(layout.context, words);
  for (unsigned i = 0; i < enables; ++i) {
    apu::DecodeXmaContext(layout.context);
    // The game's side between enables: read everything, give the output back.
    uint32_t word9 = kernel::LoadBig32(kernel::HostAddress(layout.context + 36));
    const uint32_t word0 = kernel::LoadBig32(kernel::HostAddress(layout.context));
    apu::xma::PutBits(word9, 0, 5, word0 >> 27);
    kernel::StoreBig32(kernel::HostAddress(layout.context + 36), word9);
    uint32_t word1 = kernel::LoadBig32(kernel::HostAddress(layout.context + 4));
    kernel::StoreBig32(kernel::HostAddress(layout.context + 4), word1 | 0x80000000u);
  }
  return 0;
}
