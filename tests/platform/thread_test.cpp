/*
 * Starts real threads through the platform wrapper and checks their stack size, name, lifetime and
 * scheduling as the kernel and pthreads report them. Most tests hand the thread a struct on the
 * test's own stack, so the thread has to be joined before that struct goes away. Promises fix the
 * order between the two sides: the thread first records what it sees, then reports its id, then
 * waits for its release.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <string>

namespace {

std::string ThreadComm(pid_t tid) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(file, name);
  return name;
}

// A started thread that records what it sees of itself, then waits until released so that
// its /proc entry can be read.
struct Probe {
  // Empty leaves the thread with the name it inherited.
  std::string name;
  std::promise<pid_t> tid;
  std::size_t stack_size = 0;
  std::promise<void> release;
};

// The name and the stack size are settled before the id is published, so a test that has the id
// can read both without a lock.
void ProbeBody(void* raw) {
  auto* probe = static_cast<Probe*>(raw);
  if (!probe->name.empty()) platform::SetThreadName(probe->name.c_str());
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &probe->stack_size);
    pthread_attr_destroy(&attributes);
  }
  // Taken before the id is set, so it comes ahead of the test's call to set_value on the same
  // promise.
  std::future<void> released = probe->release.get_future();
  probe->tid.set_value(gettid());
  released.wait();
}

TEST(Thread, StartsWithTheRequestedStackReservation) {
  for (std::uint32_t reservation : {0x800000u, 0x4000000u, 100000u}) {
    // A promise can be set once, so every pass needs a new probe.
    Probe probe;
    std::future<pid_t> tid = probe.tid.get_future();
    platform::ThreadHandle thread;
    ASSERT_EQ(platform::StartThread(&thread, reservation, ProbeBody, &probe), 0);
    tid.wait();
    // The release has to come before the join, or both threads would wait for each other.
    probe.release.set_value();
    platform::JoinThread(thread);
    EXPECT_GE(probe.stack_size, reservation) << reservation;
    // Leaves 1 MiB for rounding and overhead: 100000 isn't a multiple of a 4,096-byte page. A
    // thread that got a common 8 MiB default in its place would fail here.
    EXPECT_LT(probe.stack_size, reservation + 0x100000u) << reservation;
  }
}

TEST(Thread, NamesUpToTheLimitAreSetWholeAndLongerOnesNotAtAll) {
  // The creator's name is what an unnamed thread inherits.
  platform::SetThreadName("namer");
  ASSERT_EQ(ThreadComm(gettid()), "namer");
  const std::string fifteen = "dfmnw-pipelines";
  // Linux keeps 16 bytes for a thread's name, the closing null among them, which leaves 15.
  ASSERT_EQ(fifteen.size(), platform::kThreadNameMaxBytes);
  struct Case {
    std::string name;
    std::string expected;
  } cases[] = {
      {"dfmnw-cp", "dfmnw-cp"},
      {fifteen, fifteen},
      {"main (window)", "main (window)"},
      {"dfmnw-pipelines1", "namer"},                 // 16 bytes: never cut
      {std::string(63, 'a'), "namer"},
      {"g\xc3\xa9n\xc3\xa9ral-threa", "g\xc3\xa9n\xc3\xa9ral-threa"},  // 15 bytes of UTF-8
      {"g\xc3\xa9n\xc3\xa9ral-thread", "namer"},  // 16 bytes, 14 characters
  };
  for (const Case& c : cases) {
    Probe probe;
    probe.name = c.name;
    std::future<pid_t> tid = probe.tid.get_future();
    platform::ThreadHandle thread;
    ASSERT_EQ(platform::StartThread(&thread, 0x800000, ProbeBody, &probe), 0);
    EXPECT_EQ(ThreadComm(tid.get()), c.expected) << c.name;
    probe.release.set_value();
    platform::JoinThread(thread);
  }
}

TEST(Thread, DetachedThreadRunsToItsEnd) {
  // These are static because the detached thread may still be inside set_value when the test
  // returns.
  static std::atomic<int> runs{0};
  static std::promise<void> done;
  static int three = 3;
  platform::ThreadHandle thread;
  ASSERT_EQ(platform::StartThread(
                &thread, 0x800000,
                [](void* argument) {
                  runs += *static_cast<int*>(argument);
                  done.set_value();
                },
                &three),
            0);
  platform::DetachThread(thread);
  done.get_future().wait();
  // Three means that the argument arrived and the body ran once; the promise is set after the
  // addition, so the wait makes it visible.
  EXPECT_EQ(runs.load(), 3);
}

// A policy of -1 means that nothing was recorded, which matches no real policy and so fails the
// test.
struct Scheduling {
  std::string text;
  int policy = -1;
  int child_policy = -1;
};

void AudioBody(void* raw) {
  auto* result = static_cast<Scheduling*>(raw);
  result->text = platform::RaiseAudioThreadPriority();
  // The kernel reports the reset-on-fork flag in the same number as the policy, so it is masked
  // off before the comparison.
  result->policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
  platform::ThreadHandle child;
  if (platform::StartThread(
          &child, 0x100000,
          [](void* raw_child) {
            static_cast<Scheduling*>(raw_child)->child_policy =
                sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
          },
          result) == 0) {
    // Joining here ensures that child_policy is written before the outer thread ends and the test
    // reads it.
    platform::JoinThread(child);
  }
}

TEST(Thread, AudioPriorityTextSaysWhatWasObtainedAndIsNotInherited) {
  Scheduling result;
  platform::ThreadHandle thread;
  ASSERT_EQ(platform::StartThread(&thread, 0x800000, AudioBody, &result), 0);
  platform::JoinThread(thread);
  // What a thread may obtain depends on the rights and limits of the account, so the test takes
  // the text as given and checks that the policy agrees with it.
  if (result.text.rfind("SCHED_FIFO real-time priority ", 0) == 0) {
    EXPECT_EQ(result.policy, SCHED_FIFO);
  } else {
    EXPECT_EQ(result.policy, SCHED_OTHER) << result.text;
    EXPECT_TRUE(result.text.rfind("nice -", 0) == 0 ||
                result.text == "normal thread priority (no real-time scheduling)")
        << result.text;
  }
  EXPECT_EQ(result.child_policy, SCHED_OTHER);
}

}  // namespace
