#pragma once
// The logs a draw can describe itself in: "[tiles]" (the tiled-draw registers, DFMNW_LOG_TILES),
// "[texuse]" (the shaders and vertex data of the draws that sample the DFMNW_LOG_TEXTURE_USE
// texture, with the shaders' GLSL under build/), "[draws]" (every draw of the frame the frame
// end chose, repeats folded), the counted-draw line of the Z-pass-done log and the draw-match
// record. Each text is built from plain values, so tests compare it whole. "dfmnw-cp" only.

#include <cstdint>
#include <functional>
#include <set>
#include <string>

namespace gpu::renderer {

struct Shader;
struct EdramTarget;

// "[tiles]": a line for each change of the tiling registers' hash, at most 60 a run.
inline constexpr uint32_t kMostTilesLines = 60;
struct TilesLog {
  bool printedAny = false;
  uint32_t previous = 0;
  uint32_t lines = 0;
};
uint32_t TilesHash(const uint32_t* registers);
// The line when it is due (counted), else empty.
std::string TilesLine(TilesLog& log, const uint32_t* registers, uint64_t draw, uint32_t pitch);
// Step 18: with DFMNW_LOG_TILES set and a multisampled surface.
void LogTiles(const uint32_t* registers, uint64_t draw, uint32_t pitch);

// "[texuse]": once per shader pair, the two GLSL files and the line with the vertex fetch
// constants the vertex shader uses and their first dwords. `read` gives a guest physical
// dword as it lies in memory.
struct TextureUseLog {
  std::set<uint64_t> pairs;  // pixel key x 2 XOR vertex key
  std::string folder = "build";
};
using GuestDwordReader = std::function<uint32_t(uint32_t physical)>;
std::string TextureUseLine(uint32_t address, const std::string& description, const Shader& vertex,
                           const Shader& pixel, const uint32_t* registers, const GuestDwordReader& read);
// True the first time it meets the pair: writes the files and returns the line in `line`.
bool NoteTextureUse(TextureUseLog& log, uint32_t address, const std::string& description, const Shader& vertex,
                    const Shader& pixel, const uint32_t* registers, const GuestDwordReader& read, std::string& line);
// Step 24: when the loader raised its flag for the texture.
void LogTextureUse(const Shader& vertex, const Shader& pixel, const uint32_t* registers);

// "[draws]": one line a draw of the logged frame; a repeat of the line before is counted and
// told as "(x%u more)" before the next different line.
struct DrawLineLog {
  std::string previous;
  uint32_t repeats = 0;
};
struct DrawLineValues {
  int32_t width = 0, height = 0;  // the target's, guest pixels
  float xScale = 0, yScale = 0, xOffset = 0, yOffset = 0;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  uint64_t vertexKey = 0, pixelKey = 0;
  uint8_t coverKind = 0;
  uint32_t coverCount = 0;
};
std::string DrawLine(const DrawLineValues& values, const Shader& pixel, const uint32_t* registers);
// What to print for the line: nothing for a repeat.
std::string FoldDrawLine(DrawLineLog& log, const std::string& line);
void LogDraw(const DrawLineValues& values, const Shader& pixel, const uint32_t* registers);

// The counted-draw line (without its "[zpd] " tag).
struct CountedDrawValues {
  uint64_t frame = 0;
  uint64_t vertexKey = 0, pixelKey = 0;
  uint32_t vertexCount = 0;
  bool queriesUsedUp = false;
  bool newSegment = false;
  uint64_t segment = 0;  // the segment's number
  uint32_t numerator = 0, denominator = 0;
  EdramTarget* const* targets = nullptr;  // colour 0-3, depth
  uint32_t attachMask = 0;                // colour slots taken from the open pass
  int32_t scissorX = 0, scissorY = 0;
  uint32_t scissorWidth = 0, scissorHeight = 0;
};
std::string CountedDrawLine(const CountedDrawValues& values);

// The draw-match record's hashes.
uint64_t Combine(uint64_t h, uint64_t v);
uint64_t DrawIdentity(const Shader& vertex, const Shader& pixel, uint32_t count, uint32_t type,
                      const uint32_t* registers);
uint64_t VertexFetchHash(const Shader& vertex, const uint32_t* registers);
// Step 31: hands the draw's record to RecordDrawMatch.
void RecordDrawMatchOf(const Shader& vertex, const Shader& pixel, uint32_t count, uint32_t type,
                       const uint32_t* registers);

}  // namespace gpu::renderer
