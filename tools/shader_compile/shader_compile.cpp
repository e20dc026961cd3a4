#include "tools/shader_compile/shader_compile.h"

#include <glslang/Include/glslang_c_interface.h>
#include <glslang/Public/resource_limits_c.h>
#include <spirv-tools/libspirv.h>

#include <mutex>

namespace shader_compile {
namespace {

void InitializeOnce() {
  static std::once_flag once;
  std::call_once(once, [] { glslang_initialize_process(); });
}

glslang_stage_t ToGlslang(Stage stage) {
  switch (stage) {
    case Stage::Vertex: return GLSLANG_STAGE_VERTEX;
    case Stage::Fragment: return GLSLANG_STAGE_FRAGMENT;
    default: return GLSLANG_STAGE_COMPUTE;
  }
}

}  // namespace

CompileResult CompileGlsl(std::string_view glsl, Stage stage, std::string_view preamble) {
  InitializeOnce();
  CompileResult out;
  const std::string source(glsl);
  const std::string preambleText(preamble);

  glslang_input_t input{};
  input.language = GLSLANG_SOURCE_GLSL;
  input.stage = ToGlslang(stage);
  input.client = GLSLANG_CLIENT_VULKAN;
  input.client_version = GLSLANG_TARGET_VULKAN_1_2;
  input.target_language = GLSLANG_TARGET_SPV;
  input.target_language_version = GLSLANG_TARGET_SPV_1_5;
  input.code = source.c_str();
  input.default_version = 460;
  input.default_profile = GLSLANG_NO_PROFILE;
  input.force_default_version_and_profile = false;
  input.forward_compatible = false;
  input.messages = static_cast<glslang_messages_t>(GLSLANG_MSG_SPV_RULES_BIT | GLSLANG_MSG_VULKAN_RULES_BIT);
  input.resource = glslang_default_resource();

  glslang_shader_t* shader = glslang_shader_create(&input);
  if (!preambleText.empty()) glslang_shader_set_preamble(shader, preambleText.c_str());
  if (!glslang_shader_preprocess(shader, &input) || !glslang_shader_parse(shader, &input)) {
    out.log = glslang_shader_get_info_log(shader);
    glslang_shader_delete(shader);
    return out;
  }
  glslang_program_t* program = glslang_program_create();
  glslang_program_add_shader(program, shader);
  if (!glslang_program_link(program, GLSLANG_MSG_SPV_RULES_BIT | GLSLANG_MSG_VULKAN_RULES_BIT)) {
    out.log = glslang_program_get_info_log(program);
  } else {
    glslang_program_SPIRV_generate(program, input.stage);
    out.spirv.resize(glslang_program_SPIRV_get_size(program));
    glslang_program_SPIRV_get(program, out.spirv.data());
    if (const char* messages = glslang_program_SPIRV_get_messages(program)) out.log = messages;
    out.ok = !out.spirv.empty();
  }
  glslang_program_delete(program);
  glslang_shader_delete(shader);
  return out;
}

bool ValidateSpirv(const std::vector<uint32_t>& spirv, std::string* message) {
  spv_context context = spvContextCreate(SPV_ENV_VULKAN_1_2);
  spv_const_binary_t binary{spirv.data(), spirv.size()};
  spv_diagnostic diagnostic = nullptr;
  const spv_result_t result = spvValidate(context, &binary, &diagnostic);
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
    out.ok = false;
    out.log += message;
  }
  return out;
}

}  // namespace shader_compile
