// Runs translated vertex-shader bodies on the Vulkan device (lavapipe in CI) as a compute
// shader, one workgroup per vertex, to check what the control-flow program does (loop counts
// and aL, calls, the clean end of programs that nest deeper than the generated stacks), the
// special values of the ALU helpers (the zero-times-anything multiply, relative constants out
// of range, the clamping and predicate scalar forms), a table of inputs for each helper a vector
// operation stands on, the byte orders of vertex fetches, and the index fetch of every width
// and byte order.

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "gpu/shader/translator.h"
#include "tests/gpu/shader_test_util.h"
#include "tests/gpu/vulkan_harness.h"
#include "tools/shader_compile/shader_compile.h"

namespace {

constexpr uint32_t kUniformSize = 9184;
constexpr uint32_t kLoopsOffset = 8992;
constexpr uint32_t kBoolsOffset = 8960;

struct Outputs {
  std::array<std::array<float, 4>, 16> interpolants{};
};

// The vertex text up to its main, with the stage outputs turned into plain globals, and a
// compute main that runs the shader once for vertex 0 and stores its interpolants.
std::string ComputeFromVertex(const std::string& vertex) {
  std::string text = vertex.substr(0, vertex.find("\nvoid main()\n{\n"));
  text = std::regex_replace(text, std::regex("layout\\(location = [0-9]+\\) out vec4"), "vec4");
  const std::string perVertex = "out gl_PerVertex { invariant vec4 gl_Position; float gl_PointSize; };\n";
  text.erase(text.find(perVertex), perVertex.size());
  text += "\nlayout(local_size_x = 1) in;\n"
          "layout(std430, set = 0, binding = 3) buffer Result { vec4 outInterp[]; };\n"
          "void main()\n{\n    uint v = gl_WorkGroupID.x;\n    runVertex(v);\n"
          "    for (int i = 0; i < 16; i++) outInterp[v * 16u + uint(i)] = o_interpT[i];\n}\n";
  return text;
}

class VulkanRunner {
 public:
  VulkanRunner() {
    const vk_harness::Context& c = vk_harness::SharedContext();
    physical_ = c.physical;
    device_ = c.device;
    queue_ = c.queue;
    family_ = c.family;
  }


