// XMA contexts on streams from the project's packet writer, decoded by a fake whose samples
// name each frame and subframe: the ring and its free blocks, loops and their subframe cuts,
// long frames as two packets, the undo of a starved ring, frames that wait for the next
// buffer, corrupt frames, packets without frames and skipped packets, the merge into the
// game's words, and addresses that aren't contexts.

#include "tests/runtime/apu/xma_fixture.h"

#include <string>

#include "runtime/kernel/import.h"
#include "tests/support/self_child.h"
#include "tests/support/stderr_capture.h"

// Builds XMA streams of frames with chosen bit lengths, points a context's guest words at them,
// and checks what decoding leaves in the output ring, the words and the statistics. Most tests
// fill a StreamSetup, make a context from it, adjust single fields as the game would, then enable
// it once or drain it. The fake decoder records its calls, which tell the frames decoded and their
// order. Contexts and recorded calls outlive a case, so loops over cases reset both before making
// the next context. The last tests go through the guest imports to check address limits and bit
// widths.
DFMNW_DECLARE_IMPORT(XMASetInputBuffer0)
DFMNW_DECLARE_IMPORT(XMAIsInputBuffer0Valid)
DFMNW_DECLARE_IMPORT(XMASetOutputBufferReadOffset)
DFMNW_DECLARE_IMPORT(XMAGetOutputBufferWriteOffset)
DFMNW_DECLARE_IMPORT(XMAEnableContext)
DFMNW_DECLARE_IMPORT(XMAInitializeContext)
DFMNW_DECLARE_IMPORT(XMACreateContext)

