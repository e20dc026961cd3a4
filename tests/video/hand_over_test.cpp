// The picture hand-over without a window: in-between pictures replace each other and are
// counted, game frames are dropped, ForgetImage withdraws, and a writer and a taker keep the
// lock order.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "video/hand_over.h"
#include "video/presenter.h"
#include "video/refresh_grid.h"
#include "video/video_state.h"

namespace {

// Makes a made-up handle from a number. The tests only compare these handles and never give them
// to a Vulkan call. n must not be 0, since that is VK_NULL_HANDLE and means "no image" in the
// records.
VkImage Image(std::uintptr_t n) { return reinterpret_cast<VkImage>(n); }

TEST(HandOver, ANewerInBetweenPictureReplacesTheWaitingOne) {
  // The counters belong to the whole program and keep what earlier tests added, so each test
  // compares against a value read at its start.
  const std::uint64_t before = video::TheHandOver().betweenReplaced.load();
  // The sixth argument is the picture's time. A time other than 0 marks an in-between picture,
  // while 0 marks a game frame, as the next tests use it.
  video::SubmitFrontImage(Image(1), 64, 32, 0, 0, 0.5f, 0, 0, VK_NULL_HANDLE, VK_NULL_HANDLE);
  video::SubmitFrontImage(Image(2), 64, 32, 0, 0, 0.25f, 0, 7, VK_NULL_HANDLE, VK_NULL_HANDLE);
  EXPECT_EQ(video::TheHandOver().betweenReplaced.load(), before + 1);
  video::TakenPicture taken = video::TakeHandedPicture();
  ASSERT_TRUE(taken.taken);
  EXPECT_TRUE(taken.between);
  EXPECT_EQ(taken.picture.image, Image(2));
  EXPECT_EQ(taken.picture.time, 0.25f);
  EXPECT_EQ(taken.picture.readyTime, 7u);
  // Taking a picture empties its slot, so a second take finds nothing. The replaced picture,
  // Image(1), doesn't come back either.
  EXPECT_FALSE(video::TakeHandedPicture().taken);
}

TEST(HandOver, WithoutAWindowGameFramesAreDropped) {
  // The time is 0, so this is a game frame. Both roads are tried, the GPU image here and the
  // host-memory front buffer below, and neither may leave a picture waiting.
  video::SubmitFrontImage(Image(3), 64, 32, 0, 0, 0, 0.1f, 0, VK_NULL_HANDLE, VK_NULL_HANDLE);
  const std::uint32_t fetch[6] = {};
  video::NoteFrontBuffer(fetch, 64, 32);
  EXPECT_FALSE(video::TakeHandedPicture().taken);
}

// A frame from the host-memory road after a GPU frame that still waits: the newer one is
// shown, at its own size, without the older frame's image or float copy.
TEST(HandOver, AHostMemoryFrameSupersedesAWaitingGpuFrame) {
  // Game frames are kept only while there is a window, so the flag stands in for one. No real
  // window is opened.
  video::detail::State().hasWindow.store(true);
  const std::uint64_t replaced = video::TheHandOver().gameReplaced.load();
  video::SubmitFrontImage(Image(40), 1280, 720, 0, 0, 0, 0.1f, 0, Image(41),
                          reinterpret_cast<VkImageView>(std::uintptr_t(42)));
  const std::uint32_t fetch[6] = {};
  testing::internal::CaptureStderr();  // the first front buffer's line
  video::NoteFrontBuffer(fetch, 64, 32);
  testing::internal::GetCapturedStderr();
  video::TakenPicture taken = video::TakeHandedPicture();
  // The flag is put back before the first ASSERT, because a failed ASSERT leaves the function at
  // once and later tests would then run with a window.
  video::detail::State().hasWindow.store(false);
  ASSERT_TRUE(taken.taken);
  EXPECT_FALSE(taken.between);
  // A frame from host memory has no image: its pixels come in hostPixels, one element a pixel, 64
  // * 32 = 2048. Size and pixels must belong together, so the older frame's 1280x720 mustn't
  // survive.
  EXPECT_EQ(taken.picture.image, VK_NULL_HANDLE);
  EXPECT_EQ(taken.picture.floatImage, VK_NULL_HANDLE);
  EXPECT_EQ(taken.picture.floatView, VK_NULL_HANDLE);
  EXPECT_EQ(taken.picture.width, 64u);
  EXPECT_EQ(taken.picture.height, 32u);
  EXPECT_EQ(taken.hostPixels.size(), 64u * 32u);
  EXPECT_EQ(video::TheHandOver().gameReplaced.load(), replaced + 1);
  EXPECT_FALSE(video::TakeHandedPicture().taken);
}

TEST(HandOver, ForgetImageWithdrawsAWaitingPicture) {
  video::SubmitFrontImage(Image(4), 64, 32, 0, 0, 0.5f, 0, 0, Image(5), VK_NULL_HANDLE);
  // Forgetting the float copy clears only that handle, and the picture goes on waiting with its
  // main image. Forgetting the main image, further down, withdraws the whole picture.
  video::ForgetImage(Image(5));
  {
    // The record is read directly here, so its mutex is held. The block ends the lock before the
    // next ForgetImage, and no video call is made with it held.
    std::lock_guard lock(video::HandOverMutex());
    EXPECT_EQ(video::TheHandOver().between.floatImage, VK_NULL_HANDLE);
    EXPECT_TRUE(video::TheHandOver().between.waiting);
  }
  video::ForgetImage(Image(4));
  EXPECT_FALSE(video::TakeHandedPicture().taken);
}

TEST(HandOver, ForgetImageClearsThePresentersCurrentPictureAndFloatCopies) {
  // This is a reference to the program's one presenter state, not a copy: ForgetImage changes the
  // same object, and the last line has to clear it for later tests.
  video::PresenterState& presenter = video::Presenter();
  presenter.current = video::CurrentPicture{Image(20), Image(21), reinterpret_cast<VkImageView>(std::uintptr_t(22)),
                                            64, 32, 0, 0, false};
  // The same float image is noted in two places, in the current picture and as the one in flight.
  // One ForgetImage has to clear both.
  presenter.inFlightFloatImage = Image(21);
  video::ForgetImage(Image(21));
  EXPECT_EQ(presenter.current.image, Image(20));
  EXPECT_EQ(presenter.current.floatImage, VK_NULL_HANDLE);
  EXPECT_EQ(presenter.current.floatView, VK_NULL_HANDLE);
  EXPECT_EQ(presenter.inFlightFloatImage, VK_NULL_HANDLE);
  video::ForgetImage(Image(20));
  EXPECT_EQ(presenter.current.image, VK_NULL_HANDLE);
  EXPECT_EQ(presenter.current.width, 0u);
  presenter.current = {};
}

TEST(HandOver, EveryHandOverIsCounted) {
  const std::uint64_t before = video::PresentCounts().handedOver;
  video::SubmitFrontImage(Image(30), 64, 32, 0, 0, 0.5f, 0, 0, VK_NULL_HANDLE, VK_NULL_HANDLE);
  video::SubmitFrontImage(Image(31), 64, 32, 0, 0, 0.5f, 0, 0, VK_NULL_HANDLE, VK_NULL_HANDLE);
  video::SubmitFrontImage(Image(32), 64, 32, 0, 0, 0, 0, 0, VK_NULL_HANDLE, VK_NULL_HANDLE);  // no window: dropped
  // The second picture replaces the first, yet both count. The dropped game frame doesn't, so the
  // sum is 2 and not 3.
  EXPECT_EQ(video::PresentCounts().handedOver, before + 2);
  video::TakeHandedPicture();
}

// The writer submits 2000 pictures and withdraws every sixteenth, 125 in all, while this thread
// takes what it finds. Most may be replaced unseen, so the test asks for no number of pictures,
// only that their order holds and that both threads finish.
TEST(HandOver, AWriterAndATakerShareTheRecord) {
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Counting starts at 1 because Image(0) would be the null handle.
    for (std::uintptr_t i = 1; i <= 2000; ++i) {
      video::SubmitFrontImage(Image(i), 64, 32, 0, 0, 0.5f, 0, i, VK_NULL_HANDLE, VK_NULL_HANDLE);
      if (i % 16 == 0) video::ForgetImage(Image(i));
    }
    done = true;
  });
  std::uint64_t last = 0;
  while (!done.load()) {
    // The presenter's mutex is taken before TakeHandedPicture is called, which sets the lock order
    // under test. The guard ends with each pass, so the writer isn't shut out for the whole run.
    std::lock_guard presenter(video::PresenterMutex());
    video::TakenPicture taken = video::TakeHandedPicture();
    if (taken.taken) {
      EXPECT_GT(taken.picture.sequence, last);  // never an older picture after a newer one
      last = taken.picture.sequence;
    }
  }
  writer.join();
  // Empties the slot in case a picture arrived after the loop's last take, so nothing is left for
  // a later test.
  video::TakeHandedPicture();
}

}  // namespace
