// The frame end's diagnostics: the draw-match comparison and its lines, the 120-frame summary
// lines from known counters, the upload summary line, the draw log's start and the pass
// profile's lines from known timestamps; on lavapipe the frame end itself with its switches
// set (which summaries frame 120 prints and frame 121 doesn't, the profiled frame).

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "gpu/renderer/draw_match_frames.h"
#include "gpu/renderer/frame_logs.h"
#include "gpu/renderer/frame_summaries.h"
#include "gpu/renderer/options.h"
#include "gpu/renderer/passes.h"
#include "gpu/renderer/untiled_area.h"
#include "tests/gpu/renderer_harness.h"
#include "tests/gpu/vulkan_harness.h"
#include "tests/support/stderr_capture.h"

namespace gpu::renderer {
namespace {

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

DrawMatchRecord Record(uint64_t identity, uint64_t vs = 1, uint64_t ps = 1, uint64_t fetches = 1,
                       std::vector<UsedConstant> constants = {}, bool relative = false) {
  DrawMatchRecord r;
  r.identity = identity;
  r.vertexConstants = vs;
  r.pixelConstants = ps;
  r.vertexFetches = fetches;
  r.relative = relative;
  r.constants = std::move(constants);
  return r;
}

const float kNoC26[4] = {};

TEST(DrawMatchComparison, AFrameWithNoDrawsPrintsZeroEverywhere) {
  const DrawMatchComparison c = CompareDrawMatch({Record(7)}, {});
  EXPECT_EQ(DrawMatchLines(3, c, false, kNoC26),
            "[drawmatch] frame 3 VS constants changed most: | c26 -\n"
            "[drawmatch] frame 3: 0 draws (previous 1), 0 identities | matched unique 0.0%, repeated identities "
            "matched in order 0.0% (identity count changed: 0.0%), unmatched 0.0% | of the matched: constants "
            "unchanged 0.0%, VS constants changed 0.0%, PS only 0.0%, vertex buffer moved 0.0%; relative-constant "
            "(palette) VS 0, 0 changed\n");
}

TEST(DrawMatchComparison, AnIdentityDrawnTwiceThenThreeTimesMatchesTwoPairsInOrder) {
  // The previous frame's two draws of identity 5 pair with the first two of the current three.
  const std::vector<DrawMatchRecord> previous = {Record(5, 10), Record(5, 11), Record(9, 1, 1, 1)};
  const std::vector<DrawMatchRecord> current = {Record(5, 10), Record(5, 12), Record(5, 10), Record(9, 1, 2, 3)};
  const DrawMatchComparison c = CompareDrawMatch(previous, current);
  EXPECT_EQ(c.identities, 2u);
  EXPECT_EQ(c.matchedRepeated, 2u);
  EXPECT_EQ(c.matchedUnique, 1u);
  EXPECT_EQ(c.unmatched, 1u);
  EXPECT_EQ(c.countChanged, 3u);
  EXPECT_EQ(c.unchanged, 1u);               // 10 against 10
  EXPECT_EQ(c.vertexConstantsChanged, 1u);  // 11 against 12
  EXPECT_EQ(c.pixelOnly, 1u);               // identity 9's pixel constants
  EXPECT_EQ(c.vertexBufferMoved, 1u);
}

TEST(DrawMatchComparison, ConstantsAreComparedByEntryAndRankedByChanges) {
  const float inf = std::numeric_limits<float>::infinity();
  const auto constant = [](uint16_t n, float x) { return UsedConstant{n, {x, 0, 0, 1}}; };
  const std::vector<DrawMatchRecord> previous = {
      Record(1, 1, 1, 1, {constant(4, 1), constant(26, 2)}), Record(2, 1, 1, 1, {constant(4, 1), constant(26, 2)}),
      Record(3, 1, 1, 1, {constant(4, 1)}), Record(4, 8, 1, 1, {}, true)};
  const std::vector<DrawMatchRecord> current = {
      Record(1, 2, 1, 1, {constant(4, 1.5f), constant(26, inf)}),
      Record(2, 2, 1, 1, {constant(4, 3), constant(26, 2)}),
      Record(3, 2, 1, 1, {constant(4, 9), constant(5, 1)}),  // another length: not compared
      Record(4, 9, 1, 1, {}, true)};
  const DrawMatchComparison c = CompareDrawMatch(previous, current);
  EXPECT_EQ(c.palette, 1u);
  EXPECT_EQ(c.paletteChanged, 1u);
  const float c26[4] = {0.5f, -2, 1e7f, 1};
  const std::string lines = DrawMatchLines(8, c, true, c26);
  // c4 changed twice by at most 2; c26 once, by a difference that isn't finite.
  EXPECT_EQ(lines.substr(0, lines.find('\n') + 1),
            "[drawmatch] frame 8 VS constants changed most: c4 2/2 (max 2) c26 1/2 (max 0) | c26 0.5,-2,1e+07,1\n");
  EXPECT_NE(lines.find("relative-constant (palette) VS 1, 1 changed\n"), std::string::npos) << lines;
}

TEST(SummaryLines, EachLineFromKnownCounters) {
  PassCounters base, now;
  base.lightAtPassEnd = 120;
  now.lightAtPassEnd = 120 + 240;
  now.lightAfterResolve = 60;
  now.fullAtCap = 3;
  now.vertexBarriers[0] = 12;
  now.vertexBarriers[1] = 24;
  now.vertexBarriers[2] = 36;
  now.splittingPass = 6;
  EXPECT_EQ(BarrierLine(2, base, now),
            "[barrier] level 2 per frame: 2.0 pass ends and 0.5 resolves narrowed, 0.03 full at the cap | vertex "
            "barriers 0.60 (vertex data 0.10, indices 0.20, a texture 0.30), 0.05 splitting a pass\n");

  ShadowResolveCounts sb, sn;
  sn.deferred = 240;
  sn.freshImages = 12;
  sn.pending = 2;
  sn.images = 3;
  EXPECT_EQ(ShadowLine(240, 1, true, sb, sn),
            "[shadow] on, per frame: 2.00 deferred, 0.10 fresh images (0.00 copies), runs 0.00 texture 0.00 guest "
            "0.00 vertex, 0.00 superseded, 0.00 dropped (CPU) | 2 pending, 3 images | verify: 0 resolves recorded, 0 "
            "texels compared (mod 2^32), 0 differ, max |depth - texel| 0 (all so far)\n");
  const struct {
    uint64_t frame;
    const char* mode;
  } alternating[] = {{120, "[shadow] alt: this window off, per frame"}, {240, "[shadow] alt: this window on, per frame"}};
  for (const auto& a : alternating) EXPECT_EQ(ShadowLine(a.frame, 2, false, sb, sn).rfind(a.mode, 0), 0u) << a.frame;

  UntiledAreaFigures ub, un;
  un.area.cut = 1200;
  un.area.resolvesReadPast = 4;
  un.passes.passes = 240;
  un.passes.pixels = 120000000;
  un.passes.bytes = 240000000;
  EXPECT_EQ(UntiledAreaLine(120, 1, ub, un),
            "[untiled-area] on per frame: 10.0 untiled draws cut to their viewport, 0.0 whole target (0.0 clipping "
            "off, 0.0 no viewport transform, 0.0 read past), 0.0 nothing inside; 0.00 pass restarts | 2.0 passes, "
            "1.00 Mpx, 2.0 MB loaded+stored; untiled 0.0 passes, 0.00 Mpx, 0.0 MB | 4 resolves read past (total)\n");
  // Alternating: on in the windows whose (frame - 1) / 120 is odd.
  EXPECT_EQ(UntiledAreaLine(240, 2, ub, un).rfind("[untiled-area] on per frame", 0), 0u);
  EXPECT_EQ(UntiledAreaLine(360, 2, ub, un).rfind("[untiled-area] off per frame", 0), 0u);

  CacheFigures cb, cn;
  cn.textures.lookups = 1200;
  cn.textures.kept = 600;
  cn.textures.keptAfterWrite = 150;
  cn.shaderLoads = 240;
  cn.shadersByAddress = 180;
  cn.shaderBytesCompared = 4096;
  cn.shaderMismatches = 1;
  EXPECT_EQ(CpCacheLine(cb, cn),
            "[cpcache] textures: 10 lookups/frame, 50.0% kept (25.0% of them checked after a write, 0.0% by hash), "
            "0.0% stale, 0.0% not keepable | shaders: 2 loads/frame, 75.0% found by address (4 KB compared) | "
            "mismatches: 0 textures, 1 shaders (0 texture checks raced a write)\n");
  // No lookups in the window: every share is 0.
  EXPECT_NE(CpCacheLine(cn, cn).find("0 lookups/frame, 0.0% kept (0.0% of them"), std::string::npos);
}

TEST(SummaryLines, TheUploadSummaryNamesPathsAndWritersInNameOrder) {
  const std::map<std::string, uint32_t> paths = {{"untile", 3}, {"direct", 2}};
  const std::map<std::string, uint32_t> writers = {{"resolve", 1}, {"cpu", 4}};
  UploadFrameCounts counts;
  counts.uploads = 5;
  counts.bytes = 10 * 1024 + 1000;
  counts.endingPass = 1;
  counts.resolves = 2;
  counts.fusedResolves = 1;
  counts.paths = &paths;
  counts.writers = &writers;
  EXPECT_EQ(UploadSummaryLine(100, counts),
            "[upload] frame 100 summary: 5 uploads (10 KB, 1 ending a pass) | paths: direct 2 untile 3 | writers: cpu "
            "4, resolve 1, | resolves 2 (1 fused)\n");
}

TEST(FrameLogs, TheDrawLogStartsOnceAtItsSecondsAfterTheFirstFrameEnd) {
  const struct {
    double startS;
    std::vector<int64_t> frameEndsNs;
    int loggedIndex;  // -1: none
  } cases[] = {
      {-1, {0, 5000000000}, -1},
      {0, {7, 8}, 0},
      {2, {1000000000, 2000000000, 2999999999, 3000000000, 4000000000}, 3},
  };
  for (const auto& c : cases) {
    DrawLogState log;
    log.startS = c.startS;
    int logged = -1;
    for (size_t k = 0; k < c.frameEndsNs.size(); ++k) {
      const std::string line = DrawLogAtFrameEnd(log, k + 1, c.frameEndsNs[k]);
      EXPECT_EQ(log.thisFrame, !line.empty());
      if (line.empty()) continue;
      EXPECT_EQ(logged, -1) << "logged twice";
      EXPECT_EQ(line, "[draws] frame " + std::to_string(k + 1) + "\n");
      logged = static_cast<int>(k);
    }
    EXPECT_EQ(logged, c.loggedIndex) << c.startS;
  }
}

TEST(FrameLogs, ProfileLinesFromTheTimestamps) {
  std::vector<PassProfileEntry> entries(3);
  entries[0].description = "area 8x8@0,0 C0[b0 f0 p320]";
  entries[0].draws = 2;
  entries[1].description = "second";
  entries[1].resolves = 1;
  entries[1].submissions = 2;
  entries[1].syncedKb = 12;
  entries[2].description = "never ended";
  // Ticks of 2 ns: 10 us, then 3 us after it for 5 us; the third pass's end wasn't written.
  const std::vector<uint64_t> t = {1000, 6000, 7500, 10000, 11000, 0};
  EXPECT_EQ(ProfileLines(500, entries, t, 2.0),
            "[profile] frame 500: 3 passes\n"
            "[profile]     10.0 us     2 draws  (+    0.0 us before: 0 resolves, 0 uploads, 0 submits, 0 KB synced)  "
            "area 8x8@0,0 C0[b0 f0 p320]\n"
            "[profile]      5.0 us     0 draws  (+    3.0 us before: 1 resolves, 0 uploads, 2 submits, 12 KB synced)  "
            "second\n"
            "[profile]      0.0 us     0 draws  (+    2.0 us before: 0 resolves, 0 uploads, 0 submits, 0 KB synced)  "
            "never ended\n"
            "[profile] total 15.0 us in passes, 5.0 us between them\n");
}

// The frame end on lavapipe; the entry's environment turns on the barrier, untiled-area and
// cache summaries, the pass profile at frame 500 and the draw log at once.
class FrameEndDiagnostics : public testing::Test {
 protected:
  void SetUp() override {
    vk_harness::RequireDevice();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(renderer_harness::BringUp());
  }
  static std::string EndFrames(uint64_t first, uint64_t last) {
    test_support::StderrCapture capture;
    renderer_harness::OnCommandProcessor([&] {
      for (uint64_t f = first; f <= last; ++f) EndFrame(f);
    });
    return capture.Take();
  }
};

TEST_F(FrameEndDiagnostics, SummariesAtFrame120ProfileAfterFrame500AndTheDrawLogOnce) {
  const std::string first = EndFrames(1, 119);
  EXPECT_EQ(Occurrences(first, "[draws] frame "), 1u) << first;
  EXPECT_NE(first.find("[draws] frame 1\n"), std::string::npos) << first;
  EXPECT_EQ(first.find("[barrier] level"), std::string::npos);
  const std::string at120 = EndFrames(120, 120);
  EXPECT_NE(at120.find("[barrier] level 2 per frame:"), std::string::npos) << at120;
  EXPECT_NE(at120.find("[untiled-area] on per frame:"), std::string::npos) << at120;
  EXPECT_NE(at120.find("[cpcache] textures:"), std::string::npos) << at120;
  // Nothing deferred and not alternating: no shadow line.
  EXPECT_EQ(at120.find("[shadow]"), std::string::npos) << at120;
  // The barrier line comes before the cache line.
  EXPECT_LT(at120.find("[barrier]"), at120.find("[cpcache]"));
  EXPECT_EQ(EndFrames(121, 121), "");

  EXPECT_EQ(EndFrames(122, 499).find("[profile]"), std::string::npos);
  EXPECT_FALSE(TheProfile().recording);
  EXPECT_EQ(EndFrames(500, 500).find("[profile]"), std::string::npos);
  EXPECT_TRUE(TheProfile().recording);
  const std::string printed = EndFrames(501, 501);
  EXPECT_NE(printed.find("[profile] frame 500: 0 passes\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("[profile] total 0.0 us in passes, 0.0 us between them\n"), std::string::npos) << printed;
  EXPECT_FALSE(TheProfile().recording);
  EXPECT_EQ(EndFrames(502, 502).find("[profile]"), std::string::npos);
}

}  // namespace
}  // namespace gpu::renderer
