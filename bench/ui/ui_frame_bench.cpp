// The UI's frame at a 1920x1080 layout for each UI state: the CPU time of DrawFrame (build) and
// RecordDrawData (record), median of 1,000 frames, and the GPU time of the UI's draw from
// timestamps, against Dear ImGui 1.86's packaged Vulkan back end recording the same draw data
// into a render pass of its own in the same run. Also the atlas bake and upload at a scale
// change. Goals: record <= 1.0x and GPU <= 1.1x the packaged back end's; build + record
// <= 0.5 ms (also for the update dialog with 150 notes elements and a version-10 QR code drawn
// as runs); an idle DrawFrame under 1 us. Run with lavapipe as the only driver
// (VK_DRIVER_FILES=/usr/share/vulkan/icd.d/lvp_icd.json); on a CPU rasteriser only the GPU
// ratio means anything. The installer screen's list page with 20 rows, and its installing
// page while a fake install reports progress from its thread as fast as it can (its progress
// mutex contended), with that page's 99th percentile beside the median. Last, a frame time's
// note against a steady-clock read alone (goal <= 1.5x). The settings menu on three pages also
// prints the share of its frame's build that the value width (measured over the settings table
// every frame) takes.
#include <SDL.h>
#include <stdlib.h>
#include <unistd.h>
#include <backends/imgui_impl_vulkan.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/gpu/vulkan_harness.h"
#include "tests/ui/harness_ui.h"
#include "tests/support/headless_ui.h"
#include "runtime/install/source.h"
#include "ui/draw_renderer.h"
#include "ui/imgui_shim.h"
#include "settings/store.h"
#include "ui/settings_menu.h"
#include "ui/settings_page_rows.h"
#include "ui/settings_rows.h"
#include "ui/startup_screens.h"
#include "ui/toasts.h"
#include "update/addresses.h"
#include "update/dialog.h"
#include "update/test_hooks.h"

namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080;
constexpr VkFormat kFormat = VK_FORMAT_B8G8R8A8_UNORM;
constexpr int kFrames = 1000;
constexpr int kGpuRounds = 30;

