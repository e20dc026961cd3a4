/*
 * Turns a draw's registers, shaders and targets into log text and hashes. Building a text is kept
 * apart from printing it: the functions that return lines take their log state as a parameter, and
 * thin Log functions hold that state in statics and write to stderr. The draw-match part chains
 * Combine over what identifies a draw and hands the result to RecordDrawMatch, with the vertex
 * shader's constants beside it. Registers are read from one array indexed by register number.
 */
#include "gpu/renderer/draw_diagnostics.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "gpu/guest_words.h"
#include "gpu/renderer/draw_match.h"
#include "gpu/renderer/edge_bars.h"
#include "gpu/renderer/edram_targets.h"
#include "gpu/renderer/options.h"
#include "gpu/renderer/shader_cache.h"
#include "gpu/renderer/stand_ins.h"
#include "gpu/renderer/texture.h"
#include "gpu/renderer/untiled_cut.h"

namespace gpu::renderer {
namespace {

// Caps the dump per fetch constant; at 20 values a row, a full one takes seven rows, the last with
// 8 values.
constexpr uint32_t kMostDumpedDwords = 128;
constexpr uint32_t kDumpRow = 20;

unsigned long long U(uint64_t v) { return static_cast<unsigned long long>(v); }

// Reinterprets the register's bits without converting: 0x3F800000 reads as 1.0.
float F(const uint32_t* v, uint32_t index) { return std::bit_cast<float>(v[index]); }

// One bit per fetch slot; a slot sampled with more than one dimension still counts once.
uint32_t SampledSlots(const Shader& s) {
  return s.translation.textures2D | s.translation.textures3D | s.translation.texturesCube;
}

// Fetch slot k's base address: its second dword, 4 KB aligned, physical.
uint32_t TextureBase(const uint32_t* v, uint32_t k) { return v[0x4801 + 6 * k] & 0x1FFFF000u; }

// The vertex fetch constants a shader uses, ascending.
template <typename Body>
void ForEachVertexFetch(const Shader& s, Body body) {
  // Clearing the lowest set bit each time gives ascending numbers: bit 3 of word 2 is constant 67.
  for (uint32_t w = 0; w < 3; ++w)
    for (uint32_t mask = s.translation.vertexFetchSlots[w]; mask != 0; mask &= mask - 1)
      body(32 * w + static_cast<uint32_t>(__builtin_ctz(mask)));
}

void WriteText(const std::filesystem::path& path, const std::string& text) {
  // Binary mode keeps the text's line ends as they are on every platform.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return;  // skipped silently: a diagnostic, not the game's data
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

TilesLog& Tiles() {
  static TilesLog log;
  return log;
}

}  // namespace

// Covers the window offset, window scissor and screen scissor registers only. The line also prints
// pitch, colour, depth and viewport values, but a change in those alone brings no new line.
uint32_t TilesHash(const uint32_t* v) {
  return (v[0x2082] * 7u) ^ (v[0x2081] * 3u) ^ (v[0x200E] * 11u) ^ (v[0x200F] * 13u) ^ v[0x2080];
}

std::string TilesLine(TilesLog& log, const uint32_t* v, uint64_t draw, uint32_t pitch) {
  const uint32_t hash = TilesHash(v);
  // The printedAny flag is needed because all-zero registers hash to 0, the initial value of
  // `previous`. Only the line before is compared, so going from A to B and back to A prints three
  // lines.
  if ((log.printedAny && hash == log.previous) || log.lines >= kMostTilesLines) return {};
  log.printedAny = true;
  log.previous = hash;
  ++log.lines;
  // Each scissor word packs x in its low half and y in its high half; bit 31 of the first is
  // printed as the offset-disable flag.
  const uint32_t ws0 = v[0x2081], ws1 = v[0x2082];
  return fmt::sprintf(
      "[tiles] draw %llu: msaa %u pitch %u wo (%d,%d) woEn %u | window scissor (%u,%u)-(%u,%u) offDis %u | screen "
      "scissor (%d,%d)-(%d,%d) | color %08X depth %08X vp y %.1f+%.1f\n",
      U(draw), (v[0x2000] >> 16) & 3u, pitch, Signed15(v[0x2080]), Signed15(v[0x2080] >> 16), (v[0x2205] >> 16) & 1u,
      ws0 & 0x3FFFu, (ws0 >> 16) & 0x3FFFu, ws1 & 0x3FFFu, (ws1 >> 16) & 0x3FFFu, ws0 >> 31, Signed15(v[0x200E]),
      Signed15(v[0x200E] >> 16), Signed15(v[0x200F]), Signed15(v[0x200F] >> 16), v[0x2001], v[0x2002], F(v, 0x2112),
      F(v, 0x2111));
}

void LogTiles(const uint32_t* v, uint64_t draw, uint32_t pitch) {
  static const bool on = std::getenv("DFMNW_LOG_TILES") != nullptr;
  // Bits 16-17 of 0x2000 hold the sample mode, 0 meaning a single sample. Such draws leave the
  // hash and the line count untouched.
  if (!on || ((v[0x2000] >> 16) & 3u) == 0) return;
  std::fputs(TilesLine(Tiles(), v, draw, pitch).c_str(), stderr);
}

// Every dword is shown as a float whatever the vertex format, so packed colours or integers print
// as odd numbers. A constant of size 0 prints just its two words.
std::string TextureUseLine(uint32_t address, const std::string& description, const Shader& vertex,
                           const Shader& pixel, const uint32_t* v, const GuestDwordReader& read) {
  std::string text = fmt::sprintf("[texuse] %08X (%s) sampled by vs %016llx ps %016llx; vertex fetch constants:",
                                  address, description, U(vertex.key), U(pixel.key));
  ForEachVertexFetch(vertex, [&](uint32_t i) {
    const uint32_t word0 = v[0x4800 + 2 * i], word1 = v[0x4800 + 2 * i + 1];
    text += fmt::sprintf(" [%u: %08X %08X]", i, word0, word1);
    const uint32_t base = word0 & 0x1FFFFFFCu;
    // The second word holds the size in dwords above two endian bits: 0x42 means 16 dwords with
    // endian mode 2.
    const uint32_t dwords = std::min((word1 >> 2) & 0xFFFFFFu, kMostDumpedDwords);
    for (uint32_t j = 0; j < dwords; ++j) {
      // Masked: a base near the top of the physical space wraps inside it, never past it.
      const uint32_t raw = read((base + 4 * j) & 0x1FFFFFFFu);
      const float value = std::bit_cast<float>(EndianSwap(raw, word1 & 3u));
      text += fmt::sprintf("%s%.3f", j % kDumpRow == 0 ? "\n[texuse]   v: " : " ", value);
    }
  });
  return text + "\n";
}

bool NoteTextureUse(TextureUseLog& log, uint32_t address, const std::string& description, const Shader& vertex,
                    const Shader& pixel, const uint32_t* v, const GuestDwordReader& read, std::string& line) {
  // Doubling one key keeps the roles apart: vertex 3 with pixel 5 gives 9, the reverse gives 3,
  // where a plain XOR would give 6 for both. The pair is noted before the files are written, so a
  // failed write isn't tried again.
  if (!log.pairs.insert(pixel.key * 2 ^ vertex.key).second) return false;
  // The folder is made when missing, as for the check pictures: whoever asks for the dump wants it.
  std::error_code ignored;
  // An error is ignored here: the files are then skipped, but the line is still returned.
  std::filesystem::create_directories(log.folder, ignored);
  const std::filesystem::path folder(log.folder);
  WriteText(folder / fmt::format("texuse_vs_{:016x}.glsl", vertex.key), vertex.translation.glsl);
  WriteText(folder / fmt::format("texuse_ps_{:016x}.glsl", pixel.key), pixel.translation.glsl);
  line = TextureUseLine(address, description, vertex, pixel, v, read);
  return true;
}

void LogTextureUse(const Shader& vertex, const Shader& pixel, const uint32_t* v) {
  std::string description;
  if (!TakeTextureUseNote(description)) return;
  static TextureUseLog log;
  // Returns the dword unswapped; TextureUseLine applies each fetch constant's own endian mode.
  const GuestDwordReader read = [](uint32_t physical) {
    uint32_t raw;
    std::memcpy(&raw, PhysicalHost(physical), sizeof raw);
    return raw;
  };
  std::string line;
  if (NoteTextureUse(log, RendererOptions().logTextureUse, description, vertex, pixel, v, read, line))
    std::fputs(line.c_str(), stderr);
}

// Textures follow as slot and base address in ascending slot order, such as " 3:0ABCD000", so
// draws that differ in one texture don't fold together.
std::string DrawLine(const DrawLineValues& d, const Shader& pixel, const uint32_t* v) {
  std::string line = fmt::format("{}x{} vp s({:.1f},{:.1f}) o({:.1f},{:.1f}) sc({},{})-({},{}) vte{:03X} vs_{:016x} "
                                 "ps_{:016x} tex",
                                 d.width, d.height, d.xScale, d.yScale, d.xOffset, d.yOffset, d.left, d.top, d.right,
                                 d.bottom, v[0x2206] & 0xFFFu, d.vertexKey, d.pixelKey);
  for (uint32_t mask = SampledSlots(pixel); mask != 0; mask &= mask - 1) {
    const uint32_t k = static_cast<uint32_t>(__builtin_ctz(mask));
    line += fmt::format(" {}:{:08X}", k, TextureBase(v, k));
  }
  // A nonzero count always takes the fill form, with "bar" for any kind not named; the stretched
  // forms are told only at count 0.
  if (d.coverCount != 0) {
    const char* kind = d.coverKind == kEdgeBackdrop ? "backdrop" : d.coverKind == kEdgeBlackFrame ? "black frame" : "bar";
    line += fmt::format(" +edge {} fill x{}", kind, d.coverCount);
  } else if (d.coverKind == kEdgeLayer) {
    line += " +layer stretched";
  } else if (d.coverKind == kEdgeVignette) {
    line += " +vignette stretched";
  }
  return line;
}

// For A, A, A, B it returns A, nothing, nothing, then "(x2 more)" and B together. Repeats at the
// end stay counted until a different line arrives.
std::string FoldDrawLine(DrawLineLog& log, const std::string& line) {
  if (line == log.previous) {
    ++log.repeats;
    return {};
  }
  std::string out = log.repeats != 0 ? fmt::sprintf("[draws]   (x%u more)\n", log.repeats) : std::string();
  out += fmt::sprintf("[draws] %s\n", line);
  log.previous = line;
  log.repeats = 0;
  return out;
}

void LogDraw(const DrawLineValues& values, const Shader& pixel, const uint32_t* v) {
  static DrawLineLog log;
  std::fputs(FoldDrawLine(log, DrawLine(values, pixel, v)).c_str(), stderr);
}

// `targets` must point to five entries, the depth target last; null entries are allowed. The
// segment prints one lower than passed, so it has to be at least 1 while queries remain.
std::string CountedDrawLine(const CountedDrawValues& d) {
  const std::string segment =
      d.queriesUsedUp ? std::string("not counted (this command buffer's queries are used up)")
                      : fmt::format("{} {}", d.newSegment ? "new segment" : "segment", d.segment - 1);
  const EdramTarget* depth = d.targets[4];
  std::string targets = depth != nullptr ? fmt::format("D[b{} p{}]", depth->base, depth->pitch) : "no depth";
  for (uint32_t k = 0; k < 4; ++k) {
    const EdramTarget* t = d.targets[k];
    if (t == nullptr) continue;
    targets += fmt::format(" C{}[b{} p{}]{}", k, t->base, t->pitch, (d.attachMask >> k & 1u) != 0 ? " (pass's)" : "");
  }
  return fmt::sprintf("f%llu draw vs_%016llx ps_%016llx n%u: %s, x %u/%u, %s, scissor %ux%u@%d,%d (host px)",
                      U(d.frame), U(d.vertexKey), U(d.pixelKey), d.vertexCount, segment, d.numerator, d.denominator,
                      targets, d.scissorWidth, d.scissorHeight, d.scissorX, d.scissorY);
}

// Order matters, since each step mixes the hash so far with the next value; overflow simply wraps
// at 64 bits. Callers must keep their order for hashes to stay comparable.
uint64_t Combine(uint64_t h, uint64_t v) {
  return (h ^ (v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2))) * 0x100000001B3ull;
}

// Leaves out shader constants and vertex addresses, so an object that moves between frames keeps
// its identity; RecordDrawMatchOf passes those as separate hashes.
uint64_t DrawIdentity(const Shader& vertex, const Shader& pixel, uint32_t count, uint32_t type, const uint32_t* v) {
  uint64_t h = Combine(vertex.key, pixel.key);
  // Packs both without overlap: count 3 and type 4 give 0x0000000400000003.
  h = Combine(h, uint64_t{count} | uint64_t{type} << 32);
  h = Combine(h, uint64_t{v[0x2000]} << 32 | v[0x2001]);
  h = Combine(h, v[0x2002]);
  for (uint32_t mask = SampledSlots(pixel); mask != 0; mask &= mask - 1)
    h = Combine(h, TextureBase(v, static_cast<uint32_t>(__builtin_ctz(mask))));
  return h;
}

// Hashes base addresses only, not sizes, endian bits or vertex contents. A shader without vertex
// fetches gives 0.
uint64_t VertexFetchHash(const Shader& vertex, const uint32_t* v) {
  uint64_t h = 0;
  ForEachVertexFetch(vertex, [&](uint32_t i) { h = Combine(h, v[0x4800 + 2 * i] & 0x1FFFFFFCu); });
  return h;
}

// With relative addressing the mask can't name the constants read, so the list stays empty and the
// flag tells the receiver why.
void RecordDrawMatchOf(const Shader& vertex, const Shader& pixel, uint32_t count, uint32_t type, const uint32_t* v) {
  std::vector<UsedConstant> constants;
  const bool relative = vertex.translation.relativeConstants;
  if (!relative) {
    const auto& masks = vertex.translation.constantsRead;
    for (uint32_t word = 0; word < 4; ++word)
      for (uint64_t mask = masks[word]; mask != 0; mask &= mask - 1) {
        // Constant 70 is bit 6 of word 1, and its four floats are registers 0x4118 to 0x411B.
        const uint32_t k = word * 64 + static_cast<uint32_t>(__builtin_ctzll(mask));
        UsedConstant& c = constants.emplace_back();
        c.number = static_cast<uint16_t>(k);
        for (uint32_t j = 0; j < 4; ++j) c.value[j] = F(v, 0x4000 + 4 * k + j);
      }
  }
  // The vertex bank starts at 0x4000 and the pixel bank 256 constants of four registers later, at
  // 0x4400.
  RecordDrawMatch(DrawIdentity(vertex, pixel, count, type, v), HashUsedConstants(vertex, 0x4000, v),
                  HashUsedConstants(pixel, 0x4400, v), VertexFetchHash(vertex, v), relative, std::move(constants));
}

}  // namespace gpu::renderer
