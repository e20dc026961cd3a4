#pragma once
// The renderer's DFMNW_ switches read before main (ReadOptions, the renderer's static
// initialiser) and the values derived from them. Each form of value is a small function of the
// variable's text (null: unset), so that tests read a whole table through a look-up of their
// own. Set-up may change the five lighter Intel defaults and frame end the barrier level in
// force; nothing else writes them after the start.

#include <cstdint>
#include <functional>
#include <string>

namespace gpu::renderer {

// The environment as the reader sees it: a variable's text, or null when it is unset.
using EnvLookup = std::function<const char*(const char* name)>;

// The forms of value.
bool OnUnlessZero(const char* text);  // unset: on; off when it begins with "0"
bool OnIfOne(const char* text);       // on only when it begins with "1"
bool Present(const char* text);       // set at all
int32_t Integer(const char* text);    // as atoi reads it; unset: 0
int64_t Integer64(const char* text);
uint32_t Hexadecimal(const char* text);  // strtoul, base 16

struct Options {
  int32_t gpuExp = 0;
  bool imagePool = true;
  uint32_t imageBlockMb = 64;
  bool fenceEvents = true;
  int32_t passProfile = -1;
  int64_t logZpd = 0;
  bool watchRanges = true;
  uint32_t logTextureUse = 0;
  uint32_t passBarrierConfigured = 0;  // 0..3
  bool passBarrierAlt = false;
  bool depthOnlyPs = false;
  bool shaderCache = true;
  bool cpCacheVerify = false;
  bool tiling = true;
  uint32_t untiledArea = 0;  // 0 off, 1 on, 2 alternating
  bool logUntiledArea = false;
  bool nativeShape = true;
  bool scaleMirror = true;
  uint32_t passMerge = 0;
  bool clearFlushRect = false;
  int32_t pipelineThreads = 1;
  int64_t pipelineWaitUs = 3000;
  bool pipelineLog = false;
  int32_t shadowExp = 0;
  bool shadowExpAlt = false;
  bool untileDirect = true;
  bool directCube = false;
  bool resolveToTexture = true;
  bool scaledFuse = true;
  bool scaledHold = true;
  bool fusePartial = false;
  bool logUploads = false;
  int64_t logUploadsFirst = 0;
  int64_t logUploadsLast = 0;
  bool textureVerify = false;
  bool textureCache = true;
  bool logShadowmap = false;
  uint32_t shadowDefer = 0;  // 0 never, 1 always, 2 odd windows
  bool shadowVerify = false;
  bool shadowCopy = false;
  bool scaledWanted = true;
  uint32_t testBarHeapMb = 0;
  std::string testAllocFail;  // ",a,b," or empty
  bool testGpuKindSet = false;
  std::string testGpuKind;
  bool splitScale = true;
  bool drawMatch = false;
  double drawMatchStartS = -1.0;
  uint32_t drawMatchFrames = 30;

  // Which of the five lighter Intel defaults the environment sets itself.
  bool passMergeSet = false;
  bool clearFlushRectSet = false;
  bool directCubeSet = false;
  bool fusePartialSet = false;
  bool untiledAreaSet = false;

  // Derived.
  uint32_t resolvePushBytes = 108;
  bool microcodeCache = false;
  bool microcodeCacheVerify = false;
  bool textureSlotCache = false;
  bool textureSlotCacheVerify = false;
  uint32_t passBarrierLevel = 0;  // in force
  bool passBarrierAlternates = false;  // DFMNW_PASS_BARRIER_ALT with a configured level
  int64_t startNs = 0;            // the options' read: the draw-match origin and the first queue-empty time
};

// 116 bytes when direct cubes or fused partial resolves are on, else 108.
uint32_t ResolvePushBytes(const Options& options);
// Compile threads for n hardware threads when DFMNW_PIPELINE_THREADS is unset.
int32_t DefaultPipelineThreads(uint32_t hardwareThreads);
// DFMNW_PIPELINE_THREADS: unset or negative, the default; above the hardware threads, lowered
// to them; 0 builds every pipeline on the caller's thread.
int32_t PipelineThreadCount(const char* text, uint32_t hardwareThreads);
// DFMNW_UNTILED_AREA's and DFMNW_SHADOW_DEFER's texts.
uint32_t UntiledAreaMode(const char* text);
uint32_t ShadowDeferMode(const char* text);

// Every option in the table's order and the derived values; cpOpt is the command processor's
// mask, nowNs the time of the read. The draw-match line, when it is due, goes to drawMatchLine.
Options ReadOptionsFrom(const EnvLookup& lookup, uint32_t hardwareThreads, uint32_t cpOpt, int64_t nowNs,
                        std::string* drawMatchLine);

// The renderer's static initialiser: reads the process's environment into RendererOptions()
// and prints the draw-match line when it is asked for.
void ReadOptions();
Options& RendererOptions();

}  // namespace gpu::renderer
