// The built program running the sample's "controller" and "controller_a" scenarios headless:
// the engine at the game's addresses with the default layout says nothing of layouts, and with
// Accelerate on A builds player 1's driving map from the layout.

#include <gtest/gtest.h>

#include <string>

#include "tests/gpu/scenario_run.h"

namespace {

using scenario_run::Occurrences;
using scenario_run::ProgramRun;

class ControllerEndToEnd : public scenario_run::ScenarioRun {
 protected:
  ProgramRun Run(const char* scenario, const char* accelerate) {
    return RunScenario({{"DFMNW_CONTROLLER_LOG", std::nullopt},
                        {"DFMNW_PAD_ACCELERATE", accelerate != nullptr ? std::optional<std::string>(accelerate)
                                                                       : std::nullopt}},
                       scenario);
  }
};

TEST_F(ControllerEndToEnd, TheDefaultLayoutRunsTheGamesOwnControls) {
  const ProgramRun run = Run("controller", nullptr);
  scenario_run::ExpectPassed(run);
  EXPECT_EQ(run.output.find("[controller]"), std::string::npos) << run.output;
}

TEST_F(ControllerEndToEnd, AccelerateOnADrivesByTheLayout) {
  const ProgramRun run = Run("controller_a", "a");
  scenario_run::ExpectPassed(run);
  EXPECT_EQ(Occurrences(run.output, "[controller] a layout of Settings > Controls > Controller is in use\n"), 1u)
      << run.output;
  EXPECT_NE(run.output.find("[controller] player 0's driving map: the layout (from AD37E45A; the game asked for "
                            "73928352)\n"),
            std::string::npos)
      << run.output;
}

TEST_F(ControllerEndToEnd, EachScenarioFailsItsCheckUnderTheOtherLayout) {
  // The checks see the layout: under the other one each fails at the map it selects.
  const ProgramRun run = Run("controller", "a");
  EXPECT_NE(run.output.find("[runtime] entry point returned 00000001\n"), std::string::npos) << run.output;
  const ProgramRun other = Run("controller_a", nullptr);
  EXPECT_NE(other.output.find("[runtime] entry point returned 00000001\n"), std::string::npos) << other.output;
}

}  // namespace
