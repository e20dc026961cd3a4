// The names: the ELF reader over copies of a probe program (with its symbol table, stripped,
// beside its own or another build's debug file), demangled names, the names lock's bounded
// waits and the crash claim, sizeless symbols against the recompiled-function table, and the
// frame-pointer walk over stack copies.

#include <gtest/gtest.h>
#include <dlfcn.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/elf_symbols.h"
#include "diagnostics/fixed_writer.h"
#include "diagnostics/frame_names.h"
#include "diagnostics/stack_walk.h"
#include "diagnostics/symbols.h"
#include "tests/support/child_process.h"

namespace fs = std::filesystem;

// Code with a sizeless function symbol and, 256 bytes on, a guest function's body that only
// the recompiled-function table knows.
asm(R"(
  .text
  .globl vt_sizeless_code
  .type vt_sizeless_code, @function
vt_sizeless_code:
  .fill 256, 1, 0x90
  .globl vt_table_body
vt_table_body:
  .fill 4096, 1, 0x90
  ret
)");
extern "C" char vt_sizeless_code[];
extern "C" char vt_table_body[];

namespace {

[[gnu::noinline]] int NamedHere(int x) {
  asm volatile("" : "+r"(x));
  return x + 7;
}

uint64_t Inside(int (*f)(int)) { return reinterpret_cast<uint64_t>(f) + 2; }

// Runs a program; its standard output (with standard error), or the failure.
std::string RunProgram(const std::vector<std::string>& args, int* status_out = nullptr) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  const test_support::ChildOutput out = test_support::CollectChild(pid, fds[0], fds[1]);
  if (status_out != nullptr) *status_out = out.status;
  return out.text;
}

void LoadNamesOnce() {
  static bool loaded = [] {
    diag::LoadSymbols(nullptr, 0);
    return true;
  }();
  (void)loaded;
}

struct Folder {
  fs::path path;
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "symbols-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    path = pattern;
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

TEST(CrashSymbols, TheReaderNamesFramesFromTheProgramOrItsOwnDebugFileOnly) {
  const std::string probe = std::getenv("SYMBOLS_PROBE");
  const std::string objcopy = std::getenv("OBJCOPY");
  const std::string other = "/proc/self/exe";  // another build: this test program
  struct Case {
    const char* name;
    // Steps run in the copy's folder over "probe", "probe.debug" and "other.debug".
    std::vector<std::vector<std::string>> steps;
    std::string status;
    bool named;
  };
  const std::vector<std::string> keep_debug = {objcopy, "--only-keep-debug", "probe", "probe.debug"};
  const std::vector<std::string> strip_and_link = {objcopy, "--strip-all",
                                                   "--add-gnu-debuglink=probe.debug", "probe"};
  const std::vector<std::string> other_debug = {objcopy, "--only-keep-debug", other, "other.debug"};
  const std::vector<std::string> no_build_id = {objcopy, "--remove-section=.note.gnu.build-id", "probe"};
  const std::vector<std::string> other_as_probe = {"/bin/cp", "other.debug", "probe.debug"};
  const std::vector<std::string> remove_debug = {"/bin/rm", "probe.debug"};
  const char* kOnly = ": only recompiled functions are named";
  const Case cases[] = {
      {"a copy with its own symbol table", {}, "probe", true},
      {"a stripped copy", {{objcopy, "--strip-all", "probe"}}, std::string("no probe.debug next to probe") + kOnly, false},
      {"a stripped copy beside its own debug file", {keep_debug, strip_and_link}, "probe.debug", true},
      {"a stripped copy beside another build's debug file",
       {keep_debug, strip_and_link, other_debug, other_as_probe},
       std::string("probe.debug next to probe is another build's") + kOnly, false},
      {"without build IDs the link's CRC-32 accepts the own debug file",
       {no_build_id, keep_debug, strip_and_link}, "probe.debug", true},
      {"without build IDs the CRC-32 refuses a changed debug file",
       {no_build_id, keep_debug, strip_and_link, {objcopy, "--remove-section=.note.gnu.build-id",
        "--add-section=.vt_changed=probe", "probe.debug"}},
       std::string("probe.debug next to probe is another build's") + kOnly, false},
      {"the link's name is looked for, not the program's",
       {{objcopy, "--only-keep-debug", "probe", "elsewhere.dbg"},
        {objcopy, "--strip-all", "--add-gnu-debuglink=elsewhere.dbg", "probe"},
        {"/bin/rm", "elsewhere.dbg"}},
       std::string("no elsewhere.dbg next to probe") + kOnly, false},
  };
  (void)remove_debug;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder;
    fs::copy_file(probe, folder.path / "probe");
    const fs::path cwd = fs::current_path();
    fs::current_path(folder.path);
    for (const std::vector<std::string>& step : c.steps) {
      int status = 0;
      const std::string output = RunProgram(step, &status);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << step[1] << ": " << output;
    }
    fs::current_path(cwd);
    int status = 0;
    const std::string output = RunProgram({(folder.path / "probe").string()}, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("status=" + c.status + "\n"), std::string::npos) << output;
    const std::string name = c.named ? "symbolsprobe::KnownFunction" : "";
    EXPECT_NE(output.find("\nname=" + name + "\n"), std::string::npos) << output;
  }
}

