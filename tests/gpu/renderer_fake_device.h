#pragma once
// A stand-in device and queue behind the renderer's command table, for the slot and job
// bookkeeping without a driver (and so under ThreadSanitizer): fences and events are host
// flags, a submission completes only when the test says so, results can be injected, and
// recorded commands are counted. Install() publishes a context of fake handles and makes
// set-up load this table; call it before the renderer's Initialize.

#include <vulkan/vulkan.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace fake_device {

struct Fence {
  bool signalled = false;
};
struct Event {
  bool set = false;
};

struct Device {
  std::mutex mutex;
  std::condition_variable changed;
  // Submitted and not yet completed, oldest first: each a fence and the events its buffer sets.
  // A results copy recorded into a command buffer.
  struct Copy {
    VkQueryPool pool;
    uint32_t first, count;
    VkBuffer buffer;
    VkDeviceSize offset, stride;
    VkQueryResultFlags flags;
  };
  struct Pending {
    VkFence fence;
    std::vector<VkEvent> events;
    std::vector<Copy> copies;
  };
  std::deque<Pending> pending;
  std::vector<VkEvent> recording[64];  // events set by each command buffer, by its index
  std::vector<Copy> copies[64];        // and the results it copies, at its completion
  uint32_t submits = 0;
  uint32_t eventsMade = 0;
  uint32_t queryResets = 0;        // vkCmdResetQueryPool calls
  uint32_t queriesResetByCommand = 0;
  bool completeAtOnce = false;     // every submission completes as it is submitted
  // Occlusion queries: those begun and ended by command, and what a results read answers for
  // query q of any pool: samples[q] when available[q], else not available (VK_NOT_READY); a
  // results copy writes what a read would, when its submission completes.
  uint32_t queriesBegun = 0;
  uint32_t queriesEnded = 0;
  uint32_t preciseQueries = 0;
  uint64_t samples[256] = {};
  bool available[256] = {};
  VkResult queryReadResult = VK_SUCCESS;  // a failure writes nothing
  // Shader modules made and destroyed.
  std::atomic<uint32_t> modulesMade{0};
  std::atomic<uint32_t> modulesDestroyed{0};

  // Injected results; VK_SUCCESS: none.
  std::atomic<VkResult> resetFencesResult{VK_SUCCESS};
  std::atomic<VkResult> fenceStatusResult{VK_SUCCESS};
  std::atomic<VkResult> waitForFencesResult{VK_SUCCESS};
  std::atomic<VkResult> queueSubmitResult{VK_SUCCESS};

  // Completes the oldest pending submission: its events, then its fence.
  bool CompleteOldest();
  // Sets the n-th event recorded by the oldest pending submission (not its fence).
  bool SetEventOfOldest(size_t n);
  size_t PendingCount();
  // Waits (bounded by a safety time-out) until `count` submissions are pending.
  bool WaitForPending(size_t count);
};

Device& TheDevice();

// Publishes the fake context (occlusion queries on; host query reset and an Intel integrated
// GPU when asked) and has set-up load the fake table. Its memory is lavapipe's one heap and
// type, each allocation an untouched private mapping; DFMNW_SHADOW_PREFAULT defaults to 0 so
// that the 512 MB copy isn't touched.
void Install(bool hostQueryReset, bool intelIntegrated = false);

}  // namespace fake_device
