// The fixed writer's appends and the frame format.

#include "diagnostics/fixed_writer.h"

#include <cstring>

#include "diagnostics/frame_names.h"
#include "diagnostics/symbols.h"

namespace diag {

namespace {

// Copies what fits at once: a byte-wise loop reloads the writer's fields on every byte.
void Put(FixedWriter& w, const char* bytes, std::size_t n) {
  const uint64_t room = w.length < w.capacity ? w.capacity - w.length : 0;
  if (n > room) n = static_cast<std::size_t>(room);
  std::memcpy(w.buffer + w.length, bytes, n);
  w.length += n;
}

}  // namespace

FixedWriter& FixedWriter::Append(const char* text) {
  if (text == nullptr) return *this;
  const uint64_t room = length < capacity ? capacity - length : 0;
  Put(*this, text, strnlen(text, static_cast<std::size_t>(room)));
  return *this;
}

FixedWriter& FixedWriter::AppendChar(char c) {
  if (length < capacity) buffer[length++] = c;
  return *this;
}

FixedWriter& FixedWriter::AppendDecimal(int64_t value) {
  // The magnitude as unsigned, so the most negative value keeps all its digits.
  uint64_t magnitude = static_cast<uint64_t>(value);
  if (value < 0) {
    AppendChar('-');
    magnitude = ~magnitude + 1;
  }
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (count > 0) AppendChar(digits[--count]);
  return *this;
}

FixedWriter& FixedWriter::AppendHex(uint64_t value, int minimum_digits, bool upper_case) {
  const char* letters = upper_case ? "0123456789ABCDEF" : "0123456789abcdef";
  int needed = 1;
  while (needed < 16 && (value >> (4 * needed)) != 0) ++needed;
  const int padded = minimum_digits > 16 ? 16 : minimum_digits;
  if (padded > needed) needed = padded;
  char digits[16];
  for (int i = 0; i < needed; ++i) digits[i] = letters[(value >> (4 * (needed - 1 - i))) & 0xF];
  Put(*this, digits, static_cast<std::size_t>(needed));
  return *this;
}

void FixedWriter::AppendFrame(uint64_t address, bool is_return_address) {
  Append("0x").AppendHex(address, 12, false).Append("  ");
  // A return address lies after its call; the call is what the frame is in.
  const uint64_t at = is_return_address && address != 0 ? address - 1 : address;

  const FunctionRange* entry = FindRecompiledFunction(at);
  char name[256];
  uint64_t start = 0;
  uint64_t size = 0;
  bool named = false;
  if (LookupSymbol(at, name, sizeof name, &start, &size)) {
    char guest_name[13];
    const char* recognised = ParseRecompiledSymbol(name, guest_name);
    // A sizeless symbol that starts before the matched body is a coarser name than the table's.
    if (entry == nullptr || recognised != nullptr || size != 0 || start >= entry->host_start) {
      Append(recognised != nullptr ? recognised : name);
      Append("+0x").AppendHex(address - start, 1, false);
      named = true;
    }
  }
  if (!named && entry != nullptr) {
    Append("sub_").AppendHex(entry->guest_address, 8, true);
    Append("+0x").AppendHex(address - entry->host_start, 1, false);
  } else if (!named) {
    Append("?");
  }

  uint64_t base = 0;
  const char* file = nullptr;
  if (ModuleAt(at, &base, &file) != nullptr) {
    Append("  (").Append(file).Append("+0x").AppendHex(address - base, 1, false).Append(")");
  }
}

}  // namespace diag
