#pragma once
// The object-manager and runtime-library imports: handle duplication, memory compares and
// fills, the console's time and calendar fields, thread naming through the exception import,
// and NT status to Win32 error numbers.

#include <cstdint>

namespace kernel {

// The Win32 error number of an NT status (317 with a "[kernel]" line when none is known).
uint32_t NtStatusToDosError(uint32_t status);

// The console's calendar fields of a time (100-ns units since 1601-01-01, proleptic
// Gregorian, UTC).
struct TimeFields {
  uint16_t year;  // years before 1 wrap, as the guest's 16-bit field does
  uint16_t month, day, hour, minute, second, milliseconds, weekday;
};
TimeFields TimeToFields(int64_t time);
// False for fields that name no instant (the weekday isn't read).
bool FieldsToTime(const TimeFields& fields, int64_t* time);

}  // namespace kernel
