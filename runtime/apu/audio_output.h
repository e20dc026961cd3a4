#pragma once
// Audio output and the game's render-driver client. The game registers one client, a guest
// callback that the pacing thread ("dfmnw-audio", audio_pacing.h) runs once for every 256
// frames; from inside it the game submits each mixed block of 256 frames of 5.1 sound, which
// goes to the output device as interleaved float at 48 kHz. Everything here is one output
// state for the whole run (audio_state.h); the five XAudio imports (audio_imports.cpp) call in.
// The device is an SDL audio stream made by the SDL adapter (runtime/sdl_adapter.h).

#include <cstdint>
#include <string>

namespace apu {

inline constexpr uint32_t kRenderClientHandle = 0x41550000;
inline constexpr uint32_t kOutputRate = 48'000;
inline constexpr uint32_t kOutputChannels = 6;
inline constexpr uint32_t kBlockFrames = 256;
inline constexpr uint32_t kBlockSamples = kBlockFrames * kOutputChannels;  // 1,536
inline constexpr uint32_t kBlockBytes = kBlockSamples * 4;                 // 6,144

// Pauses the output device (on suspend).
void PauseAudioOutput();
// Resumes the output device unless the game is suspended.
void ResumeAudioOutput();
// The number of the game's render callbacks run so far.
uint64_t GetRenderCallbackCount();
// Milliseconds of audio queued for the device; 0 without one.
double GetQueuedMilliseconds();

// The two audio lines of the hang report.
std::string DescribeAudioState();

// XAudioRegisterRenderDriverClient: `record` holds the callback's guest address and its
// argument (big-endian); the handle goes to `handle` (when given). The first registration
// opens the device and starts the pacing thread. Returns r3.
uint32_t RegisterRenderDriverClient(const uint8_t* record, uint8_t* handle);
// XAudioUnregisterRenderDriverClient: no more callbacks until a client registers again.
void UnregisterRenderDriverClient();
// XAudioSubmitRenderDriverFrame: one block of 1,536 big-endian floats, six planes of 256
// frames (null: counted, not read). Returns r3.
uint32_t SubmitRenderDriverFrame(const uint8_t* block);

// The device report: on opening (first) and every 187 pacing ticks, where it prints only a
// changed device buffer. It renews the queue target.
void LogOutputDevice(bool first);

}  // namespace apu
