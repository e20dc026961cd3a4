#pragma once
// What the XMA tests share: a fake frame decoder whose samples name the frame and subframe
// (value = decode call × 8 + subframe, so a wrong copy, skip or cut shows), packet streams
// from tools/xma_packets placed in physical guest memory, contexts initialised through an
// init record, and a game loop that enables a context and reads its ring.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "runtime/apu/xma_contexts.h"
#include "runtime/kernel/guest_memory.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/page_heap.h"
#include "tests/support/import_call.h"
#include "tools/xma_packets/xma_packets.h"

namespace xma_test {

using apu::xma::DecodeRequest;
using apu::xma::Words;

struct DecodeCall {
  unsigned context;
  unsigned rate;
  unsigned channels;
  std::vector<std::vector<uint8_t>> packets;  // 2,112 bytes each, padding included
};

class FakeDecoder : public apu::xma::FrameDecoder {
 public:
  bool Decode(const DecodeRequest& request) override {
    DecodeCall call{request.context, request.rate, request.channels, {}};
    for (unsigned i = 0; i < request.packet_count; ++i) {
      call.packets.emplace_back(request.packets[i],
                                request.packets[i] + apu::xma::kSyntheticPacketBytes);
    }
    const unsigned subframes = request.channels * 4;
    for (unsigned s = 0; s < subframes; ++s) {
      const uint16_t tag = static_cast<uint16_t>(calls.size() * 8 + s);
      for (unsigned k = 0; k < 128; ++k) {
        request.pcm[s * 256 + 2 * k] = static_cast<uint8_t>(tag >> 8);
        request.pcm[s * 256 + 2 * k + 1] = static_cast<uint8_t>(tag);
      }
    }
    calls.push_back(std::move(call));
    if (on_decode) on_decode();
    return !silent;
  }
  void Flush(unsigned context) override { flushes.push_back(context); }
  void Release(unsigned) override {}

