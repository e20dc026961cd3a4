#pragma once
// The sample title's scenarios: small guest programs, one default.xex each (written at
// build time from sample/scenarios/), that exercise the runtime through the imports. Every
// scenario's entry returns 0 when all its checks passed, else the number of the first check
// that failed.
//
// All scenarios share one image layout, because they share the one static function table of
// the program: the same import slots, thunks and scratch data at the same addresses, and
// functions at addresses of their own.

#include "runtime/cpu/guest_code.h"

namespace sample {

// Image layout (see sample/scenarios/scenario.toml.in).
inline constexpr uint32_t kImageSize = 0x300000;
inline constexpr uint32_t kSlots = 0x82001000;    // .rdata: import slots
inline constexpr uint32_t kThunks = 0x82200000;   // .text: one 16-byte thunk per import
inline constexpr uint32_t kScratch = 0x82210000;  // .data: the scenarios' own data

// The imports the scenarios use, in slot and thunk order: the slot of import k lies at
// kSlots + 4k, its thunk at kThunks + 16k.
enum Import : uint32_t {
  kExCreateThread,
  kKeWaitForSingleObject,
  kNtWaitForSingleObjectEx,
  kNtClose,
  kXexGetModuleHandle,
  kRtlImageXexHeaderField,
  kRtlInitializeCriticalSection,
  kKeEnableFpuExceptions,  // an unimplemented import: its stub stands at the thunk
  kImportCount,
};

inline constexpr uint32_t SlotOf(Import import) { return kSlots + 4 * import; }
inline constexpr uint32_t ThunkOf(Import import) { return kThunks + 16 * import; }

// The data imports, each with the initialiser of its name, in slot order: the slot of data
// import k lies at kDataSlots + 4k and holds the guest address of its 4 KB block.
inline constexpr uint32_t kDataSlots = kSlots + 0x100;
enum DataImport : uint32_t {
  kVdGlobalDevice,
  kVdGlobalXamDevice,
  kVdGpuClockInMHz,
  kVdHSIOCalibrationLock,
  kXboxKrnlVersion,
  kKeTimeStampBundle,
  kKeCertMonitorData,
  kKeDebugMonitorData,
  kExEventObjectType,
  kExTimerObjectType,
  kExThreadObjectType,
  kExSemaphoreObjectType,
  kExLoadedCommandLine,
  kXexExecutableModuleHandle,
  kDataImportCount,
};

inline constexpr uint32_t DataSlotOf(DataImport import) { return kDataSlots + 4 * import; }

}  // namespace sample

// Calls an import through its slot, as generated code does: lwz r11,slot; mtctr r11; bctrl.
#define SAMPLE_CALL_IMPORT(import, return_address)                        \
  do {                                                                     \
    ctx.r11.u64 = PPC_LOAD_U32(::sample::SlotOf(::sample::import));        \
    ctx.ctr.u64 = ctx.r11.u64;                                             \
    ctx.lr = (return_address);                                             \
    CallIndirect(ctx, base, ctx.ctr.u32);                                  \
  } while (0)

// Ends the entry with r3 = number when the condition doesn't hold.
#define SAMPLE_CHECK(number, condition) \
  do {                                  \
    if (!(condition)) {                 \
      ctx.r3.u64 = (number);            \
      goto done;                        \
    }                                   \
  } while (0)

// The scenarios' guest functions.
PPC_FUNC(sub_82120000);  // modules: module record, header fields, data imports, wiring
PPC_FUNC(sub_82121000);  // threads: starts three guest threads and waits for each
PPC_FUNC(sub_82121100);  //   their body: records its processor and thread id
PPC_FUNC(sub_82122000);  // stub: calls an unimplemented import
PPC_FUNC(sub_82123000);  // quit: waits until the process is told to quit
PPC_FUNC(sub_82123100);  //   its companion thread, which waits the same way
