#pragma once
// Suspending and resuming the game from video output: besides the guest clocks it holds the
// GPU and pauses the audio, and logs what the clocks did.

#include <cstdint>

namespace video {

// Freezes the game: swapchain watch, clocks and audio (unless DFMNW_TEST_SUSPEND_GPU_ONLY is
// on), then holds the GPU and waits for its queue to go idle. A second call changes nothing.
void SuspendGame();
// Undoes SuspendGame. A second call changes nothing.
void ResumeGame();
// Once per frame: the "[suspend] ... after resuming" report 2 s after a resume.
void ReportAfterResume();

// Appends an application event (an SDL application-lifecycle event type) for the frame loop
// to deliver.
void QueueSuspendTestEvent(uint32_t event);
// Delivers the queued events, each twice (the frame loop calls it every pass).
void DeliverSuspendTestEvents();

// What an application-lifecycle event (SDL's type number) does: suspend, resume, or save the
// changed settings and drain the log.
void HandleAppEvent(uint32_t event);

// Whether the GPU is held by a suspension.
bool IsGpuHeld();

}  // namespace video
