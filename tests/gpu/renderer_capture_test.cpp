// The front-buffer capture: its rules on the host (the fetch constant's fields, the check
// pictures' schedule, DFMNW_SHOW_TEXTURE, the PPM layout), and on lavapipe with video output's
// hand-over faked: every layout, byte order, format and swizzle equal to the CPU reference, the
// order of a front image's replacement, refusals, the pacing one frame behind the GPU, the
// fixed-scale pipeline's replacement, and the check pictures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "gpu/renderer/compute_dispatch.h"
#include "gpu/renderer/front_capture.h"
#include "gpu/renderer/front_checks.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/renderer.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/tiling.h"
#include "gpu/renderer/untile.h"
#include "tests/gpu/surface_fixture.h"
#include "tests/gpu/video_fakes.h"
#include "tools/surface_reference/surface_reference.h"

namespace gpu::renderer {
namespace {

// The six words of a fetch constant, held by value so that a temporary's words can be passed
// straight to a call.
struct Fetch {
  uint32_t words[6] = {};
};
// Builds the words that ReadFrontFetch takes apart. Bit 31 of the first is the tiled flag, and the
// pitch sits from bit 22 in units of 32 pixels, so 40 means 1280. The second holds the base, the
// byte order from bit 6 and the format below it.
Fetch FrontFetchWords(bool tiled, uint32_t pitchField, uint32_t base, uint32_t endian, uint32_t format,
                      uint32_t swizzle) {
  Fetch f;
  f.words[0] = (tiled ? 0x80000000u : 0u) | pitchField << 22;
  f.words[1] = base | endian << 6 | format;
  f.words[3] = swizzle << 1;
  return f;
}

TEST(FrontRules, TheFetchConstantsFields) {
  // 0xC00 sets bits 10 and 11, above the byte order and below the base, to show that they reach
  // neither.
  const Fetch f = FrontFetchWords(true, 40, 0x1C000000u | 0xC00, 2, 6, 0x688);
  const FrontFetch read = ReadFrontFetch(f.words, 1280);
  EXPECT_TRUE(read.tiled);
  EXPECT_EQ(read.pitch, 1280u);
  EXPECT_EQ(read.base, 0x1C000000u);  // the low 12 bits aren't the base's
  EXPECT_EQ(read.endian, 2u);
  EXPECT_EQ(read.format, 6u);
  EXPECT_EQ(read.swizzle, 0x688u);
  // A pitch field of 0: the width rounded up to 32.
  EXPECT_EQ(ReadFrontFetch(FrontFetchWords(false, 0, 0, 0, 6, 0).words, 1281).pitch, 1312u);
  // The height is rounded up to 32 as well: 720 becomes 736, at 4 bytes a pixel.
  EXPECT_EQ(FrontSurfaceBytes(1280, 720), 1280u * 736 * 4);
}

TEST(FrontRules, HostResolutionOnlyWhereTheScaleDividesThePicture) {
  // Twice 1281 and twice 721 are whole numbers, so odd sizes are no obstacle here.
  EXPECT_TRUE(ScaleDividesPicture({2, 1, 2, 1}, 1281, 721, 4096));
  EXPECT_FALSE(ScaleDividesPicture({3, 2, 3, 2}, 1281, 720, 4096));  // 1281 isn't a multiple of 2
  EXPECT_TRUE(ScaleDividesPicture({3, 2, 3, 2}, 1280, 720, 4096));
  EXPECT_TRUE(ScaleDividesPicture({1, 1, 10, 9}, 1280, 721, 4096));  // a texel axis needs nothing
  EXPECT_FALSE(ScaleDividesPicture({2, 1, 2, 1}, 1280, 720, 0));
  EXPECT_EQ(HostFrontEdge(1280, 2, 1), 2560u);
  // 1281 * 3 / 2 is 1921.5, rounded up so that the last guest pixel keeps its host pixels.
  EXPECT_EQ(HostFrontEdge(1281, 3, 2), 1922u);
  EXPECT_EQ(HostFrontEdge(720, 10, 9), HostEdge(720, 10, 9));
}

TEST(FrontRules, ShowTextureAndTheCheckIntegers) {
  // The base is read as hexadecimal without a prefix, the sizes as decimal.
  const ShowTexture show = ParseShowTexture("1f000000,256,128");
  EXPECT_EQ(show.base, 0x1F000000u);
  EXPECT_EQ(show.width, 256u);
  EXPECT_EQ(show.height, 128u);
  // A base of 0 means off. A zero base, a missing height, an empty string and text that isn't a
  // number all come down to it.
  for (const char* off : {"0,256,256", "1f000000,256", "", "x"}) EXPECT_EQ(ParseShowTexture(off).base, 0u) << off;
  EXPECT_EQ(ParseShowTexture(nullptr).base, 0u);
  // -1 stands for not set, because 0 is a real setting: the capture checks below run with 0
  // seconds.
  EXPECT_EQ(ParseCheckInteger(nullptr), -1);
  EXPECT_EQ(ParseCheckInteger(""), -1);
  EXPECT_EQ(ParseCheckInteger("abc"), -1);
  EXPECT_EQ(ParseCheckInteger("10"), 10);
}

// DFMNW_CHECK_FRONT_SEC at 10: pictures 0-5 at the 1st, 21st, ... 101st capture after 10 s.
TEST(FrontRules, TheCheckPicturesSchedule) {
  FrontCheckState state;
  std::vector<std::pair<uint64_t, std::string>> written;
  for (uint64_t capture = 1; capture <= 400; ++capture) {
    // Capture 50 is the first one past the 10 seconds, so the series starts there.
    const double seconds = capture < 50 ? 0.0 : 10.0;
    const std::string name = FrontCheckName(state, capture, seconds, -1, 10);
    if (!name.empty()) written.emplace_back(capture, name);
  }
  const std::vector<std::pair<uint64_t, std::string>> expected = {
      {50, "build/front_check_0.ppm"},  {70, "build/front_check_1.ppm"},  {90, "build/front_check_2.ppm"},
      {110, "build/front_check_3.ppm"}, {130, "build/front_check_4.ppm"}, {150, "build/front_check_5.ppm"}};
  // 400 captures would have room for more, but after picture 5 at capture 150 no further name is
  // given.
  EXPECT_EQ(written, expected);
  // With a capture number in place of seconds, a single picture without a number in its name is
  // due at exactly that capture.
  FrontCheckState one;
  EXPECT_EQ(FrontCheckName(one, 2, 0, 3, -1), "");
  EXPECT_EQ(FrontCheckName(one, 3, 0, 3, -1), "build/front_check.ppm");
  EXPECT_EQ(FrontCheckName(one, 4, 0, 3, -1), "");
}

TEST(FrontRules, ThePpmLayout) {
  const uint8_t rgba[8] = {1, 2, 3, 99, 4, 5, 6, 99};
  // The header takes 11 bytes and two pixels take 3 each, 17 in all. The fourth byte of each
  // pixel, 99 here, is left out.
  EXPECT_EQ(PpmBytes(rgba, 2, 1), std::string("P6\n2 1\n255\n\x01\x02\x03\x04\x05\x06", 17));
}

// --- on lavapipe ---

constexpr uint32_t kFront = 0x02000000u;

bool BringUp() {
  // Runs once in the process, and later tests get the same answer. The fakes go in before the
  // renderer is brought up, so that it finds them in place.
  static const bool ready = [] {
    video_fakes::RecordDestroyedImages();
    video_fakes::Install();
    return surface_fixture::BringUpRenderer();
  }();
  return ready;
}

// Runs the capture on the command processor and hands back its answer. The local is read right
// after the call, so this relies on OnCommandProcessor returning only when the work is done.
bool Capture(const Fetch& f, uint32_t width, uint32_t height, float inBetween = 0.0f) {
  bool captured = false;
  renderer_harness::OnCommandProcessor([&] { captured = CaptureFrontBuffer(f.words, width, height, inBetween, 0, 0); });
  return captured;
}

// Reads back the very image that was handed to video output, at 4 bytes a pixel.
std::vector<uint8_t> Presented(const video_fakes::Call& submit) {
  return renderer_harness::ReadImage(submit.image, submit.width, submit.height, 4);
}

// The pointer leads into `calls`, so the vector has to outlive it. It is null when nothing was
// submitted.
const video_fakes::Call* LastSubmit(const std::vector<video_fakes::Call>& calls) {
  for (auto it = calls.rbegin(); it != calls.rend(); ++it)
    if (it->name == "submit") return &*it;
  return nullptr;
}

TEST(Capture, EveryLayoutByteOrderFormatAndSwizzleEqualsTheReference) {
  ASSERT_TRUE(BringUp());
  struct Case {
    const char* what;
    bool tiled;
    uint32_t pitchField, endian, format, swizzle, width, height;
    uint32_t base = kFront;
  };
  // A swizzle is made of 3-bit selectors, the first in the low bits: 0x688 is 0, 1, 2, 3, which
  // leaves the channels in order. In the two cases that cross 0x08000000, the tiled picture takes
  // 128 * 64 * 4 = 0x8000 bytes from 0x07FFC000, so half of it lies beyond.
  const Case cases[] = {
      {"tiled, endian 2", true, 4, 2, 6, 0x688, 100, 70},
      {"linear with a pitch field of 0", false, 0, 2, 6, 0x688, 97, 33},
      {"linear with its own pitch", false, 5, 0, 6, 0x688, 100, 40},
      {"tiled, endian 1", true, 4, 1, 6, 0x688, 128, 64},
      {"tiled, endian 3", true, 4, 3, 6, 0x688, 128, 64},
      {"tiled, endian 0", true, 4, 0, 6, 0x688, 64, 64},
      {"10:10:10:2 with selectors 2, 1, 0", true, 4, 2, 7, 2 | 1 << 3 | 0 << 6, 96, 40},
      {"format 54 reads as 10:10:10:2", true, 4, 2, 54, 0x688, 32, 32},
      {"selectors 4, 5, 0: zero, one and red", true, 4, 2, 6, 4 | 5 << 3 | 0 << 6, 64, 48},
      {"selectors 6, 7, 3: past 5 they read as one", true, 4, 2, 6, 6 | 7 << 3 | 3 << 6, 64, 48},
      {"tiled, a width that isn't a multiple of 4", true, 4, 2, 6, 0x688, 61, 37},
      {"tiled across the end of a 128 MB part of guest memory", true, 4, 2, 6, 0x688, 128, 64, 0x07FFC000u},
      {"linear across the end of a 128 MB part", false, 5, 2, 6, 0x688, 100, 40, 0x07FFE000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    surface_fixture::FillGuest(c.base, 0x100000, c.width * 7 + c.endian);
    // Empties the record, so that the calls looked at below are this capture's own.
    video_fakes::Take();
    ASSERT_TRUE(Capture(FrontFetchWords(c.tiled, c.pitchField, c.base, c.endian, c.format, c.swizzle), c.width,
                        c.height));
    const std::vector<video_fakes::Call> calls = video_fakes::Take();
    const video_fakes::Call* submit = LastSubmit(calls);
    ASSERT_NE(submit, nullptr);
    EXPECT_EQ(submit->width, c.width);
    EXPECT_EQ(submit->height, c.height);
    EXPECT_EQ(submit->guestWidth, c.width);
    EXPECT_EQ(submit->guestHeight, c.height);
    surface_reference::Front f;
    f.base = c.base;
    // The reference takes the pitch in pixels, so the rule for a field of 0 is worked out again
    // here: a width of 97 gives 128.
    f.pitch = c.pitchField != 0 ? c.pitchField * 32 : (c.width + 31) & ~31u;
    f.tiled = c.tiled;
    f.endian = c.endian;
    f.format = c.format;
    f.swizzle = c.swizzle;
    f.width = c.width;
    f.height = c.height;
    // Compared inside EXPECT_TRUE, so a mismatch doesn't print two whole pictures.
    EXPECT_TRUE(Presented(*submit) == surface_reference::FrontPicture(surface_fixture::Guest(), f));
  }
  surface_fixture::ExpectNoValidationMessages();
}

TEST(Capture, ASizeChangeWaitsForgetsAndWaitsIdleBeforeTheOldImageGoes) {
  ASSERT_TRUE(BringUp());
  const Fetch f = FrontFetchWords(true, 2, kFront, 2, 6, 0x688);
  ASSERT_TRUE(Capture(f, 64, 32));
  std::vector<video_fakes::Call> calls = video_fakes::Take();
  // Kept to tell the first image apart from others in the calls that follow.
  const VkImage old = LastSubmit(calls)->image;
  ASSERT_TRUE(Capture(f, 48, 32));
  calls = video_fakes::Take();
  std::vector<std::string> order;
  for (const video_fakes::Call& call : calls) {
    if (call.name == "forget") {
      EXPECT_EQ(call.image, old);
      // By the time video output is told to forget the image, the GPU must be done with it.
      EXPECT_EQ(call.inFlight, 0u) << "the GPU was still using it";
    }
    // Destroyed images other than the old one are left out, as they have no bearing on the order.
    if (call.name != "destroy" || call.image == old) order.push_back(call.name);
  }
  // Video output lets go of the image first and the device goes idle next. Destroying it earlier
  // would leave one of them with a dead handle.
  EXPECT_EQ(order, (std::vector<std::string>{"forget", "wait idle", "destroy", "submit"}));
  // The same size again replaces nothing.
  ASSERT_TRUE(Capture(f, 48, 32));
  calls = video_fakes::Take();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "submit");
}

TEST(Capture, RefusalsRecordNothing) {
  ASSERT_TRUE(BringUp());
  const Fetch f = FrontFetchWords(true, 2, kFront, 2, 6, 0x688);
  video_fakes::Take();
  // Compared at the end to show that a refused capture sends nothing to the GPU.
  const uint64_t submissions = Slots().submissions;
  EXPECT_FALSE(Capture(f, 0, 32));
  EXPECT_FALSE(Capture(f, 64, 0));
  const uint32_t largest = TheRenderer().facts.properties.limits.maxImageDimension2D;
  testing::internal::CaptureStderr();
  // Refused twice with the same size, while the log below holds the line just once.
  EXPECT_FALSE(Capture(f, largest + 1, 16));
  EXPECT_FALSE(Capture(f, largest + 1, 16));
  const std::string log = testing::internal::GetCapturedStderr();
  const std::string line = "[renderer] front buffer " + std::to_string(largest + 1) +
                           "x16 is larger than the device's largest image (" + std::to_string(largest) +
                           "): not captured\n";
  EXPECT_EQ(log, line);
  EXPECT_TRUE(video_fakes::Take().empty());
  EXPECT_EQ(Slots().submissions, submissions);
}

// Runs `work` on the command processor from a thread of its own; it sets `waiting` right
// before the call that must wait for the GPU, which `hold` holds. True when that call returned
// only after the event was set.
bool ReturnsOnlyOnceSet(const renderer_harness::HostEvent& hold,
                        const std::function<void(std::atomic<bool>& waiting)>& work) {
  std::atomic<bool> waiting{false};
  std::atomic<bool> released{false};
  // A plain bool is enough: the thread writes it and this function reads it after the join.
  bool releasedBeforeReturn = false;
  std::thread cp([&] {
    renderer_harness::OnCommandProcessor([&] {
      work(waiting);
      // Read as soon as the work is back. A call that didn't wait returns during the sleep below,
      // finds false and fails the test.
      releasedBeforeReturn = released.load();
    });
  });
  while (!waiting) std::this_thread::yield();
  // However long this takes, the call can't return before the event is set.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Set before the event. The other way round, the GPU could finish and the call return in
  // between, and a proper wait would be taken for an early return.
  released = true;
  hold.Set();
  cp.join();
  return releasedBeforeReturn;
}

// With eager writes the command processor stays one frame ahead: a capture returns only once
// the GPU has passed the previous capture's submission, which a host event holds here.
TEST(Capture, PacingWaitsForThePreviousCapturesSubmission) {
  ASSERT_TRUE(BringUp());
  const Fetch f = FrontFetchWords(true, 2, kFront, 2, 6, 0x688);
  ASSERT_TRUE(Capture(f, 64, 32));  // the image exists: no replacement waits below
  renderer_harness::HostEvent hold;
  EXPECT_TRUE(ReturnsOnlyOnceSet(hold, [&](std::atomic<bool>& waiting) {
    // Opens a command buffer to record the event wait into. The wait stands ahead of the first
    // capture's work and so holds back its whole submission.
    BeginCommandBuffer();
    hold.RecordWait(Slots().open);
    CaptureFrontBuffer(f.words, 64, 32, 0, 0, 0);
    // The first capture has returned by now, so it is the second one that has to wait.
    waiting = true;
    CaptureFrontBuffer(f.words, 64, 32, 0, 0, 0);
  }));

  // With eager writes off it never waits: both captures return with the event still unset.
  hold.Reset();
  Slots().eagerWrites = false;
  renderer_harness::OnCommandProcessor([&] {
    BeginCommandBuffer();
    hold.RecordWait(Slots().open);
    EXPECT_TRUE(CaptureFrontBuffer(f.words, 64, 32, 0, 0, 0));
    EXPECT_TRUE(CaptureFrontBuffer(f.words, 64, 32, 0, 0, 0));
  });
  // Has to come before the idle wait below, which could never end while the GPU waits for the
  // event.
  hold.Set();
  // The switch is shared by the process, so it goes back on for the tests that follow.
  Slots().eagerWrites = true;
  renderer_harness::OnCommandProcessor([] { SubmitAndWaitIdle(); });
  video_fakes::Take();
  surface_fixture::ExpectNoValidationMessages();
}

// The pipeline made for a texel-axis scale is replaced at a scale change: the old one is
// destroyed, but only once the GPU is past the work that uses it, here a dispatch held by a
// host event. The same scale again keeps the pipeline.
TEST(Capture, AFixedScalePipelineIsDestroyedOnceItsWorkIsDone) {
  ASSERT_TRUE(BringUp());
  surface_fixture::StorageImage image = surface_fixture::MakeStorageImage(VK_FORMAT_R8G8B8A8_UNORM, 8, 8);
  // Both scales have an axis of 10/9, one down and the other across, so the second can't use the
  // first's pipeline.
  const RenderScale first{1, 1, 10, 9}, second{10, 9, 1, 1};
  const UntilePipelines& p = TheUntilePipelines();
  VkPipeline old = VK_NULL_HANDLE;
  uint32_t destroyed = 0;
  renderer_harness::HostEvent hold;
  renderer_harness::OnCommandProcessor([&] {
    old = FrontFixedPipeline(first).pipeline;
    // Earlier tests may have replaced pipelines too, so this count is the starting point for the
    // checks below.
    destroyed = p.frontFixedDestroyed;
    EXPECT_EQ(FrontFixedPipeline(first).pipeline, old) << "the same scale remade it";
    BeginCommandBuffer();
    // Recorded ahead of the dispatch, so that the old pipeline stays in use until the event is
    // set.
    hold.RecordWait(Slots().open);
    FrontUntilePush push;
    push.base = kFront;
    push.pitch = 32;
    push.width = push.height = 8;
    PushedSet set;
    set.GuestMemory();
    set.Image(1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, image.view);
    set.GuestMemoryStandIn(2);
    set.GuestMemoryStandIn(3);
    Dispatch(FrontFixedPipeline(first), set, &push, sizeof push, 1, 1);
    // Submits without waiting, which leaves the dispatch in flight when the second scale is asked
    // for.
    Submit(SubmitSite::Flush);
  });
  VkPipeline made = VK_NULL_HANDLE;
  EXPECT_TRUE(ReturnsOnlyOnceSet(hold, [&](std::atomic<bool>& waiting) {
    waiting = true;
    // This call replaces the pipeline, so it has to wait here until the held dispatch is done.
    made = FrontFixedPipeline(second).pipeline;
  })) << "the old pipeline went while its dispatch waited";
  EXPECT_NE(made, VK_NULL_HANDLE);
  EXPECT_NE(made, old);
  EXPECT_EQ(p.frontFixedDestroyed, destroyed + 1);
  EXPECT_TRUE(p.frontFixedScale == second);
  renderer_harness::OnCommandProcessor([&] {
    EXPECT_EQ(FrontFixedPipeline(second).pipeline, made);
    SubmitAndWaitIdle();
  });
  // Asking again for the same scale destroyed nothing further.
  EXPECT_EQ(p.frontFixedDestroyed, destroyed + 1);
  // The held dispatch uses this image, so it may go only after SubmitAndWaitIdle above.
  surface_fixture::DestroyStorageImage(image);
  surface_fixture::ExpectNoValidationMessages();
}

// Binary mode keeps the bytes as they are. A missing file gives an empty string, so the comparison
// fails instead of throwing.
std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// DFMNW_CHECK_FRONT_SEC=0: captures 1, 21, 41, ... are written; the first, 2560x2048, doesn't
// fit a staging slot and is told once.
TEST(CaptureChecks, PicturesThatFitAreWrittenInTheirFolder) {
  // The process id keeps runs at the same time out of each other's folder.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("capture_checks_" + std::to_string(getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  // The pictures are written to paths relative to the working directory, so the process moves
  // there first.
  ASSERT_EQ(chdir(folder.c_str()), 0);
  ASSERT_TRUE(BringUp());
  // The big picture takes 2560 * 2048 * 4 = 0x1400000 bytes, so the filled part covers it.
  surface_fixture::FillGuest(kFront, 0x1600000, 5);
  const Fetch big = FrontFetchWords(true, 80, kFront, 2, 6, 0x688);
  testing::internal::CaptureStderr();
  // Has to be the first capture of the process: an earlier one would already have moved the
  // schedule on.
  ASSERT_TRUE(Capture(big, 2560, 2048));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[renderer] front buffer capture 2560x2048 doesn't fit a staging slot\n"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("front buffer check written"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(folder / "build" / "front_check_0.ppm"));
  const Fetch f = FrontFetchWords(true, 4, kFront, 2, 6, 0x688);
  testing::internal::CaptureStderr();
  // Captures 2 to 21. Picture 0 was due at capture 1 and its number is used up although no file
  // was written, so capture 21 writes picture 1.
  for (int i = 2; i <= 21; ++i) ASSERT_TRUE(Capture(f, 100, 50));
  log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[renderer] front buffer check written\n"), std::string::npos) << log;
  surface_reference::Front reference;
  reference.base = kFront;
  // The pitch field of 4 times 32. The fields not set here keep the reference's defaults.
  reference.pitch = 128;
  reference.endian = 2;
  reference.width = 100;
  reference.height = 50;
  const std::vector<uint8_t> rgba = surface_reference::FrontPicture(surface_fixture::Guest(), reference);
  EXPECT_TRUE(FileBytes(folder / "build" / "front_check_1.ppm") == PpmBytes(rgba.data(), 100, 50));
  std::filesystem::remove_all(folder);
  surface_fixture::ExpectNoValidationMessages();
}

}  // namespace
}  // namespace gpu::renderer
