#pragma once
// Building blocks of the front-end log (DFMNW_LOG_FRONTEND): the "[frontend]" line printer,
// which prints each text once, at most 32 lines a shader pair and 4,096 texts in all, and the
// edge candidates a front-end draw notes (four at most), with the colours of its first
// vertices read from vertex fetch constant 95. "dfmnw-cp" only.

#include <cstdint>

#include "gpu/renderer/guest_indices.h"

namespace gpu::renderer {

inline constexpr uint32_t kMostFrontendTexts = 4096;
inline constexpr uint32_t kFrontendLinesPerPair = 32;

void PrintFrontendLine(uint64_t vertexKey, uint64_t pixelKey, const char* line);
// Forgets the printed texts and the pair counts.
void ResetFrontendLinesForTesting();

struct EdgeCandidate {
  uint32_t number = 0;
  const char* direction = "";  // "+y", "-y", "+x" or "-x"
  float values[4] = {};
  float positions[2] = {};
  uint32_t colours[4] = {};
  uint32_t colourCount = 0;
};
inline constexpr uint32_t kMostEdgeCandidates = 4;

// One axis's state values of the draw: positions (p − m)/o and (q − m)/o.
struct CandidateAxis {
  float p = 0, q = 0, m = 0, o = 1;
};

// What the draw hands the candidates: its list and what the colours are read through.
struct CandidateDraw {
  uint32_t number = 0;
  CandidateAxis x, y;
  IndexSource source;
  uint32_t baseVertex = 0;   // register 0x2102
  uint32_t vertexCount = 0;
  uint32_t fetch[2] = {};    // vertex fetch constant 95's two dwords
  EdgeCandidate candidates[kMostEdgeCandidates];
  uint32_t candidateCount = 0;
};

// The vertices of a 32-byte-stride vertex fetch constant. Vertex v lies inside it when v × 8 + 8
// dwords don't pass its size, tested in 64 bits so that a large v can't wrap past the test;
// every address is cut to the 512 MB of physical memory.
struct FetchedVertices {
  const uint8_t* physical = nullptr;
  uint32_t base = 0;
  uint64_t sizeDwords = 0;
  uint32_t endian = 0;
  explicit FetchedVertices(const uint32_t fetch[2]);
  bool Has(uint64_t v) const { return v * 8 + 8 <= sizeDwords; }
  uint32_t Word(uint64_t v, uint32_t j) const {
    return EndianSwap(Load32(physical + ((base + 32 * v + 4 * j) & 0x1FFFFFFFu)), endian);
  }
};

// Vertex v's word j (0-3): false when v lies outside the constant.
bool ReadFetchedVertexWord(const uint32_t fetch[2], uint64_t v, uint32_t j, uint32_t* word);

void NoteEdgeCandidate(CandidateDraw& draw, const char* direction, float a, float b, float c, float d, float e,
                       float f);

}  // namespace gpu::renderer
