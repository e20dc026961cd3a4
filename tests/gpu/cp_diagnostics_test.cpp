// The command processor's texts against golden strings: the hang text with and without a
// wait, the recent packets, the "[perf]" and "[gpu] frame" lines for injected values, and
// the shader dumps (their keys checked by an independent FNV-1a in Python).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "gpu/diagnostics.h"
#include "gpu/executor.h"
#include "gpu/frame_statistics.h"
#include "gpu/reader.h"
#include "platform/clock.h"
#include "tests/gpu/cp_fixture.h"
#include "tests/support/self_child.h"

namespace {

using namespace cp_test;

// 65536 bytes or 0x4000 dwords, the size the hang text prints for the ring.
constexpr uint32_t kRingBytes = 0x10000;

class CpDiagnostics : public CpTest {
 protected:
  // Each call writes from the ring's start again and gives the reader an end that isn't wrapped,
  // so the words must stay below 0x4000 dwords. The 64 pairs below take 64 * 3 = 192.
  void Run(const std::vector<uint32_t>& words) {
    Place(kRing, kRingBytes, 0, words);
    gpu::Reader::ForRing(gpu::PhysicalHost(kRing), kRingBytes, 0, 4 * words.size()).ExecutePackets(context);
  }
};

// The first check needs the fixture's fresh state, so it comes before anything sets up the ring or
// the counters.
TEST_F(CpDiagnostics, HangText) {
  EXPECT_EQ(gpu::DescribeHangState(),
            "Not in a WAIT_REG_MEM.\n"
            "Frames 0, draws 0, guest vblanks 0; ring buffer 00000000 (0 bytes), read index 0 of write index 0\n"
            "[gpu] last packets (oldest first):\n");

  // Captured and thrown away, to keep what the ring's setup prints out of the test's output.
  testing::internal::CaptureStderr();
  // The text shows 18000000, so the 0xA0000000 bits are dropped from the address. The size
  // argument is a power of two: 8 << 13 = 65536 bytes.
  gpu::InitializeRingBuffer(0xA0000000 | kRing, 13);
  testing::internal::GetCapturedStderr();
  // 0x30 comes out in decimal, as write index 48.
  StoreWritePointer(0x30);
  gpu::Executor().frames.store(7);
  gpu::Executor().draws.store(9);
  gpu::GuestVblanks.store(11);
  // Stored at 17D00000 though the poll word below is 17D00002: the low two bits aren't part of the
  // address. The text prints the poll word unchanged but the value from the aligned dword.
  kernel::StoreBig32(gpu::PhysicalHost(0x17D00000), 0x00000005);
  gpu::WaitRecord& wait = gpu::Executor().wait;
  // 0x15 is 0x10 | 5: bit 4 selects memory over a register and the low three bits the comparison,
  // 5 being ">=" in the table below.
  wait.info.store(0x15);  // memory, >=
  wait.pollWord.store(0x17D00002);
  wait.reference.store(0x10);
  wait.mask.store(0xFF);
  // 2.52 s instead of 2.5 leaves slack in the one printed decimal: time that passes before the
  // text is made only adds, and about 30 ms more would be needed to round to 2.6.
  wait.startNs.store(platform::MonotonicNs() - 2'520'000'000);
  // Adds "(DFMNW_TEST_HANG)" to the wait's line. It is global, and the cases below expect the line
  // to end right after the reference, so it goes back to 0 as soon as the text is taken.
  gpu::HoldWaits.store(1);
  const std::string text = gpu::DescribeHangState();
  gpu::HoldWaits.store(0);
  EXPECT_EQ(text,
            "In a WAIT_REG_MEM for 2.5 s: memory 17D00002: value 00000005 & mask 000000FF >= ref 00000010 "
            "(DFMNW_TEST_HANG)\n"
            "Frames 7, draws 9, guest vblanks 11; ring buffer 18000000 (65536 bytes), read index 0 of write index 48\n"
            "[gpu] last packets (oldest first):\n");

  struct Case {
    uint32_t info;
    const char* name;
  };
  // All eight values of the low three bits, with bit 4 clear so that the wait is on a register.
  // The " ref" that follows the name in the search keeps "<" from matching "<=".
  const Case names[] = {{0, "never"}, {1, "<"}, {2, "<="}, {3, "=="}, {4, "!="}, {5, ">="}, {6, ">"}, {7, "always"}};
  for (const Case& c : names) {
    wait.info.store(c.info);  // a register wait: register 0x2 of the file
    wait.pollWord.store(0x2);
    EXPECT_NE(gpu::DescribeHangState().find(std::string(": register 00000002: value 00000000 & mask 000000FF ") +
                                            c.name + " ref 00000010\n"),
              std::string::npos)
        << c.name;
  }
}

TEST_F(CpDiagnostics, RecentPackets) {
  std::vector<uint32_t> words;
  pm4::Writer writer(words, pm4::ByteOrder::kGuest);
  // These really run through the reader, so an empty list afterwards comes from the formatting
  // leaving them out, not from a reader that had nothing to do.
  for (int k = 0; k < 64; ++k) writer.Pair(0x100, 1, 0x101, 2);
  Run(words);
  EXPECT_EQ(gpu::FormatRecentPackets(), "[gpu] last packets (oldest first):\n") << "type-1 entries aren't shown";

  // The writer appends to this same vector; without the clear, the 64 pairs would run again ahead
  // of the new packets.
  words.clear();
  writer.Registers(0x4000, {1, 2, 3});
  writer.Pair(0x100, 1, 0x101, 2);
  // Too few and too many operands: the text has four dwords for a type-3 packet, so count 2 is
  // padded with zeros and count 6 is cut after 00000004, while the count itself stays true.
  writer.Command(0x3D, {0x17D00002, 0xAB});
  writer.Command(0x10, {1, 2, 3, 4, 5, 6});
  // Writing one register repeatedly is a type-0 packet as well and shows its value count, 2, like
  // a run over several registers. The pair above is again left out.
  writer.OneRegister(0x2000, {7, 8});
  Run(words);
  EXPECT_EQ(gpu::FormatRecentPackets(),
            "[gpu] last packets (oldest first):\n"
            "  type0 reg 4000 count 3\n"
            "  type3 op 3D count 2: 17D00002 000000AB 00000000 00000000\n"
            "  type3 op 10 count 6: 00000001 00000002 00000003 00000004\n"
            "  type0 reg 2000 count 2\n");
}

// Totals picked to give round figures after the division by 120 frames, the fixed span of one
// line: 2400 draws print as 20, 360 passes as 3.0 and 6 stalls as 0.05. A new field needs its
// figure in kInjectedLine too.
gpu::PerfSnapshot InjectedSnapshot() {
  gpu::PerfSnapshot n;
  // 120 frames in 2 s give 60.0 fps.
  n.guestNs = 2'000'000'000;
  n.worstFrameMs = 33.3;
  // Divided twice: 240 ms over 120 frames is 2.0 ms a frame, and over 2400 draws 100.00 us a draw.
  n.busyNs = 240'000'000;
  n.draws = 2400;
  n.render.drawsSkippedLaterTiles = 120;
  n.render.constantUploads = 1200;
  n.render.passesBegun = 360;
  n.render.resolves = 240;
  n.render.submissions = 120;
  n.render.textureUploads = 60;
  // In microseconds: 600,000 over 120 frames is 5,000 us, printed as 5.0 ms. The executing time
  // below gives 4.0 ms the same way.
  n.render.gpuBusyUs = 600'000;
  n.render.gpuExecutingUs = 480'000;
  n.gpuTimed = true;
  n.render.watchRangeWaits = 12;
  n.guard.faults = 240;
  n.guard.faultsRearmed = 120;
  n.guard.stalls = 6;
  n.guard.stalledUs = 1200;
  // Written as KB * frames * figure, so the expected numbers can be read off: 4 KB of snapshots,
  // then 8 KB up and 1 KB back.
  n.guard.shadowFirstBytes = 1024 * 120 * 4;
  n.guard.shadowBytesIn = 1024 * 120 * 8;
  n.guard.shadowBytesBack = 1024 * 120;
  n.present = {120, 3, 100};
  n.gameTime = {120, 2, 1, 4};
  constexpr uint64_t kMb = 1 << 20;
  // Memory sizes are printed in MB and not per frame. The leading 112 MB is the sum of targets,
  // textures and front buffers, 64 + 32 + 16.
  n.memory.targetBytes = 64 * kMb;
  n.memory.targetCount = 3;
  n.memory.textureBytes = 32 * kMb;
  n.memory.textureCount = 10;
  n.memory.frontBytes = 16 * kMb;
  n.memory.deviceUsage = 512 * kMb;
  n.memory.deviceBudget = 4096 * kMb;
  n.memory.blockCount = 2;
  n.memory.blockBytes = 128 * kMb;
  n.memory.blockUsedBytes = 96 * kMb;
  n.memory.imagesInBlocks = 7;
  n.memory.spareCount = 1;
  n.memory.spareBytes = 16 * kMb;
  n.memory.aloneCount = 2;
  n.memory.aloneBytes = 8 * kMb;
  n.memory.imagesMade = 4;
  // Averaged over the images made: 1,000,000 ns / 4 = 250 us each. The allocations' time below is
  // printed as a sum instead, 1.5 ms for all 3.
  n.memory.imageNs = 1'000'000;
  n.memory.allocations = 3;
  n.memory.allocationNs = 1'500'000;
  n.memory.blocksFromSpare = 1;
  n.memory.blocksAllocatedHere = 2;
  n.memory.blocksByMemoryThread = 2;
  // Averaged over this thread's 2 blocks: 2.5 ms each.
  n.memory.memoryThreadNs = 5'000'000;
  n.memory.blocksFreed = 1;
  n.thermal = thermal::State::fair;
  n.autoSuffix = " | auto 60 fps";
  return n;
}

// The whole line, so a change of wording, order or precision anywhere in it fails. The sub-page
// and post-processing parts are absent because InjectedSnapshot leaves their fields at their
// defaults, and the scaled figures are zero for the same reason.
constexpr const char* kInjectedLine =
    "[perf] 60.0 fps (worst frame 33.3 ms) | CP busy 2.0 ms/frame (100.00 us/draw) | per frame: 20 draws (1 skipped "
    "as later tiles, 10 constant uploads), 3.0 passes, 2.0 resolves, 1.0 submits, 0.5 uploads, GPU busy 5.0 ms "
    "(executing 4.0 ms) | guard: 2.0 faults (1.0 opened), 0.05 stalls, 0.01 ms stalled | 4 KB snapshots | shadow: 8 "
    "KB up, 1 KB back, 0.10 waits | scaled: 0.0 loads, 0 MB untiled, 0 MB resolved, 0.00 allocations, 0.00 "
    "evictions, 0.00 fallbacks, 0.0 stored into textures | display: 0 dropped, 3 repeated | world: 120 frames, 2 without a step, 1 with 2+ | late 4 | memory: 112 MB (targets 64 in "
    "3, textures 32 in 10, scaled 0, front 16), device 512 of 4096 MB, image blocks 2 (128 MB: 96 MB in 7 images), 1 "
    "spare (16 MB), 2 images alone (8 MB) | images: 4 made (250 us each), 3 allocations (1.5 ms); blocks: 1 from the "
    "spare, 2 allocated here, 2 by the memory thread (2.5 ms each), 1 freed | thermal fair | auto 60 fps\n";

TEST(CpPeriodicLines, PerfLineForInjectedValues) {
  const gpu::PerfSnapshot zero;
  gpu::PerfSnapshot now = InjectedSnapshot();
  EXPECT_EQ(gpu::FormatPerfLine(zero, now), kInjectedLine);

  // Growth between two lines, not the totals.
  gpu::PerfSnapshot later = now;
  // The same 120 frames over 4 s make 30.0 fps, and 1200 more draws make 10 a frame. Busy time
  // didn't grow, so it prints 0.0, while the worst frame is taken from the later snapshot without
  // subtraction and stays 33.3.
  later.guestNs += 4'000'000'000;
  later.draws += 1200;
  EXPECT_NE(gpu::FormatPerfLine(now, later).find("[perf] 30.0 fps (worst frame 33.3 ms) | CP busy 0.0 ms/frame "
                                                 "(0.00 us/draw) | per frame: 10 draws ("),
            std::string::npos)
      << gpu::FormatPerfLine(now, later);

  struct Case {
    const char* what;
    bool timed;
    uint64_t handed, completed;
    const char* display;
  };
  // Dropped frames are handed over less completed, only when present timing is on, and never below
  // 0: 120 - 100 = 20, but 100 - 120 prints 0. Untimed, the 0 completed would otherwise look like
  // 120 drops.
  const Case cases[] = {
      {"present timing off: whatever was handed over", false, 120, 0, "display: 0 dropped, 3 repeated"},
      {"timed: handed over less completed", true, 120, 100, "display: 20 dropped, 3 repeated"},
      {"timed, more completed than handed over", true, 100, 120, "display: 0 dropped, 3 repeated"},
  };
  for (const Case& c : cases) {
    now.presentTimed = c.timed;
    now.present.handedOver = c.handed;
    now.present.completed = c.completed;
    EXPECT_NE(gpu::FormatPerfLine(zero, now).find(c.display), std::string::npos) << c.what;
  }

  SCOPED_TRACE("the sub-page part, post-processing per presented frame, no thermal state, a fixed rate");
  // Starts afresh, since the loop above left its present values in the snapshot.
  now = InjectedSnapshot();
  // Switches the sub-page part on. Its figures are per frame of the 120 too: 120 slots opened
  // print as 1.0 and 6 bounded waits as 0.05.
  now.guard.subpageActive = 1;
  now.guard.subpageSlotsOpened = 120;
  now.guard.boundedWaits = 6;
  // Frames the presenter timed, then AA and total nanoseconds. They are divided by these 60
  // frames, not by 120, which gives 0.50 and 1.25 ms.
  now.presenter = {60, 60 * 500'000, 60 * 1'250'000};
  now.thermal = thermal::State::unknown;
  now.autoSuffix.clear();
  const std::string line = gpu::FormatPerfLine(zero, now);
  EXPECT_NE(line.find("0.01 ms stalled, subpages: 1.0 opened, 0.0 clean, 0.0 changed, 0.0 evicted (0.0 pool full), "
                      "0.0 whole (GPU), 0.0 marked (GPU read), 0.05 untile waits (0.00 gave up) | 4 KB snapshots"),
            std::string::npos)
      << line;
  EXPECT_NE(line.find("post-processing GPU 1.25 ms (AA 0.50 ms)"), std::string::npos) << line;
  // The newline right after "1 freed" shows that an unknown thermal state and an empty suffix
  // leave no stray separator.
  EXPECT_NE(line.find("2.5 ms each), 1 freed\n"), std::string::npos) << line;
}

// The GPU time by stage: per frame of the 120, the rest of the executing time beside the
// stages; post-processing only when the presenter timed frames; nothing without timestamps.
TEST(CpPeriodicLines, GpuTimeLineSplitsTheExecutingTime) {
  const gpu::PerfSnapshot zero;
  gpu::PerfSnapshot now = InjectedSnapshot();
  // The stages add up to 3.25 ms a frame; the injected executing time is 4.00 ms, so "other" has
  // to be 0.75 ms.
  now.stages.ns[0] = 120 * 250'000;    // untile
  now.stages.ns[1] = 120 * 1'000'000;  // resolves
  now.stages.ns[2] = 120 * 2'000'000;  // passes
  struct Case {
    const char* what;
    bool timed;
    video::PresenterTotals presenter;
    const char* line;
  };
  // The presenter's values are frames, AA, total, upscaling and UI; composite is what remains,
  // 1.25 - 0.50 - 0.40 - 0.10 = 0.25 ms. The first case has presenter times and still expects no
  // line, so the renderer's timestamps alone decide whether there is one.
  const Case cases[] = {
      {"no timestamps", false, {60, 60 * 500'000, 60 * 1'250'000, 60 * 400'000, 60 * 100'000}, ""},
      {"renderer only: the presenter timed nothing", true, {},
       "[gpu-time] per frame: untile 0.25 ms, resolves 1.00 ms, passes 2.00 ms, other 0.75 ms (executing 4.00 ms)\n"},
      {"with post-processing", true, {60, 60 * 500'000, 60 * 1'250'000, 60 * 400'000, 60 * 100'000},
       "[gpu-time] per frame: untile 0.25 ms, resolves 1.00 ms, passes 2.00 ms, other 0.75 ms (executing 4.00 ms) | "
       "per presented frame: AA 0.50 ms, upscaling 0.40 ms, UI 0.10 ms, composite 0.25 ms (post-processing 1.25 "
       "ms)\n"},
  };
  for (const Case& c : cases) {
    now.gpuTimed = c.timed;
    now.presenter = c.presenter;
    EXPECT_EQ(gpu::FormatGpuTimeLine(zero, now), c.line) << c.what;
  }
}

// The command processor's CPU a frame of the 120: its waits' parts apart and the rest its work,
// never below 0; nothing when its CPU isn't timed.
TEST(CpPeriodicLines, CpTimeLineSplitsTheThreadsCpu) {
  // Non-zero totals, so a line made from the totals instead of their growth would show wrong
  // figures. cpuTimed is set here in every case, which leaves the later snapshot's flag to decide
  // the untimed one.
  gpu::PerfSnapshot before;
  before.cpuTimed = true;
  before.cpuNs = 5'000'000;
  before.idleCpuNs = 1'000'000;
  before.waitCpuNs = 2'000'000;
  struct Case {
    const char* what;
    bool timed;
    uint64_t cpuNs, idleNs, waitNs;  // since `before`
    const char* line;
  };
  // Work is the CPU time less polling and waits: 0.800 - 0.300 - 0.100 = 0.400 ms. In the last
  // case that would be 0.100 - 0.090 - 0.020, below zero, and 0.000 is expected.
  const Case cases[] = {
      {"not timed", false, 120 * 800'000, 120 * 300'000, 120 * 100'000, ""},
      {"polling, waits and work", true, 120 * 800'000, 120 * 300'000, 120 * 100'000,
       "[cp-time] per frame: CPU 0.800 ms: polling 0.300 ms, waits 0.100 ms, working 0.400 ms\n"},
      {"no waits: all work", true, 120 * 250'000, 0, 0,
       "[cp-time] per frame: CPU 0.250 ms: polling 0.000 ms, waits 0.000 ms, working 0.250 ms\n"},
      {"waits read after the CPU clock: work never negative", true, 120 * 100'000, 120 * 90'000, 120 * 20'000,
       "[cp-time] per frame: CPU 0.100 ms: polling 0.090 ms, waits 0.020 ms, working 0.000 ms\n"},
  };
  for (const Case& c : cases) {
    gpu::PerfSnapshot now;
    now.cpuTimed = c.timed;
    now.cpuNs = before.cpuNs + c.cpuNs;
    now.idleCpuNs = before.idleCpuNs + c.idleNs;
    now.waitCpuNs = before.waitCpuNs + c.waitNs;
    EXPECT_EQ(gpu::FormatCpTimeLine(before, now), c.line) << c.what;
  }
}

// A GPU figure the device can't measure is left out, never printed as 0; a measured one is printed.
TEST(CpPeriodicLines, GpuTimesOnlyWhereMeasured) {
  const gpu::PerfSnapshot zero;
  struct Case {
    const char* what;
    bool gpuTimed;
    uint64_t presenterFrames;
    const char* shown;
    const char* leftOut;
  };
  // Each shown text runs on into the next part of the line, so a figure squeezed in between fails
  // the search. The left-out word must not occur anywhere in the line.
  const Case cases[] = {
      {"renderer timestamps: executing", true, 0, "GPU busy 5.0 ms (executing 4.0 ms) | guard", "post-processing"},
      {"no renderer timestamps: no executing", false, 0, "GPU busy 5.0 ms | guard", "executing"},
      {"presenter timed frames: post-processing per frame", false, 60,
       "stored into textures | post-processing GPU 1.25 ms (AA 0.50 ms) | display", "executing"},
  };
  for (const Case& c : cases) {
    gpu::PerfSnapshot now = InjectedSnapshot();
    now.gpuTimed = c.gpuTimed;
    // With 0 frames the times are 0 as well, the state of a presenter that measured nothing.
    now.presenter = {c.presenterFrames, c.presenterFrames * 500'000, c.presenterFrames * 1'250'000};
    const std::string line = gpu::FormatPerfLine(zero, now);
    EXPECT_NE(line.find(c.shown), std::string::npos) << c.what << ": " << line;
    EXPECT_EQ(line.find(c.leftOut), std::string::npos) << c.what << ": " << line;
  }
}

TEST(CpPeriodicLines, RendererOffPrintsZerosNeverNan) {
  // Comparing a snapshot with itself makes the time, the draws and the image and block counts 0,
  // and these are divisors in the line: an unguarded 0 / 0 would print as nan.
  const gpu::PerfSnapshot zero;
  EXPECT_EQ(gpu::FormatPerfLine(zero, zero),
            "[perf] 0.0 fps (worst frame 0.0 ms) | CP busy 0.0 ms/frame (0.00 us/draw) | per frame: 0 draws (0 "
            "skipped as later tiles, 0 constant uploads), 0.0 passes, 0.0 resolves, 0.0 submits, 0.0 uploads, GPU "
            "busy 0.0 ms | guard: 0.0 faults (0.0 opened), 0.00 stalls, 0.00 ms stalled | 0 KB "
            "snapshots | shadow: 0 KB up, 0 KB back, 0.00 waits | scaled: 0.0 loads, 0 MB untiled, 0 MB resolved, "
            "0.00 allocations, 0.00 evictions, 0.00 fallbacks, 0.0 stored into textures | display: 0 dropped, 0 repeated | world: 0 frames, 0 without a step, 0 with 2+ | late "
            "0 | memory: 0 MB (targets 0 in 0, textures 0 in 0, scaled 0, front 0), device 0 of 0 MB, image blocks 0 "
            "(0 MB: 0 MB in 0 images), 0 spare (0 MB), 0 images alone (0 MB) | images: 0 made (0 us each), 0 "
            "allocations (0.0 ms); blocks: 0 from the spare, 0 allocated here, 0 by the memory thread (0.0 ms each), "
            "0 freed\n");
}

TEST(CpPeriodicLines, FrameLine) {
  gpu::renderer::RenderCounters totals;
  // Unlike the perf line's figures, these are printed as they stand, as totals so far. The 600
  // draws are an argument of their own and aren't computed from 590 + 10.
  totals.drawsExecuted = 590;
  totals.drawsSkipped = 10;
  totals.resolves = 3;
  totals.submissions = 300;
  totals.pipelinesMade = 4;
  totals.textureUploads = 5;
  totals.shadersFromCache = 6;
  EXPECT_EQ(gpu::FormatFrameLine(300, 600, totals),
            "[gpu] frame 300 (600 draws so far; rendered 590, skipped 10, resolves 3, submits 300, pipelines 4, "
            "uploads 5, shaders from cache 6)\n");
}

// Dumps into DFMNW_DUMP_SHADERS: one vertex shader twice, its words again as a pixel shader,
// another pixel shader, and an empty load.
TEST(CpDiagnosticsChild, DISABLED_DumpShaders) {
  // GoogleTest skips DISABLED_ tests in a normal run; the two tests below start this one by name
  // in a child process, with the dump folder in its environment.
  const uint32_t guest[4] = {0x00000001, 0x12345678, 0xDEADBEEF, 0x80000000};  // as values
  uint32_t words[4];
  // On a little-endian host the swap puts the guest's big-endian bytes into memory: 0x12345678
  // lies there as 12 34 56 78.
  for (int k = 0; k < 4; ++k) words[k] = __builtin_bswap32(guest[k]);  // as they lie in memory
  const uint32_t other[2] = {__builtin_bswap32(7u), __builtin_bswap32(8u)};
  // Five loads but three files: the repeat has the key of the first, and the load of 0 dwords
  // writes nothing. Type 0 gives a "vs_" name and type 1 a "ps_" name.
  gpu::DumpShader(0, words, 4);
  gpu::DumpShader(0, words, 4);
  gpu::DumpShader(1, words, 4);
  gpu::DumpShader(1, other, 2);
  gpu::DumpShader(0, words, 0);
}

// Gives an empty string if the file can't be opened, so a missing dump shows up as a failed
// comparison.
std::string Slurp(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The hash starts from the FNV offset basis XOR the shader type and takes whole dwords, not bytes,
// each read little-endian from its bytes in memory: "00000001" enters as 0x01000000. hexWords goes
// into the shell unquoted so that each word becomes an argument; pass only hex digits and spaces.
std::string PythonFnv(int type, const std::string& hexWords) {
  const std::string command =
      "python3 -c 'import sys\nh = 0xCBF29CE484222325 ^ int(sys.argv[1])\nfor w in sys.argv[2:]:\n  h = ((h ^ "
      "int.from_bytes(bytes.fromhex(w), \"little\")) * 0x100000001B3) % 2**64\nprint(\"%016x\" % h)' " +
      std::to_string(type) + " " + hexWords;
  FILE* pipe = popen(command.c_str(), "r");
  char line[64] = {};
  // A failed start or no output leaves an empty key, which the caller's length check catches.
  if (pipe == nullptr || std::fgets(line, sizeof line, pipe) == nullptr) line[0] = 0;
  if (pipe) pclose(pipe);
  std::string key = line;
  while (!key.empty() && key.back() == '\n') key.pop_back();
  return key;
}

TEST(CpShaderDumps, OneFilePerKeyNamedByTheKey) {
  const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / ("shader_dumps_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const test_support::ChildOutput child =
      test_support::RunSelf("CpDiagnosticsChild.DISABLED_DumpShaders", {{"DFMNW_DUMP_SHADERS", folder.c_str()}});
  ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.text;

  // The guest's bytes of each dword, in memory order.
  const std::string microcode = "00000001 12345678 deadbeef 80000000";
  // The type is part of the hash, so the same microcode gets a different key as a vertex and as a
  // pixel shader, and both files are expected.
  const std::string vs = "vs_" + PythonFnv(0, microcode) + ".bin";
  const std::string ps = "ps_" + PythonFnv(1, microcode) + ".bin";
  const std::string other = "ps_" + PythonFnv(1, "00000007 00000008") + ".bin";
  // 3 characters of prefix, 16 hex digits and 4 of ".bin" make 23.
  ASSERT_EQ(vs.size(), 23u) << "python3 gave no key";
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  // Directory order is unspecified, so both lists are sorted. Comparing them whole also catches an
  // extra file.
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = {vs, ps, other};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  // The explicit length is needed: the data begins with a zero byte, where a string made from the
  // bare literal would end.
  const std::string bytes("\x00\x00\x00\x01\x12\x34\x56\x78\xDE\xAD\xBE\xEF\x80\x00\x00\x00", 16);
  EXPECT_EQ(Slurp(folder / vs), bytes) << "the guest's big-endian words";
  EXPECT_EQ(Slurp(folder / ps), bytes);
  // With no words the key is the bare offset basis, and the null pointer is passed with a count of
  // 0.
  EXPECT_EQ(gpu::ShaderKey(0, nullptr, 0), 0xCBF29CE484222325ull);
  std::filesystem::remove_all(folder);
}

TEST(CpShaderDumps, PathsLongerThan511CharactersAreSkipped) {
  // A folder that makes the name 512 characters long: the cut path would name another file.
  const std::filesystem::path base = std::filesystem::path(testing::TempDir()) / ("long_dumps_" + std::to_string(getpid()));
  // 24 characters with the slash, so the folder has to be 488 long.
  const size_t nameLength = std::string("/vs_0123456789abcdef.bin").size();
  std::filesystem::path folder = base;
  // Each round adds a slash and up to 200 letters, which keeps every component below the usual
  // 255-character limit. From a base of 50 characters it adds 201, 201 and 36 to reach 488.
  while (folder.string().size() + nameLength < 512) {
    const size_t room = 512 - nameLength - folder.string().size();
    folder /= std::string(std::min<size_t>(room > 1 ? room - 1 : 1, 200), 'd');
  }
  // Guards the setup: a base that is too long, or a round that leaves room for just 1 character
  // when a component needs 2, would miss the exact length.
  ASSERT_EQ(folder.string().size() + nameLength, 512u);
  std::filesystem::create_directories(folder);
  const test_support::ChildOutput child =
      test_support::RunSelf("CpDiagnosticsChild.DISABLED_DumpShaders", {{"DFMNW_DUMP_SHADERS", folder.c_str()}});
  ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.text;
  size_t files = 0;
  // Searches from the base, not just the deepest folder, so a file written under a shortened path
  // in a parent folder counts too.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(base)) files += entry.is_regular_file();
  EXPECT_EQ(files, 0u);
  std::filesystem::remove_all(base);
}

}  // namespace
