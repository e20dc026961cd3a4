// The built program running the audio scenarios of the sample title headless on SDL's dummy
// driver: the client's callbacks with the raw dump, DFMNW_MUTE and a mute from the settings
// file, the device-stall test, a second client, a dump cut short by the end of the run, and
// the mixer's overruns with and without DFMNW_QORVEX_CPU_BUDGET. The runs go side by side,
// each with a data folder of its own.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/program_child.h"

namespace fs = std::filesystem;

namespace {

using Env = std::map<std::string, std::optional<std::string>>;

// One run of the program. Start fills in the name, folder and child; code and output hold nothing
// useful until WaitAll has run.
struct ScenarioRun {
  std::string name;
  fs::path root;
  std::unique_ptr<test_support::ProgramChild> child;
  int code = -1;
  std::string output;
};

class AudioScenarios : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folders.
    // Ids are reused, so anything left under the same name is removed first.
    root_ = fs::temp_directory_path() / ("audio-e2e-" + std::to_string(getpid()));
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Starts `scenario` as run `name`, with a settings file when `settings` isn't empty.
  ScenarioRun& Start(const std::string& name, const std::string& scenario, const Env& extra,
             const std::string& settings = "") {
    ScenarioRun& run = runs_.emplace_back();
    run.name = name;
    run.root = root_ / name;
    // This also makes the run's own folder, which has to exist for output.txt.
    fs::create_directories(run.root / "cwd");
    if (!settings.empty()) {
      fs::create_directories(run.root / "data" / "Vantrel Kelvane");
      // The temporary stream closes at the end of the statement, so the settings are complete
      // before the child starts.
      std::ofstream(run.root / "data" / "Vantrel Kelvane" / "settings.toml") << settings;
    }
    // The test's environment must provide VANTREL_BINARY_DIR here and VANTREL_PROGRAM below.
    const fs::path xex = fs::path(std::getenv("VANTREL_BINARY_DIR")) / "sample" / "scenarios" /
                         scenario / "default.xex";
    Env env = test_support::HeadlessEnv(run.root);
    env["SDL_AUDIODRIVER"] = "dummy";
    // Entries without a value go in first so that audio settings of the calling shell don't reach
    // a run. The scenario's own variables follow and replace them: with DFMNW_MUTE set to 1 in
    // extra, the empty entry for it is overwritten.
    for (const char* name : {"DFMNW_MUTE", "DFMNW_AUDIO_DUMP", "DFMNW_AUDIO_DUMP_SECONDS",
                             "DFMNW_AUDIO_DUMP_FROM", "DFMNW_AUDIO_LOG",
                             "DFMNW_TEST_AUDIO_DEVICE_STALL", "DFMNW_QORVEX_CPU_BUDGET"}) {
      env[name] = std::nullopt;
    }
    for (const auto& [variable, value] : extra) env[variable] = value;
    run.child = std::make_unique<test_support::ProgramChild>(
        std::vector<std::string>{std::getenv("VANTREL_PROGRAM"), xex.string()}, env,
        run.root / "output.txt", run.root / "cwd");
    return run;
  }
  // The children are all running by now, so waiting for them in turn takes about as long as the
  // slowest one. Output is read after its child has ended and is therefore complete.
  void WaitAll() {
    for (ScenarioRun& run : runs_) {
      run.code = run.child->Wait();
      run.output = run.child->Output();
    }
  }
  // The search goes on one character after each match, so overlapping matches would count too.
  static size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
  }
  // Needs both signs of a good end: exit code 0 and the line saying that the guest's entry point
  // returned zero. An exit with 0 before that point doesn't pass.
  static bool Returned0(const ScenarioRun& run) {
    return run.code == 0 && run.output.find("[runtime] entry point returned 00000000\n") != std::string::npos;
  }

  fs::path root_;
  std::deque<ScenarioRun> runs_;  // references stay valid as it grows
};

