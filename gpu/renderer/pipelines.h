#pragma once
// Graphics pipelines by render state: a draw describes what it needs as a PipelineKey and
// GetPipeline answers from its maps or has the pipeline built, on the "dfmnw-pipelines" pool
// or on the spot. With "Asynchronous Shaders" on, a draw waits for a compile only within the
// frame's budget and is otherwise told "not ready", so it is skipped for a frame instead of
// stuttering. The maps, the memo and the budget belong to "dfmnw-cp".

#include <vulkan/vulkan.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace gpu::renderer {

struct Shader;

#pragma pack(push, 1)
struct PipelineKey {
  uint64_t vertexShader = 0;
  uint64_t pixelShader = 0;
  uint32_t topology = 0;
  uint32_t primitiveRestart = 0;
  uint32_t colorFormats[4] = {};  // 0: no target in the slot
  uint32_t depthFormat = 0;       // 0: none
  uint32_t blend[4] = {};         // masked 0x1FFF1FFF; 0xFFFFFFFF: blending off
  uint32_t colorWriteMask = 0;    // 4 bits a slot
  uint32_t depthControl = 0;
  uint32_t stateBits = 0;  // 0-1 cull, 2 clockwise, 3 depth clamp, 4 depth bias, 5 alpha test
  uint32_t reserved[2] = {};
};
#pragma pack(pop)
static_assert(sizeof(PipelineKey) == 80);

inline bool operator==(const PipelineKey& a, const PipelineKey& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
struct PipelineKeyHash {
  size_t operator()(const PipelineKey& key) const;
};
uint64_t HashPipelineKey(const PipelineKey& key);

struct PendingPipeline {
  std::mutex mutex;
  std::condition_variable done;
  bool ready = false;
  VkPipeline pipeline = VK_NULL_HANDLE;  // null: the build failed
  int64_t requestedAtNs = 0;
  double compileMs = 0;
  uint64_t requestedFrame = 0;
  bool waited = false;  // a draw spent a timed wait on it and gave up
};

struct PipelineJob {
  std::shared_ptr<PendingPipeline> pending;
  PipelineKey key;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  Shader* vertex = nullptr;
  Shader* pixel = nullptr;
};

struct PipelineState {
  bool memoSet = false;
  PipelineKey memoKey;
  VkPipeline memo = VK_NULL_HANDLE;
  std::unordered_map<PipelineKey, VkPipeline, PipelineKeyHash> ready;
  std::unordered_map<PipelineKey, std::shared_ptr<PendingPipeline>, PipelineKeyHash> pending;
  int64_t waitBudgetUs = 0;
  uint64_t fullWaitFrame = 120;
  uint64_t frame = 0;  // the renderer's frame number, kept by the frame end
  uint64_t requested = 0;
  uint64_t collected = 0;
  uint32_t toldNotReady = 0;  // the frame end reads and clears it
  uint64_t timedWaits = 0;    // waits bounded by the budget that were begun
  double pipelineMs = 0;
};
PipelineState& Pipelines();

// The pipeline of the key, or null: still compiling when notReady is set, else failed for good.
VkPipeline GetPipeline(const PipelineKey& key, VkPipelineLayout layout, bool& notReady);

// The frame end's two calls: the budget refilled from DFMNW_PIPELINE_WAIT_US, and, after a
// frame of 63 draws or fewer, timed waits put off for another 120 frames.
void RefillPipelineWaitBudget();
void PutOffTimedPipelineWaits(uint64_t frame);

// Builds in place of BuildPipeline, for tests that hold a build; null: BuildPipeline.
using PipelineBuilder = void (*)(const PipelineJob& job);
void SetPipelineBuilderForTesting(PipelineBuilder builder);

// Hands a finished build to its waiters.
void FinishPipeline(PendingPipeline& pending, VkPipeline pipeline, double compileMs);

}  // namespace gpu::renderer
