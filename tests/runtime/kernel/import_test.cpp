/*
 * Checks how import entries turn a register context into typed arguments and a result, how calls
 * are traced, and what a stub does when called. The test functions are registered with the import
 * macro, then reached as full entries under imports:: or as bare bodies under imports::body::.
 * Body tests run in this process and inspect r3 afterwards. Trace and stub tests run entries in
 * forked children and compare the exit code and the text written to standard error.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "runtime/kernel/guest_memory.h"
#include "runtime/kernel/import.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/unimplemented_imports.h"
#include "tests/support/child_process.h"

// Test imports in the form every real import takes.
namespace testimports {

// The result shows what arrived: 0x40 is added when the optional pointer is null, and 1 when the
// required pointer equals the guest base, meaning guest address 0.
uint32_t KeTestEvent(uint32_t value, uint32_t* optional, kernel::Required<uint32_t> required) {
  return value + (optional == nullptr ? 0x40 : 0) +
         (reinterpret_cast<uint8_t*>(required.get()) == kernel::g_guest_memory.base ? 1 : 0);
}

// The context takes no argument register: the handle still comes from r3, which is what the
// comparison checks.
bool NtTestClose(PPCContext& ctx, uint32_t handle) { return handle == ctx.r3.u32 && handle != 0; }

void RtlTestFill(uint32_t) {}

int32_t KeTestNegative() { return -2; }

// Each checked argument lands in its own byte of the result, so a swapped or misread one is
// visible. Arguments one to eight travel in r3 to r10, the rest on the guest stack.
uint32_t XamTestNine(uint32_t a1, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                     uint32_t a8, uint32_t a9, uint32_t a10) {
  return a1 + a8 * 0x100 + a9 * 0x10000 + a10 * 0x1000000;
}

// Thrown to leave an import without returning, as a call that ends its thread would.
struct ThreadEnds {};
void ExTestTerminate(uint32_t) { throw ThreadEnds{}; }

}  // namespace testimports

DFMNW_IMPORT(KeTestEvent, testimports::KeTestEvent)
DFMNW_IMPORT(NtTestClose, testimports::NtTestClose)
DFMNW_IMPORT(RtlTestFill, testimports::RtlTestFill)
DFMNW_IMPORT(KeTestNegative, testimports::KeTestNegative)
DFMNW_IMPORT(XamTestNine, testimports::XamTestNine)
DFMNW_IMPORT(ExTestTerminate, testimports::ExTestTerminate)

namespace {

uint8_t* Base() { return kernel::g_guest_memory.base; }

// Gives the registers distinct values that can be recognized in trace and stub output. r1 is the
// guest stack pointer, from which the ninth and later arguments are found.
PPCContext MakeContext(uint32_t r3, uint32_t r4 = 0, uint32_t r5 = 0, uint32_t r6 = 0) {
  PPCContext ctx{};
  ctx.r3.u64 = 0xFFFFFFFF00000000ull | r3;  // high halves must not matter
  ctx.r4.u64 = r4;
  ctx.r5.u64 = r5;
  ctx.r6.u64 = r6;
  ctx.r7.u64 = 0x77;
  ctx.r8.u64 = 0x88;
  ctx.lr = 0x82001234;
  ctx.r1.u64 = 0x00400000;
  return ctx;
}

struct ChildResult {
  int exit_code;
  std::string output;
};

// Runs `work` in a child process with the environment changes, capturing its standard
// error. The trace and stub settings are read once per process, so each case needs a fresh
// one; this process never runs an entry itself.
ChildResult RunChild(std::vector<std::pair<const char*, const char*>> env,
                     const std::function<void()>& work) {
  int pipe_ends[2];
  EXPECT_EQ(pipe(pipe_ends), 0);
  // Bytes still buffered at the fork would be copied into the child and could end up in its
  // captured output.
  std::fflush(stderr);
  pid_t child = fork();
  if (child == 0) {
    // Standard error must become the pipe before the original ends are closed. Afterwards
    // descriptor 2 is the child's only write end, so its exit can end the stream.
    dup2(pipe_ends[1], 2);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    // Removes settings inherited from the shell that started the tests, so an empty `env` really
    // means unset.
    unsetenv("DFMNW_TRACE");
    unsetenv("DFMNW_STUB_CONTINUE");
    for (auto& [name, value] : env) setenv(name, value, 1);
    work();
    std::fflush(stderr);
    // Skips exit handlers and the rest of the test run, which the child inherited from its parent.
    // It doesn't flush stdio either, hence the flush before it.
    _exit(0);
  }
  test_support::ChildOutput output = test_support::CollectChild(child, pipe_ends[0], pipe_ends[1]);
  // A child ended by a signal gives -1, which no normal exit code can equal.
  return {WIFEXITED(output.status) ? WEXITSTATUS(output.status) : -1, output.text};
}

// The names start with Ke, Nt and Rtl, so a filter for the first two has to leave out the last
// call.
void CallTheTestImports() {
  PPCContext ctx = MakeContext(1, 0, 0x10);
  imports::KeTestEvent(ctx, Base());
  ctx = MakeContext(0xA0001230);
  imports::NtTestClose(ctx, Base());
  ctx = MakeContext(5);
  imports::RtlTestFill(ctx, Base());
}

TEST(ImportTrace, PrefixListTracesOnlyMatchingNames) {
  // The second list has empty items. An empty prefix would match every name, so they must be
  // ignored, or RtlTestFill would appear too.
  for (const char* value : {"Ke,Nt", ",Ke,,Nt,"}) {
    ChildResult result = RunChild({{"DFMNW_TRACE", value}}, CallTheTestImports);
    EXPECT_EQ(result.exit_code, 0);
    // The thread number varies, so a pattern is used; regex_match must cover the whole output,
    // which makes an extra line fail as well. KeTestEvent returns 1 + 0x40 = 0x41, as its required
    // address is 0x10 and not 0.
    std::regex expected(
        "\\[trace t[0-9]+\\] KeTestEvent\\(00000001, 00000000, 00000010, 00000000\\) "
        "lr=82001234\n"
        "\\[trace t[0-9]+\\]   KeTestEvent -> 00000041\n"
        "\\[trace t[0-9]+\\] NtTestClose\\(A0001230, 00000000, 00000000, 00000000\\) "
        "lr=82001234\n"
        "\\[trace t[0-9]+\\]   NtTestClose -> 00000001\n");
    EXPECT_TRUE(std::regex_match(result.output, expected)) << value << ":\n" << result.output;
  }
}

TEST(ImportTrace, OffValuesAndUnmatchedPrefixesPrintNothing) {
  // "10" isn't read as 1, and the space in " Ke" isn't trimmed, so neither matches a name.
  std::vector<std::vector<std::pair<const char*, const char*>>> cases = {
      {}, {{"DFMNW_TRACE", ""}}, {{"DFMNW_TRACE", "0"}}, {{"DFMNW_TRACE", "0Ke"}},
      {{"DFMNW_TRACE", "10"}}, {{"DFMNW_TRACE", " Ke"}}, {{"DFMNW_TRACE", "Xam,Io"}}};
  for (auto& env : cases) {
    ChildResult result = RunChild(env, CallTheTestImports);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, "") << (env.empty() ? "unset" : env[0].second);
  }
}

TEST(ImportTrace, OneTracesEverythingAndANonReturningImportPrintsOneLine) {
  ChildResult result = RunChild({{"DFMNW_TRACE", "1"}}, [] {
    CallTheTestImports();
    PPCContext ctx = MakeContext(9);
    try {
      // The exception passes out through the entry. The call line is printed before the function
      // runs and the result line only after it returns, so just the first appears.
      imports::ExTestTerminate(ctx, Base());
    } catch (const testimports::ThreadEnds&) {
    }
  });
  // A void import has no result, so the trace shows the low half of r3, here still the argument 5.
  EXPECT_NE(result.output.find("]   RtlTestFill -> 00000005\n"), std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("] ExTestTerminate(00000009, "), std::string::npos);
  EXPECT_EQ(result.output.find("ExTestTerminate ->"), std::string::npos);
}

TEST(ImportBody, ArgumentsAndResults) {
  // The optional pointer of 0 is null; the required one is base + 0.
  PPCContext ctx = MakeContext(1, 0, 0);
  imports::body::KeTestEvent(ctx, Base());
  // 1 + 0x40 for the null optional pointer + 1 for the required pointer at the base. Comparing all
  // 64 bits also proves that the set high half is cleared.
  EXPECT_EQ(ctx.r3.u64, 0x42u);
  ctx = MakeContext(1, 0x1000, 0x10);
  imports::body::KeTestEvent(ctx, Base());
  EXPECT_EQ(ctx.r3.u64, 0x1u);
  // A truth value is 0 or 1; a negative result is zero-extended; void leaves r3.
  ctx = MakeContext(7);
  imports::body::NtTestClose(ctx, Base());
  EXPECT_EQ(ctx.r3.u64, 1u);
  ctx = MakeContext(0);
  imports::body::KeTestNegative(ctx, Base());
  EXPECT_EQ(ctx.r3.u64, 0xFFFFFFFEu);
  ctx = MakeContext(5);
  imports::body::RtlTestFill(ctx, Base());
  EXPECT_EQ(ctx.r3.u64, 0xFFFFFFFF00000005ull);
  // The ninth argument is the big-endian word at r1 + 0x54, the tenth at r1 + 0x5C.
  ctx = MakeContext(1);
  ctx.r10.u64 = 2;
  // Stack arguments take 8-byte slots with the value in the later word. The 0xEE words fill the
  // earlier halves, so reading the wrong half would change the result.
  kernel::StoreBig32(kernel::HostAddress(0x00400050), 0xEE);
  kernel::StoreBig32(kernel::HostAddress(0x00400054), 3);
  kernel::StoreBig32(kernel::HostAddress(0x00400058), 0xEE);
  kernel::StoreBig32(kernel::HostAddress(0x0040005C), 4);
  imports::body::XamTestNine(ctx, Base());
  EXPECT_EQ(ctx.r3.u64, 0x04030201u);
}

void CallStub() {
  PPCContext ctx = MakeContext(0x11, 0x22, 0x33, 0x44);
  imports::XamShowKeyboardUI(ctx, Base());
  // Reached only if the stub returns, so this line in the output tells a continued run from an
  // ended one.
  std::fprintf(stderr, "returned r3=%llX\n", static_cast<unsigned long long>(ctx.r3.u64));
}

TEST(UnimplementedImports, StubReportsAndEndsTheRun) {
  const char* line =
      "[import] UNIMPLEMENTED XamShowKeyboardUI  lr=82001234  r3=00000011 r4=00000022 "
      "r5=00000033 r6=00000044 r7=00000077 r8=00000088\n";
  // A null value leaves the variable unset. The cast gives the list a single element type; a bare
  // nullptr would not compile here.
  for (const char* value : {static_cast<const char*>(nullptr), "", "0", "yes"}) {
    std::vector<std::pair<const char*, const char*>> env;
    if (value != nullptr) env.push_back({"DFMNW_STUB_CONTINUE", value});
    ChildResult result = RunChild(env, CallStub);
    EXPECT_EQ(result.exit_code, 3) << (value ? value : "unset");
    EXPECT_EQ(result.output, line);
  }
  // Only the first character counts here: "1anything" continues as "1" does, while "yes" above
  // ends the run with code 3. A continued stub returns 0 in all 64 bits of r3.
  for (const char* value : {"1", "1anything"}) {
    ChildResult result = RunChild({{"DFMNW_STUB_CONTINUE", value}}, CallStub);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, std::string(line) + "returned r3=0\n");
  }
}

TEST(UnimplementedImports, TableHoldsEveryStubOnce) {
  auto table = kernel::UnimplementedImports();
  // An exact count, so adding or removing a stub means changing this number too.
  EXPECT_EQ(table.size(), 151u);
  std::set<std::string> names;
  for (const kernel::ImportEntry& entry : table) {
    // insert reports false for a name already in the set, so a duplicate fails and is printed by
    // name.
    EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
    EXPECT_NE(entry.entry, nullptr);
  }
  for (const char* name : {"NetDll_WSACancelOverlappedIO", "sprintf", "__C_specific_handler",
                           "XAudioQueryDriverPerformance", "XamContentResolve"}) {
    EXPECT_EQ(names.count(name), 1u) << name;
  }
  // The stubs don't take the C library's names: sprintf is still the real one.
  char text[16];
  std::snprintf(text, sizeof text, "%d", 42);
  EXPECT_STREQ(text, "42");
}

}  // namespace
