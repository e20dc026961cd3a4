// Type-3 packets through the reader with the recording renderer: each case runs a short
// stream of packets and checks the registers, guest memory and renderer calls it leaves.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <functional>
#include <thread>
#include <string>

#include "gpu/executor.h"
#include "gpu/jobs.h"
#include "gpu/pending_stores.h"
#include "gpu/reader.h"
#include "runtime/cpu/function_table.h"
#include "runtime/cpu/guest_thread.h"
#include "runtime/kernel/runtime_heaps.h"
#include "tests/gpu/cp_fixture.h"
#include "tests/support/self_child.h"

namespace {

using namespace cp_test;
using Jobs = test_support::RecordingRenderer::Jobs;

// Runs short packet streams through gpu::Reader without the poll loop. A test appends packets to
// `words`, Run() places them at the ring's start and executes them, and the checks read the
// register file, the mirror, guest memory and the recorded renderer calls. Where timing matters,
// renderer jobs are held back so that a test can look between the packet and its effect. Behaviour
// chosen by an environment variable is tested in a child process that prints its results for the
// parent to compare.
constexpr uint32_t kRingBytes = 0x10000;
constexpr uint32_t kData = 0x17D00000;      // fences, reports and buffers
constexpr uint32_t kIndirect = 0x17C00000;  // indirect buffers, 0x1000 bytes each
constexpr uint32_t kCallback = 0x82A00000;  // the guest interrupt callback

// A renderer double that also keeps the words of each shader load (the immediate copy lives
// only for the call).
class ShaderRecordingRenderer : public test_support::RecordingRenderer {
 public:
  void LoadShader(uint32_t type, const uint32_t* microcode, uint32_t dwordCount) override {
    RecordingRenderer::LoadShader(type, microcode, dwordCount);
    // The words are copied during the call because an immediate shader's buffer is gone
    // afterwards. A null pointer becomes an empty list whatever the count says.
    loads.push_back({type, microcode == nullptr ? std::vector<uint32_t>{}
                                                : std::vector<uint32_t>(microcode, microcode + dwordCount)});
  }
  struct Load {
    uint32_t type;
    std::vector<uint32_t> words;  // as handed on: big-endian
  };
  std::vector<Load> loads;
};

struct InterruptCall {
  uint32_t source, data, processor;
};
// A global because the guest calls back through a plain function pointer with no room for test
// state; SetUp empties it for each test.
std::vector<InterruptCall> g_interrupts;

void RecordInterrupt(PPCContext& ctx, uint8_t* base) {
  // The callback gets its source in r3 and its data in r4. The processor number is read from the
  // block that r13 points at, which shows which processor the call was made for.
  g_interrupts.push_back({ctx.r3.u32, ctx.r4.u32, base[ctx.r13.u32 + cpu::kPcrProcessorNumber]});
}

class CpType3 : public CpTest {
 protected:
  void SetUp() override {
    CpTest::SetUp();
    // Clears the first 0x1000 bytes at kData, where the tests put their results, so that a 0 there
    // means nothing was written.
    std::memset(gpu::PhysicalHost(kData), 0, 0x1000);
    g_interrupts.clear();
  }
  // Runs the packets written so far from the ring's start; the batch ends right after them.
  gpu::Reader Run() {
    // `words` isn't cleared, so calling Run() again replays the same packets; a test that wants a
    // new stream clears it first.
    Place(kRing, kRingBytes, 0, words);
    gpu::Reader reader = gpu::Reader::ForRing(gpu::PhysicalHost(kRing), kRingBytes, 0, 4 * words.size());
    reader.ExecutePackets(context);
    return reader;
  }
  std::string RunCapturingStderr() {
    testing::internal::CaptureStderr();
    Run();
    return testing::internal::GetCapturedStderr();
  }
  // An indirect buffer of `inner` (host-order words) at kIndirect + 0x1000 * slot.
  uint32_t IndirectBuffer(uint32_t slot, const std::function<void(pm4::Writer&)>& inner, uint32_t& dwords) {
    std::vector<uint32_t> buffer;
    pm4::Writer w(buffer, pm4::ByteOrder::kGuest);
    inner(w);
    // Slots are 0x1000 bytes apart, so a buffer's address is known before the buffer is written
    // and one buffer can call another that doesn't exist yet.
    const uint32_t address = kIndirect + 0x1000 * slot;
    Place(address, 0x1000, 0, buffer);
    dwords = static_cast<uint32_t>(buffer.size());
    return address;
  }

