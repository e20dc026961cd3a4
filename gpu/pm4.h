#pragma once
// The PM4 packet header's fields, as the packet reader decodes them (header in host order).
//   type 0: register run    bits 0-14 first register, bit 15 one-register mode,
//                           bits 16-29 count - 1; count data dwords follow
//   type 1: register pair   bits 0-10 first register, bits 11-21 second; two data dwords
//   type 2: no operation    no data
//   type 3: command         bit 0 predicate, bits 8-14 opcode, bits 16-29 data dwords - 1

#include <cstdint>

namespace gpu::pm4 {

constexpr uint32_t Type(uint32_t header) { return header >> 30; }

constexpr uint32_t Type0First(uint32_t header) { return header & 0x7FFF; }
constexpr bool Type0OneRegister(uint32_t header) { return (header >> 15) & 1; }
constexpr uint32_t Type0Count(uint32_t header) { return ((header >> 16) & 0x3FFF) + 1; }

constexpr uint32_t Type1First(uint32_t header) { return header & 0x7FF; }
constexpr uint32_t Type1Second(uint32_t header) { return (header >> 11) & 0x7FF; }

constexpr bool Type3Predicated(uint32_t header) { return header & 1; }
constexpr uint32_t Type3Opcode(uint32_t header) { return (header >> 8) & 0x7F; }
// The count field: the packet has this many data dwords plus one.
constexpr uint32_t Type3Count(uint32_t header) { return (header >> 16) & 0x3FFF; }

// Data dwords that follow the header.
constexpr uint32_t DataDwords(uint32_t header) {
  switch (Type(header)) {
    case 0: return Type0Count(header);
    case 1: return 2;
    case 2: return 0;
    default: return Type3Count(header) + 1;
  }
}

}  // namespace gpu::pm4
