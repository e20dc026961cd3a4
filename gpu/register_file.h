#pragma once
// The guest GPU's register file: 20,483 registers in host order for the renderer and the
// translator, mirrored big-endian in guest memory at 0x7FC80000 + 4 x index, where the game
// reads them back. Only "dfmnw-cp" writes it (and the scratch jobs, which write the mirror).
//
// Registers with a role here:
//   0x01C5 ring write pointer (the game owns its mirror)    0x0A31 coherency status
//   0x01DC scratch write-back mask, 0x01DD its address       0x1921-0x1930 display gamma
//   0x0578-0x057F scratch registers 0-7                      0x4000-0x4927 shader constants

#include <atomic>
#include <cstdint>

namespace gpu {

inline constexpr uint32_t kRegisterCount = 20483;
inline constexpr uint32_t kRegisterMirror = 0x7FC80000;

inline constexpr uint32_t kRegWritePointer = 0x1C5;
inline constexpr uint32_t kRegScratchMask = 0x1DC;
inline constexpr uint32_t kRegScratchAddress = 0x1DD;
inline constexpr uint32_t kRegScratchFirst = 0x578;
inline constexpr uint32_t kRegCoherencyStatus = 0xA31;
inline constexpr uint32_t kRegGammaFirst = 0x1921;
inline constexpr uint32_t kRegGammaLast = 0x1930;
inline constexpr uint32_t kRegConstantsFirst = 0x4000;
inline constexpr uint32_t kRegConstantsLast = 0x4927;

struct RegisterFile {
  // Aligned as the mirror is, so a bulk copy stores whole cache-line halves into both.
  alignas(64) uint32_t values[kRegisterCount] = {};
  // Set by every write touching the constants; the renderer clears it when it takes them.
  std::atomic<uint8_t> constantsDirty{1};
};

RegisterFile& Registers();

// Host address of a register's mirror word.
uint8_t* MirrorWord(uint32_t index);

// The one write with side effects: scratch write-backs, 0xA31's bit 31, the gamma ramp, the
// write pointer left to the game. Indices past the file are dropped.
void WriteRegister(uint32_t index, uint32_t value);

// `count` big-endian dwords into registers first.. : copied as they are into the mirror and
// byte-swapped into the file. No side effects and no index check (first + count <= 20,483).
void CopyRegisterRun(uint32_t first, const uint32_t* bigEndian, uint32_t count);

// Whether a run [first, first + count) may be copied in bulk: inside the file, clear of every
// register with a side effect, and bulk runs switched on (bit 0 of DFMNW_CP_OPT).
bool BulkRunAllowed(uint32_t first, uint32_t count);
// The same, quick for the usual run of constants above every side-effect register.
inline bool BulkRunAllowedFast(uint32_t first, uint32_t count, bool bulkRunsOn) {
  if (first > kRegGammaLast) return bulkRunsOn && first + count <= kRegisterCount;
  return BulkRunAllowed(first, count);
}

}  // namespace gpu
