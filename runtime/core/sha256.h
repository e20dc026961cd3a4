#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// SHA-256 (FIPS 180-4) over byte strings: streaming and one-shot, digest as 32 bytes or as
// 64 lowercase hexadecimal characters. Whole 64-byte blocks are compressed straight from the
// caller's buffer; the SHA extensions are used when the processor has them.
namespace sha256 {

struct Context {
  std::uint32_t hash[8];
  std::uint64_t total;  // bytes hashed so far
  std::uint8_t block[64];
  std::uint64_t used;  // bytes waiting in block, below 64 between calls
};

void Init(Context& context);
void Update(Context& context, const void* data, std::size_t length);
// The compression function over whole 64-byte blocks.
void Transform(std::uint32_t hash[8], const std::uint8_t* data, std::size_t blocks);
void Final(Context& context, std::uint8_t out[32]);
void Digest(std::uint8_t out[32], const void* data, std::size_t length);
std::string ToHex(const std::uint8_t digest[32]);

}  // namespace sha256
