/*
 * Tests the start-up check for required processor instruction sets, first as plain functions over
 * made-up CPUID values, then as it acts in a real process. The hook defined here lets the check
 * see a processor with some sets removed, named in an environment variable. The hook and an early
 * constructor each record a sequence number, which shows that the check runs first. For the
 * failing case the binary starts itself again with the variable set, and the parent examines the
 * child's exit status and standard error.
 */
#include "runtime/core/processor_check.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "tests/support/child_process.h"

namespace {

// Sequence of start-up events in this test binary: the processor check's hook and the
// earliest-priority constructor each take the next number.
int g_sequence = 0;
// Numbers start at 1, so 0 means the event never happened. Plain integers with constant values are
// set up before any code runs, so a number stored during start-up isn't overwritten later.
int g_check_at = 0;
int g_constructor_at = 0;

// Names of sets the child process pretends to lack, through the test hook below.
constexpr const char* kLacksVariable = "VANTREL_TEST_PROCESSOR_LACKS";

// The member pointer picks the CPUID word and the mask picks the bit, so one loop can set or clear
// a set without knowing where it lives.
struct Feature {
  const char* name;
  std::uint32_t platform::CpuidValues::*word;
  std::uint32_t mask;
};

// The order matches the order of names in the reported list. The hook reads this table before
// constructors run, so it must stay constant data: a std::string member would not be constructed
// yet.
const Feature kFeatures[] = {
    {"AVX", &platform::CpuidValues::leaf1_ecx, 1u << 28},
    {"AVX2", &platform::CpuidValues::leaf7_ebx, 1u << 5},
    {"FMA", &platform::CpuidValues::leaf1_ecx, 1u << 12},
    {"F16C", &platform::CpuidValues::leaf1_ecx, 1u << 29},
    {"MOVBE", &platform::CpuidValues::leaf1_ecx, 1u << 22},
    {"BMI1", &platform::CpuidValues::leaf7_ebx, 1u << 3},
    {"BMI2", &platform::CpuidValues::leaf7_ebx, 1u << 8},
    {"LZCNT", &platform::CpuidValues::extended1_ecx, 1u << 5},
};

// A processor with every required set, as a v3 processor reports it.
platform::CpuidValues FullProcessor() {
  platform::CpuidValues v{};
  v.max_leaf = 0x10;
  v.max_extended_leaf = 0x80000008u;
  // Bits 1 and 2 say that the system saves the SSE and AVX registers. Both must be set for AVX to
  // be usable.
  v.xcr0 = 0x7;
  for (const auto& f : kFeatures) v.*f.word |= f.mask;
  v.leaf1_ecx |= 1u << 27;  // OSXSAVE
  return v;
}

// The full list of eight names takes 46 characters, so nothing is cut here. Cutting is tested
// separately with small buffers.
std::string Missing(const platform::CpuidValues& v, int* count = nullptr) {
  char out[128];
  const int n = platform::ListMissingInstructionSets(v, out, sizeof out);
  if (count) *count = n;
  return out;
}

std::string Message(const platform::CpuidValues& v) {
  char list[128], message[512];
  platform::ListMissingInstructionSets(v, list, sizeof list);
  platform::FormatProcessorMessage(list, message, sizeof message);
  return message;
}

}  // namespace

// C linkage keeps the symbol name plain. The hook runs before constructors, so it may rely only on
// constant data and its own locals.
extern "C" void vantrel_test_adjust_processor_values(platform::CpuidValues* values) {
  // Recorded before the early return, so the order is also known in a normal run without the
  // variable.
  g_check_at = ++g_sequence;
  const char* lacks = std::getenv(kLacksVariable);
  if (lacks == nullptr) return;
  for (const auto& f : kFeatures) {
    // Commas around both the list and the name make whole names match: ",AVX," isn't found in
    // ",AVX2,BMI2,".
    const std::string item = std::string(",") + lacks + ",";
    if (item.find(std::string(",") + f.name + ",") != std::string::npos) values->*f.word &= ~f.mask;
  }
}

// Priority 101 is the first one open to programs, as those up to 100 are reserved, so this runs
// ahead of constructors with a later priority or none.
__attribute__((constructor(101))) static void EarliestConstructor() {
  g_constructor_at = ++g_sequence;
  // In the child that must fail, reaching this line means the check let it go on.
  if (std::getenv(kLacksVariable) != nullptr) std::fputs("[test] a constructor ran\n", stderr);
}

