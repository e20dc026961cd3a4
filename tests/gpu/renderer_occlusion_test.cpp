// Z-pass-done reports over the stand-in device: the test plays "dfmnw-cp", injects each
// query's host samples and completes submissions itself, so every case checks counts, the
// guest block and the warnings, never times. The real GPU-done thread retires the slots.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "gpu/register_file.h"
#include "gpu/renderer/draw.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/guest_memory.h"
#include "gpu/renderer/occlusion.h"
#include "gpu/renderer/passes.h"
#include "gpu/renderer/renderer.h"
#include "gpu/renderer/state.h"
#include "tests/gpu/renderer_fake_device.h"
#include "tests/support/stderr_capture.h"

namespace gpu::renderer {
namespace {

using fake_device::TheDevice;

// The registers that Initialize is given. At namespace scope they outlive every test, as the
// renderer brought up with them does.
gpu::RegisterFile g_registers;

// Brings the renderer up once for the whole program, not once a test. Counters, open brackets and
// warnings already given therefore carry over from test to test: the cases compare counters by
// their growth and use guest addresses of their own.
class FakeRenderer : public testing::Environment {
 public:
  void SetUp() override {
    fake_device::Install(/*hostQueryReset=*/false);
    test_support::StderrCapture quiet;
    // Whatever Initialize submits completes by itself, since no test is running yet to complete
    // it. Afterwards the flag goes off, and a submission stays in flight until a test completes
    // it.
    TheDevice().completeAtOnce = true;
    ASSERT_TRUE(Initialize(g_registers));
    TheDevice().completeAtOnce = false;
  }
};
// The initializer registers the environment before the tests run. Googletest owns the object from
// then on, so nothing here deletes it.
const auto* const g_environment = testing::AddGlobalTestEnvironment(new FakeRenderer);

// Completes every submission, oldest first, then waits until the GPU-done thread has retired them
// all. The second half matters: completion alone doesn't mean that the guest blocks are written,
// and a check made straight after it would race with that thread.
void CompleteAll() {
  while (TheDevice().CompleteOldest()) {
  }
  Submission& s = Slots();
  std::unique_lock lock(s.slotMutex);
  s.slotCondition.wait(lock, [&] { return s.inFlightCount == 0; });
}

// Query q of the next command buffer reads `samples` host samples.
void Answer(uint32_t q, uint64_t samples) {
  // The device's lock is needed because the GPU-done thread runs beside the test.
  std::lock_guard lock(TheDevice().mutex);
  TheDevice().samples[q] = samples;
  TheDevice().available[q] = true;
}
// Makes every query unanswered again and lets reads succeed. The old sample numbers stay, so a
// test has to call Answer for each query it wants counted.
void ForgetAnswers() {
  std::lock_guard lock(TheDevice().mutex);
  for (bool& a : TheDevice().available) a = false;
  TheDevice().queryReadResult = VK_SUCCESS;
}

uint8_t* Guest(uint32_t physical) { return SharedMemory().physicalHost + physical; }

// Puts a marker where the END's block goes, so that a block that wasn't written shows.
void Mark(uint32_t end) {
  // Eight words are the 32 bytes that BlockCount examines, so a zero found there later was really
  // stored.
  for (int k = 0; k < 8; ++k) std::memcpy(Guest(end) + 4 * k, "\xAA\xAA\xAA\xAA", 4);
}

// The count the block holds, after checking its layout: the count at 0x00 and 0x10 in
// little-endian order, zeros elsewhere.
uint32_t BlockCount(uint32_t end) {
  const uint8_t* b = Guest(end);
  // Put together byte by byte, so the result doesn't depend on the host's byte order: 10 27 00 00
  // reads as 10000. The top byte is widened first because shifting a promoted int by 24 could
  // reach its sign bit.
  const uint32_t count = b[0] | b[1] << 8 | b[2] << 16 | uint32_t{b[3]} << 24;
  EXPECT_EQ(std::memcmp(b, b + 0x10, 4), 0) << "the count at 0x10";
  for (const int zero : {4, 8, 12, 0x14, 0x18, 0x1C}) {
    uint32_t w = 0;
    std::memcpy(&w, b + zero, 4);
    EXPECT_EQ(w, 0u) << "word at " << zero;
  }
  return count;
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The marker still in place: nothing was stored.
bool Unwritten(uint32_t end) {
  // The first word is enough, as it holds the count, and a count can't equal the marker: the cap
  // of 0x1000000 lies far below 0xAAAAAAAA.
  uint32_t w = 0;
  std::memcpy(&w, Guest(end), 4);
  return w == 0xAAAAAAAAu;
}

// The guest count is host times numerator over denominator, rounded to the nearest. The minimum of
// one applies only when something passed: 1 x 1/4 would round to 0 but gives 1, while 0 stays 0,
// so a barely visible object isn't reported as hidden.
TEST(Occlusion, GuestSamplesRoundWithAMinimumOfOne) {
  struct Case {
    uint64_t host;
    uint32_t numerator, denominator;
    uint64_t guest;
  } cases[] = {
      {0, 1, 4, 0},           // nothing passed: nothing
      {1, 1, 4, 1},           // a quarter of a sample still counts as one
      {10000, 1, 1, 10000},   // one sample at 1x
      {40000, 4, 1, 160000},  // 4 samples a pixel
      {40000, 1, 4, 10000},   // 1.5x1.5 scale would be 4/9; here 2x2 at one sample
      {7, 1, 4, 2},           // 1.75 rounds to 2
      {5, 1, 0, 5},           // a zero denominator counts as 1
      {9, 4, 9, 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GuestSamples(c.host, c.numerator, c.denominator), c.guest) << c.host << " x " << c.numerator << "/" << c.denominator;
}

TEST(Occlusion, DrawsWithOneFactorShareASegmentAndAnotherFactorStartsOne) {
  ForgetAnswers();
  Submission& s = Slots();
  const uint32_t block = 0x00100000;
  Mark(block);
  const uint32_t begun = TheDevice().queriesBegun, ended = TheDevice().queriesEnded;
  const uint64_t segments = Occlusion().counters.segments;
  BeginCommandBuffer();
  EXPECT_FALSE(ReportZpd(0xA0000000 | (block + 0x20)));  // the command processor zeroes a BEGIN
  BeginOcclusionSegment(1, 1);
  // The same factor as the open segment, so its query goes on. The 1/4 that follows needs another
  // query, because a query's samples can be scaled by one factor only.
  BeginOcclusionSegment(1, 1);
  BeginOcclusionSegment(1, 4);
  EXPECT_EQ(s.slots[s.current].occlusionSegments.size(), 2u);
  EXPECT_TRUE(ReportZpd(0xA0000000 | block));
  EXPECT_EQ(TheDevice().queriesBegun - begun, 2u);
  EXPECT_EQ(TheDevice().queriesEnded - ended, 2u) << "the END closed the open query";
  // Compares totals since the start of the program, so it covers the queries of earlier tests too:
  // each one was begun as precise.
  EXPECT_EQ(TheDevice().preciseQueries, TheDevice().queriesBegun);
  EXPECT_EQ(Occlusion().counters.segments - segments, 2u);
  // Query numbers count from 0 in each command buffer. The answers only have to be in place before
  // the submission completes, which CompleteAll brings about.
  Answer(0, 10000);
  Answer(1, 7);
  Submit(SubmitSite::Submit);
  EXPECT_TRUE(Unwritten(block)) << "stored before its submission completed";
  CompleteAll();
  // Each segment is scaled and rounded by itself before the sum: 10000 x 1/1 is 10000, 7 x 1/4 is
  // 1.75 and rounds to 2, together 10002.
  EXPECT_EQ(BlockCount(block), 10002u);
}

TEST(Occlusion, EndWithNothingInFlightIsStoredAtOnceAndAnEmptyBracketStoresZero) {
  ForgetAnswers();
  // With no submission in flight and no buffer being recorded, the END has nothing to wait for.
  // That is why the block can be read below without CompleteAll.
  ASSERT_EQ(Slots().inFlightCount, 0u);
  ASSERT_FALSE(Slots().recording);
  const uint32_t block = 0x00100040;
  Mark(block);
  EXPECT_FALSE(ReportZpd(block + 0x20));
  EXPECT_TRUE(ReportZpd(block));
  EXPECT_EQ(BlockCount(block), 0u);
}

TEST(Occlusion, EndQueuedBetweenBuffersWaitsForTheNewestSubmission) {
  ForgetAnswers();
  const uint32_t block = 0x00100080;
  Mark(block);
  BeginCommandBuffer();
  EXPECT_FALSE(ReportZpd(block + 0x20));
  BeginOcclusionSegment(1, 1);
  Answer(0, 1234);
  // The query is closed inside the buffer that began it, while the bracket stays open past the
  // submission. The END then finds its segment in a buffer that is already on its way.
  EndOcclusionQuery();  // as the pass's end does
  Submit(SubmitSite::Submit);
  // No buffer open, one in flight: the END goes with it.
  EXPECT_TRUE(ReportZpd(block));
  EXPECT_TRUE(Unwritten(block));
  CompleteAll();
  EXPECT_EQ(BlockCount(block), 1234u);
}

// The warning's key is the block's physical address: each address warns once, whichever
// mirror the report came through, and every lone END is counted and stores zero.
TEST(Occlusion, AnEndWithoutItsBeginWarnsOnceForEachAddress) {
  ForgetAnswers();
  ASSERT_EQ(Slots().inFlightCount, 0u);
  ASSERT_FALSE(Slots().recording);
  test_support::StderrCapture capture;
  const uint64_t alone = Occlusion().counters.endsWithoutBegin;
  struct Case {
    const char* what;
    uint32_t report, block;
    const char* line;  // nullptr: no warning
  } cases[] = {
      {"a first address", 0x00A00000, 0x00A00000,
       "[renderer] occlusion query: END 00A00000 without its BEGIN: zero samples\n"},
      {"a second address", 0x00A00040, 0x00A00040,
       "[renderer] occlusion query: END 00A00040 without its BEGIN: zero samples\n"},
      {"the first again", 0x00A00000, 0x00A00000, nullptr},
      {"the second through a mirror", 0xA0A00040, 0x00A00040, nullptr},
  };
  for (const Case& c : cases) {
    // Marked again each time, so the third and fourth cases can't pass on the zeros left by the
    // first two.
    Mark(c.block);
    EXPECT_TRUE(ReportZpd(c.report)) << c.what;
    EXPECT_EQ(BlockCount(c.block), 0u) << c.what;
    // Take also empties the capture, so each case sees just its own output.
    const std::string log = capture.Take();
    EXPECT_EQ(log, c.line != nullptr ? c.line : "") << c.what;
  }
  // All four ENDs are counted although only two warned.
  EXPECT_EQ(Occlusion().counters.endsWithoutBegin - alone, 4u);
}

TEST(Occlusion, ReportsThatAreNeitherBeginNorEndOrOutsideMemoryAreLeftToTheProcessor) {
  test_support::StderrCapture capture;
  const uint64_t other = Occlusion().counters.otherReports;
  // 0x00100110 lies 0x10 into its 64-byte block, where neither a BEGIN nor an END can be.
  // Reporting it twice shows that both are counted but the warning comes once.
  EXPECT_FALSE(ReportZpd(0x00100110));
  EXPECT_FALSE(ReportZpd(0x00100110));
  // The 32 bytes from here would run to 0x20000008. The growth of two checked below leaves this
  // report out.
  EXPECT_FALSE(ReportZpd(0x1FFFFFE8));  // a block past the end of physical memory: not even counted
  EXPECT_EQ(Occlusion().counters.otherReports - other, 2u);
  const std::string log = capture.Take();
  EXPECT_EQ(Occurrences(log, "[renderer] occlusion query: report at 00100110 is neither a BEGIN (+0x20) nor an END "
                             "(+0) of a 64-byte block: zero samples\n"),
            1u)
      << log;
}

TEST(Occlusion, BeginAgainReplacesAndANinthBracketDropsTheOldest) {
  test_support::StderrCapture capture;
  OcclusionState& o = Occlusion();
  // The frame number is kept with each BEGIN and appears in the warnings checked below.
  TheRenderer().frame = 7;
  const uint64_t replaced = o.counters.replaced, dropped = o.counters.dropped;
  ReportZpd(0x00200020);
  ReportZpd(0x00200060);
  ReportZpd(0x00200020);  // again: moves behind the other
  ASSERT_EQ(o.open.size(), 2u);
  EXPECT_EQ(o.open[0].address, 0x00200060u);
  EXPECT_EQ(o.open[1].address, 0x00200020u);
  EXPECT_EQ(o.counters.replaced - replaced, 1u);
  // Seven more BEGINs, 0x002000A0 to 0x00200220, join the two already open. The ninth exceeds the
  // limit of eight and pushes out the front of the list, which is 0x00200060 because the repeated
  // BEGIN moved behind it.
  for (uint32_t k = 2; k < 9; ++k) ReportZpd(0x00200020 + 0x40 * k);
  ASSERT_EQ(o.open.size(), 8u);
  EXPECT_EQ(o.counters.dropped - dropped, 1u);
  EXPECT_EQ(o.open[0].address, 0x00200020u) << "the oldest, 0x00200060, went";
  const std::string log = capture.Take();
  EXPECT_NE(log.find("[renderer] occlusion query: BEGIN 00200020 again before its END (open since frame 7): replaced\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[renderer] occlusion query: more than 8 brackets open: the oldest (BEGIN 00200060, frame 7) "
                     "dropped\n"),
            std::string::npos)
      << log;
  // Their END finds nothing.
  Mark(0x00200040);
  // This block's BEGIN was 0x00200060, the dropped one, so its END counts as a lone one.
  EXPECT_TRUE(ReportZpd(0x00200040));
  EXPECT_EQ(BlockCount(0x00200040), 0u);
  EXPECT_NE(capture.Take().find("[renderer] occlusion query: END 00200040 without its BEGIN: zero samples\n"),
            std::string::npos);
  // Also clears the shared list for the tests that follow.
  OcclusionFrameEnd(8);  // the rest are dropped at the swap
  EXPECT_TRUE(o.open.empty());
}

TEST(Occlusion, BracketOpenAtTheSwapIsDroppedAndItsLaterEndStoresZero) {
  ForgetAnswers();
  test_support::StderrCapture capture;
  OcclusionState& o = Occlusion();
  Renderer& r = TheRenderer();
  r.frame = 20;
  const uint64_t dropped = o.counters.dropped, alone = o.counters.endsWithoutBegin;
  const uint32_t block = 0x00300000;
  Mark(block);
  BeginCommandBuffer();
  ReportZpd(block + 0x20);
  ReportZpd(0x00300060);  // a second one open at the swap
  BeginOcclusionSegment(1, 1);
  Answer(0, 500);
  EndOcclusionQuery();
  Submit(SubmitSite::Submit);
  // The swap comes while the submission is still in flight. Dropping the bracket doesn't cancel
  // its query: the 500 samples still arrive, but no bracket refers to their segment any more.
  OcclusionFrameEnd(21);
  r.frame = 21;
  EXPECT_TRUE(o.open.empty());
  EXPECT_EQ(o.counters.dropped - dropped, 2u);
  EXPECT_TRUE(ReportZpd(block));
  CompleteAll();
  EXPECT_EQ(BlockCount(block), 0u) << "the counted samples were the dropped bracket's";
  EXPECT_EQ(o.counters.endsWithoutBegin - alone, 1u);
  const std::string log = capture.Take();
  // Two brackets were dropped but one line is written, naming the first and giving the total.
  EXPECT_EQ(Occurrences(log, "[renderer] occlusion query: BEGIN 00300020 (frame 20) still open at the swap: dropped (2 "
                             "in all)\n"),
            1u)
      << log;
}

TEST(Occlusion, The257thSegmentOfACommandBufferIsNotCountedAndWarnsOnceARun) {
  ForgetAnswers();
  test_support::StderrCapture capture;
  OcclusionState& o = Occlusion();
  const uint32_t block = 0x00400000;
  // The second round shows that the limit applies to each buffer afresh, with 256 segments and one
  // uncounted draw again, while the warning isn't repeated.
  for (int buffer = 0; buffer < 2; ++buffer) {
    const uint64_t over = o.counters.overQueries;
    BeginCommandBuffer();
    ReportZpd(block + 0x20);
    for (uint32_t k = 0; k < 257; ++k) {
      // The factor alternates between 1/1 and 1/2. One host sample gives one guest sample either
      // way, as a half is raised to 1, so the block's count equals the number of segments.
      BeginOcclusionSegment(1, 1 + (k & 1));  // every draw another factor: a segment each
      if (k < 256) Answer(k, 1);
    }
    EXPECT_EQ(o.counters.overQueries - over, 1u);
    EXPECT_EQ(Slots().slots[Slots().current].occlusionSegments.size(), 256u);
    ReportZpd(block);
    Submit(SubmitSite::Submit);
    CompleteAll();
    EXPECT_EQ(BlockCount(block), 256u) << "each of 256 segments one sample";
  }
  EXPECT_EQ(Occurrences(capture.Take(), "[renderer] occlusion query: 256 segments in one command buffer: draws past "
                                        "them aren't counted\n"),
            1u);
}

TEST(Occlusion, ResultsNotAvailableOrAFailedReadCountZero) {
  ForgetAnswers();
  OcclusionState& o = Occlusion();
  const uint64_t notAvailable = o.notAvailable.load();
  const uint32_t block = 0x00500000;
  // With VK_NOT_READY only query 1 is missing, so the block gets query 0's 100. With the failed
  // read both are missing and it gets 0. That makes 1 + 2 = 3 results not available.
  for (const VkResult read : {VK_NOT_READY, VK_ERROR_DEVICE_LOST}) {
    BeginCommandBuffer();
    ReportZpd(block + 0x20);
    BeginOcclusionSegment(1, 1);
    // Another factor than the segment before, so that the buffer has two queries.
    BeginOcclusionSegment(2, 1);
    Answer(0, 100);  // query 1 never answers; with the failed read neither does 0
    {
      std::lock_guard lock(TheDevice().mutex);
      TheDevice().queryReadResult = read;
    }
    ReportZpd(block);
    Submit(SubmitSite::Submit);
    CompleteAll();
    EXPECT_EQ(BlockCount(block), read == VK_NOT_READY ? 100u : 0u);
  }
  EXPECT_EQ(o.notAvailable.load() - notAvailable, 3u);
  // Puts the read result back to success, which the shared device would otherwise keep failing
  // with.
  ForgetAnswers();
}

// Segment results live in a ring indexed by segment number modulo its size. 5000 segments in 4096
// places overwrite the first 904, which are counted as lost and add nothing. The second case sums
// to 10 x 0x200000 = 20971520, above the cap of 0x1000000 = 16777216.
TEST(Occlusion, ABracketOf5000SegmentsLosesTheFirst904AndTheCountIsCapped) {
  Renderer& r = TheRenderer();
  OcclusionState& o = Occlusion();
  struct Case {
    uint64_t first, end, samplesEach;
    uint64_t lost;
    uint32_t count;
  } cases[] = {
      {1'000'001, 1'005'001, 1, 904, 4096},
      {2'000'001, 2'000'011, 0x200000, 0, 0x1000000},  // 10 x 2M capped at 16M
  };
  for (const Case& c : cases) {
    for (uint64_t seg = c.first; seg < c.end; ++seg)
      r.segmentResults[seg % kOcclusionSegmentRing] = {seg, c.samplesEach, c.samplesEach};
    const uint32_t block = 0x00600000;
    Mark(block);
    // The segment range excludes its end, so c.end - c.first segments are summed.
    const ZpdEnd end{block, c.first, c.end, 3, 0};
    // Store is called directly here, without a submission, so the test itself takes the slot lock
    // that guards against the GPU-done thread.
    std::lock_guard lock(Slots().slotMutex);
    const uint64_t lost = o.stores.lost;
    end.Store();
    EXPECT_EQ(o.stores.lost - lost, c.lost);
    EXPECT_EQ(BlockCount(block), c.count);
  }
}

TEST(Occlusion, LatestCountsAreListedByAddressAndTheMapEmptiesPast64) {
  OcclusionState& o = Occlusion();
  {
    std::lock_guard lock(o.zpdMutex);
    // Earlier tests stored counts too, and the first line expected below is the one for an empty
    // map.
    o.latest.clear();
  }
  test_support::StderrCapture capture;
  LogZpdCounts("build/front_check.ppm");
  EXPECT_EQ(capture.Take(), "[zpd] build/front_check.ppm: latest END counts: none yet\n");
  Renderer& r = TheRenderer();
  r.segmentResults[77] = {77, 40000, 40000};
  r.segmentResults[78] = {78, 10000, 10000};
  {
    std::lock_guard lock(Slots().slotMutex);
    // The higher address is stored first, so the listing below can only come out right if it is
    // ordered by address and not by time.
    ZpdEnd{0x00700040, 77, 78, 5, 0}.Store();
    ZpdEnd{0x00700000, 78, 79, 6, 0}.Store();
  }
  LogZpdCounts("shot.png");
  EXPECT_EQ(capture.Take(), "[zpd] shot.png: latest END counts: 00700000 10000 (frame 6) 00700040 40000 (frame 5)\n");
  std::lock_guard slots(Slots().slotMutex);
  // 62 more addresses join the two above to make 64. Their ranges are empty, and a count of zero
  // is listed like any other.
  for (uint32_t k = 2; k < 64; ++k) ZpdEnd{0x00700000 + 0x40 * k, 0, 0, 9, 0}.Store();
  {
    // Held only for the check, because the Store calls after it change the same map.
    std::lock_guard lock(o.zpdMutex);
    EXPECT_EQ(o.latest.size(), 64u);
  }
  ZpdEnd{0x00700000, 0, 0, 10, 0}.Store();  // one already there: kept
  ZpdEnd{0x00800000, 0, 0, 10, 0}.Store();  // a 65th: the map starts again
  std::lock_guard lock(o.zpdMutex);
  ASSERT_EQ(o.latest.size(), 1u);
  EXPECT_EQ(o.latest.begin()->first, 0x00800000u);
}

TEST(Occlusion, EveryHundredAndTwentiethFrameSummarisesTheGrowth) {
  test_support::StderrCapture capture;
  OcclusionFrameEnd(239);
  EXPECT_EQ(capture.Take().find("[zpd] per frame"), std::string::npos);
  // Frame 240 writes a summary and thereby starts a new interval, so what earlier tests counted
  // doesn't enter the averages at frame 360.
  OcclusionFrameEnd(240);
  const uint64_t reports = Occlusion().counters.reports;
  OcclusionState& o = Occlusion();
  // Only four addresses take turns, so from the fifth BEGIN on each replaces an open one and the
  // limit of eight is never reached. Over 120 frames, 240 reports average 2.0 and the 60 counted
  // draws 0.5.
  for (int k = 0; k < 240; ++k) ReportZpd(0x00900020 + 0x40 * (k % 4));  // 240 BEGINs (replacing)
  DrawCounts().counted += 60;
  // Throws away the output so far, the replacement warning among it, so that the next Take holds
  // only what the frame's end writes.
  capture.Take();
  OcclusionFrameEnd(360);
  EXPECT_EQ(o.counters.reports - reports, 240u);
  // After the swap's line about the four brackets still open.
  const std::string line = capture.Take();
  // The leading newline requires another line before the summary. The store times are zero because
  // no END came in this interval.
  EXPECT_NE(line.find("\n[zpd] per frame: 2.0 ZPDs, 0.0 ENDs (0.0 with samples), 0.5 counted draws in 0.0 segments | CP "
                       "-> store 0.00 ms avg, 0.00 ms max | totals: "),
            std::string::npos)
      << line;
}

}  // namespace
}  // namespace gpu::renderer
