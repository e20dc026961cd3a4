// The built program running the sample title's scenarios headless, each from a fresh data
// folder: the lines of the boot in order, every road out with its exit code and its last
// line in the session log, the guest threads' names and the quitting signals.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "tests/support/program_child.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using test_support::ReadWholeFile;

// The environment must name the program: getenv's result goes straight into a path, which can't be
// built from null. The same holds for the two folders read this way below.
fs::path Program() { return fs::path(std::getenv("VANTREL_PROGRAM")); }
fs::path Scenario(const std::string& name) {
  return fs::path(std::getenv("VANTREL_BINARY_DIR")) / "sample" / "scenarios" / name /
         "default.xex";
}

using Child = test_support::ProgramChild;

// What one finished run leaves to check: the exit code as the child helper reports it and the text
// the program printed.
struct RunResult {
  int exit_code;
  std::string output;
};

// Runs within one test share root_, so the data folder and its session logs carry over from one
// run to the next. Only a new test starts from empty folders.
class BootEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time apart. Removing the
    // folder first covers leftovers of an earlier process that had the same id.
    root_ = fs::temp_directory_path() /
            ("boot-e2e-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "cache");
    fs::create_directories(root_ / "cwd");
  }
  void TearDown() override {
    // No road out, orderly or not, leaves the prepared report behind.
    EXPECT_EQ(LogsFiles(".crash-pending-"), 0);
    // This has to follow the count: with the folder gone LogsFiles returns 0 and the check would
    // pass whatever was left.
    fs::remove_all(root_);
  }
  fs::path Logs() const { return root_ / "data" / "Vantrel Kelvane" / "logs"; }
  // The files of the logs folder whose names begin with the prefix.
  int LogsFiles(const std::string& prefix) const {
    int count = 0;
    // With an error code a missing logs folder gives an empty walk and a count of 0, where the
    // plain iterator would throw.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(Logs(), error)) {
      // Searching backwards from position 0 can match only at the very start, so "crash-" doesn't
      // count a file named ".crash-pending-...".
      count += entry.path().filename().string().rfind(prefix, 0) == 0;
    }
    return count;
  }

  std::map<std::string, std::optional<std::string>> Env(
      std::map<std::string, std::optional<std::string>> extra = {}) {
    std::map<std::string, std::optional<std::string>> env = test_support::HeadlessEnv(root_);
    // An extra entry replaces the headless setting of the same name, so a test can override any of
    // them.
    for (auto& [name, value] : extra) env[name] = value;
    return env;
  }
  Child Start(std::vector<std::string> args, std::map<std::string, std::optional<std::string>> extra = {}) {
    args.insert(args.begin(), Program().string());
    // The run number gives each child its own output file, output-1.txt for the first, so a later
    // run in the same test doesn't mix its text with an earlier one's.
    return Child(args, Env(extra), root_ / ("output-" + std::to_string(++runs_) + ".txt"), root_ / "cwd");
  }
  RunResult RunToEnd(std::vector<std::string> args, std::map<std::string, std::optional<std::string>> extra = {}) {
    Child child = Start(std::move(args), std::move(extra));
    // Output is read only after the child has ended, so the text is complete.
    int code = child.Wait();
    return {code, child.Output()};
  }
  // The newest session log's text.
  std::string SessionLog() {
    // Several runs in a test leave several logs, so the newest by write time stands for the last
    // run. A test that wants an earlier run's log must read it before starting the next one. The
    // logs folder must exist, since this iterator throws without it.
    fs::path newest;
    fs::file_time_type newest_time;
    for (const auto& entry : fs::directory_iterator(Logs())) {
      if (entry.path().extension() != ".log") continue;
      if (newest.empty() || entry.last_write_time() > newest_time) {
        newest = entry.path();
        newest_time = entry.last_write_time();
      }
    }
    // With no log at all the text is empty, so a search for an expected line fails as a normal
    // expectation.
    return newest.empty() ? std::string() : ReadWholeFile(newest);
  }
  fs::path root_;
  int runs_ = 0;
};

