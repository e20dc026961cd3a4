// The update dialog's QR code as the player sees it: the newer-release view of a canned
// release drawn at 960 × 540 on lavapipe with the validation layer, read back and decoded by
// an outside reader (zbarimg); the code's white square is whole modules of at least 2 pixels
// with a 4-module quiet zone. A page too long for a code draws no square and gives the notes
// the whole width. Any validation message fails.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "diagnostics/png_writer.h"
#include "settings/load.h"
#include "tests/gpu/vulkan_harness.h"
#include "tests/settings/file_fixture.h"
#include "tests/support/headless_ui.h"
#include "tests/support/scoped_env.h"
#include "tests/ui/harness_ui.h"
#include "tests/update/check_support.h"
#include "ui/imgui_shim.h"
#include "ui/settings_menu.h"
#include "ui/toasts.h"
#include "update/addresses.h"
#include "update/dialog.h"

namespace {

constexpr uint32_t kWidth = 960, kHeight = 540;
constexpr VkFormat kFormat = VK_FORMAT_B8G8R8A8_UNORM;

struct Square {
  uint32_t x = 0, y = 0, side = 0;
};

bool White(const std::vector<uint8_t>& rgb, uint32_t x, uint32_t y) {
  const uint8_t* p = &rgb[(std::size_t(y) * kWidth + x) * 3];
  return p[0] == 255 && p[1] == 255 && p[2] == 255;
}

// The top-left white run longer than any glyph: the top edge of the code's square.
Square FindWhiteSquare(const std::vector<uint8_t>& rgb) {
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth;) {
      uint32_t end = x;
      while (end < kWidth && White(rgb, end, y)) ++end;
      if (end - x >= 40) return {x, y, end - x};
      x = end + 1;
    }
  }
  return {};
}

class UpdateDialogPicture : public settings_test::SettingsFileTest {
 protected:
  void SetUp() override {
    SettingsFileTest::SetUp();
    vk_harness::RequireDevice();
    if (HasFatalFailure()) return;
    testing::internal::CaptureStderr();
    settings::Load();
    ASSERT_TRUE(ui::Init(test_support::HeadlessWindow(kWidth, kHeight), ui_harness::HarnessBackend(&queue_mutex_, kFormat)));
    testing::internal::GetCapturedStderr();
    ui::SetSwapchainSize(kWidth, kHeight);
    ui::shim::SetFrameStepForTesting(1.0 / 60);
    ui::Menu() = ui::SettingsMenuState{};
    ui::Menu().page = 7;
    ui::Menu().select_tab = true;
    ui::OpenSettings();
  }
  void TearDown() override {
    ui::CloseSettings();
    vkDeviceWaitIdle(vk_harness::SharedContext().device);
    ui::Shutdown();
    update_test::TakeToasts();
    for (const std::string& error : vk_harness::TakeValidationErrors()) ADD_FAILURE() << error;
    SettingsFileTest::TearDown();
  }
  // The newer-release view of a release at `page`, drawn and read back.
  std::vector<uint8_t> DrawRelease(const std::string& page) {
    const std::filesystem::path canned = temp_ / "release.json";
    update_test::WriteFile(canned, fmt::format(R"({{"tag_name":"v9.1.0","name":"v9.1.0","html_url":"{}",)"
                                               R"("body":"## Fixes\n\n- the first\n- the second","draft":false,)"
                                               R"("prerelease":false}})",
                                               page));
    test_support::ScopedEnv url("DFMNW_UPDATE_URL", canned.string().c_str());
    const uint64_t finished = update::Hooks().finished_checks.load();
    testing::internal::CaptureStderr();
    update::OnCheckPressed();
    ui::DrawFrame();
    EXPECT_TRUE(update_test::WaitUntil([&] { return update::Hooks().finished_checks.load() > finished; }));
    // A check that ended before the dialog's first frame toasts; the picture is the dialog's.
    update_test::TakeToasts();
    for (int frame = 0; frame < 3; ++frame) ui::DrawFrame();
    log_ = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ui::DrawFrame());
    return ui_harness::RenderUi(kFormat, {kWidth, kHeight},
                                [](VkCommandBuffer commands) { ui::RecordDrawData(commands); });
  }
  std::mutex queue_mutex_;
  std::string log_;
};