  std::vector<DecodeCall> calls;
  std::vector<unsigned> flushes;
  std::function<void()> on_decode;
  bool silent = false;
};

// Guest addresses of the test's physical memory: two input buffers and a ring.
struct Memory {
  uint32_t buffer[2];
  uint32_t ring;
};

inline Memory PhysicalMemory() {
  static const Memory memory = [] {
    // Physical address 0 means "no buffer": start a page in.
    const uint32_t base = kernel::PhysicalHeap().Allocate(
        0x101000, 0x1000, kernel::kMemCommit | kernel::kMemReserve, 0x04, false, 0, 0);
    return Memory{{base + 0x1000, base + 0x41000}, base + 0x81000};
  }();
  return memory;
}

struct StreamSetup {
  std::vector<uint8_t> packets[2];  // each buffer's bytes
  bool valid[2] = {true, false};
  uint32_t blocks = 8;  // the block count field (0 means 32)
  bool stereo = false;
  unsigned rate_index = 3;
  uint32_t read_offset = 32;
  uint32_t loop_start = 0, loop_end = 0;
  uint8_t loop_count = 0, loop_subframe_end = 0, loop_subframe_skip = 0;
};

inline uint32_t Word(uint32_t context, unsigned index) {
  return test_support::GuestWord(context + 4 * index);
}
inline void SetWord(uint32_t context, unsigned index, uint32_t value) {
  test_support::SetGuestWord(context + 4 * index, value);
}
inline void SetField(uint32_t context, unsigned index, unsigned low, unsigned count, uint32_t value) {
  uint32_t word = Word(context, index);
  apu::xma::PutBits(word, low, count, value);
  SetWord(context, index, word);
}

inline void StorePackets(unsigned buffer, const std::vector<uint8_t>& bytes) {
  if (!bytes.empty()) {
    std::memcpy(kernel::HostAddress(PhysicalMemory().buffer[buffer]), bytes.data(), bytes.size());
  }
}

// A new context initialised from `setup`, its buffers stored and marked as asked.
inline uint32_t MakeContext(const StreamSetup& setup) {
  const uint32_t out = test_support::GuestScratch(4);
  EXPECT_EQ(apu::CreateXmaContext(out), 0u);
  const uint32_t context = test_support::GuestWord(out);
  const Memory memory = PhysicalMemory();
  const uint32_t init = test_support::GuestScratch(64);
  auto put = [&](uint32_t offset, uint32_t value) { test_support::SetGuestWord(init + offset, value); };
  for (unsigned b = 0; b < 2; ++b) {
    StorePackets(b, setup.packets[b]);
    put(8 * b, memory.buffer[b]);
    put(8 * b + 4, static_cast<uint32_t>(setup.packets[b].size() / 2048));
  }
  put(16, setup.read_offset);
  put(20, memory.ring);
  put(24, setup.blocks);
  put(36, setup.stereo ? 1 : 0);  // non-zero: stereo
  put(40, setup.rate_index);
  put(44, setup.loop_start);
  put(48, setup.loop_end);
  uint8_t* tail = kernel::HostAddress(init + 52);
  tail[0] = setup.loop_count;
  tail[1] = setup.loop_subframe_end;
  tail[2] = setup.loop_subframe_skip;
  apu::InitializeXmaContext(context, init);
  for (unsigned b = 0; b < 2; ++b) SetField(context, 0, 20 + b, 1, setup.valid[b]);
  SetField(context, 1, 31, 1, 1);
  return context;
}

// The tag (decode call × 8 + subframe) in ring block `block`.
inline uint16_t RingTag(unsigned block) {
  const uint8_t* bytes = kernel::HostAddress(PhysicalMemory().ring + block * 256);
  return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

inline uint32_t WriteOffset(uint32_t context) { return Word(context, 0) >> 27; }
inline uint32_t ReadOffsetBlocks(uint32_t context) { return Word(context, 9) & 31; }
inline bool OutputValid(uint32_t context) { return Word(context, 1) >> 31; }
inline bool InputValid(uint32_t context, unsigned buffer) { return (Word(context, 0) >> (20 + buffer)) & 1; }
inline uint32_t BlockCount(uint32_t context) {
  uint32_t count = (Word(context, 0) >> 22) & 31;
  return count == 0 ? 32 : count;
}

// The game's loop: output valid, enable, take what the ring holds, move the read offset on;
// until an enable without input gives nothing. Returns the tags in the order read.
inline std::vector<uint16_t> Drain(uint32_t context, unsigned max_enables = 200) {
  std::vector<uint16_t> tags;
  for (unsigned i = 0; i < max_enables; ++i) {
    SetField(context, 1, 31, 1, 1);
    apu::DecodeXmaContext(context);
    const uint32_t blocks = BlockCount(context);
    const uint32_t write = WriteOffset(context), read = ReadOffsetBlocks(context);
    uint32_t taken = (write + blocks - read) % blocks;
    if (taken == 0 && !OutputValid(context)) taken = blocks;
    for (uint32_t k = 0; k < taken; ++k) tags.push_back(RingTag((read + k) % blocks));
    SetField(context, 9, 0, 5, write);
    if (taken == 0 && !InputValid(context, 0) && !InputValid(context, 1)) break;
  }
  return tags;
}

// Which frame of `stream` a decode call carried, by its first packet's payload; -1 for none.
inline int FrameOf(const DecodeCall& call, const xma_packets::Stream& stream) {
  for (size_t i = 0; i < stream.frames.size(); ++i) {
    const auto& contents = stream.frames[i].contents;
    const size_t whole = std::min<size_t>(stream.frames[i].bits, 16352) / 8 - 1;
    if (std::memcmp(call.packets[0].data() + 4, contents.data(), whole) == 0) return static_cast<int>(i);
  }
  return -1;
}

inline std::vector<int> FramesOf(const FakeDecoder& fake, const xma_packets::Stream& stream) {
  std::vector<int> frames;
  for (const DecodeCall& call : fake.calls) frames.push_back(FrameOf(call, stream));
  return frames;
}

// The stream's bytes split into the two buffers at a packet.
inline StreamSetup TwoBuffers(const xma_packets::Stream& stream, uint32_t first_packets) {
  StreamSetup setup;
  const auto split = stream.bytes.begin() + first_packets * 2048;
  setup.packets[0].assign(stream.bytes.begin(), split);
  setup.packets[1].assign(split, stream.bytes.end());
  setup.valid[1] = !setup.packets[1].empty();
  return setup;
}

inline StreamSetup OneBuffer(const xma_packets::Stream& stream) {
  StreamSetup setup;
  setup.packets[0] = stream.bytes;
  return setup;
}

class XmaTest : public testing::Test {
 protected:
  void SetUp() override {
    apu::xma::ResetForTesting();
    apu::xma::SetDecoderForTesting(&fake_);
    apu::xma::SetSwitchesForTesting(&switches_);
  }
  void TearDown() override {
    apu::xma::ResetForTesting();
    apu::xma::SetDecoderForTesting(nullptr);
    apu::xma::SetSwitchesForTesting(nullptr);
  }
  apu::xma::Statistics Stats() {
    std::lock_guard lock(apu::xma::XmaMutex());
    return apu::xma::Stats();
  }

  FakeDecoder fake_;
  apu::xma::Switches switches_;
};

}  // namespace xma_test