// Each text is found after the one before it.
::testing::AssertionResult InOrder(const std::string& output, const std::vector<std::string>& texts) {
  size_t at = 0;
  for (const std::string& text : texts) {
    size_t found = output.find(text, at);
    if (found == std::string::npos) {
      return ::testing::AssertionFailure() << "\"" << text << "\" missing (in order) from:\n" << output;
    }
    // The next search starts behind the whole match, so two texts can't share characters: "ab"
    // then "b" needs a second b. Text between the matches is ignored, and an empty list passes.
    at = found + text.size();
  }
  return ::testing::AssertionSuccess();
}

// The wiring line of the shared layout, counted from its list of imports, which later work
// grows.
std::string WiredLine() {
  // If the list can't be opened, both counts stay 0. The caller tests for exactly that line, so a
  // wrong source folder shows up as its own failure.
  std::ifstream list(fs::path(std::getenv("VANTREL_SOURCE_DIR")) / "sample/title/imports.inc");
  size_t functions = 0, data = 0;
  for (std::string line; std::getline(list, line);) {
    // Only lines that start with the macro count; an indented or commented-out entry adds nothing.
    functions += line.rfind("SAMPLE_FUNCTION_IMPORT(", 0) == 0;
    data += line.rfind("SAMPLE_DATA_IMPORT(", 0) == 0;
  }
  return fmt::format("[loader] wired {} function import slots, {} data imports\n", functions, data);
}

