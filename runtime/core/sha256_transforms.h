#pragma once

#include "runtime/core/sha256.h"

// The two compression functions behind sha256::Transform, and the streaming steps over a
// chosen one, so that both can be checked against each other.
namespace sha256 {

using TransformFunction = void (*)(std::uint32_t hash[8], const std::uint8_t* data,
                                   std::size_t blocks);

void TransformPortable(std::uint32_t hash[8], const std::uint8_t* data, std::size_t blocks);
// Needs the SHA extensions and SSE4.1 (see ShaExtensionsPresent).
void TransformShaNi(std::uint32_t hash[8], const std::uint8_t* data, std::size_t blocks);
bool ShaExtensionsPresent();

void UpdateWith(TransformFunction transform, Context& context, const void* data,
                std::size_t length);
void FinalWith(TransformFunction transform, Context& context, std::uint8_t out[32]);

}  // namespace sha256
