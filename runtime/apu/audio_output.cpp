/*
 * Opens the output device, registers the game's render callback and reports on both. The first
 * registration opens the device and starts the pacing thread; from then on the two sides meet only
 * in the OutputState that Output() returns. Its counters and times are relaxed atomics, while the
 * client and the stream are published with release stores. The mutex covers storing, pausing and
 * resuming the stream, so that a suspend can't interleave with them. A device that fails to open
 * leaves the stream at 0, and the rest carries on in silence.
 */
#include "runtime/apu/audio_output.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "diagnostics/process_end.h"
#include "platform/clock.h"
#include "runtime/apu/audio_pacing.h"
#include "runtime/apu/audio_state.h"
#include "runtime/cpu/suspend_gate.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/runtime_heaps.h"
#include "settings/environment.h"
#include "settings/store.h"

namespace apu {
namespace detail {

// Never destroyed: the pacing thread runs until the process ends.
OutputState& Output() {
  static OutputState& state = *new OutputState;
  return state;
}

namespace {

constexpr settings::Id kMute = 23;
constexpr uint32_t kNoMemory = 0xC0000017;

double BlocksToMs(double blocks) { return blocks * 1000.0 * kBlockFrames / kOutputRate; }

}  // namespace

// Converts the device buffer to 48 kHz frames and aims for two such buffers, rounded up to whole
// blocks and at least 4. For example, 1,024 frames at 44,100 Hz become 1,114 frames; twice that is
// 2,228, which takes 9 blocks or 48 ms.
DeviceBuffer ScaleDeviceBuffer(int frames, int rate) {
  DeviceBuffer buffer;
  buffer.frames_48k = frames;
  if (rate > 0 && frames > 0) {
    // The product is formed in 64 bits, as an int would overflow above 44,739 frames.
    buffer.frames_48k = static_cast<int>(int64_t{frames} * kOutputRate / rate);
  }
  const int64_t target = (2 * int64_t{buffer.frames_48k} + 255) / 256;
  buffer.target_blocks = target < 4 ? 4 : static_cast<uint32_t>(target);
  buffer.target_ms = BlocksToMs(buffer.target_blocks);
  return buffer;
}

void ReportDeviceFormat(const sdl::AudioDeviceFormat& format, bool first) {
  OutputState& out = Output();
  const DeviceBuffer buffer = ScaleDeviceBuffer(format.sample_frames, format.spec.freq);
  // The queue target depends on nothing but this scaled size, so returning early leaves a target
  // that is still right. The initial -1 of reported_buffer matches no real size.
  if (!first && buffer.frames_48k == out.reported_buffer) return;
  out.reported_buffer = buffer.frames_48k;
  out.queue_target.store(buffer.target_blocks, std::memory_order_relaxed);
  std::fprintf(stderr,
               "[audio] %s: %s, 5.1 float at %u Hz (device %d ch, %s at %d Hz; device buffer %d "
               "samples, queue target %.1f ms)\n",
               first ? "output" : "output now", format.name, kOutputRate, format.spec.channels,
               sdl::GetAudioFormatName(format.spec.format), format.spec.freq, buffer.frames_48k,
               buffer.target_ms);
}

void OpenOutputDevice() {
  OutputState& out = Output();
  if (!sdl::InitAudio()) {
    std::fprintf(stderr, "[audio] SDL audio init failed: %s (silent)\n", sdl::GetError());
    return;
  }
  const sdl::AudioStream stream =
      sdl::OpenAudioDeviceStream({sdl::kAudioF32LE, static_cast<int>(kOutputChannels),
                                  static_cast<int>(kOutputRate)});
  if (stream == 0) {
    std::fprintf(stderr, "[audio] no playback device: %s (silent)\n", sdl::GetError());
    return;
  }
  {
    // The suspend check and the resume share one lock with the store, so a concurrent
    // PauseAudioOutput waits and then finds the stream, rather than slipping in between and being
    // undone by the resume.
    std::lock_guard<std::mutex> lock(out.mutex);
    out.stream.store(stream, std::memory_order_release);
    if (!cpu::IsSuspended()) sdl::ResumeAudioStreamDevice(stream);
  }
  LogOutputDevice(true);
}

// Call this without holding the output mutex: GetQueuedMilliseconds locks it, and std::mutex is
// not recursive. The values are read one by one, so they may come from slightly different moments.
std::string DescribeAudioStateAt(int64_t now_ns) {
  OutputState& out = Output();
  auto age = [now_ns](int64_t then) {
    // A time of 0 means that the event has not happened yet.
    return then == 0 ? std::string("never") : fmt::format("{:.1f} s ago", (now_ns - then) / 1e9);
  };
  std::string text = fmt::format(
      "Render callbacks: {} (the last {}); frames from the game: {}; the game's mix last had "
      "sound {}.\n",
      out.render_callbacks.load(std::memory_order_relaxed),
      age(out.last_callback_ns.load(std::memory_order_relaxed)),
      out.frames_from_game.load(std::memory_order_relaxed),
      age(out.last_sound_ns.load(std::memory_order_relaxed)));
  if (out.stream.load(std::memory_order_acquire) == 0) {
    text += "Output device: none (muted by DFMNW_MUTE, or no device).\n";
    return text;
  }
  const int64_t stall_start = out.stall_start_ns.load(std::memory_order_acquire);
  const std::string taking =
      stall_start == 0 ? std::string("taking audio")
                       : fmt::format("not taking audio for {:.1f} s", (now_ns - stall_start) / 1e9);
  text += fmt::format("Output device: {:.1f} ms queued (target {:.1f} ms); {}; {} frames dropped "
                      "in all.\n",
                      GetQueuedMilliseconds(),
                      BlocksToMs(out.queue_target.load(std::memory_order_relaxed)), taking,
                      out.frames_dropped.load(std::memory_order_relaxed));
  return text;
}

}  // namespace detail

using detail::Output;
using detail::OutputState;

void PauseAudioOutput() {
  OutputState& out = Output();
  std::lock_guard<std::mutex> lock(out.mutex);
  if (const sdl::AudioStream stream = out.stream.load(std::memory_order_acquire)) {
    sdl::PauseAudioStreamDevice(stream);
  }
}

void ResumeAudioOutput() {
  OutputState& out = Output();
  std::lock_guard<std::mutex> lock(out.mutex);
  const sdl::AudioStream stream = out.stream.load(std::memory_order_acquire);
  // Checked under the lock, so a pause can't fall between the check and the resume.
  if (stream != 0 && !cpu::IsSuspended()) sdl::ResumeAudioStreamDevice(stream);
}

uint64_t GetRenderCallbackCount() {
  return Output().render_callbacks.load(std::memory_order_relaxed);
}

double GetQueuedMilliseconds() {
  OutputState& out = Output();
  std::lock_guard<std::mutex> lock(out.mutex);
  const sdl::AudioStream stream = out.stream.load(std::memory_order_acquire);
  if (stream == 0) return 0.0;
  const int queued = sdl::GetAudioStreamQueued(stream);
  // One second is 48,000 frames of 6 channels of 4 bytes, or 1,152,000 bytes; four queued blocks
  // (24,576 bytes) give 21.3 ms. A negative result counts as an empty queue.
  return queued <= 0 ? 0.0 : queued * 1000.0 / 1'152'000.0;
}

std::string DescribeAudioState() { return detail::DescribeAudioStateAt(platform::MonotonicNs()); }

void LogOutputDevice(bool first) {
  sdl::AudioDeviceFormat format;
  if (!sdl::GetAudioDeviceFormat(Output().stream.load(std::memory_order_acquire), &format)) return;
  detail::ReportDeviceFormat(format, first);
}

uint32_t RegisterRenderDriverClient(const uint8_t* record, uint8_t* handle) {
  OutputState& out = Output();
  const uint32_t callback = kernel::LoadBig32(record);
  uint32_t argument;  // kept as stored: the guest reads it back from its block
  std::memcpy(&argument, record + 4, 4);
  // Never a guest address made from a null block.
  auto* block = static_cast<uint8_t*>(kernel::RuntimeHeaps::Allocate(4));
  if (block == nullptr) {
    std::fprintf(stderr,
                 "[audio] render client %08X not registered: the runtime heap is exhausted\n",
                 callback);
    return detail::kNoMemory;
  }
  // The callback gets the guest address of this block in r3, not the argument itself. The bytes
  // are copied unswapped, so the guest reads the same big-endian word that it registered.
  std::memcpy(block, &argument, 4);
  if (out.callback.load(std::memory_order_acquire) != 0) {
    std::fprintf(stderr, "[audio] a second render driver client is not supported yet\n");
    diag::EndProcess(3);  // an unsupported guest request, as an unimplemented import
  }
  // The argument block must be stored before the callback: the pacing thread loads the callback
  // first, and a value other than 0 then guarantees that it sees the matching block.
  out.argument_block.store(kernel::GuestAddressOf(block), std::memory_order_release);
  out.callback.store(callback, std::memory_order_release);
  if (handle != nullptr) kernel::StoreBig32(handle, kRenderClientHandle);
  std::fprintf(stderr, "[audio] render client %08X (arg %08X) registered\n", callback,
               kernel::LoadBig32(record + 4));
  // Only the first registration gets past this point; a client that registers again after
  // unregistering uses the device and thread already running.
  if (out.started.exchange(true, std::memory_order_acq_rel)) return 0;
  // Only a mute from the environment skips the device; one from the file or the menu is a
  // gain of 0, so that it can be undone while the game runs.
  const bool muted_from_environment =
      settings::OverrideVariable(detail::kMute) != nullptr && settings::GetValue(detail::kMute) != 0;
  // An override whose value is 0 still opens the device. The pacing thread starts either way,
  // because without a stream it still runs the callback once a tick and the game's sound code
  // keeps its pace.
  if (!muted_from_environment) detail::OpenOutputDevice();
  StartAudioPacingThread();
  return 0;
}

// Clearing the callback is also what lets a later registration pass the check for a second client.
// The device and the pacing thread go on, and a callback already under way is not waited for.
void UnregisterRenderDriverClient() { Output().callback.store(0, std::memory_order_release); }

}  // namespace apu