TEST_F(UpdateDialogPicture, TheDrawnCodeDecodesToTheDownloadPage) {
  const std::string page = std::string(update::ReleasesPage()) + "tag/v9.1.0";
  const std::vector<uint8_t> rgb = DrawRelease(page);
  const int size = update::Dialog().qr_size;
  ASSERT_GT(size, 0) << log_;
  EXPECT_NE(log_.find(fmt::format("[update] QR code of {}: version {}, {} modules a side\n", page, (size - 17) / 4,
                                  size)),
            std::string::npos)
      << log_;

  const Square square = FindWhiteSquare(rgb);
  ASSERT_GT(square.side, 0u) << "no white square";
  const uint32_t modules = static_cast<uint32_t>(size) + 8;
  ASSERT_EQ(square.side % modules, 0u) << square.side << " pixels for " << modules << " modules";
  const uint32_t m = square.side / modules;
  EXPECT_GE(m, 2u);
  ASSERT_LE(square.y + square.side, kHeight);
  // The quiet zone: the outer 4 modules on every side are white.
  uint32_t dark_in_border = 0;
  for (uint32_t y = square.y; y < square.y + square.side; ++y) {
    for (uint32_t x = square.x; x < square.x + square.side; ++x) {
      const bool border = x < square.x + 4 * m || x >= square.x + square.side - 4 * m || y < square.y + 4 * m ||
                          y >= square.y + square.side - 4 * m;
      if (border && !White(rgb, x, y)) ++dark_in_border;
    }
  }
  EXPECT_EQ(dark_in_border, 0u);
  // The square's corner modules of the finder patterns are black.
  const auto dark = [&](uint32_t x, uint32_t y) { return !White(rgb, x, y); };
  EXPECT_TRUE(dark(square.x + 4 * m, square.y + 4 * m));
  EXPECT_TRUE(dark(square.x + square.side - 4 * m - 1, square.y + 4 * m));
  EXPECT_TRUE(dark(square.x + 4 * m, square.y + square.side - 4 * m - 1));

  // The whole read-back picture, as a phone's camera would see the screen.
  const std::vector<uint8_t> png = diag::EncodePng(rgb.data(), kWidth, kHeight);
  const std::string path = (temp_ / "dialog.png").string();
  update_test::WriteFile(path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  EXPECT_EQ(update_test::DecodeQrCode(path), page + "\n");
}

TEST_F(UpdateDialogPicture, APageTooLongForACodeGivesTheNotesTheWholeWidth) {
  const std::string releases(update::ReleasesPage());
  const std::string page = releases + "tag/v" + std::string(250 - releases.size() - 5, '1');
  const std::vector<uint8_t> rgb = DrawRelease(page);
  EXPECT_EQ(update::Dialog().qr_size, 0);
  EXPECT_NE(log_.find(fmt::format("[update] QR code of {}: too long to encode\n", page)), std::string::npos) << log_;
  EXPECT_EQ(FindWhiteSquare(rgb).side, 0u);
  const ImGuiWindow* popup = ImGui::FindWindowByName("Check for Updates");
  ASSERT_NE(popup, nullptr);
  const ImGuiWindow* notes = nullptr;
  for (const ImGuiWindow* window : GImGui->Windows) {
    if (window->ParentWindow == popup && window->Active) notes = window;
  }
  ASSERT_NE(notes, nullptr);
  EXPECT_FLOAT_EQ(notes->Size.x, popup->WorkRect.GetWidth());
}

}  // namespace
