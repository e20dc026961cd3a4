// The back-off of the chain's images that failed to be made.
#include "video/image_retry.h"

#include <gtest/gtest.h>

namespace {

using video::ImageAttempt;

constexpr std::int64_t kSecond = 1'000'000'000;

// One retry object runs through all the rows, so their order matters: each expects the failures
// noted by the rows above it.
TEST(ImageRetry, EachStepOfTheBackOff) {
  const VkExtent2D size{1280, 720}, other{1920, 1080};
  video::ImageRetry retry;
  // A step of a run: a failure noted at `failAt` (or none), then the attempt asked at `askAt`.
  const struct {
    const char* name;
    bool fail;
    VkExtent2D failSize;
    // Read only when fail is true; the zeros in the other rows note nothing.
    std::int64_t failAt;
    VkExtent2D askSize;
    std::int64_t askAt;
    ImageAttempt want;
  } steps[] = {
      {"a size never tried is tried", false, size, 0, size, 0, ImageAttempt::kTry},
      {"just after it failed, it waits", true, size, 0, size, 0, ImageAttempt::kWait},
      {"another size is tried at once, saying its failure", false, size, 0, other, 0, ImageAttempt::kTry},
      {"a second short of the back-off it still waits", false, size, 0, size, kSecond - 1, ImageAttempt::kWait},
      {"after a second it is tried quietly", false, size, 0, size, kSecond, ImageAttempt::kTryQuietly},
      {"failing again doubles the back-off", true, size, kSecond, size, 3 * kSecond - 1, ImageAttempt::kWait},
      {"and tries again two seconds later", false, size, 0, size, 3 * kSecond, ImageAttempt::kTryQuietly},
      {"four seconds after the third failure", true, size, 3 * kSecond, size, 7 * kSecond, ImageAttempt::kTryQuietly},
      {"a failure at another size starts again from a second", true, other, 10 * kSecond, other, 11 * kSecond,
       ImageAttempt::kTryQuietly},
      {"and the first size is no longer remembered", false, size, 0, size, 10 * kSecond, ImageAttempt::kTry},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    // The failure is noted before the question is asked. Failing at 0, 1 and 3 seconds makes the
    // next tries due at 1, 3 and 7.
    if (s.fail) video::NoteImageFailed(retry, s.failSize, s.failAt);
    EXPECT_EQ(video::NextImageAttempt(retry, s.askSize, s.askAt), s.want);
  }
}

TEST(ImageRetry, TheBackOffStopsGrowingAt32SecondsAndEndsWhenMade) {
  const VkExtent2D size{64, 36};
  video::ImageRetry retry;
  std::int64_t now = 0;
  for (int failure = 0; failure < 12; ++failure) {
    video::NoteImageFailed(retry, size, now);
    // Jumping to the moment the next try is due makes every failure follow the last back-off
    // directly. Doubling from one second reaches 32 at the sixth failure, so the other six check
    // that it stays there.
    now = retry.retryAtNs;
  }
  EXPECT_EQ(retry.backoffNs, video::kImageRetryLongestNs);
  EXPECT_EQ(video::NextImageAttempt(retry, size, now - 1), ImageAttempt::kWait);
  video::NoteImageMade(retry);
  // Time 0 is long before the last back-off ends, so kTry here shows that the failure was
  // forgotten, not that its wait ran out.
  EXPECT_EQ(video::NextImageAttempt(retry, size, 0), ImageAttempt::kTry) << "a later failure says its line again";
}

}  // namespace
