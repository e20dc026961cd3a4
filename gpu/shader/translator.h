#pragma once
// Entry of the shader translator: guest microcode to a GLSL 460 program text.

#include <cstddef>
#include <cstdint>
#include <string>

#include "gpu/shader/translated_shader.h"

namespace gpu::shader {

// type 0 vertex, 1 pixel; words: count microcode words in host byte order (any count).
TranslatedShader TranslateShader(uint32_t type, const uint32_t* words, size_t count);

// Process-wide options, each read from the environment once.
bool ReadTranslatorOption();     // constant compaction: bit 3 of DFMNW_CP_OPT now, unset gives true
int ReadScalarRegs();            // DFMNW_SCALAR_REGS & 3, or -1 when unset or empty
void SetScalarRegsDefault(int mode);
int GetScalarRegsMode();         // DFMNW_SCALAR_REGS when set, else the default
bool ConstantCompactionOption(); // bit 3 of gpu::ReadCpOpt (read before main)
bool RingConstantsOption();      // DFMNW_CONST_REL_RING: off when its first character is '0'

// The two text passes over the finished program.
// Returns false (text unchanged) when some r[ is not a plain decimal index.
bool RewriteRegisterVariables(std::string& text, uint32_t registerCount);
void NumberConstants(std::string& text, const TranslatedShader& record);

}  // namespace gpu::shader
