// SWAP with the recording renderer: the front buffer's road (capture, or an idle wait and
// video output's reading), the frame numbers, the cost samples every 30 frames and the
// moments of the two periodic lines over 300 frames.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "gpu/executor.h"
#include "gpu/reader.h"
#include "tests/gpu/cp_fixture.h"
#include "tests/support/self_child.h"
#include "video/auto_frame_rate.h"
#include "video/stand_ins.h"

namespace {

using namespace cp_test;

// Feeds whole frames of packets straight to the reader, without the poll loop, and checks what
// each SWAP leads to. The recorded renderer calls give the capture, the idle wait, the frame
// numbers and the time samples, and captured stderr gives the periodic lines. The environment
// switch is tested in a child process. Sample and line checks count frames from the start of a
// test, so they need fresh counters.
constexpr uint32_t kRingBytes = 0x10000;

size_t Occurrences(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// `frames` frames, each of `draws` draws, the front buffer's fetch constant and one SWAP.
std::vector<uint32_t> Frames(uint32_t frames, uint32_t draws) {
  std::vector<uint32_t> words;
  pm4::Writer writer(words, pm4::ByteOrder::kGuest);
  for (uint32_t f = 0; f < frames; ++f) {
    for (uint32_t d = 0; d < draws; ++d) writer.Command(0x36, {0x80});
    writer.Registers(0x4800, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
    writer.Command(0x64, {0x53574150, 0, 1280, 720});
  }
  return words;
}

void RunWords(const std::vector<uint32_t>& words, PPCContext& context) {
  for (size_t at = 0; at < words.size();) {
    // Batches of whole frames that fit the ring.
    const size_t chunk = std::min<size_t>(words.size() - at, kRingBytes / 4 - 16);
    // A batch is at most 16384 - 16 = 16368 dwords. A frame takes 12 dwords without draws and 16
    // with two, and both divide 16368, so no batch cuts a frame. Another frame length would need
    // another limit.
    std::vector<uint32_t> part(words.begin() + at, words.begin() + at + chunk);
    Place(kRing, kRingBytes, 0, part);
    // The offsets are in bytes: reading starts at 0 and ends right after the last word placed.
    gpu::Reader::ForRing(gpu::PhysicalHost(kRing), kRingBytes, 0, 4 * part.size()).ExecutePackets(context);
    at += chunk;
  }
}

class CpSwap : public CpTest {};

TEST_F(CpSwap, FrontBufferCaptureOrFallback) {
  renderer.AnswerCapture(true);
  // One capture spans both runs, so the count at the end also proves that the successful capture
  // printed no video output line.
  testing::internal::CaptureStderr();
  RunWords(Frames(1, 0), context);
  EXPECT_EQ(renderer.Count("SubmitAndWaitIdle"), 0u);
  std::vector<uint64_t> capture;
  for (const auto& call : renderer.Calls())
    if (call.name == "CaptureFrontBuffer") capture = call.args;
  // The six fetch words and the size come first; later arguments of the call aren't checked.
  ASSERT_GE(capture.size(), 8u);
  EXPECT_EQ(std::vector<uint64_t>(capture.begin(), capture.begin() + 8),
            (std::vector<uint64_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 1280, 720}));

  renderer.AnswerCapture(false);
  renderer.ClearCalls();
  RunWords(Frames(1, 0), context);
  const std::string err = testing::internal::GetCapturedStderr();
  const auto names = renderer.Names();
  const auto capturedAt = std::find(names.begin(), names.end(), "CaptureFrontBuffer");
  ASSERT_NE(capturedAt, names.end());
  EXPECT_EQ(*(capturedAt + 1), "SubmitAndWaitIdle") << "the idle wait follows the failed capture";
  EXPECT_EQ(Occurrences(err, "[video] first front buffer: 1280x720, fetch 00000011 00000022 00000033 00000044 "
                             "00000055 00000066, window no\n"),
            1u)
      << err;
  EXPECT_EQ(Occurrences(err, "[video] first front buffer"), 1u) << "only the fallback reaches video output";
}

TEST(CpSwapChild, DISABLED_DumpFrames) {
  gpu::ResetForTesting(true);
  test_support::RecordingRenderer renderer;
  // The renderer would accept a capture, so a count of 0 means that it was never asked.
  renderer.AnswerCapture(true);
  PPCContext context{};
  RunWords(Frames(2, 0), context);
  std::printf("[child] captures %zu idle waits %zu\n", renderer.Count("CaptureFrontBuffer"),
              renderer.Count("SubmitAndWaitIdle"));
}

TEST(CpSwapDump, DumpFramesAlwaysTakesVideoOutputsRoad) {
  const test_support::ChildOutput child = test_support::RunSelf("CpSwapChild.DISABLED_DumpFrames", {{"DFMNW_DUMP_FRAMES", "1"}});
  ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.text;
  EXPECT_NE(child.text.find("[child] captures 0 idle waits 2"), std::string::npos) << child.text;
  EXPECT_NE(child.text.find("[video] first front buffer: 1280x720"), std::string::npos) << child.text;
}

TEST_F(CpSwap, ThreeHundredFrames) {
  const uint32_t eventsBefore = gpu::EventCounter.load();
  testing::internal::CaptureStderr();
  RunWords(Frames(300, 2), context);
  const std::string err = testing::internal::GetCapturedStderr();

  std::vector<uint64_t> frames;
  size_t samples = 0;
  for (const auto& call : renderer.Calls()) {
    if (call.name == "EndFrame") frames.push_back(call.args[0]);
    if (call.name == "SetFrameTimes") {
      ++samples;
      // Draws per frame are passed in thousandths: 60 draws over 30 frames give 2 x 1000.
      EXPECT_EQ(call.args[2], 2000u) << "two draws a frame";
    }
  }
  ASSERT_EQ(frames.size(), 300u);
  for (uint64_t k = 0; k < 300; ++k) EXPECT_EQ(frames[k], k + 1);
  EXPECT_EQ(samples, 10u) << "one sample every 30 frames";
  EXPECT_EQ(renderer.Count("LogHitch"), 300u);
  const video::FrameSample sample = video::LastFrameSample();
  EXPECT_EQ(sample.frames, 30);
  EXPECT_FLOAT_EQ(sample.draws, 2.0f);
  EXPECT_GE(sample.seconds, 0.0);
  EXPECT_EQ(gpu::GetFrameCount(), 300u);
  EXPECT_EQ(gpu::EventCounter.load() - eventsBefore, 300u) << "raised once per SWAP";

  // The perf lines come at frames 120 and 240, the frame lines at 1 and 300, so 300 frames give
  // two of each.
  EXPECT_EQ(Occurrences(err, "[perf] "), 2u) << err;
  EXPECT_EQ(Occurrences(err, "[gpu] frame "), 2u) << err;
  EXPECT_NE(err.find("[gpu] frame 1 (2 draws so far; rendered 0, skipped 0, resolves 0, submits 0, pipelines 0, "
                     "uploads 0, shaders from cache 0)\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[gpu] frame 300 (600 draws so far;"), std::string::npos) << err;
  // The perf lines come at 120 and 240: the second frame line follows the second perf line.
  EXPECT_LT(err.find("[perf] "), err.find("[gpu] frame 300"));
  EXPECT_NE(err.find("| per frame: 2 draws ("), std::string::npos) << err;
  EXPECT_NE(err.find("display: 0 dropped, 0 repeated"), std::string::npos) << err;
}

// A renderer whose GPU times the test sets.
class TimedRenderer : public test_support::RecordingRenderer {
 public:
  void SnapshotPassCounters(gpu::renderer::RenderCounters& counters) override {
    // The base fills in the other counters first; only the two GPU times are replaced.
    RecordingRenderer::SnapshotPassCounters(counters);
    counters.gpuExecutingUs = executingUs;
    counters.gpuBusyUs = busyUs;
  }
  // Running totals, not times per frame: what counts is how much they grew since the last sample.
  uint64_t executingUs = 0, busyUs = 0;
};

TEST(CpSwapTimes, GpuTimeIsTheExecutionTimeElseTheBusyTime) {
  gpu::ResetForTesting(true);
  TimedRenderer renderer;
  PPCContext context{};
  // 30,000 us over 30 frames is 1000 us each. Busy time alone would give 5000, so the result shows
  // that execution time wins when there is some.
  renderer.executingUs = 30'000;  // 1 ms a frame over the first 30
  renderer.busyUs = 150'000;
  RunWords(Frames(30, 0), context);
  // The execution total stays at 30,000, so its growth is 0 and the busy growth is used: 60,000 /
  // 30 = 2000 us.
  renderer.busyUs += 60'000;  // no execution time over the next 30: 2 ms a frame busy
  RunWords(Frames(30, 0), context);
  std::vector<uint64_t> gpuMicros;
  for (const auto& call : renderer.Calls())
    if (call.name == "SetFrameTimes") gpuMicros.push_back(call.args[1]);
  EXPECT_EQ(gpuMicros, (std::vector<uint64_t>{1000, 2000}));
}

}  // namespace
