#pragma once
// Guest shaders as the renderer keeps them: every distinct microcode hashed into its shader
// key, translated once and kept for the run in the shader map; the current vertex and pixel
// shaders for the draws that follow; a small cache by microcode address so that a repeated
// load skips the hashing. Used on "dfmnw-cp" only, but for a record's module fields, which the
// pipeline threads use under the record's mutex.

#include <vulkan/vulkan.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "gpu/shader/translated_shader.h"

namespace gpu::renderer {

struct Shader {
  uint32_t type = 0;  // 0 vertex, 1 pixel
  uint64_t key = 0;
  shader::TranslatedShader translation;
  bool gradePassPatched = false;
  std::mutex moduleMutex;  // guards the three module fields
  bool vertexModuleTried = false;
  VkShaderModule vertexModule = VK_NULL_HANDLE;  // null for good when its compile failed
  std::unordered_map<uint32_t, VkShaderModule> fragmentVariants;  // by variant word; null: failed
};

// "vs_%016llx" or "ps_%016llx" by type.
std::string ShaderName(uint32_t type, uint64_t key);

struct MicrocodeEntry {
  const uint32_t* address = nullptr;
  uint32_t dwordCount = 0;
  uint32_t type = 0;
  Shader* shader = nullptr;
  std::vector<uint32_t> copy;  // the words as they lay, in guest order
};

inline constexpr uint32_t kMicrocodeEntries = 1024;

struct MicrocodeCache {
  bool enabled = false;
  bool verify = false;  // DFMNW_CP_CACHE_VERIFY
  std::vector<MicrocodeEntry> entries = std::vector<MicrocodeEntry>(kMicrocodeEntries);
  uint64_t lookups = 0;
  uint64_t foundByAddress = 0;
  uint64_t bytesCompared = 0;
  uint64_t mismatches = 0;
};

// The entry of a microcode address: the top ten bits of its Fibonacci product.
uint32_t MicrocodeEntryIndex(const void* address);

struct ShaderCache {
  std::unordered_map<uint64_t, std::unique_ptr<Shader>> map;  // only grows; records keep their addresses
  Shader* currentVertex = nullptr;
  Shader* currentPixel = nullptr;
  MicrocodeCache microcode;
  uint64_t shadersTranslated = 0;  // the "[hitch]" line reports and clears both
  double shaderMs = 0;
};

// The renderer's one shader cache; the microcode cache follows the options.
ShaderCache& Shaders();

// The record of a key, or null.
Shader* FindShader(uint64_t key);

// LoadShader with a device: the current shader of the type, translated on first sight.
void LoadShaderBody(uint32_t type, const uint32_t* microcode, uint32_t dwordCount);

// The grade pass's HDR patch, as a function of the record's key, type, ok flag and text: when
// they ask for it, patches the text if it has the expected shape, sets `patched` and returns
// the line to print; otherwise the text stays and the line is empty.
inline constexpr uint64_t kGradePassKey = 0xE1DB6CA59E1163BEull;
std::string PatchGradePass(uint64_t key, uint32_t type, bool ok, std::string& glsl, bool& patched);

// The empty fragment shader of depth-only draws, made once.
inline constexpr uint64_t kDepthOnlyKey = 0xDE97400000000001ull;
Shader* DepthOnlyFragmentShader();

}  // namespace gpu::renderer