TEST(CrashSymbols, DamagedElfBytesGiveNoFactsAndNoSymbols) {
  std::ifstream in("/proc/self/exe", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 4096u);
  const diag::ElfFacts whole = diag::ReadElfFacts(bytes.data(), bytes.size());
  EXPECT_TRUE(whole.valid && whole.has_symtab);
  EXPECT_EQ(whole.build_id.size(), 20u);
  EXPECT_FALSE(diag::ReadElfFunctions(bytes.data(), bytes.size(), diag::ElfTable::kStatic).empty());

  struct Case {
    const char* name;
    std::size_t keep;  // bytes of the file kept
    std::size_t patch_at;
    std::vector<uint8_t> patch;
  };
  const Case cases[] = {
      {"cut before the header ends", 40, 0, {}},
      {"cut before the section table", 4096, 0, {}},
      {"not an ELF", bytes.size(), 0, {'X'}},
      {"a 32-bit class", bytes.size(), 4, {1}},
      {"a section table offset past the end", bytes.size(), 0x28, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
      {"a section count reaching past the end", bytes.size(), 0x3C, {0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> damaged(bytes.begin(), bytes.begin() + c.keep);
    std::copy(c.patch.begin(), c.patch.end(), damaged.begin() + c.patch_at);
    EXPECT_FALSE(diag::ReadElfFacts(damaged.data(), damaged.size()).valid);
    EXPECT_TRUE(diag::ReadElfFunctions(damaged.data(), damaged.size(), diag::ElfTable::kStatic).empty());
  }
}

TEST(CrashSymbols, CppNamesAreDemangledToTheNameOnly) {
  struct Case {
    const char* mangled;
    const char* name;  // null: not demangled
  };
  const Case cases[] = {
      {"_ZN4diag9WalkStackEPKvPmm", "diag::WalkStack"},
      {"_ZNK1A1fEv", "A::f"},
      {"_ZNR1A1fEv", "A::f"},
      {"_ZN1AclEi", "A::operator()"},
      {"_Z3fooPFviE", "foo"},
      {"_ZN12_GLOBAL__N_13FooEv", "(anonymous namespace)::Foo"},
      {"_Z3barv.cold", "bar"},
      {"_ZNKSt6vectorIiSaIiEE4sizeEv", "std::vector<int, std::allocator<int> >::size"},
      {"main", nullptr},
      {"_Znot a name", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mangled);
    char out[512] = "";
    EXPECT_EQ(diag::DemangleNameOnly(c.mangled, out, sizeof out), c.name != nullptr);
    if (c.name != nullptr) {
      EXPECT_STREQ(out, c.name);
    }
  }
  char small[8];
  ASSERT_TRUE(diag::DemangleNameOnly("_ZN4diag9WalkStackEPKvPmm", small, sizeof small));
  EXPECT_STREQ(small, "diag::W");
}

TEST(CrashSymbols, LookUpsWaitForTheNamesLockOnlyAsLongAsTheyMay) {
  LoadNamesOnce();
  char name[256];
  uint64_t start = 0, size = 0;
  ASSERT_TRUE(diag::LookupSymbolWaiting(Inside(&NamedHere), name, sizeof name, &start, &size, 0));
  EXPECT_STREQ(name, "(anonymous namespace)::NamedHere");
  EXPECT_EQ(start, reinterpret_cast<uint64_t>(&NamedHere));
  EXPECT_NE(size, 0u);
  // A capacity cuts the name; none gives nothing.
  char two[3];
  ASSERT_TRUE(diag::LookupSymbolWaiting(Inside(&NamedHere), two, sizeof two, &start, &size, 0));
  EXPECT_STREQ(two, "(a");
  EXPECT_FALSE(diag::LookupSymbolWaiting(Inside(&NamedHere), name, 0, &start, &size, 0));

  // Held by another thread: the look-up gives up after its wait; once free it succeeds.
  std::atomic<int> stage{0};
  std::thread holder([&stage] {
    ASSERT_TRUE(diag::TakeNamesLock(0));
    ASSERT_TRUE(diag::TakeNamesLock(0));  // recursive for its owner
    diag::ReleaseNamesLock();
    stage.store(1);
    while (stage.load() != 2) std::this_thread::yield();
    diag::ReleaseNamesLock();
    stage.store(3);
  });
  while (stage.load() != 1) std::this_thread::yield();
  EXPECT_FALSE(diag::LookupSymbolWaiting(Inside(&NamedHere), name, sizeof name, &start, &size, 20));
  EXPECT_FALSE(diag::TakeNamesLock(5));
  stage.store(2);
  while (stage.load() != 3) std::this_thread::yield();
  holder.join();
  EXPECT_TRUE(diag::LookupSymbolWaiting(Inside(&NamedHere), name, sizeof name, &start, &size, 0));
  EXPECT_EQ(diag::FramesToSkip(&start, 1), 0);
}

TEST(CrashSymbols, AModuleLoadedAfterTheNamesIsReadOnItsFirstLookUp) {
  LoadNamesOnce();
  // Not linked into this program (dpkg's own dependency): absent from the module list too.
  void* library = dlopen("libbz2.so.1", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  void* function = dlsym(library, "BZ2_bzlibVersion");
  ASSERT_NE(function, nullptr);
  char name[64];
  uint64_t start = 0, size = 0;
  ASSERT_TRUE(diag::LookupSymbolWaiting(reinterpret_cast<uint64_t>(function) + 1, name, sizeof name,
                                        &start, &size, 0));
  EXPECT_STREQ(name, "BZ2_bzlibVersion");
  EXPECT_EQ(start, reinterpret_cast<uint64_t>(function));
  char path[4096];
  uint64_t base = 0;
  ASSERT_TRUE(diag::FindModule(start, path, sizeof path, &base));
  EXPECT_STREQ(diag::FileNamePart(path), "libbz2.so.1");
}

TEST(CrashSymbols, ASizelessSymbolGivesWayToTheTableAndEndsWithItsSegment) {
  LoadNamesOnce();
  const cpu::FunctionMapping table[] = {{0x82170000, reinterpret_cast<PPCFunc*>(vt_table_body)}, {0, nullptr}};
  diag::BuildFunctionTableFrom(table, false);
  struct Case {
    const char* name;
    uint64_t address;
    std::string frame_name;
  };
  const uint64_t code = reinterpret_cast<uint64_t>(vt_sizeless_code);
  const uint64_t body = reinterpret_cast<uint64_t>(vt_table_body);
  static int data_word = 0;
  const Case cases[] = {
      {"inside the sizeless symbol", code + 16, "vt_sizeless_code+0x10"},
      {"inside the table's body after it", body + 100, "sub_82170000+0x64"},
      {"a sized symbol", Inside(&NamedHere), "(anonymous namespace)::NamedHere+0x2"},
      {"data after the code", reinterpret_cast<uint64_t>(&data_word), "?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char buffer[512];
    diag::FixedWriter w{buffer, sizeof buffer, 0};
    w.AppendFrame(c.address, false);
    const std::string text(buffer, w.length);
    EXPECT_EQ(text.substr(16, c.frame_name.size() + 1), c.frame_name + " ") << text;
  }
}

// Claims the names as the crash writer does, with the lock held as the case says; exits 0
// when everything came out as expected.
[[noreturn]] void ClaimInChild(int holder, uint32_t wait_ms, bool expected_ok, const char* expected_status) {
  LoadNamesOnce();
  std::atomic<bool> held{false};
  if (holder == 1) {
    std::thread([&held] {
      diag::TakeNamesLock(0);
      held.store(true);
      pause();
    }).detach();
    while (!held.load()) std::this_thread::yield();
  }
  if (holder == 2) diag::TakeNamesLock(0);
  const bool ok = diag::ClaimSymbolsForCrash(wait_ms);
  char name[64];
  uint64_t start, size;
  // In crash mode a look-up never waits: another thread's fails at once.
  bool other_found = true;
  std::thread([&] { other_found = diag::LookupSymbol(Inside(&NamedHere), name, sizeof name, &start, &size); }).join();
  const bool own_found = diag::LookupSymbol(Inside(&NamedHere), name, sizeof name, &start, &size);
  const bool status_ok = expected_status == nullptr || std::strcmp(diag::SymbolStatus(), expected_status) == 0;
  _exit(ok == expected_ok && !other_found && own_found == expected_ok && status_ok ? 0 : 1);
}

TEST(CrashSymbols, TheCrashClaimGivesUpOnAHolderAndOnItsOwnThread) {
  // Crash mode lasts to the end of the process: each case runs in a child of its own.
  struct Case {
    const char* name;
    int holder;  // 0 none, 1 another thread, 2 the claiming thread
    uint32_t wait_ms;
    bool ok;
    const char* status;
  };
  const char* kUnavailable =
      "the symbol names were unavailable in this crash: only recompiled functions are named";
  const Case cases[] = {
      {"nobody holds it", 0, 2000, true, nullptr},
      {"another thread holds it past the wait", 1, 2000, false, kUnavailable},
      {"the crash came inside a look-up", 2, 2000, false, kUnavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(ClaimInChild(c.holder, c.wait_ms, c.ok, c.status), testing::ExitedWithCode(0), "");
  }
}

TEST(CrashSymbols, AnUnwinderWalkFindsNothingForAContextNotOnTheStack) {
  // The walk records from the frame whose address is the context's instruction pointer:
  // with 0, or an address no frame of this stack has, there is none (the fallback runs).
  for (uint64_t rip : {uint64_t{0}, uint64_t{0x1234}, reinterpret_cast<uint64_t>(&NamedHere)}) {
    ucontext_t context{};
    context.uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(rip);
    uint64_t frames[8];
    EXPECT_EQ(diag::WalkStack(&context, frames, 8), 0u) << rip;
  }
  uint64_t frames[1];
  EXPECT_EQ(diag::WalkStack(nullptr, frames, 1), 0u);
}

TEST(CrashSymbols, TheFramePointerWalkOfACopyStopsWhereItMust) {
  // A copied stack at 0x7000: three kept frames, each rbp pointing at the caller's.
  alignas(8) uint64_t words[32] = {};
  const uint64_t base = 0x7000;
  auto at = [&](uint64_t address) -> uint64_t& { return words[(address - base) / 8]; };
  at(0x7010) = 0x7040;  // frame 1: saved rbp, return address
  at(0x7018) = 0x401111;
  at(0x7040) = 0x7080;
  at(0x7048) = 0x402222;
  at(0x7080) = 0;       // the outermost frame
  at(0x7088) = 0x403333;
  diag::StackCopy copy{};
  copy.buffer = reinterpret_cast<uint8_t*>(words);
  copy.capacity = sizeof words;
  copy.copy_base = base;
  copy.copied_size = sizeof words;
  copy.registers[REG_RIP] = 0x400000;
  copy.registers[REG_RSP] = 0x7000;
  copy.registers[REG_RBP] = 0x7010;

  struct Case {
    const char* name;
    void (*change)(diag::StackCopy&, uint64_t*);
    std::vector<uint64_t> frames;
  };
  const Case cases[] = {
      {"a chain of kept frames", [](diag::StackCopy&, uint64_t*) {}, {0x400000, 0x401111, 0x402222, 0x403333}},
      {"a frame pointing at itself", [](diag::StackCopy&, uint64_t* w) { w[(0x7040 - 0x7000) / 8] = 0x7040; },
       {0x400000, 0x401111, 0x402222}},
      {"a frame pointer leaving the copy", [](diag::StackCopy&, uint64_t* w) { w[(0x7040 - 0x7000) / 8] = 0x9000; },
       {0x400000, 0x401111, 0x402222}},
      {"a return address of 0", [](diag::StackCopy&, uint64_t* w) { w[(0x7048 - 0x7000) / 8] = 0; }, {0x400000, 0x401111}},
      {"a leaf without a frame: the word at the stack pointer",
       [](diag::StackCopy& c, uint64_t* w) { c.registers[REG_RBP] = 0; w[0] = 0x405555; }, {0x400000, 0x405555}},
      {"an instruction pointer of 0", [](diag::StackCopy& c, uint64_t*) { c.registers[REG_RIP] = 0; }, {}},
      {"no copy: the instruction pointer alone",
       [](diag::StackCopy& c, uint64_t*) { c.buffer = nullptr; c.copied_size = 0; }, {0x400000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t changed_words[32];
    std::memcpy(changed_words, words, sizeof words);
    diag::StackCopy changed = copy;
    changed.buffer = reinterpret_cast<uint8_t*>(changed_words);
    c.change(changed, changed_words);
    uint64_t frames[8];
    const std::size_t n = diag::UnwindStack(changed, frames, 8);
    EXPECT_EQ(std::vector<uint64_t>(frames, frames + n), c.frames);
  }
  uint64_t two[2];
  EXPECT_EQ(diag::UnwindStack(copy, two, 2), 2u);
  EXPECT_EQ(diag::UnwindStack(copy, two, 0), 0u);
}

}  // namespace
