#pragma once
// Dynamic-rendering passes over EDRAM targets, the clears that wait for the next pass on
// their target, and the barrier after each pass. Pass ends may use light barriers (without the
// vertex stages) at barrier levels 1 and 2; what light-barriered work wrote since the last
// full barrier is kept so that a draw whose vertex stage reads it gets a full barrier first.
// "dfmnw-cp" only, while a command buffer of the current slot records.

#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>
#include <vector>

namespace gpu::renderer {

struct EdramTarget;

struct PassArea {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  friend bool operator==(const PassArea&, const PassArea&) = default;
};

struct OpenPass {
  bool open = false;
  EdramTarget* colour[4] = {};
  EdramTarget* depth = nullptr;
  PassArea area;      // host pixels, clamped to the attachments
  int32_t query = -1;  // the occlusion query open inside the pass
  int32_t stamps = -1;  // its GPU-time pair (gpu_stamps.h), -1 when untimed
};

struct PendingClear {
  EdramTarget* target = nullptr;
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  VkClearValue value{};
};

struct WrittenRange {
  uint32_t start = 0;
  uint32_t end = 0;  // exclusive
};

struct WritesSinceFullBarrier {
  std::vector<WrittenRange> ranges;  // disjoint, sorted by end
  uint32_t lowest = 0xFFFFFFFFu;
  uint32_t highest = 0;
  std::vector<uint32_t> textures;  // 4 KB-aligned bases
  uint32_t light = 0;              // light barriers since the last full one
};

struct PassProfileEntry {
  std::string description;
  uint32_t draws = 0;
  uint32_t slot = 0;
  uint32_t firstQuery = 0;
  uint32_t resolves = 0;
  uint32_t uploads = 0;
  uint32_t submissions = 0;
  uint64_t syncedKb = 0;
};

struct PassProfile {
  bool recording = false;  // the profiled frame is being recorded (the frame end sets it)
  uint32_t nextQuery = 0;
  bool endDue = false;  // the newest entry's pass is open: its end timestamp is still to come
  std::vector<PassProfileEntry> entries;
  // Totals the resolve and the uploads add to; differences go into each entry.
  uint64_t resolves = 0;
  uint64_t uploads = 0;
  uint64_t syncedBytes = 0;
  uint64_t lastResolves = 0;
  uint64_t lastUploads = 0;
  uint64_t lastSubmissions = 0;
  uint64_t lastSyncedBytes = 0;
};

struct PassCounters {
  uint64_t passesBegun = 0;
  uint64_t restarts = 0;  // only while DFMNW_LOG_UNTILED_AREA is on
  uint64_t lightAtPassEnd = 0;
  uint64_t lightAfterResolve = 0;  // a resolve's barrier narrowed to its destination
  uint64_t fullAtCap = 0;
  uint64_t vertexBarriers[3] = {};  // vertex data, indices, a texture
  uint64_t splittingPass = 0;
  uint64_t shadowFetchRuns = 0;
  uint64_t lentDepthCopies = 0;
  // The untiled-area statistics: all passes, then those of untiled targets.
  uint64_t passes = 0;
  uint64_t pixels = 0;
  uint64_t bytes = 0;
  uint64_t untiledPasses = 0;
  uint64_t untiledPixels = 0;
  uint64_t untiledBytes = 0;
};

// A vertex shader as the barriers see it: its key and the vertex fetch constants it uses
// (three masks over constants 0-95).
struct VertexShaderUse {
  uint64_t key = 0;
  uint32_t vertexFetches[3] = {};
};

OpenPass& ThePass();
std::vector<PendingClear>& PendingClears();
WritesSinceFullBarrier& Writes();
PassProfile& TheProfile();
PassCounters& PassCounts();

// The barrier level in force, 0..3.
uint32_t BarrierLevel();
inline constexpr uint32_t kLightBarrierCap = 48;

void BeginPass(EdramTarget* const colour[4], EdramTarget* depth, PassArea area);
void FullBarrier();
// Joins a destination range that a light barrier left to the tracking.
void NoteLightWrite(uint32_t start, uint32_t end);
void VertexBarrier(const VertexShaderUse& shader, uint32_t textureMask0, uint32_t textureMask1,
                   uint32_t textureMask2, uint32_t indexBase, uint32_t indexBytes);
void CheckShadowFetch(const VertexShaderUse& shader, uint32_t indexBase, uint32_t indexBytes);
// The pass begin's step for a depth target whose image is lent: a fresh image when the pass
// clears it whole, else a copy of the old one (DFMNW_SHADOW_COPY), else the lenders' runs.
void TakeBackLentDepth(EdramTarget& depth, bool wholeLoadClear);

// Empties the record of writes since the last full barrier.
void ForgetWrites();
// The per-axis clamp of a pass's area to the attachments' smallest size.
PassArea ClampArea(PassArea area, int32_t limitWidth, int32_t limitHeight);

}  // namespace gpu::renderer
