// Expressions of the 32 vector ALU opcodes.

#include <fmt/format.h>

#include "gpu/shader/emitter.h"

namespace gpu::shader {

// 0 none, 1 writes a0, 2 writes p0, 4 may kill the pixel.
int VectorOpSideEffect(uint32_t opcode) {
  if (opcode >= 20 && opcode <= 23) return 2;
  if (opcode >= 24 && opcode <= 27) return 4;
  if (opcode == 29) return 1;
  return 0;
}

std::string EmitVectorOp(Emitter& emitter, const uint32_t* in) {
  const uint32_t opcode = (in[2] >> 24) & 31;
  auto s1 = [&] { return VectorOperand(emitter, in, 1); };
  auto s2 = [&] { return VectorOperand(emitter, in, 2); };
  auto s3 = [&] { return VectorOperand(emitter, in, 3); };
  // Operand texts are taken left to right, in the order the expression names them.
  auto two = [&](const char* head, const char* middle, const char* tail) {
    std::string a = s1();
    std::string b = s2();
    return head + a + middle + b + tail;
  };
  auto cnd = [&](const char* compare) {
    std::string c = s3();
    std::string b = s2();
    std::string a = s1();
    return "mix(" + c + ", " + b + ", vec4(" + compare + "(" + a + ", vec4(0.0))))";
  };
  auto kill = [&](const char* head, const char* tail) {
    emitter.result.usesKill = true;
    return two(head, ", ", tail);
  };
  switch (opcode) {
    case 0: return two("(", " + ", ")");
    case 1: return two("xmul(", ", ", ")");
    case 2: return two("vmax(", ", ", ")");
    case 3: return two("vmin(", ", ", ")");
    case 4: return two("vec4(equal(", ", ", "))");
    case 5: return two("vec4(greaterThan(", ", ", "))");
    case 6: return two("vec4(greaterThanEqual(", ", ", "))");
    case 7: return two("vsne(", ", ", ")");
    case 8: return "fract(" + s1() + ")";
    case 9: return "trunc(" + s1() + ")";
    case 10: return "floor(" + s1() + ")";
    case 11: {
      std::string a = s1();
      std::string b = s2();
      std::string c = s3();
      return "(xmul(" + a + ", " + b + ") + " + c + ")";
    }
    case 12: return cnd("equal");
    case 13: return cnd("greaterThanEqual");
    case 14: return cnd("greaterThan");
    case 15: return two("vec4(dp4(", ", ", "))");
    case 16: return two("vec4(dp3(", ", ", "))");
    case 17: {
      std::string a = s1();
      std::string b = s2();
      std::string c = s3();
      return "vec4(dp2add(" + a + ", " + b + ", " + c + "))";
    }
    case 18: return "cubeop(" + s1() + ")";
    case 19: return "vec4(max4(" + s1() + "))";
    case 20: return two("setpPush(", ", ", ", 0)");
    case 21: return two("setpPush(", ", ", ", 1)");
    case 22: return two("setpPush(", ", ", ", 2)");
    case 23: return two("setpPush(", ", ", ", 3)");
    case 24: return kill("killv(any(equal(", ")))");
    case 25: return kill("killv(any(greaterThan(", ")))");
    case 26: return kill("killv(any(greaterThanEqual(", ")))");
    // Component-wise test: "vsne(a, b) != vec4(0.0)" would compare whole vectors and give one
    // bool, which any() does not take.
    case 27: return kill("killv(any(notEqual(vsne(", "), vec4(0.0))))");
    case 28: return two("dstop(", ", ", ")");
    case 29: return two("maxa(", ", ", ")");
    default:
      emitter.Fail(fmt::format("unknown vector opcode {}", opcode));
      return "vec4(0.0)";
  }
}

}  // namespace gpu::shader
