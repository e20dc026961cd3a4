// Texture fetch: sample, gradients and set-LOD.

#include <fmt/format.h>

#include "gpu/shader/emitter.h"

namespace gpu::shader {

void EmitTextureFetch(Emitter& emitter, const uint32_t* words) {
  const uint32_t opcode = words[0] & 31;
  const uint32_t srcReg = (words[0] >> 5) & 63;
  const bool srcRelative = (words[0] >> 11) & 1;
  const uint32_t dstReg = (words[0] >> 12) & 63;
  const bool dstRelative = (words[0] >> 18) & 1;
  const uint32_t constIndex = (words[0] >> 20) & 31;
  const bool unnormalized = (words[0] >> 25) & 1;
  const uint32_t srcSwizzle = (words[0] >> 26) & 63;
  const uint32_t dstSwizzle = words[1] & 0xFFF;
  const bool implicitLod = (words[1] >> 28) & 1;
  const bool registerLod = (words[1] >> 29) & 1;
  const bool predicated = (words[1] >> 31) & 1;
  const int32_t lodBias = static_cast<int32_t>(words[2] << 23) >> 25;  // bits 2-8, signed
  const uint32_t dimension = (words[2] >> 14) & 3;
  const int32_t offsetX = static_cast<int32_t>(words[2] << 11) >> 27;  // bits 16-20, signed
  const int32_t offsetY = static_cast<int32_t>(words[2] << 6) >> 27;   // bits 21-25, signed
  const bool predCondition = (words[2] >> 31) & 1;

  if (opcode != 1 && opcode != 18 && opcode != 24) {
    emitter.Fail(fmt::format("texture fetch opcode {} not implemented yet", opcode));
    return;
  }
  const std::string source = emitter.RegisterOperand(srcReg, srcRelative);
  if (opcode == 24) {
    emitter.EmitLine("texLod = " + SourceComponent(source, srcSwizzle, 0) + ";");
    return;
  }

  emitter.OpenInstruction(predicated, predCondition);

  const bool pixel = emitter.shaderType == 1;
  if (opcode == 1) {
    std::string lod = fmt::format("fetchLodBias({}u)", constIndex);
    if (registerLod) lod = "texLod + " + lod;
    const float bias = static_cast<float>(lodBias) / 16.0f;
    if (bias != 0.0f) lod += " + " + FloatText(bias);

    const std::string c0 = SourceComponent(source, srcSwizzle, 0);
    const std::string c1 = SourceComponent(source, srcSwizzle, 1);
    std::string sampler;
    std::string coordinate;
    if (dimension <= 1) {
      emitter.result.textures2D |= 1u << constIndex;
      sampler = fmt::format("t2d_{}", constIndex);
      coordinate = dimension == 1 ? "vec2(" + c0 + ", " + c1 + ")" : "vec2(" + c0 + ", 0.5)";
      if (unnormalized)
        coordinate = dimension == 1 ? fmt::format("({}) / fetchSize2D({}u)", coordinate, constIndex)
                                    : fmt::format("({}) / vec2(textureSize(t2d_{}, 0))", coordinate, constIndex);
      const float halfX = static_cast<float>(offsetX) / 2.0f;
      const float halfY = static_cast<float>(offsetY) / 2.0f;
      if (halfX != 0.0f || halfY != 0.0f)
        coordinate = fmt::format("({} + vec2({}, {}) / vec2(textureSize(t2d_{}, 0)))", coordinate, FloatText(halfX),
                                 FloatText(halfY), constIndex);
    } else {
      const std::string c2 = SourceComponent(source, srcSwizzle, 2);
      if (dimension == 2) {
        emitter.result.textures3D |= 1u << constIndex;
        sampler = fmt::format("t3d_{}", constIndex);
        coordinate = "vec3(" + c0 + ", " + c1 + ", " + c2 + ")";
      } else {
        emitter.result.texturesCube |= 1u << constIndex;
        sampler = fmt::format("tcube_{}", constIndex);
        coordinate = "cubeDirection(vec3(" + c0 + ", " + c1 + ", " + c2 + "))";
      }
    }
    const char* form = (implicitLod && pixel) ? "texture({}, {}, {})" : "textureLod({}, {}, {})";
    emitter.EmitLine("vec4 tdata = " + fmt::format(fmt::runtime(form), sampler, coordinate, lod) + ";");
  } else {
    if (pixel) {
      emitter.EmitLine(fmt::format("vec2 gsrc = vec2({}, {});", SourceComponent(source, srcSwizzle, 0),
                                   SourceComponent(source, srcSwizzle, 1)));
      emitter.EmitLine("vec2 gdx = dFdx(gsrc), gdy = dFdy(gsrc);");
      emitter.EmitLine("vec4 tdata = vec4(gdx.x, gdy.x, gdx.y, gdy.y);");
    } else {
      emitter.EmitLine("vec4 tdata = vec4(0.0);");
    }
  }
  WriteFetchResult(emitter, dstReg, dstRelative, dstSwizzle, "tdata");

  emitter.CloseInstruction(predicated);
}

}  // namespace gpu::shader
