// The renderer's start-up switches: the forms of value, every row read through a look-up of
// the test's own, the edge cases that matter and the derived values.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "gpu/renderer/options.h"

namespace gpu::renderer {
namespace {

// Feeds ReadOptionsFrom from a map instead of the process environment, so a test sets only the
// switches it names and no test changes another's. The value parsers are checked on their own
// first, then the whole Options struct with nothing set and with a large map of switches, then
// single switches at their limits and the fields worked out from several inputs. Outside the
// parser test everything goes through Read, which passes 8 hardware threads and this all-ones
// command processor mask unless a test gives its own. The mask and the thread count matter because
// some defaults depend on them.
constexpr uint32_t kAllBits = 0xFFFFFFFFu;

// The look-up hands out pointers into env, so they hold only while the caller's map lives. A
// braced map at the call site lasts until the end of that full expression, which is long enough
// for the read itself.
Options Read(const std::map<std::string, std::string>& env, uint32_t threads = 8, uint32_t cpOpt = kAllBits,
             std::string* line = nullptr) {
  return ReadOptionsFrom(
      [&](const char* name) -> const char* {
        auto it = env.find(name);
        // An unset name gives nullptr while a name set to nothing gives "". The two must stay
        // apart, since Present is false for the first and true for the second.
        return it == env.end() ? nullptr : it->second.c_str();
      },
      threads, cpOpt, 0, line);
}

TEST(RendererOptions, Forms) {
  struct Case {
    const char* text;
    // The first character decides both switch forms, not the number: "01" reads as the integer 1
    // and yet is off for both, while "10" is on for both.
    bool onUnlessZero, onIfOne, present;
    int32_t integer;
    // A negative number wraps modulo 2^32, so " -7x" gives 0xFFFFFFF9. The leading space is
    // skipped and reading stops at the x. "abc" is 0 as a decimal but 0xABC here.
    uint32_t hex;
  } cases[] = {
      {nullptr, true, false, false, 0, 0},  {"", true, false, true, 0, 0},
      {"0", false, false, true, 0, 0},      {"1", true, true, true, 1, 1},
      {"10", true, true, true, 10, 0x10},   {" -7x", true, false, true, -7, 0xFFFFFFF9u},
      {"abc", true, false, true, 0, 0xABC}, {"01", false, false, true, 1, 1},
  };
  for (const Case& c : cases) {
    // A std::string cannot be built from nullptr, so the unset case needs a name of its own for
    // the failure messages.
    const std::string name = c.text ? c.text : "(unset)";
    EXPECT_EQ(OnUnlessZero(c.text), c.onUnlessZero) << name;
    EXPECT_EQ(OnIfOne(c.text), c.onIfOne) << name;
    EXPECT_EQ(Present(c.text), c.present) << name;
    EXPECT_EQ(Integer(c.text), c.integer) << name;
    EXPECT_EQ(Hexadecimal(c.text), c.hex) << name;
  }
  // 5000000000 is more than 32 bits can hold, so a narrower parse on the way would show here.
  EXPECT_EQ(Integer64("5000000000"), 5000000000LL);
}

TEST(RendererOptions, DefaultsWhenNothingIsSet) {
  const Options o = Read({});
  EXPECT_EQ(o.gpuExp, 0);
  EXPECT_TRUE(o.imagePool);
  EXPECT_EQ(o.imageBlockMb, 64u);
  EXPECT_TRUE(o.fenceEvents);
  EXPECT_EQ(o.passProfile, -1);
  EXPECT_EQ(o.logZpd, 0);
  EXPECT_TRUE(o.watchRanges);
  EXPECT_EQ(o.logTextureUse, 0u);
  EXPECT_EQ(o.passBarrierConfigured, 0u);
  EXPECT_FALSE(o.passBarrierAlt);
  EXPECT_FALSE(o.depthOnlyPs);
  EXPECT_TRUE(o.shaderCache);
  EXPECT_FALSE(o.cpCacheVerify);
  EXPECT_TRUE(o.tiling);
  EXPECT_EQ(o.untiledArea, 0u);
  EXPECT_FALSE(o.logUntiledArea);
  EXPECT_TRUE(o.nativeShape);
  EXPECT_TRUE(o.scaleMirror);
  EXPECT_EQ(o.passMerge, 0u);
  EXPECT_FALSE(o.clearFlushRect);
  // This is no fixed default: 2 is the count for the 8 hardware threads that Read passes.
  EXPECT_EQ(o.pipelineThreads, 2);
  EXPECT_EQ(o.pipelineWaitUs, 3000);
  EXPECT_FALSE(o.pipelineLog);
  EXPECT_EQ(o.shadowExp, 0);
  EXPECT_FALSE(o.shadowExpAlt);
  EXPECT_TRUE(o.untileDirect);
  EXPECT_FALSE(o.directCube);
  EXPECT_TRUE(o.resolveToTexture);
  EXPECT_TRUE(o.scaledFuse);
  EXPECT_TRUE(o.scaledHold);
  EXPECT_FALSE(o.fusePartial);
  EXPECT_FALSE(o.logUploads);
  EXPECT_FALSE(o.textureVerify);
  EXPECT_TRUE(o.textureCache);
  EXPECT_FALSE(o.logShadowmap);
  EXPECT_EQ(o.shadowDefer, 0u);
  EXPECT_FALSE(o.shadowVerify);
  EXPECT_FALSE(o.shadowCopy);
  EXPECT_TRUE(o.scaledWanted);
  EXPECT_EQ(o.testBarHeapMb, 0u);
  EXPECT_EQ(o.testAllocFail, "");
  EXPECT_FALSE(o.testGpuKindSet);
  EXPECT_TRUE(o.splitScale);
  EXPECT_FALSE(o.drawMatch);
  EXPECT_EQ(o.drawMatchStartS, -1.0);
  EXPECT_EQ(o.drawMatchFrames, 30u);
  // The size grows to 116 once directCube or fusePartial is on.
  EXPECT_EQ(o.resolvePushBytes, 108u);
  // Both caches are on here only because the mask has all its bits; with a narrower mask the same
  // empty map can turn them off.
  EXPECT_TRUE(o.microcodeCache);
  EXPECT_TRUE(o.textureSlotCache);
  // The Set flags tell a value that was given from a default that happens to be equal. Joined with
  // ||, one flag wrongly raised is enough to fail.
  EXPECT_FALSE(o.passMergeSet || o.clearFlushRectSet || o.directCubeSet || o.fusePartialSet || o.untiledAreaSet);
}

TEST(RendererOptions, EveryRowTakesItsValue) {
  // The values are chosen to move the fields off the defaults checked above, so a row that is not
  // read shows up as a default.
  const Options o = Read({{"DFMNW_GPU_EXP", "12"},          {"DFMNW_IMAGE_POOL", "0"},
                          {"DFMNW_IMAGE_BLOCK_MB", "128"},  {"DFMNW_FENCE_EVENTS", "0"},
                          {"DFMNW_PASS_PROFILE", "240"},    {"DFMNW_LOG_ZPD", "6000000000"},
                          {"DFMNW_WATCH_RANGES", "0"},      {"DFMNW_LOG_TEXTURE_USE", "1A000000"},
                          {"DFMNW_PASS_BARRIER", "2"},      {"DFMNW_PASS_BARRIER_ALT", "1"},
                          {"DFMNW_DEPTH_ONLY_PS", "1"},     {"DFMNW_SHADER_CACHE", "0"},
                          {"DFMNW_CP_CACHE_VERIFY", ""},    {"DFMNW_TILING", "1"},
                          {"DFMNW_UNTILED_AREA", "alt"},    {"DFMNW_LOG_UNTILED_AREA", "1"},
                          {"DFMNW_NATIVE_SHAPE", "0"},      {"DFMNW_SCALE_MIRROR", "0"},
                          {"DFMNW_PASS_MERGE", "5"},        {"DFMNW_CLEAR_FLUSH_RECT", "1"},
                          {"DFMNW_PIPELINE_THREADS", "7"},  {"DFMNW_PIPELINE_WAIT_US", "9000"},
                          {"DFMNW_PIPELINE_LOG", ""},       {"DFMNW_SHADOW_EXP", "3"},
                          {"DFMNW_SHADOW_EXP_ALT", "1"},    {"DFMNW_UNTILE_DIRECT", "0"},
                          {"DFMNW_DIRECT_CUBE", "1"},       {"DFMNW_RESOLVE_TO_TEXTURE", "0"},
                          {"DFMNW_SCALED_FUSE", "0"},       {"DFMNW_SCALED_HOLD", "0"},
                          {"DFMNW_FUSE_PARTIAL", "1"},      {"DFMNW_LOG_UPLOADS", "100,140"},
                          {"DFMNW_TEXTURE_VERIFY", "1"},    {"DFMNW_TEXTURE_CACHE", "0"},
                          {"DFMNW_LOG_SHADOWMAP", "yes"},   {"DFMNW_SHADOW_DEFER", "1"},
                          {"DFMNW_SHADOW_VERIFY", "1"},     {"DFMNW_SHADOW_COPY", "1"},
                          {"DFMNW_SCALED_WANTED", "0"},     {"DFMNW_TEST_BAR_HEAP_MB", "256"},
                          {"DFMNW_TEST_ALLOC_FAIL", "a,b"}, {"DFMNW_TEST_GPU_KIND", "integrated"},
                          {"DFMNW_SPLIT_SCALE", "0"},       {"DFMNW_HFR_DRAWMATCH", "12.5,60"}});
  EXPECT_EQ(o.gpuExp, 12);
  EXPECT_FALSE(o.imagePool);
  EXPECT_EQ(o.imageBlockMb, 128u);
  EXPECT_FALSE(o.fenceEvents);
  EXPECT_EQ(o.passProfile, 240);
  // 6000000000 does not fit in 32 bits, so this row has to go through the 64-bit form.
  EXPECT_EQ(o.logZpd, 6000000000LL);
  EXPECT_FALSE(o.watchRanges);
  EXPECT_EQ(o.logTextureUse, 0x1A000000u);
  EXPECT_EQ(o.passBarrierConfigured, 2u);
  EXPECT_TRUE(o.passBarrierAlt);
  // Alternating takes both switches: a configured level, here 2, and the ALT switch. ALT without a
  // level leaves this false, as EdgeCases checks.
  EXPECT_TRUE(o.passBarrierAlternates);
  EXPECT_EQ(o.passBarrierLevel, 0u);  // the alternation starts from 0
  EXPECT_TRUE(o.depthOnlyPs);
  EXPECT_FALSE(o.shaderCache);
  // The value was empty, so for this switch being present is what turns it on.
  EXPECT_TRUE(o.cpCacheVerify);
  // The row was set to "1" and yet the field is false: this switch turns tiling off, against the
  // sense of most rows around it.
  EXPECT_FALSE(o.tiling);
  EXPECT_EQ(o.untiledArea, 2u);
  EXPECT_TRUE(o.logUntiledArea);
  EXPECT_FALSE(o.nativeShape);
  EXPECT_FALSE(o.scaleMirror);
  EXPECT_EQ(o.passMerge, 5u);
  EXPECT_TRUE(o.clearFlushRect);
  // 7 is kept because it does not exceed the 8 hardware threads passed by Read; a larger value
  // would be cut to 8.
  EXPECT_EQ(o.pipelineThreads, 7);
  EXPECT_EQ(o.pipelineWaitUs, 9000);
  EXPECT_TRUE(o.pipelineLog);
  EXPECT_EQ(o.shadowExp, 3);
  EXPECT_TRUE(o.shadowExpAlt);
  EXPECT_FALSE(o.untileDirect);
  EXPECT_TRUE(o.directCube);
  EXPECT_FALSE(o.resolveToTexture);
  EXPECT_FALSE(o.scaledFuse);
  EXPECT_FALSE(o.scaledHold);
  EXPECT_TRUE(o.fusePartial);
  EXPECT_TRUE(o.logUploads);
  EXPECT_EQ(o.logUploadsFirst, 100);
  EXPECT_EQ(o.logUploadsLast, 140);
  EXPECT_TRUE(o.textureVerify);
  EXPECT_FALSE(o.textureCache);
  EXPECT_TRUE(o.logShadowmap);
  EXPECT_EQ(o.shadowDefer, 1u);
  EXPECT_TRUE(o.shadowVerify);
  EXPECT_TRUE(o.shadowCopy);
  EXPECT_FALSE(o.scaledWanted);
  EXPECT_EQ(o.testBarHeapMb, 256u);
  // The list is kept with a comma at both ends, so that each name stands between two commas and
  // can be looked for whole, as in ",a,".
  EXPECT_EQ(o.testAllocFail, ",a,b,");
  EXPECT_EQ(o.testGpuKind, "integrated");
  EXPECT_FALSE(o.splitScale);
  EXPECT_TRUE(o.drawMatch);
  EXPECT_EQ(o.drawMatchStartS, 12.5);
  EXPECT_EQ(o.drawMatchFrames, 60u);
  EXPECT_EQ(o.resolvePushBytes, 116u);
  // The mask still has its bit for this cache; the shader cache being off is enough to turn it
  // off.
  EXPECT_FALSE(o.microcodeCache);
  EXPECT_TRUE(o.passMergeSet && o.clearFlushRectSet && o.directCubeSet && o.fusePartialSet && o.untiledAreaSet);
}

TEST(RendererOptions, EdgeCases) {
  struct Case {
    const char* name;
    const char* value;
    // Lambdas without captures convert to this plain function pointer, which lets one table reach
    // different fields. The bool fields are widened to uint32_t so that they share the expected
    // column.
    uint32_t (*get)(const Options&);
    uint32_t expected;
  } cases[] = {
      {"DFMNW_IMAGE_BLOCK_MB", "8", [](const Options& o) { return o.imageBlockMb; }, 16},
      {"DFMNW_IMAGE_BLOCK_MB", "4096", [](const Options& o) { return o.imageBlockMb; }, 1024},
      {"DFMNW_IMAGE_BLOCK_MB", "abc", [](const Options& o) { return o.imageBlockMb; }, 16},
      {"DFMNW_PASS_BARRIER", "7", [](const Options& o) { return o.passBarrierLevel; }, 3},
      {"DFMNW_PASS_BARRIER", "9", [](const Options& o) { return o.passBarrierLevel; }, 3},
      {"DFMNW_PASS_BARRIER", "-2", [](const Options& o) { return o.passBarrierLevel; }, 0},
      {"DFMNW_UNTILED_AREA", "alt", [](const Options& o) { return o.untiledArea; }, 2},
      {"DFMNW_UNTILED_AREA", "Alt", [](const Options& o) { return o.untiledArea; }, 0},
      {"DFMNW_UNTILED_AREA", "1x", [](const Options& o) { return o.untiledArea; }, 1},
      {"DFMNW_SHADOW_DEFER", "alt", [](const Options& o) { return o.shadowDefer; }, 2},
      {"DFMNW_SHADOW_DEFER", "1alt", [](const Options& o) { return o.shadowDefer; }, 1},
      {"DFMNW_LOG_SHADOWMAP", "", [](const Options& o) { return uint32_t{o.logShadowmap}; }, 0},
      {"DFMNW_LOG_SHADOWMAP", "0", [](const Options& o) { return uint32_t{o.logShadowmap}; }, 0},
      {"DFMNW_PIPELINE_LOG", "", [](const Options& o) { return uint32_t{o.pipelineLog}; }, 1},
      {"DFMNW_LOG_TEXTURE_USE", "1A000000", [](const Options& o) { return uint32_t{o.textureSlotCache}; }, 0},
      {"DFMNW_TEST_BAR_HEAP_MB", "-5", [](const Options& o) { return o.testBarHeapMb; }, 0},
  };
  // A fresh Options is read for each case with that one switch set, so the cases cannot influence
  // each other. The block size is held to 16..1024 ("abc" reads as 0 and becomes 16) and the
  // barrier level to 0..3.
  for (const Case& c : cases)
    EXPECT_EQ(c.get(Read({{c.name, c.value}})), c.expected) << c.name << "=" << c.value;

  const Options alone = Read({{"DFMNW_PASS_BARRIER_ALT", "1"}});
  EXPECT_EQ(alone.passBarrierLevel, 0u);
  EXPECT_FALSE(alone.passBarrierAlternates);
  // An empty list stays empty and does not become a pair of commas.
  EXPECT_EQ(Read({{"DFMNW_TEST_ALLOC_FAIL", ""}}).testAllocFail, "");
  // With no comma the single number is also the end of the range.
  EXPECT_EQ(Read({{"DFMNW_LOG_UPLOADS", "30"}}).logUploadsLast, 30);
}

TEST(RendererOptions, CompileThreadsFollowTheHardware) {
  // The default count is at least 1, even on one hardware thread, and stops at 4 however many
  // there are.
  const std::pair<uint32_t, int32_t> cases[] = {{1, 1}, {2, 1}, {3, 1}, {8, 2}, {14, 4}, {15, 4}, {16, 4}, {64, 4}};
  for (auto [threads, expected] : cases) EXPECT_EQ(Read({}, threads).pipelineThreads, expected) << threads;
}

// A negative count would have started no thread yet queued every build; a huge one started
// threads without bound.
TEST(RendererOptions, CompileThreadsStayWithinTheMachine) {
  struct Case {
    const char* value;
    uint32_t hardware;
    int32_t expected;
  };
  // A negative value falls back to the default for that hardware, so -3 on 8 gives 2 and -1 on 16
  // gives 4. Zero is kept as given, and a value above the hardware count is cut to it. A hardware
  // count of 0 sets no upper bound, so 5 stays 5.
  const Case cases[] = {{"-3", 8, 2}, {"-1", 16, 4}, {"0", 8, 0}, {"3", 8, 3}, {"8", 8, 8}, {"9", 8, 8},
                        {"100000", 16, 16}, {"5", 0, 5}};
  for (const Case& c : cases)
    EXPECT_EQ(Read({{"DFMNW_PIPELINE_THREADS", c.value}}, c.hardware).pipelineThreads, c.expected)
        << c.value << " on " << c.hardware;
}

TEST(RendererOptions, DerivedValues) {
  // Either switch alone adds 8 bytes to the 108, and both together add no more, as the full map
  // above also gives 116.
  EXPECT_EQ(Read({{"DFMNW_DIRECT_CUBE", "1"}}).resolvePushBytes, 116u);
  EXPECT_EQ(Read({{"DFMNW_FUSE_PARTIAL", "1"}}).resolvePushBytes, 116u);
  // Being set is not enough: the switch has to be on for the larger size.
  EXPECT_EQ(Read({{"DFMNW_DIRECT_CUBE", "0"}}).resolvePushBytes, 108u);
  // The microcode cache: bit 6 of the command processor's mask and the shader cache.
  EXPECT_TRUE(Read({}, 8, 0x40).microcodeCache);
  EXPECT_FALSE(Read({}, 8, kAllBits & ~0x40u).microcodeCache);
  EXPECT_FALSE(Read({{"DFMNW_SHADER_CACHE", "0"}}, 8, 0x40).microcodeCache);
  // Even "0" turns this on, since only the presence of the name counts.
  EXPECT_TRUE(Read({{"DFMNW_CP_CACHE_VERIFY", "0"}}).microcodeCacheVerify);
  // The texture-slot cache needs bits 2 and 5 together.
  EXPECT_TRUE(Read({}, 8, 0x24).textureSlotCache);
  // 0x24 is bits 2 and 5; 0x20 leaves out bit 2, and one bit alone does not enable the cache.
  EXPECT_FALSE(Read({}, 8, 0x20).textureSlotCache);

  std::string line;
  // With no second number the frame count is the default 30. 7.25 is exact in binary, so printing
  // one decimal meets a tie and rounds to the even digit, 7.2.
  Read({{"DFMNW_HFR_DRAWMATCH", "7.25"}}, 8, kAllBits, &line);
  EXPECT_EQ(line, "[drawmatch] DIAGNOSTIC: 30 frames from 7.2 s\n");
  // Emptied first, so that the next check proves nothing was written when the switch is unset.
  line.clear();
  Read({}, 8, kAllBits, &line);
  EXPECT_EQ(line, "");
  // A start beyond any buffer's width still gives the whole line.
  Read({{"DFMNW_HFR_DRAWMATCH", "1e300,5"}}, 8, kAllBits, &line);
  // The double nearest 1e300 prints as 301 digits that are not all zeros after the 1, so only the
  // start, the end and the length are compared.
  EXPECT_EQ(line.rfind("[drawmatch] DIAGNOSTIC: 5 frames from 1", 0), 0u) << line;
  EXPECT_EQ(line.substr(line.size() - 5), ".0 s\n") << line;
  EXPECT_GT(line.size(), 300u);
}

}  // namespace
}  // namespace gpu::renderer
