// The check's state between the main thread and "dfmnw-update", with the transport held open
// until the test lets it go, so nothing depends on timing: presses during a check start no
// second one, readers holding a result keep it whole across the next publication, and this
// build's version is worked out once when two threads ask for it first.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/build_info.h"
#include "tests/support/scoped_env.h"
#include "tests/support/self_child.h"
#include "tests/update/check_support.h"

namespace {

using update_test::Hold;
using update_test::Release;

void WaitEntered(int count) { ASSERT_TRUE(update_test::WaitEntered(count)); }

class HeldChecks : public testing::Test {
 protected:
  void SetUp() override { update::Hooks().transport.store(update_test::HoldCheck); }
  void TearDown() override {
    Release();
    update_test::WaitUntil([] { return update::ReadStatus().phase != update::Phase::Checking; });
    update::Hooks().transport.store(nullptr);
    update_test::TakeToasts();
  }
  test_support::ScopedEnv url_{"DFMNW_UPDATE_URL", nullptr};
};

TEST_F(HeldChecks, PressesDuringACheckStartNoOther) {
  Hold("offline");
  const update::Status before = update::ReadStatus();
  const uint64_t finished = update::Hooks().finished_checks.load();
  update::StartCheck();
  WaitEntered(1);
  update::StartCheck();
  update::StartCheck();
  const update::Status during = update::ReadStatus();
  EXPECT_EQ(during.phase, update::Phase::Checking);
  EXPECT_EQ(during.generation, before.generation + 1);
  // The last result stays readable while the next check runs.
  EXPECT_EQ(during.result, before.result);

  Release();
  ASSERT_TRUE(update_test::WaitUntil([&] { return update::Hooks().finished_checks.load() > finished; }));
  const update::Status after = update::ReadStatus();
  EXPECT_EQ(after.phase, update::Phase::Done);
  EXPECT_EQ(after.generation, before.generation + 1);
  ASSERT_TRUE(after.result);
  EXPECT_EQ(after.result->kind, update::ResultKind::NoConnection);
  EXPECT_EQ(update_test::Entered(), 1);
  const std::vector<ui::Toast> toasts = update_test::TakeToasts();
  EXPECT_EQ(toasts.size(), 1u);
}

TEST_F(HeldChecks, ReadersKeepAWholeResultAcrossTheNextPublication) {
  const std::string first_body = update_test::CannedFile("release_v9.json");
  Hold(first_body);
  uint64_t finished = update::Hooks().finished_checks.load();
  update::StartCheck();
  WaitEntered(1);
  Release();
  ASSERT_TRUE(update_test::WaitUntil([&] { return update::Hooks().finished_checks.load() > finished; }));
  const update::Status held = update::ReadStatus();
  ASSERT_TRUE(held.result);
  const update::Result copy = *held.result;
  ASSERT_EQ(copy.kind, update::ResultKind::UpdateAvailable);

  // Readers on other threads read every result they get from end to end while the next
  // checks publish theirs.
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const update::Status status = update::ReadStatus();
        if (!status.result) continue;
        const update::Result& r = *status.result;
        const bool whole = r.kind == update::ResultKind::UpdateAvailable
                               ? r.title == "v9.0.0 is available" && r.notes.size() == 3
                               : r.title == "Couldn't check for updates" && !r.message.empty();
        if (!whole) torn.fetch_add(1);
      }
    });
  }
  for (int round = 0; round < 20; ++round) {
    Hold(round % 2 == 0 ? "timeout" : first_body);
    finished = update::Hooks().finished_checks.load();
    update::StartCheck();
    WaitEntered(1);
    Release();
    ASSERT_TRUE(update_test::WaitUntil([&] { return update::Hooks().finished_checks.load() > finished; }));
  }
  stop.store(true);
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(torn.load(), 0);

  // The result held since before those checks is the same object, unchanged.
  EXPECT_EQ(held.result->title, copy.title);
  EXPECT_EQ(held.result->log_line, copy.log_line);
  EXPECT_EQ(held.result->download_page, copy.download_page);
  ASSERT_EQ(held.result->notes.size(), copy.notes.size());
  for (std::size_t i = 0; i < copy.notes.size(); ++i) {
    EXPECT_EQ(held.result->notes[i].text, copy.notes[i].text);
  }
  EXPECT_NE(update::ReadStatus().result, held.result);
}

// Child: DFMNW_TEST_VERSION that isn't a version, asked for by two threads at once.
TEST(ThisVersionChild, DISABLED_TwoThreadsAskFirst) {
  std::atomic<int> ready{0};
  std::string seen[2];
  std::thread threads[2];
  for (int i = 0; i < 2; ++i) {
    threads[i] = std::thread([&, i] {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      seen[i] = update::ThisVersion();
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(seen[0], build::Version());
  EXPECT_EQ(seen[1], build::Version());
}

TEST(ThisVersion, WorkedOutOnceWhenTwoThreadsAskFirst) {
  const test_support::ChildOutput out = test_support::RunSelf(
      "ThisVersionChild.DISABLED_TwoThreadsAskFirst", {{"DFMNW_TEST_VERSION", "0.0"}});
  EXPECT_TRUE(WIFEXITED(out.status) && WEXITSTATUS(out.status) == 0) << out.text;
  EXPECT_EQ(update_test::UpdateLines(out.text),
            std::vector<std::string>{"[update] DFMNW_TEST_VERSION=0.0 isn't a version: ignored"})
      << out.text;
}

}  // namespace
