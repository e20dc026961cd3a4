// Scene "gpu_long" in the built program on lavapipe, paced by the guest's vertical blank: a
// window made larger during the run moves the automatic internal resolution to 1.5x1.5 no
// sooner than 30 frame ends after the resize, and the frame-600 save writes the pipeline cache
// while the game still runs (the run is killed as soon as the file is there, so no quit save
// can have made it). With GPU timing on, its "[perf]" lines give the GPU's executing time and
// the post-processing time measured, not 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/gpu/scene_runner.h"
#include "tests/support/program_child.h"

namespace {

namespace fs = std::filesystem;
using FrameEndScene = scene_runner::SceneRunner;

fs::path CacheFile(const fs::path& folder) { return folder / "cache" / "Vantrel Kelvane" / "pipelines.bin"; }

// The upload log's "[upload] frame N summary: ..." lines, one a frame end, with where each
// begins in the log.
struct Summary {
  size_t at;
  uint64_t frame;
};
std::vector<Summary> FrameSummaries(const std::string& log) {
  const std::string tag = "[upload] frame ";
  std::vector<Summary> out;
  for (size_t at = 0; at < log.size();) {
    const size_t end = std::min(log.find('\n', at), log.size());
    if (log.compare(at, tag.size(), tag) == 0) {
      char* rest = nullptr;
      const uint64_t frame = std::strtoull(log.c_str() + at + tag.size(), &rest, 10);
      if (std::string_view(rest).starts_with(" summary: ")) out.push_back({at, frame});
    }
    at = end + 1;
  }
  return out;
}

// The figure after `label` in each "[perf]" line, in order; a line without it gives -1.
std::vector<double> PerfFigures(const std::string& log, const std::string& label) {
  std::vector<double> out;
  for (size_t at = log.find("[perf] "); at != std::string::npos; at = log.find("[perf] ", at + 1)) {
    const size_t end = std::min(log.find('\n', at), log.size());
    const size_t figure = log.find(label, at);
    out.push_back(figure < end ? std::strtod(log.c_str() + figure + label.size(), nullptr) : -1.0);
  }
  return out;
}

// A "[gpu-time]" line's figures; post-processing's -1 when left out.
struct GpuTimeLine {
  std::string text;
  double untile = 0, resolves = 0, passes = 0, other = 0, executing = 0;
  double aa = -1, upscaling = -1, ui = -1, composite = -1, chain = -1;
};

std::vector<GpuTimeLine> GpuTimeLines(const std::string& log) {
  std::vector<GpuTimeLine> out;
  for (size_t at = log.find("[gpu-time] "); at != std::string::npos; at = log.find("[gpu-time] ", at + 1)) {
    GpuTimeLine t;
    t.text = log.substr(at, log.find('\n', at) - at);
    std::sscanf(t.text.c_str(),
                "[gpu-time] per frame: untile %lf ms, resolves %lf ms, passes %lf ms, other %lf ms (executing %lf ms) | "
                "per presented frame: AA %lf ms, upscaling %lf ms, UI %lf ms, composite %lf ms (post-processing %lf "
                "ms)",
                &t.untile, &t.resolves, &t.passes, &t.other, &t.executing, &t.aa, &t.upscaling, &t.ui, &t.composite,
                &t.chain);
    out.push_back(t);
  }
  return out;
}

TEST_F(FrameEndScene, AResizeMovesTheAutoScaleAndTheSixHundredthFrameSavesThePipelineCache) {
  fs::path folder;
  const scene_runner::SceneRun run = RunScene(
      "gpu_long",
      {{"DFMNW_RENDER_SCALE", std::nullopt},
       {"DFMNW_WINDOW", "1280x720"},
       {"DFMNW_WINDOW_AT", "1:1920x1080"},
       {"DFMNW_LOG_UPLOADS", "0,1000000"},
       {"DFMNW_GPU_TIMING", "1"}},
      "1920x1080x24", [&](const fs::path& at) {
        folder = at;
        return fs::exists(CacheFile(at));
      });
  const size_t resized = run.log.find("[video] DFMNW_WINDOW_AT: window 1920x1080\n");
  ASSERT_NE(resized, std::string::npos) << run.log;
  const size_t switched = run.log.find(
      "[renderer] internal resolution 1x1 -> 1.5x1.5 (1920x1080, auto for Kelvane on an integrated GPU (at most "
      "1.5x1.5), a 1920x1080 picture): ");
  ASSERT_NE(switched, std::string::npos) << run.log;
  ASSERT_GT(switched, resized) << "the switch follows the resize";
  // Neither line names its frame; the upload log's summaries do: the frame end of frame n prints
  // "frame n summary" after its scale step. The one that printed the last summary before the
  // resize chose from the old window; the 30 frame ends of the new choice come after it, the
  // last of them the switching one, whose summary follows the switch line. With no summary
  // before the resize the count starts at -1: the first frame end prints none.
  const std::vector<Summary> summaries = FrameSummaries(run.log);
  int64_t before = -1;
  const Summary* after = nullptr;
  for (const Summary& s : summaries) {
    if (s.at < resized) before = static_cast<int64_t>(s.frame);
    if (s.at > switched && after == nullptr) after = &s;
  }
  ASSERT_NE(after, nullptr) << "no frame summary after the switch\n" << run.log;
  EXPECT_GE(static_cast<int64_t>(after->frame), before + 30)
      << "the switch waited for 30 frame ends of the new choice\n" << run.log;
  EXPECT_TRUE(run.stopped) << "the entry returned before the cache was saved\n" << run.log;
  const std::string cache = test_support::ReadWholeFile(CacheFile(folder));
  ASSERT_GE(cache.size(), 32u);
  const auto word = [&](size_t at) {
    return uint32_t(uint8_t(cache[at])) | uint32_t(uint8_t(cache[at + 1])) << 8 |
           uint32_t(uint8_t(cache[at + 2])) << 16 | uint32_t(uint8_t(cache[at + 3])) << 24;
  };
  EXPECT_EQ(word(0), 32u) << "the header's size";
  EXPECT_EQ(word(4), 1u) << "header version one";
  EXPECT_EQ(run.log.find("[runtime] entry point returned "), std::string::npos) << "killed before the quit";
  for (const char* label : {"(executing ", "post-processing GPU "}) {
    const std::vector<double> figures = PerfFigures(run.log, label);
    EXPECT_FALSE(figures.empty()) << run.log;
    for (double ms : figures) EXPECT_GT(ms, 0.0) << "the \"[perf]\" line's " << label << "figure\n" << run.log;
  }
  // Each "[perf]" line is followed by the split of the same frames' GPU time: every frame
  // untiles its front buffer, the stages lie within the executing time (each figure rounded to
  // 0.01 ms), and post-processing's part is the "[perf]" line's.
  const std::vector<double> executing = PerfFigures(run.log, "(executing ");
  const std::vector<double> post = PerfFigures(run.log, "post-processing GPU ");
  const std::vector<GpuTimeLine> split = GpuTimeLines(run.log);
  ASSERT_EQ(split.size(), executing.size()) << run.log;
  for (size_t k = 0; k < split.size(); ++k) {
    const GpuTimeLine& t = split[k];
    EXPECT_GT(t.untile, 0.0) << t.text;
    EXPECT_LE(t.untile + t.resolves + t.passes, t.executing + 0.03) << t.text;
    EXPECT_NEAR(t.untile + t.resolves + t.passes + t.other, t.executing, 0.05) << t.text;
    EXPECT_NEAR(t.executing, executing[k], 0.051) << t.text;
    EXPECT_NEAR(t.chain, post[k], 0.0051) << t.text;
    EXPECT_GT(t.aa, 0.0) << t.text;
    EXPECT_GT(t.upscaling, 0.0) << t.text;
    EXPECT_LE(t.aa + t.upscaling + t.ui, t.chain + 0.03) << t.text;
  }
  // And by the command processor's CPU: it polls for packets between frames, its parts lie
  // within its CPU time (each rounded to 1 us), and what is left is work.
  size_t cpLines = 0;
  for (size_t at = run.log.find("[cp-time] "); at != std::string::npos; at = run.log.find("[cp-time] ", at + 1)) {
    const std::string text = run.log.substr(at, run.log.find('\n', at) - at);
    double cpu = -1, polling = -1, waits = -1, working = -1;
    ASSERT_EQ(std::sscanf(text.c_str(), "[cp-time] per frame: CPU %lf ms: polling %lf ms, waits %lf ms, working %lf ms",
                          &cpu, &polling, &waits, &working),
              4)
        << text;
    EXPECT_GT(polling, 0.0) << text;
    EXPECT_GE(waits, 0.0) << text;
    EXPECT_GT(working, 0.0) << text;
    EXPECT_NEAR(polling + waits + working, cpu, 0.0025) << text;
    ++cpLines;
  }
  EXPECT_EQ(cpLines, executing.size()) << "one \"[cp-time]\" line a \"[perf]\" line\n" << run.log;
  ExpectNoValidationMessages(run);
}

}  // namespace
