/*
 * Runs GLSL through the renderer's compile call and, if that yields any words, through the
 * SPIRV-Tools validator, gathering the messages of both steps in one log.
 */
#include "tools/shader_compile/shader_compile.h"

#include <spirv-tools/libspirv.h>

#include "gpu/renderer/spirv_cache.h"

namespace shader_compile {

CompileResult CompileGlsl(std::string_view glsl, Stage stage, std::string_view preamble) {
  // Indexed by the value of Stage, so the entries must keep the order vertex, fragment, compute.
  static constexpr int kStages[] = {gpu::renderer::kGlslangVertex, gpu::renderer::kGlslangFragment,
                                    gpu::renderer::kGlslangCompute};
  gpu::renderer::InitializeGlslang();
  CompileResult out;
  gpu::renderer::CompileGlslToSpirv(out.spirv, glsl, kStages[static_cast<int>(stage)], out.log, preamble);
  out.ok = !out.spirv.empty();
  return out;
}

bool ValidateSpirv(const std::vector<uint32_t>& spirv, std::string* message) {
  spv_context context = spvContextCreate(SPV_ENV_VULKAN_1_2);
  spv_const_binary_t binary{spirv.data(), spirv.size()};
  spv_diagnostic diagnostic = nullptr;
  const spv_result_t result = spvValidate(context, &binary, &diagnostic);
  // The text has to be copied here, before the diagnostic that holds it is destroyed.
  if (result != SPV_SUCCESS && message != nullptr)
    *message = diagnostic != nullptr ? diagnostic->error : "SPIR-V validation failed";
  spvDiagnosticDestroy(diagnostic);
  spvContextDestroy(context);
  return result == SPV_SUCCESS;
}

CompileResult CompileAndValidate(std::string_view glsl, Stage stage, std::string_view preamble) {
  CompileResult out = CompileGlsl(glsl, stage, preamble);
  if (!out.ok) return out;
  std::string message;
  if (!ValidateSpirv(out.spirv, &message)) {
    // The words stay in the result, so after a failed validation ok is false while spirv is not
    // empty.
    out.ok = false;
    out.log += message;
  }
  return out;
}

}  // namespace shader_compile
