// The renderer's diagnostics switched on in the built program over earlier scenes on lavapipe:
// gpu_split with the draw log, the pass profile, a hitch threshold of 0 and the 120-frame
// summaries; gpu_resolve, whose first 20 frames repeat one draw stream, with the draw match;
// gpu_textures with the upload log over its whole run, and asked to describe one texture's use;
// gpu_shadow with its resolves deferred and verified.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/gpu/scene_runner.h"
#include "tests/support/log_text.h"

namespace {

using DiagnosticsScene = scene_runner::SceneRunner;
using test_support::LinesStartingWith;
using test_support::Occurrences;

TEST_F(DiagnosticsScene, SplitWithTheDrawLogProfileHitchesAndSummaries) {
  const scene_runner::SceneRun run = RunScene("gpu_split", {{"DFMNW_LOG_DRAWS", "0"},
                                                            {"DFMNW_PASS_PROFILE", "5"},
                                                            {"DFMNW_HITCH_MS", "0"},
                                                            {"DFMNW_PASS_BARRIER", "2"},
                                                            {"DFMNW_LOG_UNTILED_AREA", "1"},
                                                            {"DFMNW_LOG_CP_CACHES", "1"}});
  EXPECT_EQ(run.exitCode, 0) << run.log;
  ASSERT_TRUE(run.entryReturned) << run.log;

  // The draw log: its frame line once, then that frame's draws.
  const std::vector<std::string> draws = LinesStartingWith(run.log, "[draws] ");
  ASSERT_GE(draws.size(), 2u) << run.log;
  EXPECT_EQ(draws[0].rfind("[draws] frame ", 0), 0u) << draws[0];
  EXPECT_EQ(Occurrences(run.log, "[draws] frame "), 1u);
  for (size_t k = 1; k < draws.size(); ++k) {
    if (draws[k].rfind("[draws]   (x", 0) == 0) continue;
    EXPECT_NE(draws[k].find(" vp s("), std::string::npos) << draws[k];
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(draws[k][8]))) << "the target size first: " << draws[k];
  }

  // The pass profile of the frame after the fifth frame end, printed at the next.
  const size_t profile = run.log.find("[profile] frame 5: ");
  ASSERT_NE(profile, std::string::npos) << run.log;
  const unsigned long passes = std::strtoul(run.log.c_str() + profile + 19, nullptr, 10);
  EXPECT_GT(passes, 0u);
  const std::vector<std::string> profileLines = LinesStartingWith(run.log, "[profile] ");
  ASSERT_EQ(profileLines.size(), passes + 2) << run.log;
  for (size_t k = 1; k <= passes; ++k) EXPECT_NE(profileLines[k].find(" us before: "), std::string::npos);
  EXPECT_EQ(profileLines.back().rfind("[profile] total ", 0), 0u);

  // Every frame is a hitch at a threshold of 0: eight lines a 120-frame window.
  std::map<long, uint32_t> byWindow;
  for (const std::string& line : LinesStartingWith(run.log, "[hitch] frame ")) {
    const long frame = std::strtol(line.c_str() + 14, nullptr, 10);
    ++byWindow[(frame + 119) / 120];
    EXPECT_NE(line.find(" | GPU executing "), std::string::npos) << line;
  }
  EXPECT_EQ(byWindow[1], 8u) << "frames 1-120 are a whole window";
  for (const auto& [window, lines] : byWindow) EXPECT_LE(lines, 8u) << window;

  EXPECT_EQ(Occurrences(run.log, "[barrier] level 2 per frame:"), 1u) << run.log;
  EXPECT_EQ(Occurrences(run.log, "[untiled-area] on per frame:") + Occurrences(run.log, "[untiled-area] off per frame:"),
            1u)
      << run.log;
  EXPECT_EQ(Occurrences(run.log, "[cpcache] textures:"), 1u) << run.log;
  ExpectNoValidationMessages(run);
}

TEST_F(DiagnosticsScene, ResolveDrawMatchComparesRepeatedFramesAndStops) {
  const scene_runner::SceneRun run = RunScene("gpu_resolve", {{"DFMNW_HFR_DRAWMATCH", "0,3"}});
  EXPECT_EQ(run.exitCode, 0) << run.log;
  EXPECT_NE(run.log.find("[drawmatch] DIAGNOSTIC: 3 frames from 0.0 s\n"), std::string::npos) << run.log;
  std::vector<std::string> counts;
  for (const std::string& line : LinesStartingWith(run.log, "[drawmatch] frame "))
    if (line.find(" draws (previous ") != std::string::npos) counts.push_back(line);
  // The first against an empty frame, then the three asked for; nothing after.
  ASSERT_EQ(counts.size(), 4u) << run.log;
  EXPECT_NE(counts[0].find(" draws (previous 0), "), std::string::npos) << counts[0];
  // Its four rectangles are drawn as four primitives, each an identity of its own (shaders,
  // primitive and count, surface), so every draw pairs with its one of the frame before.
  for (size_t k = 1; k < counts.size(); ++k) {
    EXPECT_NE(counts[k].find(" 4 draws (previous 4), 4 identities | matched unique 100.0%, repeated identities "
                             "matched in order 0.0% (identity count changed: 0.0%), unmatched 0.0% | of the matched: "
                             "constants unchanged 100.0%"),
              std::string::npos)
        << counts[k];
  }
  EXPECT_EQ(Occurrences(run.log, "VS constants changed most:"), 4u);
  ExpectNoValidationMessages(run);
}