namespace xma_test {
namespace {

// The length decides where frames cross packets, as a packet holds 16,352 bits after its 4-byte
// header: four frames of 4,000 leave 352 bits, so the fifth runs into the next packet.
std::vector<uint32_t> Repeat(uint32_t bits, unsigned count) { return std::vector<uint32_t>(count, bits); }

bool SameWords(const Words& a, const Words& b) { return std::memcmp(&a, &b, sizeof(Words)) == 0; }

// Eight is the most subframes a frame has (stereo), so no two tags collide: Tag(1, 5) is 13. The
// number is that of the decoder call, not of the frame in the stream, so a frame decoded again in
// a loop gets new tags.
uint16_t Tag(unsigned call, unsigned subframe) { return static_cast<uint16_t>(call * 8 + subframe); }

TEST_F(XmaTest, TheRingsFreeBlocks) {
  const auto stream = xma_packets::WriteFrames(Repeat(4000, 12));
  struct Case {
    const char* what;
    uint32_t blocks;  // the field: 0 means 32
    bool stereo;
    uint32_t write, read;
    uint32_t expected_calls;
    uint32_t expected_write;
    bool expected_full;
  };
  const Case cases[] = {
      // 32 blocks take 8 mono frames of 4 subframes; the ring is then full.
      {"a ring of 0 blocks acts as 32", 0, false, 0, 0, 8, 0, true},
      // Equal offsets: all 8 blocks are free, from block 5 round to block 4.
      {"equal write and read offsets mean every block is free", 8, false, 5, 5, 2, 5, true},
      // Read at 6, write at 0: 6 free; a stereo frame copies 6 now.
      {"a stereo frame with 6 free blocks copies 6", 8, true, 0, 6, 1, 6, true},
      // Write 2 ahead of read: 6 free; the mono frames give 4 + 2 of the next.
      {"free blocks run from write to read", 8, false, 4, 2, 2, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    apu::xma::ResetForTesting();
    fake_.calls.clear();
    StreamSetup setup = OneBuffer(stream);
    setup.blocks = c.blocks;
    setup.stereo = c.stereo;
    const uint32_t context = MakeContext(setup);
    // The write offset is the top five bits of word 0; the read offset is the low five of word 9.
    SetField(context, 0, 27, 5, c.write);
    SetField(context, 9, 0, 5, c.read);
    apu::DecodeXmaContext(context);
    EXPECT_EQ(fake_.calls.size(), c.expected_calls);
    EXPECT_EQ(WriteOffset(context), c.expected_write);
    // A full ring clears the output's valid bit, which is how the game learns that it must read.
    EXPECT_EQ(OutputValid(context), !c.expected_full);
    EXPECT_EQ(RingTag(c.write % BlockCount(context)), Tag(0, 0));
    // The block before the write offset, taken round the ring: a write offset of 0 in 32 blocks
    // gives block 31.
    const uint32_t last = (c.expected_write + BlockCount(context) - 1) % BlockCount(context);
    // Taking one off before the modulo and adding it after makes equal offsets mean a full ring
    // and not an empty one. From 5 to 5 in 8 blocks: (5 + 8 - 5 - 1) % 8 + 1 = 8. From 4 to 2: 5 %
    // 8 + 1 = 6.
    const unsigned copied = (c.expected_write + BlockCount(context) - c.write - 1) % BlockCount(context) + 1;
    const unsigned subframes = c.stereo ? 8 : 4;
    // With 6 mono blocks copied, the last is subframe 5 % 4 = 1 of call 5 / 4 = 1.
    EXPECT_EQ(RingTag(last), Tag((copied - 1) / subframes, (copied - 1) % subframes));
  }
}

TEST_F(XmaTest, AFrameThatDoesNotFitIsFinishedAtTheNextEnable) {
  const auto stream = xma_packets::WriteFrames(Repeat(6000, 4));
  StreamSetup setup = OneBuffer(stream);
  setup.stereo = true;
  const uint32_t context = MakeContext(setup);
  SetField(context, 9, 0, 5, 6);  // 6 free
  apu::DecodeXmaContext(context);
  ASSERT_EQ(WriteOffset(context), 6u);
  // The same value now means something else: with the write offset also at 6, all eight blocks are
  // free.
  SetField(context, 9, 0, 5, 6);  // the game read all six
  // The full ring cleared the output's valid bit, and the game sets it again to ask for more.
  SetField(context, 1, 31, 1, 1);
  apu::DecodeXmaContext(context);
  EXPECT_EQ(RingTag(6), Tag(0, 6));
  EXPECT_EQ(RingTag(7), Tag(0, 7));
  EXPECT_EQ(RingTag(0), Tag(1, 0));
  EXPECT_EQ(RingTag(5), Tag(1, 5));
  // The two blocks left of the first frame were kept from its only decode; the second call is for
  // the next frame.
  EXPECT_EQ(fake_.calls.size(), 2u);
}

TEST_F(XmaTest, LoopsRunDownOrLoopForEver) {
  const auto stream = xma_packets::WriteFrames(Repeat(6000, 6));
  StreamSetup setup = OneBuffer(stream);
  setup.loop_start = stream.frames[1].start_bit;
  // The loop's end is the start of the first frame not played in the loop, so frames 1 and 2
  // repeat and frame 3 comes only after the last pass.
  setup.loop_end = stream.frames[3].start_bit;
  // Subframe 3 is the last of a mono frame, so nothing is cut here.
  setup.loop_subframe_end = 3;

  setup.loop_count = 1;
  uint32_t context = MakeContext(setup);
  Drain(context);
  EXPECT_EQ(FramesOf(fake_, stream), (std::vector<int>{0, 1, 2, 1, 2, 3, 4, 5}));
  // Bits 12 to 19 of word 0 hold the loops left, counted down from 1 as the loop was taken.
  EXPECT_EQ((Word(context, 0) >> 12) & 0xFF, 0u);
  EXPECT_EQ(Stats().loops, 1u);

  apu::xma::ResetForTesting();
  fake_.calls.clear();
  setup.loop_count = 255;
  context = MakeContext(setup);
  // The limit is needed because a count of 255 never goes down, so the stream never ends.
  Drain(context, 12);
  const std::vector<int> frames = FramesOf(fake_, stream);
  // Nine frames must exist before the first nine are compared below.
  ASSERT_GE(frames.size(), 9u);
  EXPECT_EQ(std::vector<int>(frames.begin(), frames.begin() + 9),
            (std::vector<int>{0, 1, 2, 1, 2, 1, 2, 1, 2}));
  EXPECT_EQ((Word(context, 0) >> 12) & 0xFF, 255u);
}

TEST_F(XmaTest, LoopSubframeEndAndSkipCutTheFrameAfterTheLoop) {
  const auto stream = xma_packets::WriteFrames(Repeat(5000, 4));
  struct Case {
    bool stereo;
    uint8_t end, skip;
    unsigned first, last;  // the subframes [first, last) of the loop's first frame
  };
  // The end is inclusive, and each step is one block in mono and two in stereo, capped at the
  // frame. Stereo with end 1 and skip 1 keeps [1 × 2, (1 + 1) × 2) = [2, 4). Mono with end 7 would
  // reach 8 and stops at 4.
  const Case cases[] = {
      {false, 1, 0, 0, 2}, {false, 3, 1, 1, 4}, {false, 7, 5, 0, 4},  // a skip of a whole frame or more doesn't apply
      {true, 1, 1, 2, 4},  {true, 2, 0, 0, 6},  {true, 7, 3, 6, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.stereo ? "stereo" : "mono") << " end " << int(c.end)
                                    << " skip " << int(c.skip));
    apu::xma::ResetForTesting();
    fake_.calls.clear();
    StreamSetup setup = OneBuffer(stream);
    setup.stereo = c.stereo;
    setup.loop_start = stream.frames[0].start_bit;
    setup.loop_end = stream.frames[2].start_bit;
    setup.loop_count = 1;
    setup.loop_subframe_end = c.end;
    setup.loop_subframe_skip = c.skip;
    const uint32_t context = MakeContext(setup);
    const std::vector<uint16_t> tags = Drain(context);
    const unsigned s = c.stereo ? 8 : 4;
    std::vector<uint16_t> expected;
    for (unsigned call : {0u, 1u}) {
      for (unsigned k = 0; k < s; ++k) expected.push_back(Tag(call, k));
    }
    // Call 2 is frame 0 decoded for the second time. It's the only cut frame: the frames before
    // the jump and after this one play whole.
    for (unsigned k = c.first; k < c.last; ++k) expected.push_back(Tag(2, k));
    for (unsigned call : {3u, 4u, 5u}) {
      for (unsigned k = 0; k < s; ++k) expected.push_back(Tag(call, k));
    }
    EXPECT_EQ(FramesOf(fake_, stream), (std::vector<int>{0, 1, 0, 1, 2, 3}));
    EXPECT_EQ(tags, expected);
  }
}

TEST_F(XmaTest, LongFramesReachTheDecoderAsTwoPackets) {
  // The first two lengths need more than one packet's 16,352 bits. The second, at 32,766, is also
  // 62 bits longer than the 32,704 that two packets hold.
  const auto stream = xma_packets::WriteFrames(std::vector<uint32_t>{20000, 32766, 4000});
  const uint32_t context = MakeContext(OneBuffer(stream));
  Drain(context);
  ASSERT_EQ(fake_.calls.size(), 3u);
  for (unsigned i = 0; i < 2; ++i) {
    SCOPED_TRACE(stream.frames[i].bits);
    const DecodeCall& call = fake_.calls[i];
    const auto& contents = stream.frames[i].contents;
    const uint32_t bits = stream.frames[i].bits;
    ASSERT_EQ(call.packets.size(), 2u);
    EXPECT_EQ(xma_packets::FirstFrameOffset(call.packets[0].data()), 0u);
    // The offset points past the rest of the frame: 20,000 - 16,352 = 3,648. For the longer frame
    // it's 16,414, beyond the packet's own bits, so no frame begins there.
    EXPECT_EQ(xma_packets::FirstFrameOffset(call.packets[1].data()), bits - 16352);
    EXPECT_EQ(std::memcmp(call.packets[0].data() + 4, contents.data(), 2044), 0);
    // The second packet carries what fits of the rest, and nothing past 2,048 bytes.
    const uint32_t carried = std::min(bits - 16352, 16352u);
    // The last byte is left out because the decoder's copy may differ there: the frame's final bit
    // is cleared, as checked below. For 20,000 bits that compares 3,648 / 8 - 1 = 455 bytes.
    EXPECT_EQ(std::memcmp(call.packets[1].data() + 4, contents.data() + 2044, carried / 8 - 1), 0);
    for (size_t k = 2048; k < call.packets[1].size(); ++k) ASSERT_EQ(call.packets[1][k], 0) << k;
    for (size_t k = 2048; k < call.packets[0].size(); ++k) ASSERT_EQ(call.packets[0][k], 0) << k;
  }
  EXPECT_EQ(fake_.calls[2].packets.size(), 1u);

  // A frame's last bit says another follows in its packet; the decoder gets it cleared.
  apu::xma::ResetForTesting();
  fake_.calls.clear();
  const auto pair = xma_packets::WriteFrames(std::vector<uint32_t>{4000, 4000});
  // Makes sure that the writer did set the bit; otherwise finding it clear in the packet would
  // prove nothing.
  ASSERT_EQ((pair.frames[0].contents[3999 / 8] >> (7 - 3999 % 8)) & 1, 1);
  Drain(MakeContext(OneBuffer(pair)));
  ASSERT_EQ(fake_.calls.size(), 2u);
  // The decoder's packet has a 32-bit header and then the frame: bit 4,031 is the lowest bit of
  // byte 503.
  const uint32_t last = 32 + 3999;
  EXPECT_EQ((fake_.calls[0].packets[0][last / 8] >> (7 - last % 8)) & 1, 0);
}

TEST_F(XmaTest, AStarvedRingIsHiddenAndRestored) {
  const auto stream = xma_packets::WriteFrames(Repeat(4000, 4));
  struct Case {
    const char* what;
    uint32_t read_before_input;  // where the game's read offset is when input comes
    bool restored;
  };
  const Case cases[] = {
      {"input before the game read further restores the blocks", 2, true},
      {"the game read up to the old write offset", 5, true},
      {"the game read past it", 6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    apu::xma::ResetForTesting();
    fake_.calls.clear();
    StreamSetup setup = OneBuffer(stream);
    // The packets are in place but not marked valid, so the enable finds no input.
    setup.valid[0] = false;
    const uint32_t context = MakeContext(setup);
    SetField(context, 0, 27, 5, 5);
    SetField(context, 9, 0, 5, 2);  // 3 unread blocks
    apu::DecodeXmaContext(context);
    // The write offset is pulled back to the read offset, so the three unread blocks vanish from
    // the game's view.
    EXPECT_EQ(WriteOffset(context), 2u);
    EXPECT_FALSE(OutputValid(context));
    EXPECT_EQ(Stats().starved, 1u);

    SetField(context, 9, 0, 5, c.read_before_input);
    // Only buffer 0's valid bit is set. The output's stays clear, so decoding goes on only if the
    // hidden blocks are restored.
    SetField(context, 0, 20, 1, 1);
    apu::DecodeXmaContext(context);
    EXPECT_EQ(Stats().undone, c.restored ? 1u : 0u);
    if (c.restored) {
      // The three blocks are back, and decoding went on after them.
      EXPECT_EQ(RingTag(5), Tag(0, 0));
      // A read offset of 2 leaves five free blocks after block 5, and 5 leaves all eight. Either
      // way one mono frame doesn't fill them and a second is decoded.
      EXPECT_EQ(fake_.calls.size(), 2u);
    } else {
      EXPECT_TRUE(fake_.calls.empty());
      EXPECT_FALSE(OutputValid(context));
    }
  }
}

TEST_F(XmaTest, AFrameRunningIntoABufferNotYetValidWaits) {
  const auto stream = xma_packets::WriteFrames(Repeat(6000, 8));  // frame 5 crosses into packet 2
  StreamSetup setup = TwoBuffers(stream, 2);
  setup.valid[1] = false;
  const uint32_t context = MakeContext(setup);
  Drain(context, 3);  // frames 0 to 4 fill the ring twice and half again; frame 5 waits
  EXPECT_EQ(FramesOf(fake_, stream), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(Stats().split_waits, 1u);
  // Buffer 0 can't be given back yet: frame 5 begins at payload bit 30,000, and its first 2,704
  // bits are in there.
  EXPECT_TRUE(InputValid(context, 0));
  // The read offset stays at the frame's start, so the next enable takes the whole frame and not
  // just its second part.
  EXPECT_EQ(Word(context, 2) & 0x3FFFFFF, stream.frames[5].start_bit);

  SetField(context, 0, 21, 1, 1);
  Drain(context);
  EXPECT_EQ(FramesOf(fake_, stream), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_FALSE(InputValid(context, 0));
  EXPECT_FALSE(InputValid(context, 1));
  // Waiting for a buffer isn't a loss, so it must not count as a skip.
  EXPECT_EQ(Stats().skipped, 0u);
}

// Writes the low `count` bits of `value`, highest first, with bit 0 the top bit of byte 0. Zeros
// are written as well as ones, as the old field is still there. The range must lie within `bytes`
// and inside one packet, since packet headers aren't stepped over.
void PutStreamBits(std::vector<uint8_t>& bytes, uint32_t bit, uint32_t value, unsigned count) {
  for (unsigned i = 0; i < count; ++i, ++bit) {
    const uint8_t mask = static_cast<uint8_t>(0x80u >> (bit % 8));
    if ((value >> (count - 1 - i)) & 1) {
      bytes[bit / 8] |= mask;
    } else {
      bytes[bit / 8] &= static_cast<uint8_t>(~mask);
    }
  }
}

TEST_F(XmaTest, AFrameWhoseBitsRunOutIsSkipped) {
  auto first = xma_packets::WriteFrames(Repeat(6000, 2));   // one packet
  const auto second = xma_packets::WriteFrames(Repeat(4000, 2));  // one packet
  // The second frame claims 30,000 bits: more than the rest of both buffers.
  PutStreamBits(first.bytes, first.frames[1].start_bit, 30000, 15);
  // After frame 0, buffer 0 has 16,352 - 6,000 = 10,352 bits left and buffer 1 adds 16,352. That
  // makes 26,704, too few for 30,000, so waiting could never help and the frame has to be given
  // up.
  StreamSetup setup;
  setup.packets[0] = first.bytes;
  setup.packets[1] = second.bytes;
  setup.valid[1] = true;
  const uint32_t context = MakeContext(setup);
  Drain(context);
  ASSERT_EQ(fake_.calls.size(), 3u);
  EXPECT_EQ(FrameOf(fake_.calls[0], first), 0);
  // Decoding goes on at the first frame of the second buffer, as no later start can be found
  // through the bad length.
  EXPECT_EQ(FrameOf(fake_.calls[1], second), 0);
  EXPECT_EQ(FrameOf(fake_.calls[2], second), 1);
  EXPECT_EQ(Stats().skipped, 1u);
}

TEST_F(XmaTest, PacketsWithoutFramesAndSkippedPacketsAreFollowed) {
  {
    SCOPED_TRACE("a frame over a whole packet leaves it with the no-frame marker");
    const auto stream = xma_packets::WriteFrames(std::vector<uint32_t>{32766, 4000, 4000});
    // Checks the layout the case relies on: the long frame fills packets 0 and 1 and ends 62 bits
    // into packet 2, so no frame begins in packet 1.
    ASSERT_GE(xma_packets::FirstFrameOffset(stream.bytes.data() + 2048), 16352u);
    const uint32_t context = MakeContext(OneBuffer(stream));
    Drain(context);
    EXPECT_EQ(FramesOf(fake_, stream), (std::vector<int>{0, 1, 2}));
  }
  {
    SCOPED_TRACE("a read offset in such a packet seeks to the next packet with a frame");
    apu::xma::ResetForTesting();
    fake_.calls.clear();
    const auto stream = xma_packets::WriteFrames(std::vector<uint32_t>{32766, 4000, 4000});
    StreamSetup setup = OneBuffer(stream);
    // Bit 100 of packet 1, as a packet with its header is 16,384 bits. This lies within frame 0,
    // which can't be decoded from its middle.
    setup.read_offset = 16384 + 100;
    const uint32_t context = MakeContext(setup);
    Drain(context);
    EXPECT_EQ(FramesOf(fake_, stream), (std::vector<int>{1, 2}));
  }
  {
    SCOPED_TRACE("a packet's skip byte steps over other streams' packets");
    apu::xma::ResetForTesting();
    fake_.calls.clear();
    auto stream = xma_packets::WriteFrames(Repeat(4088, 7));  // four fill packet 0 exactly
    // The two packets go in after packet 0. As no frame crosses that border, only the skip byte
    // can lead to frame 4.
    xma_packets::InsertJunkPackets(stream, 0, 2);
    const uint32_t context = MakeContext(OneBuffer(stream));
    Drain(context);
    EXPECT_EQ(FramesOf(fake_, stream), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(Stats().skipped, 0u);
  }
}

TEST_F(XmaTest, TheWriteBackKeepsTheGamesWords) {
  const auto stream = xma_packets::WriteFrames(Repeat(6000, 5));  // packets 0 and 1
  StreamSetup setup = TwoBuffers(stream, 1);
  setup.valid[1] = false;
  const uint32_t context = MakeContext(setup);
  // While the frame decodes, the game sets buffer 1 valid with a new packet count and reads on;
  // the last frame of buffer 0 uses it up.
  fake_.on_decode = [&] {
    // Acts during the first decode only, while the enable is under way and its results aren't yet
    // written to guest memory.
    if (fake_.calls.size() != 1) return;
    // Writing the whole of the words back as they were loaded would undo these three changes.
    SetField(context, 0, 21, 1, 1);
    SetField(context, 1, 0, 12, 1);
    SetField(context, 9, 0, 5, 3);
  };
  SetField(context, 0, 22, 5, 8);
  apu::DecodeXmaContext(context);
  const uint32_t word0 = Word(context, 0);
  EXPECT_EQ((word0 >> 21) & 1, 1u);      // the game's valid bit stays
  EXPECT_EQ((Word(context, 1) & 0xFFF), 1u);  // and its packet count
  EXPECT_EQ((word0 >> 22) & 31, 8u);     // and the block count
  EXPECT_EQ(Word(context, 9) & 31, 3u);  // the read offset is never written
  // The read offset of 3 set during the decode doesn't cut this enable short: both frames fit, and
  // the write offset wraps to 0.
  EXPECT_EQ(word0 >> 27, 0u);           // eight blocks written from block 0

  fake_.on_decode = nullptr;
  Drain(context);
  EXPECT_FALSE(InputValid(context, 0));  // used up: cleared even though the game's word had it
  EXPECT_EQ(FramesOf(fake_, stream), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(XmaTest, InitialisationWritesTheConsolesLayout) {
  const auto stream = xma_packets::WriteFrames(Repeat(6000, 5));
  StreamSetup setup = TwoBuffers(stream, 1);
  setup.blocks = 12;
  setup.stereo = true;
  setup.rate_index = 2;
  // All 26 bits are set, so a field cut too narrow or spilling over would show in word 2.
  setup.read_offset = 0x3FFFFFF;
  setup.loop_start = 0x1234567;
  setup.loop_end = 0x2345678;
  setup.loop_count = 200;
  setup.loop_subframe_end = 5;
  setup.loop_subframe_skip = 6;
  const uint32_t context = MakeContext(setup);
  const Memory memory = PhysicalMemory();
  // Bits 20 and 21 are the input buffers' valid bits and are masked out; the line below does the
  // same for the output's bit 31. What remains is the packet count, loop count and block count.
  EXPECT_EQ(Word(context, 0) & ~(3u << 20), 1u | 200u << 12 | 12u << 22);
  EXPECT_EQ(Word(context, 1) & 0x7FFFFFFF, 1u | 5u << 14 | 6u << 17 | 2u << 27 | 1u << 29);
  EXPECT_EQ(Word(context, 2), 0x3FFFFFFu);
  EXPECT_EQ(Word(context, 3), 0x1234567u);
  EXPECT_EQ(Word(context, 4), 0x2345678u);
  // The words hold addresses without their top three bits, which only choose the guest's view of
  // physical memory.
  EXPECT_EQ(Word(context, 5), memory.buffer[0] & 0x1FFFFFFF);
  EXPECT_EQ(Word(context, 6), memory.buffer[1] & 0x1FFFFFFF);
  EXPECT_EQ(Word(context, 7), memory.ring & 0x1FFFFFFF);
  for (unsigned i = 8; i < 16; ++i) EXPECT_EQ(Word(context, i), 0u) << i;
  EXPECT_EQ(fake_.flushes.back(), static_cast<unsigned>(apu::xma::ContextIndex(context)));
}

TEST_F(XmaTest, ContextsAreTakenInOrderUntilAllAreInUse) {
  const uint32_t out = test_support::GuestScratch(4);
  ASSERT_EQ(apu::CreateXmaContext(out), 0u);
  const uint32_t first = test_support::GuestWord(out);
  EXPECT_EQ(first, apu::xma::ContextBlock());
  EXPECT_EQ(first % 4096, 0u);
  for (unsigned i = 1; i < 320; ++i) ASSERT_EQ(apu::CreateXmaContext(out), 0u) << i;
  // 320 contexts of 64 bytes lie side by side, so the last starts 319 × 64 = 20,416 bytes in.
  EXPECT_EQ(test_support::GuestWord(out), first + 319 * 64);
  EXPECT_EQ(apu::CreateXmaContext(out), 0xC0000017u);
  // A failed call overwrites the last good address, so the game can't go on with a context already
  // handed out.
  EXPECT_EQ(test_support::GuestWord(out), 0u);
  apu::ReleaseXmaContext(first + 64 * 7);
  ASSERT_EQ(apu::CreateXmaContext(out), 0u);
  EXPECT_EQ(test_support::GuestWord(out), first + 64 * 7);
}

// In a fresh process, before any context: the physical heap is used up, so the block of
// contexts can't be allocated.
TEST(XmaNoMemory, DISABLED_Child) {
  constexpr uint32_t kAllocation = kernel::kMemCommit | kernel::kMemReserve;
  // Large pieces first use up most of the heap in few calls; the smaller ones then fill the gaps
  // down to a single 4 KB page.
  for (uint32_t size : {0x1000000u, 0x10000u, 0x1000u}) {
    while (kernel::PhysicalHeap().Allocate(size, 0x1000, kAllocation, 0x04, false, 0, 0) != 0) {
    }
  }
  const uint32_t out = test_support::GuestScratch(4);
  // A nonzero marker, so that a zero afterwards must have been written by the call.
  test_support::SetGuestWord(out, 0xDEADBEEF);
  const uint32_t status = apu::CreateXmaContext(out);
  std::printf("create %08X out %08X\n", status, test_support::GuestWord(out));
}

TEST(XmaNoMemory, ABlockThatCantBeAllocatedLeavesAZeroAddress) {
  const auto child = test_support::RunSelf("XmaNoMemory.DISABLED_Child", {});
  EXPECT_NE(child.text.find("create C0000017 out 00000000\n"), std::string::npos) << child.text;
}

TEST_F(XmaTest, AddressesThatAreNotContextsOnlyCountAndTrace) {
  switches_.log = true;
  const auto stream = xma_packets::WriteFrames(Repeat(6000, 2));
  const uint32_t context = MakeContext(OneBuffer(stream));
  const uint32_t block = apu::xma::ContextBlock();
  // 20,480 is 320 × 64, the first address after the last context.
  Words before[2] = {apu::xma::LoadWords(block + 32), apu::xma::LoadWords(block + 20480)};
  test_support::StderrCapture capture;
  apu::DecodeXmaContext(block + 32);     // inside the block, off the 64-byte grid
  apu::DecodeXmaContext(block + 20480);  // just past it
  apu::ReleaseXmaContext(block + 20480);
  const std::string output = capture.Take();
  EXPECT_TRUE(fake_.calls.empty());
  EXPECT_EQ(Stats().enable, 2u);
  EXPECT_EQ(Stats().release, 1u);
  EXPECT_TRUE(SameWords(before[0], apu::xma::LoadWords(block + 32)));
  EXPECT_NE(output.find("call XMAEnableContext ctx 0 ("), std::string::npos) << output;
  // Releasing the address past the block must not free a real context.
  EXPECT_TRUE(apu::xma::ContextHost(0).in_use);
  (void)context;
}

TEST_F(XmaTest, WordsThatWouldRunPastGuestMemoryAreNotTouched) {
  using test_support::CallImport;
  const uint32_t high = 0xFFFFFFF0;  // 64 bytes from here run past 4 GB
  EXPECT_EQ(CallImport(imports::XMASetInputBuffer0, {high, 0xA0001000, 3}), 0u);
  EXPECT_EQ(CallImport(imports::XMAIsInputBuffer0Valid, {high}), 0u);
  EXPECT_EQ(CallImport(imports::XMASetOutputBufferReadOffset, {high, 3}), 0u);
  EXPECT_EQ(CallImport(imports::XMAGetOutputBufferWriteOffset, {high}), 0u);
  EXPECT_EQ(CallImport(imports::XMAEnableContext, {high}), 0u);
  const uint32_t context = MakeContext(OneBuffer(xma_packets::WriteFrames(Repeat(6000, 2))));
  const Words before = apu::xma::LoadWords(context);
  // Here the context is good and the setup record isn't: only 32 bytes are left before 4 GB. The
  // words must stay as they were, not be half filled.
  EXPECT_EQ(CallImport(imports::XMAInitializeContext, {context, 0xFFFFFFE0}), 0u);
  EXPECT_TRUE(SameWords(before, apu::xma::LoadWords(context)));
  const unsigned in_use = [] {
    unsigned n = 0;
    for (unsigned i = 0; i < 320; ++i) n += apu::xma::ContextHost(i).in_use;
    return n;
  }();
  // Four bytes for the new address don't fit at the last two. The call has to fail without taking
  // a context, since the game would never learn its address; the counts before and after show
  // that.
  EXPECT_EQ(CallImport(imports::XMACreateContext, {0xFFFFFFFE}), 0xC0000017u);
  unsigned after = 0;
  for (unsigned i = 0; i < 320; ++i) after += apu::xma::ContextHost(i).in_use;
  EXPECT_EQ(after, in_use);
}

TEST_F(XmaTest, TheSettersChangeOnlyTheirBits) {
  using test_support::CallImport;
  const uint32_t context = MakeContext(OneBuffer(xma_packets::WriteFrames(Repeat(6000, 2))));
  const uint32_t word0 = Word(context, 0);
  // The address comes to 0xFFFFF000, of which the low 29 bits are kept and the physical offset
  // added. The packet count is too wide for its 12 bits, so it must be cut to 0xFFF and not run
  // into the loop count.
  EXPECT_EQ(CallImport(imports::XMASetInputBuffer0, {context, 0xBFFFF000 + 0x40000000, 0xFFFF}), 0u);
  EXPECT_EQ(Word(context, 5), 0x1FFFF000u + kernel::g_guest_memory.physical_offset);
  EXPECT_EQ(Word(context, 0), (word0 & ~0xFFFu) | 0xFFF);
  EXPECT_EQ(CallImport(imports::XMASetOutputBufferReadOffset, {context, 0x25}), 0u);
  // 0x25 is 37, and its low five bits are 5.
  EXPECT_EQ(Word(context, 9), 5u);
}

}  // namespace
}  // namespace xma_test
