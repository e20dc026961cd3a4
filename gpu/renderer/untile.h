#pragma once
// The untile shaders and their pipelines: guest texture data to host texels (into the ring's
// staging area or straight into an R32_UINT view of the image), and the front buffer to the
// RGBA8 front image. Set-up makes the three generic pipelines; the capture makes the front
// buffer's pipeline for a texel-axis scale when it needs one. "dfmnw-cp" only.

#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>

#include "gpu/render_scale.h"
#include "gpu/renderer/compute_pipelines.h"

namespace gpu::renderer {

// The texture untile shader's push constants, in the shader's order.
struct UntilePush {
  uint32_t srcBase = 0;  // guest byte address
  uint32_t tiled = 0;    // 0 linear, 1 tiled 2D, 2 tiled 3D
  uint32_t pitch = 0;    // tiled: blocks (a multiple of 32); linear: bytes
  uint32_t bpbLog2 = 2;
  uint32_t offX = 0;
  uint32_t offY = 0;
  uint32_t width = 0;   // blocks
  uint32_t height = 0;  // blocks
  uint32_t endian = 0;
  uint32_t convert = 0;
  uint32_t dstWord = 0;
  uint32_t dstRowWords = 0;
  uint32_t z = 0;
  uint32_t heightAligned = 0;
  // 0: one invocation an output word. k + 1: the level is read in 16-byte runs, two rows of two
  // runs an invocation, every read inside 128 MB part k of guest memory (part 0: not split).
  // A staging row may then be written up to its next multiple of four words when
  // dstRowWords leaves room for them.
  uint32_t runPart = 0;
};
static_assert(sizeof(UntilePush) == 60);

// The front-buffer untile shader's.
struct FrontUntilePush {
  uint32_t base = 0;
  uint32_t pitch = 0;  // pixels
  uint32_t tiled = 0;
  uint32_t endian = 0;
  uint32_t format = 0;
  uint32_t swizzle = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t sx = 1;
  uint32_t sy = 1;
  uint32_t slotWords = 0;
  uint32_t scaled = 0;
  uint32_t denX = 1;
  uint32_t denY = 1;
};
static_assert(sizeof(FrontUntilePush) == 56);

struct UntilePipelines {
  ComputePipeline toStaging;
  ComputePipeline toImage;
  ComputePipeline front;
  // Made by the capture for one texel-axis scale.
  ComputePipeline frontFixed;
  RenderScale frontFixedScale;
  bool frontFixedMade = false;
  uint32_t frontFixedDestroyed = 0;  // replaced ones, destroyed once the GPU was idle
};
UntilePipelines& TheUntilePipelines();

// The shader texts as compiled (each begins with its "#version" line).
const std::string& UntileShaderSource();
const std::string& FrontUntileShaderSource();

// The output words of one untile dispatch's row: a converted texel is one word; 4 or more
// bytes a block copy a block's words; 1 or 2 bytes a block pack 4 or 2 elements a word.
uint32_t UntileRowWords(uint32_t widthBlocks, uint32_t bpbLog2, uint32_t convert);
// Invocations a row: one a block, or one an output word for 1- and 2-byte blocks.
uint32_t UntileInvocationsX(uint32_t widthBlocks, uint32_t bpbLog2, uint32_t convert);

// The front-buffer untile's work groups: 32x8 pixels each, four pixels of a row an invocation.
inline uint32_t FrontUntileGroupsX(uint32_t width) { return (width + 31) / 32; }
inline uint32_t FrontUntileGroupsY(uint32_t height) { return (height + 7) / 8; }

// The work groups of one texture untile, and its runPart: runs wherever the level's start is
// 16-byte aligned in its rows (8 for 1-byte blocks) and its reads stay inside one part of guest
// memory without wrapping, else one invocation an output word.
struct UntileGroups {
  uint32_t x = 0;
  uint32_t y = 0;
};
UntileGroups PlanUntile(UntilePush& push, bool splitMemory);

// "#define VT_FIXED_NUM_X {}u\n..." for one scale.
std::string FixedScalePreamble(const RenderScale& scale);

// The front-buffer pipeline for a scale with a texel axis, made on first use and again when
// the scale changes. A replacement submits and waits for the GPU before it destroys the old
// one: call it before recording into the open command buffer.
const ComputePipeline& FrontFixedPipeline(const RenderScale& scale);

// Set-up's step: the two texture untiling pipelines and the front-buffer one.
void MakeComputePipelines();

}  // namespace gpu::renderer
