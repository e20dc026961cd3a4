#pragma once
// The one audio-output state of the run, shared by the output (audio_output.cpp), the submit
// path (audio_submit.cpp) and the pacing thread (audio_pacing_thread.cpp), with the pure steps
// the tests drive without a device.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "runtime/sdl_adapter.h"

namespace apu::detail {

struct OutputState {
  // Guards writing the stream and pausing, resuming and querying the device.
  std::mutex mutex;
  std::atomic<sdl::AudioStream> stream{0};
  // The client: 0 is none.
  std::atomic<uint32_t> callback{0};
  std::atomic<uint32_t> argument_block{0};
  std::atomic<bool> started{false};
  std::atomic<uint32_t> queue_target{4};
  std::atomic<uint64_t> render_callbacks{0};
  std::atomic<int64_t> last_callback_ns{0};
  std::atomic<uint64_t> frames_from_game{0};
  std::atomic<int64_t> last_sound_ns{0};
  // The stall state of the pacing thread that the submit path and the hang report read.
  std::atomic<bool> stalled{false};
  std::atomic<int64_t> stall_start_ns{0};
  std::atomic<uint64_t> frames_dropped{0};
  // The device buffer last reported (48 kHz frames); the report's own thread only.
  int reported_buffer = -1;
};
OutputState& Output();

// Opens the device as the first registration does: the "(silent)" lines on failure, else the
// stream stored, resumed unless the game is suspended, and reported.
void OpenOutputDevice();

// The device report's arithmetic: the buffer in 48 kHz frames and the queue target.
struct DeviceBuffer {
  int frames_48k = 0;
  uint32_t target_blocks = 4;
  double target_ms = 0;
};
DeviceBuffer ScaleDeviceBuffer(int frames, int rate);
// Steps 2-5 of the report for a device format as SDL gives it.
void ReportDeviceFormat(const sdl::AudioDeviceFormat& format, bool first);

// The hang report's lines with the host clock at `now_ns`.
std::string DescribeAudioStateAt(int64_t now_ns);

// Plane c, sample i of the guest block (big-endian) to float 6i + c, host order.
void ConvertBlock(const uint8_t* guest_block, float* out);
// Whether any of the block's 1,536 words is neither +0 nor -0.
bool BlockHasSound(const uint8_t* guest_block);
// The output gain: 0 when muted, else (whole volume / 100) squared.
float GainFor(double volume, bool mute, bool background_mute);

// Forgets every statistic of the submit path (tests only; not with a submit running).
void ResetSubmitStateForTesting();

}  // namespace apu::detail
