// Runs fuzz input as a stretch of the command ring or as an indirect buffer through the
// packet reader. Input: byte 0 bits 0-3 the ring's size (64 bytes << n, at most 64 KB),
// bit 4 an indirect buffer; bytes 1-2 and 3-4 the read and end dword indices (taken modulo
// the ring); the rest the buffer's contents, big-endian dwords as the game writes them.
// The reader must end, stay inside the buffer and leave the read offset at the end or on a
// packet that was cut short. A WAIT_REG_MEM that fails would wait for ever, as on the console:
// its first failure's submission ends the input instead.
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "gpu/guest_words.h"
#include "gpu/reader.h"
#include "gpu/testing.h"
#include "tests/support/recording_renderer.h"

namespace {
constexpr uint32_t kBuffer = 0x18000000;  // physical

struct WaitWouldBlock {};

class FuzzRenderer : public test_support::RecordingRenderer {
 public:
  void SubmitNow() override { throw WaitWouldBlock{}; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  gpu::ResetForTesting(true);
  const uint32_t bytes = 64u << std::min<uint32_t>(data[0] & 15, 10);
  const bool indirect = data[0] & 16;
  const uint32_t dwords = bytes / 4;
  const uint32_t readIndex = (data[1] | data[2] << 8) % dwords;
  const uint32_t endIndex = (data[3] | data[4] << 8) % dwords;
  uint8_t* buffer = gpu::PhysicalHost(kBuffer);
  std::memset(buffer, 0, bytes + 4);
  std::memcpy(buffer, data + 5, std::min<size_t>(size - 5, bytes));
  PPCContext context{};
  gpu::Reader reader = indirect ? gpu::Reader::ForIndirectBuffer(buffer, endIndex)
                                : gpu::Reader::ForRing(buffer, bytes, 4 * readIndex, 4 * endIndex);
  const uint32_t end = reader.endOffset;
  static FuzzRenderer renderer;
  renderer.ClearCalls();
  try {
    reader.ExecutePackets(context);
  } catch (const WaitWouldBlock&) {
    return 0;
  }
  assert(reader.readOffset < reader.size);
  assert(reader.readOffset == end || (reader.stopped && !indirect));
  return 0;
}
