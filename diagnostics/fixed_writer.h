#pragma once

// A text writer over caller-owned memory that never allocates: the crash writer and the hang
// report format into it from places where the heap, locks and stdio can't be used. Appends
// stop silently at the capacity and no terminator is written; the text is the first length
// bytes of the buffer.

#include <cstdint>

namespace diag {

struct FixedWriter {
  char* buffer = nullptr;
  uint64_t capacity = 0;
  uint64_t length = 0;

  // Appends the string; a null pointer appends nothing.
  FixedWriter& Append(const char* text);
  FixedWriter& AppendChar(char c);
  // Decimal digits, with a leading '-' for a negative number.
  FixedWriter& AppendDecimal(int64_t value);
  // Hexadecimal digits, at least one, padded with '0' to min(minimum_digits, 16).
  FixedWriter& AppendHex(uint64_t value, int minimum_digits, bool upper_case);
  // One stack frame: the address, its name (a symbol, a recompiled function or "?") and the
  // module it lies in. A return address is named by its call instruction. No line end.
  void AppendFrame(uint64_t address, bool is_return_address);
};

}  // namespace diag
