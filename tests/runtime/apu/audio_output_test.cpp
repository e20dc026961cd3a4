// Audio output without a device: the block conversion and silence test, the silence watch's
// lines, the device report's arithmetic and lines, the hang report without a device, the
// imports' fixed answers, and the registration's faults (a second client, an exhausted heap,
// a callback without a host function), each of those in a child process of its own.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/apu/audio_output.h"
#include "runtime/apu/audio_state.h"
#include "runtime/cpu/function_table.h"
#include "runtime/kernel/guest_memory.h"
#include "runtime/kernel/import.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/runtime_heaps.h"
#include "tests/support/import_call.h"
#include "tests/support/self_child.h"
#include "tests/support/stderr_capture.h"

DFMNW_DECLARE_IMPORT(XAudioGetVoiceCategoryVolumeChangeMask)
DFMNW_DECLARE_IMPORT(XAudioGetVoiceCategoryVolume)
DFMNW_DECLARE_IMPORT(XAudioSubmitRenderDriverFrame)
DFMNW_DECLARE_IMPORT(XAudioRegisterRenderDriverClient)

namespace {

using apu::kBlockBytes;
using apu::kBlockSamples;

// A guest block (big-endian words) made of one word.
std::vector<uint8_t> BlockOf(uint32_t word) {
  std::vector<uint8_t> block(kBlockBytes);
  // The host is little-endian, so the swap puts the high byte first in memory: 0x3F800000 is
  // stored as 3F 80 00 00.
  const uint32_t big = __builtin_bswap32(word);
  for (uint32_t i = 0; i < kBlockSamples; ++i) std::memcpy(&block[4 * i], &big, 4);
  return block;
}

// The index counts words, not bytes: index 700 is byte 2,800.
void SetWord(std::vector<uint8_t>& block, uint32_t index, uint32_t word) {
  const uint32_t big = __builtin_bswap32(word);
  std::memcpy(&block[4 * index], &big, 4);
}

// The guest sends six planes of 256 samples one after another, and the output interleaves them.
// Sample 10 of plane 2 is word 256 * 2 + 10 = 522 and has to arrive at float 6 * 10 + 2 = 62.
TEST(AudioBlock, PlaneCSampleIBecomesFloat6iPlusCBitForBit) {
  std::vector<uint8_t> block(kBlockBytes);
  // Bits of every kind, NaNs and values past 1 among them: nothing is clamped or reordered.
  auto bits = [](uint32_t c, uint32_t i) { return 0x3F000000u ^ (c << 28) ^ (i * 0x01010101u) ^ c; };
  for (uint32_t c = 0; c < 6; ++c)
    for (uint32_t i = 0; i < 256; ++i) SetWord(block, 256 * c + i, bits(c, i));
  float out[kBlockSamples];
  apu::detail::ConvertBlock(block.data(), out);
  for (uint32_t c = 0; c < 6; ++c) {
    for (uint32_t i = 0; i < 256; ++i) {
      // Compared as bits because a NaN isn't equal to itself as a float, and because 0.0 and -0.0
      // would pass as the same.
      ASSERT_EQ(std::bit_cast<uint32_t>(out[6 * i + c]), bits(c, i)) << "plane " << c << " sample " << i;
    }
  }
}

TEST(AudioBlock, OnlyZerosOfEitherSignAreSilent) {
  EXPECT_FALSE(apu::detail::BlockHasSound(BlockOf(0x80000000).data()));
  EXPECT_FALSE(apu::detail::BlockHasSound(BlockOf(0x00000000).data()));
  // The positions cover both ends of the block and both sides of the border between the first two
  // planes, so a scan that stops early or skips a plane is noticed.
  for (uint32_t index : {0u, 1u, 255u, 256u, 1000u, 1535u}) {
    SCOPED_TRACE(index);
    std::vector<uint8_t> block = BlockOf(0x80000000);
    SetWord(block, index, 0x3F800000);
    EXPECT_TRUE(apu::detail::BlockHasSound(block.data()));
    SetWord(block, index, 0x00000001);  // the smallest denormal is sound too
    EXPECT_TRUE(apu::detail::BlockHasSound(block.data()));
  }
}

TEST(AudioSilenceWatch, TenSecondsOfSilenceAreToldOnceAndTheirEnd) {
  // The silence count outlives a test, so blocks submitted by earlier tests would bring the line
  // too soon.
  apu::detail::ResetSubmitStateForTesting();
  const std::vector<uint8_t> silent = BlockOf(0x80000000);
  std::vector<uint8_t> sound = BlockOf(0x80000000);
  SetWord(sound, 700, 0x3F800000);
  test_support::StderrCapture capture;
  // Ten seconds are 10 * 48,000 / 256 = 1,875 blocks, so this stops one short. The loop takes far
  // less than ten seconds, which works because silence is measured in blocks and not by the clock.
  for (int i = 0; i < 1874; ++i) apu::SubmitRenderDriverFrame(silent.data());
  EXPECT_EQ(capture.Take(), "");
  apu::SubmitRenderDriverFrame(silent.data());  // the 1,875th
  const std::string line = capture.Take();
  EXPECT_EQ(line.rfind("[audio] the game's mix has been silent for 10 s (since ", 0), 0u) << line;
  // The first newline is also the last character, so exactly one line was printed.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  apu::SubmitRenderDriverFrame(silent.data());
  EXPECT_EQ(capture.Take(), "");
  apu::SubmitRenderDriverFrame(sound.data());
  // By now 1,876 blocks were silent, which is 10.005 seconds and prints as 10.0.
  EXPECT_EQ(capture.Take(), "[audio] the game's mix sounds again after 10.0 s of silence\n");
  // A short silence ends without a line.
  for (int i = 0; i < 100; ++i) apu::SubmitRenderDriverFrame(silent.data());
  apu::SubmitRenderDriverFrame(sound.data());
  EXPECT_EQ(capture.Take(), "");
}

TEST(AudioDeviceReport, TheTargetCoversTwoDeviceBuffersInWholeBlocks) {
  struct Case {
    int frames, rate;
    int frames_48k;
    uint32_t blocks;
    double ms;
  };
  // Frames are scaled to 48 kHz and cut to a whole number, then doubled and rounded up to blocks
  // of 256, with four blocks as the least. For 1,024 at 44,100 Hz: 1,114.6 becomes 1,114, twice
  // that is 2,228, or 8.7 blocks, so 9 blocks and 9 * 256 / 48 = 48 ms. One frame past 1,024 at 48
  // kHz already needs a ninth block. A rate of 0 leaves the frames unscaled.
  const Case cases[] = {
      {480, 48000, 480, 4, 21.333},  {1024, 44100, 1114, 9, 48.0},  {512, 48000, 512, 4, 21.333},
      {2048, 48000, 2048, 16, 85.333}, {1025, 48000, 1025, 9, 48.0}, {0, 48000, 0, 4, 21.333},
      {256, 0, 256, 4, 21.333},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frames << " at " << c.rate);
    const apu::detail::DeviceBuffer buffer = apu::detail::ScaleDeviceBuffer(c.frames, c.rate);
    EXPECT_EQ(buffer.frames_48k, c.frames_48k);
    EXPECT_EQ(buffer.target_blocks, c.blocks);
    EXPECT_NEAR(buffer.target_ms, c.ms, 0.001);
  }
}

