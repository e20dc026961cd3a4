#pragma once
// The upload log (DFMNW_LOG_UPLOADS): which frames are logged, what resolves did to the bases
// they wrote, and this frame's counts of texture uploads and resolves, which the frame's
// summary line prints and clears. It exists only when the variable is set; "dfmnw-cp" only.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

namespace gpu::renderer {

// What the last resolve into a base did: its frame and why it wasn't fused (none: fused).
struct ResolveDestNote {
  uint64_t frame = 0;
  std::optional<std::string> unfusedReason;
};

struct UploadLog {
  int64_t first = 0;
  int64_t last = 0;
  bool logging = false;  // the current frame is in the window
  std::unordered_map<uint32_t, ResolveDestNote> resolveDests;
  // This frame's.
  uint32_t uploads = 0;
  uint64_t bytes = 0;
  uint32_t uploadsEndingPass = 0;
  uint32_t resolves = 0;
  uint32_t fusedResolves = 0;
  std::map<std::string, uint32_t> paths;
  std::map<std::string, uint32_t> writers;
};

// The run's log, or null when DFMNW_LOG_UPLOADS is unset.
UploadLog* TheUploadLog();

// The frame end's window step: whether the frame now beginning is logged (first <= frame <= last).
void SetUploadLogWindow(UploadLog& log, uint64_t frame);

// The frame end's step: the ending frame's "[upload] frame %llu summary" line when it was
// logged, its counts and maps cleared, and the window set for the frame now beginning.
void UploadLogFrameEnd(uint64_t frame);

}  // namespace gpu::renderer
