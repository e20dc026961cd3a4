// The UI's renderer on lavapipe with the validation layer: a fixed panel and toast drawn
// offscreen inside dynamic rendering in two colour formats against one golden picture, the
// pipeline kept or remade by format, the atlas re-uploaded at a scale change with nothing left
// behind, clip rectangles outside the framebuffer, a 70,000-vertex list and empty draw data.
// Any validation message fails. VANTREL_UPDATE_GOLDEN=1 writes the golden picture anew.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "tests/gpu/vulkan_harness.h"
#include "tests/ui/harness_ui.h"
#include "tests/support/golden_png.h"
#include "tests/support/headless_ui.h"
#include "ui/draw_renderer.h"
#include "ui/imgui_shim.h"
#include "ui/startup_screens.h"
#include "ui/testing.h"
#include "ui/toasts.h"

namespace {

constexpr uint32_t kWidth = 480, kHeight = 270;
const std::string kGolden = std::string(VANTREL_TEST_DATA) + "/ui/renderer_panel.png";

int64_t FakeNow() { return 5'000'000'000; }

using ui_harness::Barrier;
using ui_harness::Target;

std::vector<uint8_t> RenderUi(VkFormat format, const std::function<void(VkCommandBuffer)>& record) {
  return ui_harness::RenderUi(format, {kWidth, kHeight}, record);
}

std::vector<uint8_t> RenderPending(VkFormat format) {
  return RenderUi(format, [](VkCommandBuffer commands) { ui::RecordDrawData(commands); });
}

// The drawn region: what differs from the clear colour of the first pixel.
test_support::RgbPicture Drawn(const std::vector<uint8_t>& rgb) {
  const test_support::RgbPicture picture{static_cast<int>(kWidth), static_cast<int>(kHeight), rgb};
  return test_support::Crop(picture, test_support::BoxDiffering(picture, rgb.data()));
}

class UiRenderer : public ::testing::Test {
 protected:
  void SetUp() override {
    vk_harness::RequireDevice();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(vk_harness::SharedContext().dynamicRendering);
    info_ = ui_harness::HarnessBackend(&queue_mutex_, VK_FORMAT_B8G8R8A8_UNORM);
    ui::ResetToastsForTesting(&FakeNow);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(ui::Init(test_support::HeadlessWindow(kWidth, kHeight), info_));
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_NE(lines.find("[ui] ready (Dear ImGui 1.86): F1 or Back + Start opens the settings\n"), std::string::npos)
        << lines;
    ui::SetSwapchainSize(kWidth, kHeight);
    ui::shim::SetFrameStepForTesting(1.0 / 60);
  }
  void TearDown() override {
    ui::SetScreen(nullptr);
    vkDeviceWaitIdle(vk_harness::SharedContext().device);
    ui::Shutdown();
    ui::ResetToastsForTesting(nullptr);
    for (const std::string& error : vk_harness::TakeValidationErrors()) ADD_FAILURE() << error;
  }
  static void PanelScreen() {
    const float s = ui::Scale();
    ImGui::SetNextWindowPos(ImVec2(40 * s, 30 * s), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(400 * s, 150 * s), ImGuiCond_Always);
    ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ui::DrawTitle("Vantrel", "F1 / Back + Start");
    ImGui::TextUnformatted("A titled panel with a row of buttons.");
    ui::BottomAlign();
    ImGui::Button("OK");
    ImGui::SameLine();
    ImGui::Button("Cancel");
    ImGui::End();
  }
  ui::BackendInfo info_;
  std::mutex queue_mutex_;
};

TEST_F(UiRenderer, APanelAndAToastMatchTheGoldenPictureInBothFormats) {
  ui::ShowToast("Settings saved: 100%", 8);
  ui::SetScreen(&PanelScreen);
  ASSERT_TRUE(ui::DrawFrame());
  ASSERT_TRUE(ui::DrawFrame());  // the panel's focus settled
  std::vector<uint8_t> pictures[2];
  const VkFormat formats[2] = {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM};
  for (int i = 0; i < 2; ++i) {
    ui::SetColorFormat(formats[i]);
    ASSERT_TRUE(ui::DrawFrame());
    pictures[i] = RenderPending(formats[i]);
  }
  const test_support::RgbPicture drawn = Drawn(pictures[0]);
  ASSERT_FALSE(drawn.empty());
  test_support::UpdateGoldenIfAsked(kGolden, drawn);
  const test_support::RgbPicture golden = test_support::ReadPng(kGolden);
  ASSERT_FALSE(golden.empty()) << kGolden;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(formats[i] == VK_FORMAT_B8G8R8A8_UNORM ? "B8G8R8A8_UNORM" : "R8G8B8A8_UNORM");
    EXPECT_TRUE(test_support::MatchesGolden(Drawn(pictures[i]), golden));
  }
  // The text shows: light pixels in the toast's bottom rows.
  size_t light = 0;
  for (uint32_t y = kHeight * 3 / 4; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) light += pictures[1][(y * kWidth + x) * 3] > 160;
  EXPECT_GT(light, 20u);
}

TEST_F(UiRenderer, TheSameFormatKeepsThePipelineAnotherRemakesIt) {
  const uint64_t made = ui::PipelinesMadeForTesting();
  ui::SetColorFormat(VK_FORMAT_B8G8R8A8_UNORM);
  EXPECT_EQ(ui::PipelinesMadeForTesting(), made);
  ui::SetColorFormat(VK_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(ui::PipelinesMadeForTesting(), made + 1);
  ui::SetColorFormat(VK_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(ui::PipelinesMadeForTesting(), made + 1);
}

TEST_F(UiRenderer, AScaleChangeUploadsTheAtlasAgainAndTheOldImageGoes) {
  ui::SetScreen(&PanelScreen);
  ASSERT_TRUE(ui::DrawFrame());  // 270 points high: scale 0.75, baked afresh
  const uint64_t uploads = ui::FontUploadsForTesting();
  RenderPending(VK_FORMAT_B8G8R8A8_UNORM);
  ASSERT_TRUE(ui::DrawFrame());
  RenderPending(VK_FORMAT_B8G8R8A8_UNORM);
  EXPECT_EQ(ui::FontUploadsForTesting(), uploads);  // the same scale bakes nothing
  test_support::HeadlessWindow(kWidth * 4, kHeight * 4);  // scale 0.75 to 1.5
  ui::SetSwapchainSize(kWidth * 4, kHeight * 4);
  ASSERT_TRUE(ui::DrawFrame());
  EXPECT_EQ(ui::FontUploadsForTesting(), uploads + 1);
  test_support::HeadlessWindow(kWidth, kHeight);
  ui::SetSwapchainSize(kWidth, kHeight);
  // Back at 0.75: the frames drawn with the newest atlas retire the two before it.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(ui::DrawFrame());
    RenderPending(VK_FORMAT_B8G8R8A8_UNORM);
  }
  EXPECT_EQ(ui::FontUploadsForTesting(), uploads + 2);
  // Shutdown in TearDown destroys what is left; the layer's object tracking reports leaks.
}

TEST_F(UiRenderer, ClipRectanglesOutsideTheFramebufferAndALongListDrawSafely) {
  ui::SetScreen([] {
    ImDrawList* list = ImGui::GetForegroundDrawList();
    // Partly and wholly outside the attachment.
    list->PushClipRect(ImVec2(-100, -100), ImVec2(100, 100), false);
    list->AddRectFilled(ImVec2(-50, -50), ImVec2(60, 60), IM_COL32(255, 0, 0, 255));
    list->PopClipRect();
    list->PushClipRect(ImVec2(2000, 2000), ImVec2(3000, 3000), false);
    list->AddRectFilled(ImVec2(2000, 2000), ImVec2(2500, 2500), IM_COL32(0, 255, 0, 255));
    list->PopClipRect();
    list->PushClipRect(ImVec2(400, 200), ImVec2(9000, 9000), false);
    list->AddRectFilled(ImVec2(400, 200), ImVec2(9000, 9000), IM_COL32(0, 0, 255, 255));
    list->PopClipRect();
    // 70,000 vertices: past 16-bit indices, through VtxOffset.
    ImDrawList* background = ImGui::GetBackgroundDrawList();
    for (int i = 0; i < 17500; ++i) {
      const float x = 200 + (i % 100) * 0.5f, y = 120 + (i / 100) * 0.1f;
      background->AddRectFilled(ImVec2(x, y), ImVec2(x + 1, y + 1), IM_COL32(255, 255, 255, 255));
    }
  });
  ui::SetColorFormat(VK_FORMAT_R8G8B8A8_UNORM);
  ASSERT_TRUE(ui::DrawFrame());
  const ImDrawData* data = ui::LastDrawData();
  ASSERT_NE(data, nullptr);
  EXPECT_GE(data->TotalVtxCount, 70000);
  const std::vector<uint8_t> rgb = RenderPending(VK_FORMAT_R8G8B8A8_UNORM);
  auto at = [&](uint32_t x, uint32_t y) { return &rgb[(y * kWidth + x) * 3]; };
  EXPECT_EQ(at(10, 10)[0], 255);   // red, clipped at the top-left corner
  EXPECT_EQ(at(470, 260)[2], 255);  // blue to the attachment's edge
  EXPECT_EQ(at(225, 135)[1], 255);  // the long list's last squares (white)
  EXPECT_EQ(at(225, 135)[0], 255);
}

TEST_F(UiRenderer, EmptyDrawDataRecordsNothing) {
  ui::SetColorFormat(VK_FORMAT_R8G8B8A8_UNORM);
  const std::vector<uint8_t> cleared = RenderUi(VK_FORMAT_R8G8B8A8_UNORM, [](VkCommandBuffer) {});
  EXPECT_FALSE(ui::DrawFrame());  // nothing to show
  EXPECT_EQ(RenderPending(VK_FORMAT_R8G8B8A8_UNORM), cleared);
  ImDrawData empty;
  empty.Valid = true;
  empty.DisplaySize = ImVec2(kWidth, kHeight);
  empty.FramebufferScale = ImVec2(1, 1);
  ui::renderer::Renderer scratch;
  ASSERT_TRUE(ui::renderer::Create(scratch, info_, VK_FORMAT_R8G8B8A8_UNORM));
  const std::vector<uint8_t> picture =
      RenderUi(VK_FORMAT_R8G8B8A8_UNORM, [&](VkCommandBuffer commands) { ui::renderer::Record(scratch, &empty, commands); });
  EXPECT_EQ(picture, cleared);
  EXPECT_EQ(scratch.draws_recorded, 0u);
  ui::renderer::Destroy(scratch);
}

}  // namespace
