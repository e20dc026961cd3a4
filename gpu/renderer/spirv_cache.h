// GLSL text to SPIR-V with glslang, and the disk cache of the results: one file a compiled
// text in the cache folder's "spirv" folder, named by a hash of the stage, the header and the
// text, so a later run skips the compiler. The one place of glslang's settings: the renderer,
// video output's shaders and the translator's tests all compile through here. Any thread; no
// lock is held, and a reader only ever sees a whole file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace gpu::renderer {

// glslang's stage numbers.
inline constexpr int kGlslangVertex = 0;
inline constexpr int kGlslangFragment = 4;
inline constexpr int kGlslangCompute = 5;

// Initialises glslang's process state once, across threads.
void InitializeGlslang();

// What the renderer's set-up decided for every shader; both off until it decides.
void SetShaderHeaderFlags(bool xmulBits, bool splitMemory);

// The uncached compile: Vulkan 1.2 client, SPIR-V 1.5, default version 460, the header as
// glslang's preamble when not empty. An empty result means failure, with glslang's log in error.
void CompileGlslToSpirv(std::vector<uint32_t>& spirv, std::string_view source, int glslangStage, std::string& error,
                        std::string_view header);

// Through the cache, with the set-up's defines and then the caller's preamble as the header.
// glslang must have been initialised.
void CompileGlslCached(std::vector<uint32_t>& spirv, std::string_view source, int glslangStage, std::string& error,
                       std::string_view preamble);

// Video output's entry: kind 0 vertex, 1 fragment, 2 compute (clamped), no preamble;
// initialises glslang on first use.
void CompileGlsl(std::vector<uint32_t>& spirv, std::string_view source, int kind, std::string& error);

// The header in force for a caller's preamble.
std::string ShaderHeader(std::string_view preamble);
// The cache key of a text: FNV-1a 64 over the format word 1, the stage, the header, a zero
// byte and the source.
uint64_t SpirvCacheKey(int glslangStage, std::string_view header, std::string_view source);
// The cache folder's "spirv" folder and a key's file in it.
std::filesystem::path SpirvCacheFolder();
std::filesystem::path SpirvCacheFile(uint64_t key);
// Whether the bytes of a cache file are SPIR-V this compile step could have written: whole
// words, the magic number, a version up to 1.5, an ID bound above 0 and a zero schema word.
bool SpirvFileUsable(const unsigned char* bytes, size_t size);

// Cache files used instead of a compile, since start-up.
uint64_t SpirvCacheHits();

}  // namespace gpu::renderer
