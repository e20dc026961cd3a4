/*
 * Keeps one run-wide upload log and closes it at each frame end: the ending frame's summary is
 * printed if wanted, its counts are cleared, and the window is tested for the next frame.
 */
#include "gpu/renderer/upload_log.h"

#include <cstdio>

#include "gpu/renderer/frame_summaries.h"
#include "gpu/renderer/options.h"
#include "gpu/renderer/state.h"

namespace gpu::renderer {

// The options are read on the first call only; later calls return the same pointer, or null again.
UploadLog* TheUploadLog() {
  static UploadLog* log = [] {
    const Options& o = RendererOptions();
    if (!o.logUploads) return static_cast<UploadLog*>(nullptr);
    static UploadLog made;
    made.first = o.logUploadsFirst;
    made.last = o.logUploadsLast;
    return &made;
  }();
  return log;
}

void SetUploadLogWindow(UploadLog& log, uint64_t frame) {
  const auto f = static_cast<int64_t>(frame);
  // Both ends count, so 5 to 7 logs three frames; a last below first logs none.
  log.logging = log.first <= f && f <= log.last;
}

void UploadLogFrameEnd(uint64_t frame) {
  UploadLog* log = TheUploadLog();
  if (log == nullptr) return;
  // The counts are the ending frame's, which the renderer still numbers as current.
  if (log->logging)
    std::fputs(UploadSummaryLine(TheRenderer().frame, {log->uploads, log->bytes, log->uploadsEndingPass, log->resolves,
                                                       log->fusedResolves, &log->paths, &log->writers})
                   .c_str(),
               stderr);
  // Cleared for unlogged frames too, or their counts would run into the first logged one.
  // resolveDests is kept across frames.
  log->uploads = 0;
  log->bytes = 0;
  log->uploadsEndingPass = 0;
  log->resolves = 0;
  log->fusedResolves = 0;
  log->paths.clear();
  log->writers.clear();
  // Comes last, as the print above needs logging as it stood for the ending frame.
  SetUploadLogWindow(*log, frame);
}

}  // namespace gpu::renderer
