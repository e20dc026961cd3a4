// The submit path with a device: SDL's disk driver writes what the device plays to a file,
// so the test sees the queued samples scaled by the gain while the dump holds the block as
// the game mixed it. Also the gain rule and its line, blocks dropped while stalled, and the
// hang report's device line. DFMNW_AUDIO_LOG is on, for the level lines.

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/apu/audio_output.h"
#include "runtime/apu/audio_state.h"
#include "settings/store.h"
#include "tests/support/stderr_capture.h"
#include "video/video_state.h"

namespace {

constexpr settings::Id kMasterVolume = 22;
constexpr settings::Id kMute = 23;
constexpr settings::Id kMuteInBackground = 24;

std::string ReadFile(const char* path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The captured lines that begin with `prefix`.
std::string LinesStartingWith(const std::string& text, const std::string& prefix) {
  std::string kept;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix, 0) == 0) kept += line + "\n";
  }
  return kept;
}

// A guest block in which plane c holds `value(c)` for every frame, big-endian.
std::vector<uint8_t> PlaneBlock(float offset) {
  std::vector<uint8_t> block(apu::kBlockBytes);
  for (uint32_t c = 0; c < 6; ++c) {
    const uint32_t big = __builtin_bswap32(std::bit_cast<uint32_t>((c + 1) / 10.0f + offset));
    for (uint32_t i = 0; i < 256; ++i) std::memcpy(&block[4 * (256 * c + i)], &big, 4);
  }
  return block;
}

// The interleaved host block the device should play for PlaneBlock(offset) at `gain`.
std::string PlayedBlock(float offset, float gain) {
  std::string bytes(apu::kBlockBytes, '\0');
  for (uint32_t i = 0; i < 256; ++i) {
    for (uint32_t c = 0; c < 6; ++c) {
      const float value = ((c + 1) / 10.0f + offset) * gain;
      std::memcpy(&bytes[4 * (6 * i + c)], &value, 4);
    }
  }
  return bytes;
}

class AudioSubmit : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    apu::detail::OpenOutputDevice();
    ASSERT_NE(apu::detail::Output().stream.load(), 0u) << "SDL's disk driver didn't open";
  }
  void SetUp() override {
    apu::detail::ResetSubmitStateForTesting();
    video::detail::State().focus.store(true);
    settings::Set(kMasterVolume, 100);
    settings::Set(kMute, 0);
    settings::Set(kMuteInBackground, 0);
  }
  void Submit(float offset = 0.0f) {
    const std::vector<uint8_t> block = PlaneBlock(offset);
    apu::SubmitRenderDriverFrame(block.data());
  }
};

TEST_F(AudioSubmit, TheGainFollowsVolumeMuteAndFocusAndIsToldWhenItChanges) {
  struct Step {
    const char* what;
    settings::Id id;  // 0: only the focus changes
    double value;
    bool focus;
    const char* line;  // the gain line up to " from", or "" for none
  };
  const Step steps[] = {
      {"the first block", kMasterVolume, 100, true, "[audio] gain 1.0000 (volume 100%)"},
      {"half volume", kMasterVolume, 50, true, "[audio] gain 0.2500 (volume 50%)"},
      {"volume 73", kMasterVolume, 73, true, "[audio] gain 0.5329 (volume 73%)"},
      {"another setting, same gain", kMuteInBackground, 1, true, ""},
      {"muted", kMute, 1, true, "[audio] gain 0.0000 (volume 73%, muted)"},
      {"unmuted", kMute, 0, true, "[audio] gain 0.5329 (volume 73%)"},
      {"focus lost", 0, 0, false, "[audio] gain 0.0000 (volume 73%, muted in the background)"},
      {"focus back", 0, 0, true, "[audio] gain 0.5329 (volume 73%)"},
      {"focus lost, not muted in the background", kMuteInBackground, 0, false, ""},
  };
  test_support::StderrCapture capture;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.id != 0) settings::Set(step.id, step.value);
    video::detail::State().focus.store(step.focus);
    Submit();
    const std::string lines = LinesStartingWith(capture.Take(), "[audio] gain");
    if (*step.line == '\0') {
      EXPECT_EQ(lines, "");
    } else {
      EXPECT_EQ(lines.rfind(std::string(step.line) + " from ", 0), 0u) << lines;
      EXPECT_EQ(lines.find('\n'), lines.size() - 1) << lines;
    }
  }
}

