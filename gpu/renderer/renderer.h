#pragma once
// The renderer as the command processor and video output call it. Every call runs on
// "dfmnw-cp" unless it says otherwise. Without a Vulkan context (headless), or without push
// descriptors, the renderer is off: Initialize returns false, jobs run at once on the
// caller's thread, submits, draws, shader loads and frame ends do nothing, Z-pass reports and
// front-buffer captures are left to the command processor, and the counters and budget are
// zero. The functions not yet built give those answers with a device too.

#include <atomic>
#include <cstdint>
#include <functional>

namespace gpu {
struct RegisterFile;
}

namespace gpu::renderer {

// Graphics pipelines built since the start, on whichever thread builds them; the hang
// watchdog reads it. Only grows.
extern std::atomic<uint64_t> PipelinesBuilt;
// Set once, just before the fatal memory message box; the watchdog reports no hang while set.
extern std::atomic<uint8_t> FatalExit;

// Sets the renderer up and keeps the register file; true when it is ready.
bool Initialize(RegisterFile& registers);

void SubmitNow();
// After every batch: submits while fewer submissions are in flight than the limit.
void SubmitIfIdle();
// While idle: submits when the queue is shallow or the open buffer is old.
void SubmitIfDue();
// Submits and waits until nothing is in flight.
void SubmitAndWaitIdle();

// A write into guest memory that must wait until the host GPU finished the work recorded
// before it. Runs at once on the caller's thread with eager writes or without a device.
using GpuJob = std::function<void()>;
void RunWhenGpuDone(GpuJob job);

void Draw(uint32_t initiator, uint32_t indexBase, uint32_t indexSize);
// type 0 vertex, 1 pixel; the guest's big-endian microcode.
void LoadShader(uint32_t type, const uint32_t* microcode, uint32_t dwordCount);
// True when the renderer's occlusion queries take the Z-pass report at that address.
bool ReportZpd(uint32_t address);
// The front buffer of texture fetch constant 0 (six dwords, host order) at a swap; false
// when it can't be captured.
bool CaptureFrontBuffer(const uint32_t* fetchConstant, uint32_t width, uint32_t height, float inBetweenTime,
                        uint32_t passThrough0, uint32_t passThrough1);
void EndFrame(uint64_t frame);
void LogHitch(uint64_t frame, double frameMs, uint32_t vblanks);

struct FrameTimes {
  float cpMs = 0;
  float gpuMs = 0;
  float draws = 0;
};
void SetFrameTimes(const FrameTimes& times);
// The last figures for the performance overlay, from any thread.
FrameTimes GetFrameTimes();

// Cumulative since start-up.
struct RenderCounters {
  uint64_t drawsExecuted = 0;
  uint64_t drawsSkipped = 0;
  uint64_t resolves = 0;
  uint64_t submissions = 0;
  uint64_t pipelinesMade = 0;
  uint64_t textureUploads = 0;
  uint64_t gpuBusyUs = 0;
  uint64_t passesBegun = 0;
  uint64_t constantUploads = 0;
  uint64_t gpuExecutingUs = 0;
  uint64_t drawsSkippedLaterTiles = 0;
  uint64_t snapshotBytes = 0;
  uint64_t watchRangeWaits = 0;
  uint64_t shadersFromCache = 0;
  uint64_t drawsSkippedCompiling = 0;
  uint64_t hitches = 0;
  uint64_t drawsNarrowed = 0;
};
void SnapshotPassCounters(RenderCounters& counters);
// Whether the submissions carry timestamps (the executing time is measured).
bool GpuTimed();

// Cumulative, in the "[perf]" line's order after "scaled:".
struct ScaledCounters {
  uint64_t scaledLoads = 0;
  uint64_t bytesUntiled = 0;
  uint64_t bytesResolved = 0;
  uint64_t slotAllocations = 0;
  uint64_t evictions = 0;
  uint64_t fallbacksTo1x = 0;
  uint64_t resolvesIntoTextures = 0;
};
void GetCounters(ScaledCounters& counters);

struct MemoryUse {
  uint64_t targetBytes = 0;
  uint64_t textureBytes = 0;
  uint64_t scaledBytes = 0;
  uint64_t frontBytes = 0;
  uint64_t deviceUsage = 0;
  uint64_t deviceBudget = 0;
  uint32_t targetCount = 0;
  uint32_t textureCount = 0;
  uint64_t blockBytes = 0;
  uint64_t blockUsedBytes = 0;
  uint64_t spareBytes = 0;
  uint64_t aloneBytes = 0;
  uint32_t blockCount = 0;
  uint32_t imagesInBlocks = 0;
  uint32_t spareCount = 0;
  uint32_t aloneCount = 0;
  uint64_t imagesMade = 0;
  uint64_t imageNs = 0;
  uint64_t allocations = 0;
  uint64_t allocationNs = 0;
  uint64_t blocksFromSpare = 0;
  uint64_t blocksAllocatedHere = 0;
  uint64_t blocksFreed = 0;
  uint64_t blocksByMemoryThread = 0;
  uint64_t memoryThreadNs = 0;
};
void GetMemoryBudget(MemoryUse& use);

// Video output, with the path of a saved frame: the latest occlusion counts when the renderer
// runs its queries.
void LogZpdCounts(const char* label);

}  // namespace gpu::renderer