  // Runs the compute text with the uniform block's bytes; returns false on any failure.
  // push: the 116 bytes of the draw constants (zeros when empty).
  bool Run(const std::string& glsl, const std::vector<uint8_t>& uniforms, const std::vector<uint8_t>& memory,
           const std::vector<uint8_t>& ring, const std::string& preamble, std::vector<Outputs>& out, std::string& error,
           const std::vector<uint8_t>& pushBytes = {}) {
    const auto compiled = shader_compile::CompileAndValidate(glsl, shader_compile::Stage::Compute, preamble);
    if (!compiled.ok) {
      error = compiled.log;
      return false;
    }
    struct Buffer {
      VkBuffer buffer = VK_NULL_HANDLE;
      VkDeviceMemory memory = VK_NULL_HANDLE;
      void* mapped = nullptr;
    };
    const VkDeviceSize sizes[4] = {std::max<VkDeviceSize>(16, memory.size()), kUniformSize,
                                   std::max<VkDeviceSize>(16, ring.size()), sizeof(Outputs) * out.size()};
    const VkBufferUsageFlags usages[4] = {VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT,
                                          VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT};
    Buffer buffers[4];
    VkPhysicalDeviceMemoryProperties memoryProps;
    vkGetPhysicalDeviceMemoryProperties(physical_, &memoryProps);
    for (int i = 0; i < 4; ++i) {
      VkBufferCreateInfo info{};
      info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
      info.size = sizes[i];
      info.usage = usages[i];
      vkCreateBuffer(device_, &info, nullptr, &buffers[i].buffer);
      VkMemoryRequirements req;
      vkGetBufferMemoryRequirements(device_, buffers[i].buffer, &req);
      uint32_t type = 0;
      for (; type < memoryProps.memoryTypeCount; ++type) {
        const auto flags = memoryProps.memoryTypes[type].propertyFlags;
        if ((req.memoryTypeBits >> type & 1) && (flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) &&
            (flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT))
          break;
      }
      VkMemoryAllocateInfo alloc{};
      alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
      alloc.allocationSize = req.size;
      alloc.memoryTypeIndex = type;
      vkAllocateMemory(device_, &alloc, nullptr, &buffers[i].memory);
      vkBindBufferMemory(device_, buffers[i].buffer, buffers[i].memory, 0);
      vkMapMemory(device_, buffers[i].memory, 0, VK_WHOLE_SIZE, 0, &buffers[i].mapped);
      std::memset(buffers[i].mapped, 0, sizes[i]);
    }
    std::memcpy(buffers[1].mapped, uniforms.data(), kUniformSize);
    if (!memory.empty()) std::memcpy(buffers[0].mapped, memory.data(), memory.size());
    if (!ring.empty()) std::memcpy(buffers[2].mapped, ring.data(), ring.size());

    VkDescriptorSetLayoutBinding bindings[4]{};
    for (uint32_t i = 0; i < 4; ++i) {
      bindings[i].binding = i;
      bindings[i].descriptorType = i == 1 ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
      bindings[i].descriptorCount = 1;
      bindings[i].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    }
    VkDescriptorSetLayoutCreateInfo layoutInfo{};
    layoutInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    layoutInfo.bindingCount = 4;
    layoutInfo.pBindings = bindings;
    VkDescriptorSetLayout setLayout;
    vkCreateDescriptorSetLayout(device_, &layoutInfo, nullptr, &setLayout);
    VkPushConstantRange range{VK_SHADER_STAGE_COMPUTE_BIT, 0, 116};
    VkPipelineLayoutCreateInfo pipelineLayoutInfo{};
    pipelineLayoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    pipelineLayoutInfo.setLayoutCount = 1;
    pipelineLayoutInfo.pSetLayouts = &setLayout;
    pipelineLayoutInfo.pushConstantRangeCount = 1;
    pipelineLayoutInfo.pPushConstantRanges = &range;
    VkPipelineLayout pipelineLayout;
    vkCreatePipelineLayout(device_, &pipelineLayoutInfo, nullptr, &pipelineLayout);

    VkShaderModuleCreateInfo moduleInfo{};

    moduleInfo.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    moduleInfo.codeSize = compiled.spirv.size() * 4;
    moduleInfo.pCode = compiled.spirv.data();
    VkShaderModule module;
    vkCreateShaderModule(device_, &moduleInfo, nullptr, &module);
    VkComputePipelineCreateInfo pipelineInfo{};
    pipelineInfo.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    pipelineInfo.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    pipelineInfo.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    pipelineInfo.stage.module = module;
    pipelineInfo.stage.pName = "main";
    pipelineInfo.layout = pipelineLayout;
    VkPipeline pipeline;
    const VkResult pipelineResult =
        vkCreateComputePipelines(device_, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &pipeline);

    VkDescriptorPoolSize poolSizes[2] = {{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 3}, {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1}};
    VkDescriptorPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    poolInfo.maxSets = 1;
    poolInfo.poolSizeCount = 2;
    poolInfo.pPoolSizes = poolSizes;
    VkDescriptorPool pool;
    vkCreateDescriptorPool(device_, &poolInfo, nullptr, &pool);
    VkDescriptorSetAllocateInfo setInfo{};
    setInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    setInfo.descriptorPool = pool;
    setInfo.descriptorSetCount = 1;
    setInfo.pSetLayouts = &setLayout;
    VkDescriptorSet set;
    vkAllocateDescriptorSets(device_, &setInfo, &set);
    VkDescriptorBufferInfo bufferInfos[4];
    VkWriteDescriptorSet writes[4]{};
    for (uint32_t i = 0; i < 4; ++i) {
      bufferInfos[i] = {buffers[i].buffer, 0, VK_WHOLE_SIZE};
      writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
      writes[i].dstSet = set;
      writes[i].dstBinding = i;
      writes[i].descriptorCount = 1;
      writes[i].descriptorType = bindings[i].descriptorType;
      writes[i].pBufferInfo = &bufferInfos[i];
    }
    vkUpdateDescriptorSets(device_, 4, writes, 0, nullptr);

    VkCommandPoolCreateInfo commandPoolInfo{};

    commandPoolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    commandPoolInfo.queueFamilyIndex = family_;
    VkCommandPool commandPool;
    vkCreateCommandPool(device_, &commandPoolInfo, nullptr, &commandPool);
    VkCommandBufferAllocateInfo commandInfo{};
    commandInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    commandInfo.commandPool = commandPool;
    commandInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    commandInfo.commandBufferCount = 1;
    VkCommandBuffer commands;
    vkAllocateCommandBuffers(device_, &commandInfo, &commands);
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    vkBeginCommandBuffer(commands, &begin);
    bool ok = pipelineResult == VK_SUCCESS;
    if (ok) {
      std::array<uint8_t, 116> push{};
      std::memcpy(push.data(), pushBytes.data(), std::min(pushBytes.size(), push.size()));
      vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
      vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipelineLayout, 0, 1, &set, 0, nullptr);
      vkCmdPushConstants(commands, pipelineLayout, VK_SHADER_STAGE_COMPUTE_BIT, 0, 116, push.data());
      vkCmdDispatch(commands, static_cast<uint32_t>(out.size()), 1, 1);
    }
    vkEndCommandBuffer(commands);
    VkFenceCreateInfo fenceInfo{};
    fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    VkFence fence;
    vkCreateFence(device_, &fenceInfo, nullptr, &fence);
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commands;
    if (ok) ok = vkQueueSubmit(queue_, 1, &submit, fence) == VK_SUCCESS;
    if (ok) ok = vkWaitForFences(device_, 1, &fence, VK_TRUE, 60ull * 1000 * 1000 * 1000) == VK_SUCCESS;
    if (ok) std::memcpy(out.data(), buffers[3].mapped, sizeof(Outputs) * out.size());
    if (!ok) error = "the dispatch failed";

    vkDestroyFence(device_, fence, nullptr);
    vkDestroyCommandPool(device_, commandPool, nullptr);
    vkDestroyDescriptorPool(device_, pool, nullptr);
    if (pipelineResult == VK_SUCCESS) vkDestroyPipeline(device_, pipeline, nullptr);
    vkDestroyShaderModule(device_, module, nullptr);
    vkDestroyPipelineLayout(device_, pipelineLayout, nullptr);
    vkDestroyDescriptorSetLayout(device_, setLayout, nullptr);
    for (Buffer& b : buffers) {
      vkDestroyBuffer(device_, b.buffer, nullptr);
      vkFreeMemory(device_, b.memory, nullptr);
    }
    return ok;
  }

 private:
  VkPhysicalDevice physical_ = VK_NULL_HANDLE;
  VkDevice device_ = VK_NULL_HANDLE;
  VkQueue queue_ = VK_NULL_HANDLE;
  uint32_t family_ = 0;
};

VulkanRunner& Runner() {
  static VulkanRunner runner;
  return runner;
}

// Uniform block with c0 = (1, 0, 0, 0) (the first constant the shader reads, after compaction)
// and the given loop constants.
std::vector<uint8_t> Uniforms(std::initializer_list<std::pair<uint32_t, uint32_t>> loops) {
  std::vector<uint8_t> bytes(kUniformSize, 0);
  const float one = 1.0f;
  std::memcpy(bytes.data(), &one, 4);
  for (const auto& [index, value] : loops) std::memcpy(bytes.data() + kLoopsOffset + 4 * index, &value, 4);
  return bytes;
}

