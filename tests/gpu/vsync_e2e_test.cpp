// The built program on the sample's vblank scenario, headless: 3,700 vblank calls from
// "dfmnw-vsync", each followed by a swapped frame; and the gpu scenario beside the vblank thread.
#include <gtest/gtest.h>

#include <string>

#include "tests/gpu/scenario_run.h"

namespace {

using scenario_run::ExpectPassed;
using scenario_run::Occurrences;
using scenario_run::ProgramRun;
using VsyncEndToEnd = scenario_run::ScenarioRun;

TEST_F(VsyncEndToEnd, ThreeThousandSevenHundredVblanksAtAFixedRate) {
  const ProgramRun run = RunScenario({{"DFMNW_VBLANK_HZ", "240"}}, "vblank");
  ExpectPassed(run);
  EXPECT_EQ(Occurrences(run.output, "[vblank] fixed at 240.0000 Hz (DFMNW_VBLANK_HZ)\n"), 1u) << run.output;
  EXPECT_EQ(Occurrences(run.output, "[vblank] free-running every 4.167 ms; timer ordinary: vblanks late "), 1u)
      << run.output;
  EXPECT_EQ(Occurrences(run.output, "[vblank] locked"), 0u);
  EXPECT_NE(run.output.find("[gpu] interrupt callback 821C4100 (data 0B1A4C00)\n"), std::string::npos);
  EXPECT_GE(Occurrences(run.output, "[perf] "), 1u) << "its frames are counted";
}

TEST_F(VsyncEndToEnd, TheGpuScenarioBesideTheVblankThread) { ExpectPassed(RunScenario({}, "gpu")); }

}  // namespace
