// The frame tap: its plan from DFMNW_FRAME_TAP, the PPM files it writes from the presenter's
// answers (each replaced in one step), the snap marker, and its schedule on a test clock.

#include "diagnostics/frame_tap.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/diagnostics/session_log_child.h"
#include "tests/support/capture_responder.h"
#include "tests/support/child_process.h"

namespace {

using test_support::CaptureResponder;
using test_support::CropPicture;
using test_support::GradientPicture;

TEST(FrameTapPlan, FieldsOfTheVariable) {
  struct Region {
    float x0, y0, x1, y1;
    const char* path;
  };
  struct Case {
    const char* value;
    int period_ms;
    std::vector<Region> regions;
  } cases[] = {
      {"/tmp/tap.ppm", 100, {{0, 0, 1, 1, "/tmp/tap.ppm"}}},
      {"/tmp/tap.ppm,5", 10, {{0, 0, 1, 1, "/tmp/tap.ppm"}}},
      {"/tmp/tap.ppm,0", 10, {{0, 0, 1, 1, "/tmp/tap.ppm"}}},
      {"/tmp/tap.ppm,", 10, {{0, 0, 1, 1, "/tmp/tap.ppm"}}},
      {"/tmp/tap.ppm,fast", 10, {{0, 0, 1, 1, "/tmp/tap.ppm"}}},
      {"/tmp/tap.ppm,11", 11, {{0, 0, 1, 1, "/tmp/tap.ppm"}}},
      {"p,250,0,0,0.5,0.5,0.5,0.5,1,1",
       250,
       {{0, 0, 0.5f, 0.5f, "p"}, {0.5f, 0.5f, 1, 1, "p.1"}}},
      {"p,40,0.25,0.25,0.75,0.75,0,0,1", 40, {{0.25f, 0.25f, 0.75f, 0.75f, "p"}}},  // incomplete
      {"p,40,x,,0.5,0.5", 40, {{0, 0, 0.5f, 0.5f, "p"}}},  // bad numbers read as 0
      {"p,40,0,0,1", 40, {{0, 0, 1, 1, "p"}}},
      {",100,0,0,1,1,0,0,1,1,0,0,1,1", 100, {}},  // no base path: nothing to write
      {",", 10, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    diag::FrameTapPlan plan = diag::ParseFrameTap(c.value);
    EXPECT_EQ(plan.period_ms, c.period_ms);
    ASSERT_EQ(plan.regions.size(), c.regions.size());
    for (std::size_t i = 0; i < c.regions.size(); ++i) {
      EXPECT_FLOAT_EQ(plan.regions[i].x0, c.regions[i].x0);
      EXPECT_FLOAT_EQ(plan.regions[i].y0, c.regions[i].y0);
      EXPECT_FLOAT_EQ(plan.regions[i].x1, c.regions[i].x1);
      EXPECT_FLOAT_EQ(plan.regions[i].y1, c.regions[i].y1);
      EXPECT_EQ(plan.regions[i].path, c.regions[i].path);
    }
  }
  EXPECT_TRUE(diag::ParseFrameTap("").regions.empty());
}

// The PPM file a picture should become.
std::string Ppm(unsigned long long seq, long long t_ms, const video::CapturedFrame& picture) {
  std::string text = "P6\n# seq " + std::to_string(seq) + " t " + std::to_string(t_ms) + "\n" +
                     std::to_string(picture.width) + " " + std::to_string(picture.height) +
                     "\n255\n";
  text.append(picture.rgb.begin(), picture.rgb.end());
  return text;
}

// Real captures through the responder; `periods` periods without sleeping between them.
diag::FrameTapHooks CountedHooks(int periods, double script_seconds = 1.5) {
  diag::FrameTapHooks hooks = diag::DefaultFrameTapHooks();
  auto left = std::make_shared<int>(periods);
  hooks.another_period = [left] { return (*left)-- > 0; };
  hooks.sleep_until_ns = [](std::int64_t) {};
  hooks.script_seconds = [script_seconds] { return script_seconds; };
  return hooks;
}

TEST(FrameTapFiles, QuartersOfThePictureAsPpm) {
  sessiontest::TempFolder folder;
  const std::string path = (folder.path / "tap.ppm").string();
  const video::CapturedFrame picture = GradientPicture(64, 48);
  CaptureResponder responder(picture);

  diag::FrameTapThread(diag::ParseFrameTap(path + ",250,0,0,0.5,0.5,0.5,0.5,1,1"),
                       CountedHooks(1));
  EXPECT_EQ(sessiontest::ReadFile(path), Ppm(1, 1500, CropPicture(picture, 0, 0, 0.5f, 0.5f)));
  EXPECT_EQ(sessiontest::ReadFile(path + ".1"),
            Ppm(1, 1500, CropPicture(picture, 0.5f, 0.5f, 1, 1)));
  EXPECT_EQ(sessiontest::ReadFile(path + ".1").rfind("P6\n# seq 1 t 1500\n32 24\n255\n", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  EXPECT_FALSE(std::filesystem::exists(path + ".full"));  // no snap marker, no full picture
}

TEST(FrameTapFiles, EmptyRegionsAndMissingPicturesWriteNothing) {
  sessiontest::TempFolder folder;
  const std::string path = (folder.path / "tap.ppm").string();
  {
    CaptureResponder responder(GradientPicture(16, 16));
    // x1 not greater than x0, then y1 not greater than y0: never a file for those paths.
    diag::FrameTapThread(diag::ParseFrameTap(path + ",10,0.5,0,0.5,1,0,0.7,1,0.2,0,0,1,1"),
                         CountedHooks(2));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(path + ".1"));
    EXPECT_TRUE(std::filesystem::exists(path + ".2"));
  }
  {
    CaptureResponder responder;  // answers with an empty capture
    const std::string other = (folder.path / "empty.ppm").string();
    diag::FrameTapThread(diag::ParseFrameTap(other), CountedHooks(1));
    EXPECT_FALSE(std::filesystem::exists(other));
  }
  {
    CaptureResponder responder(GradientPicture(8, 8));
    responder.SetMode(CaptureResponder::Mode::kBreak);  // a dropped request
    const std::string broken = (folder.path / "broken.ppm").string();
    diag::FrameTapThread(diag::ParseFrameTap(broken), CountedHooks(1));
    EXPECT_FALSE(std::filesystem::exists(broken));
  }
}

// A write cut short (here by a file size limit, as a full disk cuts it) is never moved over
// the earlier picture, and its partial file is removed. In a child, for the limit.
TEST(FrameTapFiles, APictureCutShortLeavesTheEarlierOne) {
  sessiontest::TempFolder folder;
  const std::string path = (folder.path / "tap.ppm").string();
  const video::CapturedFrame small = GradientPicture(4, 4);
  const pid_t child = fork();
  if (child == 0) {
    {
      CaptureResponder responder(small);
      diag::FrameTapThread(diag::ParseFrameTap(path), CountedHooks(1));
    }
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
    const rlimit limit{1024, 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    {
      CaptureResponder responder(GradientPicture(64, 48));
      diag::FrameTapThread(diag::ParseFrameTap(path), CountedHooks(1));
    }
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(sessiontest::ReadFile(path), Ppm(1, 1500, small));
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST(FrameTapFiles, EachFileIsReplacedInOneStep) {
  sessiontest::TempFolder folder;
  const std::string path = (folder.path / "tap.ppm").string();
  const video::CapturedFrame first = GradientPicture(4, 4);
  const video::CapturedFrame second = GradientPicture(6, 2);
  CaptureResponder responder(first);

  std::mutex lock;
  std::condition_variable changed;
  bool holding = false, release = false;
  int renames = 0;
  diag::FrameTapHooks hooks = CountedHooks(2);
  hooks.before_rename = [&](const std::string&, const std::string&) {
    std::unique_lock<std::mutex> guard(lock);
    if (++renames < 2) return;  // the first period goes through
    holding = true;
    changed.notify_all();
    changed.wait(guard, [&] { return release; });
  };
  std::atomic<int> periods{0};
  auto counted = hooks.another_period;
  hooks.another_period = [&, counted] {
    if (periods++ == 1) responder.SetPicture(second);
    return counted();
  };
  std::thread writer([&] { diag::FrameTapThread(diag::ParseFrameTap(path), hooks); });
  {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [&] { return holding; });
    // Between the temporary file and the rename: the output still holds the whole earlier
    // picture, the temporary file the new one.
    EXPECT_EQ(sessiontest::ReadFile(path), Ppm(1, 1500, first));
    EXPECT_EQ(sessiontest::ReadFile(path + ".tmp"), Ppm(2, 1500, second));
    release = true;
    changed.notify_all();
  }
  writer.join();
  EXPECT_EQ(sessiontest::ReadFile(path), Ppm(2, 1500, second));
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST(FrameTapFiles, SnapMarkerAsksForOneFullPicture) {
  sessiontest::TempFolder folder;
  const std::string path = (folder.path / "tap.ppm").string();
  const video::CapturedFrame picture = GradientPicture(10, 10);
  CaptureResponder responder(picture);
  std::FILE* marker = std::fopen((path + ".snap").c_str(), "w");
  ASSERT_NE(marker, nullptr);
  std::fclose(marker);

  diag::FrameTapThread(diag::ParseFrameTap(path + ",10,0,0,0.5,1"), CountedHooks(1));
  EXPECT_EQ(sessiontest::ReadFile(path + ".full"), Ppm(1, 1500, picture));
  EXPECT_EQ(sessiontest::ReadFile(path), Ppm(1, 1500, CropPicture(picture, 0, 0, 0.5f, 1)));
  EXPECT_FALSE(std::filesystem::exists(path + ".snap"));

  // Without the marker the next periods write no new full picture.
  std::filesystem::remove(path + ".full");
  diag::FrameTapThread(diag::ParseFrameTap(path + ",10,0,0,0.5,1"), CountedHooks(2));
  EXPECT_FALSE(std::filesystem::exists(path + ".full"));
}

// The schedule on a test clock: every wait and sleep moves the clock instead of taking time.
struct TestClock {
  std::int64_t now = 0;
  std::vector<std::int64_t> costs_ns;  // how long each period's answer takes; the last repeats
  std::size_t waits = 0;
  bool answer = true;
  std::vector<std::int64_t> capture_times;
  std::vector<std::promise<video::CapturedFrame>> unanswered;

  diag::FrameTapHooks Hooks(int periods) {
    diag::FrameTapHooks hooks;
    hooks.now_ns = [this] { return now; };
    hooks.sleep_until_ns = [this](std::int64_t deadline) { now = std::max(now, deadline); };
    hooks.wait = [this](std::future<video::CapturedFrame>&, std::int64_t timeout) {
      now += answer ? costs_ns[std::min(waits++, costs_ns.size() - 1)] : timeout;
      return answer;
    };
    hooks.capture = [this](float, float, float, float) {
      capture_times.push_back(now);
      std::promise<video::CapturedFrame> promise;
      std::future<video::CapturedFrame> future = promise.get_future();
      if (answer) {
        promise.set_value({});  // empty: nothing is written
      } else {
        unanswered.push_back(std::move(promise));
      }
      return future;
    };
    hooks.script_seconds = [] { return 0.0; };
    auto left = std::make_shared<int>(periods);
    hooks.another_period = [left] { return (*left)-- > 0; };
    return hooks;
  }
};

TEST(FrameTapSchedule, FixedRateWithoutMakingUpMissedPeriods) {
  constexpr std::int64_t kMs = 1'000'000;
  struct Case {
    const char* name;
    const char* plan;
    bool answer;
    std::vector<std::int64_t> costs_ns;
    std::vector<std::int64_t> capture_times;
  } cases[] = {
      {"answers in time keep the period", "p,100", true, {5 * kMs}, {0, 100 * kMs, 200 * kMs}},
      // Late by 50 ms: the next period still ends at 200 ms, so the one after starts there.
      {"a period late by less than a period keeps the rate", "p,100", true,
       {150 * kMs, 10 * kMs}, {0, 150 * kMs, 200 * kMs, 300 * kMs}},
      // Late by 150 ms: the next period starts at 250 ms and 100 to 250 ms is not made up.
      {"a period over a whole period late starts the next one now", "p,100", true,
       {250 * kMs, 10 * kMs}, {0, 250 * kMs, 350 * kMs, 450 * kMs}},
      // Two outputs never answered: 2 s each, then the next period starts from that time.
      {"an unanswered output waits 2 s", "p,100,0,0,1,1,0,0,0.5,0.5", false, {0},
       {0, 0, 4000 * kMs, 4000 * kMs}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestClock clock;
    clock.answer = c.answer;
    clock.costs_ns = c.costs_ns;
    const std::size_t outputs = diag::ParseFrameTap(c.plan).regions.size();
    diag::FrameTapThread(diag::ParseFrameTap(c.plan),
                         clock.Hooks(static_cast<int>(c.capture_times.size() / outputs)));
    EXPECT_EQ(clock.capture_times, c.capture_times);
  }
}

TEST(FrameTapStart, LogsItsRegionsAndTapsFromItsOwnThread) {
  sessiontest::TempFolder folder;
  const std::string path = (folder.path / "tap.ppm").string();
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    CaptureResponder responder(GradientPicture(8, 8));
    setenv("DFMNW_FRAME_TAP", (path + ",20,0,0,1,1,0.5,0,1,0.5").c_str(), 1);
    dup2(pipe_ends[1], 2);
    diag::StartFrameTap();
    for (int i = 0; i < 2000 && !std::filesystem::exists(path + ".1"); ++i) usleep(5000);
    _exit(std::filesystem::exists(path) && std::filesystem::exists(path + ".1") ? 0 : 1);
  }
  test_support::ChildOutput output = test_support::CollectChild(child, pipe_ends[0], pipe_ends[1]);
  EXPECT_TRUE(WIFEXITED(output.status) && WEXITSTATUS(output.status) == 0) << output.text;
  EXPECT_EQ(output.text,
            "[tap] every 20 ms: (0.000, 0.000)-(1.000, 1.000) of the picture to " + path + "\n" +
                "[tap] every 20 ms: (0.500, 0.000)-(1.000, 0.500) of the picture to " + path +
                ".1\n");
  EXPECT_EQ(sessiontest::ReadFile(path).rfind("P6\n# seq ", 0), 0u);

  // Unset or empty: nothing at all.
  unsetenv("DFMNW_FRAME_TAP");
  diag::StartFrameTap();
  setenv("DFMNW_FRAME_TAP", "", 1);
  diag::StartFrameTap();
  // No base path: a line, and no tap that would write "./.tmp".
  for (const char* value : {",", ",20,0,0,1,1"}) {
    setenv("DFMNW_FRAME_TAP", value, 1);
    testing::internal::CaptureStderr();
    diag::StartFrameTap();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("[tap] DFMNW_FRAME_TAP=") + value + " names no file to write: no frame tap\n");
  }
  unsetenv("DFMNW_FRAME_TAP");
}

}  // namespace
