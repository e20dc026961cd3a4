// The sample title's renderer scenes in the built program, 600 frames each at render scale 1
// (unless the row sets another) under a private X server on lavapipe: fps, the worst frame, the
// command processor's CPU time a frame (its thread's scheduler time over the "[perf]" windows
// after the first, start-up left out), its busy time and the GPU's busy time a frame, read from
// the program's "[perf]" lines. The outside reference is a plain Vulkan loop on the same device
// that records and submits, a frame, the scene's own counts of passes, draws, dispatches (its
// resolves and the capture's untile) and image copies with trivial shaders. Goal: the command
// processor's CPU time a frame at most 3x the plain loop's CPU time, like against like (the busy
// time is wall time less the waits, which the load of the machine stretches). The frame rate is
// paced by the guest's vertical blank with V-Sync off (DFMNW_VSYNC=false, MAILBOX); the CPU
// times are not. Beside each scene, vkcube's frames a second on the same X server just after
// the scene's run, with the goal of the scene's rate against it (gpu_front at least 0.6x, the
// others 0.3x), and the GPU's executing and post-processing times from the timestamps.
//
// Arguments name the scenes to run (`bench_renderer_scenes gpu_scaled`); without, all of them.
//
// To add a scene: one row of kScenes (its name, the switches of the run, its own counts a frame
// of passes, resolves and image copies — the plain loop takes the passes and resolves only where
// the "[perf]" line reads 0, the copies always, as that line doesn't count them —; and the
// screen when it isn't 1280x720).

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/gpu/scene_pass_times.h"
#include "gpu/renderer/spirv_cache.h"
#include "tests/gpu/point_pipeline.h"
#include "tests/gpu/surface_fixture.h"
#include "tests/gpu/vulkan_harness.h"
#include "tests/gpu/scene_runner.h"
#include "tests/support/vkcube_rate.h"

