// The small general imports: closing and referencing handles, the configuration query, the
// fixed answers, the bug check, the clock queries and three string routines.

#include <algorithm>
#include <cassert>
#include <cstring>

#include "runtime/kernel/dispatcher.h"
#include "runtime/kernel/imports_brindle.h"
#include "runtime/kernel/imports_wait.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/status.h"
#include "runtime/kernel/xdm.h"

namespace kernel {
namespace {

// The guest time base's ticks per second.
constexpr uint32_t kPerformanceFrequency = 49'875'000;
// The longest Length RtlInitAnsiString gives: one less than the 16-bit MaximumLength can hold.
constexpr size_t kLongestAnsiString = 0xFFFE;

// Configuration answers: the value of (category, setting), or false when it isn't answered.
bool ConfigValue(uint16_t category, uint16_t setting, uint32_t& value) {
  value = 0;
  if (category == 3) {
    switch (setting) {
      case 1: case 2: case 3: case 4: case 5: case 6: case 7: return true;
      case 9: value = 1; return true;
      case 10: value = 0x00040000; return true;
      case 12: value = 1; return true;
      case 14: value = 0x67; return true;
      default: return false;
    }
  }
  if (category == 2) return setting == 2;
  return true;
}

}  // namespace

uint32_t CloseGuestHandle(uint32_t handle) {
  if (handle == GUEST_INVALID_HANDLE_VALUE) return 0xFFFFFFFF;
  assert(IsKernelHandle(handle) && "Unrecognized kernel object.");
  KernelObject* object = RetainKernelObject(handle);
  // A handle closed twice (or never made) names no live object: refused, nothing changes.
  if (object == nullptr) return kStatusInvalidHandle;
  ReleaseObject(object);  // the handle's reference
  ReleaseObject(object);  // the look-up's
  return 0;
}

uint32_t NtClose(uint32_t handle) { return CloseGuestHandle(handle); }

uint32_t ObReferenceObjectByHandle(uint32_t handle, uint32_t, uint8_t* object_out) {
  if (object_out != nullptr && HostRangeFits(object_out, 4)) StoreBig32(object_out, handle);
  return kStatusSuccess;
}

uint32_t ExGetXConfigSetting(uint16_t category, uint16_t setting, uint8_t* buffer,
                             uint16_t buffer_size, uint8_t* required_size) {
  uint32_t copied = buffer_size < 16 ? buffer_size : 16;
  if ((buffer != nullptr && !HostRangeFits(buffer, copied)) ||
      (required_size != nullptr && !HostRangeFits(required_size, 4))) {
    return kStatusInvalidParameter;
  }
  uint32_t value;
  if (!ConfigValue(category, setting, value)) return 1;
  if (required_size != nullptr) StoreBig32(required_size, 4);
  uint8_t answer[16] = {};
  StoreBig32(answer, value);
  if (buffer != nullptr) std::memcpy(buffer, answer, copied);
  return 0;
}

uint32_t XexCheckExecutablePrivilege(uint32_t) { return 0; }

uint32_t KeGetCurrentProcessType() { return 1; }

// A breakpoint trap: under a debugger, continuing returns with r3 unchanged; otherwise the
// trap ends the run as a crash.
void KeBugCheckEx(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { asm volatile("int3"); }
void KeBugCheck(uint32_t) { asm volatile("int3"); }

uint32_t KeQueryPerformanceFrequency() { return kPerformanceFrequency; }

void KeQuerySystemTime(uint8_t* time_out) {
  if (time_out == nullptr || !HostRangeFits(time_out, 8)) return;
  StoreBig64(time_out, static_cast<uint64_t>(GuestSystemTime()));
}

uint32_t FscSetCacheElementCount(uint32_t, uint32_t) { return 0; }

void RtlInitAnsiString(uint8_t* string, GuestAddress source) {
  if (string == nullptr || !HostRangeFits(string, 8)) return;
  uint16_t length = 0;
  if (source.value != 0) {
    // Measured at most to the end of guest memory, and kept to 65,534 so that
    // MaximumLength (Length + 1) still fits its 16 bits.
    size_t limit = static_cast<size_t>(kGuestSpaceSize - source.value);
    const size_t measured = strnlen(reinterpret_cast<const char*>(HostAddress(source.value)), limit);
    length = static_cast<uint16_t>(std::min<size_t>(measured, kLongestAnsiString));
  }
  StoreBig16(string + 0, length);
  StoreBig16(string + 2, static_cast<uint16_t>(length + 1));
  StoreBig32(string + 4, source.value);
}

uint32_t RtlUnicodeToMultiByteN(Required<uint8_t> destination, uint32_t destination_size,
                                uint8_t* bytes_written, Required<const uint8_t> source,
                                uint32_t source_size) {
  uint32_t units = source_size / 2;
  if ((bytes_written != nullptr && !HostRangeFits(bytes_written, 4)) ||
      !HostRangeFits(source.get(), units * 2) ||
      !HostRangeFits(destination.get(), units)) {
    return kStatusInvalidParameter;
  }
  if (bytes_written != nullptr) StoreBig32(bytes_written, units);
  if (units > destination_size) return kStatusBufferTooSmallForConversion;
  for (uint32_t i = 0; i < units; ++i) {
    uint16_t unit = LoadBig16(source + 2 * i);
    destination[i] = unit < 256 ? static_cast<uint8_t>(unit) : '?';
  }
  return 0;
}

uint32_t RtlMultiByteToUnicodeN(Required<uint8_t> destination, uint32_t destination_size,
                                uint8_t* bytes_written, Required<const uint8_t> source,
                                uint32_t source_size) {
  uint32_t count = source_size < destination_size / 2 ? source_size : destination_size / 2;
  if ((bytes_written != nullptr && !HostRangeFits(bytes_written, 4)) ||
      !HostRangeFits(source.get(), count) || !HostRangeFits(destination.get(), count * 2)) {
    return kStatusInvalidParameter;
  }
  for (uint32_t i = 0; i < count; ++i) StoreBig16(destination + 2 * i, source[i]);
  if (bytes_written != nullptr) StoreBig32(bytes_written, 2 * count);
  return 0;
}

}  // namespace kernel

DFMNW_IMPORT(NtClose, kernel::NtClose)
DFMNW_IMPORT(ObReferenceObjectByHandle, kernel::ObReferenceObjectByHandle)
DFMNW_IMPORT(ExGetXConfigSetting, kernel::ExGetXConfigSetting)
DFMNW_IMPORT(XexCheckExecutablePrivilege, kernel::XexCheckExecutablePrivilege)
DFMNW_IMPORT(KeGetCurrentProcessType, kernel::KeGetCurrentProcessType)
DFMNW_IMPORT(KeBugCheck, kernel::KeBugCheck)
DFMNW_IMPORT(KeBugCheckEx, kernel::KeBugCheckEx)
DFMNW_IMPORT(KeQueryPerformanceFrequency, kernel::KeQueryPerformanceFrequency)
DFMNW_IMPORT(KeQuerySystemTime, kernel::KeQuerySystemTime)
DFMNW_IMPORT(FscSetCacheElementCount, kernel::FscSetCacheElementCount)
DFMNW_IMPORT(RtlInitAnsiString, kernel::RtlInitAnsiString)
DFMNW_IMPORT(RtlUnicodeToMultiByteN, kernel::RtlUnicodeToMultiByteN)
DFMNW_IMPORT(RtlMultiByteToUnicodeN, kernel::RtlMultiByteToUnicodeN)
