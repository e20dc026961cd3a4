// The ring's set-up and one pass of the command processor's poll loop: ring sizes and the
// refused ones, the work test, the generation rule, the read-pointer write-back, the
// stall-requested flag and a batch that ends inside a packet.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "gpu/cp_clock.h"
#include "gpu/guard/guard.h"
#include "runtime/kernel/imports_memory.h"
#include "runtime/kernel/page_heap.h"
#include "runtime/kernel/runtime_heaps.h"
#include "tests/gpu/cp_fixture.h"
#include "tests/support/self_child.h"

namespace {

using namespace cp_test;
using Jobs = test_support::RecordingRenderer::Jobs;

// Runs the ring set-up and single poll passes by direct calls, with a recording renderer in place
// of a real one. A test writes packets in guest byte order, places them in the ring and stores a
// write pointer; the pass then runs, and the test compares the ring's fields, the register file,
// the guest-visible mirror, the read-pointer write-back word and the renderer's calls. Ring fields
// are touched under the ring's mutex. The thread's start is checked in a child process, whose
// printed text the last test searches.
std::string RingLine(uint32_t address, uint32_t size) {
  char line[120];
  std::snprintf(line, sizeof line, "[gpu] ring buffer %08X, %u bytes\n", address, size);
  return line;
}
std::string RefusalLine(uint32_t address, uint32_t size) {
  char line[160];
  std::snprintf(line, sizeof line,
                "[gpu] ring buffer %08X, %u bytes doesn't fit in the 512 MB physical region: not used\n", address,
                size);
  return line;
}

// A copy of four ring fields, so that two moments can be compared whole: a refused set-up must
// leave all four as they were.
struct RingSnapshot {
  uint32_t base, size, readIndex, generation;
  bool operator==(const RingSnapshot&) const = default;
};
RingSnapshot Snapshot() {
  gpu::RingState& ring = gpu::Ring();
  // The returned copy is built before the guard unlocks, so the four values belong to one moment
  // even with a pass running on another thread.
  std::lock_guard lock(ring.mutex);
  return {ring.base, ring.size, ring.readIndex, ring.generation};
}

// The writer appends to `words`, so a test clears `words` before writing a different stream and
// leaves it alone to place the same packets again. `state` belongs to this class and lasts through
// every pass of a test, also where a test calls SetUp() again between its cases.
class CpRing : public CpTest {
 protected:
  // A ring of 1 << (log2Size + 3) bytes at kRing with write-back on.
  void SetUpRing(uint32_t log2Size) {
    // Keeps the set-up's line out of the test log. Captures can't nest, so SetUpRing must not be
    // called while a test is capturing stderr itself.
    testing::internal::CaptureStderr();
    gpu::InitializeRingBuffer(gpu::kPhysicalBase | kRing, log2Size);
    testing::internal::GetCapturedStderr();
    gpu::EnableReadPointerWriteBack(kWriteBack, 0);
  }
  // True when the pass ran at least one packet; false when the ring is idle and also when its
  // first packet isn't complete yet.
  bool Pass() { return gpu::RunPollPass(state, context); }