uint32_t LoopConstant(uint32_t count, uint32_t start, int32_t step) {
  return count | (start << 8) | ((static_cast<uint32_t>(step) & 0xFF) << 16);
}

// Runs the shader once for each of the vertices 0 .. count - 1.
std::vector<Outputs> RunVertices(const std::string& program, uint32_t count, const std::vector<uint8_t>& uniforms,
                                 const std::vector<uint8_t>& memory = {}, const std::string& preamble = {},
                                 const std::vector<uint8_t>& ring = {}, const std::vector<uint8_t>& push = {}) {
  std::vector<Outputs> out(count);
  const auto shader = shader_test::Translate(0, program);
  EXPECT_TRUE(shader.ok) << shader.error;
  std::string error;
  EXPECT_TRUE(Runner().Run(ComputeFromVertex(shader.glsl), uniforms, memory, ring, preamble, out, error, push)) << error;
  return out;
}

Outputs RunVertex(const std::string& program, const std::vector<uint8_t>& uniforms,
                  const std::vector<uint8_t>& memory = {}, const std::string& preamble = {},
                  const std::vector<uint8_t>& ring = {}) {
  return RunVertices(program, 1, uniforms, memory, preamble, ring)[0];
}

class ShaderRun : public ::testing::Test {
 protected:
  void SetUp() override {
    vk_harness::RequireDevice();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!gpu::shader::ConstantCompactionOption()) GTEST_SKIP() << "constant compaction is off";
    vk_harness::TakeValidationErrors();
  }
  void TearDown() override {
    for (const std::string& message : vk_harness::TakeValidationErrors()) ADD_FAILURE() << "validation: " << message;
  }
};

// Each loop iteration adds 1 to r[5 + aL]; afterwards o0 = counter, o1..o4 = r5..r8, o5 = r[5 + aL].
const char* kLoopProgram = R"(
    loop_start l2 done
    top: exec body
    loop_end l2 top
    done: exec_end tail
    clause body
      add r1.x, r1, c0
      add r[5+aL].x, r[5+aL], c0
    clause tail
      mov o0, r1
      mov o1, r5
      mov o2, r6
      mov o3, r7
      mov o4, r8
      mov o5, r[5+aL]
)";

TEST_F(ShaderRun, LoopRunsItsCountWithSteppedAl) {
  struct Case {
    uint32_t count, start;
    int32_t step;
    float counter;
    std::array<float, 4> perAl;  // r5..r8
  };
  const Case cases[] = {
      {3, 0, 1, 3, {1, 1, 1, 0}},
      {2, 1, 2, 2, {0, 1, 0, 1}},
      {3, 3, -1, 3, {0, 1, 1, 1}},  // step 0xFF counts down
      {0, 2, 1, 0, {0, 0, 0, 0}},   // count 0 goes straight to the target
  };
  for (const Case& c : cases) {
    const Outputs out = RunVertex(kLoopProgram, Uniforms({{2, LoopConstant(c.count, c.start, c.step)}}));
    EXPECT_EQ(out.interpolants[0][0], c.counter) << c.count << " " << c.start << " " << c.step;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out.interpolants[1 + i][0], c.perAl[i]) << "r" << 5 + i;
    // aL is restored after the loop: r[5 + aL] reads r5 again.
    EXPECT_EQ(out.interpolants[5][0], c.perAl[0]);
  }
}

TEST_F(ShaderRun, NestedLoopsMultiply) {
  const Outputs out = RunVertex(R"(
      loop_start l0 done
      outer: loop_start l1 inner_done
      inner: exec body
      loop_end l1 inner
      inner_done: loop_end l0 outer
      done: exec_end tail
      clause body
        add r1.x, r1, c0
      clause tail
        mov o0, r1
  )", Uniforms({{0, LoopConstant(3, 0, 1)}, {1, LoopConstant(4, 0, 1)}}));
  EXPECT_EQ(out.interpolants[0][0], 12.0f);
}

TEST_F(ShaderRun, CallsReturnToTheInstructionAfterTheCall) {
  const Outputs out = RunVertex(R"(
      call sub
      call sub
      exec_end tail
      sub: exec body
      ret
      clause body
        add r1.x, r1, c0
      clause tail
        mov o0, r1
  )", Uniforms({}));
  EXPECT_EQ(out.interpolants[0][0], 2.0f);
}

