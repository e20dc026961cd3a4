/*
 * Copies guest shader constants and register blocks into ring memory and fills the per-draw
 * constants. One shared record of the last copy lets ConstantsCopyNeeded decide whether a draw can
 * reuse it; WriteXenosConstants updates that record after each copy.
 */
#include "gpu/renderer/draw_constants.h"

#include <cstring>

#include "gpu/register_file.h"
#include "gpu/renderer/guest_indices.h"
#include "gpu/renderer/ring_allocation.h"
#include "gpu/renderer/shader_cache.h"
#include "gpu/renderer/state.h"

namespace gpu::renderer {

ConstantsCopy& LastConstants() {
  static ConstantsCopy copy;
  return copy;
}

// Shaders without compact constants all map to null, so switching between two of them does not by
// itself force a new copy.
const Shader* AsCopied(const Shader* shader) {
  return shader != nullptr && shader->translation.compactConstants ? shader : nullptr;
}

bool ConstantsCopyNeeded(const ConstantsCopy& last, bool dirty, uint64_t submission, bool recording,
                         const Shader* vertex, const Shader* pixel) {
  return dirty || !last.made || last.submission != submission || !recording || last.vertex != AsCopied(vertex) ||
         last.pixel != AsCopied(pixel);
}

void CopyRegisterBlocks(uint8_t* destination, const uint32_t* registers) {
  for (const RegisterBlock& block : kRegisterBlocks)
    std::memcpy(destination + block.offset, &registers[block.firstRegister], 4 * block.dwords);
}

void WriteXenosConstants(uint8_t* destination, uint64_t ringOffset, uint64_t submission, const Shader* vertex,
                         const Shader* pixel) {
  RegisterFile& registers = *TheRenderer().registers;
  // Cleared before the copy, so a flag set while it runs survives and forces another one.
  registers.constantsDirty.store(0, std::memory_order_relaxed);
  CopyConstants(destination, AsCopied(vertex), 0);
  CopyConstants(destination, AsCopied(pixel), 256);
  CopyRegisterBlocks(destination, registers.values);
  std::memset(destination + kXenosDrawInfo, 0, kXenosBytes - kXenosDrawInfo);
  ConstantsCopy& last = LastConstants();
  last.made = true;
  last.ringOffset = ringOffset;
  last.submission = submission;
  last.vertex = AsCopied(vertex);
  last.pixel = AsCopied(pixel);
  ++last.uploads;
}

void FillDrawConstants(DrawConstants& out, const uint32_t* v, bool rectangleList, const IndexSource& source) {
  out.indexOffset = v[0x2102];
  const uint32_t colorControl = v[0x2202];
  // With bit 3 clear the function becomes 7, always pass: 0x0C gives 4, 0x04 gives 7.
  out.alphaTest = (colorControl & 8u) != 0 ? colorControl & 7u : 7u;
  std::memcpy(&out.alphaRef, &v[0x210E], 4);
  const uint32_t vte = v[0x2206];
  // Only the HDR grade flag survives from the earlier value. A vte of 0x500 sets bits 1 and 2,
  // giving 7 with bit 0.
  out.flags = (out.flags & kHdrGradeFlag) | 1u | ((vte >> 10) & 1u) << 1 | ((vte >> 8) & 1u) << 2 |
              ((vte >> 9) & 1u) << 3;
  if (rectangleList) {
    out.indexInfo = 8;
    if (source.indexed) {
      out.indexAddress = source.address & 0x1FFFFFFFu;
      // Wide indices with endian 2 give 8 | 1 | 4 = 13.
      out.indexInfo |= (source.wide ? 1u : 0u) | (source.endian & 3u) << 1;
    }
  }
}

}  // namespace gpu::renderer
