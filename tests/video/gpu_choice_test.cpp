// The choice of the Vulkan device and its "[video]" line, over lists of made-up devices: each
// case is a machine, the value of DFMNW_GPU and the line the program prints for it.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <optional>
#include <string>
#include <vector>

#include "video/gpu_choice.h"

namespace {

using video::GpuInfo;

// The shift is done in 64 bits because the sizes need it: 8 * kGiB is 2^33, which a 32-bit integer
// can't hold.
constexpr uint64_t kGiB = 1ull << 30;
// The Vulkan enumerators are stored as uint32_t, the type that Gpu() takes and hands on to
// GpuInfo, so the tables need no casts.
constexpr uint32_t kIntegrated = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
constexpr uint32_t kDiscrete = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
constexpr uint32_t kVirtual = VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU;
constexpr uint32_t kCpu = VK_PHYSICAL_DEVICE_TYPE_CPU;
constexpr uint32_t kOther = VK_PHYSICAL_DEVICE_TYPE_OTHER;

// The defaults describe a device that can present, lacks nothing and isn't on Direct3D 12, so a
// case spells out only what sets its device apart. A size of 0 leaves the memory out of the
// printed line: "virt (virtual)" against "small (discrete, 2.0 GB)".
GpuInfo Gpu(uint64_t index, uint32_t type, const char* name, uint64_t bytes, bool present = true,
            const char* missing = "", bool d3d12 = false) {
  // The braces fill GpuInfo by position, and d3d12 is its third member although it is the last
  // parameter here. A change in the order of GpuInfo's members has to be followed in this line.
  return GpuInfo{index, type, d3d12, name, bytes, present, missing};
}

// Each case checks the choice and the printed line separately, so a right device with a wrong
// reason still fails.
struct Case {
  const char* shows;
  // The devices stand in the loader's order, and in every case a device's index equals its place
  // in the list.
  std::vector<GpuInfo> list;
  // nullopt stands for a variable that isn't set. It is kept apart from a string of blanks, which
  // has a case of its own and must lead to the same choice as no request.
  std::optional<std::string> request;
  // The expected index is signed because -1 means that no listed device can present.
  int64_t index;
  std::string line;
};

// These devices are defined before kCases because the table copies them while it is initialized,
// and objects of one source file are initialized in the order of their definitions.
const GpuInfo kIntel = Gpu(0, kIntegrated, "Intel(R) UHD Graphics 620", 0);
const GpuInfo kNvidia = Gpu(1, kDiscrete, "NVIDIA GeForce GTX 1650", 4 * kGiB);
const GpuInfo kLlvmpipe = Gpu(0, kCpu, "llvmpipe (LLVM 15.0.6, 256 bits)", 23 * kGiB + kGiB / 2);

// Together the cases fix the ranking: a device that can't present is never taken, then one with
// every required extension goes first, then the kind, then the device-local memory, then the
// loader's order. A request is trimmed and tried as a decimal index, then as part of a name in
// either letter case. "1650" is no index in a list of two, so it finds the GTX 1650 by name. A
// request that can't be met is explained in the line and the usual choice follows. The hint about
// DFMNW_GPU appears only where several devices could be chosen and no request was made.
const std::vector<Case> kCases = {
    {"one device that can present needs no loader note and no hint",
     {kLlvmpipe}, std::nullopt, 0,
     "Vulkan devices: 0 llvmpipe (LLVM 15.0.6, 256 bits) (software, 23.5 GB); using 0: the only "
     "one that can present to the window"},
    {"a discrete GPU ranks before an integrated one, whatever the loader's order",
     {kIntel, kNvidia}, std::nullopt, 1,
     "Vulkan devices: 0 Intel(R) UHD Graphics 620 (integrated), 1 NVIDIA GeForce GTX 1650 "
     "(discrete, 4.0 GB); using 1: a discrete GPU before an integrated GPU (the loader listed 0 "
     "first); DFMNW_GPU=<index or part of a name> picks another"},
    {"the kind ranks: virtual before other before software",
     {Gpu(0, kCpu, "soft", 0), Gpu(1, kOther, "odd", 0), Gpu(2, kVirtual, "virt", 0)},
     std::nullopt, 2,
     "Vulkan devices: 0 soft (software), 1 odd (other), 2 virt (virtual); using 2: a virtual GPU "
     "before a device of another kind (the loader listed 0 first); DFMNW_GPU=<index or part of "
     "a name> picks another"},
    {"a discrete GPU on Direct3D 12 loses to a native integrated GPU",
     {Gpu(0, kDiscrete, "Microsoft Direct3D12 (NVIDIA)", 8 * kGiB, true, "", true), Gpu(1, kIntegrated, "Intel Iris", 0)},
     std::nullopt, 1,
     "Vulkan devices: 0 Microsoft Direct3D12 (NVIDIA) (discrete on Direct3D 12, 8.0 GB), 1 Intel "
     "Iris (integrated); using 1: an integrated GPU before a discrete GPU on Direct3D 12 (the "
     "loader listed 0 first); DFMNW_GPU=<index or part of a name> picks another"},
    {"of two of one kind, more device-local memory wins",
     {Gpu(0, kDiscrete, "small", 2 * kGiB), Gpu(1, kDiscrete, "big", 8 * kGiB)}, std::nullopt, 1,
     "Vulkan devices: 0 small (discrete, 2.0 GB), 1 big (discrete, 8.0 GB); using 1: a discrete "
     "GPU, with more device-local memory than 0: 8.0 GB against 2.0 GB (the loader listed 0 "
     "first); DFMNW_GPU=<index or part of a name> picks another"},
    {"a memory tie goes to the loader's order",
     {Gpu(0, kDiscrete, "twin a", 4 * kGiB), Gpu(1, kDiscrete, "twin b", 4 * kGiB)},
     std::nullopt, 0,
     "Vulkan devices: 0 twin a (discrete, 4.0 GB), 1 twin b (discrete, 4.0 GB); using 0: a "
     "discrete GPU, with as much device-local memory as 1: the loader's order (the loader listed "
     "it first); DFMNW_GPU=<index or part of a name> picks another"},
    {"a device that lacks a required extension loses even to a software renderer",
     {Gpu(0, kDiscrete, "old", 4 * kGiB, true, "VK_KHR_push_descriptor"), Gpu(1, kCpu, "llvmpipe", 0)},
     std::nullopt, 1,
     "Vulkan devices: 0 old (discrete, 4.0 GB, lacks VK_KHR_push_descriptor), 1 llvmpipe "
     "(software); using 1: 0 old lacks VK_KHR_push_descriptor, which the game needs (the loader "
     "listed 0 first); DFMNW_GPU=<index or part of a name> picks another"},
    {"an incomplete device is still chosen when it is the only one that can present",
     {Gpu(0, kDiscrete, "old", 0, true, "VK_KHR_push_descriptor")}, std::nullopt, 0,
     "Vulkan devices: 0 old (discrete, lacks VK_KHR_push_descriptor); using 0: the only one that "
     "can present to the window"},
    {"a device that can't present is listed but never chosen",
     {Gpu(0, kDiscrete, "headless", 8 * kGiB, false), Gpu(1, kCpu, "llvmpipe", 0)},
     std::nullopt, 1,
     "Vulkan devices: 0 headless (discrete, 8.0 GB, can't present to the window), 1 llvmpipe "
     "(software); using 1: the only one that can present to the window"},
    {"no device at all", {}, std::nullopt, -1,
     "Vulkan devices: none; none can present to the window"},
    {"no device that can present ignores the request", {Gpu(0, kDiscrete, "headless", 0, false)},
     std::string("0"), -1,
     "Vulkan devices: 0 headless (discrete, can't present to the window); none can present to "
     "the window"},
    {"an index with blanks around it picks that device, and the hint goes",
     {kIntel, kNvidia}, std::string(" \t0 "), 0,
     "Vulkan devices: 0 Intel(R) UHD Graphics 620 (integrated), 1 NVIDIA GeForce GTX 1650 "
     "(discrete, 4.0 GB); using 0: DFMNW_GPU=0 (the loader listed it first)"},
    {"part of a name in another letter case", {kIntel, kNvidia}, std::string("intel"), 0,
     "Vulkan devices: 0 Intel(R) UHD Graphics 620 (integrated), 1 NVIDIA GeForce GTX 1650 "
     "(discrete, 4.0 GB); using 0: DFMNW_GPU=intel (the loader listed it first)"},
    {"a number that is no device's index is part of a name", {kIntel, kNvidia},
     std::string("1650"), 1,
     "Vulkan devices: 0 Intel(R) UHD Graphics 620 (integrated), 1 NVIDIA GeForce GTX 1650 "
     "(discrete, 4.0 GB); using 1: DFMNW_GPU=1650 (the loader listed 0 first)"},
    {"a hexadecimal number is no index: it is matched as part of a name",
     {Gpu(0, kDiscrete, "card 0x1", 0), Gpu(1, kDiscrete, "card 2", 0)}, std::string("0x1"), 0,
     "Vulkan devices: 0 card 0x1 (discrete), 1 card 2 (discrete); using 0: DFMNW_GPU=0x1 (the "
     "loader listed it first)"},
    {"digits too many for 64 bits never wrap around to an index",
     {Gpu(0, kDiscrete, "a", 0), Gpu(1, kDiscrete, "b 18446744073709551617", 0)},
     std::string("18446744073709551617"), 1,
     "Vulkan devices: 0 a (discrete), 1 b 18446744073709551617 (discrete); using 1: "
     "DFMNW_GPU=18446744073709551617 (the loader listed 0 first)"},
    {"of several matching names the best that can present is taken",
     {Gpu(0, kIntegrated, "Mesa Intel", 0), Gpu(1, kCpu, "Mesa llvmpipe", 0),
      Gpu(2, kDiscrete, "Mesa Radeon", 0, false)},
     std::string("mesa"), 0,
     "Vulkan devices: 0 Mesa Intel (integrated), 1 Mesa llvmpipe (software), 2 Mesa Radeon "
     "(discrete, can't present to the window); using 0: DFMNW_GPU=mesa (the loader listed it "
     "first)"},
    {"a name that matches nothing keeps the usual choice", {kLlvmpipe}, std::string("zzz"), 0,
     "Vulkan devices: 0 llvmpipe (LLVM 15.0.6, 256 bits) (software, 23.5 GB); using 0: "
     "DFMNW_GPU=zzz names none of them (an index from this list, or part of a name), so the "
     "usual choice: the only one that can present to the window"},
    {"a name that matches only devices that can't present",
     {Gpu(0, kDiscrete, "headless", 0, false), Gpu(1, kCpu, "llvmpipe", 0)},
     std::string("HEAD"), 1,
     "Vulkan devices: 0 headless (discrete, can't present to the window), 1 llvmpipe (software); "
     "using 1: DFMNW_GPU=HEAD names only devices that can't present to the window, so the usual "
     "choice: the only one that can present to the window"},
    {"an index naming a device that can't present",
     {Gpu(0, kDiscrete, "headless", 0, false), Gpu(1, kCpu, "llvmpipe", 0)}, std::string("0"), 1,
     "Vulkan devices: 0 headless (discrete, can't present to the window), 1 llvmpipe (software); "
     "using 1: DFMNW_GPU=0 names 0 headless, which can't present to the window, so the usual "
     "choice: the only one that can present to the window"},
    {"a blank request counts as none", {kIntel, kNvidia}, std::string(" \t "), 1,
     "Vulkan devices: 0 Intel(R) UHD Graphics 620 (integrated), 1 NVIDIA GeForce GTX 1650 "
     "(discrete, 4.0 GB); using 1: a discrete GPU before an integrated GPU (the loader listed 0 "
     "first); DFMNW_GPU=<index or part of a name> picks another"},
};

// The cases are independent: each passes its own list and request, and the environment is never
// read or set here, so a DFMNW_GPU on the machine that runs the test isn't passed in.
TEST(GpuChoice, EachMachineGetsItsDeviceAndLine) {
  for (const Case& c : kCases) {
    // The trace puts the case's words on a failure of either check below. It ends with each pass
    // of the loop, so one case's words never appear on another's failure.
    SCOPED_TRACE(c.shows);
    // An absent request goes in as a null pointer, the same form in which getenv reports a
    // variable that isn't set. The pointer from c_str() stays valid because the string lives in
    // the constant table.
    const video::GpuChoice choice =
        video::ChooseGpu(c.list, c.request ? c.request->c_str() : nullptr);
    EXPECT_EQ(choice.index, c.index);
    // The line is built from the list and the choice just made, so ChooseGpu must run first. With
    // no device at all the list is empty and the index is -1, and the line must still be whole:
    // "Vulkan devices: none; none can present to the window".
    EXPECT_EQ(video::ListGpus(c.list, choice), c.line);
  }
}

TEST(GpuChoice, TrimmingRemovesOnlyBlanksAndTabsAtTheEnds) {
  // A null request gives the same empty string as one of blanks alone, so callers need only one
  // test for "nothing asked".
  EXPECT_EQ(video::TrimGpuRequest(nullptr), "");
  EXPECT_EQ(video::TrimGpuRequest(" \t"), "");
  // The blank inside the name stays, since a device name may contain blanks and is matched as
  // typed.
  EXPECT_EQ(video::TrimGpuRequest("\t GeForce GTX \t"), "GeForce GTX");
  // A newline isn't removed, and so it also shields what lies behind it: the request comes back
  // unchanged and "\n1\n" isn't shortened to "1".
  EXPECT_EQ(video::TrimGpuRequest("\n1\n"), "\n1\n");
}

}  // namespace