// A fifth nested loop or call, a loop end without a loop and a return without a call end the
// program there: what ran before is kept, nothing after runs, and the shader finishes.
TEST_F(ShaderRun, DeeperThanTheStacksEndsTheProgram) {
  struct Case {
    const char* name;
    std::string program;
  };
  std::string loops = "exec first\n";
  for (int i = 0; i < 5; ++i) loops += "b" + std::to_string(i) + ": loop_start l0 e" + std::to_string(i) + "\n";
  loops += "exec body\n";
  // Loop i starts at instruction 1 + i; its body begins at the instruction after it.
  for (int i = 4; i >= 0; --i) loops += "loop_end l0 " + std::to_string(2 + i) + "\ne" + std::to_string(i) + ": nop\n";
  loops += "exec_end tail\n";
  std::string calls = "exec first\ncall f0\nexec_end tail\n";
  for (int i = 0; i < 5; ++i) calls += "f" + std::to_string(i) + ": call f" + std::to_string(i + 1) + "\nret\n";
  calls += "f5: exec body\nret\n";
  const char* clauses = "clause first\nmov o0, c0\nclause body\nadd r1.x, r1, c0\nclause tail\nmov o1, c0\nmov o2, r1\n";
  const Case cases[] = {
      {"five nested loops", loops + clauses},
      {"five nested calls", calls + clauses},
      {"loop end without a loop", std::string("exec first\nloop_end l0 0\nexec body\nexec_end tail\n") + clauses},
      {"return without a call", std::string("exec first\nret\nexec body\nexec_end tail\n") + clauses},
  };
  for (const Case& c : cases) {
    const Outputs out = RunVertex(c.program, Uniforms({{0, LoopConstant(2, 0, 1)}}));
    EXPECT_EQ(out.interpolants[0][0], 1.0f) << c.name;  // ran before the end
    EXPECT_EQ(out.interpolants[1][0], 0.0f) << c.name;  // the tail never ran
    EXPECT_EQ(out.interpolants[2][0], 0.0f) << c.name;
  }
  // Four nested loops still fit: 2^4 iterations of the body.
  std::string four = "exec first\n";
  for (int i = 0; i < 4; ++i) four += "b" + std::to_string(i) + ": loop_start l0 e" + std::to_string(i) + "\n";
  four += "exec body\n";
  for (int i = 3; i >= 0; --i) four += "loop_end l0 " + std::to_string(2 + i) + "\ne" + std::to_string(i) + ": nop\n";
  four += "exec_end tail\n";
  const Outputs out = RunVertex(four + clauses, Uniforms({{0, LoopConstant(2, 0, 1)}}));
  EXPECT_EQ(out.interpolants[1][0], 1.0f);
  EXPECT_EQ(out.interpolants[2][0], 16.0f);
}

// A backward jump that is always taken (and a call cycle through a jump) ends the program once
// the state machine's step bound is reached, as a too-deep program ends: what ran is kept,
// the tail never runs, and the shader finishes instead of spinning for ever.
TEST_F(ShaderRun, AnEndlessJumpEndsTheProgram) {
  const char* clauses = "clause first\nmov o0, c0\nclause body\nadd r1.x, r1, c0\nclause tail\nmov o1, c0\nmov o2, r1\n";
  const struct {
    const char* name;
    std::string program;
  } cases[] = {
      {"jump back", std::string("exec first\ntop: exec body\njump top\nexec_end tail\n") + clauses},
      {"jump back on a bool", std::string("exec first\ntop: exec body\njump top b3 true\nexec_end tail\n") + clauses},
      {"call and jump back", std::string("exec first\ntop: call sub\njump top\nexec_end tail\nsub: exec body\nret\n") +
                                 clauses},
  };
  std::vector<uint8_t> uniforms = Uniforms({});
  const uint32_t bools = 1u << 3;
  std::memcpy(uniforms.data() + kBoolsOffset, &bools, 4);
  for (const auto& c : cases) {
    const Outputs out = RunVertex(c.program, uniforms);
    EXPECT_EQ(out.interpolants[0][0], 1.0f) << c.name;
    EXPECT_EQ(out.interpolants[1][0], 0.0f) << c.name;
    EXPECT_EQ(out.interpolants[2][0], 0.0f) << c.name;
  }
}

// Guest memory holds big-endian words; fetch constant 0 points at byte 0 with endian mode 2.
std::vector<uint8_t> BigEndianWords(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> bytes;
  for (uint32_t w : words)
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(w >> shift));
  return bytes;
}

uint32_t FloatBits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

std::vector<uint8_t> UniformsWithFetch(uint32_t address, uint32_t endian, std::initializer_list<std::array<float, 4>> constants) {
  std::vector<uint8_t> bytes = Uniforms({});
  size_t offset = 0;
  for (const auto& c : constants) {
    std::memcpy(bytes.data() + offset, c.data(), 16);
    offset += 16;
  }
  const uint32_t fetch[2] = {address | 3u, endian};
  std::memcpy(bytes.data() + 8192, fetch, 8);
  return bytes;
}

TEST_F(ShaderRun, VertexFetchDecodesGuestMemory) {
  struct Case {
    const char* options;
    std::vector<uint8_t> memory;
    std::array<float, 4> expected;
    uint32_t endian = 2;  // of the fetch constant
  };
  const Case cases[] = {
      // The other byte orders of gpuSwap on the guest word 0x01020304 (read as 0x04030201):
      // unchanged, bytes swapped in each half, halves swapped.
      {"fmt=6 int", BigEndianWords({0x01020304}), {1, 2, 3, 4}, 0},
      {"fmt=6 int", BigEndianWords({0x01020304}), {2, 1, 4, 3}, 1},
      {"fmt=6 int", BigEndianWords({0x01020304}), {3, 4, 1, 2}, 3},
      {"fmt=38", BigEndianWords({FloatBits(1.5f), FloatBits(-2.0f), FloatBits(3.0f), FloatBits(0.25f)}),
       {1.5f, -2.0f, 3.0f, 0.25f}},
      {"fmt=57 offset=1", BigEndianWords({0, FloatBits(7.0f), FloatBits(8.0f), FloatBits(9.0f)}), {7.0f, 8.0f, 9.0f, 1.0f}},
      {"fmt=6", BigEndianWords({0x00FF3366}), {102.0f / 255, 51.0f / 255, 1.0f, 0.0f}},
      {"fmt=6 int", BigEndianWords({0x01020304}), {4, 3, 2, 1}},
      {"fmt=25 signed", BigEndianWords({0x80017FFF}), {1.0f, -1.0f, 0.0f, 1.0f}},
      {"fmt=32", BigEndianWords({0xC0003C00, 0x38003800}), {1.0f, -2.0f, 0.5f, 0.5f}},
      {"fmt=33 signed int", BigEndianWords({0xFFFFFFFE}), {-2.0f, 0.0f, 0.0f, 1.0f}},
      {"fmt=36 exp=-2", BigEndianWords({FloatBits(8.0f)}), {2.0f, 0.0f, 0.0f, 0.25f}},
  };
  for (const Case& c : cases) {
    const Outputs out = RunVertex(std::string("exec_end a\nclause a\nvfetch r1, r0.x, vf0 stride=4 ") + c.options +
                                      "\nmov o0, r1\n",
                                  UniformsWithFetch(0, c.endian, {}), c.memory);
    for (int i = 0; i < 4; ++i)
      EXPECT_FLOAT_EQ(out.interpolants[0][i], c.expected[i]) << c.options << " endian " << c.endian << " component " << i;
  }
}