TEST(AudioDeviceReport, PrintsTheDeviceAndThenOnlyAChangedBuffer) {
  sdl::AudioDeviceFormat format;
  std::strcpy(format.name, "Test device");
  format.spec = {sdl::kAudioS16LE, 2, 44100};
  format.sample_frames = 1024;
  test_support::StderrCapture capture;
  apu::detail::ReportDeviceFormat(format, true);
  EXPECT_EQ(capture.Take(),
            "[audio] output: Test device, 5.1 float at 48000 Hz (device 2 ch, SDL_AUDIO_S16LE at "
            "44100 Hz; device buffer 1114 samples, queue target 48.0 ms)\n");
  // The report also stores the target in the shared output state; it doesn't just print it.
  EXPECT_EQ(apu::detail::Output().queue_target.load(), 9u);
  // The same format again prints nothing, so a repeated report doesn't fill the log.
  apu::detail::ReportDeviceFormat(format, false);
  EXPECT_EQ(capture.Take(), "");
  // A format code that isn't recognised is still reported, under the name SDL_AUDIO_UNKNOWN.
  format.spec = {0x1234, 6, 48000};
  format.sample_frames = 480;
  apu::detail::ReportDeviceFormat(format, false);
  EXPECT_EQ(capture.Take(),
            "[audio] output now: Test device, 5.1 float at 48000 Hz (device 6 ch, SDL_AUDIO_UNKNOWN "
            "at 48000 Hz; device buffer 480 samples, queue target 21.3 ms)\n");
  EXPECT_EQ(apu::detail::Output().queue_target.load(), 4u);
}

