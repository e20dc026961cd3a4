// Toasts posted and withdrawn from eight threads while frames advance the queue: it never
// holds more than four waiting, never a repeat, and the shown text is never also waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ui/toasts.h"

namespace {

std::atomic<int64_t> g_now{0};
int64_t FakeNow() { return g_now.load(std::memory_order_relaxed); }

TEST(ToastsThreaded, EightPostersAndFramesKeepTheQueueSound) {
  ui::ResetToastsForTesting(&FakeNow);
  std::atomic<bool> stop{false};
  std::vector<std::thread> posters;
  for (int t = 0; t < 8; ++t) {
    posters.emplace_back([t, &stop] {
      for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
        const std::string text = "toast " + std::to_string((t * 7 + i) % 12);
        if (i % 3 == 2) ui::WithdrawToast(text);
        else ui::ShowToast(text, 1 + i % 5);
      }
    });
  }
  int frames = 0;
  for (; frames < 4000; ++frames) {
    g_now.fetch_add(250'000'000, std::memory_order_relaxed);
    ui::AdvanceToasts();
    const std::vector<ui::Toast> view = ui::PendingToasts();
    ASSERT_LE(view.size(), 5u);  // the shown one and at most four waiting
    std::set<std::string> texts;
    for (const ui::Toast& toast : view) ASSERT_TRUE(texts.insert(toast.text).second) << toast.text;
  }
  stop = true;
  for (std::thread& poster : posters) poster.join();
  ui::ResetToastsForTesting(nullptr);
}

}  // namespace
