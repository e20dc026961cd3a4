#pragma once
// The packet stream of scene "gpu_textures" and the guest data its draws read: six layouts of
// 20 frames each, every frame drawing textured quads into a 1280x720 colour target and
// resolving it into the front buffer. Each quad maps texels to pixels one to one with nearest
// filtering, so its picture is the CPU reference's texels; the textures are texture_writer's,
// written at build time from gpu_textures.txt. The scene test builds its references from the
// same quads.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/texture_writer/fetch_constant.h"
#include "tools/texture_writer/generated_texture.h"

namespace sample::gpu_textures {

inline constexpr uint32_t kLayouts = 6;
inline constexpr uint32_t kFramesEach = 20;
inline constexpr uint32_t kWidth = 1280;
inline constexpr uint32_t kHeight = 720;
// The frame at which the guest rewrites one texture's texels, and the texture and its new texels.
inline constexpr uint32_t kRewriteFrame = 50;
inline constexpr const char* kRewritten = "linear0";
inline constexpr const char* kRewrite = "linear0b";
// The clear colour of the target, as bytes.
inline constexpr uint8_t kClear[3] = {32, 32, 32};

// The textures as texture_writer wrote them.
const texture_writer::GeneratedTexture* Textures();
uint32_t TextureCount();
const texture_writer::GeneratedTexture& Texture(const char* name);
surface_reference::TextureDesc DescOf(const texture_writer::GeneratedTexture& t);

// What a quad's fetch can't be served as: the renderer answers a white placeholder.
enum class Refusal : uint8_t { None, CubeAs2D, Format12, NoBase };

// A quad of w x h pixels at (x, y); its interpolant runs from (u0, v0) at the top left to
// (u1, v1) at the bottom right with `third` as its third component (a 3D slice's w, a cube's
// face; a cube's u and v are those of the face and the scene passes 1 + u, 1 + v).
struct Quad {
  const char* texture;  // a name in the list
  uint32_t kind;        // 0 2D, 1 3D, 2 cube: the pixel shader and the fetch slot (1, 2, 3)
  uint32_t x, y, w, h;
  float u0, v0, u1, v1, third;
  texture_writer::FetchSampler sampler;
  uint32_t level = 0;  // drawn at this mip level (the fetch's LOD bias)
  Refusal refusal = Refusal::None;
};

struct Layout {
  std::string name;
  std::vector<Quad> quads;
};
const std::vector<Layout>& Layouts();

// Where texture i lies when the textures' block starts at `block` (4 KB-aligned each), and the
// block's size.
struct Place {
  uint32_t base = 0, mips = 0;
};
std::vector<Place> Places(uint32_t block);
uint32_t BlockBytes();

// The fetch constant of a quad with the textures at `places`.
std::array<uint32_t, 6> FetchOf(const Quad& q, const std::vector<Place>& places);

// Where a frame's packets point.
struct Addresses {
  uint32_t data = 0;   // the vertex block, DataBytes()
  uint32_t front = 0;  // the front buffer
  uint32_t textures = 0;  // the textures' block, BlockBytes()
};
// A frame's packets (host order), loading the pixel shader of each kind of quad from the
// ring; the first frame starts with a copy that only clears.
std::vector<uint32_t> Frame(uint32_t layout, bool first, const Addresses& at);

// The vertex block as it lies in guest memory.
std::vector<uint8_t> DataBlock();
uint32_t DataBytes();

}  // namespace sample::gpu_textures
