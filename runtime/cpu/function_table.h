#pragma once
// The guest function table: the build's sorted list of guest functions and the indirect-call
// table in guest memory that is filled from it.

#include <cstdint>

#include "runtime/cpu/ppc_context.h"

namespace cpu {

// One entry of the static function table: a guest function's address and its host function.
struct FunctionMapping {
  uint64_t guest;
  PPCFunc* host;
};
static_assert(sizeof(FunctionMapping) == 16);

// Guest code addresses that the indirect-call table covers: [begin, end).
inline constexpr uint32_t kGuestCodeBegin = 0x82110000;
inline constexpr uint32_t kGuestCodeEnd = 0x82B35A64;
// The slot of guest address g lies at guest address 2 × g − kFunctionSlotBias.
inline constexpr uint32_t kFunctionSlotBias = 0x81150000;

// Whether the indirect-call table has a slot for g.
inline constexpr bool HasFunctionSlot(uint32_t g) {
  return (g & 3) == 0 && g >= kGuestCodeBegin && g < kGuestCodeEnd;
}

// Guest address of the slot of g (g must have a slot).
inline constexpr uint32_t FunctionSlotAddress(uint32_t g) {
  return static_cast<uint32_t>(2ull * g - kFunctionSlotBias);
}

// The host function that starts at guest address g, or null (also when g has no slot).
inline PPCFunc* LookupFunction(uint8_t* base, uint32_t g) {
  if (!HasFunctionSlot(g)) return nullptr;
  return *reinterpret_cast<PPCFunc**>(base + FunctionSlotAddress(g));
}

// The build's static function table, ascending by guest address and ended by an entry whose
// guest address is 0. Constant data of the linked guest code.
const FunctionMapping* StaticFunctionTable();

// Defined by the guest code library (the generated code, or the sample title when the build
// has none): the table that StaticFunctionTable returns.
extern const FunctionMapping GeneratedFunctionTable[];

}  // namespace cpu
