/*
 * Names the 32-bit results that kernel imports hand back to the guest. The top two bits give the
 * severity: 0x0 for success, 0x8 for a warning and 0xC for an error. The numbers are part of the
 * NT interface, so they can't be renumbered.
 */
#pragma once
// NT status codes that the kernel imports return.

#include <cstdint>

namespace kernel {

inline constexpr uint32_t kStatusSuccess = 0x00000000;
// This code and the next two aren't zero yet count as success by severity, so a test against
// kStatusSuccess and a test of the sign bit give different answers for them.
inline constexpr uint32_t kStatusUserApc = 0x000000C0;
inline constexpr uint32_t kStatusTimeout = 0x00000102;
inline constexpr uint32_t kStatusPending = 0x00000103;
// Warnings have the top bit set, so as signed numbers they are negative just like errors.
inline constexpr uint32_t kStatusBufferOverflow = 0x80000005;
inline constexpr uint32_t kStatusNoMoreFiles = 0x80000006;
inline constexpr uint32_t kStatusUnsuccessful = 0xC0000001;
inline constexpr uint32_t kStatusInfoLengthMismatch = 0xC0000004;
inline constexpr uint32_t kStatusInvalidHandle = 0xC0000008;
inline constexpr uint32_t kStatusInvalidParameter = 0xC000000D;
inline constexpr uint32_t kStatusNoSuchFile = 0xC000000F;
inline constexpr uint32_t kStatusEndOfFile = 0xC0000011;
inline constexpr uint32_t kStatusNoMemory = 0xC0000017;
inline constexpr uint32_t kStatusAccessDenied = 0xC0000022;
inline constexpr uint32_t kStatusBufferTooSmall = 0xC0000023;
inline constexpr uint32_t kStatusObjectTypeMismatch = 0xC0000024;
inline constexpr uint32_t kStatusInvalidParameterMix = 0xC0000030;
inline constexpr uint32_t kStatusObjectNameNotFound = 0xC0000034;
inline constexpr uint32_t kStatusObjectNameCollision = 0xC0000035;
inline constexpr uint32_t kStatusMutantNotOwned = 0xC0000046;
inline constexpr uint32_t kStatusSemaphoreLimitExceeded = 0xC0000047;
inline constexpr uint32_t kStatusMemoryNotAllocated = 0xC00000A0;
inline constexpr uint32_t kStatusFileIsADirectory = 0xC00000BA;
inline constexpr uint32_t kStatusNotADirectory = 0xC0000103;
inline constexpr uint32_t kStatusNotFound = 0xC0000225;
inline constexpr uint32_t kStatusBufferTooSmallForConversion = 0xC0000229;

}  // namespace kernel
