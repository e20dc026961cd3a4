/*
 * Builds a log line in a member array and writes it out. Text and Digits alone add bytes, and both
 * stop at the array's end; the other number methods go through them. No terminator is stored, so
 * data() must be used together with size().
 */
#include "platform/signal_safe_line.h"

#include <errno.h>
#include <unistd.h>

namespace platform {

SignalSafeLine& SignalSafeLine::Text(const char* text) {
  while (text != nullptr && *text != '\0' && length_ < sizeof bytes_) bytes_[length_++] = *text++;
  return *this;
}

SignalSafeLine& SignalSafeLine::Digits(std::uint64_t value, unsigned base, int digits, bool upper) {
  const char* symbols = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char reversed[24];
  int count = 0;
  do {
    // Digits come out lowest first and are copied backwards: 10 in base 16 with four digits is
    // stored as A000 and appended as 000A.
    reversed[count++] = symbols[value % base];
    value /= base;
  } while (value != 0);
  while (count < digits && count < static_cast<int>(sizeof reversed)) reversed[count++] = '0';
  while (count > 0 && length_ < sizeof bytes_) bytes_[length_++] = reversed[--count];
  return *this;
}

SignalSafeLine& SignalSafeLine::Decimal(std::uint64_t value) { return Digits(value, 10, 1, true); }

SignalSafeLine& SignalSafeLine::SignedDecimal(std::int64_t value) {
  if (value >= 0) return Decimal(static_cast<std::uint64_t>(value));
  Text("-");
  // Negating as unsigned also works for the lowest int64_t, whose magnitude no int64_t can hold.
  return Decimal(~static_cast<std::uint64_t>(value) + 1);
}

SignalSafeLine& SignalSafeLine::Hex(std::uint64_t value, int digits) {
  return Digits(value, 16, digits, true);
}

SignalSafeLine& SignalSafeLine::Pointer(const void* address) {
  Text("0x");
  return Digits(reinterpret_cast<std::uintptr_t>(address), 16, 1, false);
}

bool SignalSafeLine::WriteTo(int descriptor) const {
  // Code interrupted by a signal may be about to read errno.
  const int saved = errno;
  std::size_t done = 0;
  while (done < length_) {
    const ssize_t n = ::write(descriptor, bytes_ + done, length_ - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  errno = saved;
  return done == length_;
}

}  // namespace platform
