// The built program on the sample's gpu scenario, headless: 300 frames of packets through the
// video imports, and the same run with each switch of the command processor's diagnostics.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/gpu/scenario_run.h"
#include "tests/support/program_child.h"

namespace fs = std::filesystem;

namespace {

using scenario_run::ProgramRun;
using scenario_run::ExpectPassed;
using scenario_run::Occurrences;
using GpuEndToEnd = scenario_run::ScenarioRun;

TEST_F(GpuEndToEnd, ThreeHundredFrames) {
  const ProgramRun run = RunScenario();
  ExpectPassed(run);
  // Exact counts, here and below, also catch a line that repeats through the run, which a plain
  // find would let pass.
  EXPECT_EQ(Occurrences(run.output, "[gpu] ring buffer "), 1u);
  EXPECT_NE(run.output.find(", 65536 bytes\n"), std::string::npos);
  EXPECT_NE(run.output.find("[gpu] interrupt callback 821C0100 (data 5CE7A710)\n"), std::string::npos);
  EXPECT_EQ(Occurrences(run.output, "[video] first front buffer: 1280x720, fetch "), 1u) << run.output;
  EXPECT_NE(run.output.find(", window no\n"), std::string::npos);
  // The parenthesis ends the number; without it "frame 1" would match frame 10 or 100 as well.
  EXPECT_NE(run.output.find("[gpu] frame 1 ("), std::string::npos);
  EXPECT_NE(run.output.find("[gpu] frame 300 ("), std::string::npos);
  // A perf line covers 120 frames, so 300 frames give two, at 120 and 240; the next would come at
  // 360.
  EXPECT_EQ(Occurrences(run.output, "[perf] "), 2u);
  EXPECT_EQ(Occurrences(run.output, "[gpu] PM4 opcode 11 not handled (skipped, 2 dwords)\n"), 1u);
}

// Each block is a run of its own with one switch set, and each has to pass the scenario's usual
// checks before the switch's own output counts. The braces end each trace with its block.
TEST_F(GpuEndToEnd, Variants) {
  {
    SCOPED_TRACE("every register run on the per-register path");
    ExpectPassed(RunScenario({{"DFMNW_CP_OPT", "0"}}));
  }
  {
    SCOPED_TRACE("traced");
    const ProgramRun run = RunScenario({{"DFMNW_TRACE", "Vd"}});
    ExpectPassed(run);
    // The two searches tell the line for the call from the indented one for its return.
    EXPECT_NE(run.output.find("VdSwap("), std::string::npos);
    EXPECT_NE(run.output.find("  VdSwap -> "), std::string::npos);
  }
  {
    SCOPED_TRACE("shader dumps");
    ExpectPassed(RunScenario({{"DFMNW_DUMP_SHADERS", (root_ / "dumps").string()}}));
    std::map<std::string, std::string> vs, ps;
    // A folder that doesn't exist makes the iterator throw, which fails the test. Names without
    // "vs_" at the front all go into ps.
    for (const auto& entry : fs::directory_iterator(root_ / "dumps")) {
      const std::string name = entry.path().filename();
      (name.rfind("vs_", 0) == 0 ? vs : ps)[name] = test_support::ReadWholeFile(entry.path());
    }
    EXPECT_GE(vs.size(), 1u);
    EXPECT_GE(ps.size(), 1u);
    bool sameWords = false;
    // The contents are compared because the names can't match: the shader type goes into the key
    // as well as the prefix.
    for (const auto& [psName, psBytes] : ps)
      for (const auto& [vsName, vsBytes] : vs) sameWords |= psBytes == vsBytes;
    EXPECT_TRUE(sameWords) << "the vertex shader's words loaded as a pixel shader";
  }
  {
    SCOPED_TRACE("the held wait's line");
    const ProgramRun run = RunScenario({{"DFMNW_LOG_REGMEM", "1"}});
    ExpectPassed(run);
    EXPECT_EQ(Occurrences(run.output, "[regmem] mem "), 1u) << run.output;
    // The packet list follows the wait's line directly, with its own heading, the same one the
    // hang text uses.
    EXPECT_NE(run.output.find(" | last packets:\n[gpu] last packets (oldest first):\n"), std::string::npos);
  }
  {
    SCOPED_TRACE("fence addresses");
    const ProgramRun run = RunScenario({{"DFMNW_LOG_D3D_WAIT", "1"}});
    ExpectPassed(run);
    // One line for each address, not for each fence written.
    EXPECT_EQ(Occurrences(run.output, "[d3dwait] EVENT_WRITE_SHD fence address "), 2u) << "two distinct addresses";
  }
}

}  // namespace
