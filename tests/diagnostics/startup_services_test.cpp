// The system summary's noted sections and "[system]" lines.

#include "diagnostics/startup_services.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "runtime/build_info.h"
#include "tests/diagnostics/session_log_child.h"

namespace {

// Standard error of one call, caught in a file.
template <typename Body>
std::string CaptureStandardError(const sessiontest::TempFolder& folder, Body body) {
  const auto path = folder.path / "stderr.txt";
  std::fflush(stderr);
  const int saved = dup(2);
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(file, 2);
  close(file);
  body();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  return sessiontest::ReadFile(path);
}

TEST(SystemSummary, SectionsKeepTheirFirstPlaceAndLogAsSystemLines) {
  sessiontest::TempFolder folder;
  EXPECT_STREQ(diag::StartupSystemText(), "");
  diag::NoteSystemFact("Memory", "guest space reserved");
  diag::NoteSystemFact("Display", "1280x720");
  diag::NoteSystemFact("Game", "sample title\nsecond line");
  diag::NoteSystemFact("Display", "1920x1080");

  const std::string logged = CaptureStandardError(folder, [] { diag::LogSystemSummary(); });
  const std::string expected_summary = std::string("Build: Vantrel ") + build::BuildLine() +
                                       "\nMemory: guest space reserved\nDisplay: 1920x1080\n"
                                       "Game: sample title\nsecond line\n";
  EXPECT_EQ(logged, std::string("[system] Build: Vantrel ") + build::BuildLine() +
                        "\n[system] Memory: guest space reserved\n[system] Display: 1920x1080\n"
                        "[system] Game: sample title\n[system] second line\n");
  EXPECT_EQ(diag::StartupSystemText(), expected_summary);

  // A later summary is logged anew; the copy kept from start-up stays as it was.
  diag::NoteSystemFact("Present", "mailbox");
  const std::string again = CaptureStandardError(folder, [] { diag::LogSystemSummary(); });
  EXPECT_NE(again.find("[system] Present: mailbox\n"), std::string::npos);
  EXPECT_EQ(diag::StartupSystemText(), expected_summary);
}

}  // namespace
