#pragma once
// When to try again to make a post-processing image (the still-picture, anti-aliasing and EASU
// images) whose making failed: a failure at a size is tried again at that size after a
// back-off that starts at one second and doubles up to 32 s while it keeps failing, so a
// passing shortage of device memory costs a few frames of the stage, never the rest of the run.
// The failure line comes once a size: a retry at a size that already failed is made quietly.
// Plain record over an injected clock; main thread.

#include <vulkan/vulkan.h>

#include <cstdint>

namespace video {

inline constexpr std::int64_t kImageRetryFirstNs = 1'000'000'000;
inline constexpr std::int64_t kImageRetryLongestNs = 32'000'000'000;

struct ImageRetry {
  VkExtent2D failed{0, 0};  // the size that last failed; 0x0 while none has
  std::int64_t retryAtNs = 0;
  std::int64_t backoffNs = 0;
};

enum class ImageAttempt {
  kTry,         // never failed at this size: try, saying any failure
  kTryQuietly,  // failed at this size before and its back-off has run out
  kWait,        // failed at this size and its back-off hasn't run out
};
ImageAttempt NextImageAttempt(const ImageRetry& retry, VkExtent2D size, std::int64_t nowNs);
void NoteImageFailed(ImageRetry& retry, VkExtent2D size, std::int64_t nowNs);
void NoteImageMade(ImageRetry& retry);

// The clock the chain's images are retried by: platform::MonotonicNs unless a test gives one.
std::int64_t ImageRetryNowNs();
void SetImageRetryClockForTesting(std::int64_t (*clock)());

}  // namespace video
