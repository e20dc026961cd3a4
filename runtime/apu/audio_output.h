#pragma once
// Audio output as the suspend gate uses it: pausing and resuming the output device, and the
// counts it reports around a suspension.

#include <cstdint>

namespace apu {

// Pauses the audio output device (on suspend).
void PauseAudioOutput();
// Resumes the audio output device unless the game is suspended.
void ResumeAudioOutput();
// The number of the game's audio render callbacks run so far ("audio frames").
uint64_t GetRenderCallbackCount();
// Milliseconds of audio queued in the output stream.
double GetQueuedMilliseconds();

}  // namespace apu
