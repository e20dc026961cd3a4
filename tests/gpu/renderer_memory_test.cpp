// Guest memory's buffer, the upload ring and set 0: the plans by table for devices lavapipe
// isn't, then set-up on the harness's lavapipe device, and the switch sets and fatal roads,
// each in a child process of its own without DISPLAY (the message box returns at once).

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <vulkan/vulkan.h>

#include <string>
#include <utility>
#include <vector>

#include "gpu/renderer/guest_memory.h"
#include "gpu/renderer/memory_plan.h"
#include "gpu/renderer/options.h"
#include "gpu/renderer/set0.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/upload_ring.h"
#include "tests/gpu/renderer_harness.h"
#include "tests/support/in_order.h"
#include "tests/support/self_child.h"
#include "tests/support/stderr_capture.h"

namespace gpu::renderer {
namespace {

constexpr uint64_t kGb = 1ull << 30;

// Types 0 VRAM, 1 system, 2 cached system, 3 CPU-mapped VRAM; heaps 0 VRAM, 1 system,
// 2 the BAR of `barHeap` bytes (0: no CPU-mapped VRAM type at all).
MemoryInfo Device(uint64_t barHeap) {
  MemoryInfo m;
  m.heapCount = 3;
  m.heapSize[0] = 8 * kGb;
  m.heapFlags[0] = VK_MEMORY_HEAP_DEVICE_LOCAL_BIT;
  m.heapSize[1] = 32 * kGb;
  m.heapSize[2] = barHeap;
  m.heapFlags[2] = VK_MEMORY_HEAP_DEVICE_LOCAL_BIT;
  // Without a BAR the CPU-mapped type is left out, while heap 2 stays listed with size 0.
  m.typeCount = barHeap > 0 ? 4 : 3;
  // In Vulkan's bits 0x1 is device-local, 0x2 host-visible, 0x4 host-coherent and 0x8 host-cached.
  // So 0x7 is VRAM the CPU can map and 0xE is cached system memory.
  const uint32_t flags[4] = {0x1, 0x6, 0xE, 0x7};
  const uint32_t heaps[4] = {0, 1, 1, 2};
  for (uint32_t i = 0; i < m.typeCount; ++i) {
    m.typeFlags[i] = flags[i];
    m.typeHeap[i] = heaps[i];
  }
  return m;
}

// Joins the places in the order they would be tried, so one string comparison checks both the
// choice and the order. `ring` selects the names with the ring prefix instead of the copy prefix.
std::string Names(const MemoryPlan& plan, bool ring = false) {
  std::string names;
  for (const MemoryPlace& p : plan.places) names += std::string(names.empty() ? "" : ", ") + PlaceName(p.kind, ring);
  return names;
}

PlacementInputs Inputs(uint8_t kind, bool canImport) {
  PlacementInputs in;
  in.gpuKind = kind;
  in.canImport = canImport;
  // Allows all four types of Device; the switches keep their defaults until a test sets them.
  in.allowedBits = 0xF;
  return in;
}

TEST(MemoryPlans, OrderWithNoSwitchSet) {
  struct Case {
    uint8_t kind;
    uint64_t barHeap;
    bool imports;
    const char* order;
  } cases[] = {
      {kGpuDiscrete, 16 * kGb, true, "copy-vram, import, copy-system, copy-cached"},
      {kGpuDiscrete, 16 * kGb, false, "copy-vram, copy-system, copy-cached"},
      {kGpuDiscrete, 256 << 20, true, "import, copy-system, copy-cached, copy-vram"},
      {kGpuDiscrete, 0, false, "copy-system, copy-cached"},
      {kGpuIntegrated, 16 * kGb, true, "import, copy-system, copy-cached, copy-vram"},
      {kGpuIntegrated, 256 << 20, false, "copy-system, copy-cached, copy-vram"},
      {kGpuOther, 16 * kGb, true, "import, copy-vram, copy-system, copy-cached"},
      {kGpuOther, 16 * kGb, false, "copy-vram, copy-system, copy-cached"},
  };
  // The size of the CPU-mapped heap decides where copy-vram stands. At 16 GB it leads on a
  // discrete GPU, even before the import; at 256 MB it can't hold the 512 MB copy and drops to the
  // end as a last resort; at 0 it isn't listed. An integrated GPU puts it last whatever its size.
  for (const Case& c : cases)
    EXPECT_EQ(Names(PlaceSharedMemory(Device(c.barHeap), Inputs(c.kind, c.imports))), c.order)
        << int(c.kind) << " " << c.barHeap << " " << c.imports;
}

TEST(MemoryPlans, TextsAndSwitches) {
  const MemoryPlan bar = PlaceSharedMemory(Device(16 * kGb), Inputs(kGpuDiscrete, true));
  EXPECT_EQ(bar.text, "a discrete GPU whose CPU-mapped VRAM (heap 2, 16 GB) holds the 512 MB copy: resizable BAR");
  // Half of 16 GB is 8 GB, well over the 512 MB copy. Half of 256 MB is only 128 MB, so the same
  // flag is false for the small heap below.
  EXPECT_TRUE(bar.places[0].halfHeapHolds);
  const MemoryPlan small = PlaceSharedMemory(Device(256 << 20), Inputs(kGpuDiscrete, true));
  EXPECT_EQ(small.text,
            "a discrete GPU whose CPU-mapped VRAM (heap 2, 256 MB) is too small for the 512 MB copy: no resizable BAR");
  // A heap that is too small puts its place last, hence back() instead of the first entry.
  EXPECT_FALSE(small.places.back().halfHeapHolds);
  EXPECT_EQ(PlaceSharedMemory(Device(0), Inputs(kGpuDiscrete, false)).text,
            "a discrete GPU without CPU-mapped VRAM; the driver can't import host memory");

  PlacementInputs shadow = Inputs(kGpuIntegrated, true);
  // 2 stands for "shadow", as the text below shows. It takes the import off the list although the
  // driver could do it.
  shadow.sharedMemory = 2;
  const MemoryPlan shadowPlan = PlaceSharedMemory(Device(16 * kGb), shadow);
  EXPECT_EQ(Names(shadowPlan), "copy-system, copy-cached, copy-vram");
  EXPECT_EQ(shadowPlan.text, "an integrated GPU (system memory); DFMNW_SHARED_MEMORY=shadow");

  // The duplicate VRAM entry of the switch is dropped.
  PlacementInputs vram = Inputs(kGpuIntegrated, false);
  // 1 stands for "vram" and moves that place to the front, even on an integrated GPU, which would
  // otherwise try it last.
  vram.shadowMemory = 1;
  const MemoryPlan vramPlan = PlaceSharedMemory(Device(16 * kGb), vram);
  EXPECT_EQ(Names(vramPlan), "copy-vram, copy-system, copy-cached");
  EXPECT_EQ(vramPlan.text, "an integrated GPU (system memory); the driver can't import host memory; "
                           "DFMNW_SHADOW_MEMORY=vram");

  PlacementInputs import = Inputs(kGpuOther, false);
  import.sharedMemory = 1;
  // The switch can't force an import the driver doesn't offer: the plan falls back to copies and
  // its text says why.
  EXPECT_EQ(PlaceSharedMemory(Device(16 * kGb), import).text,
            "a GPU neither discrete nor integrated; DFMNW_SHARED_MEMORY=import, but the driver can't import host "
            "memory");

  // llvmpipe: the shadow copy unless the switch asks for the import.
  PlacementInputs llvmpipe = Inputs(kGpuOther, true);
  // Driver ID 13 is llvmpipe's. The driver offers the import, but the reason keeps it out of the
  // plan and ends up in the text.
  llvmpipe.reasonAgainstImport = ReasonAgainstImport(VK_API_VERSION_1_3, 13);
  const MemoryPlan copy = PlaceSharedMemory(Device(16 * kGb), llvmpipe);
  EXPECT_EQ(Names(copy), "copy-vram, copy-system, copy-cached");
  EXPECT_EQ(copy.text,
            "a GPU neither discrete nor integrated; not imported: llvmpipe's worker threads write imported guest pages "
            "that the write watch protects, and would wait for their own work");
  // An explicit request outranks the reason against importing, so the import comes back at the
  // head of the list.
  llvmpipe.sharedMemory = 1;
  EXPECT_EQ(Names(PlaceSharedMemory(Device(16 * kGb), llvmpipe)), "import, copy-vram, copy-system, copy-cached");

  // The text starts with a space and is empty without failures, so it can be appended to a
  // sentence as it is.
  EXPECT_EQ(FailuresText("copy-vram, import"), " after copy-vram, import failed");
  EXPECT_EQ(FailuresText(""), "");
}

TEST(MemoryPlans, ReasonsAgainstImport) {
  // No reason is reported as null, not as an empty text.
  EXPECT_EQ(ReasonAgainstImport(VK_API_VERSION_1_3, 1), nullptr);
  EXPECT_EQ(ReasonAgainstImport(VK_API_VERSION_1_1, 13), nullptr);  // no driver ID below 1.2
  EXPECT_STREQ(ReasonAgainstImport(VK_API_VERSION_1_2, 6),
               "Intel's Linux driver can't keep imported memory mapped while the write watch protects its pages "
               "(issue #2)");
  EXPECT_STREQ(ReasonAgainstImport(VK_API_VERSION_1_3, 13),
               "llvmpipe's worker threads write imported guest pages that the write watch protects, and would wait "
               "for their own work");
}

TEST(MemoryPlans, UploadRing) {
  // The 16 GB BAR heap holds the ring beside the copy (half of it is above 704 MB).
  const MemoryPlan holds = PlaceUploadRing(Device(16 * kGb), 0xF, 3, 0);
  EXPECT_EQ(Names(holds, true), "ring-vram, ring-cached, ring-system");
  EXPECT_EQ(holds.text, "CPU-mapped VRAM (heap 2, 16 GB) holds it");
  // Half of 1 GB is 512 MB, less than the 704 MB of copy and ring together, so VRAM becomes the
  // last choice. With the copy in type 1, another heap, only the ring's 192 MB count and the same
  // half is enough.
  const MemoryPlan small = PlaceUploadRing(Device(kGb), 0xF, 3, 0);
  EXPECT_EQ(Names(small, true), "ring-cached, ring-system, ring-vram");
  EXPECT_EQ(small.text, "CPU-mapped VRAM (heap 2, 1.00 GB) is too small for the 192 MB ring beside the copy");
  // Without the copy there the same heap holds it.
  EXPECT_EQ(PlaceUploadRing(Device(kGb), 0xF, 1, 0).text, "CPU-mapped VRAM (heap 2, 1.00 GB) holds it");
  const MemoryPlan none = PlaceUploadRing(Device(0), 0xF, 1, 0);
  EXPECT_EQ(Names(none, true), "ring-cached, ring-system");
  EXPECT_EQ(none.text, "no CPU-mapped VRAM");
  // kNoMemoryType means that no copy takes up a heap. The switch value 2, "system", moves that
  // place to the front and leaves the order of the others alone.
  const MemoryPlan system = PlaceUploadRing(Device(16 * kGb), 0xF, kNoMemoryType, 2);
  EXPECT_EQ(Names(system, true), "ring-system, ring-vram, ring-cached");
  EXPECT_EQ(system.text, "CPU-mapped VRAM (heap 2, 16 GB) holds it; DFMNW_RING_MEMORY=system");

  // lavapipe's one type 0xF serves as cached memory for the ring only.
  MemoryInfo lavapipe;
  lavapipe.typeCount = 1;
  lavapipe.typeFlags[0] = 0xF;
  lavapipe.heapCount = 1;
  // Half of 600 MB is 300 MB, too little for copy and ring, so ring-vram goes behind ring-cached.
  // Both names lead to the same memory type, and ring-system is missing because the type is
  // cached.
  lavapipe.heapSize[0] = 600 << 20;
  EXPECT_EQ(Names(PlaceUploadRing(lavapipe, 1, 0, 0), true), "ring-cached, ring-vram");
  EXPECT_EQ(MemoryTypeForKind(lavapipe, 1, kPlaceCached, false), kNoMemoryType);
}

TEST(MemoryPlans, MemoryTypeRules) {
  struct Case {
    uint32_t flags;
    uint8_t kind;
    bool fallback;
    bool matches;
  } cases[] = {
      {0x7, kPlaceVram, false, true},    {0xF, kPlaceVram, false, true},    {0x17, kPlaceVram, false, false},
      {0x3, kPlaceVram, false, false},   {0x6, kPlaceSystem, false, true},  {0xE, kPlaceSystem, false, false},
      {0x46, kPlaceSystem, false, false}, {0xE, kPlaceCached, false, true}, {0xF, kPlaceCached, false, false},
      {0xF, kPlaceCached, true, true},   {0x1E, kPlaceCached, true, false}, {0x7, kPlaceImport, true, false},
  };
  // VRAM needs 0x7 and may be cached, system memory must not be cached, and cached memory may be
  // device-local only with the fallback. A type with bit 0x10 (lazily allocated) or 0x40
  // (device-coherent) is refused in the rows that carry it, and the import matches no type here.
  for (const Case& c : cases) {
    MemoryInfo m;
    m.typeCount = 2;
    // Type 0 is plain device-local memory that none of the kinds accept, so an answer of 1 comes
    // from the flags under test.
    m.typeFlags[0] = 0x1;
    m.typeFlags[1] = c.flags;
    EXPECT_EQ(MemoryTypeForKind(m, 0x3, c.kind, c.fallback), c.matches ? 1u : kNoMemoryType)
        << std::hex << c.flags << " kind " << int(c.kind);
    // The mask now leaves out type 1, so matching flags must not be enough.
    EXPECT_EQ(MemoryTypeForKind(m, 0x1, c.kind, c.fallback), kNoMemoryType);  // not allowed
  }
  const MemoryInfo m = Device(16 * kGb);
  const uint32_t visible = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  // Types 1, 2 and 3 all have both bits, and the lowest wins. Mask 0x9 leaves types 0 and 3, of
  // which only 3 has them.
  EXPECT_EQ(FindMemoryType(m, 0xF, visible), 1u);
  EXPECT_EQ(FindMemoryType(m, 0x9, visible), 3u);
  EXPECT_EQ(FindMemoryType(m, 0x1, visible), 0u);  // the first allowed
  // No type has the protected bit, so the first allowed one is returned, here 2. Unlike
  // MemoryTypeForKind this function has no answer for "none": an empty mask gives 0 as well.
  EXPECT_EQ(FindMemoryType(m, 0x4, VK_MEMORY_PROPERTY_PROTECTED_BIT), 2u);
  EXPECT_EQ(FindMemoryType(m, 0, visible), 0u);
}

TEST(MemoryPlans, TextHelpers) {
  struct Case {
    uint64_t bytes;
    const char* text;
  } cases[] = {{0, "0 MB"},       {512ull << 20, "512 MB"}, {kGb - 1, "1023 MB"}, {kGb, "1.00 GB"},
               {kGb * 19 / 2, "9.50 GB"}, {10 * kGb, "10 GB"}, {24 * kGb + kGb / 3, "24 GB"}};
  // Below 1 GB the size is in whole MB, from 1 GB to below 10 GB it has two decimals, and from 10
  // GB on it is in whole GB. Fractions are cut off, not rounded: one byte less than 1 GB reads
  // 1023 MB.
  for (const Case& c : cases) EXPECT_EQ(FormatBytes(c.bytes), c.text) << c.bytes;
  const MemoryInfo m = Device(16 * kGb);
  EXPECT_EQ(DescribeHeapOfType(m, 1), "heap 1, 32 GB");
  // Type 7 is beyond the four that exist. It reads as heap 0 with no size, not as the real heap 0
  // with its 8 GB.
  EXPECT_EQ(DescribeHeapOfType(m, 7), "heap 0, 0 MB");
  EXPECT_TRUE(EnvEquals("vram", "vram"));
  // The comparison is exact: other case, a trailing space or an unset variable doesn't match.
  EXPECT_FALSE(EnvEquals("VRAM", "vram"));
  EXPECT_FALSE(EnvEquals("vram ", "vram"));
  EXPECT_FALSE(EnvEquals(nullptr, "vram"));

  VkPhysicalDeviceMemoryProperties lavapipe{};
  lavapipe.memoryHeapCount = 1;
  lavapipe.memoryHeaps[0] = {16 * kGb, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
  lavapipe.memoryTypeCount = 1;
  lavapipe.memoryTypes[0] = {0xF, 0};
  // ReadMemoryInfo's second argument caps the heap size in MB and HeapsLine's adds the note about
  // it; 0 turns either off.
  EXPECT_EQ(HeapsLine(ReadMemoryInfo(lavapipe, 0), 0),
            "[renderer] memory heaps: 0 16 GB device-local; types (type:heap/flags): 0:0/F\n");
  // lavapipe's one type is device-local and host-visible at once, so its only heap counts as
  // CPU-mapped VRAM and reads 600 MB instead of 16 GB.
  EXPECT_EQ(HeapsLine(ReadMemoryInfo(lavapipe, 600), 600),
            "[renderer] memory heaps: 0 600 MB device-local; types (type:heap/flags): 0:0/F (DFMNW_TEST_BAR_HEAP_MB: "
            "CPU-mapped VRAM's heaps read as 600 MB)\n");
  // Only the heaps of CPU-mapped VRAM read as the cap.
  const VkPhysicalDeviceMemoryProperties two = [] {
    VkPhysicalDeviceMemoryProperties p{};
    p.memoryHeapCount = 2;
    p.memoryHeaps[0] = {8 * kGb, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
    p.memoryHeaps[1] = {kGb / 4, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
    p.memoryTypeCount = 2;
    p.memoryTypes[0] = {0x1, 0};
    // Type 1 is the CPU-mapped one, so its heap 1 drops from 256 MB to the cap of 100. Heap 0
    // serves only type 0, which the CPU can't map, and keeps its 8 GB.
    p.memoryTypes[1] = {0x7, 1};
    return p;
  }();
  EXPECT_EQ(HeapsLine(ReadMemoryInfo(two, 100), 0),
            "[renderer] memory heaps: 0 8.00 GB device-local, 1 100 MB device-local; types (type:heap/flags): "
            "0:0/1 1:1/7\n");
}

TEST(MemoryPlans, TestGpuKind) {
  struct Case {
    const char* value;
    uint8_t kind;
    const char* line;
  } cases[] = {
      {"discrete", kGpuDiscrete, "[renderer] DFMNW_TEST_GPU_KIND=discrete: memory planned as for a discrete GPU\n"},
      {"integrated", kGpuIntegrated,
       "[renderer] DFMNW_TEST_GPU_KIND=integrated: memory planned as for an integrated GPU\n"},
      {"other", kGpuOther, "[renderer] DFMNW_TEST_GPU_KIND=other: memory planned as for another GPU\n"},
      {"Discrete", kGpuIntegrated, "[renderer] DFMNW_TEST_GPU_KIND=Discrete: memory planned as for an integrated GPU\n"},
  };
  for (const Case& c : cases) {
    std::string line;
    // The real kind passed in is integrated. A value that isn't known, such as "Discrete" with a
    // capital, keeps that kind, and the line names the kind really used.
    EXPECT_EQ(PlannedGpuKind(kGpuIntegrated, std::string(c.value), &line), c.kind) << c.value;
    EXPECT_EQ(line, c.line);
  }
  std::string line;
  // Without the variable the real kind stands and the line isn't written, so nothing would be
  // printed.
  EXPECT_EQ(PlannedGpuKind(kGpuDiscrete, std::nullopt, &line), kGpuDiscrete);
  EXPECT_EQ(line, "");
  // A software device such as lavapipe reports the CPU type and is planned as neither discrete nor
  // integrated.
  EXPECT_EQ(GpuKindOf(VK_PHYSICAL_DEVICE_TYPE_CPU), kGpuOther);
}

TEST(MemoryPlans, TestAllocationRefusals) {
  Options& o = RendererOptions();
  // The options are shared by the whole process, so the old value is put back for the tests that
  // follow.
  const std::string saved = o.testAllocFail;
  // Commas on both ends let a name be looked up together with its separators. So ",copy-vramx,"
  // below doesn't count as "copy-vram".
  o.testAllocFail = ",import,copy-vram,";
  test_support::StderrCapture capture;
  EXPECT_TRUE(TestRefusesAllocation(kPlaceImport, false));
  EXPECT_TRUE(TestRefusesAllocation(kPlaceVram, false));
  EXPECT_FALSE(TestRefusesAllocation(kPlaceVram, true));  // "ring-vram" isn't named
  EXPECT_FALSE(TestRefusesAllocation(kPlaceSystem, false));
  o.testAllocFail = ",copy-vramx,";
  EXPECT_FALSE(TestRefusesAllocation(kPlaceVram, false));
  o.testAllocFail = saved;
  // Only the two refusals print; the calls that let the allocation pass stay silent.
  EXPECT_EQ(capture.Take(),
            "[renderer] DFMNW_TEST_ALLOC_FAIL: import refused (out of device memory)\n"
            "[renderer] DFMNW_TEST_ALLOC_FAIL: copy-vram refused (out of device memory)\n");
}

TEST(MemoryPlans, PcieNote) {
  const std::string names = "(\"Above 4G Decoding\" and \"Re-Size BAR\" in the firmware)";
  // The two flags tell whether guest memory and the ring are in VRAM. The note depends on the
  // first: with guest memory in VRAM nothing is printed, even if the ring is in system memory, and
  // GPUs that aren't discrete get no note at all.
  EXPECT_EQ(PcieNoteLine(kGpuDiscrete, false, true),
            "[renderer] note: the GPU reads guest memory over PCIe (it is in system memory); where Resizable BAR is "
            "off, turning it on " + names + " puts it in VRAM\n");
  EXPECT_EQ(PcieNoteLine(kGpuDiscrete, false, false),
            "[renderer] note: the GPU reads guest memory and the upload ring over PCIe (both are in system memory); "
            "where Resizable BAR is off, turning it on " + names + " puts them in VRAM\n");
  EXPECT_EQ(PcieNoteLine(kGpuDiscrete, true, false), "");
  EXPECT_EQ(PcieNoteLine(kGpuIntegrated, false, false), "");
  EXPECT_EQ(PcieNoteLine(kGpuOther, false, false), "");
}

TEST(Set0Choices, RangesAndSlotSets) {
  struct Case {
    const char* slotSets;
    uint64_t range;
    bool slot;
    bool ringPerSlot;
    const char* lines;
  } cases[] = {
      {nullptr, 128 << 20, true, true, "[renderer] set 0: one per ring slot (dynamic offsets under 16 MB)\n"},
      {"0", 128 << 20, true, true,
       "[renderer] DFMNW_SLOT_SETS=0 ignored: storage buffers bind up to 128 MB here, less than the 192 MB ring\n"
       "[renderer] set 0: one per ring slot (dynamic offsets under 16 MB)\n"},
      {"0", 192 << 20, false, false,
       "[renderer] set 0: one for the whole ring (DFMNW_SLOT_SETS=0: dynamic offsets up to 192 MB)\n"},
      {"0", 4 * kGb - 1, false, false,
       "[renderer] set 0: one for the whole ring (DFMNW_SLOT_SETS=0: dynamic offsets up to 192 MB)\n"},
      {"1", 4 * kGb - 1, true, false, "[renderer] set 0: one per ring slot (dynamic offsets under 16 MB)\n"},
  };
  // One set for the whole ring needs a storage buffer range of at least the ring's 192 MB, and
  // exactly 192 MB is enough. At 128 MB the switch is ignored with a line of its own, and each
  // slot's set sees only its part of the ring. Without the switch the choice is one set per slot.
  for (const Case& c : cases) {
    const Set0Choice choice = ChooseSet0(c.slotSets, c.range);
    EXPECT_EQ(choice.slotSets, c.slot) << c.range;
    EXPECT_EQ(choice.ringPerSlot, c.ringPerSlot) << c.range;
    EXPECT_EQ(choice.lines, c.lines);
  }
  // Split guest memory needs four storage buffers instead of one, which takes the set from three
  // bindings to six.
  const std::vector<VkDescriptorSetLayoutBinding> whole = Set0Bindings(false);
  const std::vector<VkDescriptorSetLayoutBinding> split = Set0Bindings(true);
  ASSERT_EQ(whole.size(), 3u);
  ASSERT_EQ(split.size(), 6u);
  // The added bindings continue at 13, not 3. Shaders address bindings by number, so the numbers
  // are checked one by one and not just counted.
  const uint32_t numbers[6] = {0, 1, 2, 13, 14, 15};
  for (size_t i = 0; i < split.size(); ++i) {
    EXPECT_EQ(split[i].binding, numbers[i]);
    EXPECT_EQ(split[i].descriptorType, i == 1 ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC
                                              : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
    EXPECT_EQ(split[i].stageFlags, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT);
  }
}

// Taking the messages also empties the list, so each one is charged to the test that caused it.
// ADD_FAILURE doesn't return, so all of them are shown.
void ExpectNoValidationMessages() {
  for (const std::string& message : vk_harness::TakeValidationErrors()) ADD_FAILURE() << message;
}

// What set-up prints on lavapipe, as the device's own heap reads.
std::string HeapText() {
  VkPhysicalDeviceMemoryProperties p;
  // lavapipe's heap size depends on the machine's memory, so the expected line is built from what
  // the device reports.
  vkGetPhysicalDeviceMemoryProperties(vk_harness::SharedContext().physical, &p);
  return "[renderer] memory heaps: 0 " + FormatBytes(p.memoryHeaps[0].size) +
         " device-local; types (type:heap/flags): 0:0/F\n";
}

TEST(RendererMemory, GuestMemoryIsACopyInVramOnLavapipe) {
  vk_harness::RequireDevice();
  if (HasFatalFailure()) return;
  // Capturing has to start before BringUp, which prints the lines compared below.
  test_support::StderrCapture capture;
  bool ready = false;
  renderer_harness::OnCommandProcessor([&] { ready = renderer_harness::BringUp(); });
  ASSERT_TRUE(ready);
  const std::string text = capture.Take();
  // The expected text is cut into pieces around what varies between runs and machines, such as the
  // prefault time in ms.
  test_support::ExpectInOrder(
      text, {HeapText(), "[renderer] guest memory: GPU copy in VRAM (CPU-mapped) (memory type 0, flags F), updated "
                         "from the write watch (pages touched in ",
             " ms)\n", "[renderer] upload ring: memory type 0 (flags F)\n",
             "[renderer] memory: guest memory as a GPU copy in CPU-mapped VRAM, memory type 0 (a GPU neither discrete "
             "nor integrated; not imported: llvmpipe's worker threads write imported guest pages that the write "
             "watch protects, and would wait for their own work); upload ring in ",
             "[renderer] set 0: one per ring slot (dynamic offsets under 16 MB)\n",
             "[renderer] ready: guest physical memory copied for the GPU, in VRAM (512 MB)\n"});
  // The PCIe note is for discrete GPUs only, and the first place tried must have held the memory.
  EXPECT_EQ(text.find("[renderer] note:"), std::string::npos);
  EXPECT_EQ(text.find("trying the next place"), std::string::npos);
  const SharedMemoryBuffer& shared = SharedMemory();
  EXPECT_TRUE(shared.copy);
  EXPECT_EQ(shared.type, 0u);
  EXPECT_NE(shared.mapping, nullptr);
  // lavapipe binds 128 MB: four parts of guest memory, and each slot set its own ring region.
  ASSERT_TRUE(TheRenderer().splitMemory);
  // Four parts of 128 MB placed end to end cover the 512 MB without a gap.
  for (uint32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(shared.ranges[k].offset, k * (128ull << 20));
    EXPECT_EQ(shared.ranges[k].range, 128ull << 20);
  }
  EXPECT_TRUE(Set0().ringPerSlot);
  // A 128 MB binding can't reach over the 192 MB ring, so the set for the whole ring isn't made
  // and each slot has to have its own.
  EXPECT_EQ(Set0().wholeRing, VK_NULL_HANDLE);
  for (uint32_t slot = 0; slot < kFrameSlotCount; ++slot) EXPECT_NE(Set0ForSlot(slot), VK_NULL_HANDLE);
  // 5 << 24 is where the sixth 16 MB region begins. As each slot's set starts at its own region,
  // only the 512 bytes into it remain, both for the shader and for the dynamic offset.
  EXPECT_EQ(ShaderRingOffset((5ull << 24) + 512), 512u);
  EXPECT_EQ(ConstantsDynamicOffset((5ull << 24) + 512), 512u);
  EXPECT_NE(TheUploadRing().mapping, nullptr);
  ExpectNoValidationMessages();
}

// Set-up in a child, for the switch sets and fatal roads below.
TEST(RendererMemoryChild, DISABLED_BringUp) {
  vk_harness::RequireDevice();
  if (HasFatalFailure()) return;
  bool ready = false;
  renderer_harness::OnCommandProcessor([&] { ready = renderer_harness::BringUp(); });
  // Not a fatal assertion, so the validation messages are still reported when set-up fails.
  EXPECT_TRUE(ready);
  ExpectNoValidationMessages();
}

struct ChildRun {
  int exitCode;
  std::string text;
};
// The environment is taken by value because two entries are added to it. A null value stands for a
// variable the child must not have, so its message box finds no display.
ChildRun BringUpWith(std::vector<std::pair<const char*, const char*>> env) {
  env.push_back({"DISPLAY", nullptr});
  env.push_back({"WAYLAND_DISPLAY", nullptr});
  // The test is named in full because gtest skips DISABLED_ tests in a normal run; only a child
  // started for it runs it.
  const test_support::ChildOutput child = test_support::RunSelf("RendererMemoryChild.DISABLED_BringUp", env);
  // A child ended by a signal has no exit code and reads as -1, so a crash can't pass for the
  // orderly exit with 1.
  return {WIFEXITED(child.status) ? WEXITSTATUS(child.status) : -1, child.text};
}

TEST(RendererMemoryRoads, FatalWhenNoPlaceHoldsTheRing) {
  // 600 MB hold the 512 MB copy but leave 88 MB, less than the ring's 192. Half the heap is too
  // small as well, so ring-cached is tried before ring-vram, and both end in the same memory type
  // and the same refusal.
  const ChildRun run = BringUpWith({{"DFMNW_TEST_BAR_HEAP_MB", "600"}});
  const char* refused = "[renderer] DFMNW_TEST_BAR_HEAP_MB: 192 MB of CPU-mapped VRAM refused (512 of 600 MB taken)\n";
  test_support::ExpectInOrder(
      run.text,
      {"(DFMNW_TEST_BAR_HEAP_MB: CPU-mapped VRAM's heaps read as 600 MB)\n", refused,
       "[renderer] vkAllocateMemory(ring) failed: -2 (ring-cached, memory type 0): trying the next place\n", refused,
       "[renderer] vkAllocateMemory(ring) failed: -2 (ring-vram, memory type 0): trying the next place\n",
       "[renderer] upload ring: no place could hold it (ring-cached, ring-vram failed; CPU-mapped VRAM (heap 0, 600 "
       "MB) is too small for the 192 MB ring beside the copy)\n",
       "[renderer] the graphics driver gave the game none of the memory it needs: the game ends here\n",
       "[renderer] message box closed (-1)\n"});
  // The game must end by a normal exit after the message, not by a crash, and must not have
  // announced itself ready before.
  EXPECT_EQ(run.exitCode, 1) << run.text;
  EXPECT_EQ(run.text.find("[renderer] ready"), std::string::npos);
  EXPECT_EQ(run.text.find("VUID"), std::string::npos) << run.text;
}

TEST(RendererMemoryRoads, FatalWhenTheOnlyCopyPlaceIsRefused) {
  // The import isn't planned on llvmpipe, and its one memory type counts neither as system nor as
  // cached memory for the copy. That leaves copy-vram as the only place, so a single refusal is
  // fatal.
  const ChildRun run = BringUpWith({{"DFMNW_TEST_ALLOC_FAIL", "copy-vram"}});
  test_support::ExpectInOrder(
      run.text, {"[renderer] DFMNW_TEST_ALLOC_FAIL: copy-vram refused (out of device memory)\n",
                 "[renderer] vkAllocateMemory(shadow) failed: -2 (copy-vram, memory type 0): trying the next place\n",
                 "[renderer] guest memory: no place could hold it (copy-vram failed; a GPU neither discrete nor "
                 "integrated; not imported: ",
                 "[renderer] the graphics driver gave the game none of the memory it needs: the game ends here\n",
                 "[renderer] message box closed (-1)\n"});
  EXPECT_EQ(run.exitCode, 1) << run.text;
  // Guest memory is placed before the ring, so set-up must end before any line about the ring.
  EXPECT_EQ(run.text.find("[renderer] upload ring"), std::string::npos);
  EXPECT_EQ(run.text.find("[renderer] ready"), std::string::npos);
}

TEST(RendererMemoryRoads, SwitchSets) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> env;
    std::vector<std::string> lines;
    // Text that would show the other outcome. When the refused import falls back to a copy, for
    // instance, "imported (zero-copy)" must not appear.
    const char* absent;
  } cases[] = {
      {{{"DFMNW_SHARED_MEMORY", "import"}, {"DFMNW_TEST_ALLOC_FAIL", "import"}},
       {"[renderer] DFMNW_TEST_ALLOC_FAIL: import refused (out of device memory)\n",
        "[renderer] importing guest memory failed (-2)\n", "[renderer] guest memory: GPU copy in VRAM (CPU-mapped)",
        "(a GPU neither discrete nor integrated; DFMNW_SHARED_MEMORY=import) after import failed; upload ring in ",
        "[renderer] ready: guest physical memory copied for the GPU, in VRAM (512 MB)\n"},
       "imported (zero-copy)"},
      // Nothing writes guest memory through the GPU here, so lavapipe may import it.
      {{{"DFMNW_SHARED_MEMORY", "import"}},
       {"[renderer] guest memory: imported (zero-copy)\n",
        "[renderer] memory: guest memory imported (zero-copy) (a GPU neither discrete nor integrated; "
        "DFMNW_SHARED_MEMORY=import); upload ring in CPU-mapped VRAM, memory type 0 (CPU-mapped VRAM (heap 0, ",
        ") holds it)\n", "[renderer] ready: guest physical memory imported (512 MB)\n"},
       "GPU copy"},
      {{{"DFMNW_SPLIT_MEMORY", "0"}},
       {"[renderer] DFMNW_SPLIT_MEMORY=0 ignored: storage buffers bind up to 128 MB here, less than the 512 MB of "
        "guest memory\n",
        "[renderer] guest memory bound as 4 parts of 128 MB (storage buffers bind up to 128 MB here)\n",
        "[renderer] ready: "},
       "VUID"},
      {{{"DFMNW_SLOT_SETS", "0"}},
       {"[renderer] DFMNW_SLOT_SETS=0 ignored: storage buffers bind up to 128 MB here, less than the 192 MB ring\n",
        "[renderer] set 0: one per ring slot (dynamic offsets under 16 MB)\n", "[renderer] ready: "},
       "VUID"},
      {{{"DFMNW_SHADOW_PREFAULT", "0"}},
       {"[renderer] guest memory: GPU copy in VRAM (CPU-mapped) (memory type 0, flags F), updated from the write "
        "watch\n",
        "[renderer] ready: "},
       "pages touched"},
      // A copy in device-local memory needs no PCIe note, even planned as for a discrete GPU.
      {{{"DFMNW_TEST_GPU_KIND", "discrete"}},
       {"[renderer] DFMNW_TEST_GPU_KIND=discrete: memory planned as for a discrete GPU\n",
        "[renderer] memory: guest memory as a GPU copy in CPU-mapped VRAM, memory type 0 (a discrete GPU whose "
        "CPU-mapped VRAM (heap 0, ",
        ") holds the 512 MB copy: resizable BAR; not imported: llvmpipe's",
        "[renderer] ready: guest physical memory copied for the GPU, in VRAM (512 MB)\n"},
       "[renderer] note:"},
  };
  for (const Case& c : cases) {
    // Each set of switches gets a fresh process, so no switch or device state carries over from
    // one case to the next.
    const ChildRun run = BringUpWith(c.env);
    // Names the case's first switch in each failure below, since all cases share the same checks.
    SCOPED_TRACE(c.env[0].first);
    EXPECT_EQ(run.exitCode, 0) << run.text;
    test_support::ExpectInOrder(run.text, c.lines);
    EXPECT_EQ(run.text.find(c.absent), std::string::npos) << run.text;
    // Validation messages carry "VUID" in their identifiers, so this finds them in the child's
    // output whatever else it printed.
    EXPECT_EQ(run.text.find("VUID"), std::string::npos) << run.text;
  }
}

}  // namespace
}  // namespace gpu::renderer