int64_t StillNow() { return 1'000'000'000; }

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Percentile(std::vector<double> v, double share) {
  if (v.empty()) return 0;
  const size_t at = std::min(v.size() - 1, static_cast<size_t>(share * v.size()));
  std::nth_element(v.begin(), v.begin() + at, v.end());
  return v[at];
}

double Median(std::vector<double> v) { return Percentile(std::move(v), 0.5); }

// The installer's operations for the screen's states: twenty images found at once, and an
// install that reports without pause until it is cancelled.
ui::InstallerOps BenchInstallerOps() {
  ui::InstallerOps ops = ui::DefaultInstallerOps();
  ops.recorded_install = [](const install::Manifest&) { return install::RecordedInstallInfo{}; };
  ops.default_scan_folders = [] { return std::vector<std::filesystem::path>{}; };
  ops.find_disc_images = [](const std::vector<std::filesystem::path>&, uint64_t, install::CancelFlag,
                            const install::Manifest&) {
    std::vector<install::DiscImageCandidate> found(20);
    for (size_t i = 0; i < found.size(); ++i) {
      found[i].path = "/home/player/Downloads/Driftmoor Kelvane (USA) disc image number " + std::to_string(i) + ".iso";
      found[i].size = 7'340'000'000 + i;
      if (i % 3 == 2) found[i].result = install::Result(install::ResultKind::wrong_game, "This is another game.");
      found[i].ready = found[i].result.ok();
    }
    return found;
  };
  ops.install_game = [](install::DiscSource&, const std::filesystem::path&, const install::ProgressCallback& report,
                        install::CancelFlag cancel, const install::Manifest*) {
    install::Progress p;
    p.phase = install::kPhaseCopying;
    p.bytes_total = 7'340'000'000;
    p.files_total = 412;
    p.current_file = "DFM/TRACKS/TRACK07.BIN";
    while (!cancel->load(std::memory_order_relaxed)) {
      p.bytes_done = (p.bytes_done + 4096) % p.bytes_total;
      p.files_done = p.bytes_done / 20'000'000;
      report(p);
    }
    return install::Result(install::ResultKind::cancelled, "Installation cancelled.");
  };
  return ops;
}

struct Gpu {
  VkDevice device = VK_NULL_HANDLE;
  ui_harness::Target target;
  VkRenderPass pass = VK_NULL_HANDLE;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  VkCommandPool commands = VK_NULL_HANDLE;
  VkCommandBuffer buffer = VK_NULL_HANDLE;
  VkQueryPool queries = VK_NULL_HANDLE;
  float tick_ns = 1;
  PFN_vkCmdBeginRenderingKHR begin = nullptr;
  PFN_vkCmdEndRenderingKHR end = nullptr;
};

bool MakeGpu(Gpu& g) {
  const vk_harness::Context& c = vk_harness::SharedContext();
  g.device = c.device;
  g.begin = reinterpret_cast<PFN_vkCmdBeginRenderingKHR>(vkGetDeviceProcAddr(c.device, "vkCmdBeginRenderingKHR"));
  g.end = reinterpret_cast<PFN_vkCmdEndRenderingKHR>(vkGetDeviceProcAddr(c.device, "vkCmdEndRenderingKHR"));
  if (!ui_harness::MakeTarget(g.target, kFormat, {kWidth, kHeight}, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT)) return false;
  // The packaged back end's render pass: the image stays a colour attachment.
  VkAttachmentDescription attachment{};
  attachment.format = kFormat;
  attachment.samples = VK_SAMPLE_COUNT_1_BIT;
  attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  attachment.initialLayout = attachment.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  const VkAttachmentReference reference{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &reference;
  VkRenderPassCreateInfo pass{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
  pass.attachmentCount = 1;
  pass.pAttachments = &attachment;
  pass.subpassCount = 1;
  pass.pSubpasses = &subpass;
  if (vkCreateRenderPass(g.device, &pass, nullptr, &g.pass) != VK_SUCCESS) return false;
  VkFramebufferCreateInfo framebuffer{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
  framebuffer.renderPass = g.pass;
  framebuffer.attachmentCount = 1;
  framebuffer.pAttachments = &g.target.view;
  framebuffer.width = kWidth;
  framebuffer.height = kHeight;
  framebuffer.layers = 1;
  if (vkCreateFramebuffer(g.device, &framebuffer, nullptr, &g.framebuffer) != VK_SUCCESS) return false;
  const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 4};
  VkDescriptorPoolCreateInfo pool{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  pool.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
  pool.maxSets = 4;
  pool.poolSizeCount = 1;
  pool.pPoolSizes = &size;
  if (vkCreateDescriptorPool(g.device, &pool, nullptr, &g.pool) != VK_SUCCESS) return false;
  VkCommandPoolCreateInfo commands{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  commands.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  commands.queueFamilyIndex = c.family;
  if (vkCreateCommandPool(g.device, &commands, nullptr, &g.commands) != VK_SUCCESS) return false;
  VkCommandBufferAllocateInfo buffer{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  buffer.commandPool = g.commands;
  buffer.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  buffer.commandBufferCount = 1;
  if (vkAllocateCommandBuffers(g.device, &buffer, &g.buffer) != VK_SUCCESS) return false;
  VkQueryPoolCreateInfo queries{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
  queries.queryType = VK_QUERY_TYPE_TIMESTAMP;
  queries.queryCount = 2;
  if (vkCreateQueryPool(g.device, &queries, nullptr, &g.queries) != VK_SUCCESS) return false;
  VkPhysicalDeviceProperties properties{};
  vkGetPhysicalDeviceProperties(c.physical, &properties);
  g.tick_ns = properties.limits.timestampPeriod;
  vk_harness::SubmitOnce([&](VkCommandBuffer cb) {
    ui_harness::Barrier(cb, g.target.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  });
  return true;
}

// Our recording inside a dynamic rendering of the image.
void OurPass(const Gpu& g, VkCommandBuffer cb, const std::function<void()>& record) {
  VkRenderingAttachmentInfo attachment{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  attachment.imageView = g.target.view;
  attachment.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  VkRenderingInfo rendering{VK_STRUCTURE_TYPE_RENDERING_INFO};
  rendering.renderArea = {{0, 0}, {kWidth, kHeight}};
  rendering.layerCount = 1;
  rendering.colorAttachmentCount = 1;
  rendering.pColorAttachments = &attachment;
  g.begin(cb, &rendering);
  record();
  g.end(cb);
}

// The packaged back end's recording inside its render pass.
void PackagedPass(const Gpu& g, VkCommandBuffer cb, const std::function<void()>& record) {
  VkRenderPassBeginInfo begin{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  begin.renderPass = g.pass;
  begin.framebuffer = g.framebuffer;
  begin.renderArea = {{0, 0}, {kWidth, kHeight}};
  vkCmdBeginRenderPass(cb, &begin, VK_SUBPASS_CONTENTS_INLINE);
  record();
  vkCmdEndRenderPass(cb);
}

// Times one recording call in a command buffer that is never submitted.
double TimeRecording(const Gpu& g, bool ours, const std::function<void()>& record) {
  vkResetCommandBuffer(g.buffer, 0);
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  vkBeginCommandBuffer(g.buffer, &begin);
  double seconds = 0;
  const auto timed = [&] {
    const double t0 = Seconds();
    record();
    seconds = Seconds() - t0;
  };
  if (ours) OurPass(g, g.buffer, timed);
  else PackagedPass(g, g.buffer, timed);
  vkEndCommandBuffer(g.buffer);
  return seconds;
}

// The GPU's time of one pass, from two timestamps.
double GpuMs(const Gpu& g, bool ours, const std::function<void(VkCommandBuffer)>& record) {
  vk_harness::SubmitOnce([&](VkCommandBuffer cb) {
    vkCmdResetQueryPool(cb, g.queries, 0, 2);
    vkCmdWriteTimestamp(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, g.queries, 0);
    if (ours) OurPass(g, cb, [&] { record(cb); });
    else PackagedPass(g, cb, [&] { record(cb); });
    vkCmdWriteTimestamp(cb, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, g.queries, 1);
  });
  uint64_t stamps[2] = {0, 0};
  vkGetQueryPoolResults(g.device, g.queries, 0, 2, sizeof(stamps), stamps, sizeof(uint64_t),
                        VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
  return (stamps[1] - stamps[0]) * g.tick_ns / 1e6;
}

// The same draw data with every command's texture switched (ours or the packaged font).
void SwitchTexture(ImDrawData* data, ImTextureID from, ImTextureID to) {
  for (int n = 0; n < data->CmdListsCount; ++n)
    for (ImDrawCmd& cmd : data->CmdLists[n]->CmdBuffer)
      if (cmd.TextureId == from) cmd.TextureId = to;
}

// The menu alone, opened on a page as a page key would have moved there.
void OpenMenuOn(uint8_t page) {
  ui::SetScreen(nullptr);
  ui::ResetToastsForTesting(&StillNow);
  ui::CloseSettings();
  ui::Menu().page = page;
  ui::Menu().select_tab = true;
  ui::OpenSettings();
  for (int i = 0; i < 3; ++i) ui::DrawFrame();
}

// The value width of the menu's page, as each of its frames measures it (between frames: the
// font of the last one is still current).
double ValueWidthMs() {
  if (!ui::IsSettingsOpen()) return 0;
  std::vector<double> times;
  float sink = 0;
  for (int i = 0; i < kFrames; ++i) {
    const double t0 = Seconds();
    sink += ui::Menu().page == 5 ? ui::ControlsValueWidth() : ui::PageValueWidth(ui::Menu().page);
    times.push_back(Seconds() - t0);
  }
  return Median(times) * 1e3 + (sink < 0 ? 1 : 0);
}

// The settings menu with the update dialog's newer-release view: 150 notes elements and a
// download page that takes a version-10 QR code.
void ShowNewerRelease() {
  char path[] = "/tmp/vantrel-bench-release-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return;
  std::string body;
  for (int i = 0; i < 150; ++i) body += "- change number " + std::to_string(i) + " of this release\\n";
  const std::string page = std::string(update::ReleasesPage()) + "tag/v" +
                           std::string(200 - update::ReleasesPage().size() - 5, '1');
  const std::string json = R"({"tag_name":"v99.0.0","name":"v99.0.0","html_url":")" + page + R"(","body":")" + body +
                           R"(","draft":false,"prerelease":false})";
  const bool written = write(fd, json.data(), json.size()) == static_cast<ssize_t>(json.size());
  close(fd);
  if (!written) return;
  setenv("DFMNW_UPDATE_URL", path, 1);
  OpenMenuOn(7);
  const uint64_t finished = update::Hooks().finished_checks.load();
  update::OnCheckPressed();
  ui::DrawFrame();
  for (int i = 0; i < 30'000 && update::Hooks().finished_checks.load() == finished; ++i) usleep(1000);
  ui::DrawFrame();
  unlink(path);
  unsetenv("DFMNW_UPDATE_URL");
  if (update::Dialog().qr_size != 57) std::fprintf(stderr, "update dialog: no version-10 code\n");
  ui::ResetToastsForTesting(&StillNow);
}

void CheckResult(VkResult result) {
  if (result != VK_SUCCESS) std::fprintf(stderr, "packaged back end: Vulkan error %d\n", static_cast<int>(result));
}

}  // namespace

int main() {
  const vk_harness::Context& c = vk_harness::SharedContext();
  if (!c.ready || !c.dynamicRendering) {
    std::fprintf(stderr, "no Vulkan device with dynamic rendering: %s\n", c.missing.c_str());
    return 1;
  }
  std::mutex queue_mutex;
  const ui::BackendInfo info = ui_harness::HarnessBackend(&queue_mutex, kFormat);
  ui::ResetToastsForTesting(&StillNow);
  SDL_Window* window = test_support::HeadlessWindow(kWidth, kHeight);
  if (window == nullptr || !ui::Init(window, info)) return 1;
  ui::SetSwapchainSize(kWidth, kHeight);
  Gpu g;
  if (!MakeGpu(g)) return 1;

  // One frame settles the scale (1.5) and its atlas; the packaged back end takes that atlas.
  ui::ShowToast("Settings saved. The next start uses them.", 1e6);
  ui::DrawFrame();
  ImGuiIO& io = ImGui::GetIO();
  const ImTextureID ours = io.Fonts->TexID;
  ImGui_ImplVulkan_InitInfo packaged{};
  packaged.Instance = c.instance;
  packaged.PhysicalDevice = c.physical;
  packaged.Device = c.device;
  packaged.QueueFamily = c.family;
  packaged.Queue = c.queue;
  packaged.DescriptorPool = g.pool;
  packaged.MinImageCount = 2;
  packaged.ImageCount = 3;
  packaged.MSAASamples = VK_SAMPLE_COUNT_1_BIT;
  packaged.CheckVkResultFn = &CheckResult;
  const ImGuiBackendFlags flags = io.BackendFlags;
  const char* name = io.BackendRendererName;
  if (!ImGui_ImplVulkan_Init(&packaged, g.pass)) return 1;
  vk_harness::SubmitOnce([](VkCommandBuffer cb) { ImGui_ImplVulkan_CreateFontsTexture(cb); });
  ImGui_ImplVulkan_DestroyFontUploadObjects();
  const ImTextureID theirs = io.Fonts->TexID;
  io.Fonts->SetTexID(ours);
  io.BackendFlags = flags;
  io.BackendRendererName = name;

  const ui::InstallerOps installer_ops = BenchInstallerOps();
  ui::SetInstallerOpsForTesting(&installer_ops);
  std::unique_ptr<ui::InstallerScreen> installer;
  using Measure = std::function<void()>;
  struct State {
    const char* name;
    std::function<void()> enter;
    // For a screen with its own loop: runs the measurement inside it.
    std::function<void(const Measure&)> around;
    bool p99 = false;  // print the build's 99th percentile too
  } states[] = {
      {"idle", [] {
         ui::ResetToastsForTesting(&StillNow);
         ui::CloseSettings();
       }},
      {"toast only", [] { ui::ShowToast("Settings saved. The next start uses them.", 1e6); }},
      {"toast over the menu", [] {
         ui::OpenSettings();
         ui::ShowToast("Settings saved. The next start uses them.", 1e6);
       }},
      {"notice", [] {
         ui::CloseSettings();
         ui::ResetToastsForTesting(&StillNow);
         ui::ShowNotice("Screen refresh rate",
                        "This screen runs at 144 Hz, which isn't a whole multiple of 60 Hz: the game's "
                        "pictures can't all stay on screen equally long. Choose 120 Hz or 60 Hz for smooth motion.",
                        nullptr);
       }},
      {"start-up error, 10 lines", [] { ui::SetScreen(nullptr); },
       [](const Measure& measure) {
         const std::vector<std::string> lines(
             10, "The game needs 4 GB of address space for the console's memory, and this system "
                 "refused it: another program may hold too much, or a limit of this session is set.");
         ui::RunStartupError("Not enough address space", lines, "The log has the details.", [&] {
           measure();
           return false;
         });
       }},
      {"what's new", [] { ui::ShowWhatsNew("1.2.3"); }},
      {"menu, Display page", [] { OpenMenuOn(0); }},
      {"menu, Graphics page", [] { OpenMenuOn(1); }},
      {"menu, Advanced page", [] { OpenMenuOn(7); }},
      // 41 rows, with every key cell's width measured through SDL's key names each frame.
      {"menu, Controls page", [] { OpenMenuOn(5); }},
      {"performance overlay", [] {
         ui::SetScreen(nullptr);
         settings::Set(124, 1);
         for (int i = 0; i < 200; ++i) ui::NoteFrameTime();
       }},
      {"update dialog, 150 notes", [] {
         settings::Set(124, 0);
         ShowNewerRelease();
       }},
      {"installer list, 20 rows", [&] {
         settings::Set(124, 0);
         installer = std::make_unique<ui::InstallerScreen>();
         ui::InstallerScreen* screen = installer.get();
         ui::SetScreen([screen] { ui::DrawInstallerFrame(*screen); });
         installer->state->scan_task.wait();
         ui::DrawFrame();
       }},
      {"installer installing", [&] {
         installer->state->source = std::make_unique<install::FolderSource>();
         installer->state->StartInstall();
         ui::DrawFrame();
       }, nullptr, true},
  };
  std::printf("UI frame at a 1920x1080 layout, median of %d frames (ms); GPU median of %d passes\n", kFrames,
              kGpuRounds);
  for (const State& state : states) {
    state.enter();
    const Measure measure = [&] {
      std::vector<double> build, record, reference, gpu, gpu_reference;
      for (int i = 0; i < kFrames; ++i) {
        const double t0 = Seconds();
        const bool draws = ui::DrawFrame();
        build.push_back(Seconds() - t0);
        record.push_back(TimeRecording(g, true, [&] { ui::RecordDrawData(g.buffer); }));
        if (!draws) continue;
        ImDrawData* data = ImGui::GetDrawData();
        SwitchTexture(data, ours, theirs);
        reference.push_back(TimeRecording(g, false, [&] { ImGui_ImplVulkan_RenderDrawData(data, g.buffer); }));
        SwitchTexture(data, theirs, ours);
      }
      const double b = Median(build) * 1e3, r = Median(record) * 1e3;
      if (state.p99) std::printf("%-26s build p99 %.4f, median %.4f\n", state.name, Percentile(build, 0.99) * 1e3, b);
      if (reference.empty()) {
        std::printf("%-26s build %.6f (%.0f ns, no ImGui frame), record %.6f\n", state.name, b, b * 1e6, r);
        return;
      }
      for (int i = 0; i < kGpuRounds; ++i) {
        if (!ui::DrawFrame()) break;
        ImDrawData* data = ImGui::GetDrawData();
        SwitchTexture(data, ours, theirs);
        gpu_reference.push_back(GpuMs(g, false, [&](VkCommandBuffer cb) { ImGui_ImplVulkan_RenderDrawData(data, cb); }));
        SwitchTexture(data, theirs, ours);
        gpu.push_back(GpuMs(g, true, [](VkCommandBuffer cb) { ui::RecordDrawData(cb); }));
      }
      const double ref = Median(reference) * 1e3, gm = Median(gpu), gr = Median(gpu_reference);
      std::printf("%-26s build %.4f, record %.4f (packaged %.4f, ratio %.2f), build + record %.4f; "
                  "GPU %.4f (packaged %.4f, ratio %.2f)\n",
                  state.name, b, r, ref, r / ref, b + r, gm, gr, gm / gr);
      if (std::string(state.name).rfind("menu, ", 0) == 0) {
        const double width = ValueWidthMs();
        std::printf("%-26s value width %.4f, %.0f%% of the build\n", "", width, 100 * width / b);
      }
    };
    if (state.around) {
      state.around(measure);
    } else {
      measure();
    }
  }
  settings::Set(124, 0);
  ui::SetScreen(nullptr);
  installer.reset();
  ui::SetInstallerOpsForTesting(nullptr);

  // The atlas at a scale change: the four sizes baked at 1.5, then uploaded.
  double bake = 0, upload = 0;
  ui::renderer::Renderer scratch;
  if (ui::renderer::Create(scratch, info, kFormat)) {
    const double t0 = Seconds();
    ui::shim::BuildFonts(1.5f, 1.0f);
    const double t1 = Seconds();
    ui::renderer::UploadFont(scratch, *io.Fonts);
    upload = Seconds() - t1;
    bake = t1 - t0;
    ui::renderer::Destroy(scratch);
  }
  std::printf("atlas at scale 1.5: bake %.2f ms, upload %.2f ms\n", bake * 1e3, upload * 1e3);

  // A frame time's note: one clock read and one store, against the clock read alone.
  constexpr int kNotes = 1'000'000;
  std::vector<double> note, clock;
  int64_t sink = 0;
  for (int round = 0; round < 15; ++round) {
    double t0 = Seconds();
    for (int i = 0; i < kNotes; ++i) ui::NoteFrameTime();
    note.push_back(Seconds() - t0);
    t0 = Seconds();
    for (int i = 0; i < kNotes; ++i) sink += std::chrono::steady_clock::now().time_since_epoch().count();
    clock.push_back(Seconds() - t0);
  }
  const double n = Median(note) / kNotes * 1e9, k = Median(clock) / kNotes * 1e9;
  std::printf("NoteFrameTime %.1f ns, steady_clock::now %.1f ns (ratio %.2f)%s\n", n, k, n / k, sink == 0 ? " " : "");

  vkDeviceWaitIdle(c.device);
  ImGui_ImplVulkan_Shutdown();
  ui::Shutdown();
  return 0;
}
