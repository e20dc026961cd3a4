/*
 * Retires GPU submissions oldest first on one endless thread: it waits for a slot's fence, runs
 * the jobs queued on the slot, stores query results and timings, then frees the slot. Other
 * threads hand jobs in through RunWhenGpuDoneBody, which attaches them to the recording or newest
 * in-flight slot, or runs them at once when there is nothing to wait for. The job lists and the
 * in-flight count are shared under slotMutex. Latency and black-frame figures are gathered along
 * the way and printed to stderr.
 */
#include "gpu/renderer/gpu_done.h"

#include <fmt/printf.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "diagnostics/timeline.h"
#include "gpu/guard/guard.h"
#include "gpu/renderer/clock.h"
#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/gpu_stamps.h"
#include "gpu/renderer/occlusion.h"
#include "gpu/renderer/stand_ins.h"
#include "gpu/renderer/vulkan_failure.h"
#include "runtime/cpu/guest_thread.h"

namespace gpu::renderer {
namespace {

constexpr int64_t kSecondNs = 1000000000;

// Sums since the last printed line; NoteLatency clears them after each line.
struct Latency {
  bool on = false;
  uint32_t retired = 0;
  double totalUs = 0;
  double maxUs = 0;
  int64_t lastLineNs = 0;
};

// The thread's own state.
struct Retirer {
  bool latencyRead = false;
  Latency latency;
  int64_t previousRetireNs = 0;
  BlackCounts black;
};

// Gives 0 for an empty interval, where the division would print as NaN.
double Average(double total, uint32_t count) { return count == 0 ? 0.0 : total / count; }

// Both callers hold slotMutex while the job runs. Clearing `run` frees what the job captured at
// once, as the entry itself stays in the list until the slot is retired. The time added runs from
// queueing to the end of the job.
void RunJob(GpuDoneJob& job, int32_t timelineKind, uint32_t& count, double& totalUs) {
  if (diag::TimelineArmed) diag::TimelineRecord(timelineKind, 0);
  job.run();
  job.run = nullptr;
  ++count;
  totalUs += static_cast<double>(NowNs() - job.queuedNs) / 1000.0;
}

// Waits until the slot's fence is signalled, running the jobs whose events are set meanwhile;
// returns the index of the first job not yet run.
size_t WaitForSlot(Submission& s, FrameSlot& slot) {
  const VkDevice device = TheRenderer().device;
  DeviceCommands& vk = Vk();
  size_t next = 0;
  for (;;) {
    // The fence is read before the events. Once it is signalled no event needs polling, and the
    // jobs left over are run by RetireOldest as completion jobs.
    const bool done = PollSignalled("vkGetFenceStatus", vk.getFenceStatus(device, slot.fence));
    bool eventPending = false;
    {
      std::lock_guard lock(s.slotMutex);
      // Jobs run strictly in queue order: the first one without an event, or with an unset one,
      // holds back those behind it. The size is read again under the lock because
      // RunWhenGpuDoneBody may append meanwhile.
      while (!done && next < slot.jobs.size() && slot.jobs[next].event != VK_NULL_HANDLE) {
        if (!PollSignalled("vkGetEventStatus", vk.getEventStatus(device, slot.jobs[next].event))) break;
        RunJob(slot.jobs[next], 8, s.jobsByEvent, s.byEventUs);
        ++next;
      }
      eventPending = next < slot.jobs.size() && slot.jobs[next].event != VK_NULL_HANDLE;
    }
    if (done) return next;
    // An event can only be polled, so the thread sleeps briefly with the lock released. With no
    // event to watch it blocks on the fence instead, for at most 1 ms (1,000,000 ns), then looks
    // at the job list again.
    if (eventPending) {
      std::this_thread::sleep_for(std::chrono::microseconds(30));
      continue;
    }
    if (PollSignalled("vkWaitForFences", vk.waitForFences(device, 1, &slot.fence, VK_TRUE, 1000000))) return next;
  }
}

void NoteLatency(Retirer& t, Submission& s, const FrameSlot& slot, int64_t now) {
  if (!t.latencyRead) {
    t.latencyRead = true;
    t.latency.on = std::getenv("DFMNW_LOG_LATENCY") != nullptr;
    t.latency.lastLineNs = now;
    // The first interval starts here; the empty time counted since start-up (before the main
    // function) lies before it. A submission is in flight now, so no empty stretch is cut.
    std::lock_guard lock(s.slotMutex);
    s.queueEmptyUs = 0;
  }
  Latency& l = t.latency;
  if (!l.on) return;
  const double us = static_cast<double>(now - slot.submitNs) / 1000.0;
  l.totalUs += us;
  if (us > l.maxUs) l.maxUs = us;
  ++l.retired;
  // A line is printed by the first retirement more than a second after the last one, so an idle
  // stretch makes the interval longer; intervalUs carries its real length.
  if (now - l.lastLineNs <= kSecondNs) return;
  LatencyInterval interval;
  interval.retired = l.retired;
  interval.totalUs = l.totalUs;
  interval.maxUs = l.maxUs;
  interval.intervalUs = static_cast<double>(now - l.lastLineNs) / 1000.0;
  {
    std::lock_guard lock(s.slotMutex);
    // Read and zeroed under one lock, so a job counted later falls in the next interval.
    interval.queueEmptyUs = std::exchange(s.queueEmptyUs, 0.0);
    interval.byEvent = std::exchange(s.jobsByEvent, 0u);
    interval.byEventUs = std::exchange(s.byEventUs, 0.0);
    interval.atCompletion = std::exchange(s.jobsAtCompletion, 0u);
    interval.atCompletionUs = std::exchange(s.atCompletionUs, 0.0);
  }
  interval.queueLockUs = s.queueLockUs.load(std::memory_order_relaxed);
  interval.queueSubmitUs = s.queueSubmitUs.load(std::memory_order_relaxed);
  for (uint32_t site = 1; site <= kSubmitSiteCount; ++site)
    interval.sites[site - 1] = s.siteCounts[site].load(std::memory_order_relaxed);
  const std::string line = FormatLatencyLine(interval);
  std::fputs(line.c_str(), stderr);
  // Taken away rather than stored as 0, so that what "dfmnw-cp" added meanwhile stays counted.
  s.queueLockUs.fetch_sub(interval.queueLockUs, std::memory_order_relaxed);
  s.queueSubmitUs.fetch_sub(interval.queueSubmitUs, std::memory_order_relaxed);
  for (uint32_t site = 1; site <= kSubmitSiteCount; ++site)
    s.siteCounts[site].fetch_sub(interval.sites[site - 1], std::memory_order_relaxed);
  l.retired = 0;
  l.totalUs = 0;
  l.maxUs = 0;
  l.lastLineNs = now;
}

// Counts overlapping submissions once, by starting at the later of this submission's start and the
// previous retirement. Submitted at 1,000 us, with the previous one retired at 1,400 us and this
// one at 2,000 us, it adds 600 us, not 1,000. The `start < now` test keeps a negative span from
// becoming a huge unsigned number.
void NoteGpuTime(Retirer& t, const FrameSlot& slot, uint32_t index, int64_t now) {
  const int64_t start = t.previousRetireNs > slot.submitNs ? t.previousRetireNs : slot.submitNs;
  if (start < now) TheGpuTimes().busyUs.fetch_add(static_cast<uint64_t>((now - start) / 1000));
  t.previousRetireNs = now;
  ReadSlotStamps(index, TheRenderer().facts.timestampPeriod);
}

void RetireOldest(Retirer& t) {
  Submission& s = Slots();
  uint32_t index = 0;
  {
    std::unique_lock lock(s.slotMutex);
    s.slotCondition.wait(lock, [&] { return s.inFlightCount > 0; });
    index = OldestInFlight(s);
  }
  // The slot can be used without the lock from here: it stays the oldest in flight until this
  // function moves the head.
  FrameSlot& slot = s.slots[index];
  size_t next = WaitForSlot(s, slot);
  // Taken before the remaining jobs run, so their time doesn't count as GPU time or latency.
  const int64_t now = NowNs();
  NoteLatency(t, s, slot, now);
  NoteGpuTime(t, slot, index, now);
  StoreOcclusionResults(slot, index);
  // -1 means that this submission carried no check. The result is read only after the fence, when
  // the GPU has finished writing it.
  if (slot.blackCheckIndex != -1) {
    const uint32_t lit = TheRenderer().blackCheckResults[slot.blackCheckIndex];
    const BlackPresent present{slot.blackCheckFrame, slot.blackCheckTime, slot.blackCheckDraws,
                               slot.blackCheckDrawsWaiting, slot.blackCheckResolves};
    const std::string lines = NoteBlackCheck(t.black, lit, present);
    if (!lines.empty()) std::fputs(lines.c_str(), stderr);
    slot.blackCheckIndex = -1;
  }
  {
    // One lock covers running the last jobs and lowering the in-flight count. A job queued by
    // another thread therefore either lands in this list before the loop ends, or finds the slot
    // already retired; none can be added and then cleared unrun.
    std::lock_guard lock(s.slotMutex);
    for (; next < slot.jobs.size(); ++next) RunJob(slot.jobs[next], 9, s.jobsAtCompletion, s.atCompletionUs);
    slot.jobs.clear();
    for (const ZpdEnd& end : slot.zpdEnds) end.Store();
    slot.zpdEnds.clear();
    slot.occlusionSegments.clear();
    slot.jobsWithEvent = 0;
    for (VkEvent event : slot.events) {
      // The submission is done, so the GPU no longer uses its events. They are reset before going
      // to the spare list, so that the next user doesn't find one already set.
      CheckVulkan("vkResetEvent", Vk().resetEvent(TheRenderer().device, event));
      s.spareEvents.push_back(event);
    }
    slot.events.clear();
    // Announced after the jobs and stores above, so whoever sees this submission as completed can
    // count on their having run.
    guard::SetCompletedSubmission(slot.submission);
    s.inFlightHead = (s.inFlightHead + 1) % kFrameSlotCount;
    --s.inFlightCount;
    if (diag::TimelineArmed) diag::TimelineRecord(7, static_cast<int32_t>(index));
    if (s.inFlightCount == 0) s.emptySinceNs = now;
    slot.busy = false;
  }
  s.slotCondition.notify_all();
}

}  // namespace

GpuTimes& TheGpuTimes() {
  static GpuTimes times;
  return times;
}

// Returns the lines to print, or an empty string. A lit count of 0 means a black image. After
// 2,000 black lines only the summaries go on, and the totals keep counting. Each 600th check
// prints a summary and restarts the window: 12 black in the first 600 gives 12 of 600 both times.
std::string NoteBlackCheck(BlackCounts& c, uint32_t litCount, const BlackPresent& p) {
  std::string out;
  ++c.checked;
  if (litCount == 0) {
    ++c.blackTotal;
    ++c.blackWindow;
    if (c.linesPrinted < 2000) {
      out += fmt::sprintf(
          "[black] frame %llu, %.2f s: the front image is all zero; the game's frame: %u draws (%u waiting for a "
          "pipeline), %u resolves\n",
          static_cast<unsigned long long>(p.frame), p.time, p.draws, p.drawsWaiting, p.resolves);
      ++c.linesPrinted;
    }
  }
  if (c.checked % 600 == 0) {
    out += fmt::sprintf("[black] %llu of the last 600 presents black, %llu of %llu since the first\n",
                        static_cast<unsigned long long>(c.blackWindow), static_cast<unsigned long long>(c.blackTotal),
                        static_cast<unsigned long long>(c.checked));
    c.blackWindow = 0;
  }
  return out;
}

std::string FormatLatencyLine(const LatencyInterval& i) {
  const std::string writes =
      fmt::sprintf(" | writes: %u by event (avg %.0f us), %u at completion (avg %.0f us)", i.byEvent,
                   Average(i.byEventUs, i.byEvent), i.atCompletion, Average(i.atCompletionUs, i.atCompletion));
  // The site labels follow the order of the submit site numbers, with site 1 at index 0, so the
  // two must change together. An empty time of 250,000 us in an interval of 1,000,000 us prints as
  // 25%.
  return fmt::sprintf(
      "[latency] %u submissions/s, submit->done avg %.0f us, max %.0f us, queue empty %.0f%% | by site ring %u "
      "submit %u ifidle %u ifdue %u flush %u write %u present %u draw %u copies %u%s | queue lock %.1f ms/s, "
      "vkQueueSubmit %.1f ms/s\n",
      i.retired, Average(i.totalUs, i.retired), i.maxUs, i.intervalUs > 0 ? i.queueEmptyUs * 100.0 / i.intervalUs : 0.0,
      i.sites[0], i.sites[1], i.sites[2], i.sites[3], i.sites[4], i.sites[5], i.sites[6], i.sites[7], i.sites[8],
      writes, i.queueLockUs / 1000.0, i.queueSubmitUs / 1000.0);
}

void GpuDoneThread() {
  guard::MarkThreadGpuSide();
  cpu::NameCurrentThread("dfmnw-gpu-done");
  cpu::NoOpHook();
  // Lives on this thread's stack and is touched by no other, so it needs no lock.
  Retirer retirer;
  for (;;) RetireOldest(retirer);
}

// Without the renderer, or with eager writes, the job runs at once on the calling thread.
// Otherwise it waits for the work being recorded, else for the newest submission in flight, and
// runs at once if there is neither.
void RunWhenGpuDoneBody(GpuJob job) {
  Submission& s = Slots();
  if (!RendererOn() || s.eagerWrites) {
    job();
    return;
  }
  std::unique_lock lock(s.slotMutex);
  if (s.recording) {
    s.slots[s.current].jobs.push_back(GpuDoneJob{std::move(job), VK_NULL_HANDLE, NowNs()});
    const bool nothingInFlight = s.inFlightCount == 0;
    lock.unlock();
    // With the GPU idle the recorded work is submitted now, so the job doesn't wait for a later
    // submit. Otherwise an event can let it run before the whole submission ends, but Vulkan
    // doesn't allow setting one inside a render pass, so none is requested while a pass is open.
    if (nothingInFlight)
      Submit(SubmitSite::Write);
    else if (!PassOpen())
      SetJobEvent();
    return;
  }
  if (s.inFlightCount > 0) {
    s.slots[NewestInFlight(s)].jobs.push_back(GpuDoneJob{std::move(job), VK_NULL_HANDLE, NowNs()});
    return;
  }
  lock.unlock();
  job();
}

}  // namespace gpu::renderer