TEST(AudioHangReport, WithoutADeviceSaysSo) {
  apu::detail::OutputState& out = apu::detail::Output();
  // A fixed time in nanoseconds, 500 seconds, makes the ages in the text exact.
  const int64_t now = 500'000'000'000;
  out.render_callbacks = 0;
  // A time of zero means that it has not happened yet and is told as "never", not as an age of 500
  // seconds.
  out.last_callback_ns = 0;
  out.frames_from_game = 0;
  out.last_sound_ns = 0;
  EXPECT_EQ(apu::detail::DescribeAudioStateAt(now),
            "Render callbacks: 0 (the last never); frames from the game: 0; the game's mix last "
            "had sound never.\n"
            "Output device: none (muted by DFMNW_MUTE, or no device).\n");
  out.render_callbacks = 1234;
  // 2.46 seconds are rounded, not cut, to the 2.5 in the text.
  out.last_callback_ns = now - 2'460'000'000;
  out.frames_from_game = 1200;
  out.last_sound_ns = now - 61'000'000'000;
  EXPECT_EQ(apu::detail::DescribeAudioStateAt(now),
            "Render callbacks: 1234 (the last 2.5 s ago); frames from the game: 1200; the game's "
            "mix last had sound 61.0 s ago.\n"
            "Output device: none (muted by DFMNW_MUTE, or no device).\n");
  EXPECT_EQ(apu::GetQueuedMilliseconds(), 0.0);
}

TEST(AudioImports, CategoryVolumesNeverChangeAndBlocksPastTheSpaceAreNotRead) {
  const uint32_t words = test_support::GuestScratch(16);
  // Filled with ones beforehand, so the zero read back must have been written by the import.
  test_support::SetGuestWord(words, 0xFFFFFFFF);
  EXPECT_EQ(test_support::CallImport(imports::XAudioGetVoiceCategoryVolumeChangeMask, {0, words}), 0u);
  EXPECT_EQ(test_support::GuestWord(words), 0u);
  EXPECT_EQ(test_support::CallImport(imports::XAudioGetVoiceCategoryVolume, {0, words + 4}), 0u);
  // These are the bits of the float 1.0, full volume.
  EXPECT_EQ(test_support::GuestWord(words + 4), 0x3F800000u);

  apu::detail::OutputState& out = apu::detail::Output();
  // The counter is shared with the other tests in this process, so the test checks how far it
  // moves and not its value.
  const uint64_t before = out.frames_from_game.load();
  // Null, and a block whose 6,144 bytes would run past 4 GB: counted, never read.
  for (uint32_t block : {0u, 0xFFFFF000u, 0xFFFFFFFCu}) {
    SCOPED_TRACE(block);
    EXPECT_EQ(test_support::CallImport(imports::XAudioSubmitRenderDriverFrame,
                                       {apu::kRenderClientHandle, block}), 0u);
  }
  EXPECT_EQ(out.frames_from_game.load(), before + 3);
}

// A callback that returns at once, at an address of this range that has no sample
// function.
constexpr uint32_t kQuietCallback = 0x821A3100;
void QuietCallback(PPCContext&, uint8_t*) {}

// Puts a host function into the table slot of a guest address, so that an indirect guest call to
// that address lands in it. This has to be done before the address is registered as a callback.
void InstallCallback(uint32_t address, PPCFunc* function) {
  *reinterpret_cast<PPCFunc**>(kernel::HostAddress(cpu::FunctionSlotAddress(address))) = function;
}

// The import takes a guest record of two words, the callback and its argument, and the guest
// address at which it stores the client's handle.
uint32_t RegisterClient(uint32_t callback, uint32_t argument, uint32_t handle) {
  const uint32_t record = test_support::GuestScratch(8);
  test_support::SetGuestWord(record, callback);
  test_support::SetGuestWord(record + 4, argument);
  return test_support::CallImport(imports::XAudioRegisterRenderDriverClient, {record, handle});
}

