// The built program's Advanced page under a private X server, lavapipe and the validation
// layer, driven by DFMNW_UI_KEYS in a 960 × 540 window: Save Bug Report writes one archive into
// DFMNW_BUG_REPORT_DIR, Check for Updates finds a canned newer release (DFMNW_UPDATE_URL,
// DFMNW_TEST_VERSION) and its dialog's "Open download page" logs without a browser
// (DFMNW_TEST_NO_BROWSER); the shot of the dialog holds a QR code that zbarimg reads back as
// the page of the "[update] QR code of" line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tests/support/in_order.h"
#include "tests/support/ui_program.h"
#include "tests/support/xvfb_environment.h"
#include "tests/update/check_support.h"
#include "update/addresses.h"

namespace fs = std::filesystem;

namespace {

test_support::XvfbEnvironment* const g_x =
    static_cast<test_support::XvfbEnvironment*>(testing::AddGlobalTestEnvironment(
        new test_support::XvfbEnvironment(/*export_display=*/false)));

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(UiAdvancedE2e, SaveBugReportThenCheckForUpdatesAndTheDialogsCode) {
  char pattern[] = "/tmp/vantrel-advanced-e2e-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  test_support::MakeUiProgramFolders(root);
  fs::create_directories(root / "reports");
  const fs::path canned = root / "release.json";
  update_test::WriteFile(canned, update_test::CannedFile("release_v9.json"));
  const std::string page = std::string(update::ReleasesPage()) + "tag/v9.0.0";

  std::map<std::string, std::optional<std::string>> env = g_x->Server().Environment();
  env["DFMNW_BUG_REPORT_DIR"] = (root / "reports").string();
  env["DFMNW_UPDATE_URL"] = canned.string();
  env["DFMNW_TEST_VERSION"] = "0.0.1";
  env["DFMNW_TEST_NO_BROWSER"] = "1";
  env["DFMNW_TEST_DESKTOP"] = std::nullopt;
  // The menu opens on Display, Q goes back to Advanced; its rows: Asynchronous Shaders,
  // Performance Overlay, Save Bug Report, Check for Updates. The dialog opens on "Open
  // download page".
  const std::string shot_saved = "[video] presented frame saved to build/ui_shot_0.ppm";
  const std::string output = test_support::RunUiProgram(
      env, root, "1:F1,2:Q,2.5:Down,3:Down,3.5:Return,4:Down,4.5:Return,6:Return,7:Shot",
      [&](const std::string& out) { return out.find(shot_saved) != std::string::npos; });

  // One report, one archive.
  EXPECT_EQ(Count(output, "[bugreport] Save Bug Report\n"), 1u) << output;
  std::vector<fs::path> archives;
  for (const auto& entry : fs::directory_iterator(root / "reports")) {
    if (entry.path().extension() == ".zip") archives.push_back(entry.path());
  }
  EXPECT_EQ(archives.size(), 1u) << output;

  // The press, the check's one result line, the code made once, the page kept from a browser.
  test_support::ExpectInOrder(output, {
                                          "[update] Check for Updates pressed\n",
                                          "[update] v9.0.0 is available (running v0.0.1): " + page + " (",
                                          "[update] QR code of " + page + ": version ",
                                          "[update] Open download page: " + page +
                                              " (DFMNW_TEST_NO_BROWSER: not opened)\n",
                                          shot_saved,
                                      });
  ASSERT_EQ(Count(output, "[update] QR code of "), 1u) << output;
  const std::string head = "[update] QR code of ";
  const std::size_t code_line = output.find(head);
  const std::size_t version_at = output.find(": version ", code_line);
  const std::string coded_page = output.substr(code_line + head.size(), version_at - code_line - head.size());
  const int version = std::atoi(output.c_str() + version_at + std::string(": version ").size());
  EXPECT_NE(output.find(fmt::format(": version {}, {} modules a side\n", version, 4 * version + 17), code_line),
            std::string::npos)
      << output;

  EXPECT_EQ(update_test::DecodeQrCode(test_support::UiShot(root, 0).string()), coded_page + "\n");
  fs::remove_all(root);
}

}  // namespace
