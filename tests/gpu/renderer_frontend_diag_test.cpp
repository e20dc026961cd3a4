// The front-end and draw-match diagnostics' building blocks: the "[frontend]" printer's once
// per text, 32 lines a shader pair and 4,096 texts, the edge candidates (four a draw, colours
// only from vertices inside the fetch constant), the hash of a shader's used constants, the
// record's constant 26, the 12-byte search of guest memory and the narrow-vertices switch. The
// process runs with DFMNW_NARROW_VERTICES=0.

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "gpu/renderer/draw_data.h"
#include "gpu/renderer/draw_match.h"
#include "gpu/renderer/frontend_diag.h"
#include "gpu/renderer/guest_memory.h"
#include "gpu/renderer/shader_cache.h"
#include "runtime/kernel/guest_memory.h"
#include "tests/support/stderr_capture.h"

namespace gpu::renderer {
namespace {

size_t CountOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(FrontendLines, EachTextOnceAndThirtyTwoLinesAPair) {
  ResetFrontendLinesForTesting();
  test_support::StderrCapture capture;
  PrintFrontendLine(1, 2, "same text");
  PrintFrontendLine(1, 2, "same text");
  EXPECT_EQ(capture.Take(), "[frontend] same text\n");
  for (int k = 2; k <= 32; ++k) PrintFrontendLine(1, 2, fmt::format("line {}", k).c_str());
  EXPECT_EQ(CountOf(capture.Take(), "[frontend] line "), 31u);
  PrintFrontendLine(1, 2, "line 33");
  EXPECT_EQ(capture.Take(), "[frontend] vs_0000000000000001 ps_0000000000000002: 32 lines, no more\n");
  PrintFrontendLine(1, 2, "line 34");
  EXPECT_EQ(capture.Take(), "");
  // Another pair has its own count; a text is printed once whatever the pair.
  PrintFrontendLine(1, 3, "line 34");
  EXPECT_EQ(capture.Take(), "");
  PrintFrontendLine(1, 3, "line 35");
  EXPECT_EQ(capture.Take(), "[frontend] line 35\n");
}

TEST(FrontendLines, NothingAfter4096Texts) {
  ResetFrontendLinesForTesting();
  test_support::StderrCapture capture;
  // One pair per text, so only the text cap stops them.
  for (uint64_t k = 0; k < 4096; ++k) PrintFrontendLine(k, k, fmt::format("text {}", k).c_str());
  EXPECT_EQ(CountOf(capture.Take(), "[frontend] text "), 4096u);
  PrintFrontendLine(5000, 5000, "one more");
  EXPECT_EQ(capture.Take(), "");
}

constexpr uint32_t kVertices = 0x00E10000;

void PutVertexColour(uint32_t vertex, uint32_t colour) {
  FindGuestMemoryHost();
  uint8_t* p = SharedMemory().physicalHost + kVertices + 32 * vertex + 12;
  const uint32_t big = __builtin_bswap32(colour);
  std::memcpy(p, &big, 4);
}

TEST(EdgeCandidates, FourADrawWithTheColoursOfVerticesInsideTheConstant) {
  for (uint32_t v = 0; v < 4; ++v) PutVertexColour(v, 0xFF000010u + v);
  CandidateDraw draw;
  draw.number = 9;
  draw.y = {0.5f, 1.5f, 0.5f, 0.5f};
  draw.x = {2, 3, 1, 2};
  draw.vertexCount = 6;
  draw.fetch[0] = kVertices | 3;
  draw.fetch[1] = (24u << 2) | 2;  // three vertices of 8 dwords
  NoteEdgeCandidate(draw, "+y", 3, 5, 1, 2, 4, 7);
  ASSERT_EQ(draw.candidateCount, 1u);
  const EdgeCandidate& c = draw.candidates[0];
  EXPECT_EQ(c.number, 9u);
  EXPECT_STREQ(c.direction, "+y");
  EXPECT_EQ(c.values[0], 1);
  EXPECT_EQ(c.values[1], 2);
  EXPECT_EQ(c.values[2], 2);
  EXPECT_EQ(c.values[3], 7);
  EXPECT_EQ(c.positions[0], 0);
  EXPECT_EQ(c.positions[1], 2);
  // The fourth vertex lies past the constant: no colour for it.
  ASSERT_EQ(c.colourCount, 3u);
  EXPECT_EQ(c.colours[2], 0xFF000012u);
  NoteEdgeCandidate(draw, "-x", 3, 5, 1, 2, 4, 7);
  EXPECT_EQ(draw.candidates[1].positions[0], 0.5f);
  NoteEdgeCandidate(draw, "+x", 0, 0, 0, 1, 0, 0);
  NoteEdgeCandidate(draw, "-y", 0, 0, 0, 1, 0, 0);
  NoteEdgeCandidate(draw, "+y", 0, 0, 0, 1, 0, 0);
  EXPECT_EQ(draw.candidateCount, 4u);
  EXPECT_STREQ(draw.candidates[3].direction, "-y");
}

TEST(EdgeCandidates, AnIndexOffsetPastTheSizeReadsNoColour) {
  CandidateDraw draw;
  draw.vertexCount = 4;
  draw.fetch[0] = kVertices | 3;
  draw.fetch[1] = (0xFFFFFFu << 2) | 2;
  // v × 8 + 8 passes 2^32 for every vertex: in 32 bits it would wrap under the size.
  draw.baseVertex = 0x1FFFFFFF;
  NoteEdgeCandidate(draw, "+x", 0, 0, 0, 1, 0, 0);
  EXPECT_EQ(draw.candidates[0].colourCount, 0u);
}

TEST(UsedConstants, TheHashCoversOnlyTheConstantsTheShaderReads) {
  static uint32_t registers[0x4800] = {};
  Shader shader;
  shader.translation.constantsRead[0] = uint64_t{1} << 5;
  const uint64_t before = HashUsedConstants(shader, 0x4000, registers);
  registers[0x4000 + 4 * 6 + 1] = 0x3F800000;  // constant 6
  EXPECT_EQ(HashUsedConstants(shader, 0x4000, registers), before);
  registers[0x4000 + 4 * 5 + 3] = 0x3F800000;  // constant 5's w
  const uint64_t five = HashUsedConstants(shader, 0x4000, registers);
  EXPECT_NE(five, before);
  // The pixel bank is another set of registers.
  EXPECT_EQ(HashUsedConstants(shader, 0x4400, registers), before);
  shader.translation.relativeConstants = true;
  const uint64_t all = HashUsedConstants(shader, 0x4000, registers);
  registers[0x4000 + 4 * 6 + 1] = 0;
  EXPECT_NE(HashUsedConstants(shader, 0x4000, registers), all);
  // The first step by hand: constant 5's words after four of constant 0-4's zeros.
  shader.translation.relativeConstants = false;
  uint64_t h = 0;
  for (uint64_t j = 0; j < 4; ++j) {
    h ^= (h << 6) + (h >> 2) + 0x9E3779B97F4A7C15ull + (uint64_t{5} << 40) + (j << 32) + (j == 3 ? 0x3F800000u : 0);
    h *= 0x100000001B3ull;
  }
  EXPECT_EQ(five, h);
}

TEST(DrawMatchRecords, ConstantTwentySixIsTakenFromTheFirstRecordHoldingIt) {
  DrawMatchState& s = DrawMatch();
  s = DrawMatchState{};
  RecordDrawMatch(1, 2, 3, 4, false, {{5, {1, 2, 3, 4}}});
  EXPECT_FALSE(s.c26Known);
  RecordDrawMatch(5, 6, 7, 8, true, {{5, {}}, {26, {0.5f, -1, 2, 0}}});
  RecordDrawMatch(9, 0, 0, 0, false, {{26, {9, 9, 9, 9}}});
  ASSERT_TRUE(s.c26Known);
  EXPECT_EQ(s.c26[0], 0.5f);
  EXPECT_EQ(s.c26[1], -1);
  ASSERT_EQ(s.current.size(), 3u);
  EXPECT_EQ(s.current[1].identity, 5u);
  EXPECT_TRUE(s.current[1].relative);
  ASSERT_EQ(s.current[1].constants.size(), 2u);
  EXPECT_EQ(s.current[1].constants[1].number, 26u);
}

TEST(GuestSearch, TwelveBytesOnFourByteSteps) {
  constexpr uint32_t kAt = 0xA0E20000;
  uint8_t* p = kernel::HostAddress(kAt);
  std::memset(p, 0, 1024);
  const uint8_t pattern[12] = {0x3F, 0x80, 0, 0, 0x40, 0, 0, 0, 0xBF, 0x80, 0, 0};
  GuestSearch search;
  std::memcpy(search.pattern, pattern, 12);
  std::memcpy(p, pattern, 12);
  FindInGuestMemory(kAt, 12, "phys", search);
  EXPECT_EQ(search.matches, 1u);
  EXPECT_EQ(search.text, " A0E20000 (phys)");
  FindInGuestMemory(kAt, 11, "phys", search);
  EXPECT_EQ(search.matches, 1u);
  // Off the 4-byte steps it isn't seen.
  GuestSearch odd;
  std::memcpy(odd.pattern, pattern, 12);
  std::memset(p, 0, 16);
  std::memcpy(p + 2, pattern, 12);
  FindInGuestMemory(kAt, 16, "virt", odd);
  EXPECT_EQ(odd.matches, 0u);
  // Seventeen copies: sixteen reported.
  GuestSearch many;
  std::memcpy(many.pattern, pattern, 12);
  for (uint32_t k = 0; k < 17; ++k) std::memcpy(p + 16 * k, pattern, 12);
  FindInGuestMemory(kAt, 17 * 16, "xex", many);
  EXPECT_EQ(many.matches, 16u);
  EXPECT_EQ(CountOf(many.text, "(xex)"), 16u);
  EXPECT_EQ(many.text.find(fmt::format("{:08X}", kAt + 16 * 16)), std::string::npos);
}

TEST(NarrowVertices, ZeroIsOffWithoutALine) {
  test_support::StderrCapture capture;
  EXPECT_FALSE(NarrowVerticesOn());
  EXPECT_EQ(capture.Take(), "");
}

}  // namespace
}  // namespace gpu::renderer