// The DISABLED_ prefix keeps an ordinary run from executing this body, which would end the whole
// test process; EachEndsAsItShould starts it in a child. Codes from 20 up tell which step went
// wrong. The second registration is expected to end the process with code 3, so reaching 22 is a
// failure.
TEST(AudioClientFaults, DISABLED_SecondClientChild) {
  kernel::InitRuntimeHeaps();
  InstallCallback(kQuietCallback, QuietCallback);
  const uint32_t handle = test_support::GuestScratch(4);
  if (RegisterClient(kQuietCallback, 7, handle) != 0) _exit(20);
  if (test_support::GuestWord(handle) != apu::kRenderClientHandle) _exit(21);
  RegisterClient(kQuietCallback, 8, handle);
  _exit(22);
}

TEST(AudioClientFaults, DISABLED_ExhaustedHeapChild) {
  kernel::InitRuntimeHeaps();
  InstallCallback(kQuietCallback, QuietCallback);
  std::vector<void*> blocks;
  // Takes blocks of 128 MiB until none is left, then halves the size down to single bytes, so that
  // even a small request fails afterwards.
  for (size_t size = size_t{1} << 27; size >= 1; size /= 2) {
    while (void* block = kernel::RuntimeHeaps::Allocate(size)) blocks.push_back(block);
  }
  const uint32_t handle = test_support::GuestScratch(4);
  // 0xC0000017 is the NT status for "no memory".
  if (RegisterClient(kQuietCallback, 7, handle) != 0xC0000017) _exit(20);
  // A refused registration leaves neither a callback nor a handle behind, which is what lets the
  // second attempt below succeed.
  if (apu::detail::Output().callback.load() != 0 || test_support::GuestWord(handle) != 0) _exit(21);
  // Room again, for the argument block and for the pacing thread's own guest context, which
  // it takes as it starts.
  for (void* block : blocks) kernel::RuntimeHeaps::Free(block);
  if (RegisterClient(kQuietCallback, 7, handle) != 0) _exit(22);
  _exit(0);
}

TEST(AudioClientFaults, DISABLED_MissingCallbackChild) {
  kernel::InitRuntimeHeaps();
  // Registering doesn't look at the address. The fault comes when the callback is first called, so
  // the main thread has to stay alive for it.
  RegisterClient(0x82150000, 7, test_support::GuestScratch(4));  // never a function
  // Waits at most 1,000 * 10 ms = 10 seconds; the fault normally ends the process long before.
  for (int i = 0; i < 1000; ++i) usleep(10'000);
  _exit(20);
}

TEST(AudioClientFaults, EachEndsAsItShould) {
  const std::vector<std::pair<const char*, const char*>> env = {
      {"DFMNW_MUTE", "1"}, {"SDL_AUDIODRIVER", "dummy"}};
  {
    const auto child = test_support::RunSelf("*DISABLED_SecondClientChild", env);
    // The exit code has a meaning only after a normal exit, so a child killed by a signal stops
    // the test here.
    ASSERT_TRUE(WIFEXITED(child.status)) << child.text;
    EXPECT_EQ(WEXITSTATUS(child.status), 3) << child.text;
    const size_t first = child.text.find("[audio] render client 821A3100 (arg 00000007) registered\n");
    const size_t second = child.text.find("[audio] a second render driver client is not supported yet\n");
    EXPECT_NE(first, std::string::npos) << child.text;
    EXPECT_NE(second, std::string::npos) << child.text;
    // The first client has to be accepted before the second is refused; the check after this one
    // shows that the second was never registered.
    EXPECT_LT(first, second) << child.text;
    EXPECT_EQ(child.text.find("(arg 00000008) registered"), std::string::npos) << child.text;
  }
  {
    const auto child = test_support::RunSelf("*DISABLED_ExhaustedHeapChild", env);
    ASSERT_TRUE(WIFEXITED(child.status)) << child.text;
    EXPECT_EQ(WEXITSTATUS(child.status), 0) << child.text;
    EXPECT_NE(child.text.find("[audio] render client 821A3100 not registered: the runtime heap "
                              "is exhausted\n"),
              std::string::npos) << child.text;
  }
  {
    const auto child = test_support::RunSelf("*DISABLED_MissingCallbackChild", env);
    // This child has to die from a signal; the exit with 20 after the wait would count as a
    // failure.
    EXPECT_TRUE(WIFSIGNALED(child.status)) << child.text;
    EXPECT_NE(child.text.find("[cpu] indirect call to 82150000, which is not a recompiled function"),
              std::string::npos) << child.text;
  }
}

}  // namespace
