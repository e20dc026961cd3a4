#pragma once
// The draw-match diagnostic's records (DFMNW_HFR_DRAWMATCH): while recording, every draw adds
// one record of what identifies it and of the constants it reads; the frame end compares a
// frame's list with the one before and prints the "[drawmatch]" lines. Also the hash of a
// shader's constants and the search of guest memory the frame end uses for constant 26.
// "dfmnw-cp" only: the draw fills the lists, the frame end hands them over.

#include <cstdint>
#include <string>
#include <vector>

namespace gpu::renderer {

struct Shader;

struct UsedConstant {
  uint16_t number = 0;
  float value[4] = {};
};

struct DrawMatchRecord {
  uint64_t identity = 0;        // shaders, primitive, count, surface and textures
  uint64_t vertexConstants = 0;
  uint64_t pixelConstants = 0;
  uint64_t vertexFetches = 0;
  bool relative = false;        // the vertex shader addresses its constants relatively
  std::vector<UsedConstant> constants;  // the vertex shader's, ascending
};

// What the draw and the frame end share while the diagnostic is on.
struct DrawMatchState {
  bool recording = false;   // read by the draw
  uint32_t framesCompared = 0;
  std::vector<DrawMatchRecord> current;
  std::vector<DrawMatchRecord> previous;
  float c26[4] = {};        // vertex constant 26 as the first record holding it had it
  bool c26Known = false;    // cleared by the frame end after each compared frame
};
DrawMatchState& DrawMatch();

// Appends the record to the frame's list; captures constant 26 while it isn't known yet.
void RecordDrawMatch(uint64_t identity, uint64_t vertexConstants, uint64_t pixelConstants, uint64_t vertexFetches,
                     bool relative, std::vector<UsedConstant>&& constants);

// A hash of the constant words the shader reads (all 256 when it addresses them relatively),
// from the register file; bank 0x4000 for vertex shaders, 0x4400 for pixel shaders.
uint64_t HashUsedConstants(const Shader& shader, uint32_t bank);
// The same over a register array, for callers holding one.
uint64_t HashUsedConstants(const Shader& shader, uint32_t bank, const uint32_t* registers);

// A search of guest memory for a 12-byte pattern on 4-byte steps, at most 16 matches held in
// all: each appends " XXXXXXXX (name)" to the text.
struct GuestSearch {
  uint8_t pattern[12] = {};
  std::string text;
  uint32_t matches = 0;
};
inline constexpr uint32_t kMostGuestMatches = 16;
void FindInGuestMemory(uint32_t start, uint32_t length, const char* name, GuestSearch& search);

}  // namespace gpu::renderer