TEST_F(BootEndToEnd, EveryScenarioEndsAsItWasBuiltTo) {
  const std::string wired = WiredLine();
  ASSERT_NE(wired, "[loader] wired 0 function import slots, 0 data imports\n");
  struct Case {
    const char* name;
    int exit_code;
    // Expected in this order in the output. The last one is also looked for in the session log,
    // with its final character, usually the newline, cut off.
    std::vector<std::string> lines;
  };
  const std::string modules = Scenario("modules").parent_path().string();
  // In this table 0 goes with an entry that returned, 1 with an image that was refused, 2 with an
  // entry address that has no recompiled function, and 3 with a stop at an unimplemented import.
  const Case cases[] = {
      {"modules", 0,
       {"[runtime] game files: " + modules + "\n", "[loader] image 82000000-82300000, entry 82120000\n",
        wired, "[runtime] calling entry 82120000\n",
        "[runtime] entry point returned 00000000\n"}},
      {"threads", 0,
       {"[loader] image 82000000-82300000, entry 82121000\n", wired,
        "[runtime] calling entry 82121000\n", "[kernel] ExCreateThread: ",
        "[runtime] entry point returned 00000000\n"}},
      {"nofunc", 2,
       {"[loader] image 82000000-82300000, entry 82150000\n",
        "[runtime] no recompiled function at the entry point\n"}},
      {"below", 2,
       {"[loader] image 82000000-82300000, entry 82100000\n",
        "[runtime] no recompiled function at the entry point\n"}},
      {"unaligned", 2,
       {"[loader] image 82000000-82300000, entry 82120002\n",
        "[runtime] no recompiled function at the entry point\n"}},
      {"stub", 3,
       {"[runtime] calling entry 82122000\n", "UNIMPLEMENTED KeEnableFpuExceptions"}},
      // An entry that returns the number of its failed check still ends by the road of a
      // returned entry: the exit code is the program's, not the entry's.
      {"layout", 0,
       {wired, "[runtime] calling entry 82124000\n", "[runtime] entry point returned 00000004\n"}},
      {"oversize", 1,
       {"[runtime] " + Scenario("oversize").string() +
        " doesn't match this build (base 82000000 size 10D0001; expected 82000000 size <= 10D0000)\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult run = RunToEnd({Scenario(c.name).string()});
    EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
    EXPECT_TRUE(InOrder(run.output, c.lines));
    if (c.exit_code != 0) {
      // A failing run may show the call of the entry, as stub does, or neither line, as nofunc
      // does, but never both the call and the return.
      EXPECT_EQ(run.output.find("[runtime] calling entry") != std::string::npos &&
                    run.output.find("entry point returned") != std::string::npos,
                false);
    }
    // Every data import of the sample has an initialiser for its name.
    EXPECT_EQ(run.output.find("has no initialiser"), std::string::npos) << run.output;
    // The road's last line reached the session log before the process ended.
    EXPECT_NE(SessionLog().find(c.lines.back().substr(0, c.lines.back().size() - 1)),
              std::string::npos) << c.name;
  }
}

// The memory and runtime-library imports through the guest: both scenarios pass every check;
// rtl names its own thread and its worker; raise stops the run on its exception.
TEST_F(BootEndToEnd, MemoryAndRuntimeLibraryScenariosRunThroughTheImports) {
  // The failed allocation is part of the scenario: the entry goes on after it and still returns 0.
  RunResult memory = RunToEnd({Scenario("memory").string()});
  EXPECT_EQ(memory.exit_code, 0) << memory.output;
  EXPECT_TRUE(InOrder(memory.output, {"[runtime] calling entry 82140000\n",
                                      "[vmem] MmAllocatePhysicalMemoryEx failed: size 00001000 "
                                      "align 100000000 range 00000000-FFFFFFFF\n",
                                      "[runtime] entry point returned 00000000\n"}));

  RunResult rtl = RunToEnd({Scenario("rtl").string()});
  EXPECT_EQ(rtl.exit_code, 0) << rtl.output;
  EXPECT_TRUE(InOrder(rtl.output, {"[runtime] calling entry 82141000\n",
                                   "[kernel] RtlNtStatusToDosError: no mapping for 00000102\n",
                                   "[runtime] entry point returned 00000000\n"}));
  // The matches point into rtl.output, so rtl must stay alive and unchanged while they are read.
  std::smatch self, other;
  ASSERT_TRUE(std::regex_search(rtl.output, self,
                                std::regex("\\[thread\\] ([0-9]+) names itself dfmnw-rtl-main\n")))
      << rtl.output;
  ASSERT_TRUE(std::regex_search(
      rtl.output, other, std::regex("\\[thread\\] ([0-9]+) names thread ([0-9]+) rtl-worker\n")));
  // In the second pattern group 1 is the thread that gives the name and group 2 the one that
  // receives it. Group 1 must be the thread that named itself, and the worker must be a different
  // one.
  EXPECT_EQ(self[1], other[1]) << "both named by the entry's thread";
  EXPECT_NE(other[2], other[1]);

  RunResult raise = RunToEnd({Scenario("raise").string()});
  EXPECT_EQ(raise.exit_code, 3) << raise.output;
  // Kept without its newline so that the same text serves for the output, where the newline is
  // added, and for the log search, which continues right behind it.
  const std::string stop =
      "[rtl] RtlRaiseException: code C0000005 flags 00000001 at 82142000, 2 parameters: no SEH "
      "here, stopping";
  EXPECT_NE(raise.output.find(stop + "\n"), std::string::npos) << raise.output;
  EXPECT_EQ(raise.output.find("entry point returned"), std::string::npos);
  // The stop is the session log's last kernel line.
  const std::string log = SessionLog();
  const size_t at = log.rfind(stop);
  ASSERT_NE(at, std::string::npos) << log;
  // The search begins after the stop's own text, because that text starts with "[rtl]" and would
  // otherwise be found as a later line.
  for (const char* tag : {"[kernel]", "[rtl]", "[thread]", "[vmem]"}) {
    EXPECT_EQ(log.find(tag, at + stop.size()), std::string::npos) << tag;
  }
}

TEST_F(BootEndToEnd, GameLineCarriesTheFilesDigestAsSha256sumPrintsIt) {
  const fs::path xex = Scenario("modules");
  // The quotes keep a path with spaces together as one argument for the shell.
  std::string command = "sha256sum '" + xex.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  // 64 hex digits and a terminating zero. Reading just 64 bytes leaves out the file name that
  // sha256sum prints after the digest.
  char digest[65] = {};
  ASSERT_EQ(fread(digest, 1, 64, pipe), 64u);
  pclose(pipe);
  RunResult run = RunToEnd({xex.string()});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.output.find(std::to_string(fs::file_size(xex)) + " bytes, SHA-256 " + std::string(digest) +
                            " (NOT a supported version); manifest "),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("[system] Game: " + xex.parent_path().string() +
                            " (the XEX on the command line); default.xex "),
            std::string::npos);
}

TEST_F(BootEndToEnd, FilesThatCantBeReadEndWithOne) {
  // The unnamed stream closes at the end of the statement, leaving a file of zero bytes. The
  // second path's folder is never created, so the two ways of having nothing to read must give the
  // same line and exit code.
  std::ofstream(root_ / "empty.xex").flush();
  for (const fs::path& path : {root_ / "empty.xex", root_ / "missing" / "default.xex"}) {
    RunResult run = RunToEnd({path.string()});
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_TRUE(InOrder(run.output, {"[runtime] game files: " + path.parent_path().string() + "\n",
                                     "[runtime] cannot read " + path.string() + "\n"}));
    EXPECT_NE(SessionLog().find("[runtime] cannot read " + path.string()), std::string::npos);
  }
}

// default.xex is outside input: a file that claims more bytes than any image (a sparse
// 100 GB file), a header area the guest arena can't hold and a default stack size the runtime
// heap can't give each end the run with one clear line and exit code 1, before anything is
// laid out: no abort, so no crash report.
TEST_F(BootEndToEnd, ImagesTooLargeForGuestMemoryEndWithOne) {
  const std::string modules = ReadWholeFile(Scenario("modules"));
  // The size and count fields at 0x08 and 0x14 are read without a bounds check, so the file must
  // reach past them first.
  ASSERT_GT(modules.size(), 0x18u);
  const auto be32 = [](const std::string& f, size_t at) {
    // Each char goes through uint8_t because char may be signed: a byte of 0x82 would otherwise
    // widen to FFFFFF82 and spoil the higher bytes.
    return uint32_t{uint8_t(f[at])} << 24 | uint32_t{uint8_t(f[at + 1])} << 16 |
           uint32_t{uint8_t(f[at + 2])} << 8 | uint8_t(f[at + 3]);
  };
  const auto put_be32 = [](std::string& f, size_t at, uint32_t v) {
    // The highest byte goes first, with shifts of 24, 16, 8 and 0, so 0x10000000 is stored as 10
    // 00 00 00.
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  const auto with_stack = [&](uint32_t stack_size) {
    std::string f = modules;
    // The count at 0x14 is followed by entries of 8 bytes from 0x18, a key and then its value. The
    // value is overwritten in place, so no offset moves. Without that key the copy stays as it was
    // and the case fails on its expected line.
    for (uint32_t i = 0; i < be32(f, 0x14); ++i)
      if (be32(f, 0x18 + 8 * i) == 0x00020200) put_be32(f, 0x18 + 8 * i + 4, stack_size);
    return f;
  };
  // 13 MB of zeros at the end of the header area: every header stays where it was.
  std::string big_header = modules;
  const uint32_t header_size = be32(modules, 0x08);
  big_header.insert(header_size, std::string(13u << 20, '\0'));
  // The size field must grow with the inserted bytes, or the loader would still see the old header
  // area. 13 MB is D00000, already above the expected limit of BF1F90 before the original header
  // is added.
  put_be32(big_header, 0x08, header_size + (13u << 20));

  struct Case {
    const char* name;
    std::string bytes;    // empty: a sparse file of 100 GB
    std::string line_end;  // after "[runtime] <path>"
  };
  // 100 GB is 100 times 2^30, or 107374182400 bytes, against a limit of 2^27. The two stack sizes
  // are 256 MB and 512 MB, both above 7FFF150, which lies just under 128 MB.
  const Case cases[] = {
      {"sparse", "", ": it is 107374182400 bytes, more than a default.xex can be (134217728 at most)\n"},
      {"header", big_header, " doesn't match this build (header area " +
                                 fmt::format("{:X}", header_size + (13u << 20)) +
                                 " with 14 data imports; expected <= BF1F90)\n"},
      {"stack256", with_stack(0x10000000),
       " doesn't match this build (default stack size 10000000; expected <= 7FFF150)\n"},
      {"stack512", with_stack(0x20000000),
       " doesn't match this build (default stack size 20000000; expected <= 7FFF150)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = root_ / c.name / "default.xex";
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << c.bytes;
    // Growing the file sets its length without writing 100 GB where the file system supports
    // holes. The 64-bit constant is needed because the shift doesn't fit in an int.
    if (c.bytes.empty()) fs::resize_file(path, uint64_t{100} << 30);
    RunResult run = RunToEnd({path.string()});
    EXPECT_EQ(run.exit_code, 1) << run.output;
    // The sparse file is turned down while being read, the other three after their headers were
    // examined, so the lines begin differently.
    const std::string prefix = c.bytes.empty() ? "[runtime] cannot read " : "[runtime] ";
    EXPECT_NE(run.output.find(prefix + path.string() + c.line_end), std::string::npos) << run.output;
    // This line would mean the image had been accepted; the refusal has to come before it.
    EXPECT_EQ(run.output.find("[loader] image"), std::string::npos) << run.output;
    EXPECT_NE(SessionLog().find(path.string() + c.line_end.substr(0, c.line_end.size() - 1)),
              std::string::npos);
    for (const auto& entry : fs::directory_iterator(root_ / "data" / "Vantrel Kelvane" / "logs"))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".crash-pending-")) << entry.path();
  }
}

TEST_F(BootEndToEnd, GameDirVariableNamesTheGameFilesButTheImageComesFromTheArgument) {
  // The folder named here is never created. The run still returns 0, so the image can't have come
  // from there.
  RunResult run = RunToEnd({Scenario("modules").string()}, {{"DFMNW_GAME_DIR", (root_ / "elsewhere").string()}});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_TRUE(InOrder(run.output, {"[runtime] game files: " + (root_ / "elsewhere").string() + "\n",
                                   "[runtime] entry point returned 00000000\n"}));
}

TEST_F(BootEndToEnd, StubEndsTheRunUnlessToldToContinue) {
  RunResult stopped = RunToEnd({Scenario("stub").string()});
  EXPECT_EQ(stopped.exit_code, 3);
  // Checked before the second run, whose newer log would take this one's place.
  EXPECT_NE(SessionLog().find("UNIMPLEMENTED KeEnableFpuExceptions"), std::string::npos);
  RunResult continued = RunToEnd({Scenario("stub").string()}, {{"DFMNW_STUB_CONTINUE", "1"}});
  EXPECT_EQ(continued.exit_code, 0) << continued.output;
  EXPECT_TRUE(InOrder(continued.output, {"UNIMPLEMENTED KeEnableFpuExceptions",
                                         "[runtime] entry point returned 00000000\n"}));
}

TEST_F(BootEndToEnd, CrashesLeaveAReportAndTheirLastLinesWhileAStubEndsWithout) {
  struct Case {
    const char* name;
    // 139 is 128 plus 11, the number of SIGSEGV. Code 3 is shared by badcall and stub, so only the
    // report count tells the crash from the plain stop.
    int exit_code;
    int reports;
    std::vector<std::string> log_lines;  // in order in the session log
  };
  // The slow pump makes a road that ends without draining lose its last line every time.
  const Case cases[] = {
      {"badcall", 3, 1,
       {"[cpu] indirect call to 82150000, which is not a recompiled function (lr=", "[crash] "}},
      {"nullwrite", 139, 1, {"[runtime] calling entry 82160100\n", "[crash] "}},
      {"stub", 3, 0, {"UNIMPLEMENTED KeEnableFpuExceptions"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one data folder, so reports of the case before would be added to this one's
    // count.
    fs::remove_all(Logs());
    RunResult run = RunToEnd({Scenario(c.name).string()}, {{"DFMNW_TEST_LOG_PUMP_DELAY_MS", "200"}});
    EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
    EXPECT_TRUE(InOrder(SessionLog(), c.log_lines));
    EXPECT_EQ(LogsFiles("crash-"), c.reports);
    EXPECT_EQ(LogsFiles(".crash-pending-"), 0);
  }
}

TEST_F(BootEndToEnd, WithoutAGameAndHeadlessTheInstallCommandIsShown) {
  RunResult run = RunToEnd({});
  EXPECT_EQ(run.exit_code, 1) << run.output;
  // The command repeats the program's path as it was started here, so that it can be copied and
  // run as shown.
  EXPECT_NE(run.output.find("[runtime] the game isn't installed. Install it from your disc image with:\n  " +
                            Program().string() + " --install <image.iso or extracted folder>\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(SessionLog().find(" --install <image.iso or extracted folder>"), std::string::npos);
}

TEST_F(BootEndToEnd, SignalsQuitTheRunningGameAndLeaveTheSettingsAlone) {
  // A first run writes the settings file's records; the signalled runs must not touch it.
  ASSERT_EQ(RunToEnd({Scenario("modules").string()}).exit_code, 0);
  const fs::path settings_file = root_ / "data" / "Vantrel Kelvane" / "settings.toml";
  const bool existed = fs::exists(settings_file);
  // Whether the first run made the file or not, the state it left is what the signalled runs are
  // compared with.
  const std::string before = existed ? ReadWholeFile(settings_file) : "";

  for (auto [signal, name] : {std::pair{SIGINT, "SIGINT"}, std::pair{SIGTERM, "SIGTERM"}}) {
    SCOPED_TRACE(name);
    Child child = Start({Scenario("quit").string()});
    // Waiting for this line makes sure the signal reaches a game that has already created a guest
    // thread, not one still loading.
    ASSERT_TRUE(child.WaitForOutput("[kernel] ExCreateThread: ")) << child.Output();

    // The guest threads carry their names.
    std::vector<std::string> names;
    // A thread's name may appear only after the line announcing the thread, so the list is read
    // afresh up to 200 times, 10 ms apart, for about 2 s. The last list read is the one checked
    // below.
    for (int attempt = 0; attempt < 200; ++attempt) {
      names.clear();
      // The child may have ended meanwhile; opening its task folder then gives an error instead of
      // an exception.
      std::error_code error;
      for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(child.pid()) + "/task", error)) {
        std::string comm = ReadWholeFile(task.path() / "comm");
        if (!comm.empty() && comm.back() == '\n') comm.pop_back();
        names.push_back(comm);
      }
      bool main_named = std::find(names.begin(), names.end(), "dfmnw-main") != names.end();
      bool game_named = std::any_of(names.begin(), names.end(), [](const std::string& n) {
        // The suffix has 9 characters, so more than 10 in all means at least one between the g and
        // the dash. Linux keeps 15 characters of a thread name, which leaves room for up to five
        // there.
        return n.size() > 10 && n[0] == 'g' && n.ends_with("-82123100");
      });
      if (main_named && game_named) break;
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "dfmnw-main"), names.end());
    EXPECT_TRUE(std::any_of(names.begin(), names.end(),
                            [](const std::string& n) { return n.ends_with("-82123100"); }));

    kill(child.pid(), signal);
    // An exit code of 0 shows that the program handled the signal and ended by itself.
    EXPECT_EQ(child.Wait(), 0) << child.Output();
    EXPECT_NE(child.Output().find(std::string("[runtime] ") + name + ": quitting\n"), std::string::npos)
        << child.Output();
    // The game was cut short: its entry must not have come back by the time the process ended.
    EXPECT_EQ(child.Output().find("entry point returned"), std::string::npos);
    EXPECT_NE(SessionLog().find(std::string("[runtime] ") + name + ": quitting"), std::string::npos);
    EXPECT_EQ(fs::exists(settings_file), existed);
    if (existed) EXPECT_EQ(ReadWholeFile(settings_file), before);
  }
}

}  // namespace
