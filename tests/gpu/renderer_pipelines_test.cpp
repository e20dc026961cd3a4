// Graphics pipelines by key: the key's bytes and hash, GetPipeline's waits with a builder the
// test holds (so no case depends on how fast a driver compiles), the pool of compile threads
// and its stop, and the mapping of a key onto Vulkan's fixed-function state. No device: the
// renderer is marked on with a context it never calls.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gpu/renderer/compute_pipelines.h"
#include "gpu/renderer/options.h"
#include "gpu/renderer/pipeline_build.h"
#include "gpu/renderer/pipeline_threads.h"
#include "gpu/renderer/pipelines.h"
#include "gpu/renderer/spirv_cache.h"
#include "gpu/renderer/state.h"
#include "settings/store.h"
#include "tests/support/self_child.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/thread_names.h"
#include "video/vulkan_context.h"

namespace gpu::renderer {
namespace {

constexpr settings::Id kAsyncShaders = 123;
// The tests only compare this handle and never hand it to Vulkan. It has to differ from
// VK_NULL_HANDLE, which GetPipeline returns both for a failed build and for one that isn't ready.
const VkPipeline kBuilt = reinterpret_cast<VkPipeline>(uintptr_t{0xB1});

// A builder that blocks until the test releases it, then finishes with kBuilt (or null).
struct HeldBuilder {
  // Guards the two counters and the fail flag, which the test's thread, its releaser threads and
  // the pool's threads share.
  std::mutex mutex;
  std::condition_variable changed;
  // Builds begun since the process started. Neither this nor the released count is reset between
  // tests, so a test notes the value beforehand and works with the difference. Each test must also
  // release exactly as many builds as it starts: a spare release would let a later test's build
  // through unheld.
  uint32_t entered = 0;
  uint32_t released = 0;  // builds let go
  bool fail = false;
};
// One instance for the whole process, because the builder is installed as a plain function and has
// no other way to reach the test's state.
HeldBuilder& Held() {
  static HeldBuilder held;
  return held;
}
void HoldingBuilder(const PipelineJob& job) {
  HeldBuilder& h = Held();
  bool fail = false;
  {
    std::unique_lock lock(h.mutex);
    // The old count is this build's ticket, and it may go once more builds than that have been
    // released. With five builds begun before it, the ticket is 5 and the wait ends when released
    // reaches 6. Builds are therefore let go in the order they entered.
    const uint32_t mine = h.entered++;
    h.changed.notify_all();
    h.changed.wait(lock, [&] { return h.released > mine; });
    // Read after the wait and under the lock, so what counts is the flag's value when the build is
    // let go, not when it began.
    fail = h.fail;
  }
  // Called after the held mutex is dropped, so finishing a build never keeps other builders or the
  // test waiting. The 1.0 is the compile time in milliseconds that the log test finds in its line.
  FinishPipeline(*job.pending, fail ? VK_NULL_HANDLE : kBuilt, 1.0);
}
// Takes a total since the process started, not a number of further builds: callers pass the count
// they noted plus the builds they expect.
void WaitEntered(uint32_t count) {
  HeldBuilder& h = Held();
  std::unique_lock lock(h.mutex);
  h.changed.wait(lock, [&] { return h.entered >= count; });
}
// Releases add up, so one made before its build begins isn't lost. Tests whose build runs on their
// own thread depend on this: they would block inside GetPipeline with nobody left to release them.
void Release(uint32_t count = 1) {
  HeldBuilder& h = Held();
  {
    std::lock_guard lock(h.mutex);
    h.released += count;
  }
  // Builders with different tickets and WaitEntered share one condition variable, so all are
  // woken. Waking a single waiter could pick one whose condition is still false and leave the
  // right one asleep.
  h.changed.notify_all();
}
// Waits until the pending build of `key` has ended.
void WaitBuilt(const PipelineKey& key) {
  // Only looks the entry up. It stays in the pending map until a later GetPipeline collects it, so
  // the key must have been asked for and not yet collected.
  const auto found = Pipelines().pending.find(key);
  // A failed ASSERT leaves only this function; the calling test carries on with its next line.
  ASSERT_NE(found, Pipelines().pending.end());
  PendingPipeline& pending = *found->second;
  std::unique_lock lock(pending.mutex);
  pending.done.wait(lock, [&] { return pending.ready; });
}

void SetAsync(bool on) {
  (void)settings::GetValue(kAsyncShaders);  // fills the store first
  // Overwrites just the value in force, as a double where zero is off. GetValue has to come first,
  // or filling the store later could replace what is written here.
  settings::detail::g_readable.in_force[kAsyncShaders].store(on ? 1.0 : 0.0);
}

// Different n always give different keys, since n itself is the vertex shader's field. The other
// fields keep their defaults.
PipelineKey KeyOf(uint64_t n) {
  PipelineKey key;
  key.vertexShader = n;
  key.pixelShader = n * 3;
  return key;
}

class PipelinesTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Static because the renderer keeps the pointer after this function has returned.
    static video::VulkanContext context{};
    TheRenderer().context = &context;
    SetPipelineBuilderForTesting(HoldingBuilder);
  }
  void SetUp() override {
    // Puts back only what the tests here change most. The ready and pending maps and the builder's
    // counters carry over from test to test, which is why each test takes a fresh key.
    Held().fail = false;
    Pipelines().frame = 0;
    // With frame 0 and this limit a test starts inside the full-wait period. Those that want the
    // timed wait move the frame to 500.
    Pipelines().fullWaitFrame = 120;
    Pipelines().waitBudgetUs = 0;
  }
  static uint64_t next_;
  // Never hands out the same key twice, starting from 1001. A repeated key would be answered from
  // an earlier test's pipeline and its build would never reach the held builder.
  static PipelineKey FreshKey() { return KeyOf(++next_); }
};
uint64_t PipelinesTest::next_ = 1000;

