#pragma once
// The matrix-origin log, a renderer's diagnostic: with DFMNW_LOG_COVERS=1 every matrix the game
// passes through its matrix function (0x824F0418) is recorded with the guest functions that
// called it, so that the renderer, meeting the same matrix in a draw, can say where it came
// from. One table of 65,536 slots keyed by the matrix's hash; a new record replaces its slot.

#include <cstdint>
#include <string>

#include "runtime/cpu/ppc_context.h"

namespace patches {

inline constexpr int kMatrixChainLength = 8;

struct MatrixOrigin {
  uint32_t chain[kMatrixChainLength] = {};
  uint32_t count = 0;
};

// The replacement of 0x824F0418: r3 the matrix, four rows 32 bytes apart.
void RecordMatrixOrigin(PPCContext& ctx, uint8_t* base);
// FNV-1a over sixteen host-order words, the lowest bit set (0 means an empty slot).
uint64_t HashMatrix(const uint32_t words[16]);
// Copies the chain recorded for the hash; false when its slot holds another.
bool FindMatrixOrigin(uint64_t hash, MatrixOrigin* out);
// "sub_XXXXXXXX+0x…" for each return address, joined by " <- "; "unknown" when empty.
std::string FormatMatrixOrigin(const MatrixOrigin& origin);
// Matrices recorded so far.
uint64_t MatrixOriginCount();

// Tests switch the log on or off and clear the table.
void SetMatrixOriginLogForTesting(bool on);

}  // namespace patches
