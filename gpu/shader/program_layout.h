#pragma once
// The GLSL 460 program frame around the translated body.

#include <string>

#include "gpu/shader/emitter.h"

namespace gpu::shader {

// Builds the whole program text from the finished emitter (its result's registerCount set).
std::string AssembleProgram(const Emitter& emitter, bool ringConstants);

}  // namespace gpu::shader