TEST(PipelineKeys, EqualBytesEqualHashAnyByteDiffers) {
  PipelineKey a = KeyOf(7);
  a.colorFormats[0] = VK_FORMAT_R8G8B8A8_UNORM;
  a.blend[2] = 0x1FFF1FFF;
  PipelineKey b = a;
  EXPECT_TRUE(a == b);
  EXPECT_EQ(HashPipelineKey(a), HashPipelineKey(b));
  std::vector<uint64_t> hashes;
  // Flips one bit in each of the 80 bytes in turn. A field left out of the comparison or the hash
  // would show up as an equal key or as a repeated hash.
  for (size_t i = 0; i < sizeof(PipelineKey); ++i) {
    PipelineKey c = a;
    reinterpret_cast<uint8_t*>(&c)[i] ^= 0x01;
    EXPECT_FALSE(a == c) << "byte " << i;
    hashes.push_back(HashPipelineKey(c));
  }
  // Sorting brings equal hashes side by side, which is the only place adjacent_find looks.
  std::sort(hashes.begin(), hashes.end());
  EXPECT_EQ(std::adjacent_find(hashes.begin(), hashes.end()), hashes.end());  // 80 keys, 80 hashes
  // The hash over ten little-endian words: ((h ^ w) * prime) ^ (h >> 29) from the FNV basis.
  const PipelineKey zero;
  uint64_t h = 0xCBF29CE484222325ull;
  // The words of a default key are zero, so the xor with w drops out of the formula. 80 bytes make
  // ten rounds of eight.
  for (int i = 0; i < 10; ++i) h = (h * 0x100000001B3ull) ^ (h >> 29);
  EXPECT_EQ(HashPipelineKey(zero), h);
}

TEST_F(PipelinesTest, WithoutThreadsEveryKeyIsBuiltBeforeTheAnswer) {
  RendererOptions().pipelineThreads = 0;
  SetAsync(true);
  Pipelines().frame = 500;
  Pipelines().waitBudgetUs = 0;  // no budget at all: still built, never "not ready"
  const PipelineKey key = FreshKey();
  const uint32_t before = Held().entered;
  // Must come before GetPipeline: the build runs on this very thread, which could not release it
  // afterwards.
  Release();  // lets the build that is about to start go at once
  // Starts at the opposite of the expected answer, so the check below proves that GetPipeline
  // wrote it.
  bool notReady = true;
  EXPECT_EQ(GetPipeline(key, VK_NULL_HANDLE, notReady), kBuilt);
  EXPECT_FALSE(notReady);
  EXPECT_EQ(Held().entered, before + 1);
  EXPECT_TRUE(Pipelines().pending.empty());
}

