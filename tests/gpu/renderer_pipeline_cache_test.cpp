// "pipelines.bin": the header's check and its lines, the load at set-up, and the whole writes
// of the background save and the save at quit. The driver's side (properties, the cache and
// its data) is a stand-in table the test fills, so the data, its growth and its refusals are
// the test's own.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/options.h"
#include "gpu/renderer/pipeline_cache.h"
#include "gpu/renderer/pipeline_threads.h"
#include "gpu/renderer/state.h"
#include "tests/support/stderr_capture.h"
#include "video/vulkan_context.h"

namespace gpu::renderer {
namespace {

namespace fs = std::filesystem;
using test_support::StderrCapture;

// Puts three functions into the renderer's Vulkan command table that answer from one shared Driver
// record, then runs the real load, write and save code on a cache file in a temporary folder made
// for each fixture test. Data flows from the record through CacheData into the file, and back
// through LoadPipelineCache into CreateCache, which notes how many bytes it was given. The
// record's mutex matters once a save runs on another thread; the last test uses it to park a fetch
// halfway and so fix the order of the two saves.
constexpr uint32_t kVendor = 0x10005;
constexpr uint32_t kDeviceId = 0x0E001234;
constexpr uint8_t kUuid[VK_UUID_SIZE] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The defaults equal what Properties reports, so a file with this header is one the loader
// accepts.
CacheIdentity Identity(uint32_t vendor = kVendor, uint32_t device = kDeviceId) {
  CacheIdentity identity;
  identity.vendorId = vendor;
  identity.deviceId = device;
  std::memcpy(identity.uuid.data(), kUuid, VK_UUID_SIZE);
  return identity;
}

// Builds a cache file: four words, the UUID at byte 16, then 0xAB filler. A short file is cut off:
// at 20 bytes the words are there but the UUID is left out, since it only goes in when all 32
// header bytes fit.
std::vector<uint8_t> Header(const CacheIdentity& id, size_t size, uint32_t headerSize = 32, uint32_t version = 1) {
  std::vector<uint8_t> bytes(size, 0xAB);
  const uint32_t words[4] = {headerSize, version, id.vendorId, id.deviceId};
  std::memcpy(bytes.data(), words, std::min<size_t>(size, 16));
  if (size >= 32) std::memcpy(&bytes[16], id.uuid.data(), VK_UUID_SIZE);
  return bytes;
}

// The driver as the test plays it.
struct Driver {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<uint8_t> data;       // what the cache holds
  int incompleteLeft = 0;          // fetches answered VK_INCOMPLETE first
  int fetches = 0;                 // data fetches (second calls)
  bool holdNextFetch = false;      // the next fetch waits for release
  // Set by the fetch once it is parked and cleared by the test to let it go on; both signal
  // through `changed`.
  bool fetchHeld = false;
  bool refuseInitialData = false;  // vkCreatePipelineCache refuses data
  // Noted only for a cache that was made, so after a refusal it shows the size of the next
  // successful try.
  size_t lastInitialSize = 0;
  int cachesMade = 0;
};
Driver& TheDriver() {
  static Driver driver;
  return driver;
}

void Properties(VkPhysicalDevice, VkPhysicalDeviceProperties2* properties) {
  properties->properties.vendorID = kVendor;
  properties->properties.deviceID = kDeviceId;
  std::memcpy(properties->properties.pipelineCacheUUID, kUuid, VK_UUID_SIZE);
}
VkResult CreateCache(VkDevice, const VkPipelineCacheCreateInfo* info, const VkAllocationCallbacks*,
                     VkPipelineCache* cache) {
  Driver& d = TheDriver();
  std::lock_guard lock(d.mutex);
  // Only a call with data is refused; creating an empty cache still works, which is the way out
  // the loader has to take.
  if (d.refuseInitialData && info->initialDataSize > 0) return VK_ERROR_INITIALIZATION_FAILED;
  d.lastInitialSize = info->initialDataSize;
  ++d.cachesMade;
  *cache = reinterpret_cast<VkPipelineCache>(uintptr_t{0x500} + d.cachesMade);
  return VK_SUCCESS;
}
VkResult CacheData(VkDevice, VkPipelineCache, size_t* size, void* data) {
  Driver& d = TheDriver();
  std::unique_lock lock(d.mutex);
  // The size query of Vulkan's two-call pattern; it isn't counted, held or answered as incomplete.
  if (data == nullptr) {
    *size = d.data.size();
    return VK_SUCCESS;
  }
  ++d.fetches;
  if (d.holdNextFetch) {
    // Cleared before the wait, so a later fetch isn't held as well.
    d.holdNextFetch = false;
    d.fetchHeld = true;
    d.changed.notify_all();
    // Waiting gives up the mutex, which lets the test change the data while the fetch is parked;
    // the copy below then takes the new data.
    d.changed.wait(lock, [&] { return !d.fetchHeld; });
  }
  if (d.incompleteLeft > 0) {
    --d.incompleteLeft;
    return VK_INCOMPLETE;
  }
  // Never more than the caller's room: a held fetch that came with 1000 bytes gets the first 1000
  // of data that has since grown to 2000.
  const size_t n = std::min(*size, d.data.size());
  std::memcpy(data, d.data.data(), n);
  *size = n;
  return VK_SUCCESS;
}

class PipelineCacheTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Static, because the renderer keeps a pointer to it after this function returns.
    static video::VulkanContext context{};
    TheRenderer().context = &context;
    TheRenderer().device = reinterpret_cast<VkDevice>(uintptr_t{0x100});
    DeviceCommands& vk = Vk();
    vk.getPhysicalDeviceProperties2 = Properties;
    vk.createPipelineCache = CreateCache;
    vk.getPipelineCacheData = CacheData;
  }
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/vantrel-pipeline-cache-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    // Leads PipelineCacheFile into this test's folder, so no test sees another's file or the
    // user's own cache.
    setenv("XDG_CACHE_HOME", folder_.c_str(), 1);
    Driver& d = TheDriver();
    std::lock_guard lock(d.mutex);
    d.data.clear();
    d.incompleteLeft = 0;
    d.fetches = 0;
    d.refuseInitialData = false;
    RendererOptions().shaderCache = true;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  static void PutFile(const std::vector<uint8_t>& bytes) {
    fs::create_directories(PipelineCacheFile().parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete when
    // PutFile returns.
    std::ofstream(PipelineCacheFile(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  static std::vector<uint8_t> FileBytes() {
    std::ifstream in(PipelineCacheFile(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static std::string Load() {
    StderrCapture capture;
    LoadPipelineCache();
    return capture.Take();
  }
  fs::path folder_;
};

TEST(PipelineCacheHeader, Lines) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    CacheIdentity device;
    CacheFileKind kind;
    std::string line;
  };
  const CacheIdentity same = Identity();
  CacheIdentity otherUuid = Identity();
  // Differs in the last byte alone, so a comparison that stops short would miss it.
  otherUuid.uuid[15] = 0xFF;
  // Sizes are given in whole KB, rounded down: 3000 bytes are 2 KB and 32 bytes are 0 KB. For
  // vendor 106b the device ID also gives an OS version, 0x0E001234 being told as 14.0 and
  // 0x0F001234 as 15.0, but only when the vendor is the same and that part of the ID differs.
  const Case cases[] = {
      {"nothing", {}, same, CacheFileKind::kNothing, ""},
      {"matching", Header(same, 4096), same, CacheFileKind::kMatches, ""},
      {"20 bytes", Header(same, 20), same, CacheFileKind::kNotReadable,
       "[renderer] pipeline cache file not readable: rebuilding shaders, expect a brief stutter on first use "
       "(20 bytes, shorter than its header)"},
      {"header size 16", Header(same, 2048, 16), same, CacheFileKind::kNotReadable,
       "[renderer] pipeline cache file not readable: rebuilding shaders, expect a brief stutter on first use "
       "(header size 16, version 1; 2 KB set aside)"},
      {"version 2", Header(same, 32, 32, 2), same, CacheFileKind::kNotReadable,
       "[renderer] pipeline cache file not readable: rebuilding shaders, expect a brief stutter on first use "
       "(header size 32, version 2; 0 KB set aside)"},
      {"another UUID", Header(same, 3000), otherUuid, CacheFileKind::kOtherSystem,
       "[renderer] pipeline cache from another GPU, driver or OS version: rebuilding shaders, expect a brief "
       "stutter on first use (cache UUID 0102030405060708090a0b0c0d0e0f10 -> 0102030405060708090a0b0c0d0e0fff; "
       "2 KB set aside)"},
      {"another OS on Apple", Header(Identity(0x106B, 0x0E001234), 1024), Identity(0x106B, 0x0F001234),
       CacheFileKind::kOtherSystem,
       "[renderer] pipeline cache from another GPU, driver or OS version: rebuilding shaders, expect a brief "
       "stutter on first use (OS 14.0 -> 15.0, device ID 0e001234 -> 0f001234; 1 KB set aside)"},
      {"another vendor", Header(Identity(0x106B, 0x0E001234), 1024), Identity(0x10DE, 0x0F001234),
       CacheFileKind::kOtherSystem,
       "[renderer] pipeline cache from another GPU, driver or OS version: rebuilding shaders, expect a brief "
       "stutter on first use (vendor 106b -> 10de, device ID 0e001234 -> 0f001234; 1 KB set aside)"},
      {"another device, same OS", Header(Identity(0x106B, 0x0E001234), 1024), Identity(0x106B, 0x0E005678),
       CacheFileKind::kOtherSystem,
       "[renderer] pipeline cache from another GPU, driver or OS version: rebuilding shaders, expect a brief "
       "stutter on first use (device ID 0e001234 -> 0e005678; 1 KB set aside)"},
  };
  for (const Case& c : cases) {
    const CacheFileCheck check = CheckPipelineCacheBytes(c.bytes, c.device);
    EXPECT_EQ(check.kind, c.kind) << c.name;
    EXPECT_EQ(check.size, c.bytes.size()) << c.name;
    EXPECT_EQ(DescribeRejectedCache(check, c.device), c.line) << c.name;
  }
}

TEST_F(PipelineCacheTest, LoadUsesOnlyAMatchingFile) {
  EXPECT_EQ(Load(), "[renderer] pipeline cache: 0 KB loaded\n");  // no file
  PutFile(Header(Identity(), 5000));
  // 5000 / 1024 is 4 in whole KB, but the driver gets all 5000 bytes, header included.
  EXPECT_EQ(Load(), "[renderer] pipeline cache: 4 KB loaded\n");
  EXPECT_EQ(TheDriver().lastInitialSize, 5000u);

  PutFile(Header(Identity(), 20));
  EXPECT_EQ(Load(),
            "[renderer] pipeline cache file not readable: rebuilding shaders, expect a brief stutter on first use "
            "(20 bytes, shorter than its header)\n[renderer] pipeline cache: 0 KB loaded\n");
  EXPECT_EQ(TheDriver().lastInitialSize, 0u);
  EXPECT_EQ(FileBytes().size(), 20u);  // set aside, not deleted

  // A driver that refuses the data: an empty cache, silently.
  PutFile(Header(Identity(), 5000));
  TheDriver().refuseInitialData = true;
  EXPECT_EQ(Load(), "[renderer] pipeline cache: 0 KB loaded\n");
  EXPECT_EQ(TheDriver().lastInitialSize, 0u);
}

TEST_F(PipelineCacheTest, ShaderCacheOffNeitherReadsNorWrites) {
  // A file that would be accepted, so the 0 KB below can only come from the option.
  PutFile(Header(Identity(), 5000));
  RendererOptions().shaderCache = false;
  EXPECT_EQ(Load(), "[renderer] pipeline cache: 0 KB loaded\n");
  fs::remove(PipelineCacheFile());
  TheDriver().data = Header(Identity(), 100);
  WritePipelineCache();
  EXPECT_FALSE(fs::exists(PipelineCacheFile()));
}

TEST_F(PipelineCacheTest, WriteRetriesDataThatGrewAndLoadsNextRun) {
  Load();
  TheDriver().data = Header(Identity(), 3000);
  // Three incomplete answers and then the data make the four fetches expected below.
  TheDriver().incompleteLeft = 3;
  StderrCapture capture;
  WritePipelineCache();
  EXPECT_EQ(capture.Take(), "");  // silent
  EXPECT_EQ(TheDriver().fetches, 4);
  EXPECT_EQ(FileBytes(), TheDriver().data);
  EXPECT_FALSE(fs::exists(PipelineCacheFile().string() + ".tmp"));
  // What this run wrote is what the next run takes.
  EXPECT_EQ(CheckPipelineCacheBytes(FileBytes(), Identity()).kind, CacheFileKind::kMatches);
  // Called directly, since Load would open a second capture inside this one.
  LoadPipelineCache();
  EXPECT_EQ(capture.Take(), "[renderer] pipeline cache: 2 KB loaded\n");

  // Four incomplete answers: nothing written, the old file kept.
  const std::vector<uint8_t> before = FileBytes();
  TheDriver().data = Header(Identity(), 9000);
  TheDriver().incompleteLeft = 4;
  WritePipelineCache();
  EXPECT_EQ(FileBytes(), before);
  EXPECT_EQ(capture.Take(), "");
}

TEST_F(PipelineCacheTest, WriteIntoAFolderThatCantBeMadeLeavesNothing) {
  Load();
  TheDriver().data = Header(Identity(), 100);
  std::ofstream(folder_ / "file").put('x');
  setenv("XDG_CACHE_HOME", (folder_ / "file").c_str(), 1);  // ENOTDIR, also for root
  StderrCapture capture;
  WritePipelineCache();
  EXPECT_EQ(capture.Take(), "");
  setenv("XDG_CACHE_HOME", folder_.c_str(), 1);
  EXPECT_FALSE(fs::exists(PipelineCacheFile()));
}

TEST_F(PipelineCacheTest, BackgroundSaveEveryChangeAndTheQuitSaveAfterIt) {
  Load();
  PipelineCacheState& state = PipelineCaches();
  state.collectedAtLastCheck = 0;
  EXPECT_FALSE(SavePipelineCacheIfChanged(600, 0));  // nothing collected since
  // Frame 601 must not note the count of 5, or the call for frame 1200 would see no change.
  EXPECT_FALSE(SavePipelineCacheIfChanged(601, 5));  // not a 600th frame
  Driver& d = TheDriver();
  d.data = Header(Identity(), 1000);
  {
    std::lock_guard lock(d.mutex);
    // Armed before the save starts, or its fetch could slip through.
    d.holdNextFetch = true;
  }
  ASSERT_TRUE(SavePipelineCacheIfChanged(1200, 5));
  {
    std::unique_lock lock(d.mutex);
    // From here the background save is known to be inside its fetch, so the checks that follow
    // don't depend on timing.
    d.changed.wait(lock, [&] { return d.fetchHeld; });
  }
  EXPECT_FALSE(SavePipelineCacheIfChanged(1800, 6));  // one save at a time
  EXPECT_EQ(state.collectedAtLastCheck, 6u);

  // The quit save waits for the running one and writes after it, with what the cache holds then.
  std::atomic<bool> quitDone{false};
  std::thread quit([&] {
    SavePipelineCache();
    quitDone = true;
  });
  for (bool stopped = false; !stopped; std::this_thread::yield()) {  // the threads are stopped first
    std::lock_guard lock(ThePipelineQueue().mutex);
    stopped = ThePipelineQueue().stop;
  }
  // The background save is still parked in its fetch, so a quit save that waits for it can't be
  // done.
  EXPECT_FALSE(quitDone.load());
  const std::vector<uint8_t> later = Header(Identity(), 2000);
  {
    std::lock_guard lock(d.mutex);
    d.data = later;
    d.fetchHeld = false;
  }
  d.changed.notify_all();
  quit.join();
  // One held fetch and one by the quit save; Load fetches nothing.
  EXPECT_EQ(d.fetches, 2);
  // The file must hold the quit save's 2000 bytes, whatever the background save wrote before.
  EXPECT_EQ(FileBytes(), later);
  while (state.saveRunning.load()) std::this_thread::yield();
}

}  // namespace
}  // namespace gpu::renderer
