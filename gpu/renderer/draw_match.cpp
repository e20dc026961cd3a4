/*
 * Holds the one shared state in which a frame's draw records pile up, and works on raw words in
 * two ways: an order-dependent hash of shader constants and a search for a byte pattern.
 * RecordDrawMatch only appends, so the list stays in draw order. Whoever consumes the list has to
 * empty it and clear c26Known, or constant 26 stays at its first capture.
 */
#include "gpu/renderer/draw_match.h"

#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "gpu/register_file.h"
#include "gpu/renderer/shader_cache.h"
#include "gpu/renderer/state.h"
#include "runtime/kernel/guest_memory.h"

namespace gpu::renderer {

namespace {
constexpr uint16_t kConstant26 = 26;
}

DrawMatchState& DrawMatch() {
  static DrawMatchState state;
  return state;
}

void RecordDrawMatch(uint64_t identity, uint64_t vertexConstants, uint64_t pixelConstants, uint64_t vertexFetches,
                     bool relative, std::vector<UsedConstant>&& constants) {
  DrawMatchState& s = DrawMatch();
  if (!s.c26Known) {
    for (const UsedConstant& c : constants) {
      if (c.number != kConstant26) continue;
      std::memcpy(s.c26, c.value, sizeof s.c26);
      s.c26Known = true;
      break;
    }
  }
  DrawMatchRecord& record = s.current.emplace_back();
  record.identity = identity;
  record.vertexConstants = vertexConstants;
  record.pixelConstants = pixelConstants;
  record.vertexFetches = vertexFetches;
  record.relative = relative;
  record.constants = std::move(constants);
}

uint64_t HashUsedConstants(const Shader& shader, uint32_t bank, const uint32_t* registers) {
  uint64_t h = 0;
  // Folds the constant's number and component in with the word, so the same values in another
  // register give another hash.
  const auto mix = [&](uint64_t k) {
    for (uint64_t j = 0; j < 4; ++j) {
      h ^= (h << 6) + (h >> 2) + 0x9E3779B97F4A7C15ull + (k << 40) + (j << 32) + registers[bank + 4 * k + j];
      h *= 0x100000001B3ull;
    }
  };
  if (shader.translation.relativeConstants) {
    for (uint64_t k = 0; k < 256; ++k) mix(k);
    return h;
  }
  const auto& masks = shader.translation.constantsRead;
  // Visits the set bits from low to high, as mask & (mask - 1) drops the lowest one: bit 3 of word
  // 1 is constant 64 + 3 = 67.
  for (uint32_t word = 0; word < 4; ++word)
    for (uint64_t mask = masks[word]; mask != 0; mask &= mask - 1)
      mix(word * 64 + static_cast<uint64_t>(__builtin_ctzll(mask)));
  return h;
}

uint64_t HashUsedConstants(const Shader& shader, uint32_t bank) {
  return HashUsedConstants(shader, bank, TheRenderer().registers->values);
}

void FindInGuestMemory(uint32_t start, uint32_t length, const char* name, GuestSearch& search) {
  if (length < sizeof search.pattern) return;
  // 64 bits: a region ending at the top of the space must not wrap the step.
  for (uint64_t i = 0; i + sizeof search.pattern <= length && search.matches < kMostGuestMatches; i += 4) {
    const uint64_t address = uint64_t{start} + i;
    // Stops before the cast to 32 bits could wrap round to address 0.
    if (address + sizeof search.pattern > 0x100000000ull) break;
    const uint8_t* bytes = kernel::HostAddress(static_cast<uint32_t>(address));
    if (std::memcmp(bytes, search.pattern, sizeof search.pattern) != 0) continue;
    search.text += fmt::format(" {:08X} ({})", static_cast<uint32_t>(address), name);
    ++search.matches;
  }
}

}  // namespace gpu::renderer