// Shader Model 3 multiply: zero times infinity or NaN is +0, in both forms of the zero test.
TEST_F(ShaderRun, MultiplyByZeroIsZero) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const char* preamble : {"", "#define XMUL_BITS\n"}) {
    const Outputs out = RunVertex("exec_end a\nclause a\nmul r1, c0, c1\nadd _, r0, r0 + muls r1.w, c2.xw\nmov o0, r1\n",
                                  UniformsWithFetch(0, 0, {{0.0f, -0.0f, 2.0f, 0.0f}, {inf, nan, 3.0f, 0.0f}, {0.0f, 0, 0, inf}}),
                                  {}, preamble);
    EXPECT_EQ(out.interpolants[0][0], 0.0f) << preamble;
    EXPECT_FALSE(std::signbit(out.interpolants[0][1])) << preamble;
    EXPECT_EQ(out.interpolants[0][1], 0.0f) << preamble;
    EXPECT_EQ(out.interpolants[0][2], 6.0f) << preamble;
    EXPECT_EQ(out.interpolants[0][3], 0.0f) << preamble;
  }
}

}  // namespace

namespace {

// aL through nested loops: the inner loop counts its own start and step (down here), the outer
// loop's aL is back after the inner loop ends; a predicated break leaves a loop early.
TEST_F(ShaderRun, AlSequencesOfNestedLoopsAndPredicatedBreak) {
  std::vector<uint8_t> uniforms =
      Uniforms({{0, LoopConstant(2, 1, 1)}, {1, LoopConstant(2, 10, -2)}, {2, LoopConstant(5, 0, 0)}});
  const float minusThree[4] = {-3.0f, 0, 0, 0};
  std::memcpy(uniforms.data() + 16, minusThree, 16);  // c1, the second constant read
  const Outputs out = RunVertex(R"(
      loop_start l0 done0
      outer: loop_start l1 idone
      inner: exec ibody
      loop_end l1 inner
      idone: exec obody
      loop_end l0 outer
      done0: loop_start l2 done2
      btop: exec bbody
      loop_end l2 btop break p0
      done2: exec_end tail
      clause ibody
        add r[0+aL].x, r[0+aL], c0
      clause obody
        add r[20+aL].x, r[20+aL], c0
      clause bbody
        add r1.x, r1, c0
        add r2.x, r1, c1
        add _, r0, r0 + setp_eq _, r2.x
      clause tail
        mov o0, r10
        mov o1, r8
        mov o2, r21
        mov o3, r22
        mov o4, r1
        mov o5, r9
  )", uniforms);
  EXPECT_EQ(out.interpolants[0][0], 2.0f);  // inner aL 10 in both outer iterations
  EXPECT_EQ(out.interpolants[1][0], 2.0f);  // and 8
  EXPECT_EQ(out.interpolants[2][0], 1.0f);  // outer aL 1, restored after the inner loop
  EXPECT_EQ(out.interpolants[3][0], 1.0f);  // outer aL 2
  EXPECT_EQ(out.interpolants[4][0], 3.0f);  // the break at the third of five iterations
  EXPECT_EQ(out.interpolants[5][0], 0.0f);
}

// The scalar forms with special rules, on their edge values: the clamping and flushing
// reciprocals and logarithm, the predicate helpers, the guarded previous-result multiply and
// the rounding of a0 by maxas and maxasf (observed through an a0-relative constant).
TEST_F(ShaderRun, ScalarSpecialValues) {
  const float inf = std::numeric_limits<float>::infinity();
  const float big = std::numeric_limits<float>::max();
  std::array<std::array<float, 4>, 256> constants{};
  constants[0] = {0.0f, -0.0f, 1.0f, inf};
  constants[1] = {-inf, 2.5f, -big, 5.0f};
  constants[2] = {3.0f, -1.0f, 0.5f, 9.0f};
  constants[3] = {42.0f, 42.0f, 42.0f, 42.0f};
  // The a0-relative reads turn compaction off: constants sit at their own indices, in the
  // uniform block and in the ring snapshot alike.
  std::vector<uint8_t> uniforms = Uniforms({});
  std::memcpy(uniforms.data(), constants.data(), sizeof(constants));
  std::vector<uint8_t> ring(sizeof(constants));
  std::memcpy(ring.data(), constants.data(), sizeof(constants));
  const Outputs out = RunVertex(R"(
      exec a
      exec b
      exec c
      exec d
      exec_end e
      clause a
        add _, r0, r0 + logc r1.x, c0.x
        add _, r0, r0 + log r1.y, c0.x
        add _, r0, r0 + rcpc r1.z, c0.y
        add _, r0, r0 + rcpf r1.w, c0.x
        add _, r0, r0 + rcpf r2.x, c0.y
        add _, r0, r0 + rcp r2.y, c0.x
      clause b
        add _, r0, r0 + rcpc r2.z, c0.x
        add _, r0, r0 + setp_inv r2.w, c0.z
        add _, r0, r0 + setp_inv r3.x, c1.w
        add _, r0, r0 + setp_pop r3.y, c2.x
        add _, r0, r0 + setp_clr r3.z
      clause c
        add _, r0, r0 + floors r4.x, c2.x
        add _, r0, r0 + muls_prev2 r4.y, c1.wy
        add _, r0, r0 + muls_prev2 r4.z, c2.yy
        add _, r0, r0 + muls_prev2 r4.w, c1.wy
      clause d
        add _, r0, r0 + maxas r5.x, c1.yy
        mov r5.y, c[0+a0]
        add _, r0, r0 + maxasf r5.z, c1.yy
        mov r5.w, c[0+a0]
      clause e
        mov o0, r1
        mov o1, r2
        mov o2, r3
        mov o3, r4
        mov o4, r5
  )", uniforms, {}, {}, ring);
  const std::array<std::array<float, 4>, 5> expected = {{{-big, -inf, -big, 0.0f},
                                                         {-0.0f, inf, big, 0.0f},
                                                         {5.0f, 2.0f, big, 0.0f},
                                                         {3.0f, 7.5f, -big, -big},
                                                         {2.5f, 42.0f, 2.5f, 9.0f}}};  // a0 3 (rounded), then 2 (floored)
  for (int i = 0; i < 5; ++i)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(out.interpolants[i][k], expected[i][k]) << "o" << i << " component " << k;
  EXPECT_TRUE(std::signbit(out.interpolants[1][0]));  // rcpf of -0 flushes -infinity to -0
}

// Relative constants outside 0-255 read zeros; a0 is rounded and clamped to -256..255; aL
// addresses from the loop's start value. Both forms of the constant read (uniform block and
// ring snapshot) see the same constants.
TEST_F(ShaderRun, RelativeConstantsOutOfRangeReadZero) {
  std::array<std::array<float, 4>, 256> constants;
  for (int i = 0; i < 256; ++i) constants[i] = {float(i), float(i) + 0.5f, -float(i), 7.0f};
  constants[1][3] = 250.0f;
  constants[2][3] = -300.0f;
  constants[3][3] = -3.4f;
  constants[4][3] = 1000.0f;
  std::vector<uint8_t> uniforms = Uniforms({{0, LoopConstant(1, 254, 1)}});
  std::memcpy(uniforms.data(), constants.data(), sizeof(constants));
  std::vector<uint8_t> ring(sizeof(constants));
  std::memcpy(ring.data(), constants.data(), sizeof(constants));
  const Outputs out = RunVertex(R"(
      exec a1
      exec a2
      loop_start l0 done
      top: exec b
      loop_end l0 top
      done: exec_end c
      clause a1
        maxa r9, c1, c1
        mov o0, c[5+a0]
        mov o1, c[6+a0]
        maxa r9, c2, c2
        mov o2, c[255+a0]
      clause a2
        maxa r9, c3, c3
        mov o3, c[3+a0]
        mov o4, c[2+a0]
      clause b
        maxa r9, c4, c4
        mov o5, c[0+a0]
        mov o6, c[1+a0]
        mov o7, c[1+aL]
        mov o8, c[2+aL]
      clause c
        mov o9, c[0+aL]
  )", uniforms, {}, {}, ring);
  const std::array<float, 4> zero = {0, 0, 0, 0};
  const std::array<std::array<float, 4>, 10> expected = {constants[255], zero, zero, constants[0], zero,
                                                         constants[255], zero, constants[255], zero, constants[0]};
  for (int i = 0; i < 10; ++i)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(out.interpolants[i][k], expected[i][k]) << "o" << i << " component " << k;
}

}  // namespace

