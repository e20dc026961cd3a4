#pragma once
// Occlusion queries behind the game's Z-pass-done reports. A report at +0x20 of a 64-byte
// block opens a bracket, one at +0 closes it; every counted draw runs inside a query segment
// of the open command buffer, and when the END's submission is retired the segments' sum,
// scaled back to guest samples, is written at the END as 32 little-endian bytes.
//
// "dfmnw-cp" owns the open query, the brackets, the segment numbers and its counters. The
// GPU-done thread fills the segment result ring at a slot's retirement and stores the slot's
// ENDs under the slot mutex (the command processor stores one at once, also under it, when
// nothing is in flight); the latest END counts are shared with video output under their own
// mutex. Without query pools every operation here does nothing.

#include <vulkan/vulkan.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/printf.h>

namespace gpu::renderer {

struct FrameSlot;

struct OpenBracket {
  uint32_t address = 0;  // the BEGIN's, physical
  uint64_t firstSegment = 0;
  uint64_t frame = 0;
};
inline constexpr uint32_t kMostOpenBrackets = 8;
inline constexpr uint32_t kZpdCountCap = 0x1000000;
inline constexpr uint32_t kLatestCountsKept = 64;

struct LatestCount {
  uint32_t count = 0;
  uint64_t frame = 0;
};

// Counters since start; "dfmnw-cp"'s unless said otherwise.
struct ZpdCounters {
  uint64_t reports = 0;
  uint64_t begins = 0;
  uint64_t endsQueued = 0;
  uint64_t segments = 0;
  uint64_t endsWithoutBegin = 0;
  uint64_t dropped = 0;
  uint64_t replaced = 0;
  uint64_t otherReports = 0;
  uint64_t overQueries = 0;
  uint64_t outsideViewport = 0;  // Draw's: nothing inside the viewport
  uint64_t notClamped = 0;       // Draw's: not clamped to the viewport
};

// Written where the ENDs are stored, always with the slot mutex held.
struct ZpdStoreCounters {
  uint64_t stored = 0;
  uint64_t withSamples = 0;
  uint64_t lost = 0;
  double delayTotalMs = 0;
  double delayMaxMs = 0;  // cleared by each summary
};

struct OcclusionState {
  uint32_t numerator = 0;  // of the open query (the pass's query index)
  uint32_t denominator = 0;
  uint64_t nextSegment = 1;
  std::vector<OpenBracket> open;  // oldest first
  ZpdCounters counters;
  std::atomic<uint64_t> notAvailable{0};  // the GPU-done thread's
  ZpdStoreCounters stores;

  // The previous summary's values.
  uint64_t lastReports = 0;
  uint64_t lastStored = 0;
  uint64_t lastWithSamples = 0;
  uint64_t lastCountedDraws = 0;
  uint64_t lastSegments = 0;
  double lastDelayTotalMs = 0;

  std::mutex zpdMutex;
  std::map<uint32_t, LatestCount> latest;

  std::atomic<int64_t> traceLines{0};
};

OcclusionState& Occlusion();

// Host samples as guest samples: 0 stays 0, anything else at least 1 (a denominator of 0
// counts as 1).
uint64_t GuestSamples(uint64_t hostSamples, uint32_t numerator, uint32_t denominator);
// The 32-byte END block: the count at 0x00 and 0x10, little-endian, zeros elsewhere.
void FillZpdBlock(uint8_t block[32], uint32_t count);

// Called by Draw for each counted draw, before it is recorded.
void BeginOcclusionSegment(uint32_t numerator, uint32_t denominator);
// Closes the open query, if any.
void EndOcclusionQuery();
bool ReportZpdBody(uint32_t address);
// Set-up, with the pools: the buffer each slot's results are copied into (false: it couldn't
// be made).
bool MakeOcclusionReadback();
void DestroyOcclusionReadback();
// At the end of slot `slotIndex`'s command buffer, outside a render pass: its open query
// closed and the queries it began copied into that buffer once the GPU has counted them.
// True when a copy was recorded: the caller then records the one barrier to the host that
// every copy at the buffer's end shares (BarrierToHost).
bool CopyOcclusionResults(VkCommandBuffer commands, uint32_t slotIndex);
// At a slot's retirement, once its fence is signalled and before its ENDs are stored: the
// copied results read (without asking the driver, which could wait for later submissions).
void StoreOcclusionResults(FrameSlot& slot, uint32_t slotIndex);
// The frame end's step, right after the current frame number is set.
void OcclusionFrameEnd(uint64_t frame);
void LogZpdCountsBody(const char* label);
// The "[zpd] per frame" line from the counters and the previous summary's values.
std::string ZpdSummaryLine(const OcclusionState& o, const ZpdStoreCounters& stores, double maxMs);

// One "[zpd]" line while DFMNW_LOG_ZPD's budget lasts, at most 512 characters.
bool ZpdTraceOpen();
void PrintZpdTrace(const std::string& text);
template <typename... Args>
void LogZpd(const char* format, const Args&... args) {
  if (ZpdTraceOpen()) PrintZpdTrace(fmt::sprintf(format, args...));
}

}  // namespace gpu::renderer
