#pragma once
// Test harness: compiles GLSL exactly as the renderer does (gpu/renderer/spirv_cache.h, uncached;
// link vk_spirv) and validates the SPIR-V with SPIRV-Tools.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace shader_compile {

enum class Stage { Vertex = 0, Fragment = 1, Compute = 2 };

struct CompileResult {
  bool ok = false;
  std::vector<uint32_t> spirv;
  std::string log;  // compiler or validator messages
};

// Compiles with entry point "main"; the preamble lines (e.g. "#define OUT0\n") go to the
// compiler's preamble, so the text itself is never edited.
CompileResult CompileGlsl(std::string_view glsl, Stage stage, std::string_view preamble = {});

// Validates SPIR-V for a Vulkan 1.2 environment; fills message on failure.
bool ValidateSpirv(const std::vector<uint32_t>& spirv, std::string* message);

// Compiles and validates.
CompileResult CompileAndValidate(std::string_view glsl, Stage stage, std::string_view preamble = {});

}  // namespace shader_compile
