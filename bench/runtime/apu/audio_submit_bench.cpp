// The submit path per block (an open device on SDL's dummy driver, a gain below 1) against
// SDL_QueueAudio of a ready 6,144-byte block in the same run, and what the audio side adds to
// a game frame at 60 fps (3.125 blocks). Batches of the two alternate and the fastest of each
// counts; both clear the queue after every batch so that it stays small.

#include <SDL2/SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/apu/audio_output.h"
#include "runtime/apu/audio_state.h"
#include "settings/store.h"

namespace {

constexpr int kRounds = 40;
constexpr int kBlocksPerBatch = 64;

template <typename Call>
double Batch(sdl::AudioStream stream, Call call) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kBlocksPerBatch; ++i) call();
  const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
  SDL_ClearQueuedAudio(stream);
  return took.count() / kBlocksPerBatch;
}

}  // namespace

int main() {
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  settings::Set(22, 50);  // gain 0.25
  apu::detail::OpenOutputDevice();
  const sdl::AudioStream stream = apu::detail::Output().stream.load();
  if (stream == 0) {
    std::fprintf(stderr, "no output device\n");
    return 1;
  }
  std::vector<uint8_t> guest_block(apu::kBlockBytes);
  for (uint32_t i = 0; i < apu::kBlockSamples; ++i) {
    const float value = static_cast<float>(i % 97) / 100.0f;
    uint32_t big;
    std::memcpy(&big, &value, 4);
    big = __builtin_bswap32(big);
    std::memcpy(&guest_block[4 * i], &big, 4);
  }
  std::vector<float> ready(apu::kBlockSamples, 0.25f);
  double submit = 0, queue = 0;
  for (int round = 0; round < kRounds; ++round) {
    const double s = Batch(stream, [&] { apu::SubmitRenderDriverFrame(guest_block.data()); });
    const double q = Batch(stream, [&] { SDL_QueueAudio(stream, ready.data(), apu::kBlockBytes); });
    if (submit == 0 || s < submit) submit = s;
    if (queue == 0 || q < queue) queue = q;
  }
  const double ratio = submit / queue;
  std::printf("submit %.0f ns per block, SDL_QueueAudio of a ready block %.0f ns, ratio %.2fx "
              "(goal <= 1.5x): %s\n",
              submit, queue, ratio, ratio <= 1.5 ? "met" : "missed");
  std::printf("per game frame at 60 fps (3.125 blocks): %.2f us\n", submit * 3.125 / 1000.0);
  return 0;
}