namespace {

TEST(ProcessorCheck, FullProcessorPasses) {
  // Starts at -1, so a 0 afterwards shows that the count was really written.
  int count = -1;
  EXPECT_EQ(Missing(FullProcessor(), &count), "");
  EXPECT_EQ(count, 0);
}

TEST(ProcessorCheck, ThisProcessorPasses) {
  EXPECT_EQ(Missing(platform::ProbeProcessor()), "");
}

TEST(ProcessorCheck, EachMissingSetIsNamed) {
  for (const auto& f : kFeatures) {
    auto v = FullProcessor();
    // With only the AVX bit cleared, AVX2 isn't reported along with it. That differs from missing
    // system support, which takes both away.
    v.*f.word &= ~f.mask;
    int count = 0;
    EXPECT_EQ(Missing(v, &count), f.name);
    EXPECT_EQ(count, 1) << f.name;
  }
}

TEST(ProcessorCheck, MessageNamesAvx2AndBmi2) {
  auto v = FullProcessor();
  v.leaf7_ebx &= ~((1u << 5) | (1u << 8));
  EXPECT_EQ(Message(v),
            "Vantrel needs a processor with the x86-64-v3 instruction sets (Intel Haswell or AMD "
            "Excavator, 2013-2015, and newer). This one lacks: AVX2, BMI2.");
}

TEST(ProcessorCheck, AvxWithoutSystemSupportCountsAsMissing) {
  struct Case {
    const char* what;
    bool osxsave;
    std::uint64_t xcr0;
  };
  // 0x3 lacks the AVX bit and 0x5 the SSE bit, and either is enough to lose AVX and AVX2. FMA and
  // F16C stay off the list.
  for (const Case c : {Case{"no OSXSAVE", false, 0x7}, Case{"AVX state off", true, 0x3},
                       Case{"SSE state off", true, 0x5}, Case{"nothing saved", true, 0}}) {
    auto v = FullProcessor();
    if (!c.osxsave) v.leaf1_ecx &= ~(1u << 27);
    v.xcr0 = c.xcr0;
    EXPECT_EQ(Missing(v), "AVX, AVX2") << c.what;
  }
}

TEST(ProcessorCheck, LeavesBeyondTheHighestAreIgnored) {
  auto v = FullProcessor();
  // The leaf 7 bits are still set in v, but a highest leaf of 6 means they must not be believed.
  // AVX and FMA come from leaf 1 and stay.
  v.max_leaf = 6;
  EXPECT_EQ(Missing(v), "AVX2, BMI1, BMI2");
  v = FullProcessor();
  v.max_extended_leaf = 0x80000000u;
  EXPECT_EQ(Missing(v), "LZCNT");
  EXPECT_EQ(Missing(platform::CpuidValues{}), "AVX, AVX2, FMA, F16C, MOVBE, BMI1, BMI2, LZCNT");
}

TEST(ProcessorCheck, TextsAreCutToTheirBuffers) {
  char list[10];
  // The return value counts the missing sets, 8, and not the names that fitted.
  EXPECT_EQ(platform::ListMissingInstructionSets(platform::CpuidValues{}, list, sizeof list), 8);
  // Nine characters and the terminator fill the ten bytes exactly.
  EXPECT_STREQ(list, "AVX, AVX2");
  char message[20];
  platform::FormatProcessorMessage("AVX", message, sizeof message);
  EXPECT_STREQ(message, "Vantrel needs a pro");
}

TEST(ProcessorCheck, RunsBeforeEveryConstructor) {
  EXPECT_GT(g_check_at, 0) << "the check never ran";
  EXPECT_GT(g_constructor_at, 0);
  EXPECT_LT(g_check_at, g_constructor_at);
}

// Runs this test binary again with lacking sets; returns its exit status and standard error.
int RunChild(const char* lacks, std::string& err) {
  int pipe_fds[2];
  // As a wait status, -1 doesn't count as a normal exit, so the callers' WIFEXITED checks fail.
  if (pipe(pipe_fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], 2);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    // Must be set before exec, because the hook reads it while the new image starts.
    setenv(kLacksVariable, lacks, 1);
    setenv("DFMNW_HEADLESS", "1", 1);
    // Listing the tests exits without running them, so a child that passes the check doesn't start
    // children of its own.
    execl("/proc/self/exe", "child", "--gtest_list_tests", static_cast<char*>(nullptr));
    // Reached only if exec failed. _exit skips the exit handlers and buffers copied from the
    // parent, and 127 can't be mistaken for the expected 0 or 1.
    _exit(127);
  }
  test_support::ChildOutput output = test_support::CollectChild(pid, pipe_fds[0], pipe_fds[1]);
  err += output.text;
  return output.status;
}

TEST(ProcessorCheck, MissingSetsEndTheProcessBeforeAnyConstructor) {
  struct Case {
    const char* lacks;
    const char* list;
  };
  for (const Case c : {Case{"AVX2,BMI2", "AVX2, BMI2"}, Case{"AVX2", "AVX2"},
                       Case{"BMI2", "BMI2"}, Case{"MOVBE,LZCNT", "MOVBE, LZCNT"},
                       Case{"FMA,F16C,BMI1", "FMA, F16C, BMI1"}}) {
    std::string err;
    const int status = RunChild(c.lacks, err);
    ASSERT_TRUE(WIFEXITED(status)) << c.lacks;
    EXPECT_EQ(WEXITSTATUS(status), 1) << c.lacks;
    // Comparing the whole output also shows that the early constructor's line is absent.
    EXPECT_EQ(err, std::string("[runtime] Vantrel needs a processor with the x86-64-v3 "
                               "instruction sets (Intel Haswell or AMD Excavator, 2013-2015, and "
                               "newer). This one lacks: ") +
                       c.list + ".\n");
  }
}

TEST(ProcessorCheck, ChildWithEverySetRunsNormally) {
  std::string err;
  // An empty value still counts as set, so the early constructor prints its line, but it names no
  // set to remove.
  const int status = RunChild("", err);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(err.find("[test] a constructor ran"), std::string::npos);
}

}  // namespace
