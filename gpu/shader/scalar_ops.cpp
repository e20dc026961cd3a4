// Expressions of the 64 scalar ALU opcodes.

#include <fmt/format.h>

#include "gpu/shader/emitter.h"

namespace gpu::shader {

// 0 none, 1 writes a0, 2 writes p0, 4 may kill the pixel.
int ScalarOpSideEffect(uint32_t opcode) {
  if (opcode == 23 || opcode == 24) return 1;
  if (opcode >= 27 && opcode <= 34) return 2;
  if (opcode >= 35 && opcode <= 39) return 4;
  return 0;
}

std::string EmitScalarOp(Emitter& emitter, const uint32_t* in) {
  const uint32_t opcode = (in[0] >> 26) & 63;
  auto B = [&] { return ScalarOperand(emitter, in, 3); };
  // Two-component forms read B first, then A.
  auto BA = [&](const char* head, const char* middle, const char* tail) {
    std::string b = B();
    std::string a = ScalarOperand(emitter, in, 0);
    return head + b + middle + a + tail;
  };
  auto one = [&](const char* head, const char* tail) { return head + B() + tail; };
  auto kill = [&](const char* head, const char* tail) {
    emitter.result.usesKill = true;
    return one(head, tail);
  };
  auto constantRegister = [&](const char* head, const char* middle, const char* tail) {
    auto [c, r] = emitter.ConstantScalarOperands(in);
    return head + c + middle + r + tail;
  };
  switch (opcode) {
    case 0: return BA("(", " + ", ")");
    case 1: return one("(", " + ps)");
    case 2: return BA("xmul(", ", ", ")");
    case 3: return one("xmul(", ", ps)");
    case 4: return BA("mulsprev2(", ", ", ")");
    case 5: return BA("smax(", ", ", ")");
    case 6: return BA("smin(", ", ", ")");
    case 7: return one("((", " == 0.0) ? 1.0 : 0.0)");
    case 8: return one("((", " > 0.0) ? 1.0 : 0.0)");
    case 9: return one("((", " >= 0.0) ? 1.0 : 0.0)");
    case 10: return one("(!(", " == 0.0) ? 1.0 : 0.0)");
    case 11: return one("fract(", ")");
    case 12: return one("trunc(", ")");
    case 13: return one("floor(", ")");
    case 14: return one("exp2(", ")");
    case 15: return one("clampNegInf(log2(", "))");
    case 16: return one("log2(", ")");
    case 17: return one("clampInf(1.0 / ", ")");
    case 18: return one("flushInf(1.0 / ", ")");
    case 19: return one("(1.0 / ", ")");
    case 20: return one("clampInf(inversesqrt(", "))");
    case 21: return one("flushInf(inversesqrt(", "))");
    case 22: return one("inversesqrt(", ")");
    case 23: return BA("maxas(", ", ", ", true)");
    case 24: return BA("maxas(", ", ", ", false)");
    case 25: return BA("(", " - ", ")");
    case 26: return one("(", " - ps)");
    case 27: return one("setp(", " == 0.0)");
    case 28: return one("setp(!(", " == 0.0))");
    case 29: return one("setp(", " > 0.0)");
    case 30: return one("setp(", " >= 0.0)");
    case 31: return one("setpInv(", ")");
    case 32: return one("setpPop(", ")");
    case 33: return "setpClr()";
    case 34: return one("setpRstr(", ")");
    case 35: return kill("kills(", " == 0.0)");
    case 36: return kill("kills(", " > 0.0)");
    case 37: return kill("kills(", " >= 0.0)");
    case 38: return kill("kills(!(", " == 0.0))");
    case 39: return kill("kills(", " == 1.0)");
    case 40: return one("sqrt(", ")");
    case 42: case 43: return constantRegister("xmul(", ", ", ")");
    case 44: case 45: return constantRegister("(", " + ", ")");
    case 46: case 47: return constantRegister("(", " - ", ")");
    case 48: return one("sin(", ")");
    case 49: return one("cos(", ")");
    case 50: return "ps";
    default:
      emitter.Fail(fmt::format("unknown scalar opcode {}", opcode));
      return "0.0";
  }
}

}  // namespace gpu::shader
