// A log line built in a fixed buffer with integer and string conversions only, and written
// with one write on a descriptor: safe inside a signal handler (no allocation, no stdio, no
// lock), and one write keeps the line whole in the log's pipe. Text past the buffer is cut.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

class SignalSafeLine {
 public:
  SignalSafeLine& Text(const char* text);
  SignalSafeLine& Decimal(std::uint64_t value);
  SignalSafeLine& SignedDecimal(std::int64_t value);
  // Upper-case hexadecimal, at least `digits` of them (zero-padded).
  SignalSafeLine& Hex(std::uint64_t value, int digits = 1);
  // "0x" and lower-case hexadecimal, as %p prints an address.
  SignalSafeLine& Pointer(const void* address);
  // Writes the line on the descriptor (errno kept); true when all of it was written.
  bool WriteTo(int descriptor) const;
  const char* data() const { return bytes_; }
  std::size_t size() const { return length_; }

 private:
  SignalSafeLine& Digits(std::uint64_t value, unsigned base, int digits, bool upper);
  char bytes_[512];
  std::size_t length_ = 0;
};

}  // namespace platform