namespace {

namespace fs = std::filesystem;
using scene_runner::Env;

constexpr uint32_t kFrames = 600;
constexpr uint32_t kPerfFrames = 120;  // a "[perf]" window
constexpr uint32_t kWidth = 1280, kHeight = 720;

struct Scene {
  const char* name;
  Env env;
  double passes, resolves, copies;  // a frame
  bool againstPrevious = false;  // its CPU and GPU times compared with the row before it
  const char* screen = "1280x720x24";  // the private X server's
};

const Scene kScenes[] = {
    {"gpu_front", {}, 0, 0, 0},
    {"gpu_resolve", {}, 1, 1, 0},
    {"gpu_hdr", {}, 1, 1, 0},
    // The float target's half of the frames copies its resolve into the float copy.
    {"gpu_hdr", {{"DFMNW_HDR_SCENE", "1"}}, 1, 1, 0.5},
    {"gpu_area", {{"DFMNW_UNTILED_AREA", "1"}}, 1, 1, 0},
    {"gpu_split", {}, 1, 1, 0},
    // Its resolve comes in a second submission, after the guest's fence.
    {"gpu_vertices", {{"DFMNW_NARROW_VERTICES", "1"}}, 1, 1, 0},
    // One sample, four samples, one sample again: three targets a frame, then the green paint.
    {"gpu_occlusion", {}, 3, 1, 0},
    // A third of the frames one pass and resolve, two thirds two (the texture's, then the front's).
    {"gpu_scaled", {}, 5.0 / 3, 5.0 / 3, 0},
    // The captures ask for the front buffer's scaled copy: from the second frame its resolves
    // keep one and the captures read it at host resolution. A pool of 32 MB holds the front
    // buffer's 920 pages and the texture's 240 together (the scene runs' 16 MB would evict and
    // fill them again every frame).
    {"gpu_scaled", {{"DFMNW_RENDER_SCALE", "2"}, {"DFMNW_SCALED_MB", "32"}}, 5.0 / 3, 5.0 / 3, 0},
    // Every resolve writes its scaled copy and the captures read them at host resolution.
    {"gpu_scaled", {{"DFMNW_RENDER_SCALE", "2"}, {"DFMNW_SCALED_WANTED", "0"}, {"DFMNW_SCALED_MB", "32"}},
     5.0 / 3, 5.0 / 3, 0},
    // The map's depth pass and the sampling pass; deferred, the map's resolve lends its depth.
    {"gpu_shadow", {}, 2, 2, 0},
    {"gpu_shadow", {{"DFMNW_SHADOW_DEFER", "1"}}, 2, 2, 0, true},
    // Uploads come only with new or rewritten texels, not every frame.
    {"gpu_textures", {}, 1, 1, 0},
    // The 256x256 target resolved into the texture, then the main target into the front buffer.
    {"gpu_render_texture", {}, 2, 2, 0},
    // The front end's pass resolved into the front buffer, in a wide and an old-shaped window.
    {"gpu_frontend", {{"DFMNW_WINDOW", "2560x1080"}}, 1, 1, 0, false, "2560x1080x24"},
    {"gpu_frontend", {{"DFMNW_WINDOW", "1280x1024"}}, 1, 1, 0, false, "1280x1024x24"},
};

// Averages of the "[perf]" windows after the first.
struct Perf {
  double fps = 0, worstMs = 0, cpBusyMs = 0, draws = 0, passes = 0, resolves = 0, submits = 0, gpuBusyMs = 0;
  double executingMs = 0, postMs = 0, aaMs = 0;  // -1 where the line leaves the figure out
  int windows = 0;
};

Perf ReadPerf(const std::string& log) {
  Perf p;
  size_t at = 0;
  int seen = 0;
  while ((at = log.find("[perf] ", at)) != std::string::npos) {
    double fps, worst, busy, perDraw, draws, later, uploads, passes, resolves, submits, textures, gpu;
    const int read = std::sscanf(log.c_str() + at,
                                 "[perf] %lf fps (worst frame %lf ms) | CP busy %lf ms/frame (%lf us/draw) | per "
                                 "frame: %lf draws (%lf skipped as later tiles, %lf constant uploads), %lf passes, "
                                 "%lf resolves, %lf submits, %lf uploads, GPU busy %lf ms",
                                 &fps, &worst, &busy, &perDraw, &draws, &later, &uploads, &passes, &resolves,
                                 &submits, &textures, &gpu);
    at += 7;
    if (read != 12 || seen++ == 0) continue;
    p.fps += fps;
    p.worstMs = std::max(p.worstMs, worst);
    p.cpBusyMs += busy;
    p.draws += draws;
    p.passes += passes;
    p.resolves += resolves;
    p.submits += submits;
    p.gpuBusyMs += gpu;
    const size_t end = log.find('\n', at);
    const auto figure = [&](const char* label, double& sum) {
      const size_t found = log.find(label, at);
      if (sum < 0 || found > end) sum = -1;
      else sum += std::strtod(log.c_str() + found + std::strlen(label), nullptr);
    };
    figure("(executing ", p.executingMs);
    figure("post-processing GPU ", p.postMs);
    figure("ms (AA ", p.aaMs);
    ++p.windows;
  }
  if (p.windows == 0) return p;
  for (double* v : {&p.fps, &p.cpBusyMs, &p.draws, &p.passes, &p.resolves, &p.submits, &p.gpuBusyMs})
    *v /= p.windows;
  for (double* v : {&p.executingMs, &p.postMs, &p.aaMs})
    if (*v >= 0) *v /= p.windows;
  return p;
}

// The CPU time "dfmnw-cp" of process `pid` has used, in ns (the scheduler's figure of
// /proc/<pid>/task/<tid>/schedstat); 0 while the thread isn't there.
uint64_t CommandProcessorCpuNs(pid_t pid, pid_t& tid) {
  const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
  if (tid == 0) {
    std::error_code error;
    for (const fs::directory_entry& task : fs::directory_iterator(tasks, error))
      if (test_support::ReadWholeFile(task.path() / "comm") == "dfmnw-cp\n") {
        tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
        break;
      }
    if (tid == 0) return 0;
  }
  const std::string stat = test_support::ReadWholeFile(tasks / std::to_string(tid) / "schedstat");
  return stat.empty() ? 0 : std::stoull(stat);
}

size_t PerfLines(const std::string& log) {
  size_t n = 0;
  for (size_t at = log.find("[perf] "); at != std::string::npos; at = log.find("[perf] ", at + 1)) ++n;
  return n;
}

struct SceneRun {
  std::string log;
  // The command processor's CPU time a frame over the "[perf]" windows after the first (from
  // the first line to the last, read as each appears), 0 when it couldn't be read.
  double cpCpuMs = 0;
  double vkcubeFps = 0;  // on the same server just after; 0 when vkcube didn't run
};

// The program on the scene until its entry returns (or it ends).
SceneRun RunScene(const Scene& scene, const fs::path& root) {
  test_support::XvfbServer x(scene.screen);
  if (!x.Started()) return {};
  const fs::path folder = root / scene.name;
  for (const char* sub : {"data", "cache", "config", "cwd"}) fs::create_directories(folder / sub);
  Env env = scene_runner::SceneEnvironment(x, folder, VANTREL_LAVAPIPE_ICD);
  env["VANTREL_SCENE_FRAMES"] = std::to_string(kFrames);
  env["DFMNW_VSYNC"] = "false";
  env["DFMNW_GPU_TIMING"] = "1";  // the executing and post-processing figures
  for (const auto& [name, value] : scene.env) env[name] = value;
  const fs::path xex = fs::path(VANTREL_BINARY_DIR) / "sample" / "scenarios" / scene.name / "default.xex";
  const fs::path log = folder / "log.txt";
  const pid_t pid = test_support::StartProgram({VANTREL_PROGRAM_PATH, xex.string()}, env, log, folder / "cwd");
  int status = 0;
  bool ended = false;
  pid_t tid = 0;
  size_t lines = 0, firstLines = 0;
  uint64_t firstNs = 0, lastNs = 0;
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(10);;) {
    const std::string text = test_support::ReadWholeFile(log);
    if (const size_t now = PerfLines(text); now > lines) {
      const uint64_t ns = CommandProcessorCpuNs(pid, tid);
      if (lines == 0) firstNs = ns, firstLines = now;
      lastNs = ns;
      lines = now;
    }
    if (text.find("[runtime] entry point returned ") != std::string::npos) break;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    if (std::chrono::steady_clock::now() > end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!ended) {
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
  }
  SceneRun run;
  run.log = test_support::ReadWholeFile(log);
  if (firstNs != 0 && lines > firstLines)
    run.cpCpuMs = static_cast<double>(lastNs - firstNs) / 1e6 / static_cast<double>((lines - firstLines) * kPerfFrames);
  run.vkcubeFps = test_support::VkcubeFps(x);
  return run;
}

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

std::vector<uint32_t> Spirv(const char* glsl, int stage) {
  std::vector<uint32_t> spirv;
  std::string error;
  gpu::renderer::CompileGlslToSpirv(spirv, glsl, stage, error, "");
  if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
  return spirv;
}

constexpr const char* kVertex = R"(#version 460
layout(push_constant) uniform Push { vec4 colour; } pc;
void main() {
  gl_Position = vec4(vec2(gl_VertexIndex & 1, gl_VertexIndex >> 1) * 0.5 - 0.25, 0.0, 1.0);
  gl_PointSize = 1.0;
}
)";
constexpr const char* kFragment = R"(#version 460
layout(push_constant) uniform Push { vec4 colour; } pc;
layout(location = 0) out vec4 colour;
void main() { colour = pc.colour; }
)";
constexpr const char* kCompute = R"(#version 460
layout(local_size_x = 8, local_size_y = 8) in;
layout(binding = 0, rgba8) uniform writeonly image2D target;
void main() { imageStore(target, ivec2(gl_GlobalInvocationID.xy), vec4(1.0)); }
)";