TEST_F(PipelinesTest, SettingOffWaitsForTheHeldBuild) {
  RendererOptions().pipelineThreads = 2;
  SetAsync(false);
  // Past the full-wait frames and with a budget of 1 microsecond, so only the setting can make
  // this call wait to the end.
  Pipelines().frame = 500;
  Pipelines().waitBudgetUs = 1;
  const uint64_t timedBefore = Pipelines().timedWaits;
  const PipelineKey key = FreshKey();
  const uint32_t before = Held().entered;
  // GetPipeline blocks the test's thread, so another one has to let the build go.
  std::thread releaser([&] {
    WaitEntered(before + 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // longer than the budget
    Release();
  });
  bool notReady = true;
  EXPECT_EQ(GetPipeline(key, VK_NULL_HANDLE, notReady), kBuilt);
  EXPECT_FALSE(notReady);
  releaser.join();
  // A wait without a limit isn't counted as a timed one.
  EXPECT_EQ(Pipelines().timedWaits, timedBefore);
}

TEST_F(PipelinesTest, TheBudgetBoundsTheWaitAndAGivenUpKeyNeverWaitsAgain) {
  RendererOptions().pipelineThreads = 2;
  SetAsync(true);
  Pipelines().frame = 500;
  // 3000 microseconds, the 3 ms that the first call must last at least. There is no upper bound in
  // the check, because a busy machine may wake the thread late.
  RendererOptions().pipelineWaitUs = 3000;
  RefillPipelineWaitBudget();
  const PipelineKey key = FreshKey();
  const uint64_t timedBefore = Pipelines().timedWaits;
  const uint32_t toldBefore = Pipelines().toldNotReady;

  bool notReady = false;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(GetPipeline(key, VK_NULL_HANDLE, notReady), VK_NULL_HANDLE);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3));
  EXPECT_TRUE(notReady);
  // A wait can overrun, so the remaining budget may drop below zero rather than stop at it.
  EXPECT_LE(Pipelines().waitBudgetUs, 0);
  EXPECT_EQ(Pipelines().timedWaits, timedBefore + 1);

  // Later calls in the frame, and in a later frame with a fresh budget, don't wait.
  EXPECT_EQ(GetPipeline(key, VK_NULL_HANDLE, notReady), VK_NULL_HANDLE);
  EXPECT_TRUE(notReady);
  RefillPipelineWaitBudget();
  // New frame and full budget: were the key not remembered as given up, this call would wait again
  // and timedWaits would grow by 2.
  ++Pipelines().frame;
  EXPECT_EQ(GetPipeline(key, VK_NULL_HANDLE, notReady), VK_NULL_HANDLE);
  EXPECT_TRUE(notReady);
  EXPECT_EQ(Pipelines().timedWaits, timedBefore + 1);
  // One for each of the three calls so far: the one that waited, the one in the same frame and the
  // one in the next.
  EXPECT_EQ(Pipelines().toldNotReady, toldBefore + 3);

  // The first call after the build ends gets it, and the memo and the ready map keep it.
  Release();
  // Release only lets the builder's thread go on. Without this wait the next GetPipeline could run
  // before FinishPipeline and still answer not ready.
  WaitBuilt(key);
  const uint64_t collected = Pipelines().collected;
  EXPECT_EQ(GetPipeline(key, VK_NULL_HANDLE, notReady), kBuilt);
  EXPECT_FALSE(notReady);
  EXPECT_EQ(Pipelines().collected, collected + 1);
  EXPECT_EQ(Pipelines().pending.count(key), 0u);
  EXPECT_EQ(GetPipeline(key, VK_NULL_HANDLE, notReady), kBuilt);
  // The second answer comes from what the first one stored, so nothing is collected twice.
  EXPECT_EQ(Pipelines().collected, collected + 1);
}

TEST_F(PipelinesTest, BeforeTheFullWaitFrameDrawsWaitWhateverTheBudget) {
  RendererOptions().pipelineThreads = 2;
  SetAsync(true);
  Pipelines().frame = 100;  // below 120
  // Already overspent, so a timed wait would give up at once. Frame 100 is below 120 and the call
  // still waits for the build.
  Pipelines().waitBudgetUs = -5;
  const PipelineKey key = FreshKey();
  const uint32_t before = Held().entered;
  std::thread releaser([&] {
    WaitEntered(before + 1);
    Release();
  });
  bool notReady = true;
  EXPECT_EQ(GetPipeline(key, VK_NULL_HANDLE, notReady), kBuilt);
  EXPECT_FALSE(notReady);
  releaser.join();
  // A frame of few draws puts timed waits off for 120 frames.
  PutOffTimedPipelineWaits(600);
  // 600 + 120 = 720.
  EXPECT_EQ(Pipelines().fullWaitFrame, 720u);
}

TEST_F(PipelinesTest, AFailedBuildIsNullAndNotNotReadyForGood) {
  RendererOptions().pipelineThreads = 0;
  SetAsync(true);
  Held().fail = true;
  const PipelineKey key = FreshKey();
  // One release for two calls. A second build of the failed key would take a ticket nobody has
  // released and hang here.
  Release();
  bool notReady = true;
  EXPECT_EQ(GetPipeline(key, VK_NULL_HANDLE, notReady), VK_NULL_HANDLE);
  // Null with notReady false means the build has failed, while null with notReady true means it is
  // still to come.
  EXPECT_FALSE(notReady);
  const uint32_t entered = Held().entered;
  EXPECT_EQ(GetPipeline(key, VK_NULL_HANDLE, notReady), VK_NULL_HANDLE);
  EXPECT_FALSE(notReady);
  EXPECT_EQ(Held().entered, entered);  // never built again
}

