#pragma once

// Raw deflate (RFC 1951) for the PNG and ZIP writers: greedy LZ77 over hash chains of
// three-byte prefixes, blocks of up to 65,536 symbols, each written with dynamic Huffman
// codes. The output is fixed by the algorithm, byte for byte. No state between calls.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace diag {

// Longest input Deflate accepts; longer inputs give an empty result.
inline constexpr size_t kDeflateMaxInput = size_t{1} << 30;
// Symbols gathered before a block is written.
inline constexpr size_t kDeflateBlockSymbols = 65536;

// Bits are added least significant first above the valid ones; complete bytes go to the
// output at once, so fewer than 8 bits stay in `bits` between writes.
struct BitWriter {
  std::vector<uint8_t> out;
  uint64_t bits = 0;
  int count = 0;

  // Appends the low `n` bits of `value` (n at most 32; value has no bits above them).
  void Put(uint32_t value, int n) {
    bits |= static_cast<uint64_t>(value) << count;
    count += n;
    size_t whole = static_cast<size_t>(count) >> 3;
    if (whole == 0) return;
    size_t at = out.size();
    out.resize(at + whole);
    uint8_t* dst = out.data() + at;
    for (size_t i = 0; i < whole; ++i) dst[i] = static_cast<uint8_t>(bits >> (8 * i));
    bits = whole == 8 ? 0 : bits >> (8 * whole);
    count &= 7;
  }
  // Pads the last partial byte with zero bits and moves it out.
  void Flush() {
    if (count > 0) {
      out.push_back(static_cast<uint8_t>(bits));
      bits = 0;
      count = 0;
    }
  }
};

// A literal is its byte value; a match is distance << 16 | length (3..258, distance 1..32768).
inline bool IsMatchSymbol(uint32_t symbol) { return (symbol >> 16) != 0; }

// The complete raw deflate stream of the input; empty when the input is over 1 GiB.
std::vector<uint8_t> Deflate(const uint8_t* bytes, size_t length);

// Appends one dynamic-Huffman block of the symbols and the end-of-block code.
void WriteDeflateBlock(BitWriter& writer, const uint32_t* symbols, size_t count, bool final_block);
inline void WriteDeflateBlock(BitWriter& writer, const std::vector<uint32_t>& symbols, bool final_block) {
  WriteDeflateBlock(writer, symbols.data(), symbols.size(), final_block);
}

// Huffman code lengths for the counts, none above max_length (0 for a symbol without count).
std::vector<uint8_t> LimitCodeLengths(const uint32_t* counts, int alphabet_size, int max_length);

// Canonical codes for the lengths (RFC 1951 3.2.2), each bit-reversed over its length.
std::vector<uint16_t> CanonicalCodes(const uint8_t* lengths, int alphabet_size);

}  // namespace diag
