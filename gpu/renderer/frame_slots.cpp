/*
 * Command buffers are recorded into a ring of slots and handed to the GPU in order.
 * BeginCommandBuffer waits until the current slot is free and opens its buffer; Submit closes that
 * buffer, queues it with the slot's fence, appends the slot to the in-flight FIFO and moves on to
 * the next slot. The recording fields are used without a lock, while busy flags, jobs and the FIFO
 * are changed under the slot mutex and waited for on its condition. The remaining functions record
 * events and barriers into the open buffer or decide whether it is time to submit it.
 */
#include "gpu/renderer/frame_slots.h"

#include <cstdlib>

#include "diagnostics/timeline.h"
#include "gpu/cp_clock.h"
#include "gpu/guard/guard.h"
#include "gpu/renderer/clock.h"
#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/gpu_stamps.h"
#include "gpu/renderer/host_readback.h"
#include "gpu/renderer/occlusion.h"
#include "gpu/renderer/options.h"
#include "gpu/renderer/stand_ins.h"
#include "gpu/renderer/vulkan_failure.h"
#include "runtime/cpu/suspend_gate.h"
#include "video/video_output.h"
#include "video/vulkan_context.h"

namespace gpu::renderer {

ChargedWait::ChargedWait(int32_t kind) {
  if (IsCommandProcessorThread()) scope.Switch(kind);
}
ChargedWait::~ChargedWait() { scope.Stop(); }

Submission& Slots() {
  // Never destroyed: the GPU-done thread waits on its condition to the end of the process.
  static Submission* submission = new Submission();
  return *submission;
}

const char* SubmitSiteLabel(uint32_t site) {
  // Sites count from 1, so entry 0 is empty, and a number past the last site gives an empty label
  // too.
  static const char* const kLabels[kSubmitSiteCount + 1] = {"",      "ring",  "submit",  "ifidle", "ifdue",
                                                             "flush", "write", "present", "draw",   "copies"};
  return site <= kSubmitSiteCount ? kLabels[site] : "";
}

void ReadSubmissionOptions(bool eagerWrites, const char* depth, const char* ageUs, const char* starveUs) {
  Submission& s = Slots();
  s.eagerWrites = eagerWrites;
  // A depth of 0, which atoi also gives for text without digits, can't pass DueSubmitDue's depth
  // test; with fence events on, age alone then decides.
  s.submitDepth = depth != nullptr ? static_cast<uint32_t>(std::atoi(depth)) : (eagerWrites ? 2u : 1u);
  s.submitAgeUs = ageUs != nullptr ? std::atoi(ageUs) : 2000;
  s.starveSubmitUs = starveUs != nullptr ? std::atoi(starveUs) : 1000;
}

uint32_t InFlightCount() {
  Submission& s = Slots();
  std::lock_guard lock(s.slotMutex);
  return s.inFlightCount;
}

// With eager writes one submission may already be in flight; without them there must be none.
bool IdleSubmitDue(uint32_t inFlight, bool eagerWrites) { return inFlight < 1u + (eagerWrites ? 1u : 0u); }

bool DueSubmitDue(bool fenceEvents, uint32_t inFlight, uint32_t depth, int64_t openAgeNs, int64_t ageLimitUs) {
  if (!fenceEvents) return true;
  if (inFlight < depth) return true;
  return openAgeNs > ageLimitUs * 1000;
}

bool DrawSubmitDue(bool stallTaken, int64_t openAgeNs, int64_t starveUs, uint32_t inFlight) {
  return stallTaken || (openAgeNs >= starveUs * 1000 && inFlight < 2);
}

bool DrawWantsSubmit(uint64_t drawCount) {
  // True at counts 127, 255, 383 and so on, which keeps the clock and the slot mutex out of the
  // other draws.
  if (drawCount % 128 != 127) return false;
  Submission& s = Slots();
  // Read and cleared in one step, so a request raised meanwhile by another thread is either taken
  // here or kept for the next check.
  const bool stall = guard::StallRequested.exchange(0) != 0;
  if (stall) return true;
  if (!s.recording) return false;
  return DrawSubmitDue(false, NowNs() - s.beginNs, s.starveSubmitUs, InFlightCount());
}

void BeginCommandBuffer() {
  Submission& s = Slots();
  // A second call while a buffer is open does nothing, so callers need not know whether recording
  // has begun.
  if (s.recording || !RendererOn()) return;
  FrameSlot& slot = s.slots[s.current];
  {
    // The ring has come round to a slot whose last submission is still in flight. Resetting its
    // buffer or fence before that has finished would break Vulkan's rules.
    ChargedWait wait(4);
    std::unique_lock lock(s.slotMutex);
    s.slotCondition.wait(lock, [&] { return !slot.busy; });
  }
  Renderer& r = TheRenderer();
  DeviceCommands& vk = Vk();
  // A fence left signalled would let the GPU-done thread retire the next submission at once.
  CheckVulkan("vkResetFences", vk.resetFences(r.device, 1, &slot.fence));
  CheckVulkan("vkResetCommandBuffer", vk.resetCommandBuffer(slot.commandBuffer, 0));
  s.open = slot.commandBuffer;
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  CheckVulkan("vkBeginCommandBuffer", vk.beginCommandBuffer(s.open, &begin));
  s.recording = true;
  ++s.buffersBegun;
  s.beginNs = NowNs();
  BeginSlotStamps(s.open, s.current);
  uint32_t& used = r.occlusionUsed[s.current];
  // The slot is idle now, so the queries of its last use can be reset, and just the used ones are.
  // Without the host reset the command goes first into the new buffer, where no render pass is
  // open yet, as Vulkan requires.
  if (r.occlusionQueries && used > 0) {
    if (r.context->resetQueryPool != nullptr)
      r.context->resetQueryPool(r.device, r.occlusionPools[s.current], 0, used);
    else
      vk.cmdResetQueryPool(s.open, r.occlusionPools[s.current], 0, used);
    used = 0;
  }
  s.ringFill = 0;
}

void Submit(SubmitSite site) {
  Submission& s = Slots();
  if (!s.recording) return;
  const uint32_t siteNumber = static_cast<uint32_t>(site);
  s.siteCounts[siteNumber].fetch_add(1, std::memory_order_relaxed);
  if (diag::TimelineArmed) diag::TimelineRecord(14, static_cast<int32_t>(siteNumber));
  // The copies and the barrier below can't be recorded inside a render pass, and a buffer can't be
  // ended within one.
  EndPass();
  Renderer& r = TheRenderer();
  DeviceCommands& vk = Vk();
  const uint32_t index = s.current;
  FrameSlot& slot = s.slots[index];
  // The buffer's last stamp first: the readback copies after it are no work of the frame's
  // and stay out of its executing time. One barrier to the host covers every copy (a
  // software device such as lavapipe waits for all the work before it at each barrier).
  const bool stamped = EndSlotStamps(s.open, index);
  if (CopyOcclusionResults(s.open, index) || stamped) BarrierToHost(s.open);
  CheckVulkan("vkEndCommandBuffer", vk.endCommandBuffer(s.open));
  slot.submission = s.nextSubmission;

  const int64_t t0 = NowNs();
  VkResult result = VK_SUCCESS;
  {
    // Locking is deferred so that the charged wait covers the lock alone and ends once it is held.
    std::unique_lock queue(*r.context->queueMutex, std::defer_lock);
    {
      // Video output holds the queue from its own submission to its present: waiting for it is
      // no work of the command processor's.
      ChargedWait wait(3);
      queue.lock();
    }
    const int64_t t1 = NowNs();
    // Both branches wait; the check just decides whether the time is charged as a suspension. It
    // falls between t1 and t2, so neither lockUs nor submitUs includes it.
    if (cpu::IsSuspended()) {
      ChargedWait wait(6);
      video::WaitWhileSuspended(queue);
    } else {
      video::WaitWhileSuspended(queue);
    }
    VkSubmitInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    info.commandBufferCount = 1;
    info.pCommandBuffers = &s.open;
    const int64_t t2 = NowNs();
    result = vk.queueSubmit(r.context->queue, 1, &info, slot.fence);
    const int64_t t3 = NowNs();
    const double lockUs = static_cast<double>(t1 - t0) / 1000.0;
    const double submitUs = static_cast<double>(t3 - t2) / 1000.0;
    s.queueLockUs.fetch_add(lockUs, std::memory_order_relaxed);
    s.queueSubmitUs.fetch_add(submitUs, std::memory_order_relaxed);
    s.submitMs += (lockUs + submitUs) / 1000.0;
  }
  // Out of the queue mutex, so that a lost device's quit doesn't hold up video output.
  CheckVulkan("vkQueueSubmit", result);
  {
    // The slot joins the FIFO after vkQueueSubmit has returned, so an entry there has a fence that
    // was already submitted.
    std::lock_guard lock(s.slotMutex);
    slot.busy = true;
    const int64_t now = NowNs();
    slot.submitNs = now;
    if (s.inFlightCount == 0) s.queueEmptyUs += static_cast<double>(now - s.emptySinceNs) / 1000.0;
    // The tail wraps round: with 12 slots, head 10 and 3 in flight, the index goes to entry 1.
    s.inFlight[(s.inFlightHead + s.inFlightCount) % kFrameSlotCount] = index;
    ++s.inFlightCount;
    if (diag::TimelineArmed) {
      // Capped at 16 bits so that the job count can't run into the site above it. Site 5 with 3
      // jobs in slot 2 packs to 0x05000302.
      const uint32_t jobs = slot.jobs.size() < 0xFFFF ? static_cast<uint32_t>(slot.jobs.size()) : 0xFFFFu;
      diag::TimelineRecord(6, static_cast<int32_t>(siteNumber << 24 | jobs << 8 | index));
    }
  }
  s.slotCondition.notify_all();
  s.current = (index + 1) % kFrameSlotCount;
  ++s.nextSubmission;
  s.recording = false;
  s.open = VK_NULL_HANDLE;
  ++s.submissions;
  guard::CheckSubpages();
}

// Gives the jobs queued since the last call one shared event, which the GPU sets once the commands
// recorded so far have finished; that can be well before the fence of the whole buffer.
// jobsWithEvent marks the split: with 5 jobs and 3 covered, jobs 3 and 4 get the new event. With
// no new jobs nothing is recorded.
void SetJobEvent() {
  Submission& s = Slots();
  if (!RendererOptions().fenceEvents || !s.recording) return;
  FrameSlot& slot = s.slots[s.current];
  VkEvent event = VK_NULL_HANDLE;
  {
    std::lock_guard lock(s.slotMutex);
    if (slot.jobsWithEvent == slot.jobs.size()) return;
    if (!s.spareEvents.empty()) {
      event = s.spareEvents.back();
      s.spareEvents.pop_back();
    } else {
      VkEventCreateInfo info{};
      info.sType = VK_STRUCTURE_TYPE_EVENT_CREATE_INFO;
      CheckVulkan("vkCreateEvent", Vk().createEvent(TheRenderer().device, &info, nullptr, &event));
    }
    for (size_t i = slot.jobsWithEvent; i < slot.jobs.size(); ++i) slot.jobs[i].event = event;
    slot.jobsWithEvent = slot.jobs.size();
    slot.events.push_back(event);
  }
  Vk().cmdSetEvent(s.open, event, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
}

// The old layout is undefined, so Vulkan may discard what the image held, and the barrier waits
// for no earlier work. It suits an image whose contents are no longer needed or were never
// written.
void ImageBarrier(VkImage image, VkImageAspectFlags aspect, uint32_t layerCount) {
  VkImageMemoryBarrier barrier{};
  barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  barrier.srcAccessMask = 0;
  barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  barrier.newLayout = VK_IMAGE_LAYOUT_GENERAL;
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image;
  barrier.subresourceRange = {aspect, 0, VK_REMAINING_MIP_LEVELS, 0, layerCount};
  Vk().cmdPipelineBarrier(Slots().open, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0,
                          nullptr, 0, nullptr, 1, &barrier);
}

void MemoryBarrier(VkPipelineStageFlags from, VkPipelineStageFlags to, VkAccessFlags fromAccess,
                   VkAccessFlags toAccess) {
  VkMemoryBarrier barrier{};
  barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
  barrier.srcAccessMask = fromAccess;
  barrier.dstAccessMask = toAccess;
  Vk().cmdPipelineBarrier(Slots().open, from, to, 0, 1, &barrier, 0, nullptr, 0, nullptr);
}

void SubmitNowBody() {
  if (RendererOn()) Submit(SubmitSite::Submit);
}

void SubmitIfIdleBody() {
  Submission& s = Slots();
  if (!RendererOn() || !s.recording) return;
  if (IdleSubmitDue(InFlightCount(), s.eagerWrites)) Submit(SubmitSite::IfIdle);
}

void SubmitIfDueBody() {
  Submission& s = Slots();
  if (!RendererOn() || !s.recording) return;
  const bool fenceEvents = RendererOptions().fenceEvents;
  // Without fence events the rule doesn't look at the count, so the mutex isn't taken for it.
  const uint32_t inFlight = fenceEvents ? InFlightCount() : 0;
  if (DueSubmitDue(fenceEvents, inFlight, s.submitDepth, NowNs() - s.beginNs, s.submitAgeUs))
    Submit(SubmitSite::IfDue);
}

void SubmitAndWaitIdleBody() {
  if (!RendererOn()) return;
  Submission& s = Slots();
  Submit(SubmitSite::Flush);
  ChargedWait wait(3);
  std::unique_lock lock(s.slotMutex);
  // Waits for the whole FIFO, including earlier submissions when no buffer was open. Afterwards no
  // buffer is open, so more recording needs BeginCommandBuffer again.
  s.slotCondition.wait(lock, [&] { return s.inFlightCount == 0; });
}

}  // namespace gpu::renderer