namespace {

using Vec4 = std::array<float, 4>;

// Equal bit for bit but for NaN, which matches any NaN.
bool SameFloat(float got, float want) {
  if (std::isnan(want)) return std::isnan(got);
  return got == want && std::signbit(got) == std::signbit(want);
}

// One instruction on its inputs: the vector operation's result and, for the predicate-setting
// forms, the predicate afterwards (-1: not looked at).
struct HelperCase {
  std::vector<Vec4> inputs;  // the instruction's operands, in order
  Vec4 expected;
  int predicate = -1;
};

struct HelperTable {
  const char* op;  // the assembler's mnemonic
  std::vector<HelperCase> cases;
};

std::vector<HelperTable> HelperTables() {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto all = [](float v) { return Vec4{v, v, v, v}; };
  std::vector<HelperTable> tables;
  // Products by the zero-times-anything rule, added x, y, z, w in that order.
  tables.push_back({"dp4",
                    {{{{1, 2, 3, 4}, {5, 6, 7, 8}}, all(70)},
                     {{{0, 1, 0, 2}, {inf, 3, nan, 1}}, all(5)},
                     {{{1, 0, 2, 0}, {3, inf, 1, nan}}, all(5)},
                     {{{1, 2, 3, -0.5f}, {2, 2, 2, 4}}, all(10)},
                     {{{1e8f, 1, -1e8f, 1}, {1, 1, 1, 1}}, all(1)}}});  // (1e8 + 1) rounds to 1e8
  tables.push_back({"dp3",
                    {{{{1, 2, 3, 100}, {4, 5, 6, 100}}, all(32)},
                     {{{0, 1, 1, 0}, {nan, 2, 3, nan}}, all(5)},
                     {{{1, 0, 0, 5}, {1, inf, nan, 5}}, all(1)},
                     {{{1e8f, 1, -1e8f, 7}, {1, 1, 1, 7}}, all(0)}}});
  tables.push_back({"dp2add",
                    {{{{2, 3, 100, 100}, {5, 7, 100, 100}, {0.5f, 100, 100, 100}}, all(31.5f)},
                     {{{0, 1, 9, 9}, {inf, 2, 9, 9}, {1, 9, 9, 9}}, all(3)},
                     {{{2, 0, 9, 9}, {3, nan, 9, 9}, {1, 9, 9, 9}}, all(7)}}});
  tables.push_back({"max4",
                    {{{{7, 1, 3, 5}}, all(7)},
                     {{{1, 7, 3, 5}}, all(7)},
                     {{{1, 3, 7, 5}}, all(7)},
                     {{{1, 3, 5, 7}}, all(7)},
                     {{{-4, -2, -8, -3}}, all(-2)}}});
  // cube reads its operand as (z, -, x, y) and gives (tc, sc, 2 ma, face).
  tables.push_back({"cube",
                    {{{{2, 99, 3, 1}}, {-1, -2, 6, 0}},    // +x
                     {{{2, 99, -3, 1}}, {-1, 2, -6, 1}},   // -x
                     {{{2, 99, 1, 3}}, {2, 1, 6, 2}},      // +y
                     {{{2, 99, 1, -3}}, {-2, 1, -6, 3}},   // -y
                     {{{3, 99, 1, 2}}, {-2, 1, 6, 4}},     // +z
                     {{{-3, 99, 1, 2}}, {-2, -1, -6, 5}},  // -z
                     {{{2, 99, 2, 2}}, {-2, 2, 4, 4}},     // a tie of all three: z
                     {{{1, 99, 2, -2}}, {-1, 2, -4, 3}}}});  // a tie of x and y: y
  // The predicate from the w components, the result from the x components.
  tables.push_back({"setp_eq_push",
                    {{{{0, 9, 9, 0}, {0, 9, 9, 0}}, all(0), 1},
                     {{{0, 9, 9, 0}, {1, 9, 9, 1}}, all(1), 0},
                     {{{5, 9, 9, 2}, {0, 9, 9, 0}}, all(6), 0},
                     {{{0, 9, 9, 0}, {0, 9, 9, 3}}, all(0), 0}}});
  tables.push_back({"setp_ne_push",
                    {{{{0, 9, 9, 0}, {2, 9, 9, 2}}, all(0), 1},
                     {{{0, 9, 9, 0}, {0, 9, 9, 0}}, all(1), 0},
                     {{{-3, 9, 9, 0}, {2, 9, 9, 2}}, all(-2), 1}}});
  tables.push_back({"setp_gt_push",
                    {{{{0, 9, 9, 0}, {1, 9, 9, 1}}, all(0), 1},
                     {{{0, 9, 9, 0}, {0, 9, 9, 0}}, all(1), 0},
                     {{{0, 9, 9, 0}, {-1, 9, 9, -1}}, all(1), 0}}});
  tables.push_back({"setp_ge_push",
                    {{{{0, 9, 9, 0}, {0, 9, 9, 0}}, all(0), 1},
                     {{{0, 9, 9, 0}, {-1, 9, 9, 2}}, all(1), 1},
                     {{{0, 9, 9, 0}, {1, 9, 9, -1}}, all(0), 0}}});
  tables.push_back({"dst",
                    {{{{2, 3, 4, 5}, {6, 7, 8, 9}}, {1, 21, 4, 9}},
                     {{{2, 0, 4, 5}, {6, inf, 8, 9}}, {1, 0, 4, 9}}}});
  // The second operand where the first compares true against 0, the third elsewhere.
  const Vec4 a = {0, 1, -1, -0.0f}, b = {10, 20, 30, 40}, c = {50, 60, 70, 80};
  tables.push_back({"cndeq", {{{a, b, c}, {10, 60, 70, 40}}, {{{nan, 0, 0, 0}, b, c}, {50, 20, 30, 40}}}});
  tables.push_back({"cndge", {{{a, b, c}, {10, 20, 70, 40}}, {{{nan, 2, -2, 0}, b, c}, {50, 20, 70, 40}}}});
  tables.push_back({"cndgt", {{{a, b, c}, {50, 20, 70, 80}}, {{{nan, 2, -2, 0}, b, c}, {50, 20, 70, 80}}}});
  tables.push_back({"sne", {{{{1, 2, nan, -0.0f}, {1, 3, nan, 0.0f}}, {0, 1, 1, 0}}}});
  // a >= b ? a : b and a < b ? a : b: the second operand wherever the test fails, NaN included.
  tables.push_back({"max",
                    {{{{1, 5, -2, 0.0f}, {3, 4, -1, -0.0f}}, {3, 5, -1, 0.0f}},
                     {{{nan, 1, 2, -0.0f}, {1, nan, 2, 0.0f}}, {1, nan, 2, -0.0f}}}});
  tables.push_back({"min",
                    {{{{1, 5, -2, 0.0f}, {3, 4, -1, -0.0f}}, {1, 4, -2, -0.0f}},
                     {{{nan, 1, 2, -0.0f}, {1, nan, 2, 0.0f}}, {1, nan, 2, 0.0f}}}});
  return tables;
}

// Every helper of the program's prologue that a vector operation stands on, run on the device
// with a table of inputs: case k loads its operands from consecutive constants and writes its
// result to o(2k), and o(2k + 1) is all ones where it left the predicate set.
TEST_F(ShaderRun, VectorHelpersGiveTheirTablesResults) {
  for (const HelperTable& table : HelperTables()) {
    SCOPED_TRACE(table.op);
    ASSERT_LE(table.cases.size(), 8u);
    std::string program;
    std::string clauses;
    std::vector<Vec4> constants;
    for (size_t k = 0; k < table.cases.size(); ++k) {
      const HelperCase& c = table.cases[k];
      // Operands through registers: an instruction reads at most two constants.
      std::string loads, operands;
      for (const Vec4& input : c.inputs) {
        const std::string reg = "r" + std::to_string(2 + operands.size() / 4);
        loads += "mov " + reg + ", c" + std::to_string(constants.size()) + "\n";
        operands += ", " + reg;
        constants.push_back(input);
      }
      program += "exec k" + std::to_string(k) + "\n";
      clauses += "clause k" + std::to_string(k) + "\n" + loads + table.op + " r1" + operands + "\nmov o" +
                 std::to_string(2 * k) + ", r1\n";
      if (c.predicate >= 0) clauses += "(p0) mov o" + std::to_string(2 * k + 1) + ", cONES\n";
    }
    // Every constant is read, so compaction keeps their indices; the ones come last.
    const std::string ones = "c" + std::to_string(constants.size());
    constants.push_back({1, 1, 1, 1});
    program += "exec_end tail\n" + clauses + "clause tail\nmov o15, " + ones + "\n";
    for (size_t at; (at = program.find("cONES")) != std::string::npos;) program.replace(at, 5, ones);
    std::vector<uint8_t> uniforms = Uniforms({});
    std::memcpy(uniforms.data(), constants.data(), constants.size() * 16);
    const Outputs out = RunVertex(program, uniforms);
    for (size_t k = 0; k < table.cases.size(); ++k) {
      const HelperCase& c = table.cases[k];
      for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(SameFloat(out.interpolants[2 * k][i], c.expected[i]))
            << "case " << k << " component " << i << ": " << out.interpolants[2 * k][i] << ", not " << c.expected[i];
      if (c.predicate >= 0) {
        EXPECT_EQ(out.interpolants[2 * k + 1][0], float(c.predicate)) << "case " << k << " predicate";
      }
    }
  }
}

// The scalar maximum and minimum on two distinct values, in both orders.
TEST_F(ShaderRun, ScalarMaxAndMinOfDistinctValues) {
  std::vector<uint8_t> uniforms = Uniforms({});
  const float values[4] = {1.0f, 5.0f, -2.0f, 3.0f};
  std::memcpy(uniforms.data(), values, 16);
  const Outputs out = RunVertex(R"(
      exec a
      exec_end b
      clause a
        add _, r0, r0 + maxs r1.x, c0.xy
        add _, r0, r0 + maxs r1.y, c0.yx
        add _, r0, r0 + mins r1.z, c0.xy
        add _, r0, r0 + mins r1.w, c0.yx
      clause b
        add _, r0, r0 + maxs r2.x, c0.zw
        add _, r0, r0 + mins r2.y, c0.wz
        mov o0, r1
        mov o1, r2
  )", uniforms);
  const Vec4 expected[2] = {{5, 5, 1, 1}, {3, -2, 0, 0}};
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(out.interpolants[i][k], expected[i][k]) << "o" << i << " component " << k;
}

// The draw constants' index words: the address, the width and byte order of the indices and the
// offset added to each, through fetchIndex into r0.x of eight vertices.
struct IndexCase {
  const char* what;
  bool wide;  // 32-bit indices
  uint32_t endian;
  uint32_t address;  // of the index buffer; above 0x1FFFFFFF it wraps
  uint32_t offset;
};

uint32_t Swap(uint32_t v, uint32_t endian) {
  if (endian == 1 || endian == 2) v = ((v & 0x00FF00FFu) << 8) | ((v >> 8) & 0x00FF00FFu);
  if (endian == 2 || endian == 3) v = (v << 16) | (v >> 16);
  return v;
}

TEST_F(ShaderRun, IndexFetchOfEveryWidthAndByteOrder) {
  const IndexCase cases[] = {
      {"16-bit, as stored", false, 0, 64, 0},       {"16-bit, bytes swapped", false, 1, 64, 0},
      {"16-bit, reversed", false, 2, 64, 1000},     {"16-bit, halves swapped", false, 3, 64, 0},
      {"32-bit, as stored", true, 0, 64, 0},        {"32-bit, bytes swapped", true, 1, 64, 0},
      {"32-bit, reversed", true, 2, 0xA0000040, 7}, {"32-bit, halves swapped", true, 3, 64, 0},
  };
  constexpr uint32_t kVertices = 8;
  for (const IndexCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The indices the draw should see, stored so that this byte order gives them back: memory
    // words are read as the host's little-endian words of the stored bytes.
    std::vector<uint32_t> indices;
    for (uint32_t i = 0; i < kVertices; ++i) indices.push_back(c.wide ? 0x12345u + 0x1111u * i : 0x1234u + 0x0F0Fu * i);
    std::vector<uint32_t> words(16 + kVertices, 0);
    for (uint32_t i = 0; i < kVertices; ++i) {
      if (c.wide) {
        words[16 + i] = Swap(indices[i], c.endian);
      } else if (i % 2 == 0) {
        // The first of a pair lies in the high half of the swapped word for orders 2 and 3.
        const bool firstHigh = c.endian >= 2;
        const uint32_t pair = firstHigh ? (indices[i] << 16 | indices[i + 1]) : (indices[i + 1] << 16 | indices[i]);
        words[16 + i / 2] = Swap(pair, c.endian);
      }
    }
    std::vector<uint8_t> memory(words.size() * 4);
    std::memcpy(memory.data(), words.data(), memory.size());
    std::vector<uint8_t> push(116, 0);
    const uint32_t info = (c.wide ? 1u : 0u) | (c.endian << 1);
    std::memcpy(push.data() + 8, &c.address, 4);
    std::memcpy(push.data() + 12, &info, 4);
    std::memcpy(push.data() + 16, &c.offset, 4);
    const std::vector<Outputs> out =
        RunVertices("exec_end a\nclause a\nmov o0, r0\n", kVertices, Uniforms({}), memory, {}, {}, push);
    for (uint32_t i = 0; i < kVertices; ++i) EXPECT_EQ(out[i].interpolants[0][0], float(indices[i] + c.offset)) << "vertex " << i;
  }
  // Without an index buffer the vertex's own number, plus the offset.
  std::vector<uint8_t> push(116, 0);
  const uint32_t offset = 5;
  std::memcpy(push.data() + 16, &offset, 4);
  const std::vector<Outputs> out = RunVertices("exec_end a\nclause a\nmov o0, r0\n", 3, Uniforms({}), {}, {}, {}, push);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(out[i].interpolants[0][0], float(i + 5)) << "vertex " << i;
}

}  // namespace
