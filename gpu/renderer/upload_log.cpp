#include "gpu/renderer/upload_log.h"

#include "gpu/renderer/options.h"

namespace gpu::renderer {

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
  log.logging = log.first <= f && f <= log.last;
}

}  // namespace gpu::renderer
