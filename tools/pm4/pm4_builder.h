#pragma once
// Builds PM4 command packets for tests, benchmarks and sample scenarios: constexpr header
// words of the four packet types, and a writer that appends whole packets to a word buffer
// in guest (big-endian) or host byte order. This is the one packet builder of the project;
// add a packet kind here rather than writing headers by hand.
//
//   std::vector<uint32_t> ring;
//   pm4::Writer writer(ring, pm4::ByteOrder::kGuest);
//   writer.Registers(0x4000, {1, 2, 3});          // type 0 run
//   writer.Command(0x3D, {address, value});       // type 3 MEM_WRITE

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace pm4 {

// Type 0: `count` (1-16384) registers from `first`; one-register mode writes them all to
// `first`.
constexpr uint32_t Type0(uint32_t first, uint32_t count, bool oneRegister = false) {
  return (0u << 30) | (((count - 1) & 0x3FFF) << 16) | (oneRegister ? 0x8000u : 0u) | (first & 0x7FFF);
}
// Type 1: two registers, one data dword each.
constexpr uint32_t Type1(uint32_t first, uint32_t second) {
  return (1u << 30) | ((second & 0x7FF) << 11) | (first & 0x7FF);
}
// Type 2: no operation.
constexpr uint32_t Type2() { return 2u << 30; }
// Type 3: `opcode` with `dataDwords` (1-16384) data dwords.
constexpr uint32_t Type3(uint32_t opcode, uint32_t dataDwords, bool predicated = false) {
  return (3u << 30) | (((dataDwords - 1) & 0x3FFF) << 16) | ((opcode & 0x7F) << 8) | (predicated ? 1u : 0u);
}

enum class ByteOrder { kGuest, kHost };

// Appends packets to `words`, each word stored in the chosen byte order (kGuest: as the game
// writes them into the ring).
class Writer {
 public:
  Writer(std::vector<uint32_t>& words, ByteOrder order) : words_(words), order_(order) {}

  // Any single word: a header, a raw zero, a data dword.
  void Word(uint32_t value) { words_.push_back(order_ == ByteOrder::kGuest ? __builtin_bswap32(value) : value); }
  void Packet(uint32_t header, std::span<const uint32_t> data) {
    Word(header);
    for (uint32_t value : data) Word(value);
  }
  void Registers(uint32_t first, std::span<const uint32_t> values) {
    Packet(Type0(first, static_cast<uint32_t>(values.size())), values);
  }
  void Registers(uint32_t first, std::initializer_list<uint32_t> values) {
    Registers(first, std::span<const uint32_t>(values.begin(), values.size()));
  }
  void OneRegister(uint32_t index, std::span<const uint32_t> values) {
    Packet(Type0(index, static_cast<uint32_t>(values.size()), true), values);
  }
  void OneRegister(uint32_t index, std::initializer_list<uint32_t> values) {
    OneRegister(index, std::span<const uint32_t>(values.begin(), values.size()));
  }
  void Pair(uint32_t first, uint32_t firstValue, uint32_t second, uint32_t secondValue) {
    const uint32_t data[2] = {firstValue, secondValue};
    Packet(Type1(first, second), data);
  }
  void Nop() { Word(Type2()); }
  void Command(uint32_t opcode, std::span<const uint32_t> data, bool predicated = false) {
    Packet(Type3(opcode, static_cast<uint32_t>(data.size()), predicated), data);
  }
  void Command(uint32_t opcode, std::initializer_list<uint32_t> data, bool predicated = false) {
    Command(opcode, std::span<const uint32_t>(data.begin(), data.size()), predicated);
  }

  size_t size() const { return words_.size(); }

 private:
  std::vector<uint32_t>& words_;
  ByteOrder order_;
};

}  // namespace pm4
