/*
 * Turns environment variables into the renderer's Options once, before main. A static object at
 * the end calls ReadOptions, which hands the real environment to ReadOptionsFrom; that function
 * parses each variable through the small text helpers, then works out the derived values from the
 * parsed ones, and the result is copied into the single object behind RendererOptions(). The
 * helpers accept null for an unset variable, so look-ups can be passed straight in.
 */
#include "gpu/renderer/options.h"

#include <fmt/printf.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "gpu/options.h"
#include "gpu/renderer/clock.h"

namespace gpu::renderer {

// Only the first character counts: an empty text is on, and "01" is off.
bool OnUnlessZero(const char* text) { return text == nullptr || text[0] != '0'; }
// Anything not beginning with "1" is off, "true" and the empty text included.
bool OnIfOne(const char* text) { return text != nullptr && text[0] == '1'; }
// The value doesn't matter: a variable set to "0" is present too.
bool Present(const char* text) { return text != nullptr; }
// Text that isn't a number gives 0, the same as unset. Where the two must differ, the caller tests
// for null first.
int32_t Integer(const char* text) { return text == nullptr ? 0 : std::atoi(text); }
int64_t Integer64(const char* text) { return text == nullptr ? 0 : std::atoll(text); }
// A leading "0x" is accepted but not needed, and text that isn't hexadecimal gives 0.
uint32_t Hexadecimal(const char* text) {
  return text == nullptr ? 0 : static_cast<uint32_t>(std::strtoul(text, nullptr, 16));
}

uint32_t ResolvePushBytes(const Options& options) {
  return options.directCube || options.fusePartial ? 116 : 108;
}

int32_t DefaultPipelineThreads(uint32_t hardwareThreads) {
  // From 15 threads on a third would be 5 or more, so the count stops at 4. Below that, 14 gives
  // 4, 8 gives 2 and 3 gives 1; 0, which the standard library reports for an unknown count, falls
  // through to 1.
  if (hardwareThreads >= 15) return 4;
  if (hardwareThreads >= 3) return static_cast<int32_t>(hardwareThreads / 3);
  return 1;
}

int32_t PipelineThreadCount(const char* text, uint32_t hardwareThreads) {
  // Unset becomes -1 and so takes the default like any negative number, while "0" and text that
  // isn't a number both give 0.
  const int32_t asked = text != nullptr ? Integer(text) : -1;
  if (asked < 0) return DefaultPipelineThreads(hardwareThreads);
  // No value starts more threads than the machine runs at once.
  if (hardwareThreads > 0 && asked > static_cast<int32_t>(hardwareThreads)) return static_cast<int32_t>(hardwareThreads);
  return asked;
}

uint32_t UntiledAreaMode(const char* text) {
  if (text == nullptr) return 0;
  if (text[0] == '1') return 1;
  // The whole text must match: "alternate" gives 0, whereas "1" needs only to come first.
  return std::strcmp(text, "alt") == 0 ? 2 : 0;
}

uint32_t ShadowDeferMode(const char* text) {
  if (text == nullptr) return 0;
  if (std::strcmp(text, "alt") == 0) return 2;
  return text[0] == '1' ? 1 : 0;
}

namespace {

template <typename T>
T Clamp(T value, T low, T high) {
  return value < low ? low : (value > high ? high : value);
}

}  // namespace

Options ReadOptionsFrom(const EnvLookup& lookup, uint32_t hardwareThreads, uint32_t cpOpt, int64_t nowNs,
                        std::string* drawMatchLine) {
  Options o;
  o.startNs = nowNs;
  o.gpuExp = Integer(lookup("DFMNW_GPU_EXP"));
  o.imagePool = OnUnlessZero(lookup("DFMNW_IMAGE_POOL"));
  // Unset keeps the struct's 64. A set value is limited before the cast, so "0" and "-5" both give
  // 16.
  if (const char* text = lookup("DFMNW_IMAGE_BLOCK_MB"))
    o.imageBlockMb = static_cast<uint32_t>(Clamp(Integer(text), 16, 1024));
  o.fenceEvents = OnUnlessZero(lookup("DFMNW_FENCE_EVENTS"));
  if (const char* text = lookup("DFMNW_PASS_PROFILE")) o.passProfile = Integer(text);
  o.logZpd = Integer64(lookup("DFMNW_LOG_ZPD"));
  o.watchRanges = OnUnlessZero(lookup("DFMNW_WATCH_RANGES"));
  o.logTextureUse = Hexadecimal(lookup("DFMNW_LOG_TEXTURE_USE"));
  // Limited while still signed: "-1" gives 0, where casting first would make it a huge number and
  // then 3.
  o.passBarrierConfigured = static_cast<uint32_t>(Clamp(Integer(lookup("DFMNW_PASS_BARRIER")), 0, 3));
  o.passBarrierAlt = OnIfOne(lookup("DFMNW_PASS_BARRIER_ALT"));
  o.depthOnlyPs = OnIfOne(lookup("DFMNW_DEPTH_ONLY_PS"));
  o.shaderCache = OnUnlessZero(lookup("DFMNW_SHADER_CACHE"));
  o.cpCacheVerify = Present(lookup("DFMNW_CP_CACHE_VERIFY"));
  o.tiling = !OnIfOne(lookup("DFMNW_TILING"));
  // The text is kept because two things are read from it: the mode, and whether the environment
  // chose one at all. An explicit "0" thus stays distinct from unset; the other options with a Set
  // flag work alike.
  const char* untiled = lookup("DFMNW_UNTILED_AREA");
  o.untiledAreaSet = Present(untiled);
  o.untiledArea = UntiledAreaMode(untiled);
  o.logUntiledArea = OnIfOne(lookup("DFMNW_LOG_UNTILED_AREA"));
  o.nativeShape = OnUnlessZero(lookup("DFMNW_NATIVE_SHAPE"));
  o.scaleMirror = OnUnlessZero(lookup("DFMNW_SCALE_MIRROR"));
  const char* merge = lookup("DFMNW_PASS_MERGE");
  o.passMergeSet = Present(merge);
  o.passMerge = static_cast<uint32_t>(Integer(merge));
  const char* clearFlush = lookup("DFMNW_CLEAR_FLUSH_RECT");
  o.clearFlushRectSet = Present(clearFlush);
  o.clearFlushRect = OnIfOne(clearFlush);
  o.pipelineThreads = PipelineThreadCount(lookup("DFMNW_PIPELINE_THREADS"), hardwareThreads);
  if (const char* text = lookup("DFMNW_PIPELINE_WAIT_US")) o.pipelineWaitUs = Integer64(text);
  o.pipelineLog = Present(lookup("DFMNW_PIPELINE_LOG"));
  o.shadowExp = Integer(lookup("DFMNW_SHADOW_EXP"));
  o.shadowExpAlt = OnIfOne(lookup("DFMNW_SHADOW_EXP_ALT"));
  o.untileDirect = OnUnlessZero(lookup("DFMNW_UNTILE_DIRECT"));
  const char* directCube = lookup("DFMNW_DIRECT_CUBE");
  o.directCubeSet = Present(directCube);
  o.directCube = OnIfOne(directCube);
  o.resolveToTexture = OnUnlessZero(lookup("DFMNW_RESOLVE_TO_TEXTURE"));
  o.scaledFuse = OnUnlessZero(lookup("DFMNW_SCALED_FUSE"));
  o.scaledHold = OnUnlessZero(lookup("DFMNW_SCALED_HOLD"));
  const char* fusePartial = lookup("DFMNW_FUSE_PARTIAL");
  o.fusePartialSet = Present(fusePartial);
  o.fusePartial = OnIfOne(fusePartial);
  if (const char* text = lookup("DFMNW_LOG_UPLOADS")) {
    o.logUploads = true;
    // The number stops at the comma: "100,200" gives 100 to 200, and "100" alone gives 100 to 100.
    o.logUploadsFirst = std::atoll(text);
    const char* comma = std::strchr(text, ',');
    o.logUploadsLast = comma != nullptr ? std::atoll(comma + 1) : o.logUploadsFirst;
  }
  o.textureVerify = OnIfOne(lookup("DFMNW_TEXTURE_VERIFY"));
  o.textureCache = OnUnlessZero(lookup("DFMNW_TEXTURE_CACHE"));
  const char* shadowmap = lookup("DFMNW_LOG_SHADOWMAP");
  // Unlike OnUnlessZero, unset and empty both mean off here.
  o.logShadowmap = shadowmap != nullptr && shadowmap[0] != '\0' && shadowmap[0] != '0';
  o.shadowDefer = ShadowDeferMode(lookup("DFMNW_SHADOW_DEFER"));
  o.shadowVerify = OnIfOne(lookup("DFMNW_SHADOW_VERIFY"));
  o.shadowCopy = OnIfOne(lookup("DFMNW_SHADOW_COPY"));
  o.scaledWanted = OnUnlessZero(lookup("DFMNW_SCALED_WANTED"));
  const int32_t barHeap = Integer(lookup("DFMNW_TEST_BAR_HEAP_MB"));
  // Zero and negative sizes both become 0, before the cast could turn a negative one into a large
  // size.
  o.testBarHeapMb = barHeap > 0 ? static_cast<uint32_t>(barHeap) : 0;
  // Commas around the list, so that only a whole place name between commas matches.
  if (const char* text = lookup("DFMNW_TEST_ALLOC_FAIL"); text != nullptr && text[0] != '\0')
    o.testAllocFail = std::string(",") + text + ",";
  if (const char* text = lookup("DFMNW_TEST_GPU_KIND")) {
    o.testGpuKindSet = true;
    o.testGpuKind = text;
  }
  o.splitScale = OnUnlessZero(lookup("DFMNW_SPLIT_SCALE"));
  if (const char* text = lookup("DFMNW_HFR_DRAWMATCH")) {
    o.drawMatch = true;
    // "12.5,60" asks for 60 frames from 12.5 seconds; without a comma the struct's 30 frames stay.
    o.drawMatchStartS = std::strtod(text, nullptr);
    if (const char* comma = std::strchr(text, ',')) o.drawMatchFrames = static_cast<uint32_t>(std::atoi(comma + 1));
  }

  // The derived values come last because they read fields filled in above. They don't follow later
  // changes: whoever changes directCube or fusePartial afterwards has to call ResolvePushBytes
  // again.
  o.resolvePushBytes = ResolvePushBytes(o);
  o.microcodeCache = (cpOpt & 0x40u) != 0 && o.shaderCache;
  o.microcodeCacheVerify = o.cpCacheVerify;
  // Both bits of 0x24 must be set: a mask with only 0x20 fails the comparison. Logging texture use
  // also turns this cache off.
  o.textureSlotCache = o.textureCache && (cpOpt & 0x24u) == 0x24u && o.logTextureUse == 0;
  o.textureSlotCacheVerify = o.cpCacheVerify;
  o.passBarrierAlternates = o.passBarrierAlt && o.passBarrierConfigured > 0;
  // When alternating, the level in force starts at 0 and the configured one stays in
  // passBarrierConfigured; an alternation with a configured level of 0 has nothing to switch to
  // and isn't flagged.
  o.passBarrierLevel = o.passBarrierAlt ? 0 : o.passBarrierConfigured;
  // Formatted whole: a start time of any size keeps its line's end.
  if (o.drawMatch && drawMatchLine != nullptr)
    *drawMatchLine = fmt::sprintf("[drawmatch] DIAGNOSTIC: %u frames from %.1f s\n", o.drawMatchFrames,
                                  o.drawMatchStartS);
  return o;
}

Options& RendererOptions() {
  // Never destroyed: every road out of the program ends with _exit, and a test's process
  // returns from main while the detached renderer threads still read the options.
  static Options* options = new Options();
  return *options;
}

void ReadOptions() {
  std::string line;
  // The command processor's mask through its reader, whatever the static initialisers' order.
  RendererOptions() = ReadOptionsFrom([](const char* name) { return std::getenv(name); },
                                      std::thread::hardware_concurrency(), gpu::ReadCpOpt(), NowNs(), &line);
  if (!line.empty()) std::fputs(line.c_str(), stderr);
}

namespace {
// Its constructor runs during static initialisation. An initialiser elsewhere that runs earlier
// can already call RendererOptions(), but sees only the struct's defaults.
const struct ReadAtStart {
  ReadAtStart() { ReadOptions(); }
} g_read_at_start;
}  // namespace

}  // namespace gpu::renderer
