// The register file's write path and the packet reader: side-effect registers, runs that end
// at or wrap past the buffer's end, the constants-dirty flag, scratch registers with and
// without write-back, the gamma registers, fillers, the recent-packet ring, the endian modes
// and packets cut short by the end of a batch.
#include <gtest/gtest.h>

#include "gpu/pending_stores.h"
#include "gpu/reader.h"
#include "tests/gpu/cp_fixture.h"
#include "video/display_gamma.h"

namespace {

using namespace cp_test;
using Jobs = test_support::RecordingRenderer::Jobs;

// Packets are laid out as guest words and run through a reader, and the tests then compare the
// register file, its mirror, guest memory and held jobs. Place wraps at these 16 dwords, so Run
// can take at most 15 words: 16 would overwrite nothing but would make the end offset equal to the
// start. Longer streams go through an indirect buffer instead.
constexpr uint32_t kRingBytes = 64;  // 16 dwords: small enough to wrap within a test

class CpReader : public CpTest {
 protected:
  // Runs `words` placed in the small ring from dword `at`; the batch ends right after them.
  gpu::Reader Run(const std::vector<uint32_t>& words, uint32_t at = 0) {
    Place(kRing, kRingBytes, at, words);
    // The end is taken modulo the ring: six words from dword 13 end at dword 3, so the reader gets
    // byte offsets 52 and 12.
    const uint32_t end = (at + static_cast<uint32_t>(words.size())) % (kRingBytes / 4);
    gpu::Reader reader = gpu::Reader::ForRing(gpu::PhysicalHost(kRing), kRingBytes, 4 * at, 4 * end);
    reader.ExecutePackets(context);
    return reader;
  }
  // Declared before the writer, which appends to it. A test that builds several streams clears
  // this vector and goes on using the same writer.
  std::vector<uint32_t> words;
  pm4::Writer writer{words, pm4::ByteOrder::kGuest};
};

TEST_F(CpReader, SideEffectRegistersInARun) {
  std::memcpy(gpu::MirrorWord(0x1C5), "\x00\x00\x12\x34", 4);  // the game's write pointer
  // The run covers 0x1C3 to 0x1C6, so its third value goes to the write pointer in the middle of
  // ordinary registers. The pair then replaces that 3 with 6 in the file, while the mirror must
  // keep the game's 0x1234 through both.
  writer.Registers(0x1C3, {1, 2, 3, 4});
  writer.Registers(0xA31, {1});
  writer.Pair(0x100, 5, 0x1C5, 6);  // a pair reaches the write pointer the same way
  const uint64_t bulkBefore = gpu::BulkRunsForTesting();
  Run(words);
  EXPECT_EQ(gpu::BulkRunsForTesting(), bulkBefore) << "side-effect registers refuse the bulk copy";
  EXPECT_EQ(File(0x1C5), 6u) << "runs and pairs go through the write path";
  EXPECT_EQ(Mirror(0x1C5), 0x1234u) << "the game's word stays";
  EXPECT_EQ(Mirror(0x1C4), 2u);
  EXPECT_EQ(Mirror(0x1C6), 4u);
  // The value written was 1: the write path sets bit 31 as well, and the file and the mirror must
  // both show it.
  EXPECT_EQ(File(0xA31), 0x80000001u);
  EXPECT_EQ(Mirror(0xA31), 0x80000001u);
  EXPECT_EQ(Mirror(0x100), 5u);
}

TEST_F(CpReader, RunsAtTheBufferEnd) {
  {
    SCOPED_TRACE("ending exactly at the end");
    words.clear();
    writer.Registers(0x4100, {10, 11, 12, 13});  // dwords 11-15
    // The bulk counter isn't assumed to start at zero, so the checks compare it with a reading
    // taken just before the run.
    const uint64_t bulkBefore = gpu::BulkRunsForTesting();
    gpu::Reader reader = Run(words, 11);
    // The header is at dword 11 and the data ends at 15, so the offset has to come back as 0 and
    // not 64. The data is still contiguous, which is why the bulk copy is allowed here.
    EXPECT_EQ(reader.readOffset, 0u);
    EXPECT_EQ(gpu::BulkRunsForTesting(), bulkBefore + 1);
    for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(File(0x4100 + k), 10 + k);
  }
  {
    SCOPED_TRACE("wrapping past it");
    words.clear();
    writer.Registers(0x4200, {20, 21, 22, 23, 24});  // header at 13, data 14, 15, 0, 1, 2
    const uint64_t bulkBefore = gpu::BulkRunsForTesting();
    gpu::Reader reader = Run(words, 13);
    EXPECT_EQ(reader.readOffset, 12u);
    EXPECT_EQ(gpu::BulkRunsForTesting(), bulkBefore) << "a wrapping run goes per register";
    for (uint32_t k = 0; k < 5; ++k) {
      EXPECT_EQ(File(0x4200 + k), 20 + k);
      EXPECT_EQ(Mirror(0x4200 + k), 20 + k);
    }
  }
}

TEST_F(CpReader, ConstantsDirtyFlag) {
  struct Case {
    const char* what;
    uint32_t first, count;
    bool oneRegister;
    bool dirty;
  };
  // The cases sit on both sides of each edge: 0x3FF0 with 16 values stops at 0x3FFF, and a 17th
  // reaches 0x4000; 0x4927 still sets the flag and 0x4928 doesn't. One-register mode repeats a
  // single index, so its count must not be taken for a range.
  const Case cases[] = {
      {"a run ending at 0x3FFF", 0x3FF0, 16, false, false},
      {"a run into 0x4000", 0x3FF0, 17, false, true},
      {"0x4927 alone", 0x4927, 1, false, true},
      {"0x4927 in one-register mode", 0x4927, 2, true, true},
      {"a run from 0x4928", 0x4928, 8, false, false},
      {"one-register mode at 0x4920", 0x4920, 12, true, true},
      // Runs over the gamma registers go through the write path.
      {"a per-register run ending at 0x3FFF", 0x1921, 0x3FFF - 0x1921 + 1, false, false},
      {"a per-register run reaching 0x4000", 0x1921, 0x4000 - 0x1921 + 1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case, since a flag left set by the case before would hide a write that
    // fails to set it.
    gpu::Registers().constantsDirty.store(0);
    words.clear();
    std::vector<uint32_t> values(c.count, 7);
    c.oneRegister ? writer.OneRegister(c.first, values) : writer.Registers(c.first, values);
    // The longest case has 9952 values and a header, far more than the small ring holds. The
    // reader is only given the address and length here; the words must be in place before
    // ExecutePackets.
    gpu::Reader reader = gpu::Reader::ForIndirectBuffer(gpu::PhysicalHost(kRing), static_cast<uint32_t>(words.size()));
    Place(kRing, 0x10000, 0, words);
    reader.ExecutePackets(context);
    EXPECT_EQ(gpu::Registers().constantsDirty.load(), c.dirty ? 1 : 0);
  }
}

TEST_F(CpReader, ScratchRegisterWithoutWriteBack) {
  renderer.SetJobs(Jobs::kHeld);
  gpu::WriteRegister(gpu::kRegScratchAddress, kScratch);
  // The bit number is the register's distance from 0x578, so 0x57A is bit 2 and its memory word
  // would be kScratch + 8. With that bit clear, one job is still queued, but only for the mirror.
  gpu::WriteRegister(gpu::kRegScratchMask, 0xFB);  // every bit but 2
  gpu::WriteRegister(0x57A, 0xCAFE);
  EXPECT_EQ(File(0x57A), 0xCAFEu);
  EXPECT_EQ(Mirror(0x57A), 0u) << "the mirror waits for the job";
  EXPECT_FALSE(gpu::FindPendingStore(kScratch + 8).found);
  ASSERT_EQ(renderer.HeldJobs(), 1u);
  renderer.RunHeldJobs();
  EXPECT_EQ(Mirror(0x57A), 0xCAFEu);
  EXPECT_EQ(Raw(kScratch + 8), 0u) << "no memory written";
}

TEST_F(CpReader, ScratchWriteBacksTakeRisingSequences) {
  renderer.SetJobs(Jobs::kHeld);
  gpu::WriteRegister(gpu::kRegScratchAddress, kScratch);
  gpu::WriteRegister(gpu::kRegScratchMask, 1u << 3);
  // One-register mode sends three values to the same scratch register, which gives three held jobs
  // for one memory word at kScratch + 12. The file has the last value at once, and the pending
  // entry names it too.
  writer.OneRegister(0x57B, {1, 2, 3});
  Run(words);
  EXPECT_EQ(File(0x57B), 3u);
  ASSERT_EQ(renderer.HeldJobs(), 3u);
  EXPECT_EQ(gpu::FindPendingStore(kScratch + 12).value, 3u);
  // Running two of the three jobs leaves 2 in memory while the pending entry still says 3. If an
  // older job removed the entry, a lookup would miss the newer store and fall back on the stale 2.
  renderer.RunHeldJobs(2);
  EXPECT_EQ(Big(kScratch + 12), 2u);
  EXPECT_EQ(Mirror(0x57B), 2u);
  ASSERT_TRUE(gpu::FindPendingStore(kScratch + 12).found) << "older jobs leave the newest entry";
  EXPECT_EQ(gpu::FindPendingStore(kScratch + 12).value, 3u);
  renderer.RunHeldJobs();
  EXPECT_EQ(Big(kScratch + 12), 3u);
  EXPECT_EQ(Mirror(0x57B), 3u);
  EXPECT_FALSE(gpu::FindPendingStore(kScratch + 12).found);
}

// What the gamma ramp saw of the file and the mirror when it was called.
struct GammaSeen {
  uint32_t index, value, file, mirror;
};
std::vector<GammaSeen> g_gamma_seen;

TEST_F(CpReader, GammaRegistersReachTheRampBeforeTheirMirror) {
  g_gamma_seen.clear();
  // The callback captures nothing and records into a global. It reads the file and the mirror at
  // the moment of the call, because afterwards both hold the new value and the order could no
  // longer be seen.
  video::SetGammaObserverForTesting([](uint32_t index, uint32_t value) {
    g_gamma_seen.push_back({index, value, File(index), Mirror(index)});
  });
  writer.Registers(0x1920, {1, 2, 3});
  Run(words);
  // Removed before the checks, so a failing ASSERT, which returns at once, can't leave the
  // observer installed for later tests.
  video::SetGammaObserverForTesting(nullptr);
  ASSERT_EQ(g_gamma_seen.size(), 2u);
  EXPECT_EQ(g_gamma_seen[0].index, 0x1921u);
  EXPECT_EQ(g_gamma_seen[0].file, 2u);
  EXPECT_EQ(g_gamma_seen[0].mirror, 0u) << "the mirror word follows the call";
  EXPECT_EQ(g_gamma_seen[1].index, 0x1922u);
  EXPECT_EQ(Mirror(0x1921), 2u);
  EXPECT_EQ(Mirror(0x1922), 3u);
}

TEST_F(CpReader, FillersAndIndicesPastTheFile) {
  // Read as a type-0 header, zero would claim one value for register 0 and swallow the next
  // packet's header. File(0) staying 0 and 0x100 receiving 0x55 show that this doesn't happen.
  writer.Word(0);  // a raw zero: one dword, not a type-0 header
  writer.Registers(0x100, {0x55});
  writer.Nop();
  writer.Registers(0x5000, {1, 2, 3, 4});  // 0x5003 is past the file
  Run(words);
  EXPECT_EQ(File(0), 0u);
  EXPECT_EQ(File(0x100), 0x55u);
  EXPECT_EQ(File(0x5002), 3u);
  EXPECT_EQ(kernel::LoadBig32(gpu::MirrorWord(0x5003)), 0u) << "nothing written past the mirror";
  EXPECT_EQ(gpu::RecentPackets().counter.load(), 2u) << "fillers aren't recorded";
}

TEST_F(CpReader, RecentPacketRing) {
  // Type 3 with two data dwords, one with six (four peeked) that wraps the ring, a type 0 and
  // a type 1: data words of types 0 and 1 are recorded as 0.
  writer.Command(0x10, {0xA1, 0xA2});
  // The recorder must follow the wrap while it peeks: the header is at dword 13, so the four
  // recorded words come from dwords 14, 15, 0 and 1. The remaining two are consumed but not
  // recorded.
  writer.Command(0x10, {0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6});
  writer.Registers(0x200, {9});
  writer.Pair(0x201, 8, 0x202, 7);
  Run(words, 10);  // the second packet's header is dword 13; its data wraps to dword 0
  const gpu::RecentPacketRing& recent = gpu::RecentPackets();
  ASSERT_EQ(recent.counter.load(), 4u);
  auto data = [&](int entry) {
    std::vector<uint32_t> values;
    for (auto& word : recent.entries[entry].data) values.push_back(word.load());
    return values;
  };
  EXPECT_EQ(recent.entries[0].header.load(), pm4::Type3(0x10, 2));
  EXPECT_EQ(data(0), (std::vector<uint32_t>{0xA1, 0xA2, 0, 0}));
  EXPECT_EQ(recent.entries[1].header.load(), pm4::Type3(0x10, 6));
  EXPECT_EQ(data(1), (std::vector<uint32_t>{0xB1, 0xB2, 0xB3, 0xB4}));
  EXPECT_EQ(recent.entries[2].header.load(), pm4::Type0(0x200, 1));
  EXPECT_EQ(data(2), (std::vector<uint32_t>{0, 0, 0, 0}));
  EXPECT_EQ(data(3), (std::vector<uint32_t>{0, 0, 0, 0}));
  EXPECT_EQ(File(0x200), 9u) << "the type-3 packet was consumed across the wrap";
  EXPECT_EQ(File(0x202), 7u);

  // The ring keeps the last 64.
  words.clear();
  // The 70 packets bring the count from 4 to 74. The newest is number 73, counting from zero, and
  // lands in slot 73 & 63 = 9; the counter itself doesn't wrap at 64.
  for (uint32_t k = 0; k < 70; ++k) writer.Registers(0x300, {k});
  Place(kRing, 0x10000, 0, words);
  gpu::Reader reader = gpu::Reader::ForIndirectBuffer(gpu::PhysicalHost(kRing), static_cast<uint32_t>(words.size()));
  reader.ExecutePackets(context);
  EXPECT_EQ(recent.counter.load(), 74u);
  EXPECT_EQ(recent.entries[73 & 63].header.load(), pm4::Type0(0x300, 1));
  EXPECT_EQ(File(0x300), 69u);
}

TEST_F(CpReader, EndianModes) {
  struct Case {
    uint32_t mode;
    uint8_t bytes[4];
  };
  // For 0x11223344, mode 0 keeps the host's little-endian order, mode 1 swaps the bytes within
  // each half, mode 2 reverses all four, and mode 3 swaps the two halves.
  const Case cases[] = {{0, {0x44, 0x33, 0x22, 0x11}},
                        {1, {0x33, 0x44, 0x11, 0x22}},
                        {2, {0x11, 0x22, 0x33, 0x44}},
                        {3, {0x22, 0x11, 0x44, 0x33}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode);
    // The mode travels in the low two bits of the address, so the word itself must be
    // dword-aligned. Steps of 16 bytes keep the four modes apart within the 64 scratch bytes that
    // the fixture clears.
    const uint32_t address = kScratch + 16 * c.mode;
    gpu::QueueStore(address | c.mode, 0x11223344);
    EXPECT_EQ(std::memcmp(gpu::PhysicalHost(address), c.bytes, 4), 0);
    EXPECT_EQ(gpu::ReadGuestWord(address | c.mode), 0x11223344u);
    EXPECT_EQ(gpu::ReadGuestWord(0xE0000000 | address | c.mode), 0x11223344u) << "any view names the same word";
    for (uint32_t value : {0u, 0xFFFFFFFFu, 0x80000001u, 0x00FF00FFu}) {
      gpu::QueueStore(address | c.mode, value);
      EXPECT_EQ(gpu::ReadGuestWord(address | c.mode), value);
    }
  }
}

TEST_F(CpReader, PacketRunningPastTheEndOfARingBatch) {
  writer.Registers(0x100, {1});
  writer.Registers(0x101, {2, 3, 4});  // header at dword 2; the batch ends after its first value
  Place(kRing, kRingBytes, 0, words);
  // The batch ends at byte 16, but the other two values are already in the ring at dwords 4 and 5.
  // The reader must go by the batch's end and not by what memory holds beyond it.
  gpu::Reader reader = gpu::Reader::ForRing(gpu::PhysicalHost(kRing), kRingBytes, 0, 4 * 4);
  reader.ExecutePackets(context);
  EXPECT_TRUE(reader.stopped);
  // The offset goes back to the header at dword 2, byte 8, so the packet can be read again from
  // its start once more words are covered.
  EXPECT_EQ(reader.readOffset, 8u) << "left on the header";
  EXPECT_EQ(File(0x100), 1u);
  EXPECT_EQ(File(0x101), 0u) << "nothing of the cut packet ran";
  EXPECT_FALSE(reader.FirstPacketComplete());
}

TEST_F(CpReader, PacketRunningPastTheEndOfAnIndirectBuffer) {
  constexpr const char* kLine =
      "[gpu] INDIRECT_BUFFER %08X (%u dwords): the packet at dword %u runs past its end; the rest is skipped\n";
  char expected[200];
  writer.Registers(0x110, {1});
  writer.Nop();
  writer.Word(pm4::Type0(0x111, 4));  // claims four values; the buffer ends after two
  writer.Word(__builtin_bswap32(5));
  writer.Word(__builtin_bswap32(6));
  Place(kRing, 0x10000, 0, words);
  testing::internal::CaptureStderr();
  gpu::Reader reader = gpu::Reader::ForIndirectBuffer(gpu::PhysicalHost(kRing), static_cast<uint32_t>(words.size()));
  reader.ExecutePackets(context);
  std::string printed = testing::internal::GetCapturedStderr();
  // The buffer has six dwords: a two-word packet, a filler, the header at dword 3 and two values.
  // The line gives the address in the physical view, not the bare physical address.
  std::snprintf(expected, sizeof expected, kLine, gpu::kPhysicalBase + kRing, 6u, 3u);
  EXPECT_EQ(printed, expected);
  // Unlike a ring batch, which leaves the reader on the cut packet, an indirect buffer is finished
  // here: the offset moves to the end, and none of the packet's values reach the registers.
  EXPECT_EQ(reader.readOffset, reader.endOffset) << "the rest is skipped";
  EXPECT_EQ(File(0x110), 1u);
  EXPECT_EQ(File(0x111), 0u);

  testing::internal::CaptureStderr();
  Place(kRing + 0x1000, 0x1000, 0, {pm4::Type0(0x112, 2)});
  gpu::Reader second = gpu::Reader::ForIndirectBuffer(gpu::PhysicalHost(kRing + 0x1000), 1);
  second.ExecutePackets(context);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "said once a run";
}

}  // namespace