// The plain loop: per frame `passes` render passes sharing `draws` push-constant draws, then
// `dispatches` compute dispatches over the picture and `copies` image copies, each frame
// submitted and waited for. Fractional counts come out right on average.
struct PlainLoop {
  VkDevice device = VK_NULL_HANDLE;
  surface_fixture::StorageImage target, other;
  VkRenderPass pass = VK_NULL_HANDLE;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  VkPipelineLayout drawLayout = VK_NULL_HANDLE, computeLayout = VK_NULL_HANDLE;
  VkPipeline draw = VK_NULL_HANDLE, compute = VK_NULL_HANDLE;
  VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  VkDescriptorSet set = VK_NULL_HANDLE;
  VkCommandPool commands = VK_NULL_HANDLE;
  VkCommandBuffer buffer = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;

  bool Make() {
    const vk_harness::Context& h = vk_harness::SharedContext();
    device = h.device;
    const VkImageUsageFlags usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
    target = surface_fixture::MakeStorageImage(VK_FORMAT_R8G8B8A8_UNORM, kWidth, kHeight, usage);
    other = surface_fixture::MakeStorageImage(VK_FORMAT_R8G8B8A8_UNORM, kWidth, kHeight, usage);
    VkAttachmentDescription colour{};
    colour.format = VK_FORMAT_R8G8B8A8_UNORM;
    colour.samples = VK_SAMPLE_COUNT_1_BIT;
    colour.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    colour.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    colour.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    colour.initialLayout = colour.finalLayout = VK_IMAGE_LAYOUT_GENERAL;
    const VkAttachmentReference reference{0, VK_IMAGE_LAYOUT_GENERAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &reference;
    VkRenderPassCreateInfo passInfo{};
    passInfo.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    passInfo.attachmentCount = 1;
    passInfo.pAttachments = &colour;
    passInfo.subpassCount = 1;
    passInfo.pSubpasses = &subpass;
    if (vkCreateRenderPass(device, &passInfo, nullptr, &pass) != VK_SUCCESS) return false;
    VkFramebufferCreateInfo fb{};
    fb.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    fb.renderPass = pass;
    fb.attachmentCount = 1;
    fb.pAttachments = &target.view;
    fb.width = kWidth;
    fb.height = kHeight;
    fb.layers = 1;
    vkCreateFramebuffer(device, &fb, nullptr, &framebuffer);

    gpu::renderer::InitializeGlslang();
    const VkPushConstantRange range{VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16};
    VkPipelineLayoutCreateInfo layoutInfo{};
    layoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    layoutInfo.pushConstantRangeCount = 1;
    layoutInfo.pPushConstantRanges = &range;
    vkCreatePipelineLayout(device, &layoutInfo, nullptr, &drawLayout);
    const VkShaderModule vs = vk_harness::ShaderModule(Spirv(kVertex, gpu::renderer::kGlslangVertex));
    const VkShaderModule fs = vk_harness::ShaderModule(Spirv(kFragment, gpu::renderer::kGlslangFragment));
    const VkPipelineColorBlendAttachmentState blend{VK_FALSE, {}, {}, {}, {}, {}, {}, 0xF};
    draw = vk_harness::PointListPipeline(drawLayout, pass, vs, fs, kWidth, {blend});

    const VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT,
                                               nullptr};
    VkDescriptorSetLayoutCreateInfo setInfo{};
    setInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    setInfo.bindingCount = 1;
    setInfo.pBindings = &binding;
    vkCreateDescriptorSetLayout(device, &setInfo, nullptr, &setLayout);
    const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1};
    VkDescriptorPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    poolInfo.maxSets = 1;
    poolInfo.poolSizeCount = 1;
    poolInfo.pPoolSizes = &size;
    vkCreateDescriptorPool(device, &poolInfo, nullptr, &pool);
    VkDescriptorSetAllocateInfo allocate{};
    allocate.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    allocate.descriptorPool = pool;
    allocate.descriptorSetCount = 1;
    allocate.pSetLayouts = &setLayout;
    vkAllocateDescriptorSets(device, &allocate, &set);
    const VkDescriptorImageInfo image{VK_NULL_HANDLE, target.view, VK_IMAGE_LAYOUT_GENERAL};
    VkWriteDescriptorSet write{};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.dstSet = set;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    write.pImageInfo = &image;
    vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);
    VkPipelineLayoutCreateInfo computeInfo{};
    computeInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    computeInfo.setLayoutCount = 1;
    computeInfo.pSetLayouts = &setLayout;
    vkCreatePipelineLayout(device, &computeInfo, nullptr, &computeLayout);
    VkComputePipelineCreateInfo pipeline{};
    pipeline.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    pipeline.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    pipeline.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    pipeline.stage.module = vk_harness::ShaderModule(Spirv(kCompute, gpu::renderer::kGlslangCompute));
    pipeline.stage.pName = "main";
    pipeline.layout = computeLayout;
    vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &pipeline, nullptr, &compute);

    VkCommandPoolCreateInfo commandInfo{};
    commandInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    commandInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    commandInfo.queueFamilyIndex = h.family;
    vkCreateCommandPool(device, &commandInfo, nullptr, &commands);
    VkCommandBufferAllocateInfo bufferInfo{};
    bufferInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    bufferInfo.commandPool = commands;
    bufferInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    bufferInfo.commandBufferCount = 1;
    vkAllocateCommandBuffers(device, &bufferInfo, &buffer);
    VkFenceCreateInfo fenceInfo{};
    fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    vkCreateFence(device, &fenceInfo, nullptr, &fence);
    return draw != VK_NULL_HANDLE && compute != VK_NULL_HANDLE;
  }

  static uint32_t Take(double& owed, double perFrame) {
    owed += perFrame;
    const uint32_t n = static_cast<uint32_t>(owed);
    owed -= n;
    return n;
  }

  // CPU ms a frame of recording and submitting.
  double Run(uint32_t frames, double passes, double draws, double dispatches, double copies) {
    const vk_harness::Context& h = vk_harness::SharedContext();
    double owedPasses = 0, owedDraws = 0, owedDispatches = 0, owedCopies = 0;
    const double start = ThreadCpuMs();
    for (uint32_t f = 0; f < frames; ++f) {
      vkResetCommandBuffer(buffer, 0);
      VkCommandBufferBeginInfo begin{};
      begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
      begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
      vkBeginCommandBuffer(buffer, &begin);
      const uint32_t d = Take(owedDraws, draws), p = std::max(Take(owedPasses, passes), d != 0 ? 1u : 0u);
      for (uint32_t i = 0; i < p; ++i) {
        VkRenderPassBeginInfo info{};
        info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        info.renderPass = pass;
        info.framebuffer = framebuffer;
        info.renderArea = {{0, 0}, {kWidth, kHeight}};
        vkCmdBeginRenderPass(buffer, &info, VK_SUBPASS_CONTENTS_INLINE);
        vkCmdBindPipeline(buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, draw);
        for (uint32_t k = i; k < d; k += p) {
          const float colour[4] = {static_cast<float>(k & 255) / 255.0f, 0, 0, 1};
          vkCmdPushConstants(buffer, drawLayout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16,
                             colour);
          vkCmdDraw(buffer, 3, 1, 0, 0);
        }
        vkCmdEndRenderPass(buffer);
      }
      VkMemoryBarrier barrier{};
      barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
      barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
      barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
      for (uint32_t i = 0, n = Take(owedDispatches, dispatches); i < n; ++i) {
        vkCmdPipelineBarrier(buffer, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1,
                             &barrier, 0, nullptr, 0, nullptr);
        vkCmdBindPipeline(buffer, VK_PIPELINE_BIND_POINT_COMPUTE, compute);
        vkCmdBindDescriptorSets(buffer, VK_PIPELINE_BIND_POINT_COMPUTE, computeLayout, 0, 1, &set, 0, nullptr);
        vkCmdDispatch(buffer, kWidth / 8, kHeight / 8, 1);
      }
      for (uint32_t i = 0, n = Take(owedCopies, copies); i < n; ++i) {
        vkCmdPipelineBarrier(buffer, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1,
                             &barrier, 0, nullptr, 0, nullptr);
        VkImageCopy region{};
        region.srcSubresource = region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.extent = {kWidth, kHeight, 1};
        vkCmdCopyImage(buffer, target.image, VK_IMAGE_LAYOUT_GENERAL, other.image, VK_IMAGE_LAYOUT_GENERAL, 1,
                       &region);
      }
      vkEndCommandBuffer(buffer);
      VkSubmitInfo submit{};
      submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
      submit.commandBufferCount = 1;
      submit.pCommandBuffers = &buffer;
      vkQueueSubmit(h.queue, 1, &submit, fence);
      vkWaitForFences(device, 1, &fence, VK_TRUE, UINT64_MAX);
      vkResetFences(device, 1, &fence);
    }
    return (ThreadCpuMs() - start) / frames;
  }
};

}  // namespace