  gpu::PollState state;
  std::vector<uint32_t> words;
  pm4::Writer writer{words, pm4::ByteOrder::kGuest};
};

TEST_F(CpRing, SetUpSizes) {
  struct Case {
    // `size` is 1 << (log2Size + 3) with the shift count wrapping at 32: 13 gives 1 << 16 = 65536,
    // 29 gives 1 << 0 = 1 and 31 gives 1 << 2 = 4.
    uint32_t address, log2Size, size;
    bool refused;
  };
  // The range is checked on the address's low 29 bits: 0xB0000000 is 0x10000000, and a size of
  // 0x10000000 ends at 0x20000000, which is allowed; 0xB0001000 ends at 0x20001000, which is not.
  // A size of 0x20000000 at address 0 would also end at 0x20000000, yet it is refused for its
  // size.
  const Case cases[] = {
      {0xA8000000, 13, 65536, false},
      {0x00001000, 0, 8, false},
      {0xB0000000, 25, 0x10000000, false},  // ends exactly at the region's end
      {0xB0001000, 25, 0x10000000, true},   // passes it
      {0xA0000000, 26, 0x20000000, true},   // 512 MB even at physical address 0
      {0xC0000000, 26, 0x20000000, true},
      {0xA0000000, 27, 0x40000000, true},
      {0xA0000000, 28, 0x80000000, true},
      {0xA8000000, 29, 1, false},  // the shift wraps: rings of 1 to 4 bytes, never holding work
      {0xA8000000, 31, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.address << " log2Size " << std::dec << c.log2Size);
    // Each case starts from the same accepted ring with a nonzero write pointer, so both outcomes
    // show: a refusal must keep the 7 and an accepted set-up must clear it.
    gpu::InitializeRingBuffer(0xA1000000, 13);
    StoreWritePointer(7);
    const RingSnapshot before = Snapshot();
    testing::internal::CaptureStderr();
    gpu::InitializeRingBuffer(c.address, c.log2Size);
    const std::string printed = testing::internal::GetCapturedStderr();
    if (c.refused) {
      EXPECT_EQ(printed, RefusalLine(c.address, c.size));
      EXPECT_EQ(Snapshot(), before);
      EXPECT_EQ(Mirror(gpu::kRegWritePointer), 7u);
    } else {
      EXPECT_EQ(printed, RingLine(c.address, c.size));
      // The base is kept as a physical address, so 0xA8000000 becomes 0x08000000. The generation
      // moves by exactly one for each accepted set-up; a batch already running relies on that to
      // notice that its ring was replaced.
      EXPECT_EQ(Snapshot(), (RingSnapshot{c.address & 0x1FFFFFFF, c.size, 0, before.generation + 1}));
      EXPECT_EQ(Mirror(gpu::kRegWritePointer), 0u);
      EXPECT_EQ(File(gpu::kRegWritePointer), 0u);
    }
  }
}

TEST_F(CpRing, WorkTest) {
  // Valid write pointers for 16 dwords are 0 to 15. The values 16 and 40 differ from the read
  // index but lie outside the ring, so they must count as no work.
  struct Case {
    const char* what;
    uint32_t readIndex, writePointer;
    bool work;
  };
  // A ring of 64 bytes (16 dwords), filled with register writes to 0x100 + dword index.
  const Case cases[] = {
      {"write pointer = read index", 5, 5, false},
      {"write pointer x 4 = size", 0, 16, false},
      {"write pointer beyond the ring", 0, 40, false},
      {"a batch", 2, 8, true},
      {"a wrapped batch", 12, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The checks below expect 0 in the write-back word and in registers outside the batch, so a
    // case mustn't inherit what the one before it wrote.
    SetUp();
    SetUpRing(3);
    // A header and one value make two dwords, so eight packets fill the ring exactly. Each value
    // is at + 1, never 0, which tells a packet that ran from one that didn't.
    for (uint32_t at = 0; at < 16; at += 2) {
      words.clear();
      writer.Registers(0x100 + at, {at + 1});
      Place(kRing, 64, at, words);
    }
    {
      std::lock_guard lock(gpu::Ring().mutex);
      // Set by hand after the set-up zeroed it. The cases with work use even indexes, because a
      // batch has to start on a packet header.
      gpu::Ring().readIndex = c.readIndex;
    }
    StoreWritePointer(c.writePointer);
    renderer.ClearCalls();
    EXPECT_EQ(Pass(), c.work);
    // A pass with work ends in SubmitIfIdle and an idle one in SubmitIfDue, never both.
    EXPECT_EQ(renderer.Count("SubmitIfIdle"), c.work ? 1u : 0u);
    EXPECT_EQ(renderer.Count("SubmitIfDue"), c.work ? 0u : 1u);
    EXPECT_EQ(Snapshot().readIndex, c.work ? c.writePointer : c.readIndex);
    EXPECT_EQ(Raw(kWriteBack), c.work ? __builtin_bswap32(c.writePointer) : 0u);
    if (!c.work) continue;
    EXPECT_EQ(File(gpu::kRegWritePointer), c.writePointer);
    for (uint32_t at = 0; at < 16; at += 2) {
      // Unsigned distances modulo 16 handle the wrap. With read index 12 and write pointer 4 the
      // batch is (4 - 12) % 16 = 8 dwords long: dword 14 is at distance 2 and dword 0 at 4, both
      // inside, while dword 4 is at distance 8, outside.
      const bool inBatch = (at - c.readIndex) % 16 < (c.writePointer - c.readIndex) % 16;
      EXPECT_EQ(File(0x100 + at), inBatch ? at + 1 : 0) << "dword " << at;
    }
  }
}

TEST_F(CpRing, WriteBackIsTheGamesWordAndCanBeTurnedOff) {
  SetUpRing(13);
  writer.Registers(0x100, {1});
  Place(kRing, 65536, 0, words);
  StoreWritePointer(2);
  ASSERT_TRUE(Pass());
  EXPECT_EQ(Raw(kWriteBack), __builtin_bswap32(2u));
  uint32_t gameWord;
  // Copied without a byte swap: the game compares the write-back with the word it stored, so the
  // two must match byte for byte.
  std::memcpy(&gameWord, gpu::MirrorWord(gpu::kRegWritePointer), 4);
  EXPECT_EQ(Raw(kWriteBack), gameWord);

  gpu::EnableReadPointerWriteBack(0, 0);
  // Cleared because the first batch left a 2 here; only then does a 0 after the second batch prove
  // that nothing was written.
  std::memset(gpu::PhysicalHost(kWriteBack), 0, 4);
  Place(kRing, 65536, 2, words);
  StoreWritePointer(4);
  ASSERT_TRUE(Pass());
  EXPECT_EQ(Raw(kWriteBack), 0u);
  EXPECT_EQ(Snapshot().readIndex, 4u);
}

// The batch is stopped halfway, the ring is set up again and the batch is let go. It finds the
// generation changed and must drop its result; otherwise the new ring would start at the old
// batch's index 2.
TEST_F(CpRing, SetUpDuringABatchKeepsTheNewRingAtZero) {
  SetUpRing(13);
  gpu::WriteRegister(gpu::kRegScratchAddress, kScratch);
  writer.Registers(0x578, {1});  // the scratch job holds the batch
  Place(kRing, 65536, 0, words);
  StoreWritePointer(2);
  renderer.SetJobs(Jobs::kBlockCaller);
  const uint32_t generation = Snapshot().generation;
  // The pass blocks inside the scratch job, so it needs a thread of its own while this one
  // replaces the ring.
  std::thread batch([&] { EXPECT_TRUE(Pass()); });
  ASSERT_TRUE(renderer.WaitForBlockedCaller());
  SetUpRing(13);
  renderer.Release();
  batch.join();
  EXPECT_EQ(Snapshot().readIndex, 0u);
  EXPECT_EQ(Snapshot().generation, generation + 1);
  EXPECT_EQ(Raw(kWriteBack), 0u) << "no write-back for the old ring";
  EXPECT_FALSE(Pass()) << "the new ring's write pointer is 0";
}

// The pass that sees the flag clears it, so the second pass after a request submits nothing extra.
TEST_F(CpRing, EachStallRequestGivesOneSubmit) {
  SetUpRing(13);
  EXPECT_FALSE(Pass());
  EXPECT_EQ(renderer.Count("SubmitNow"), 0u);
  gpu::guard::StallRequested.store(1);
  EXPECT_FALSE(Pass());
  EXPECT_FALSE(Pass());
  EXPECT_EQ(renderer.Count("SubmitNow"), 1u);
  EXPECT_EQ(gpu::guard::StallRequested.load(), 0);
  writer.Registers(0x100, {1});
  Place(kRing, 65536, 0, words);
  StoreWritePointer(2);
  gpu::guard::StallRequested.store(1);
  ASSERT_TRUE(Pass());
  // The four passes in order: idle; requested and idle; idle; requested with a batch. SubmitNow
  // comes before the pass's own submit call in both requested passes.
  EXPECT_EQ(renderer.Names(), (std::vector<std::string>{"SubmitIfDue", "SubmitNow", "SubmitIfDue", "SubmitIfDue",
                                                         "SubmitNow", "SubmitIfIdle"}));
}

TEST_F(CpRing, BatchEndingInsideAPacket) {
  SetUpRing(13);
  renderer.SetJobs(Jobs::kAtOnce);
  gpu::WriteRegister(gpu::kRegScratchAddress, kScratch);
  writer.Registers(0x100, {1});         // dwords 0-1
  writer.OneRegister(0x579, {5, 6, 7});  // dwords 2-5: each value queues a scratch job
  Place(kRing, 65536, 0, words);
  {
    SCOPED_TRACE("the write pointer inside the second packet");
    // The second packet covers dwords 2 to 5, so a write pointer of 4 exposes its header and first
    // value only. Not even that value may be applied, or its job would be queued again when the
    // packet is rerun whole.
    StoreWritePointer(4);
    renderer.ClearCalls();
    ASSERT_TRUE(Pass());
    EXPECT_EQ(File(0x100), 1u);
    EXPECT_EQ(renderer.Count("RunWhenGpuDone"), 0u);
    EXPECT_EQ(Snapshot().readIndex, 2u) << "on the cut packet's header";
    EXPECT_EQ(Raw(kWriteBack), __builtin_bswap32(2u)) << "its index in the write pointer's form";
  }
  {
    SCOPED_TRACE("a pass whose first packet is cut is no work");
    const uint64_t busy = gpu::Clocks().busyTotal.load();
    // A marker value: a pass without work must leave the time of the last work alone, just as it
    // adds nothing to the busy time.
    state.lastWorkNs = 12345;
    renderer.ClearCalls();
    EXPECT_FALSE(Pass());
    EXPECT_EQ(gpu::Clocks().busyTotal.load(), busy);
    EXPECT_EQ(state.lastWorkNs, 12345);
    EXPECT_EQ(renderer.Names(), std::vector<std::string>{"SubmitIfDue"});
    EXPECT_EQ(Snapshot().readIndex, 2u);
  }
  {
    SCOPED_TRACE("the game finishes the packet");
    StoreWritePointer(6);
    renderer.ClearCalls();
    ASSERT_TRUE(Pass());
    EXPECT_EQ(renderer.Count("RunWhenGpuDone"), 3u) << "the packet ran once, whole";
    EXPECT_EQ(Mirror(0x579), 7u);
    EXPECT_EQ(Snapshot().readIndex, 6u);
    EXPECT_EQ(Raw(kWriteBack), __builtin_bswap32(6u));
    EXPECT_FALSE(Pass());
  }
}

// A packet that can never fit the ring (a ring of 16 dwords holds at most 15 unread) is
// damage: reported once, its header skipped, and the packets after it still run.
TEST_F(CpRing, APacketLongerThanTheRingIsReportedAndSkipped) {
  struct Case {
    const char* what;
    uint32_t header;
    uint32_t dataWords;
  };
  // Equal pointers mean an empty ring, so 15 dwords is the most that can be unread. A header with
  // 15 data words needs 16 and could never become complete; waiting for it would stop the ring for
  // good.
  const Case cases[] = {
      {"a type-0 run of 15 registers", pm4::Type0(0x200, 15), 15},
      {"a type-0 run of 40 registers", pm4::Type0(0x200, 40), 40},
      {"a type-3 packet of 15 data words", pm4::Type3(0x10, 15), 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    SetUpRing(3);
    words.clear();
    writer.Word(c.header);
    writer.Registers(0x100, {1});
    Place(kRing, 64, 0, words);
    // One dword for the bad header and two for the register write. Skipping only the header lands
    // on the register packet, even though the bad header claims that packet's dwords as its data.
    StoreWritePointer(3);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(Pass());
    EXPECT_FALSE(Pass());
    char line[120];
    std::snprintf(line, sizeof line, "[gpu] ring packet %08X at 0: %u data words don't fit a ring of 16\n",
                  c.header, c.dataWords);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
    EXPECT_EQ(File(0x100), 1u);
    EXPECT_EQ(Snapshot().readIndex, 3u);
  }
  {
    SCOPED_TRACE("14 data words fit and are waited for");
    SetUp();
    SetUpRing(3);
    words.clear();
    writer.Word(pm4::Type0(0x200, 14));
    Place(kRing, 64, 0, words);
    // Only the header is visible. With 14 data words the packet takes 15 dwords, so the rest can
    // still arrive: the pass reports nothing and stays at index 0.
    StoreWritePointer(1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Pass());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(Snapshot().readIndex, 0u);
  }
}

// The physical heap hands out physical address 0 to a request for its lowest pages: a ring
// there is a ring like any other.
TEST_F(CpRing, ARingAtPhysicalAddressZeroTakesWork) {
  const uint32_t address = kernel::AllocatePhysicalMemory(0x10000, 0x04, 0, 0xFFFF, 0x1000);
  ASSERT_EQ(address, gpu::kPhysicalBase);
  testing::internal::CaptureStderr();
  gpu::InitializeRingBuffer(address, 3);
  testing::internal::GetCapturedStderr();
  // A base of 0 must not be taken to mean that no ring is set.
  ASSERT_EQ(Snapshot().base, 0u);
  std::memset(gpu::PhysicalHost(0), 0, 64);
  writer.Registers(0x100, {9});
  Place(0, 64, 0, words);
  StoreWritePointer(2);
  EXPECT_TRUE(Pass());
  EXPECT_EQ(File(0x100), 9u);
  EXPECT_EQ(Snapshot().readIndex, 2u);
  kernel::PhysicalHeap().Release(address);
}

// The thread's start, in a process of its own, where "dfmnw-cp" hasn't been started.
int CountThreadsNamed(const char* name) {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    // Each entry of the task directory is one thread, and its comm file holds the thread's name
    // and a newline, which getline drops.
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string text;
    std::getline(comm, text);
    count += text == name;
  }
  closedir(tasks);
  return count;
}

// The DISABLED_ prefix keeps this out of a normal run, and the test below starts it by name. It
// needs a fresh process because it checks the state before the thread's first start.
TEST(CpRingChild, DISABLED_StartsTheThreadOnce) {
  kernel::InitRuntimeHeaps();
  // Kept for the process: "dfmnw-cp" calls it until the end.
  auto& renderer = *new test_support::RecordingRenderer;
  gpu::InitializeRingBuffer(0xA0000000, 26);
  EXPECT_FALSE(gpu::Ring().started.load()) << "a refused first set-up starts nothing";
  EXPECT_EQ(CountThreadsNamed("dfmnw-cp"), 0);
  gpu::InitializeRingBuffer(gpu::kPhysicalBase | kRing, 13);
  ASSERT_TRUE(renderer.WaitForCount("SubmitIfDue", 1));
  EXPECT_EQ(renderer.Names().front(), "Initialize");
  EXPECT_EQ(File(0x0F00), 0x08100748u);
  EXPECT_EQ(Mirror(0x1961), 0x050002D0u);
  // Overwrites both copies of registers that the first start gave initial values. The second
  // set-up must leave these markers, which shows that the initial values are written only once.
  for (uint32_t index : {0x0F00u, 0x0F01u, 0x194Cu, 0x1951u, 0x1961u}) {
    gpu::Registers().values[index] = index;
    kernel::StoreBig32(gpu::MirrorWord(index), index);
  }
  const uint32_t generation = Snapshot().generation;
  gpu::InitializeRingBuffer(gpu::kPhysicalBase | kRing, 13);
  EXPECT_EQ(Snapshot().generation, generation + 1);
  for (uint32_t index : {0x0F00u, 0x0F01u, 0x194Cu, 0x1951u, 0x1961u}) {
    EXPECT_EQ(File(index), index);
    EXPECT_EQ(Mirror(index), index);
  }
  EXPECT_EQ(CountThreadsNamed("dfmnw-cp"), 1);
  std::printf("[child] done\n");
}

TEST(CpRingThread, StartsOnceAndNotForARefusedSetUp) {
  const test_support::ChildOutput child = test_support::RunSelf("CpRingChild.DISABLED_StartsTheThreadOnce", {});
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.text;
  EXPECT_NE(child.text.find(RefusalLine(0xA0000000, 0x20000000)), std::string::npos) << child.text;
  // A filter that matches no test also exits with 0, so this line is what proves that the child's
  // body ran to its end.
  EXPECT_NE(child.text.find("[child] done"), std::string::npos) << child.text;
  size_t lines = 0;
  for (size_t at = 0; (at = child.text.find(RingLine(gpu::kPhysicalBase | kRing, 65536), at)) != std::string::npos; ++at)
    ++lines;
  // Both accepted set-ups of the child use the same address and size, so each prints this same
  // line.
  EXPECT_EQ(lines, 2u);
}

}  // namespace
