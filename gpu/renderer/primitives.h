#pragma once
// Guest primitive types as the host draws them. Lists and strips map straight to a Vulkan
// topology; fans, polygons, quads, quad strips and line loops become a host list of 32-bit
// indices, their runs split at the restart index; rectangle lists are expanded by the vertex
// shader. "dfmnw-cp" only.

#include <cstdint>
#include <vector>

#include "gpu/renderer/guest_indices.h"

namespace gpu::renderer {

// The draw's indices on the host.
enum class IndexForm : uint8_t {
  None,           // vkCmdDraw; the vertex index is the index
  Direct,         // guest indices converted into the ring at record time
  HostList,       // the host list, 32-bit
  ShaderFetched,  // a rectangle list: the vertex shader reads the guest indices
};

struct PrimitiveInfo {
  bool supported = false;
  uint32_t topology = 0;  // VkPrimitiveTopology
  bool triangles = false;
  bool restartInKey = false;  // the key's restart is the draw's flag (the two strips)
};

// Types 1-6, 8 and 12-15; every other type is unsupported.
PrimitiveInfo PrimitiveOf(uint32_t type);
inline constexpr uint32_t kRectangleList = 8;

struct ConvertedPrimitive {
  bool supported = false;
  uint32_t topology = 0;
  bool indexed = false;
  IndexForm form = IndexForm::None;
  bool restart = false;  // as the index copy applies it: the draw's flag for strips, else off
  uint32_t vertexCount = 0;
  std::vector<uint32_t>* hostList = nullptr;
};

// Marks a list or strip from memory indexed: direct when `directOn` (DFMNW_CP_OPT bit 1) and
// the buffer ends at or below 0x20000000, else the host list with restarts as 0xFFFFFFFF.
void ListIndices(ConvertedPrimitive& out, const IndexSource& source, uint32_t count, bool restart,
                 uint32_t restartIndex, bool directOn);
// Append to the host list, runs split at the restart index when restart is on.
void FanToTriangles(std::vector<uint32_t>& list, const IndexSource& source, uint32_t count, bool restart,
                    uint32_t restartIndex);
void QuadsToTriangles(std::vector<uint32_t>& list, const IndexSource& source, uint32_t count, bool restart,
                      uint32_t restartIndex);
void QuadStripToTriangles(std::vector<uint32_t>& list, const IndexSource& source, uint32_t count, bool restart,
                          uint32_t restartIndex);
void LineLoopToLines(std::vector<uint32_t>& list, const IndexSource& source, uint32_t count, bool restart,
                     uint32_t restartIndex);

// The whole conversion of a draw of `count` indices of `type`; `list` is the draw's host list
// (emptied first).
ConvertedPrimitive ConvertPrimitive(uint32_t type, const IndexSource& source, uint32_t count, bool restart,
                                    uint32_t restartIndex, bool directOn, std::vector<uint32_t>& list);

}  // namespace gpu::renderer