TEST_F(AudioSubmit, TheDeviceGetsTheGainedBlockAndTheDumpTheBlockAsMixed) {
  settings::Set(kMasterVolume, 50);
  test_support::StderrCapture capture;
  // The dump's length is 0.01 s: two blocks, then its line.
  Submit(1.0f);
  Submit(2.0f);
  Submit(3.0f);
  const std::string lines = capture.Take();
  EXPECT_NE(lines.find("[audio] dump written: " + std::string(std::getenv("DFMNW_AUDIO_DUMP")) + "\n"),
            std::string::npos) << lines;
  EXPECT_EQ(ReadFile(std::getenv("DFMNW_AUDIO_DUMP")), PlayedBlock(1.0f, 1.0f) + PlayedBlock(2.0f, 1.0f));

  // The disk driver's thread writes what it takes from the queue; on a busy machine SDL can
  // lose a block there, so the device is checked for the gained blocks it played, and for
  // none played unscaled.
  auto played_any = [](const std::string& device, float gain) {
    for (float offset : {1.0f, 2.0f, 3.0f}) {
      if (device.find(PlayedBlock(offset, gain)) != std::string::npos) return true;
    }
    return false;
  };
  std::string device;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       std::chrono::steady_clock::now() < end;) {
    device = ReadFile(std::getenv("SDL_DISKAUDIOFILE"));
    if (played_any(device, 0.25f)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(played_any(device, 0.25f)) << "the device never played the gained blocks";
  EXPECT_FALSE(played_any(device, 1.0f)) << "the device played a block without its gain";
}

TEST_F(AudioSubmit, LevelsAreOfTheBlockAsMixedEvery375Blocks) {
  settings::Set(kMasterVolume, 50);
  test_support::StderrCapture capture;
  for (int i = 0; i < 374; ++i) Submit();
  EXPECT_EQ(LinesStartingWith(capture.Take(), "[audio] level"), "");
  Submit();
  // Planes 0.1 to 0.6: a frame's squares sum to 0.91, so rms = sqrt(0.91 / 6).
  EXPECT_EQ(LinesStartingWith(capture.Take(), "[audio] level"), "[audio] level: peak 0.600, rms 0.3894\n");
  for (int i = 0; i < 374; ++i) Submit();
  EXPECT_EQ(LinesStartingWith(capture.Take(), "[audio] level"), "");
}

// Run as audio_submit_dump_from, with DFMNW_AUDIO_DUMP_FROM=0.2: the dump's clock starts at the
// first queued block, so that block is never written, and one queued a quarter second later is.
TEST_F(AudioSubmit, DISABLED_DumpStartsAfterItsFromSeconds) {
  test_support::StderrCapture capture;
  Submit(1.0f);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  Submit(2.0f);
  Submit(3.0f);
  EXPECT_NE(capture.Take().find("[audio] dump written: "), std::string::npos);
  EXPECT_EQ(ReadFile(std::getenv("DFMNW_AUDIO_DUMP")), PlayedBlock(2.0f, 1.0f) + PlayedBlock(3.0f, 1.0f));
}

TEST_F(AudioSubmit, BlocksAreDroppedWhileTheOutputIsStalled) {
  apu::detail::OutputState& out = apu::detail::Output();
  const uint64_t dropped = out.frames_dropped.load();
  const uint64_t frames = out.frames_from_game.load();
  out.stalled.store(true);
  Submit();
  Submit();
  out.stalled.store(false);
  Submit();
  EXPECT_EQ(out.frames_dropped.load(), dropped + 2);
  EXPECT_EQ(out.frames_from_game.load(), frames + 3);
}

TEST_F(AudioSubmit, TheHangReportTellsTheDevice) {
  apu::detail::OutputState& out = apu::detail::Output();
  const int64_t now = 900'000'000'000;
  out.frames_dropped.store(42);
  const std::regex taking(
      "Render callbacks: [0-9]+ .*\nOutput device: [0-9]+\\.[0-9] ms queued \\(target 21\\.3 ms\\); "
      "taking audio; 42 frames dropped in all\\.\n");
  EXPECT_TRUE(std::regex_match(apu::detail::DescribeAudioStateAt(now), taking))
      << apu::detail::DescribeAudioStateAt(now);
  out.stall_start_ns.store(now - 1'520'000'000);
  const std::regex stalled(
      "Render callbacks: [0-9]+ .*\nOutput device: [0-9]+\\.[0-9] ms queued \\(target 21\\.3 ms\\); "
      "not taking audio for 1\\.5 s; 42 frames dropped in all\\.\n");
  EXPECT_TRUE(std::regex_match(apu::detail::DescribeAudioStateAt(now), stalled))
      << apu::detail::DescribeAudioStateAt(now);
  out.stall_start_ns.store(0);
}

}  // namespace
