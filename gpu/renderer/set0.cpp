/*
 * Builds descriptor set 0 in its possible arrangements and translates upload-ring offsets to suit
 * the one in use. ChooseSet0 decides from the environment text and the device limit, MakeSet0
 * creates the layout, pools and sets and stores the decision in the shared Set0() record, and the
 * three small functions at the end read it for each use. A set and the offsets used with it must
 * come from the same flags, or shaders read another part of the ring. MakeSet0 needs guest memory
 * and the upload ring to exist, since it writes their buffers into the sets.
 */
#include "gpu/renderer/set0.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/guest_memory.h"
#include "gpu/renderer/upload_ring.h"
#include "gpu/renderer/vulkan_failure.h"

namespace gpu::renderer {
namespace {

constexpr VkShaderStageFlags kStages = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;

// `storagePerSet` counts the storage buffers of an unsplit set, and splitting adds three: twelve
// slot sets with 2 each need 24 descriptors, or 60 when split. The pool is made without the flag
// for freeing single sets, so its sets live as long as it does.
VkDescriptorPool MakePool(const char* what, uint32_t sets, uint32_t storagePerSet, bool split) {
  const VkDescriptorPoolSize sizes[2] = {
      {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, sets * (split ? storagePerSet + 3 : storagePerSet)},
      {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, sets},
  };
  VkDescriptorPoolCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  info.maxSets = sets;
  info.poolSizeCount = 2;
  info.pPoolSizes = sizes;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  CheckVulkan(what, Vk().createDescriptorPool(TheRenderer().device, &info, nullptr, &pool));
  return pool;
}

VkDescriptorSet AllocateSet(const char* what, VkDescriptorPool pool, VkDescriptorSetLayout layout) {
  VkDescriptorSetAllocateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  info.descriptorPool = pool;
  info.descriptorSetCount = 1;
  info.pSetLayouts = &layout;
  VkDescriptorSet set = VK_NULL_HANDLE;
  CheckVulkan(what, Vk().allocateDescriptorSets(TheRenderer().device, &info, &set));
  return set;
}

// Binding 1 from `constantsBase`, binding 2 over `ring`, guest memory from its ranges.
void WriteSet(VkDescriptorSet set, VkDeviceSize constantsBase, VkDescriptorBufferInfo ring, bool split) {
  const SharedMemoryBuffer& shared = SharedMemory();
  // The range is fixed at one constants block. The dynamic offset given at bind time is added to
  // `constantsBase`, so the base chosen here decides what those offsets are relative to.
  const VkDescriptorBufferInfo constants{TheUploadRing().buffer, constantsBase, kXenosConstantsBytes};
  VkWriteDescriptorSet writes[6] = {};
  auto write = [&](uint32_t i, uint32_t binding, VkDescriptorType type, const VkDescriptorBufferInfo* info) {
    writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    writes[i].dstSet = set;
    writes[i].dstBinding = binding;
    writes[i].descriptorCount = 1;
    writes[i].descriptorType = type;
    writes[i].pBufferInfo = info;
  };
  write(0, kBindingSharedMemory, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, &shared.ranges[0]);
  write(1, kBindingXenosConstants, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, &constants);
  write(2, kBindingRingMemory, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, &ring);
  // Entries 3 to 5 go to bindings 13 to 15 with memory ranges 1 to 3. Range 0 is already at
  // binding 0.
  if (split)
    for (uint32_t k = 1; k < 4; ++k)
      write(2 + k, kBindingSharedMemory1 + k - 1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, &shared.ranges[k]);
  // The writes point at `constants` and `ring`, which need to live only until this call returns.
  Vk().updateDescriptorSets(TheRenderer().device, split ? 6 : 3, writes, 0, nullptr);
}

}  // namespace

DescriptorSet0& Set0() {
  static DescriptorSet0* set0 = new DescriptorSet0();  // read by detached threads to the end
  return *set0;
}

// Numbers and types must match what WriteSet writes, and the storage buffer count what MakePool
// reserves, so a new binding means changing all three.
std::vector<VkDescriptorSetLayoutBinding> Set0Bindings(bool split) {
  std::vector<VkDescriptorSetLayoutBinding> bindings = {
      {kBindingSharedMemory, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, kStages, nullptr},
      {kBindingXenosConstants, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1, kStages, nullptr},
      {kBindingRingMemory, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, kStages, nullptr},
  };
  if (split)
    for (uint32_t k = 0; k < 3; ++k)
      bindings.push_back({kBindingSharedMemory1 + k, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, kStages, nullptr});
  return bindings;
}

// Touches no device or global state. With a limit of 128 MB and the text "0", ringPerSlot is set,
// the request is overruled and `lines` holds both messages.
Set0Choice ChooseSet0(const char* slotSets, VkDeviceSize maxStorageBufferRange) {
  Set0Choice choice;
  // A storage descriptor may not exceed the device's range: below 192 MB each slot set
  // binds its own region of the ring instead.
  choice.ringPerSlot = maxStorageBufferRange < kUploadRingBytes;
  // Only the first character counts. Null or empty text keeps the slot sets.
  const bool wholeAsked = slotSets != nullptr && slotSets[0] == '0';
  if (wholeAsked && choice.ringPerSlot)
    choice.lines = fmt::format(
        "[renderer] DFMNW_SLOT_SETS=0 ignored: storage buffers bind up to {} MB here, less than the 192 MB ring\n",
        static_cast<uint32_t>(maxStorageBufferRange >> 20));
  // Without a whole-ring set to bind, the slot sets are forced on. That keeps Set0ForSlot from
  // returning the null `wholeRing`.
  choice.slotSets = !wholeAsked || choice.ringPerSlot;
  choice.lines += choice.slotSets
                      ? "[renderer] set 0: one per ring slot (dynamic offsets under 16 MB)\n"
                      : "[renderer] set 0: one for the whole ring (DFMNW_SLOT_SETS=0: dynamic offsets up to 192 MB)\n";
  return choice;
}

void MakeSet0() {
  Renderer& r = TheRenderer();
  DescriptorSet0& s = Set0();
  const bool split = r.splitMemory;
  const Set0Choice choice = ChooseSet0(std::getenv("DFMNW_SLOT_SETS"), r.facts.maxStorageBufferRange);
  s.ringPerSlot = choice.ringPerSlot;
  const std::vector<VkDescriptorSetLayoutBinding> bindings = Set0Bindings(split);
  VkDescriptorSetLayoutCreateInfo layout{};
  layout.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  layout.bindingCount = static_cast<uint32_t>(bindings.size());
  layout.pBindings = bindings.data();
  CheckVulkan("set 0 layout", Vk().createDescriptorSetLayout(r.device, &layout, nullptr, &s.layout));
  const VkBuffer ring = TheUploadRing().buffer;
  // Made whenever the device allows it, even if draws will use the slot sets. Likewise the slot
  // sets below are made even if draws will use this one.
  if (!s.ringPerSlot) {
    s.wholeRingPool = MakePool("descriptor pool", 1, 2, split);
    s.wholeRing = AllocateSet("set 0", s.wholeRingPool, s.layout);
    WriteSet(s.wholeRing, 0, {ring, 0, kUploadRingBytes}, split);
  }
  s.slotPool = MakePool("slot descriptor pool", kFrameSlotCount, 2, split);
  for (uint32_t slot = 0; slot < kFrameSlotCount; ++slot) {
    s.slots[slot] = AllocateSet("slot set 0", s.slotPool, s.layout);
    // With 16 MB regions slot 3 starts at 48 MB, and slot 11 at 176 MB ends exactly at the ring's
    // 192 MB.
    const VkDeviceSize region = slot * kRingRegionBytes;
    // Binding 1 starts at the slot's region either way, while binding 2 does so only under
    // ringPerSlot. This is why the two offset functions below test different flags.
    const VkDescriptorBufferInfo ringRange =
        s.ringPerSlot ? VkDescriptorBufferInfo{ring, region, kRingRegionBytes}
                      : VkDescriptorBufferInfo{ring, 0, kUploadRingBytes};
    WriteSet(s.slots[slot], region, ringRange, split);
  }
  s.slotSets = choice.slotSets;
  std::fputs(choice.lines.c_str(), stderr);
}

// The modulo lets a caller pass a running slot number as well as an index.
VkDescriptorSet Set0ForSlot(uint32_t slot) {
  const DescriptorSet0& s = Set0();
  return s.slotSets ? s.slots[slot % kFrameSlotCount] : s.wholeRing;
}

// The slot set's base already contains the region's start, so leaving it in the offset would count
// it twice. For slot 3, 0x3000400 becomes 0x400. The mask works because a region's size is a power
// of two.
uint32_t ConstantsDynamicOffset(uint64_t ringOffset) {
  return static_cast<uint32_t>(Set0().slotSets ? ringOffset & (kRingRegionBytes - 1) : ringOffset);
}

// Tests ringPerSlot, not slotSets: slot sets that bind the whole ring at binding 2 still need the
// full 0x3000400, and only a set bound to its own region needs 0x400.
uint32_t ShaderRingOffset(uint64_t ringOffset) {
  return static_cast<uint32_t>(Set0().ringPerSlot ? ringOffset & (kRingRegionBytes - 1) : ringOffset);
}

}  // namespace gpu::renderer