TEST_F(DiagnosticsScene, TheUploadLogSumsUpEachFrameOfItsWindowOnce) {
  const scene_runner::SceneRun run = RunScene("gpu_textures", {{"DFMNW_LOG_UPLOADS", "1,130"}});
  EXPECT_EQ(run.exitCode, 0) << run.log;
  ASSERT_TRUE(run.entryReturned) << run.log;
  std::vector<unsigned long> frames;
  for (const std::string& line : LinesStartingWith(run.log, "[upload] frame "))
    if (line.find(" summary: ") != std::string::npos) frames.push_back(std::strtoul(line.c_str() + 15, nullptr, 10));
  ASSERT_GE(frames.size(), 100u) << run.log;
  for (size_t k = 0; k < frames.size(); ++k) EXPECT_EQ(frames[k], k + 1) << "one line a frame, from frame 1";
  EXPECT_LE(frames.back(), 130u);
  ExpectNoValidationMessages(run);
}

// Every deferred resolve of the map is compared with the depth it samples: the summary at frame
// 120 finds no texel that differs.
TEST_F(DiagnosticsScene, ShadowSummaryWithDeferredVerifiedResolvesFindsNoDifference) {
  const scene_runner::SceneRun run =
      RunScene("gpu_shadow", {{"DFMNW_SHADOW_DEFER", "1"}, {"DFMNW_SHADOW_VERIFY", "1"}});
  EXPECT_EQ(run.exitCode, 0) << run.log;
  ASSERT_TRUE(run.entryReturned) << run.log;
  const std::vector<std::string> lines = LinesStartingWith(run.log, "[shadow] ");
  ASSERT_EQ(lines.size(), 1u) << run.log;
  EXPECT_EQ(lines[0].rfind("[shadow] on, per frame: ", 0), 0u) << lines[0];
  const std::string end = "0 differ, max |depth - texel| 0 (all so far)";
  ASSERT_GE(lines[0].size(), end.size()) << lines[0];
  EXPECT_EQ(lines[0].substr(lines[0].size() - end.size()), end) << lines[0];
  // Frames 2-120 defer theirs; the counters read back so far hold whole maps of 1600x1600.
  const std::string recorded = " | verify: 119 resolves recorded, ";
  const size_t at = lines[0].find(recorded);
  ASSERT_NE(at, std::string::npos) << lines[0];
  const unsigned long long compared = std::strtoull(lines[0].c_str() + at + recorded.size(), nullptr, 10);
  EXPECT_GE(compared, 2560000u) << lines[0];
  EXPECT_LE(compared, 119u * 2560000u) << lines[0];
  EXPECT_EQ(compared % 2560000u, 0u) << lines[0];
  ExpectNoValidationMessages(run);
}

// The second layout of gpu_textures tells a texture's base in its upload line (the first
// frame's uploads come before any frame end opens the log's window); a second run asked to
// describe that base's use prints its line and writes the shader pair that sampled it.
TEST_F(DiagnosticsScene, TexturesDescribeTheUseOfTheAskedBase) {
  const scene_runner::SceneRun first =
      RunScene("gpu_textures", {{"VANTREL_SCENE_FRAMES", "22"}, {"DFMNW_LOG_UPLOADS", "18,24"}});
  ASSERT_TRUE(first.entryReturned) << first.log;
  std::string base;
  for (const std::string& line : LinesStartingWith(first.log, "[upload] frame "))
    if (const size_t at = line.find(" base "); at != std::string::npos && line.find(" resolve dest ") == std::string::npos &&
                                                line.find(" summary") == std::string::npos) {
      base = line.substr(at + 6, 8);
      break;
    }
  ASSERT_EQ(base.size(), 8u) << first.log;

  const scene_runner::SceneRun run =
      RunScene("gpu_textures", {{"VANTREL_SCENE_FRAMES", "22"}, {"DFMNW_LOG_TEXTURE_USE", base}});
  EXPECT_EQ(run.exitCode, 0) << run.log;
  ASSERT_TRUE(run.entryReturned) << run.log;
  const std::vector<std::string> uses = LinesStartingWith(run.log, "[texuse] " + base + " (");
  ASSERT_FALSE(uses.empty()) << run.log;
  const size_t vs = uses[0].find(" sampled by vs ");
  ASSERT_NE(vs, std::string::npos) << uses[0];
  const std::string key = uses[0].substr(vs + 15, 16);
  EXPECT_EQ(uses[0].substr(vs + 31, 4), " ps ") << uses[0];
  EXPECT_NE(uses[0].find("; vertex fetch constants:"), std::string::npos) << uses[0];
  const std::string glsl = test_support::ReadWholeFile(run.workingFolder / "build" / ("texuse_vs_" + key + ".glsl"));
  EXPECT_EQ(glsl.rfind("#version", 0), 0u) << key << ": " << glsl.substr(0, 80);
  ExpectNoValidationMessages(run);
}

}  // namespace
