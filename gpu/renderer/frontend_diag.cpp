/*
 * Prints log lines to stderr with repeats and floods held back, and fills a draw's fixed list of
 * edge candidates. The printer's memory is one process-wide set of texts plus a count per shader
 * pair. A candidate takes its numbers from the caller and its colours from guest vertex memory
 * through the bounds-checked reader.
 */
#include "gpu/renderer/frontend_diag.h"

#include <cstdio>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

namespace gpu::renderer {

namespace {

struct FrontendLines {
  std::unordered_set<std::string> printed;
  std::unordered_map<std::string, uint32_t> perPair;
};

FrontendLines& Lines() {
  static FrontendLines lines;
  return lines;
}

}  // namespace

void PrintFrontendLine(uint64_t vertexKey, uint64_t pixelKey, const char* line) {
  FrontendLines& lines = Lines();
  if (lines.printed.size() >= kMostFrontendTexts) return;
  // A repeated text leaves before the count, so it doesn't use up the pair's allowance. The set is
  // keyed by text alone: the same text from another pair is dropped too.
  if (!lines.printed.insert(line).second) return;
  const uint32_t count = ++lines.perPair[fmt::format("{:016x}{:016x}", vertexKey, pixelKey)];
  if (count <= kFrontendLinesPerPair)
    std::fprintf(stderr, "[frontend] %s\n", line);
  else if (count == kFrontendLinesPerPair + 1)
    std::fprintf(stderr, "[frontend] vs_%016llx ps_%016llx: 32 lines, no more\n",
                 static_cast<unsigned long long>(vertexKey), static_cast<unsigned long long>(pixelKey));
}

void ResetFrontendLinesForTesting() { Lines() = FrontendLines{}; }

// The size is in dwords: 24 holds vertices 0 to 2, as vertex 2 ends at 2 × 8 + 8 = 24 and vertex 3
// would need 32.
FetchedVertices::FetchedVertices(const uint32_t fetch[2])
    : physical(GuestBytes(0)), base(fetch[0] & 0x1FFFFFFCu), sizeDwords((fetch[1] >> 2) & 0xFFFFFFu),
      endian(fetch[1] & 3u) {}

bool ReadFetchedVertexWord(const uint32_t fetch[2], uint64_t v, uint32_t j, uint32_t* word) {
  const FetchedVertices vertices(fetch);
  if (!vertices.Has(v)) return false;
  *word = vertices.Word(v, j);
  return true;
}

void NoteEdgeCandidate(CandidateDraw& draw, const char* direction, float a, float b, float c, float d, float e,
                       float f) {
  if (draw.candidateCount >= kMostEdgeCandidates) return;
  EdgeCandidate& out = draw.candidates[draw.candidateCount++];
  out = EdgeCandidate{};
  out.number = draw.number;
  out.direction = direction;
  out.values[0] = (a - c) / d;
  out.values[1] = (b - c) / d;
  out.values[2] = e / d;
  out.values[3] = f;
  // The first test keeps an empty direction from being read past its end; it falls to the x axis.
  const CandidateAxis& axis = direction[0] != 0 && direction[1] == 'y' ? draw.y : draw.x;
  out.positions[0] = (axis.p - axis.m) / axis.o;
  out.positions[1] = (axis.q - axis.m) / axis.o;
  const uint32_t n = draw.vertexCount < 4 ? draw.vertexCount : 4;
  for (uint32_t k = 0; k < n; ++k) {
    // A vertex outside the constant gives no colour.
    const uint64_t v = uint64_t{draw.source.indexed ? draw.source.At(k) : k} + draw.baseVertex;
    uint32_t colour;
    if (!ReadFetchedVertexWord(draw.fetch, v, 3, &colour)) continue;
    // Colours are packed: a skipped vertex leaves no gap, so an index here need not be the
    // vertex's place in the draw.
    out.colours[out.colourCount++] = colour;
  }
}

}  // namespace gpu::renderer
