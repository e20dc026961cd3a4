#pragma once
// What generated guest code (and hand-written code in the same form) compiles against: the
// register record, the function naming and linkage, big-endian guest memory access, indirect
// calls, the time base and the vector unpacker.
//
// A guest function at guest address X is the host function sub_X (eight upper-case hex
// digits) taking the record and the guest memory base. Its body is __imp__sub_X; sub_X is a
// weak alias of that body, so a strong definition of sub_X anywhere in the program (a game
// patch's replacement) takes the plain name for direct calls and for the function table
// alike, and can still run the guest's own code by calling __imp__sub_X.
//
//   PPC_FUNC_IMPL(sub_82110000) { ... }      the body of a guest function (defines both names)
//   PPC_FUNC(sub_82110000);                  declares a guest function to call it
//   PPC_FUNC(sub_82110000) { ... }           a replacement (strong plain name)
//   PPC_FUNC(__imp__sub_82110000);           declares the body, for a replacement to call

#include <cstdint>

#include "runtime/cpu/guest_clock.h"
#include "runtime/cpu/ppc_context.h"

#define PPC_FUNC(name) extern "C" void name(PPCContext& __restrict ctx, uint8_t* base)

#define PPC_FUNC_IMPL(name)                                                                \
  extern "C" void __imp__##name(PPCContext& __restrict ctx, uint8_t* base);                \
  extern "C" __attribute__((weak, alias("__imp__" #name))) void name(PPCContext& ctx,      \
                                                                       uint8_t* base);     \
  extern "C" void __imp__##name(PPCContext& __restrict ctx, uint8_t* base)

// Indirect call to the guest function at `target` (through ctr or lr): a tail call to the
// host function in the indirect-call table. An address outside [0x82110000, 0x82B35A64), not
// 4-aligned, or without a host function prints "[cpu] indirect call to ..." and aborts.
extern "C" void CallIndirect(PPCContext& ctx, uint8_t* base, uint32_t target);

// The unpack-graphics-type vector instruction, types 0 to 5. dst may be src.
void UnpackD3DVector(PPCVRegister& dst, const PPCVRegister& src, uint32_t type);

// Guest memory is big-endian; the host address of guest address a is base + a (a taken as
// an unsigned 32-bit value).
namespace ppc {

inline uint8_t* HostPointer(uint8_t* base, uint32_t address) { return base + address; }

template <typename T>
inline T LoadBig(uint8_t* base, uint32_t address) {
  T value;
  __builtin_memcpy(&value, base + address, sizeof(T));
  if constexpr (sizeof(T) == 2) return static_cast<T>(__builtin_bswap16(value));
  if constexpr (sizeof(T) == 4) return static_cast<T>(__builtin_bswap32(value));
  if constexpr (sizeof(T) == 8) return static_cast<T>(__builtin_bswap64(value));
  return value;
}

template <typename T>
inline void StoreBig(uint8_t* base, uint32_t address, T value) {
  if constexpr (sizeof(T) == 2) value = static_cast<T>(__builtin_bswap16(value));
  if constexpr (sizeof(T) == 4) value = static_cast<T>(__builtin_bswap32(value));
  if constexpr (sizeof(T) == 8) value = static_cast<T>(__builtin_bswap64(value));
  __builtin_memcpy(base + address, &value, sizeof(T));
}

// A 16-byte vector load or store reverses all 16 bytes (guest byte 0 is host byte 15).
inline void LoadVector(uint8_t* base, uint32_t address, PPCVRegister& v) {
  for (int i = 0; i < 16; ++i) v.u8[15 - i] = base[static_cast<uint32_t>(address + i)];
}
inline void StoreVector(uint8_t* base, uint32_t address, const PPCVRegister& v) {
  for (int i = 0; i < 16; ++i) base[static_cast<uint32_t>(address + i)] = v.u8[15 - i];
}

}  // namespace ppc

// Loads and stores as the generated code writes them; `base` is the function's argument.
#define PPC_LOAD_U8(x) ppc::LoadBig<uint8_t>(base, static_cast<uint32_t>(x))
#define PPC_LOAD_U16(x) ppc::LoadBig<uint16_t>(base, static_cast<uint32_t>(x))
#define PPC_LOAD_U32(x) ppc::LoadBig<uint32_t>(base, static_cast<uint32_t>(x))
#define PPC_LOAD_U64(x) ppc::LoadBig<uint64_t>(base, static_cast<uint32_t>(x))
#define PPC_STORE_U8(x, v) ppc::StoreBig<uint8_t>(base, static_cast<uint32_t>(x), (v))
#define PPC_STORE_U16(x, v) ppc::StoreBig<uint16_t>(base, static_cast<uint32_t>(x), (v))
#define PPC_STORE_U32(x, v) ppc::StoreBig<uint32_t>(base, static_cast<uint32_t>(x), (v))
#define PPC_STORE_U64(x, v) ppc::StoreBig<uint64_t>(base, static_cast<uint32_t>(x), (v))
#define PPC_LOAD_V128(x, v) ppc::LoadVector(base, static_cast<uint32_t>(x), (v))
#define PPC_STORE_V128(x, v) ppc::StoreVector(base, static_cast<uint32_t>(x), (v))
