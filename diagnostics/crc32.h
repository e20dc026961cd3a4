#pragma once

// CRC-32 as PNG and ZIP use it (ISO 3309: reflected polynomial 0xEDB88320, start value
// 0xFFFFFFFF, result complemented).

#include <cstddef>
#include <cstdint>

namespace diag {

// Continues a CRC over more bytes: Crc32(b, n2, Crc32(a, n1)) is the CRC of a then b.
uint32_t Crc32(const void* data, size_t size, uint32_t crc = 0);

}  // namespace diag