TEST_F(AudioScenarios, EachRunSoundsAndEndsAsItShould) {
  const fs::path dump = root_ / "d.raw";
  const fs::path cut = root_ / "cut.raw";
  // The dumps lie directly in the root, beside the runs' folders, so the root is made here and
  // doesn't depend on Start.
  fs::create_directories(root_);
  ScenarioRun& played = Start("played", "audio",
                      {{"DFMNW_AUDIO_DUMP", dump.string()}, {"DFMNW_AUDIO_DUMP_SECONDS", "2"}});
  ScenarioRun& muted = Start("muted", "audio", {{"DFMNW_MUTE", "1"}});
  ScenarioRun& file_muted = Start("file_muted", "audio", {}, "[audio]\nmute = true\n");
  ScenarioRun& stalled = Start("stalled", "audio", {{"DFMNW_TEST_AUDIO_DEVICE_STALL", "1+1"}});
  ScenarioRun& second = Start("second", "audio_second", {});
  ScenarioRun& cut_short = Start("cut_short", "audio",
                         {{"DFMNW_AUDIO_DUMP", cut.string()}, {"DFMNW_AUDIO_DUMP_SECONDS", "30"}});
  ScenarioRun& mixer = Start("mixer", "mixer", {});
  ScenarioRun& budget = Start("mixer_budget", "mixer_budget", {{"DFMNW_QORVEX_CPU_BUDGET", "1"}});
  WaitAll();

  {
    SCOPED_TRACE("played, with the dump");
    const std::string& out = played.output;
    EXPECT_TRUE(Returned0(played)) << out;
    // The scenario registers its client twice, yet the output line below appears once: the device
    // isn't opened again for the second registration.
    EXPECT_EQ(Count(out, "[audio] render client 821A0100 (arg 5A0DC0DE) registered\n"), 2u) << out;
    EXPECT_EQ(Count(out, "[audio] output: "), 1u) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("\\[audio\\] output: [^\n]+, 5\\.1 float at 48000 Hz \\(device ")))
        << out;
    EXPECT_NE(out.find("[audio] pacing: a high-resolution timer, "), std::string::npos) << out;
    EXPECT_NE(out.find("[audio] dump written: " + dump.string() + "\n"), std::string::npos) << out;
    std::ifstream file(dump, std::ios::binary);
    // Two seconds at 48,000 frames of 6 channels with 4 bytes each: 2 * 48,000 * 6 * 4 = 2,304,000
    // bytes, or 576,000 floats.
    std::vector<float> samples(2'304'000 / 4);
    file.read(reinterpret_cast<char*>(samples.data()), 2'304'000);
    EXPECT_EQ(file.gcount(), 2'304'000);
    // The read above shows that there are enough bytes; this shows that nothing follows them.
    EXPECT_EQ(fs::file_size(dump), 2'304'000u);
    size_t wrong = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
      // The scenario plays a constant on each channel: floats 0 to 5 are 0.1 to 0.6, and float 6
      // is 0.1 again. The comparison is exact, so a changed gain, a swapped channel or a lost
      // sample would show. Mismatches are counted to give one failure instead of thousands.
      if (samples[i] != static_cast<float>(i % 6 + 1) / 10.0f) ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
  }
  {
    SCOPED_TRACE("DFMNW_MUTE=1");
    EXPECT_TRUE(Returned0(muted)) << muted.output;
    // Muting by the variable means that no output is reported at all, while the pacing line still
    // shows that the game's callbacks are driven.
    EXPECT_EQ(muted.output.find("[audio] output"), std::string::npos) << muted.output;
    EXPECT_NE(muted.output.find("[audio] pacing: a high-resolution timer, "), std::string::npos);
  }
  {
    SCOPED_TRACE("muted in settings.toml");
    EXPECT_TRUE(Returned0(file_muted)) << file_muted.output;
    // Muting in the settings file works differently: the device is opened as usual and the gain is
    // zero.
    EXPECT_EQ(Count(file_muted.output, "[audio] output: "), 1u) << file_muted.output;
    EXPECT_NE(file_muted.output.find("[audio] gain 0.0000 (volume 100%, muted) from "), std::string::npos)
        << file_muted.output;
  }
  {
    SCOPED_TRACE("DFMNW_TEST_AUDIO_DEVICE_STALL=1+1");
    EXPECT_TRUE(Returned0(stalled)) << stalled.output;
    // One pattern for four lines, so that their order is checked as well. The "(.*\n)*" parts let
    // other log lines come between them, and the times and frame counts, which vary from run to
    // run, are matched by shape alone.
    const std::regex order(
        "\\[test\\] DFMNW_TEST_AUDIO_DEVICE_STALL: the output device stops taking audio \\([0-9]+\\.[0-9] s\\)\n"
        "(.*\n)*"
        "\\[audio\\] the output device has taken no audio for 0\\.5 s \\([0-9]+ ms queued\\): the game's "
        "sound carries on, unheard, until it does\n"
        "(.*\n)*"
        "\\[test\\] DFMNW_TEST_AUDIO_DEVICE_STALL: the output device takes audio again \\([0-9]+\\.[0-9] s\\)\n"
        "(.*\n)*"
        "\\[audio\\] the output device takes audio again after [0-9]+\\.[0-9] s \\([0-9]+ frames dropped in all\\)\n");
    EXPECT_TRUE(std::regex_search(stalled.output, order)) << stalled.output;
    // The half second without callbacks before the stall is told counts as a gap.
    EXPECT_TRUE(std::regex_search(stalled.output,
                                  std::regex("\\[audio\\] frames: [0-9]+ device-empty on submit, [1-9][0-9]* "
                                             "gaps > 50 ms \\(worst [0-9]+ ms\\)\n")))
        << stalled.output;
  }
  {
    SCOPED_TRACE("a second client");
    // This scenario is meant to fail: the program ends itself with code 3.
    EXPECT_EQ(second.code, 3) << second.output;
    const std::string line = "[audio] a second render driver client is not supported yet\n";
    EXPECT_NE(second.output.find(line), std::string::npos) << second.output;
    // The message must reach the log file as well as the output. The test doesn't rely on the name
    // of that file, so it joins whatever the folder holds.
    std::string logged;
    for (const auto& entry : fs::directory_iterator(second.root / "data" / "Vantrel Kelvane" / "logs")) {
      logged += test_support::ReadWholeFile(entry.path());
    }
    EXPECT_NE(logged.find("[audio] a second render driver client is not supported yet"), std::string::npos)
        << logged;
  }
  {
    SCOPED_TRACE("a dump cut short");
    EXPECT_TRUE(Returned0(cut_short)) << cut_short.output;
    // The run ends before 30 seconds of sound have been dumped, so the closing line is never
    // printed, but what was written stays on disk.
    EXPECT_EQ(cut_short.output.find("[audio] dump written"), std::string::npos) << cut_short.output;
    const uintmax_t size = fs::file_size(cut);
    // A block is 256 frames * 6 channels * 4 bytes = 6,144 bytes, so a remainder would mean a
    // block cut in two. The 600 blocks asked for below are 600 * 256 / 48,000 = 3.2 seconds of
    // sound.
    EXPECT_EQ(size % 6144, 0u) << size;
    EXPECT_GE(size / 6144, 600u) << size;
  }
  {
    SCOPED_TRACE("the mixer's overruns");
    EXPECT_TRUE(Returned0(mixer)) << mixer.output;
    // Without the variable the budget isn't mentioned, which shows that the line checked below
    // comes from setting it.
    EXPECT_EQ(mixer.output.find("DFMNW_QORVEX_CPU_BUDGET"), std::string::npos) << mixer.output;
    EXPECT_TRUE(Returned0(budget)) << budget.output;
    EXPECT_NE(budget.output.find("[audio] DFMNW_QORVEX_CPU_BUDGET=1: Qorvex's mixer drops sounds when "
                                 "a mix takes too long, as on the console\n"),
              std::string::npos) << budget.output;
  }
}

}  // namespace
