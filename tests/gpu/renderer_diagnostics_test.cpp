// The frame end's diagnostics: the draw-match comparison and its lines, the 120-frame summary
// lines from known counters, the upload summary line, the draw log's start and the pass
// profile's lines from known timestamps; on lavapipe the frame end itself with its switches
// set (which summaries frame 120 prints and frame 121 doesn't, the profiled frame).

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "gpu/renderer/draw_diagnostics.h"
#include "gpu/renderer/draw_match_frames.h"
#include "gpu/renderer/edge_bars.h"
#include "gpu/renderer/edram_targets.h"
#include "gpu/renderer/frame_logs.h"
#include "gpu/renderer/frame_summaries.h"
#include "gpu/renderer/occlusion.h"
#include "gpu/renderer/options.h"
#include "gpu/renderer/shader_cache.h"
#include "gpu/renderer/passes.h"
#include "gpu/renderer/untiled_area.h"
#include "gpu/renderer/upload_log.h"
#include "tests/gpu/renderer_harness.h"
#include "tests/gpu/vulkan_harness.h"
#include "tests/support/log_text.h"
#include "tests/support/stderr_capture.h"

namespace gpu::renderer {
namespace {

using test_support::Occurrences;

// The defaults give two records of one identity equal hashes, so they compare as unchanged and a
// case spells out just the hash it wants to differ. The positional order is identity, vertex
// constants, pixel constants, vertex fetches, the constant list and the relative flag.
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

// Stands in for the c26 values where the flag before it is false; the line then prints "c26 -" and
// not four zeros.
const float kNoC26[4] = {};

TEST(DrawMatchComparison, AFrameWithNoDrawsPrintsZeroEverywhere) {
  // One previous draw and no current ones leave the percentages with nothing to divide by. They
  // have to print as 0.0%, not as nan.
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
  // The third draw of identity 5 has no partner left, which makes it the one unmatched draw.
  // Identity 9 occurs once in both frames and differs in its pixel constants (1 to 2) and its
  // fetches (1 to 3).
  const std::vector<DrawMatchRecord> current = {Record(5, 10), Record(5, 12), Record(5, 10), Record(9, 1, 2, 3)};
  const DrawMatchComparison c = CompareDrawMatch(previous, current);
  EXPECT_EQ(c.identities, 2u);
  EXPECT_EQ(c.matchedRepeated, 2u);
  EXPECT_EQ(c.matchedUnique, 1u);
  EXPECT_EQ(c.unmatched, 1u);
  // Counts current draws, not identities: identity 5 went from two draws to three, and its three
  // current draws are counted.
  EXPECT_EQ(c.countChanged, 3u);
  EXPECT_EQ(c.unchanged, 1u);               // 10 against 10
  EXPECT_EQ(c.vertexConstantsChanged, 1u);  // 11 against 12
  EXPECT_EQ(c.pixelOnly, 1u);               // identity 9's pixel constants
  // The moved vertex buffer is counted beside the constant classes, not instead of them: identity
  // 9's single draw is in pixelOnly and here too.
  EXPECT_EQ(c.vertexBufferMoved, 1u);
}

TEST(DrawMatchComparison, ConstantsAreComparedByEntryAndRankedByChanges) {
  const float inf = std::numeric_limits<float>::infinity();
  // Only x varies between cases, so an entry's change is simply the difference of the two x
  // values.
  const auto constant = [](uint16_t n, float x) { return UsedConstant{n, {x, 0, 0, 1}}; };
  const std::vector<DrawMatchRecord> previous = {
      Record(1, 1, 1, 1, {constant(4, 1), constant(26, 2)}), Record(2, 1, 1, 1, {constant(4, 1), constant(26, 2)}),
      Record(3, 1, 1, 1, {constant(4, 1)}), Record(4, 8, 1, 1, {}, true)};
  // For c4 the differences are 0.5 (1 to 1.5) and 2 (1 to 3), which gives 2/2 with a maximum of 2.
  // For c26 the step from 2 to infinity counts as a change but stays out of the maximum, and 2 to
  // 2 is none, which gives 1/2 and 0. Had identity 3's lists been compared, c4 would show a
  // maximum of 8. The vertex hashes differ as well, 1 against 2.
  const std::vector<DrawMatchRecord> current = {
      Record(1, 2, 1, 1, {constant(4, 1.5f), constant(26, inf)}),
      Record(2, 2, 1, 1, {constant(4, 3), constant(26, 2)}),
      Record(3, 2, 1, 1, {constant(4, 9), constant(5, 1)}),  // another length: not compared
      Record(4, 9, 1, 1, {}, true)};
  const DrawMatchComparison c = CompareDrawMatch(previous, current);
  // Identity 4 is the only record with the relative flag. Its hash goes from 8 to 9 and it carries
  // no constant list, so it appears in the palette counts and not in the ranking.
  EXPECT_EQ(c.palette, 1u);
  EXPECT_EQ(c.paletteChanged, 1u);
  // Mixes a fraction, a negative whole number and a large value to pin the short number format:
  // 1e7 prints as 1e+07.
  const float c26[4] = {0.5f, -2, 1e7f, 1};
  const std::string lines = DrawMatchLines(8, c, true, c26);
  // c4 changed twice by at most 2; c26 once, by a difference that isn't finite.
  EXPECT_EQ(lines.substr(0, lines.find('\n') + 1),
            "[drawmatch] frame 8 VS constants changed most: c4 2/2 (max 2) c26 1/2 (max 0) | c26 0.5,-2,1e+07,1\n");
  EXPECT_NE(lines.find("relative-constant (palette) VS 1, 1 changed\n"), std::string::npos) << lines;
}

TEST(SummaryLines, EachLineFromKnownCounters) {
  PassCounters base, now;
  // A nonzero base shows that the line prints the difference over the window: (360 - 120) / 120
  // frames = 2.0.
  base.lightAtPassEnd = 120;
  now.lightAtPassEnd = 120 + 240;
  now.lightAfterResolve = 60;
  // 3 / 120 is 0.025, which needs the two decimals and prints as 0.03.
  now.fullAtCap = 3;
  // The three kinds are printed one by one and as a sum: 12, 24 and 36 over 120 frames are 0.10,
  // 0.20 and 0.30, together 0.60.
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
  // Pending and images are states, not rates, so they print as 2 and 3, while 240 deferred become
  // 2.00 a frame.
  sn.pending = 2;
  sn.images = 3;
  EXPECT_EQ(ShadowLine(240, 1, true, sb, sn),
            "[shadow] on, per frame: 2.00 deferred, 0.10 fresh images (0.00 copies), runs 0.00 texture 0.00 guest "
            "0.00 vertex, 0.00 superseded, 0.00 dropped (CPU) | 2 pending, 3 images | verify: 0 resolves recorded, 0 "
            "texels compared (mod 2^32), 0 differ, max |depth - texel| 0 (all so far)\n");
  // Mode 2 alternates by window, and the frame number passed is the window's last: (120 - 1) / 120
  // is 0, off, and (240 - 1) / 120 is 1, on.
  const struct {
    uint64_t frame;
    const char* mode;
  } alternating[] = {{120, "[shadow] alt: this window off, per frame"}, {240, "[shadow] alt: this window on, per frame"}};
  // rfind with position 0 can match only at the start, so this tests the line's beginning without
  // searching the rest.
  for (const auto& a : alternating) EXPECT_EQ(ShadowLine(a.frame, 2, false, sb, sn).rfind(a.mode, 0), 0u) << a.frame;

  UntiledAreaFigures ub, un;
  // 1200 cut draws over 120 frames print as 10.0, while the 4 resolves read past are a total and
  // aren't divided.
  un.area.cut = 1200;
  un.area.resolvesReadPast = 4;
  un.passes.passes = 240;
  // 120,000,000 pixels over 120 frames make 1.00 Mpx, and the 240,000,000 bytes make 2.0 MB: both
  // units are millions, not powers of two.
  un.passes.pixels = 120000000;
  un.passes.bytes = 240000000;
  EXPECT_EQ(UntiledAreaLine(120, 1, ub, un),
            "[untiled-area] on per frame: 10.0 untiled draws cut to their viewport, 0.0 whole target (0.0 clipping "
            "off, 0.0 no viewport transform, 0.0 read past), 0.0 nothing inside; 0.00 pass restarts | 2.0 passes, "
            "1.00 Mpx, 2.0 MB loaded+stored; untiled 0.0 passes, 0.00 Mpx, 0.0 MB | 4 resolves read past (total)\n");
  // Alternating: on in the windows whose (frame - 1) / 120 is odd.
  EXPECT_EQ(UntiledAreaLine(240, 2, ub, un).rfind("[untiled-area] on per frame", 0), 0u);
  // (360 - 1) / 120 is 2, an even window.
  EXPECT_EQ(UntiledAreaLine(360, 2, ub, un).rfind("[untiled-area] off per frame", 0), 0u);

  CacheFigures cb, cn;
  // The shares have different denominators. Kept is a share of the lookups, 600 / 1200 = 50%;
  // checked after a write is a share of the kept ones, 150 / 600 = 25%; found by address is a
  // share of the shader loads, 180 / 240 = 75%. The compared bytes and the mismatches aren't
  // divided by the frames.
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
  // Written out of order on purpose: std::map iterates by key, so "direct" prints before "untile"
  // and "cpu" before "resolve".
  const std::map<std::string, uint32_t> paths = {{"untile", 3}, {"direct", 2}};
  const std::map<std::string, uint32_t> writers = {{"resolve", 1}, {"cpu", 4}};
  UploadFrameCounts counts;
  counts.uploads = 5;
  // 11240 bytes are 10.98 KB and print as 10: the size is cut to whole KB, not rounded.
  counts.bytes = 10 * 1024 + 1000;
  counts.endingPass = 1;
  counts.resolves = 2;
  counts.fusedResolves = 1;
  // The counts hold pointers to the maps, so the maps have to live until the line has been built.
  counts.paths = &paths;
  counts.writers = &writers;
  // The two lists are punctuated differently: paths are parted by spaces, while each writer is
  // followed by a comma, the last one included.
  EXPECT_EQ(UploadSummaryLine(100, counts),
            "[upload] frame 100 summary: 5 uploads (10 KB, 1 ending a pass) | paths: direct 2 untile 3 | writers: cpu "
            "4, resolve 1, | resolves 2 (1 fused)\n");
}

// DFMNW_LOG_UPLOADS as the frame end reads it: one number logs that frame, two its range.
TEST(SummaryLines, TheUploadLogWindowFromItsSwitch) {
  const struct {
    const char* text;
    std::vector<uint64_t> logged;  // of frames 98-104
  } cases[] = {{"100", {100}}, {"100,102", {100, 101, 102}}};
  for (const auto& c : cases) {
    const char* text = c.text;
    // The lookup answers for this one switch and returns null for the others, so the process's
    // real environment can't affect the case.
    const Options o =
        ReadOptionsFrom([&](const char* name) { return std::strcmp(name, "DFMNW_LOG_UPLOADS") == 0 ? text : nullptr; },
                        8, 0xFFFFFFFFu, 0, nullptr);
    ASSERT_TRUE(o.logUploads) << c.text;
    UploadLog log;
    log.first = o.logUploadsFirst;
    log.last = o.logUploadsLast;
    std::vector<uint64_t> logged;
    // Starts before and ends after both ranges, so a window that opens early or closes late shows
    // up as an extra frame.
    for (uint64_t frame = 98; frame <= 104; ++frame) {
      // The window has to be set for the frame before logging is read, since the flag is worked
      // out from the frame number.
      SetUploadLogWindow(log, frame);
      if (log.logging) logged.push_back(frame);
    }
    EXPECT_EQ(logged, c.logged) << c.text;
  }
}

TEST(FrameLogs, TheDrawLogStartsOnceAtItsSecondsAfterTheFirstFrameEnd) {
  // A negative start never logs, and 0 logs at the first frame end. With 2 seconds, time counts
  // from the first frame end at 1 s: 2999999999 ns is one nanosecond short, 3 s is the first that
  // qualifies (index 3), and 4 s must not log again.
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
      // The flag is true only for the frame whose line was just printed, and has to drop again at
      // the next frame end.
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
  // The strings and counters are printed as given; only the times are worked out. Each entry uses
  // two timestamps, its start at 2k and its end at 2k + 1.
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

// A register file of the draw's registers, all zero but what a case sets.
struct Registers {
  // Indexed by register number, so the size has to exceed the highest one a case touches; here
  // that is 0x4800 + 191.
  std::vector<uint32_t> v = std::vector<uint32_t>(0x4A00, 0);
  const uint32_t* data() const { return v.data(); }
};

TEST(DrawDiagnostics, TilesPrintsOnceAHashAndAtMost60Lines) {
  TilesLog log;
  Registers r;
  // The pitch is in the low bits and the sample setting from bit 16.
  r.v[0x2000] = 1u << 16 | 320;
  // Both offsets are 15-bit two's complement: 0x8000 - 16 = 0x7FF0 reads as -16, and 0x7FFF - 31 =
  // 0x7FE0 as -32. Without sign extension they would print as large positive numbers.
  r.v[0x2080] = (0x8000u - 16) | (0x7FFFu - 31) << 16;  // window offset (-16, -32)
  // The top bit prints as offDis 1 and must not leak into y; x = 4 is in the low half and y = 8 in
  // the high half.
  r.v[0x2081] = 0x80000000u | 8u << 16 | 4u;
  r.v[0x2082] = 720u << 16 | 1280u;
  r.v[0x200F] = 720u << 16 | 1280u;
  r.v[0x2205] = 0x10000;
  r.v[0x2001] = 0x00020040;
  // Viewport values are kept as the bit patterns of floats; the line prints the offset first and
  // then the scale, "360.5+-360.0".
  r.v[0x2111] = std::bit_cast<uint32_t>(-360.0f);
  r.v[0x2112] = std::bit_cast<uint32_t>(360.5f);
  EXPECT_EQ(TilesLine(log, r.data(), 7, 320),
            "[tiles] draw 7: msaa 1 pitch 320 wo (-16,-32) woEn 1 | window scissor (4,8)-(1280,720) offDis 1 | screen "
            "scissor (0,0)-(1280,720) | color 00020040 depth 00000000 vp y 360.5+-360.0\n");
  EXPECT_EQ(TilesLine(log, r.data(), 8, 320), "") << "the same registers again";
  // Starts at 1 for the line already printed above. The loop adds 60 new hashes, 61 in total, so
  // the last one has to be held back by the limit.
  uint32_t printed = 1;
  for (uint32_t k = 1; k <= 60; ++k) {
    r.v[0x2080] = k;  // a new hash each draw
    printed += TilesLine(log, r.data(), 8 + k, 320).empty() ? 0 : 1;
  }
  EXPECT_EQ(printed, kMostTilesLines);
}

// A shader pair with its GLSL; the vertex shader fetches from constants `fetches`.
struct Pair {
  Shader vs, ps;
  // Sets just the fields these tests read. The key names the shader in the log lines and the
  // dumped files, and the GLSL is what gets dumped.
  Pair(uint64_t vsKey, uint64_t psKey, std::initializer_list<uint32_t> fetches) {
    vs.key = vsKey;
    vs.translation.glsl = "#version 460\n// vertex\n";
    // One bit per fetch constant, 32 to a word: constant 95 is bit 31 of word 2.
    for (uint32_t i : fetches) vs.translation.vertexFetchSlots[i / 32] |= 1u << (i % 32);
    ps.type = 1;
    ps.key = psKey;
    ps.translation.glsl = "#version 460\n// pixel\n";
    // Only slot 3 is marked as sampled, so registers of other texture slots must not show in a
    // line or change an identity.
    ps.translation.textures2D = 1u << 3;
  }
};

TEST(DrawDiagnostics, ATextureSampledByOnePairIsDumpedOnceWithItsMaskedVertexData) {
  const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / "texuse_once" / "build";
  // The folder is missing when the first use is noted, and its parent may be too, so the files
  // found later show that the log creates it.
  std::filesystem::remove_all(folder);
  TextureUseLog log;
  log.folder = folder.string();
  Pair pair(0xABCDEF0012345678ull, 0x1111, {2, 95});
  Registers r;
  // Constant 2: 21 dwords big-endian at 0x00100000; constant 95: 2 dwords whose base lies at
  // the top of the physical space.
  r.v[0x4800 + 4] = 0x00100003;
  // The dword count starts at bit 2 and the low two bits are the byte order: 21 x 4 + 2 = 86,
  // printed as 00000056. Mode 2 swaps the four bytes of each dword.
  r.v[0x4800 + 5] = 21u << 2 | 2u;
  // Masked to a dword address in physical space this is 0x1FFFFFFC, so the second dword, 4 bytes
  // on, has to wrap to 0.
  r.v[0x4800 + 190] = 0xFFFFFFFF;
  r.v[0x4800 + 191] = 2u << 2;
  std::vector<uint32_t> addresses;
  // Returns big-endian dwords, as guest memory holds them, and notes each address for the range
  // check below. For constant 2 the address 0x00100000 + 4j gives the value j once swapped back.
  const GuestDwordReader read = [&](uint32_t physical) {
    addresses.push_back(physical);
    const float value = static_cast<float>(physical & 0xFF) / 4.0f;  // the dword's index
    return __builtin_bswap32(std::bit_cast<uint32_t>(value));
  };
  std::string line;
  ASSERT_TRUE(NoteTextureUse(log, 0x0ABCD000, "2D 64x64 fmt 6", pair.vs, pair.ps, r.data(), read, line));
  std::string expected =
      "[texuse] 0ABCD000 (2D 64x64 fmt 6) sampled by vs abcdef0012345678 ps 0000000000001111; vertex fetch "
      "constants: [2: 00100003 00000056]\n[texuse]   v:";
  // A row holds 20 values, so the 21st dword of constant 2 starts a second row.
  for (int j = 0; j < 20; ++j) expected += fmt::format(" {:.3f}", j * 1.0);
  expected += "\n[texuse]   v: 20.000 [95: FFFFFFFF 00000008]\n[texuse]   v:";
  // The second constant's mode 0 reads the bytes as they lie.
  for (uint32_t a : {0x1FFFFFFCu, 0x00000000u})
    expected += fmt::format(" {:.3f}", std::bit_cast<float>(__builtin_bswap32(
                                           std::bit_cast<uint32_t>(static_cast<float>(a & 0xFF) / 4.0f))));
  EXPECT_EQ(line, expected + "\n");
  // 0x20000000 is the end of the physical space; an unmasked or unwrapped address would fail here.
  for (uint32_t a : addresses) EXPECT_LT(a, 0x20000000u);
  std::ifstream vsFile(folder / "texuse_vs_abcdef0012345678.glsl");
  std::stringstream text;
  text << vsFile.rdbuf();
  // The dumped text must begin with the shader's #version line, with nothing put before it.
  EXPECT_EQ(text.str().rfind("#version", 0), 0u) << text.str();
  EXPECT_TRUE(std::filesystem::exists(folder / "texuse_ps_0000000000001111.glsl"));
  // Many more draws of the pair: nothing more.
  for (int k = 0; k < 5; ++k)
    EXPECT_FALSE(NoteTextureUse(log, 0x0ABCD000, "2D", pair.vs, pair.ps, r.data(), read, line));
  // Shares the pixel shader and the texture with the first pair, yet its other vertex key makes it
  // a new pair to be logged.
  Pair other(0x2222, 0x1111, {});
  EXPECT_TRUE(NoteTextureUse(log, 0x0ABCD000, "2D", other.vs, other.ps, r.data(), read, line));
}

TEST(DrawDiagnostics, RepeatedDrawLinesFoldIntoACountBeforeTheNextDifferentLine) {
  Pair pair(0x10, 0x20, {});
  Registers r;
  r.v[0x2206] = 0x43F;
  // A texture slot takes six registers from 0x4801 on. The low 12 bits aren't part of the address,
  // so 0x1234567F prints as 12345000.
  r.v[0x4801 + 6 * 3] = 0x1234567F;  // slot 3, sampled
  r.v[0x4801 + 6 * 4] = 0x7654321F;  // slot 4, not sampled
  // Filled by position, so the values have to follow the order of the struct's fields: two fields
  // swapped there would still compile and print wrong figures.
  DrawLineValues d{1280, 720, 640, -360, 640.5f, 360.5f, 0, 0, 1280, 720, 0x10, 0x20, 0, 0};
  const std::string line = DrawLine(d, pair.ps, r.data());
  EXPECT_EQ(line, "1280x720 vp s(640.0,-360.0) o(640.5,360.5) sc(0,0)-(1280,720) vte43F vs_0000000000000010 "
                  "ps_0000000000000020 tex 3:12345000");
  DrawLineLog log;
  std::string printed;
  // The first call prints the line and the other nine only raise the count. A run's count comes
  // out when a different line arrives, so ten equal lines alone show no "more".
  for (int k = 0; k < 10; ++k) printed += FoldDrawLine(log, line);
  EXPECT_EQ(printed, "[draws] " + line + "\n");
  // The cover is part of the line's text, so the same draw with a cover no longer folds into the
  // run before it.
  d.coverKind = kEdgeBackdrop;
  d.coverCount = 2;
  const std::string covered = DrawLine(d, pair.ps, r.data());
  EXPECT_EQ(FoldDrawLine(log, covered), "[draws]   (x9 more)\n[draws] " + covered + "\n");
  EXPECT_NE(covered.find(" tex 3:12345000 +edge backdrop fill x2"), std::string::npos);
  // The two fills print their count, while the layer and the vignette are stretched and print
  // none.
  const struct {
    uint8_t kind;
    uint32_t count;
    const char* text;
  } covers[] = {{kEdgeBlackFrame, 4, " +edge black frame fill x4"}, {kEdgeRightBar, 1, " +edge bar fill x1"},
                {kEdgeLayer, 0, " +layer stretched"}, {kEdgeVignette, 0, " +vignette stretched"}};
  for (const auto& c : covers) {
    d.coverKind = c.kind;
    d.coverCount = c.count;
    const std::string l = DrawLine(d, pair.ps, r.data());
    EXPECT_EQ(l.substr(l.size() - std::strlen(c.text)), c.text);
  }
}

TEST(DrawDiagnostics, TheCountedDrawLineNamesItsSegmentAndTargets) {
  // This holds only if the test runs with the switch unset in its environment.
  EXPECT_FALSE(ZpdTraceOpen()) << "DFMNW_LOG_ZPD unset prints no counted-draw line";
  EdramTarget depth, colour;
  depth.base = 80;
  depth.pitch = 320;
  colour.base = 0;
  colour.pitch = 320;
  // Slots 0 to 3 are the colour targets and slot 4 is depth. Null slots are left out of the line,
  // so C2 follows C0 directly.
  EdramTarget* targets[5] = {&colour, nullptr, &colour, nullptr, &depth};
  CountedDrawValues d{12, 0xA, 0xB, 6, false, true, 5, 4, 1, targets, 0b100, 8, 16, 100, 50};
  EXPECT_EQ(CountedDrawLine(d), "f12 draw vs_000000000000000a ps_000000000000000b n6: new segment 4, x 4/1, D[b80 p320] "
                                "C0[b0 p320] C2[b0 p320] (pass's), scissor 100x50@8,16 (host px)");
  // With the queries used up the line says so in place of the segment, and a null depth slot
  // prints "no depth" rather than disappearing.
  d.queriesUsedUp = true;
  targets[4] = nullptr;
  EXPECT_NE(CountedDrawLine(d).find("n6: not counted (this command buffer's queries are used up), x 4/1, no depth C0"),
            std::string::npos);
}

TEST(DrawDiagnostics, TheDrawIdentityFollowsWhatTheDrawIsMadeOf) {
  Pair pair(0x10, 0x20, {1});
  Registers r;
  const uint64_t base = DrawIdentity(pair.vs, pair.ps, 4, 8, r.data());
  const struct {
    const char* what;
    uint32_t reg;
    uint32_t value;
    bool changes;
  } cases[] = {
      {"a sampled slot's base", 0x4801 + 6 * 3, 0x00010000, true},
      {"a sampled slot's low bits", 0x4801 + 6 * 3, 0x00000FFF, false},
      {"an unsampled slot's base", 0x4801 + 6 * 2, 0x00010000, false},
      {"the surface", 0x2000, 320, true},
      {"colour 0", 0x2001, 1, true},
      {"depth", 0x2002, 1, true},
  };
  for (const auto& c : cases) {
    // A fresh register file for each case, so exactly one register differs from the base draw.
    Registers changed;
    changed.v[c.reg] = c.value;
    EXPECT_EQ(DrawIdentity(pair.vs, pair.ps, 4, 8, changed.data()) != base, c.changes) << c.what;
  }
  EXPECT_NE(DrawIdentity(pair.vs, pair.ps, 5, 8, r.data()), base);
  EXPECT_NE(DrawIdentity(pair.vs, pair.ps, 4, 4, r.data()), base);
  // The vertex hash takes the used constants' addresses, not their endian bits.
  const uint64_t fetches = VertexFetchHash(pair.vs, r.data());
  // The pair fetches from constant 1, whose two registers start at 0x4800 + 2. The low two bits of
  // the first aren't part of the address, so 3 hashes like 0, while 0x1000 is a new address.
  r.v[0x4800 + 2] = 3;
  EXPECT_EQ(VertexFetchHash(pair.vs, r.data()), fetches);
  r.v[0x4800 + 2] = 0x1000;
  EXPECT_NE(VertexFetchHash(pair.vs, r.data()), fetches);
  r.v[0x4800 + 4] = 0x2000;  // constant 2 isn't used
  const uint64_t again = VertexFetchHash(pair.vs, r.data());
  r.v[0x4800 + 4] = 0;
  EXPECT_EQ(VertexFetchHash(pair.vs, r.data()), again);
  // Pins the mixing step with its 64-bit wraparound. Two zeros still give a nonzero result,
  // because the product of two odd numbers is odd.
  EXPECT_EQ(Combine(0, 0), 0x9E3779B97F4A7C15ull * 0x100000001B3ull);
}

// The frame end on lavapipe; the entry's environment turns on the barrier, untiled-area and
// cache summaries, the pass profile at frame 500 and the draw log at once.
class FrameEndDiagnostics : public testing::Test {
 protected:
  void SetUp() override {
    vk_harness::RequireDevice();
    // A fatal failure inside RequireDevice only returns from that function, so SetUp has to check
    // for it before bringing the renderer up.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(renderer_harness::BringUp());
  }
  // Ends the frames first to last, both included, and returns what they wrote to stderr. The
  // capture starts before the work is handed to the command processor and is taken after it, so
  // output of earlier calls isn't mixed in.
  static std::string EndFrames(uint64_t first, uint64_t last) {
    test_support::StderrCapture capture;
    renderer_harness::OnCommandProcessor([&] {
      for (uint64_t f = first; f <= last; ++f) EndFrame(f);
    });
    return capture.Take();
  }
};

// The calls form one ascending run of frames from 1 to 502, and the state carries over from one to
// the next. A range left out or reordered would change what the later checks see.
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
  // Frame 121 has to be completely silent, so a line printed at each frame end would fail here.
  EXPECT_EQ(EndFrames(121, 121), "");

  EXPECT_EQ(EndFrames(122, 499).find("[profile]"), std::string::npos);
  EXPECT_FALSE(TheProfile().recording);
  // The end of frame 500 only starts the recording. What follows is printed at the end of frame
  // 501 under the number 500, and the recording stops there.
  EXPECT_EQ(EndFrames(500, 500).find("[profile]"), std::string::npos);
  EXPECT_TRUE(TheProfile().recording);
  const std::string printed = EndFrames(501, 501);
  // Nothing is drawn while recording, so the profile still prints its first and total lines, with
  // 0 passes and zero times.
  EXPECT_NE(printed.find("[profile] frame 500: 0 passes\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("[profile] total 0.0 us in passes, 0.0 us between them\n"), std::string::npos) << printed;
  EXPECT_FALSE(TheProfile().recording);
  EXPECT_EQ(EndFrames(502, 502).find("[profile]"), std::string::npos);
}

}  // namespace
}  // namespace gpu::renderer
