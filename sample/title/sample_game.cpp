// The sample game: the installed default.xex (sample/game/default.toml names its entry). It
// plays until the player quits, never returning by itself: each frame draws a small scene
// through the ring (a dark backdrop, a grey bar sweeping across it and the player's orange
// block), resolves it into the front buffer and swaps; a render-driver client plays a steady
// 440 Hz tone on the front left and right speakers; the block moves with player 1's left stick
// or D-pad as XamInputGetState reads them (the keyboard's arrows and a wheel come through the
// same state). The window, Quit Game and the signals end the run from outside.

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "sample/title/gpu_scene_ring.h"
#include "sample/title/renderer_scene.h"
#include "sample/title/scenario_call.h"
#include "sample/title/scenarios.h"

namespace {

using namespace sample::renderer_scene;

constexpr uint32_t kReturns = 0x821FC800;  // the imports' return addresses of the game
constexpr uint32_t kToneCallback = 0x821FC100;

// The game's own data.
constexpr uint32_t kData = sample::kScratch + 0xA000;
constexpr uint32_t kClient = kData;          // callback, argument
constexpr uint32_t kHandle = kData + 0x8;
constexpr uint32_t kFrameWait = kData + 0x10;  // one frame at 60 Hz, relative
constexpr uint32_t kTonePhase = kData + 0x18;  // samples played
constexpr uint32_t kState = kData + 0x40;      // XamInputGetState's record
constexpr uint32_t kBlock = sample::kScratch + 0xB000;  // 1,536 big-endian floats

constexpr double kToneHz = 440.0;
constexpr double kRate = 48000.0;
constexpr float kToneLevel = 0.25f;
constexpr uint32_t kBlockFrames = 256;

constexpr float kBlockSize = 96;   // the player's block, guest pixels
constexpr float kBlockSpeed = 8;   // guest pixels a frame at full stick
constexpr float kBarWidth = 24;
constexpr uint32_t kBarStep = 6;   // guest pixels a frame

constexpr uint16_t kDpadUp = 0x1, kDpadDown = 0x2, kDpadLeft = 0x4, kDpadRight = 0x8;

// The stick's axis as -1..1, the D-pad's pair of buttons adding a full step.
float Axis(int16_t stick, uint16_t buttons, uint16_t minus, uint16_t plus) {
  float value = static_cast<float>(stick) / 32767.0f;
  if (buttons & plus) value += 1;
  if (buttons & minus) value -= 1;
  return value < -1 ? -1 : value > 1 ? 1 : value;
}

float Clamp(float value, float low, float high) { return value < low ? low : value > high ? high : value; }

// Player 1's stick and D-pad as a step: x to the right, y downwards; nothing while no
// controller answers.
void ReadMove(PPCContext& ctx, uint8_t* base, float* dx, float* dy) {
  *dx = 0;
  *dy = 0;
  if (sample::CallImport(ctx, base, sample::kXamInputGetState, kReturns + 0x10, {0, 0, kState}) != 0) return;
  const uint16_t buttons = PPC_LOAD_U16(kState + 4);
  const int16_t lx = static_cast<int16_t>(PPC_LOAD_U16(kState + 8));
  const int16_t ly = static_cast<int16_t>(PPC_LOAD_U16(kState + 10));
  *dx = Axis(lx, buttons, kDpadLeft, kDpadRight);
  *dy = -Axis(ly, buttons, kDpadDown, kDpadUp);
}

void StartTone(PPCContext& ctx, uint8_t* base) {
  PPC_STORE_U32(kTonePhase, 0);
  PPC_STORE_U32(kClient, kToneCallback);
  PPC_STORE_U32(kClient + 4, 0);
  PPC_STORE_U32(kHandle, 0);
  sample::CallImport(ctx, base, sample::kXAudioRegisterRenderDriverClient, kReturns + 0x20, {kClient, kHandle});
}

}  // namespace

PPC_FUNC_IMPL(sub_821FC000) {
  ctx.r1.u64 -= 0x100;  // a frame with room for the 9th to 12th arguments
  PPC_STORE_U64(kFrameWait, static_cast<uint64_t>(-166667ll));
  Ring ring;
  uint32_t vertices = 0;
  // Memory for the ring and the vertices, asked for again until it comes.
  while (!ring.Start(ctx, base) || (vertices = Allocate(ctx, base, 0x1000, 0x1000)) == 0) {
    sample::CallImport(ctx, base, sample::kNtWaitForSingleObjectEx, kReturns + 0x30, {0xFFFFFFFE, 0, 0, kFrameWait});
  }
  StartTone(ctx, base);
  float x = (kWidth - kBlockSize) / 2, y = (kHeight - kBlockSize) / 2;
  bool shaders = true;
  for (uint32_t frame = 0;; ++frame) {
    float dx = 0, dy = 0;
    ReadMove(ctx, base, &dx, &dy);
    x = Clamp(x + kBlockSpeed * dx, 0, kWidth - kBlockSize);
    y = Clamp(y + kBlockSpeed * dy, 0, kHeight - kBlockSize);
    const uint32_t sweep = kWidth + static_cast<uint32_t>(kBarWidth);
    const float bar = static_cast<float>(frame % sweep * kBarStep % sweep) - kBarWidth;

    std::vector<uint32_t> words;
    Frame f(words, vertices);
    f.State(0);
    if (shaders) f.Shaders();
    f.Colour(0.05f, 0.08f, 0.2f);
    f.Quad(base, 0, -1, 1, 1, -1);
    f.Colour(0.5f, 0.5f, 0.5f);
    f.Quad(base, 1, X(bar), Y(0), X(bar + kBarWidth), Y(kHeight));
    f.Colour(1.0f, 0.5f, 0.0f);
    f.Quad(base, 2, X(x), Y(y), X(x + kBlockSize), Y(y + kBlockSize));
    f.ResolveToFront(base, 3, ring.front);
    // A frame the command processor didn't take in time is drawn again, shaders and all.
    shaders = !ring.Run(ctx, base, words) || !ring.Swap(ctx, base);
    sample::CallImport(ctx, base, sample::kNtWaitForSingleObjectEx, kReturns + 0x40, {0xFFFFFFFE, 0, 0, kFrameWait});
  }
}

// The tone's render-driver callback, on the pacing thread: the next 256 frames of the sine on
// the front left and right planes, silence on the other four.
PPC_FUNC_IMPL(sub_821FC100) {
  const uint32_t start = PPC_LOAD_U32(kTonePhase);
  const uint32_t period = static_cast<uint32_t>(kRate);  // the phase wraps at whole seconds of 440 cycles
  for (uint32_t i = 0; i < kBlockFrames; ++i) {
    const double t = static_cast<double>((start + i) % period) / kRate;
    const float sample = kToneLevel * static_cast<float>(std::sin(2 * std::numbers::pi * kToneHz * t));
    for (uint32_t c = 0; c < 6; ++c) {
      PPC_STORE_U32(kBlock + 4 * (kBlockFrames * c + i), std::bit_cast<uint32_t>(c < 2 ? sample : 0.0f));
    }
  }
  PPC_STORE_U32(kTonePhase, (start + kBlockFrames) % period);
  sample::CallImport(ctx, base, sample::kXAudioSubmitRenderDriverFrame, kReturns + 0x50,
                     {PPC_LOAD_U32(kHandle), kBlock});
}
