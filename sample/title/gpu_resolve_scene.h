#pragma once
// The body of the scenes on the resolve stream (gpu_resolve, gpu_hdr): `framesEach` frames of
// each layout (VANTREL_SCENE_FRAMES cycles them for longer), drawn, resolved into the tiled front
// buffer and swapped, each read-back resolve waited for by its fence and checked. `page` is
// the calling scene's page for the imports' return addresses. Returns 0, else the number of the
// failed check.

#include <cstdint>
#include <vector>

#include "sample/title/gpu_resolve_stream.h"
#include "sample/title/scenario_call.h"

namespace sample::gpu_resolve {

uint32_t RunResolveScene(PPCContext& ctx, uint8_t* base, uint32_t page, const std::vector<Layout>& layouts,
                         uint32_t framesEach);

}  // namespace sample::gpu_resolve
