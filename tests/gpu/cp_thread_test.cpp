// The real "dfmnw-cp", driven through guest memory only, as the game drives it: packets and
// the write pointer go in, the read-pointer write-back and the register mirror come out.
// Each step waits for renderer calls by count, never for a time.
#include <gtest/gtest.h>

#include "gpu/guard/guard.h"
#include "runtime/kernel/runtime_heaps.h"
#include "tests/gpu/cp_fixture.h"

namespace {

using namespace cp_test;
using Jobs = test_support::RecordingRenderer::Jobs;

constexpr uint32_t kRingBytes = 1u << 16;  // log2Size 13
constexpr uint32_t kRingDwords = kRingBytes / 4;

std::atomic_ref<uint32_t> WriteBackWord() {
  return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(gpu::PhysicalHost(kWriteBack)));
}

// The game's side: appends packets at its write pointer and publishes it.
class Game {
 public:
  explicit Game(test_support::RecordingRenderer& renderer) : renderer_(renderer) {}

  // Writes the packets from the current write pointer (with wrap) and stores the new one.
  uint32_t Submit(const std::vector<uint32_t>& words) {
    Place(kRing, kRingBytes, writePointer_, words);
    writePointer_ = static_cast<uint32_t>((writePointer_ + words.size()) % kRingDwords);
    StoreWritePointer(writePointer_);
    return __builtin_bswap32(writePointer_);
  }
  // Waits until the command processor wrote back `word`, one idle pass at a time (each wait
  // for a pass is bounded); true when it did.
  bool WaitForWriteBack(uint32_t word) {
    for (int pass = 0; pass < 100'000; ++pass) {
      const size_t idle = CountIdle();
      if (WriteBackWord().load(std::memory_order_acquire) == word) return true;
      if (!renderer_.WaitForCount("SubmitIfDue", idle + 1)) return false;
    }
    return false;
  }
  // Waits for `count` more idle passes.
  bool WaitIdlePasses(size_t count) { return renderer_.WaitForCount("SubmitIfDue", CountIdle() + count); }
  size_t CountIdle() const { return renderer_.Count("SubmitIfDue"); }
  void Restart() { writePointer_ = 0; }
  uint32_t writePointer() const { return writePointer_; }

 private:
  test_support::RecordingRenderer& renderer_;
  uint32_t writePointer_ = 0;
};

std::vector<uint32_t> RegisterPacket(uint32_t index, uint32_t value) {
  std::vector<uint32_t> words;
  pm4::Writer(words, pm4::ByteOrder::kGuest).Registers(index, {value});
  return words;
}

TEST(CpThread, DrivenThroughGuestMemory) {
  kernel::InitRuntimeHeaps();
  const kernel::RuntimeHeapRanges heaps = kernel::RuntimeHeapRangesOf();
  const uint32_t heapBegin = heaps.physical_begin & 0x1FFFFFFF, heapEnd = heaps.physical_end & 0x1FFFFFFF;
  ASSERT_TRUE(kRing + kRingBytes <= heapBegin || kScratch >= heapEnd) << "the test's buffers overlap the runtime heap";
  // Kept for the process: "dfmnw-cp" calls it until the end.
  auto& renderer = *new test_support::RecordingRenderer;
  Game game(renderer);
  WriteBackWord().store(0xFFFFFFFF);
  gpu::EnableReadPointerWriteBack(kWriteBack, 6);
  gpu::InitializeRingBuffer(gpu::kPhysicalBase | kRing, 13);
  ASSERT_TRUE(game.WaitIdlePasses(1));
  EXPECT_EQ(renderer.Names().front(), "Initialize");

  {
    SCOPED_TRACE("no work: write pointer = read index, and write pointer = size / 4");
    StoreWritePointer(0);
    ASSERT_TRUE(game.WaitIdlePasses(3));
    StoreWritePointer(kRingDwords);
    ASSERT_TRUE(game.WaitIdlePasses(3));
    EXPECT_EQ(renderer.Count("SubmitIfIdle"), 0u);
    EXPECT_EQ(WriteBackWord().load(std::memory_order_acquire), 0xFFFFFFFFu);
    StoreWritePointer(0);
  }
  {
    SCOPED_TRACE("batches, one straddling the ring's end");
    const std::vector<uint32_t> filler(kRingDwords - 6, __builtin_bswap32(pm4::Type2()));
    ASSERT_TRUE(game.WaitForWriteBack(game.Submit(filler)));
    std::vector<uint32_t> words;
    pm4::Writer writer(words, pm4::ByteOrder::kGuest);
    writer.Registers(0x4000, {1, 2, 3, 4, 5, 6, 7, 8});  // from dword kRingDwords - 6 over the end
    writer.Registers(0x100, {0xABCD});
    const uint32_t word = game.Submit(words);
    ASSERT_TRUE(game.WaitForWriteBack(word));
    uint32_t gameWord;
    std::memcpy(&gameWord, gpu::MirrorWord(gpu::kRegWritePointer), 4);
    EXPECT_EQ(WriteBackWord().load(), gameWord) << "byte for byte the game's word";
    EXPECT_EQ(game.writePointer(), 5u);
    for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(Mirror(0x4000 + k), k + 1);
    EXPECT_EQ(Mirror(0x100), 0xABCDu);
    ASSERT_TRUE(game.WaitIdlePasses(1));
    EXPECT_EQ(renderer.Count("SubmitIfIdle"), 2u) << "one after every batch";
  }
  {
    SCOPED_TRACE("each raise of the stall-requested flag gives one SubmitNow");
    for (size_t raise = 1; raise <= 3; ++raise) {
      gpu::guard::StallRequested.store(1);
      ASSERT_TRUE(renderer.WaitForCount("SubmitNow", raise));
      ASSERT_TRUE(game.WaitIdlePasses(3));
      EXPECT_EQ(renderer.Count("SubmitNow"), raise);
    }
  }
  {
    SCOPED_TRACE("a set-up while a batch is held inside a scratch job");
    WriteBackWord().store(0xFFFFFFFF);
    renderer.SetJobs(Jobs::kBlockCaller);
    game.Submit(RegisterPacket(0x57C, 9));
    ASSERT_TRUE(renderer.WaitForBlockedCaller());
    const size_t idleBefore = game.CountIdle();
    gpu::InitializeRingBuffer(gpu::kPhysicalBase | kRing, 13);
    game.Restart();
    renderer.Release();
    ASSERT_TRUE(renderer.WaitForCount("SubmitIfDue", idleBefore + 2));
    {
      std::lock_guard lock(gpu::Ring().mutex);
      EXPECT_EQ(gpu::Ring().readIndex, 0u);
    }
    EXPECT_EQ(WriteBackWord().load(std::memory_order_acquire), 0xFFFFFFFFu) << "no write-back for the old ring";
    EXPECT_EQ(Mirror(0x57C), 9u) << "the held job ran when let go";
    ASSERT_TRUE(game.WaitForWriteBack(game.Submit(RegisterPacket(0x101, 1))));
    EXPECT_EQ(Mirror(0x101), 1u) << "the new ring runs from 0";
  }
  EXPECT_GT(game.CountIdle(), 0u) << "SubmitIfDue while idle";
}

}  // namespace