// Last in the suite: it stops the pool for the process.
TEST_F(PipelinesTest, TheQuitStopDropsQueuedBuildsAndEndsTheThreads) {
  RendererOptions().pipelineThreads = 2;
  SetAsync(true);
  Pipelines().frame = 500;
  Pipelines().waitBudgetUs = 0;
  const uint32_t threads = StartPipelineThreads();
  ASSERT_GE(threads, 1u);
  const uint32_t before = Held().entered;
  bool notReady = false;
  // One build a thread holds them all; the rest wait in the queue.
  std::vector<PipelineKey> keys;
  // With two threads this asks for five keys: two are being built and three are queued. The zero
  // budget makes each call return without waiting.
  for (uint32_t i = 0; i < threads + 3; ++i) {
    keys.push_back(FreshKey());
    GetPipeline(keys.back(), VK_NULL_HANDLE, notReady);
  }
  // Each thread must hold a build before the stop. Otherwise a job not yet taken would be dropped
  // too, and the count would be more than 3.
  WaitEntered(before + threads);
  std::thread releaser([&] {
    // The stop waits for the running builds; let them end once it has emptied the queue.
    for (bool emptied = false; !emptied; std::this_thread::yield()) {
      // The lock ends with each pass, before the yield, so the stopping thread can get the mutex
      // and empty the queue.
      std::lock_guard lock(ThePipelineQueue().mutex);
      emptied = ThePipelineQueue().jobs.empty();
    }
    // Released any sooner, a thread could take another queued job, enter the builder again and
    // block on a ticket that isn't released.
    Release(threads);
  });
  EXPECT_EQ(StopPipelineThreads(2000), 3u);
  releaser.join();
  {
    std::lock_guard lock(ThePipelineQueue().mutex);
    EXPECT_TRUE(ThePipelineQueue().stop);
  }
  EXPECT_EQ(Held().entered, before + threads);  // the dropped ones never ran
  // Each dropped build ended as a failed one: a draw that must wait for it gets no pipeline
  // (and is skipped) instead of waiting for ever.
  for (uint32_t i = threads; i < threads + 3; ++i) {
    const auto found = Pipelines().pending.find(keys[i]);
    ASSERT_NE(found, Pipelines().pending.end());
    {
      std::lock_guard lock(found->second->mutex);
      ASSERT_TRUE(found->second->ready) << "dropped build " << i - threads;
    }
    // With the setting off GetPipeline waits without a limit, the case where a dropped build not
    // marked as ended would hang.
    SetAsync(false);
    EXPECT_EQ(GetPipeline(keys[i], VK_NULL_HANDLE, notReady), VK_NULL_HANDLE);
    EXPECT_FALSE(notReady);
    SetAsync(true);
  }
  auto named = [] {
    const auto names = test_support::ThreadNames(getpid());
    // The name has 15 characters, the longest Linux keeps for a thread.
    return std::count(names.begin(), names.end(), "dfmnw-pipelines");
  };
  // Polls for up to 2000 times 5 ms, ten seconds, and stops as soon as the last thread is gone.
  for (int i = 0; i < 2000 && named() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(named(), 0);
  // After the stop a build runs on the caller's thread instead of waiting for none.
  Release();
  EXPECT_EQ(GetPipeline(FreshKey(), VK_NULL_HANDLE, notReady), kBuilt);
  EXPECT_FALSE(notReady);
}

// Run with DFMNW_PIPELINE_LOG set (empty): the collected build's line.
TEST(PipelinesLog, TheCollectedBuildIsTold) {
  static video::VulkanContext context{};
  TheRenderer().context = &context;
  SetPipelineBuilderForTesting(HoldingBuilder);
  RendererOptions().pipelineThreads = 2;
  SetAsync(true);
  Pipelines().frame = 300;
  Pipelines().waitBudgetUs = 0;
  PipelineKey key;
  // Sixteen digits in four distinct groups, so a swapped, shortened or misordered half would show
  // in the line. KeyOf can't give this pair, as it derives the second field from the first.
  key.vertexShader = 0x1111222233334444ull;
  key.pixelShader = 0x5555666677778888ull;
  bool notReady = false;
  test_support::StderrCapture capture;
  EXPECT_EQ(GetPipeline(key, VK_NULL_HANDLE, notReady), VK_NULL_HANDLE);
  EXPECT_TRUE(notReady);
  Release();
  WaitBuilt(key);
  // First asked for in frame 300 and collected in 302, hence the 2 frames in the line.
  Pipelines().frame = 302;
  EXPECT_EQ(GetPipeline(key, VK_NULL_HANDLE, notReady), kBuilt);
  const std::string text = capture.Take();
  // rfind with position 0 tests only the start of the text. The time until ready is real and
  // varies, so the check skips over it and goes on behind it.
  EXPECT_EQ(text.rfind("[pipeline] vs 1111222233334444 ps 5555666677778888: 1.0 ms to compile, ready ", 0), 0u) << text;
  EXPECT_NE(text.find(" ms and 2 frames after the first draw\n"), std::string::npos) << text;
  StopPipelineThreads(2000);
}

// Run with DFMNW_PIPELINE_THREADS=-3: the default count, each thread named.
TEST(PipelineThreads, NegativeCountStartsTheDefault) {
  const uint32_t hardware = std::thread::hardware_concurrency();
  // The negative value has already been replaced by the default in the options, before any thread
  // starts.
  EXPECT_EQ(RendererOptions().pipelineThreads, DefaultPipelineThreads(hardware));
  EXPECT_EQ(StartPipelineThreads(), static_cast<uint32_t>(DefaultPipelineThreads(hardware)));
  auto named = [] {
    const auto names = test_support::ThreadNames(getpid());
    return static_cast<uint32_t>(std::count(names.begin(), names.end(), "dfmnw-pipelines"));
  };
  // A new thread may not carry its name yet, so this polls. StartPipelineThreads is called again
  // on every pass and must report the same count without adding threads.
  for (int i = 0; i < 2000 && named() < StartPipelineThreads(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(named(), StartPipelineThreads());
}

// Stands in for the thread starter and fails each time. Its error text is what the log line shows
// in brackets.
bool RefuseThreads(void (*)(), std::string& error) {
  error = "Resource temporarily unavailable";
  return false;
}

// No thread can be started: said once, and builds run on the caller's thread.
TEST(PipelineThreads, NoneStartedBuildsOnTheCaller) {
  static video::VulkanContext context{};
  TheRenderer().context = &context;
  SetPipelineBuilderForTesting(HoldingBuilder);
  SetThreadStarterForTesting(RefuseThreads);
  // Asks for threads, so building on the caller comes from the failed start and not from a count
  // of zero.
  RendererOptions().pipelineThreads = 3;
  SetAsync(true);
  test_support::StderrCapture capture;
  Release(2);
  bool notReady = true;
  EXPECT_EQ(GetPipeline(KeyOf(1), VK_NULL_HANDLE, notReady), kBuilt);
  EXPECT_FALSE(notReady);
  EXPECT_EQ(GetPipeline(KeyOf(2), VK_NULL_HANDLE, notReady), kBuilt);
  // Compares the whole captured text, so a second message from the second build would fail the
  // test.
  EXPECT_EQ(capture.Take(),
            "[renderer] no pipeline compile thread could be started (Resource temporarily unavailable): pipelines "
            "are built on the command processor's thread\n");
  // The starter is shared by the process; left in place, it would refuse threads to any test that
  // runs later.
  SetThreadStarterForTesting(nullptr);
}

// The key onto Vulkan's state.
TEST(PipelineBuilding, VariantsAndPreambles) {
  PipelineKey key;
  key.colorFormats[0] = VK_FORMAT_R8G8B8A8_UNORM;
  key.colorFormats[2] = VK_FORMAT_R16G16B16A16_SFLOAT;
  const uint32_t interpolants = 1u << 0 | 1u << 1 | 1u << 5 | 1u << 16 | 1u << 20;
  const uint32_t variant = FragmentVariant(key, interpolants, 16);
  // Bits 0 to 3 mark colour targets with a format, and interpolant n lands on bit 4 + n, so 5
  // becomes bit 9. Interpolants 16 and 20 must be dropped: 16 would land on bit 20, the alpha
  // test's.
  EXPECT_EQ(variant, 1u << 0 | 1u << 2 | 1u << 4 | 1u << 5 | 1u << 9);
  EXPECT_EQ(FragmentPreamble(variant), "#define OUT0\n#define OUT2\n#define IN0\n#define IN1\n#define IN5\n");
  EXPECT_EQ(FragmentVariant(key, interpolants, 40), variant);  // none above 15, whatever the registers
  // With two registers only interpolants 0 and 1 are kept, and 5 falls away.
  EXPECT_EQ(FragmentVariant(key, interpolants, 2), (1u << 0 | 1u << 2 | 1u << 4 | 1u << 5));
  key.stateBits = 1u << 5;
  // Bit 5 of the key's state moves to bit 20 of the variant. No interpolants are passed, so
  // nothing else can set that bit.
  EXPECT_EQ(FragmentVariant(key, 0, 16), 1u << 0 | 1u << 2 | 1u << 20);
  EXPECT_EQ(FragmentPreamble(1u << 20 | 1u << 19), "#define IN15\n#define ALPHA_TEST\n");
}

TEST(PipelineBuilding, BlendFactorsAndOperations) {
  // Indexed by the five-bit factor of the blend word, so all 32 values are covered, including
  // those without a meaning of their own.
  const VkBlendFactor factors[32] = {
      VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE,
      VK_BLEND_FACTOR_SRC_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR, VK_BLEND_FACTOR_SRC_ALPHA,
      VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_FACTOR_DST_COLOR, VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR,
      VK_BLEND_FACTOR_DST_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA, VK_BLEND_FACTOR_CONSTANT_COLOR,
      VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR, VK_BLEND_FACTOR_CONSTANT_ALPHA,
      VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA, VK_BLEND_FACTOR_SRC_ALPHA_SATURATE,
      // 17 to 31: one
      VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE,
      VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE,
      VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE};
  for (uint32_t f = 0; f < 32; ++f) EXPECT_EQ(BlendFactor(f), factors[f]) << f;
  // The operation has three bits; values 5 to 7 fall back to add.
  const VkBlendOp ops[8] = {VK_BLEND_OP_ADD, VK_BLEND_OP_SUBTRACT, VK_BLEND_OP_MIN, VK_BLEND_OP_MAX,
                            VK_BLEND_OP_REVERSE_SUBTRACT, VK_BLEND_OP_ADD, VK_BLEND_OP_ADD, VK_BLEND_OP_ADD};
  for (uint32_t o = 0; o < 8; ++o) EXPECT_EQ(BlendOp(o), ops[o]) << o;
}

TEST(PipelineBuilding, KeyOntoFixedFunctionState) {
  PipelineKey key;
  key.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
  key.primitiveRestart = 1;
  key.colorFormats[0] = VK_FORMAT_B8G8R8A8_UNORM;
  key.colorFormats[1] = VK_FORMAT_R8G8B8A8_UNORM;
  key.blend[0] = 0xFFFFFFFF;
  // colour: src 6 (source alpha), op 4 (reverse subtract), dst 7; alpha: src 1, op 2 (min), dst 0
  key.blend[1] = 6u | 4u << 5 | 7u << 8 | 1u << 16 | 2u << 21 | 0u << 24;
  // Four bits for each target, red lowest: target 0 writes red and blue (0x5), target 1 red, green
  // and alpha (0xB).
  key.colorWriteMask = 0x5u | 0xBu << 4;
  key.depthFormat = VK_FORMAT_D24_UNORM_S8_UINT;
  // stencil and depth test, depth write, less-or-equal; front: always, keep, replace, incr
  key.depthControl = 1u | 1u << 1 | 1u << 2 | 3u << 4 | 7u << 8 | 0u << 11 | 2u << 14 | 3u << 17 |
                     1u << 20 | 4u << 23 | 5u << 26 | 6u << 29;  // the back-face fields, bit 7 clear
  // The low two bits are the cull mode, 2 for back. The three flags above them give the clockwise
  // front face, depth clamp and depth bias.
  key.stateBits = 2u | 1u << 2 | 1u << 3 | 1u << 4;
  // Filled in place, with pointers into itself (info.pNext is the address of its own rendering
  // member). A copy would still point at the original.
  GraphicsPipelineDescription d;
  const auto layout = reinterpret_cast<VkPipelineLayout>(uintptr_t{0x77});
  DescribeGraphicsPipeline(d, key, layout, VK_NULL_HANDLE, VK_NULL_HANDLE, 0, 0);
  EXPECT_EQ(d.inputAssembly.topology, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP);
  EXPECT_EQ(d.inputAssembly.primitiveRestartEnable, VK_TRUE);
  EXPECT_EQ(d.rasterization.cullMode, VK_CULL_MODE_BACK_BIT);
  EXPECT_EQ(d.rasterization.frontFace, VK_FRONT_FACE_CLOCKWISE);
  EXPECT_EQ(d.rasterization.depthClampEnable, VK_TRUE);
  EXPECT_EQ(d.rasterization.depthBiasEnable, VK_TRUE);
  EXPECT_EQ(d.rasterization.lineWidth, 1.0f);
  EXPECT_EQ(d.vertexInput.vertexBindingDescriptionCount + d.vertexInput.vertexAttributeDescriptionCount, 0u);

  // Blend word 0xFFFFFFFF: blending off, write mask applied.
  EXPECT_EQ(d.attachments[0].blendEnable, VK_FALSE);
  EXPECT_EQ(d.attachments[0].colorWriteMask, 0x5u);
  EXPECT_EQ(d.attachments[1].blendEnable, VK_TRUE);
  EXPECT_EQ(d.attachments[1].colorWriteMask, 0xBu);
  EXPECT_EQ(d.attachments[1].srcColorBlendFactor, VK_BLEND_FACTOR_SRC_ALPHA);
  EXPECT_EQ(d.attachments[1].colorBlendOp, VK_BLEND_OP_REVERSE_SUBTRACT);
  EXPECT_EQ(d.attachments[1].dstColorBlendFactor, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA);
  EXPECT_EQ(d.attachments[1].srcAlphaBlendFactor, VK_BLEND_FACTOR_ONE);
  EXPECT_EQ(d.attachments[1].alphaBlendOp, VK_BLEND_OP_MIN);
  EXPECT_EQ(d.attachments[1].dstAlphaBlendFactor, VK_BLEND_FACTOR_ZERO);
  for (int slot : {2, 3}) {  // no target: all zero
    const VkPipelineColorBlendAttachmentState zero{};
    EXPECT_EQ(std::memcmp(&d.attachments[slot], &zero, sizeof zero), 0) << slot;
  }
  // Stays at four even with two targets in use, matching the colour attachment count of the
  // rendering info, as Vulkan requires.
  EXPECT_EQ(d.blend.attachmentCount, 4u);

  EXPECT_EQ(d.depthStencil.depthTestEnable, VK_TRUE);
  EXPECT_EQ(d.depthStencil.depthWriteEnable, VK_TRUE);
  EXPECT_EQ(d.depthStencil.depthCompareOp, VK_COMPARE_OP_LESS_OR_EQUAL);
  EXPECT_EQ(d.depthStencil.stencilTestEnable, VK_TRUE);
  EXPECT_EQ(d.depthStencil.front.compareOp, VK_COMPARE_OP_ALWAYS);
  EXPECT_EQ(d.depthStencil.front.failOp, VK_STENCIL_OP_KEEP);
  EXPECT_EQ(d.depthStencil.front.passOp, VK_STENCIL_OP_REPLACE);
  EXPECT_EQ(d.depthStencil.front.depthFailOp, VK_STENCIL_OP_INCREMENT_AND_CLAMP);
  // Both masks are dynamic states in the list below, so the values set at draw time replace these.
  EXPECT_EQ(d.depthStencil.front.compareMask, 0xFFu);
  EXPECT_EQ(d.depthStencil.front.writeMask, 0xFFu);
  // Bit 7 clear: the back face is the front face.
  EXPECT_EQ(std::memcmp(&d.depthStencil.back, &d.depthStencil.front, sizeof(VkStencilOpState)), 0);
  key.depthControl |= 1u << 7;
  GraphicsPipelineDescription separate;
  DescribeGraphicsPipeline(separate, key, layout, VK_NULL_HANDLE, VK_NULL_HANDLE, 0, 0);
  EXPECT_EQ(separate.depthStencil.back.compareOp, VK_COMPARE_OP_LESS);
  EXPECT_EQ(separate.depthStencil.back.failOp, VK_STENCIL_OP_DECREMENT_AND_CLAMP);
  EXPECT_EQ(separate.depthStencil.back.passOp, VK_STENCIL_OP_INVERT);
  EXPECT_EQ(separate.depthStencil.back.depthFailOp, VK_STENCIL_OP_INCREMENT_AND_WRAP);

  const VkDynamicState dynamic[7] = {VK_DYNAMIC_STATE_VIEWPORT,           VK_DYNAMIC_STATE_SCISSOR,
                                     VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK, VK_DYNAMIC_STATE_STENCIL_WRITE_MASK,
                                     VK_DYNAMIC_STATE_STENCIL_REFERENCE,    VK_DYNAMIC_STATE_BLEND_CONSTANTS,
                                     VK_DYNAMIC_STATE_DEPTH_BIAS};
  ASSERT_EQ(d.dynamic.dynamicStateCount, 7u);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(d.dynamic.pDynamicStates[i], dynamic[i]) << i;
  EXPECT_EQ(d.rendering.colorAttachmentCount, 4u);
  EXPECT_EQ(d.rendering.pColorAttachmentFormats[1], VK_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(d.rendering.pColorAttachmentFormats[3], VK_FORMAT_UNDEFINED);
  EXPECT_EQ(d.rendering.depthAttachmentFormat, VK_FORMAT_D24_UNORM_S8_UINT);
  EXPECT_EQ(d.rendering.stencilAttachmentFormat, VK_FORMAT_D24_UNORM_S8_UINT);
  EXPECT_EQ(d.rendering.pNext, nullptr);  // no shading rate
  EXPECT_EQ(d.info.pNext, &d.rendering);
  EXPECT_EQ(d.info.layout, layout);
  EXPECT_EQ(d.info.renderPass, VK_NULL_HANDLE);
  EXPECT_STREQ(d.stages[1].pName, "main");

  // No depth format: both tests off whatever the depth control says.
  key.depthFormat = 0;
  GraphicsPipelineDescription noDepth;
  DescribeGraphicsPipeline(noDepth, key, layout, VK_NULL_HANDLE, VK_NULL_HANDLE, 2, 2);
  const VkPipelineDepthStencilStateCreateInfo off{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  EXPECT_EQ(std::memcmp(&noDepth.depthStencil, &off, sizeof off), 0);
  // A shading rate is chained behind the rendering info.
  ASSERT_EQ(noDepth.rendering.pNext, &noDepth.shadingRate);
  // The 2, 2 passed above. The earlier call passed 0, 0 and got no shading rate in its chain.
  EXPECT_EQ(noDepth.shadingRate.fragmentSize.width, 2u);
  EXPECT_EQ(noDepth.shadingRate.combinerOps[1], VK_FRAGMENT_SHADING_RATE_COMBINER_OP_KEEP_KHR);
}

TEST(ComputePipelines, MemoryPartBindingsFollowTheSplit) {
  const VkDescriptorSetLayoutBinding untile[] = {ComputeBinding(0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER),
                                                 ComputeBinding(1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE)};
  const VkDescriptorSetLayoutBinding front[] = {
      ComputeBinding(0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER), ComputeBinding(1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE),
      ComputeBinding(2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER), ComputeBinding(3, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER)};
  // Returns the binding numbers in list order and checks on the way that each is a single
  // descriptor for the compute stage.
  auto numbers = [](const std::vector<VkDescriptorSetLayoutBinding>& list) {
    std::vector<uint32_t> out;
    for (const VkDescriptorSetLayoutBinding& b : list) {
      out.push_back(b.binding);
      EXPECT_EQ(b.descriptorCount, 1u);
      EXPECT_EQ(b.stageFlags, static_cast<VkShaderStageFlags>(VK_SHADER_STAGE_COMPUTE_BIT));
    }
    return out;
  };
  std::vector<VkDescriptorSetLayoutBinding> list;
  // The renderer is shared by the process, so the flag is put back at the end.
  const bool split = TheRenderer().splitMemory;
  TheRenderer().splitMemory = true;
  AddMemoryPartBindings(list, untile, 2);
  EXPECT_EQ(numbers(list), (std::vector<uint32_t>{0, 1, 13, 14, 15}));
  EXPECT_EQ(list[4].descriptorType, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);  // copies of the memory binding
  // The list is reused on purpose: each call must replace its contents, not add to them.
  AddMemoryPartBindings(list, front, 4);
  EXPECT_EQ(numbers(list), (std::vector<uint32_t>{0, 1, 2, 3, 13, 14, 15}));
  TheRenderer().splitMemory = false;
  AddMemoryPartBindings(list, untile, 2);
  EXPECT_EQ(numbers(list), (std::vector<uint32_t>{0, 1}));
  AddMemoryPartBindings(list, front, 4);
  EXPECT_EQ(numbers(list), (std::vector<uint32_t>{0, 1, 2, 3}));
  TheRenderer().splitMemory = split;
}

// Run only as the child of the next test: a text that doesn't compile.
TEST(ComputePipelines, DISABLED_FailingTextChild) {
  InitializeGlslang();
  VkDescriptorSetLayout set = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  const VkDescriptorSetLayoutBinding binding = ComputeBinding(0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
  CreateComputePipeline("#version 460\nlayout(local_size_x = 1) in;\nvoid main() { undeclared = 1; }\n", &binding,
                        1, 4, set, layout, pipeline, {});
  // A marker that is printed only if CreateComputePipeline returns; the parent test checks that it
  // is absent.
  std::fputs("[test] went on\n", stderr);
}

TEST(ComputePipelines, AFailingTextEndsTheProcessWithTheLog) {
  const test_support::ChildOutput child =
      test_support::RunSelf("ComputePipelines.DISABLED_FailingTextChild", {{"DFMNW_SHADER_CACHE", "0"}});
  // Death by SIGABRT is asked for, so a child that merely exits with an error code fails the
  // check.
  EXPECT_TRUE(WIFSIGNALED(child.status) && WTERMSIG(child.status) == SIGABRT) << child.status;
  const size_t line = child.text.find("[renderer] compute shader failed:\n");
  // Must hold before going on, because the next search starts at this position to show that the
  // compiler's message follows the heading.
  ASSERT_NE(line, std::string::npos) << child.text;
  EXPECT_NE(child.text.find("'undeclared' : undeclared identifier", line), std::string::npos) << child.text;
  EXPECT_EQ(child.text.find("[test] went on"), std::string::npos);
}

}  // namespace
}  // namespace gpu::renderer
