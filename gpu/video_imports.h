#pragma once
// The console kernel's video imports (VdSwap and its kin): a fixed 1280x720 60 Hz display,
// the ring set-up, the read-pointer write-back and the interrupt callback, and the swap
// packet that ends every frame. Each is an import entry (imports::Vd...), traced as every
// import is. A guest pointer into the no-access first page counts as null, and a record that
// would pass the end of the guest space isn't touched.

#include <cstdint>

#include "runtime/kernel/import.h"

namespace gpu {

inline constexpr uint32_t kSwapPacketDwords = 64;

// Fills the 64-dword swap packet at `buffer` from the front buffer's fetch constant and the
// width and height words (each pointer may be null). Crashes first when the crash test
// armed it.
void WriteSwapPacket(uint32_t* buffer, const uint32_t* fetchConstant, const uint32_t* width, const uint32_t* height);

}  // namespace gpu

#define GPU_VIDEO_IMPORTS(X)                      \
  X(VdQueryVideoMode)                             \
  X(VdQueryVideoFlags)                            \
  X(VdGetCurrentDisplayGamma)                     \
  X(VdGetCurrentDisplayInformation)               \
  X(VdSetDisplayMode)                             \
  X(VdInitializeEngines)                          \
  X(VdShutdownEngines)                            \
  X(VdEnableDisableClockGating)                   \
  X(VdIsHSIOTrainingSucceeded)                    \
  X(VdRetrainEDRAMWorker)                         \
  X(VdRetrainEDRAM)                               \
  X(VdSetSystemCommandBufferGpuIdentifierAddress) \
  X(VdCallGraphicsNotificationRoutines)           \
  X(VdSetGraphicsInterruptCallback)               \
  X(VdInitializeRingBuffer)                       \
  X(VdEnableRingBufferRPtrWriteBack)              \
  X(VdGetSystemCommandBuffer)                     \
  X(VdQuerySystemCommandBuffer)                   \
  X(VdSetSystemCommandBuffer)                     \
  X(VdInitializeScalerCommandBuffer)              \
  X(VdPersistDisplay)                             \
  X(VdSwap)

GPU_VIDEO_IMPORTS(DFMNW_DECLARE_IMPORT)
