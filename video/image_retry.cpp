// Back-off for the chain's images (see image_retry.h).

#include "video/image_retry.h"

#include <algorithm>
#include <atomic>

#include "platform/clock.h"

namespace video {
namespace {

std::atomic<std::int64_t (*)()> g_clock{nullptr};

bool Same(VkExtent2D a, VkExtent2D b) { return a.width == b.width && a.height == b.height; }

}  // namespace

// A zero back-off marks a clean record, so the default 0x0 in `failed` never counts as a failure
// at that size. The deadline itself is ready: after a first failure at 5 s, 6 s exactly gives
// kTryQuietly.
ImageAttempt NextImageAttempt(const ImageRetry& retry, VkExtent2D size, std::int64_t nowNs) {
  if (retry.backoffNs == 0 || !Same(retry.failed, size)) return ImageAttempt::kTry;
  return nowNs >= retry.retryAtNs ? ImageAttempt::kTryQuietly : ImageAttempt::kWait;
}

// Waits run 1, 2, 4, 8, 16, then 32 s. Only the latest size is remembered, so a failure at another
// size in between makes the earlier one start afresh.
void NoteImageFailed(ImageRetry& retry, VkExtent2D size, std::int64_t nowNs) {
  // Another size starts its own back-off from the first step.
  if (retry.backoffNs == 0 || !Same(retry.failed, size)) {
    retry.backoffNs = kImageRetryFirstNs;
  } else {
    retry.backoffNs = std::min(retry.backoffNs * 2, kImageRetryLongestNs);
  }
  retry.failed = size;
  retry.retryAtNs = nowNs + retry.backoffNs;
}

void NoteImageMade(ImageRetry& retry) { retry = ImageRetry{}; }

std::int64_t ImageRetryNowNs() {
  std::int64_t (*clock)() = g_clock.load(std::memory_order_relaxed);
  return clock != nullptr ? clock() : platform::MonotonicNs();
}

void SetImageRetryClockForTesting(std::int64_t (*clock)()) { g_clock.store(clock); }

}  // namespace video
