#pragma once
// What a draw hands its translated shaders besides the pipeline: the XenosConstants block in
// the upload ring (float, fetch, bool and loop constants), the 116-byte DrawConstants push
// constants, and the textures of set 1. The layouts match the translated text's declarations
// byte for byte. "dfmnw-cp" only.

#include <cstddef>
#include <cstdint>

namespace gpu::renderer {

struct Shader;

// XenosConstants, std140.
inline constexpr uint32_t kXenosVertexFloats = 0;
inline constexpr uint32_t kXenosPixelFloats = 4096;
inline constexpr uint32_t kXenosFetch = 8192;  // registers 0x4800-0x48BF
inline constexpr uint32_t kXenosBools = 8960;  // 0x4900-0x4907
inline constexpr uint32_t kXenosLoops = 8992;  // 0x4908-0x4927
inline constexpr uint32_t kXenosDrawInfo = 9120;
inline constexpr uint32_t kXenosBytes = 9184;
// The register-backed blocks after the float constants, each from its own registers: the fetch
// constants are followed by a gap of unused registers (0x48C0-0x48FF) that the block skips.
struct RegisterBlock {
  uint32_t offset;  // in XenosConstants
  uint32_t firstRegister;
  uint32_t dwords;
};
inline constexpr RegisterBlock kRegisterBlocks[] = {
    {kXenosFetch, 0x4800, 192}, {kXenosBools, 0x4900, 8}, {kXenosLoops, 0x4908, 32}};
// Copies the fetch, bool and loop constants from the register values to their offsets.
void CopyRegisterBlocks(uint8_t* destination, const uint32_t* registers);
static_assert(kXenosLoops + 4 * 32 == kXenosDrawInfo);

// Flags bit 31: the grade pass samples the scene's float copy (its patched code tests it).
inline constexpr uint32_t kHdrGradeFlag = 0x80000000u;

struct DrawConstants {
  uint32_t vsConstBase = 0;
  uint32_t psConstBase = 256;
  uint32_t indexAddress = 0;
  uint32_t indexInfo = 0;
  uint32_t indexOffset = 0;
  uint32_t alphaTest = 7;
  float alphaRef = 0;
  uint32_t flags = 1;  // bits 0-3 from the registers, kHdrGradeFlag set by the draw
  float posScale[4] = {};
  uint32_t vfRedirect[4][4] = {};
  uint32_t constRing = 0;
};
static_assert(sizeof(DrawConstants) == 116);
static_assert(offsetof(DrawConstants, posScale) == 32 && offsetof(DrawConstants, vfRedirect) == 48 &&
              offsetof(DrawConstants, constRing) == 112);

// The last XenosConstants copy and what it was made for.
struct ConstantsCopy {
  bool made = false;
  uint64_t ringOffset = 0;
  uint64_t submission = 0;
  const Shader* vertex = nullptr;  // null: copied whole
  const Shader* pixel = nullptr;
  uint64_t uploads = 0;  // the constant-upload counter
};
ConstantsCopy& LastConstants();

// A shader as it enters the copy: a shader whose constants aren't packed copies its bank whole.
const Shader* AsCopied(const Shader* shader);

// Whether the draw needs a new copy.
bool ConstantsCopyNeeded(const ConstantsCopy& last, bool dirty, uint64_t submission, bool recording,
                         const Shader* vertex, const Shader* pixel);

// Writes the whole block at `destination` from the register file and remembers the copy.
void WriteXenosConstants(uint8_t* destination, uint64_t ringOffset, uint64_t submission, const Shader* vertex,
                         const Shader* pixel);

// The fields that follow the registers (alpha test, index offset, flags bits 0-3, a
// rectangle list's index address and info); the rest stays as the draw sets it.
struct IndexSource;
void FillDrawConstants(DrawConstants& out, const uint32_t* registers, bool rectangleList, const IndexSource& source);

}  // namespace gpu::renderer
