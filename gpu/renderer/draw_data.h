#pragma once
// A draw's index and vertex data on the host: the element size of a direct index copy, the
// layout of the draw's ring request, and the guest ranges its shaders read, made current and
// registered with the write guard. "dfmnw-cp" only.

#include <cstdint>

#include "gpu/renderer/primitives.h"

namespace gpu::renderer {

struct Shader;

// A direct copy of 16-bit indices stays 16-bit when restart is on with restart index 0xFFFF,
// or off with no index equal to 0xFFFF.
bool KeepsNarrow(const IndexSource& source, uint32_t count, bool restart, uint32_t restartIndex);

// Small vertex ranges copied into the ring at record time, at most four a draw of at most
// 64 KB each, that the shader's vertex loads read instead of guest memory.
struct VertexSnapshot {
  uint32_t start = 0;
  uint32_t size = 0;
};
inline constexpr uint32_t kMostSnapshots = 4;
inline constexpr uint32_t kSnapshotBytes = 65536;
struct DrawSnapshots {
  VertexSnapshot ranges[kMostSnapshots];
  uint32_t count = 0;
  // As the request counts them: each padded to 256 bytes.
  uint64_t Bytes() const {
    uint64_t bytes = 0;
    for (uint32_t k = 0; k < count; ++k) bytes += (uint64_t{ranges[k].size} + 255) & 0x3FF00;
    return bytes;
  }
};

// The draw's ring request from its allocated offset: the constants copy, then the indices
// and 256 bytes of slack, then the snapshots, each part on a 256-byte boundary.
struct DrawRingLayout {
  uint64_t constantsBytes = 0;  // 9,184 with a copy, else 0
  uint64_t indexBytes = 0;      // 0 when not indexed
  uint64_t snapshotBytes = 0;   // DrawSnapshots::Bytes
  uint64_t Request() const {
    return constantsBytes + (indexBytes != 0 ? indexBytes + 256 : 0) + (snapshotBytes != 0 ? snapshotBytes + 256 : 0);
  }
  uint64_t IndexOffset(uint64_t allocated) const { return (allocated + constantsBytes + 255) & ~uint64_t{255}; }
  uint64_t SnapshotOffset(uint64_t allocated) const {
    return (allocated + constantsBytes + (indexBytes != 0 ? indexBytes + 256 : 0) + 255) & ~uint64_t{255};
  }
};

// A vertex fetch constant's guest range: base & 0x1FFFFFFC, size & 0x03FFFFFC, cut at 0x20000000.
struct GuestRange {
  uint32_t base = 0;
  uint32_t size = 0;
};
GuestRange VertexFetchRange(const uint32_t* registers, uint32_t constant);

// DFMNW_NARROW_VERTICES beginning with "1" (unset: the frame-statistics hooks' switch), read at
// the first draw that asks, with its line.
bool NarrowVerticesOn();

// The smallest and largest index a draw reads, register 0x2102 added, in 64 bits so that no
// index or offset wraps. None past 4,096 indices from memory, for a buffer past the end of
// guest memory, or when every index is the restart index.
struct IndexBounds {
  bool known = false;
  uint64_t lo = 0;
  uint64_t hi = 0;
};
IndexBounds DrawIndexBounds(const IndexSource& source, uint32_t count, bool restart, uint32_t restartIndex,
                            uint32_t indexOffset);
// A large range cut to the elements [lo, hi] of `stride` bytes, each ending `elementEnd` bytes
// after its start; the range stays whole unless the cut is inside it and smaller.
GuestRange NarrowRange(GuestRange range, const IndexBounds& bounds, uint32_t stride, uint32_t elementEnd);

// The vertex ranges of both shaders: up to four small ones become snapshots, the rest are
// brought up to date and registered as read by the open submission, as are a rectangle list's
// guest indices. Only with eager writes on or a copy of guest memory; otherwise nothing.
DrawSnapshots RegisterDrawRanges(const Shader& vertex, const Shader& pixel, const IndexSource& source, uint32_t count,
                                 bool restart, uint32_t restartIndex, bool rectangleList);
// The same draw's ranges for a newer open submission (placing the draw in the ring submitted
// the one they were registered for): the last call's decisions are kept, so exactly the ranges
// it watched and guarded are watched and guarded again, and its snapshots stay the draw's.
void RegisterDrawRangesAgain();
// Copies the snapshots' guest bytes to the ring at `ringOffset` on and fills vfRedirect.
void CopySnapshots(const DrawSnapshots& snapshots, uint64_t ringOffset, uint32_t vfRedirect[4][4]);

// DFMNW_CP_OPT_VERIFY: a direct index copy in the ring against IndexSource::At; the
// mismatches found (the first ten of the run are printed).
uint32_t VerifyIndexCopy(const void* ring, const IndexSource& source, uint32_t count, bool narrow, bool restart,
                         uint32_t restartIndex);
bool IndexCopyVerifyOn();

}  // namespace gpu::renderer
