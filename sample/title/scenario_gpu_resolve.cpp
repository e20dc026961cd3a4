// Scene "gpu_resolve": the frames of gpu_resolve_stream.h, six layouts of 20 frames, each
// frame drawn, resolved into the front buffer and swapped. After each resolve that the guest
// reads back it waits for a fence and reads words of the destination at the tiled offsets it
// works out itself: the write guard must hold those reads until the GPU has written them.
// VANTREL_SCENE_FRAMES runs longer, the layouts over again. Returns 0 once every frame was
// read, else the number of the failed check.

#include <cstdint>
#include <vector>

#include "sample/title/gpu_resolve_scene.h"
#include "sample/title/gpu_resolve_stream.h"
#include "sample/title/gpu_scene_ring.h"
#include "sample/title/guest_tiling.h"
#include "tools/pm4/pm4_builder.h"

#include "sample/title/gpu_resolve_pixel_shader.inc"
#include "sample/title/gpu_resolve_vertex_shader.inc"

namespace {

namespace scene = sample::gpu_scene;
namespace stream = sample::gpu_resolve;
constexpr uint32_t kPage = 0x821E9000;
constexpr uint32_t kRingLog2 = 13;  // 8-byte units: 64 KB
constexpr uint32_t kRingDwords = (1u << (kRingLog2 + 3)) / 4;
constexpr uint32_t kFenceAt = 0x100;  // in the read-back page

// Words of a few pixels of the read-back destination, tiled at its pitch.
bool ReadBackHolds(uint8_t* base, uint32_t check, const stream::Step& s) {
  const uint32_t b = s.destFormat == 4 ? 1 : s.destFormat == 26 ? 3 : 2;
  const uint32_t pixels[3][2] = {{0, 0}, {37, 21}, {stream::kCheckWidth - 1, stream::kCheckHeight - 1}};
  for (const auto& p : pixels) {
    const uint32_t at = check + (sample::TiledOffset(p[0], p[1], stream::kCheckWidth, b) & ~3u);
    if (PPC_LOAD_U32(at) != s.expected[0]) return false;
    if (b == 3 && PPC_LOAD_U32(at + 4) != s.expected[1]) return false;
  }
  return true;
}

}  // namespace

uint32_t sample::gpu_resolve::RunResolveScene(PPCContext& ctx, uint8_t* base, uint32_t page,
                                              const std::vector<stream::Layout>& layouts, uint32_t framesEach) {
  const uint32_t ring = scene::Allocate(ctx, base, page, kRingDwords * 4, kRingDwords * 4);
  const uint32_t data = scene::Allocate(ctx, base, page, stream::kDataBytes, 0x10000);
  const uint32_t writeBack = scene::Allocate(ctx, base, page, 0x1000, 0x1000);
  const uint32_t front = scene::Allocate(ctx, base, page, 4 * scene::kWidth * 736, 0x1000);
  const uint32_t check = scene::Allocate(ctx, base, page, stream::kCheckBytes, 0x1000);
  if (ring == 0 || data == 0 || writeBack == 0 || front == 0 || check == 0) return 1;
  const std::vector<uint8_t> block = stream::DataBlock(layouts);
  for (uint32_t k = 0; k < block.size(); ++k) PPC_STORE_U8(data + k, block[k]);
  scene::Start(ctx, base, page, ring, kRingLog2, writeBack, front);
  scene::TiledFront(base, front);
  PPC_STORE_U32(writeBack + kFenceAt, 0);

  scene::Ring r(ctx, base, page, ring, kRingDwords, writeBack);
  // The shaders once, from the ring.
  std::vector<uint32_t> load;
  pm4::Writer w(load, pm4::ByteOrder::kHost);
  for (uint32_t type = 0; type < 2; ++type) {
    const std::span<const uint32_t> words = type == 0 ? std::span<const uint32_t>(kGpuResolveVertexShader)
                                                      : std::span<const uint32_t>(kGpuResolvePixelShader);
    std::vector<uint32_t> packet = {type, static_cast<uint32_t>(words.size())};
    packet.insert(packet.end(), words.begin(), words.end());
    w.Command(0x2B, packet);
  }
  if (!r.Put(load)) return 2;

  const stream::Addresses at{data, front, check, writeBack + kFenceAt};
  uint32_t fence = 1;
  const uint32_t count = static_cast<uint32_t>(layouts.size());
  const uint32_t frames = scene::SceneFrames(count * framesEach);
  for (uint32_t frame = 0; frame < frames; ++frame) {
    const uint32_t layout = frame / framesEach % count;
    const std::vector<stream::Piece> pieces = stream::Frame(layouts, layout, frame % framesEach == 0, at, fence);
    for (const stream::Piece& piece : pieces) {
      if (!r.Put(piece.words)) return 3;
      if (piece.readBack == nullptr) continue;
      fence = piece.fenceValue + 1;
      if (!scene::WaitForWord(ctx, base, page, at.fence, piece.fenceValue)) return 4;
      if (!ReadBackHolds(base, check, *piece.readBack)) return 10 + layout;
    }
    if (!r.Swap()) return 5;
  }
  return 0;
}

PPC_FUNC_IMPL(sub_821E9000) {
  ctx.r1.u64 -= 0x100;  // a frame with room for the 9th to 12th arguments
  const uint32_t failed = sample::gpu_resolve::RunResolveScene(ctx, base, kPage, sample::gpu_resolve::Layouts(),
                                                               sample::gpu_resolve::kFramesEach);
  ctx.r1.u64 += 0x100;
  ctx.r3.u64 = failed;
}
