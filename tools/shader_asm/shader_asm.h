#pragma once
// Assembler of guest shader microcode from readable text, for tests and the sample title.
//
// A program is a list of control-flow instructions followed by clause blocks:
//
//   # comment (also ';')
//   loop_start l0 done          control-flow instructions, numbered 0, 1, ... in order
//   top: exec body              "name:" labels the control-flow instruction
//   loop_end l0 top             runs the loop body again from top
//   done: exec_end tail         where a loop count of 0 continues
//   clause body                 a clause: the instruction slots up to the next clause
//     mul r1.xy, r2, c5 + rcp r2.w, r4.w
//   clause tail
//     (!p0) mov o62, r1         (p0) / (!p0) predicates an ALU or fetch instruction
//
// Control flow: nop | exec C | exec_end C | cexec bN true|false C | cexec_end bN true|false C |
//   cexec_alt .. (opcode 13) | cexec_end_alt .. (14) | pexec true|false C | pexec_end true|false C |
//   loop_start lN T | loop_end lN T [break p0|!p0] | call T [bN true|false | p0 true|false] |
//   jump T [same conditions] | ret | raw_cf LO HI.
//   C is a clause name, or #ADDRESS,COUNT[,SEQUENCE] for a clause given by numbers.
//   T is a label or an instruction index.
// ALU: VOP[.sat] DEST, sources [+ SOP[.sat] DEST, sources]; the vector op takes sources 1, 2, 3
//   in order, the scalar op reads source 3 (mulsc/addsc/subsc: a constant and a register,
//   "mulsc r1.x, c5.x, r3.y"). Without a scalar op the instruction keeps retain_prev. "mov d, s"
//   is max d, s, s.
//   DEST: rN[.mask] | r[N+aL][.mask] | oN[.mask] (an export; the scalar DEST then is oN too) | _
//   Source: [-][|]rN|r[N+aL]|cN|c[N+a0]|c[N+aL][|][.swizzle]; a swizzle of one letter is repeated,
//   two letters set channels 0 and 3 (a scalar op's operands A and B: "adds r1.x, r2.xw" is
//   r2.w + r2.x), four letters are the whole swizzle; |c| sets the absolute-constants bit.
// Vertex fetch: vfetch DEST.swz, rS.c, vfS fmt=N [stride=N] [offset=N] [signed] [int] [sym]
//   [round] [exp=N] [mini]; vfS is vertex fetch slot S, or vcN.M for constant N, select M.
//   Destination swizzle letters: x y z w, 0, 1, _ (keep).
// Texture fetch: tfetch DEST.swz, rS.swz, tN [dim=1d|2d|3d|cube] [unnorm] [implicit] [reglod]
//   [bias=N] [offx=N] [offy=N]; getgrad DEST.swz, rS.swz, tN; setlod rS.c.
// Raw slots: raw_alu W0 W1 W2 | raw_fetch W0 W1 W2.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace shader_asm {

struct AssembleResult {
  bool ok = false;
  std::vector<uint32_t> words;  // host byte order, as the translator takes them
  std::string error;            // "line N: message" on failure
};

AssembleResult Assemble(std::string_view text);

}  // namespace shader_asm
