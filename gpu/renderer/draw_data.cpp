#include "gpu/renderer/draw_data.h"

#include "gpu/register_file.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/guard_ranges.h"
#include "gpu/renderer/guest_memory.h"
#include "gpu/renderer/shader_cache.h"
#include "gpu/renderer/state.h"

namespace gpu::renderer {
namespace {

void RegisterShaderRanges(const Shader& shader, const uint32_t* registers) {
  const auto& slots = shader.translation.vertexFetchSlots;
  for (uint32_t word = 0; word < 3; ++word) {
    for (uint32_t mask = slots[word]; mask != 0; mask &= mask - 1) {
      const GuestRange range = VertexFetchRange(registers, word * 32 + static_cast<uint32_t>(__builtin_ctz(mask)));
      if (range.size == 0) continue;
      WatchRange(range.base, range.size);
      GuardRange(range.base, range.size, false, "vertices", 0);
    }
  }
}

}  // namespace

bool KeepsNarrow(const IndexSource& source, uint32_t count, bool restart, uint32_t restartIndex) {
  if (restart) return restartIndex == 0xFFFF;
  return !HoldsFfff(source, count);
}

GuestRange VertexFetchRange(const uint32_t* registers, uint32_t constant) {
  const uint32_t base = registers[0x4800 + 2 * constant] & 0x1FFFFFFCu;
  uint32_t size = registers[0x4801 + 2 * constant] & 0x03FFFFFCu;
  if (size > 0x20000000u - base) size = 0x20000000u - base;
  return {base, size};
}

void RegisterDrawRanges(const Shader& vertex, const Shader& pixel, const IndexSource& source, uint32_t count,
                        bool rectangleList) {
  if (!Slots().eagerWrites && !SharedMemory().copy) return;
  const uint32_t* registers = TheRenderer().registers->values;
  RegisterShaderRanges(vertex, registers);
  RegisterShaderRanges(pixel, registers);
  if (rectangleList && source.indexed) {
    WatchRange(source.address, source.Bytes(count));
    GuardRange(source.address, source.Bytes(count), false, "indices", 0);
  }
}

}  // namespace gpu::renderer