// Arguments, if any, name the scenes to run (each row of that name); none runs them all.
int main(int argc, char** argv) {
  const vk_harness::Context& harness = vk_harness::SharedContext();
  if (!harness.ready) {
    std::fprintf(stderr, "no Vulkan device: %s\n", harness.missing.c_str());
    return 1;
  }
  PlainLoop plain;
  if (!plain.Make()) {
    std::fprintf(stderr, "the plain loop's pipelines weren't made\n");
    return 1;
  }
  char pattern[] = "/tmp/vantrel-scenes-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const fs::path root = pattern;
  std::printf("renderer scenes, %u frames each at render scale 1 unless the row sets it, on lavapipe (the first "
              "[perf] window left out):\n",
              kFrames);
  std::vector<Perf> perfs;
  std::vector<double> cpuMs;  // each row's CP CPU a frame
  bool previousRan = false;
  for (const Scene& scene : kScenes) {
    bool wanted = argc < 2;
    for (int i = 1; i < argc; ++i) wanted = wanted || std::strcmp(argv[i], scene.name) == 0;
    if (!wanted) {
      previousRan = false;
      continue;
    }
    const bool againstPrevious = scene.againstPrevious && previousRan;
    previousRan = true;
    std::string label = scene.name;
    for (const auto& [name, value] : scene.env) label += " " + name + "=" + value.value_or("(unset)");
    const SceneRun run = RunScene(scene, root);
    const Perf perf = ReadPerf(run.log);
    perfs.push_back(perf);
    cpuMs.push_back(run.cpCpuMs);
    if (perf.windows == 0) {
      std::printf("  %s: no [perf] lines after the first (did the scene run %u frames?)\n", label.c_str(), kFrames);
      continue;
    }
    const double passes = perf.passes != 0 ? perf.passes : scene.passes;
    // Each resolve is a dispatch; so is every frame's front-buffer untile.
    const double dispatches = (perf.resolves != 0 ? perf.resolves : scene.resolves) + 1;
    const double reference = plain.Run(kFrames, passes, perf.draws, dispatches, scene.copies);
    std::printf("  %s: %.1f fps, worst frame %.1f ms, CP CPU %.2f ms a frame (busy %.2f ms), GPU busy %.2f ms a "
                "frame\n",
                label.c_str(), perf.fps, perf.worstMs, run.cpCpuMs, perf.cpBusyMs, perf.gpuBusyMs);
    std::printf("    a frame: %.1f passes, %.1f draws, %.1f dispatches, %.1f copies, %.1f submits; plain loop CPU "
                "%.3f ms (CP CPU %.2fx the plain loop's; goal at most 3x)\n",
                passes, perf.draws, dispatches, scene.copies, perf.submits, reference, run.cpCpuMs / reference);
    const auto timed = [](double ms) {
      char text[32] = "no timestamps";
      if (ms >= 0) std::snprintf(text, sizeof text, "%.2f ms", ms);
      return std::string(text);
    };
    std::printf("    GPU executing %s a frame; post-processing %s a presented frame (AA %s)\n",
                timed(perf.executingMs).c_str(), timed(perf.postMs).c_str(), timed(perf.aaMs).c_str());
    std::fputs(scene_pass_times::PassTimesRow(scene_pass_times::ReadPassTimes(run.log)).c_str(), stdout);
    const double goal = std::string(scene.name) == "gpu_front" ? 0.6 : 0.3;
    if (run.vkcubeFps > 0)
      std::printf("    vkcube --present_mode 1 on the same server: %.0f fps; scene / vkcube = %.2f (goal at least %.1f)\n",
                  run.vkcubeFps, perf.fps / run.vkcubeFps, goal);
    else
      std::printf("    vkcube didn't run\n");
    if (againstPrevious && perfs.size() >= 2 && perfs[perfs.size() - 2].windows != 0) {
      const Perf& before = perfs[perfs.size() - 2];
      std::printf("    against the row before, without the switch: CP CPU %.2fx, GPU busy %.2fx (goal: no slower)\n",
                  run.cpCpuMs / cpuMs[cpuMs.size() - 2], perf.gpuBusyMs / before.gpuBusyMs);
    }
    std::fflush(stdout);
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  std::fflush(stdout);
  _exit(0);
}
