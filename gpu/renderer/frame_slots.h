#pragma once
// The twelve frame slots, the one open command buffer, the in-flight list and every
// submission site. Recording and submitting happen on "dfmnw-cp" only; the slot mutex and
// condition guard what the GPU-done thread shares: the slots' busy flags, jobs and events,
// the in-flight list, the queue-empty time and the job statistics. The queue mutex of the
// Vulkan context is held only around the suspension wait and vkQueueSubmit, never together
// with the slot mutex.

#include <vulkan/vulkan.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "gpu/cp_clock.h"
#include "gpu/renderer/renderer.h"
#include "gpu/renderer/state.h"

namespace gpu::renderer {

enum class SubmitSite : uint32_t {
  Ring = 1,
  Submit = 2,
  IfIdle = 3,
  IfDue = 4,
  Flush = 5,
  Write = 6,
  Present = 7,
  Draw = 8,
  Copies = 9,
};
inline constexpr uint32_t kSubmitSiteCount = 9;
// "ring" ... "copies", by site number 1..9.
const char* SubmitSiteLabel(uint32_t site);

struct GpuDoneJob {
  GpuJob run;
  VkEvent event = VK_NULL_HANDLE;  // none until SetJobEvent gives it one
  int64_t queuedNs = 0;
};

struct OcclusionSegment {
  uint64_t segment = 0;
  uint32_t query = 0;
  uint32_t numerator = 0;
  uint32_t denominator = 0;
};

// A Z-pass-done END that waits for its submission: the segments [first, end) are its
// bracket's.
struct ZpdEnd {
  uint32_t address = 0;  // physical
  uint64_t firstSegment = 0;
  uint64_t endSegment = 0;
  uint64_t frame = 0;
  int64_t queuedNs = 0;
  // Sums the segments, writes the block through the write guard and keeps the statistics;
  // with the slot mutex held.
  void Store() const;
};

struct FrameSlot {
  VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
  bool busy = false;
  std::vector<GpuDoneJob> jobs;
  std::vector<VkEvent> events;
  uint64_t submission = 0;
  uint64_t jobsWithEvent = 0;
  int64_t submitNs = 0;
  std::vector<OcclusionSegment> occlusionSegments;
  std::vector<ZpdEnd> zpdEnds;
  int32_t blackCheckIndex = -1;
  uint64_t blackCheckFrame = 0;
  double blackCheckTime = 0;
  uint32_t blackCheckDraws = 0;
  uint32_t blackCheckDrawsWaiting = 0;
  uint32_t blackCheckResolves = 0;
};

struct Submission {
  FrameSlot slots[kFrameSlotCount];
  // "dfmnw-cp"'s.
  uint32_t current = 0;
  VkCommandBuffer open = VK_NULL_HANDLE;
  bool recording = false;
  int64_t beginNs = 0;
  uint64_t nextSubmission = 1;
  uint64_t ringFill = 0;  // of the open buffer's part of the upload ring
  uint64_t submissions = 0;
  uint64_t buffersBegun = 0;
  double submitMs = 0;  // queue lock and vkQueueSubmit together, for the hitch line

  // Under the slot mutex.
  std::mutex slotMutex;
  std::condition_variable slotCondition;
  uint32_t inFlight[kFrameSlotCount] = {};  // FIFO of slot indices, oldest at inFlightHead
  uint32_t inFlightHead = 0;
  uint32_t inFlightCount = 0;
  int64_t emptySinceNs = 0;
  double queueEmptyUs = 0;
  std::vector<VkEvent> spareEvents;
  uint32_t jobsByEvent = 0;
  double byEventUs = 0;
  uint32_t jobsAtCompletion = 0;
  double atCompletionUs = 0;

  // Written by "dfmnw-cp", read and cleared by the latency line.
  std::atomic<uint32_t> siteCounts[kSubmitSiteCount + 1] = {};
  std::atomic<double> queueLockUs{0};
  std::atomic<double> queueSubmitUs{0};

  // Read once when the renderer comes up.
  bool eagerWrites = true;
  uint32_t submitDepth = 2;
  int64_t submitAgeUs = 2000;
  int64_t starveSubmitUs = 1000;
};

// Charges a wait of "dfmnw-cp" to one of its kinds for its scope; other threads charge nothing.
struct ChargedWait {
  CpTimeScope scope;
  explicit ChargedWait(int32_t kind);
  ~ChargedWait();
};

Submission& Slots();
// Reads the submission switches (DFMNW_SUBMIT_DEPTH, DFMNW_SUBMIT_AGE_US,
// DFMNW_STARVE_SUBMIT_US) and the eager-writes flag; set-up calls it once.
void ReadSubmissionOptions(bool eagerWrites, const char* depth, const char* ageUs, const char* starveUs);

// The in-flight list, with the slot mutex held.
inline uint32_t OldestInFlight(const Submission& s) { return s.inFlight[s.inFlightHead]; }
inline uint32_t NewestInFlight(const Submission& s) {
  return s.inFlight[(s.inFlightHead + s.inFlightCount - 1) % kFrameSlotCount];
}
uint32_t InFlightCount();

void BeginCommandBuffer();
void Submit(SubmitSite site);
void SetJobEvent();
void ImageBarrier(VkImage image, VkImageAspectFlags aspect, uint32_t layerCount);
// A global memory barrier in the open command buffer.
void MemoryBarrier(VkPipelineStageFlags from, VkPipelineStageFlags to, VkAccessFlags fromAccess,
                   VkAccessFlags toAccess);

// The decisions of the idle sites, as pure rules.
bool IdleSubmitDue(uint32_t inFlight, bool eagerWrites);
bool DueSubmitDue(bool fenceEvents, uint32_t inFlight, uint32_t depth, int64_t openAgeNs, int64_t ageLimitUs);
// Draw's pacing on every 128th draw: a request when the guard asked for a submission, or
// the open buffer is at least `starveUs` old with fewer than 2 in flight.
bool DrawSubmitDue(bool stallTaken, int64_t openAgeNs, int64_t starveUs, uint32_t inFlight);
// The rule as Draw applies it with eager writes on: `drawCount` taken before it grows; the
// stall flag is taken only on the 128th draw.
bool DrawWantsSubmit(uint64_t drawCount);

// The real bodies of the renderer.h submits, once the test stand-in has been asked.
void SubmitNowBody();
void SubmitIfIdleBody();
void SubmitIfDueBody();
void SubmitAndWaitIdleBody();

}  // namespace gpu::renderer
