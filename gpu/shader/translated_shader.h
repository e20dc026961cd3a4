#pragma once
// The shader translator's result: the GLSL text of one guest shader and what it uses.

#include <array>
#include <cstdint>
#include <string>

namespace gpu::shader {

struct TranslatedShader {
  bool ok = false;            // true when error is empty at the end of the translation
  std::string error;          // first failure message; empty on success
  std::string glsl;           // the complete program text
  uint32_t registerCount = 0; // vec4 temporaries, R_COUNT of the text
  uint32_t interpolantsWritten = 0;  // vertex: bit i when interpolant i is exported
  uint32_t colorTargetsWritten = 0;  // pixel: bit i when colour i is exported
  bool writesDepth = false;
  bool usesKill = false;
  bool usesMemExport = false;
  uint32_t vertexFetchConstants = 0;               // bit n: fetch constant n read by a vertex fetch
  std::array<uint32_t, 3> vertexFetchSlots{};      // bit s: vertex fetch slot s (0-95) read
  std::array<uint8_t, 96> vertexStride{};          // per slot: largest by-index stride in words
  std::array<uint8_t, 96> vertexExtent{};          // per slot: largest by-index word offset + 4
  std::array<uint32_t, 3> irregularVertexSlots{};  // slots read by a fetch that is not by-index
  uint32_t textures2D = 0;
  uint32_t textures3D = 0;
  uint32_t texturesCube = 0;
  std::array<uint64_t, 4> constantsRead{};  // bit i: float constant i read with a fixed index
  bool relativeConstants = false;           // some float constant is read through constRel
  bool compactConstants = false;            // fixed constant references were renumbered densely
};

}  // namespace gpu::shader
