/*
 * Two one-shot diagnostics advance here at each frame end and print to stderr. The draw log raises
 * a flag for a single frame once enough time has passed since the first frame end. The pass
 * profile takes two consecutive frame ends: the first starts the recording, the second stops it,
 * waits for the GPU and prints. The text is built by functions that get the clock reading or the
 * timestamps as arguments, and DrawLogFrameEnd supplies the real ones.
 */
#include "gpu/renderer/frame_logs.h"

#include <fmt/printf.h>

#include <cstdio>
#include <cstdlib>

#include "gpu/guard/guard.h"
#include "gpu/renderer/clock.h"
#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/options.h"
#include "gpu/renderer/renderer.h"
#include "gpu/renderer/resolve.h"
#include "gpu/renderer/state.h"

namespace gpu::renderer {
namespace {

unsigned long long U(uint64_t v) { return static_cast<unsigned long long>(v); }

// Sets each "last" total to its present value, so a difference taken against it later holds
// nothing from before this frame end.
void StartProfile() {
  PassProfile& p = TheProfile();
  p.recording = true;
  p.entries.clear();
  p.endDue = false;
  p.nextQuery = 0;
  p.resolves = p.lastResolves = TheResolveCounters().resolves;
  p.lastUploads = p.uploads;
  p.lastSubmissions = Slots().submissions;
  p.syncedBytes = p.lastSyncedBytes = guard::Statistics().shadowBytesIn;
}

void PrintProfile(int32_t frame) {
  PassProfile& p = TheProfile();
  p.recording = false;
  // The timestamps are written by the GPU, so the open buffer has to be submitted and finished
  // before the pool is read.
  SubmitAndWaitIdle();
  const Renderer& r = TheRenderer();
  std::vector<uint64_t> timestamps(p.entries.size() * 2, 0);
  for (size_t k = 0; k < p.entries.size(); ++k)
    // Without waiting: an unwritten end stays 0 and counts as no time.
    Vk().getQueryPoolResults(r.device, r.passProfilePool, p.entries[k].firstQuery, 2, 2 * sizeof(uint64_t),
                             &timestamps[2 * k], sizeof(uint64_t), VK_QUERY_RESULT_64_BIT);
  std::fputs(ProfileLines(frame, p.entries, timestamps, r.facts.timestampPeriod).c_str(), stderr);
}

}  // namespace

DrawLogState& DrawLog() {
  // Read once, at the first call. Text that isn't a number parses as 0, which starts the log at
  // the very first frame end.
  static DrawLogState log = [] {
    DrawLogState made;
    if (const char* text = std::getenv("DFMNW_LOG_DRAWS")) made.startS = std::strtod(text, nullptr);
    return made;
  }();
  return log;
}

std::string DrawLogAtFrameEnd(DrawLogState& log, uint64_t frame, int64_t nowNs) {
  log.thisFrame = false;
  if (!log.started) {
    log.started = true;
    log.firstFrameEndNs = nowNs;
  }
  // With startS 5 and a first frame end at 2 s, the log starts at the first frame end from 7 s on.
  if (log.startS < 0 || log.done || static_cast<double>(nowNs - log.firstFrameEndNs) / 1e9 < log.startS) return {};
  log.done = true;
  log.thisFrame = true;
  return fmt::sprintf("[draws] frame %llu\n", U(frame));
}

std::string ProfileLines(int32_t frame, const std::vector<PassProfileEntry>& entries,
                         const std::vector<uint64_t>& timestamps, double periodNs) {
  std::string text = fmt::sprintf("[profile] frame %d: %zu passes\n", frame, entries.size());
  double inPasses = 0, between = 0;
  uint64_t previousEnd = 0;
  bool endKnown = false;
  for (size_t k = 0; k < entries.size(); ++k) {
    const PassProfileEntry& e = entries[k];
    const uint64_t begin = timestamps[2 * k];
    const uint64_t end = timestamps[2 * k + 1];
    // 2000 ticks of 10 ns give 20.0 us.
    const double pass = end > begin ? static_cast<double>(end - begin) * periodNs / 1000.0 : 0.0;
    const double before =
        endKnown && previousEnd < begin ? static_cast<double>(begin - previousEnd) * periodNs / 1000.0 : 0.0;
    inPasses += pass;
    between += before;
    text += fmt::sprintf("[profile] %8.1f us  %4u draws  (+%7.1f us before: %u resolves, %u uploads, %u submits, %llu KB "
                         "synced)  %s\n",
                         pass, e.draws, before, e.resolves, e.uploads, e.submissions, U(e.syncedKb), e.description);
    // After an unwritten end the next gap still counts from the last known one, so it spans the
    // untimed pass.
    if (end != 0) {
      previousEnd = end;
      endKnown = true;
    }
  }
  return text + fmt::sprintf("[profile] total %.1f us in passes, %.1f us between them\n", inPasses, between);
}

void DrawLogFrameEnd(uint64_t frame) {
  std::fputs(DrawLogAtFrameEnd(DrawLog(), frame, NowNs()).c_str(), stderr);
  const int32_t at = RendererOptions().passProfile;
  if (at < 0 || !RendererOn() || TheRenderer().passProfilePool == VK_NULL_HANDLE) return;
  // With 10 set, the end of frame 10 starts the recording and the end of frame 11 prints it under
  // number 10.
  if (frame == static_cast<uint64_t>(at)) {
    StartProfile();
  } else if (frame == static_cast<uint64_t>(at) + 1 && TheProfile().recording) {
    PrintProfile(at);
  }
}

}  // namespace gpu::renderer
