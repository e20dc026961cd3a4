#pragma once
// The draw-match comparison at the frame end (DFMNW_HFR_DRAWMATCH): a frame's draw records are
// grouped by identity and paired in order with the previous frame's, and two "[drawmatch]"
// lines tell how much of the stream repeated and which vertex constants changed most. With
// DFMNW_HFR_C26SCAN the first frames also search guest memory for constant 26. "dfmnw-cp" only.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "gpu/renderer/draw_match.h"

namespace gpu::renderer {

struct DrawMatchComparison {
  size_t draws = 0;
  size_t previousDraws = 0;
  size_t identities = 0;
  uint32_t matchedUnique = 0;
  uint32_t matchedRepeated = 0;
  uint32_t countChanged = 0;
  uint32_t unmatched = 0;
  uint32_t unchanged = 0;
  uint32_t vertexConstantsChanged = 0;
  uint32_t pixelOnly = 0;
  uint32_t vertexBufferMoved = 0;
  uint32_t palette = 0;
  uint32_t paletteChanged = 0;
  struct Register {
    uint32_t changes = 0;
    uint32_t compared = 0;
    double largest = 0;  // of the components whose two values are both finite
  };
  std::map<uint16_t, Register> registers;
};
DrawMatchComparison CompareDrawMatch(const std::vector<DrawMatchRecord>& previous,
                                     const std::vector<DrawMatchRecord>& current);

// The two lines, newlines included; constant 26 as the state holds it.
std::string DrawMatchLines(uint64_t frame, const DrawMatchComparison& c, bool c26Known, const float c26[4]);

// Constant 26's x, y and z as the guest stores them, searched in the page heaps' committed
// regions and the image; "[drawmatch] frame %llu: c26's x, y, z in guest memory at:...".
std::string C26ScanLine(uint64_t frame, const float c26[4]);

// Step 1 of the frame end: starts recording at the start time, compares and stops after the
// frames asked for.
void DrawMatchFrameEnd(uint64_t frame);

}  // namespace gpu::renderer