  ShaderRecordingRenderer shaders;  // installed after the fixture's double: this one answers
  std::vector<uint32_t> words;
  pm4::Writer writer{words, pm4::ByteOrder::kGuest};
};

TEST_F(CpType3, RegRmwTakesItsOperandsFromRegistersWhenAsked) {
  struct Case {
    const char* what;
    uint32_t control, andWord, orWord, expected;
  };
  // Register 0x300 holds 0xFF00FF00; 0x100 holds 0x0000F0F0, 0x101 holds 0x00000003.
  const Case cases[] = {
      {"plain operands", 0x300, 0x0F0F0F0F, 0x10, 0x0F000F10},
      {"AND from the register in dword 1's low 13 bits", 0x80000300, 0xFFFF0100, 0x1, 0x0000F001},
      {"OR from a register", 0x40000300, 0xFFFFFFFF, 0x101, 0xFF00FF03},
      {"both", 0xC0000300, 0x100, 0x101, 0x0000F003},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The packet changes 0x300 itself, so its start value has to be written again for every case.
    gpu::WriteRegister(0x300, 0xFF00FF00);
    gpu::WriteRegister(0x100, 0x0000F0F0);
    gpu::WriteRegister(0x101, 0x3);
    words.clear();
    writer.Command(0x21, {c.control, c.andWord, c.orWord});
    Run();
    EXPECT_EQ(File(0x300), c.expected);
    EXPECT_EQ(Mirror(0x300), c.expected);
  }
}

TEST_F(CpType3, DrawsAndTheirIndexSource) {
  gpu::WriteRegister(0x21FA, 0xAAAA);
  gpu::WriteRegister(0x21FB, 0xBBBB);
  // Bits 6 and 7 of the initiator give the index source: 0x80 is source 2 and 0x04 is source 0.
  // Opcode 0x22 carries one more dword before the initiator than 0x36 does.
  writer.Command(0x22, {0, 0x80, 0x1234, 0x10});  // index source 2 (auto): base and size unused
  writer.Command(0x36, {0x04, 0x17000000, 36});   // index source 0 with a buffer
  writer.Command(0x22, {0, 0x00, 0x5555});        // source 0 but only one more dword
  Run();
  const auto calls = shaders.Calls();
  std::vector<std::vector<uint64_t>> draws;
  for (const auto& call : calls)
    if (call.name == "Draw") draws.push_back(call.args);
  ASSERT_EQ(draws.size(), 3u);
  EXPECT_EQ(draws[0], (std::vector<uint64_t>{0x80, 0, 0}));
  EXPECT_EQ(draws[1], (std::vector<uint64_t>{0x04, 0x17000000, 36}));
  EXPECT_EQ(draws[2], (std::vector<uint64_t>{0x00, 0, 0})) << "a short packet gives no index buffer";
  // The later short packet names source 0 too, but has no size. It must leave these registers as
  // the middle draw set them instead of storing 0x5555.
  EXPECT_EQ(File(0x21FA), 0x17000000u) << "only the indexed draw sets the index registers";
  EXPECT_EQ(Mirror(0x21FB), 36u);
  EXPECT_EQ(Mirror(0x21FC), 0u) << "the last initiator, file and mirror";
  EXPECT_EQ(gpu::Executor().draws.load(), 3u);
}

TEST_F(CpType3, ConstantRunsByKind) {
  struct Case {
    const char* what;
    uint32_t indexWord;
    uint32_t first;  // 0: nothing written
  };
  // The bits from 16 up choose a base and the low bits are added to it. Kind 3 starts at 0x4908,
  // so 0x00030002 writes from 0x490A; kind 4 starts at 0x2000, so 0x00040100 writes from 0x2100.
  const Case cases[] = {
      {"kind 0: ALU constants", 0x00000010, 0x4010}, {"kind 1: fetch constants", 0x00010000, 0x4800},
      {"kind 2: bool constants", 0x00020001, 0x4901}, {"kind 3: loop constants", 0x00030002, 0x490A},
      {"kind 4: registers", 0x00040100, 0x2100},     {"kind 5: skipped", 0x00050000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh registers for each case, so that a run can't pass on values left by an earlier one.
    gpu::ResetForTesting(true);
    words.clear();
    writer.Command(0x2D, {c.indexWord, 1, 2, 3, 4, 5, 6});
    writer.Command(0x3D, {kData | 2, 0x99});  // the next packet still runs
    Run();
    if (c.first != 0) {
      for (uint32_t k = 0; k < 6; ++k) EXPECT_EQ(Mirror(c.first + k), k + 1);
      // The register after the run is still 0: the index word isn't counted as a value.
      EXPECT_EQ(File(c.first + 6), 0u);
    }
    EXPECT_EQ(Big(kData), 0x99u);
  }
  EXPECT_EQ(File(0x4000), 0u);
  EXPECT_EQ(File(0x4800), 0u) << "kind 5 wrote nothing";

  SCOPED_TRACE("LOAD_ALU_CONSTANT from guest memory");
  for (uint32_t k = 0; k < 8; ++k) kernel::StoreBig32(gpu::PhysicalHost(kData + 0x100 + 4 * k), 0x100 + k);
  words.clear();
  // The source address is masked to physical, and the second dword is an offset from 0x4000, so
  // eight dwords go to 0x4020 and up.
  writer.Command(0x2F, {0xA0000000 | (kData + 0x100), 0x00000020, 8});
  Run();
  for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(File(0x4020 + k), 0x100 + k);
}

TEST_F(CpType3, RegisterRuns) {
  writer.Command(0x55, {0x4100, 7, 8, 9});
  writer.Command(0x56, {0x0A31, 1});  // the coherency register takes the write path
  Run();
  EXPECT_EQ(File(0x4102), 9u);
  EXPECT_EQ(Mirror(0x4100), 7u);
  // The 1 that was written reads back with bit 31 set. A plain copy into the file would skip that
  // effect, so runs of registers have to go through the normal write path.
  EXPECT_EQ(File(0x0A31), 0x80000001u);
}

// A predicated packet runs when bin mask AND bin select isn't 0. Setting the mask to 0 skips two
// packets; mask 0x10 with select 0xFFFFFFFF gives 0x10 and runs; select 1 gives 0x10 & 1 = 0 and
// skips again.
TEST_F(CpType3, Predication) {
  writer.Command(0x22, {0, 0x80}, true);            // runs: mask and select all ones
  writer.Command(0x50, {0, 0});                     // bin mask 0
  writer.Command(0x22, {0, 0x81}, true);            // skipped
  writer.Command(0x3D, {kData | 2, 0x11}, true);    // skipped
  writer.Command(0x22, {0, 0x82});                  // not predicated: runs
  writer.Command(0x60, {0x10});                     // mask low word
  writer.Command(0x63, {0});                        // select high word: select is 0xFFFFFFFF still
  writer.Command(0x3D, {kData | 2, 0x22}, true);    // runs
  writer.Command(0x62, {0x01});                     // select 0x00000001: mask AND select 0
  writer.Command(0x22, {0, 0x83}, true);            // skipped
  writer.Command(0x64, {0x53574150, 0, 1280, 720}, true);  // a predicated SWAP: always skipped
  // With select back at all ones the AND is 0x10 and an ordinary packet would run, which shows
  // that a predicated SWAP is skipped for being predicated, not for its bins.
  writer.Command(0x51, {~0u, ~0u});
  writer.Command(0x64, {0x53574150, 0, 1280, 720}, true);  // still skipped
  Run();
  std::vector<uint64_t> initiators;
  for (const auto& call : shaders.Calls())
    if (call.name == "Draw") initiators.push_back(call.args[0]);
  EXPECT_EQ(initiators, (std::vector<uint64_t>{0x80, 0x82}));
  // 0x22 comes from the second store; 0x11 would mean that a skipped packet had run.
  EXPECT_EQ(Big(kData), 0x22u);
  EXPECT_EQ(gpu::GetFrameCount(), 0u);
  EXPECT_EQ(shaders.Count("EndFrame"), 0u);
}

TEST_F(CpType3, MemoryWrites) {
  gpu::WriteRegister(0x123, 0xCAFE);
  writer.Command(0x3D, {(kData + 0x10) | 2, 1, 2, 3});
  writer.Command(0x3D, {kData + 0x20});  // count 0: an empty list
  writer.Command(0x3E, {0x123, (kData + 0x30) | 2});
  kernel::StoreBig32(gpu::PhysicalHost(kData + 0x40), 5);
  // COND_WRITE: memory poll of 5 >= 5 writes memory; a register poll of 0xCAFE == 1 doesn't.
  writer.Command(0x45, {0x115, (kData + 0x40) | 2, 5, 0xFF, (kData + 0x44) | 2, 0x77});
  // The low three bits of the control word choose the comparison, 3 for equal and 4 for not equal.
  // Bits 4 and 8, set in the packet before, choose memory for the poll and for the write; without
  // them both are registers.
  writer.Command(0x45, {0x003, 0x123, 1, 0xFFFF, 0x124, 0x88});
  writer.Command(0x45, {0x004, 0x123, 1, 0xFFFF, 0x125, 0x99});  // != : writes register 0x125
  Run();
  EXPECT_EQ(Big(kData + 0x10), 1u);
  EXPECT_EQ(Big(kData + 0x18), 3u);
  EXPECT_EQ(Raw(kData + 0x20), 0u);
  EXPECT_EQ(Big(kData + 0x30), 0xCAFEu);
  EXPECT_EQ(Big(kData + 0x44), 0x77u);
  EXPECT_EQ(File(0x124), 0u);
  EXPECT_EQ(Mirror(0x125), 0x99u);
}

// A conditional write polls memory as WAIT_REG_MEM does: a fence still waiting for the GPU
// counts with the value it will store, so the write isn't lost behind it.
TEST_F(CpType3, ConditionalWriteSeesAPendingStore) {
  shaders.SetJobs(test_support::RecordingRenderer::Jobs::kHeld);
  writer.Command(0x3D, {(kData + 0x40) | 2, 5});
  // This packet polls only once, so there is no second chance: comparing with the 0 still in
  // memory would drop the write for good.
  writer.Command(0x45, {0x113, (kData + 0x40) | 2, 5, 0xFFFFFFFF, (kData + 0x44) | 2, 0xC0DE});
  Run();
  EXPECT_EQ(Raw(kData + 0x40), 0u) << "the fence waits for the GPU";
  shaders.RunHeldJobs();
  EXPECT_EQ(Big(kData + 0x40), 5u);
  EXPECT_EQ(Big(kData + 0x44), 0xC0DEu);
}

TEST_F(CpType3, EventWrites) {
  // A start value that differs from the 0x1234 in the packets, so the fence shows which of the two
  // was stored.
  gpu::EventCounter.store(41);
  writer.Command(0x46, {0x07});
  writer.Command(0x58, {0x80000015, (kData + 0x00) | 2, 0x1234});  // bit 31: the counter
  writer.Command(0x58, {0x00000015, (kData + 0x04) | 2, 0x1234});
  writer.Command(0x5A, {0x16, kData + 0x10});
  writer.Command(0x23, {0x0100 | 3});   // query 3 visible
  // Queries 32 and up go to the second register: 40 - 32 = 8, so bit 8.
  writer.Command(0x23, {0x0100 | 40});  // query 40: the high register
  writer.Command(0x23, {5});            // no bit 8: nothing
  Run();
  EXPECT_EQ(Big(kData), 41u) << "the event counter, not dword 2";
  EXPECT_EQ(Big(kData + 4), 0x1234u);
  // Six big-endian 16-bit values: 0, 1024, 0, 1024, 0, 1.
  const uint8_t extents[12] = {0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 0, 1};
  EXPECT_EQ(std::memcmp(gpu::PhysicalHost(kData + 0x10), extents, 12), 0);
  EXPECT_EQ(File(0x21F9), 0x16u);
  EXPECT_EQ(Mirror(0x21F9), 0x16u);
  EXPECT_EQ(File(0x0C44), 1u << 3);
  EXPECT_EQ(File(0x0C45), 1u << 8);
  EXPECT_EQ(Mirror(0x0C44), 0u) << "queries set the file only";
}

TEST_F(CpType3, ZPassReports) {
  const uint32_t report = kData + 0x80;
  for (bool taken : {true, false}) {
    SCOPED_TRACE(taken ? "the renderer takes the report" : "the renderer doesn't");
    // Filled with 0xFF because the fallback writes zeros; on cleared memory the two outcomes would
    // look the same.
    std::memset(gpu::PhysicalHost(report), 0xFF, 32);
    shaders.AnswerReportZpd(taken);
    shaders.ClearCalls();
    words.clear();
    gpu::WriteRegister(0x2325, report);
    writer.Command(0x5B, {0x15});
    Run();
    EXPECT_EQ(shaders.Count("ReportZpd"), 1u);
    // A report that the renderer takes is left to it. Otherwise the command processor queues one
    // job of its own, which zeroes all 32 bytes.
    EXPECT_EQ(shaders.Count("RunWhenGpuDone"), taken ? 0u : 1u);
    const uint8_t* bytes = gpu::PhysicalHost(report);
    EXPECT_EQ(bytes[0], taken ? 0xFF : 0x00);
    EXPECT_EQ(bytes[31], taken ? 0xFF : 0x00);
  }
  SCOPED_TRACE("address 0: nothing");
  shaders.ClearCalls();
  words.clear();
  // The report address comes from this register, not from the packet; 0 means there is no report
  // to write.
  gpu::WriteRegister(0x2325, 0);
  writer.Command(0x5B, {0x15});
  Run();
  EXPECT_EQ(shaders.Count("ReportZpd"), 0u);
}

TEST(CpType3Child, DISABLED_FakeOcclusion) {
  gpu::ResetForTesting(true);
  ShaderRecordingRenderer renderer;
  PPCContext context{};
  // 0x40 is a multiple of 32 and 0x84 isn't, which gives one report at an aligned address and one
  // at an unaligned address.
  for (uint32_t address : {kData + 0x40, kData + 0x84}) {
    std::memset(gpu::PhysicalHost(address), 0xFF, 32);
    gpu::WriteRegister(0x2325, address);
    std::vector<uint32_t> words;
    pm4::Writer(words, pm4::ByteOrder::kGuest).Command(0x5B, {0x15});
    Place(kRing, kRingBytes, 0, words);
    gpu::Reader::ForRing(gpu::PhysicalHost(kRing), kRingBytes, 0, 4 * words.size()).ExecutePackets(context);
    std::printf("[child] %08X:", address);
    for (int k = 0; k < 8; ++k) std::printf(" %08X", Raw(address + 4 * k));
    std::printf(" zpd %zu\n", renderer.Count("ReportZpd"));
  }
}

TEST(CpType3Fake, OcclusionFakeWritesItsSamplesAtAlignedAddresses) {
  const test_support::ChildOutput child =
      test_support::RunSelf("CpType3Child.DISABLED_FakeOcclusion", {{"DFMNW_OCCLUSION_FAKE", "7"}});
  ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.text;
  // Raw host reads: 7 as a little-endian word.
  char aligned[128], unaligned[128];
  std::snprintf(aligned, sizeof aligned, "[child] %08X: 00000007 00000000 00000000 00000000 00000007 00000000 00000000 00000000 zpd 0",
                kData + 0x40);
  std::snprintf(unaligned, sizeof unaligned,
                "[child] %08X: 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 zpd 0",
                kData + 0x84);
  // The sample count stands in the first and the fifth dword. "zpd 0" on both lines shows that the
  // renderer isn't asked while the fake is on.
  EXPECT_NE(child.text.find(aligned), std::string::npos) << child.text;
  EXPECT_NE(child.text.find(unaligned), std::string::npos) << "an unaligned report is zeroed\n" << child.text;
}

TEST_F(CpType3, Interrupts) {
  kernel::InitRuntimeHeaps();  // the job's own guest context
  *reinterpret_cast<PPCFunc**>(kernel::g_guest_memory.base + cpu::FunctionSlotAddress(kCallback)) = RecordInterrupt;
  // The dword is a set of processors: 0x21 has bits 0 and 5, so the callback runs once for
  // processor 0 and once for processor 5.
  writer.Command(0x54, {0x21});
  Run();
  EXPECT_TRUE(g_interrupts.empty()) << "no callback set: nothing called";
  gpu::SetInterruptCallback(kCallback, 0xD00D);
  // The same packet again; only the callback is new.
  Run();
  ASSERT_EQ(g_interrupts.size(), 2u);
  EXPECT_EQ(g_interrupts[0].processor, 0u);
  EXPECT_EQ(g_interrupts[1].processor, 5u);
  for (const InterruptCall& call : g_interrupts) {
    EXPECT_EQ(call.source, 1u);
    EXPECT_EQ(call.data, 0xD00Du);
  }

  SCOPED_TRACE("held back, the job runs on the GPU-done thread's own context");
  g_interrupts.clear();
  shaders.SetJobs(Jobs::kHeld);
  words.clear();
  // Bit 1 alone, so a single call for processor 1.
  writer.Command(0x54, {0x02});
  Run();
  EXPECT_TRUE(g_interrupts.empty());
  shaders.RunHeldJobs();
  ASSERT_EQ(g_interrupts.size(), 1u);
  EXPECT_EQ(g_interrupts[0].processor, 1u);
}

TEST_F(CpType3, UnhandledOpcodesAreReportedOncePerOpcode) {
  writer.Command(0x11, {1, 2});
  writer.Command(0x11, {3});
  writer.Command(0x7F, {4});
  writer.Command(0x3D, {kData | 2, 0x55});
  const std::string err = RunCapturingStderr();
  EXPECT_EQ(err,
            "[gpu] PM4 opcode 11 not handled (skipped, 2 dwords)\n"
            "[gpu] PM4 opcode 7F not handled (skipped, 1 dwords)\n");
  // Every skipped packet is counted, but the line is printed only for the first of its opcode;
  // hence 2 here and one line for opcode 11.
  EXPECT_EQ(gpu::Executor().unhandled[0x11], 2u);
  EXPECT_EQ(Big(kData), 0x55u) << "the packets after them run";
}

TEST_F(CpType3, IndirectBuffersNestInOrderAndStopBelowTheSeventeenthLevel) {
  // Buffer k writes k at kData + 4k, then calls buffer k + 1, then writes 0x100 + k.
  constexpr uint32_t kLevels = 18;
  for (uint32_t k = kLevels; k-- > 0;) {
    uint32_t dwords = 0;
    IndirectBuffer(k, [&](pm4::Writer& w) {
      // The store before the call shows that a level was entered, and the one after it that the
      // caller carried on once the nested buffer had ended or been skipped.
      w.Command(0x3D, {(kData + 4 * k) | 2, k + 1});
      // Alternates the two indirect-buffer opcodes, so both have to count towards the same depth
      // limit.
      if (k + 1 < kLevels) w.Command(k % 2 ? 0x37 : 0x3F, {kIndirect + 0x1000 * (k + 1), 12});
      w.Command(0x3D, {(kData + 0x100 + 4 * k) | 2, 0x100 + k});
    }, dwords);
  }
  writer.Command(0x3F, {kIndirect, 12});
  writer.Command(0x3D, {(kData + 0x200) | 2, 0xE});
  const std::string err = RunCapturingStderr();
  // The ring runs buffer 0 at depth 1; buffer 15 is the 16th level, buffer 16 would be the 17th.
  for (uint32_t k = 0; k < 16; ++k) {
    EXPECT_EQ(Big(kData + 4 * k), k + 1) << k;
    EXPECT_EQ(Big(kData + 0x100 + 4 * k), 0x100 + k) << k;
  }
  EXPECT_EQ(Raw(kData + 4 * 16), 0u) << "the 17th level is skipped";
  EXPECT_EQ(Big(kData + 0x200), 0xEu);
  EXPECT_EQ(err, "[gpu] INDIRECT_BUFFER nested deeper than 16: skipped\n");
  // Each return must lower the depth again, or later buffers would reach the limit too early.
  EXPECT_EQ(gpu::Executor().indirectDepth, 0u);

  SCOPED_TRACE("a buffer that calls itself ends too");
  uint32_t dwords = 0;
  // Its only packet takes three dwords and calls the same buffer, so nothing but the depth limit
  // ends it.
  IndirectBuffer(20, [&](pm4::Writer& w) { w.Command(0x3F, {kIndirect + 0x1000 * 20, 3}); }, dwords);
  words.clear();
  writer.Command(0x3F, {kIndirect + 0x1000 * 20, dwords});
  EXPECT_EQ(RunCapturingStderr(), "") << "the line is printed once a run";
}

TEST_F(CpType3, ShaderLoads) {
  const uint32_t microcode[3] = {0x11111111, 0x22222222, 0x33333333};
  for (uint32_t k = 0; k < 3; ++k) kernel::StoreBig32(gpu::PhysicalHost(kData + 0x200 + 4 * k), microcode[k]);
  // The low bits of the address dword hold the shader type, here 1, and must be masked off before
  // memory is read.
  writer.Command(0x27, {(kData + 0x200) | 1, 3});             // pixel shader from guest memory
  writer.Command(0x2B, {0, 5, 0xAAAA0001, 0xAAAA0002});      // n = 5, two words in the packet
  writer.Command(0x2B, {1, 0});                               // n = 0: null
  writer.Command(0x3D, {kData | 2, 0x66});
  Run();
  ASSERT_EQ(shaders.loads.size(), 3u);
  EXPECT_EQ(shaders.loads[0].type, 1u);
  ASSERT_EQ(shaders.loads[0].words.size(), 3u);
  EXPECT_EQ(shaders.loads[0].words[2], __builtin_bswap32(0x33333333)) << "big-endian, as in guest memory";
  EXPECT_EQ(shaders.loads[1].type, 0u);
  // The packet announces five words and carries two. The other three are zeros; reading on would
  // take the MEM_WRITE packet's dwords as microcode.
  EXPECT_EQ(shaders.loads[1].words, (std::vector<uint32_t>{__builtin_bswap32(0xAAAA0001), __builtin_bswap32(0xAAAA0002),
                                                            0, 0, 0}))
      << "the packet's words, then zeros: never the next packet's";
  EXPECT_TRUE(shaders.loads[2].words.empty());
  std::vector<uint64_t> last;
  for (const auto& call : shaders.Calls())
    if (call.name == "LoadShader") last = call.args;
  EXPECT_EQ(last, (std::vector<uint64_t>{1, 0, 0})) << "n = 0 passes a null pointer";
  EXPECT_EQ(Big(kData), 0x66u);
}

TEST_F(CpType3, ShortPacketsReadZerosPastTheirData) {
  // A WAIT_REG_MEM with only its first dword: "register 0 & mask 0 == 0" holds at once,
  // instead of taking its poll word, reference and mask from the MEM_WRITE after it.
  writer.Command(0x3C, {0x3});
  writer.Command(0x3D, {kData | 2, 0x3C});
  const gpu::Reader reader = Run();
  EXPECT_EQ(Big(kData), 0x3Cu);
  // The reader ends exactly after the last packet, so the missing dwords were not taken from the
  // stream.
  EXPECT_EQ(reader.readOffset, 4 * words.size());
}

TEST_F(CpType3, PacketsThatStraddleTheRingEnd) {
  // A SET_CONSTANT whose values wrap: the per-register path with the reader's wrap.
  std::vector<uint32_t> packet;
  pm4::Writer(packet, pm4::ByteOrder::kGuest).Command(0x2D, {0x00000000, 1, 2, 3, 4});
  pm4::Writer(packet, pm4::ByteOrder::kGuest).Command(0x3D, {kData | 2, 0x77});
  // The ring has 16384 dwords and the first packet starts at 16381: its header, index and first
  // value fill the end, and values 2 to 4 continue at dwords 0 to 2. The second packet takes 3 to
  // 5, so the batch ends at (16381 + 9) % 16384 = 6.
  const uint32_t at = kRingBytes / 4 - 3;
  Place(kRing, kRingBytes, at, packet);
  gpu::Reader reader = gpu::Reader::ForRing(gpu::PhysicalHost(kRing), kRingBytes, 4 * at,
                                            4 * ((at + packet.size()) % (kRingBytes / 4)));
  reader.ExecutePackets(context);
  for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(File(0x4000 + k), k + 1);
  EXPECT_EQ(Big(kData), 0x77u);
}

TEST_F(CpType3, WaitsSeeTheirOwnPendingStores) {
  shaders.SetJobs(Jobs::kHeld);
  writer.Command(0x3D, {kData | 2, 5});
  // The fence that would satisfy this wait is held back until after Run(). The wait must therefore
  // compare with the pending value, or Run() would never return.
  writer.Command(0x3C, {0x13, kData | 2, 5, 0xFFFFFFFF, 0});  // memory == 5
  writer.Command(0x3D, {(kData + 4) | 2, 6});
  Run();
  EXPECT_EQ(Raw(kData), 0u) << "satisfied by the pending value, guest memory untouched";
  // The two stores only: a wait queues no job.
  EXPECT_EQ(shaders.HeldJobs(), 2u);
  EXPECT_EQ(shaders.Count("SubmitNow"), 0u) << "it never failed";
  shaders.RunHeldJobs();
  EXPECT_EQ(Big(kData + 4), 6u);
}

// With self-waits off, the same wait fails and ends only once the held store is written.
TEST(CpType3Child, DISABLED_SelfWaitsOff) {
  gpu::ResetForTesting(true);
  ShaderRecordingRenderer renderer;
  renderer.SetJobs(Jobs::kHeld);
  std::memset(gpu::PhysicalHost(kData), 0, 16);
  std::vector<uint32_t> words;
  pm4::Writer writer(words, pm4::ByteOrder::kGuest);
  writer.Command(0x3D, {kData | 2, 5});
  writer.Command(0x3C, {0x13, kData | 2, 5, 0xFFFFFFFF, 0});
  Place(kRing, kRingBytes, 0, words);
  std::atomic<bool> done{false};
  // The wait blocks its caller until the store is written, so the packets run on another thread
  // and this one releases the store.
  std::thread cp([&] {
    PPCContext context{};
    gpu::Reader::ForRing(gpu::PhysicalHost(kRing), kRingBytes, 0, 4 * words.size()).ExecutePackets(context);
    done.store(true);
  });
  // A wait that fails submits the work so far, so this call shows that the comparison was made and
  // failed.
  const bool failed = renderer.WaitForCount("SubmitNow", 1);
  // Sampled before the store is released; afterwards the wait may end at any moment.
  const bool waiting = gpu::WaitStartNs() != 0 && !done.load();
  // Runs the held store, which writes the 5 that the wait polls for; the join below needs this to
  // have happened.
  renderer.RunHeldJobs(1);
  cp.join();
  std::printf("[child] failed %d waiting %d done %d fence %08X\n", failed, waiting, done.load(), Big(kData));
}

TEST(CpType3Fake, SelfWaitsOffWaitForTheStoreJob) {
  const test_support::ChildOutput child =
      test_support::RunSelf("CpType3Child.DISABLED_SelfWaitsOff", {{"DFMNW_SELF_WAITS", "0"}});
  ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.text;
  EXPECT_NE(child.text.find("[child] failed 1 waiting 1 done 1 fence 00000005"), std::string::npos) << child.text;
}

}  // namespace
