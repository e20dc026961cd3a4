#pragma once
// The game patches' mid-function hooks: host functions that the generated body of one guest
// function calls at one point inside it (the sample title's bodies call them the same way).
// An integer register is passed as a pointer to its 64-bit slot in the context, a
// floating-point register as a pointer to its double; a hook reads them and may rewrite them
// before the body goes on. To add one: declare it here and define it in its patch's file.

#include <cstdint>

namespace patches {

// 0x82453158, just before the call that returns to 0x824532A8: the world step (16.16
// fixed-point ms) in r3, rewritten to a whole number of refreshes on a 60 Hz display.
void SnapWorldStep(uint64_t* step);
// 0x82529BE0, where the frame time f0 (s) has become a count of 60 Hz frames in r11: rounds
// the count to whole vblanks.
void SnapVblankCount(uint64_t* count, double* seconds);
// 0x82529BE0, on the branch where the frame time is below the game's threshold.
void ClearVblankCount();

// The game's split-screen code (0x824EDFE0, 0x824EF608, 0x824EF700, 0x82469318 call A;
// 0x82469390 calls B). They do nothing.
void SplitScreenHookA();
void SplitScreenHookB();

// 0x822CEA60, once a view's target size is computed: r7 the view record, f5 the width and
// f11 the height, widened for the 3D views.
void WidenViewTarget(uint64_t* view, double* width, double* height);
// 0x8250AC68, with the front-end matrix's scales in f13 and f0.
void ScaleFrontEndMatrix(double* x, double* y);

}  // namespace patches
