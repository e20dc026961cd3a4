#pragma once
// Scene gpu_constants' two layouts, shared with its picture test: four quads each, every quad
// drawn after its own bool and loop constants.

#include <cstdint>

namespace sample::gpu_constants {

struct QuadDraw {
  uint32_t x0, y0, x1, y1;  // guest pixels, before the vertex shader's move
  bool moved;               // bool constant 64: the vertex shader moves the quad 300 pixels right
  bool blue;                // bool constant 37: the pixel shader's branch adds blue
  uint32_t count;           // loop constant 5's count: 32 levels of red an iteration
};

inline constexpr uint32_t kMove = 300;

inline constexpr QuadDraw kLayouts[2][4] = {
    {{100, 100, 300, 300, false, false, 3},
     {400, 100, 600, 300, false, true, 5},
     {700, 100, 900, 300, false, true, 0},
     {100, 400, 300, 600, true, false, 7}},
    {{100, 100, 300, 300, false, true, 1},
     {400, 100, 600, 300, false, false, 2},
     {700, 100, 900, 300, false, false, 6},
     {100, 400, 300, 600, false, true, 4}},
};

}  // namespace sample::gpu_constants
