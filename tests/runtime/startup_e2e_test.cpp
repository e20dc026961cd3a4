// The built program started by its path, headless, with fresh data and cache folders: the
// roads out of start-up and what they leave on disk.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "tests/runtime/startup_process.h"
#include "tests/support/local_stamp.h"
#include "tests/support/lock_holder.h"

namespace fs = std::filesystem;
using startup_test::ProgramRun;
using startup_test::RunProgram;

using test_support::LockHolder;

namespace {

// VANTREL_PROGRAM names the program outright and wins. Otherwise it is looked for below
// VANTREL_BINARY_DIR, or below the current folder, as ./runtime/vantrel.
fs::path ProgramPath() {
  if (const char* program = std::getenv("VANTREL_PROGRAM")) return program;
  const char* binary_dir = std::getenv("VANTREL_BINARY_DIR");
  return fs::path(binary_dir != nullptr ? binary_dir : ".") / "runtime" / "vantrel";
}

// A missing folder is not an error here: with the error code the iterator starts at its end, so
// the answer is false.
bool HasLogFile(const fs::path& folder) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().extension() == ".log") return true;
  }
  return false;
}

// Names go into a sorted set because directory order is unspecified; two listings can then be
// compared directly.
std::set<std::string> LogFileNames(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().extension() == ".log") names.insert(entry.path().filename().string());
  }
  return names;
}

using test_support::LocalStamp;

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The logs are joined in directory order, so the result suits a search for a line but says nothing
// about which file came first.
std::string LogFilesText(const fs::path& folder) {
  std::string text;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().extension() == ".log") text += startup_test::ReadWholeFile(entry.path());
  }
  return text;
}

// Gives each test its own root folder with data, cache and home paths below it. Tests change env_
// before calling Run, and several runs in one test share the folders, so a later run sees what an
// earlier one left.
class StartupEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vantrel-startup-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // Only the home folder is made. The data and cache folders stay absent, so that a test can
    // tell whether the program created them.
    fs::create_directories(root_ / "home");
    // An entry with nullopt stands for a variable the program must not see, whatever the
    // environment of the test run holds.
    env_ = {{"XDG_DATA_HOME", (root_ / "data-home").string()},
            {"XDG_CACHE_HOME", (root_ / "cache-home").string()},
            {"HOME", (root_ / "home").string()},
            {"DFMNW_HEADLESS", "1"},
            {"DFMNW_GAME_DIR", std::nullopt},
            {"DFMNW_WHATS_NEW", std::nullopt}};
    // A fatal failure in SetUp skips the test body, so a program that wasn't built shows up as its
    // path and not as a row of odd exit codes.
    ASSERT_TRUE(fs::exists(ProgramPath())) << ProgramPath();
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Holds only while XDG_DATA_HOME has the fixture's value and the program isn't portable; a test
  // that changes the variable works out its own folder.
  fs::path UserDataFolder() const { return root_ / "data-home" / "Vantrel Kelvane"; }

  ProgramRun Run(const fs::path& program, std::vector<std::string> extra = {},
                 rlim_t address_limit = 0) {
    // The program's path goes first, as argv[0]; the usage text repeats it.
    std::vector<std::string> args = {program.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    // Each run writes to a new file, run-1.txt, then run-2.txt, so a second run in a test can't
    // overwrite the output of the first.
    const fs::path output = root_ / fmt_output_name();
    return RunProgram(args, env_, output, address_limit);
  }

  // A copy of the program in its own folder, beside a "portable.txt".
  fs::path MakePortableCopy() {
    const fs::path folder = root_ / "portable-copy";
    fs::create_directories(folder);
    const fs::path copy = folder / "vantrel";
    // copy_file throws if the target exists, so a test can make this copy once only.
    fs::copy_file(ProgramPath(), copy);
    std::ofstream(folder / "portable.txt") << "";
    return copy;
  }

  fs::path root_;
  std::map<std::string, std::optional<std::string>> env_;

 private:
  std::string fmt_output_name() { return "run-" + std::to_string(++runs_) + ".txt"; }
  int runs_ = 0;
};

// A mistyped or unknown option costs nothing: the usage comes before the session log, the
// lock and the portable write test, so no earlier log is rotated out and nothing is written.
TEST_F(StartupEndToEnd, UnknownOptionPrintsTheUsageBeforeAnythingIsWritten) {
  const fs::path logs = UserDataFolder() / "logs";
  fs::create_directories(logs);
  std::set<std::string> earlier;
  // Five logs, an hour apart, are as many as the program keeps. A run that opened a session log
  // and pruned would therefore change the set.
  for (int i = 1; i <= 5; ++i) {
    const std::string name = LocalStamp(time(nullptr) - 3600 * i) + ".log";
    std::ofstream(logs / name) << "an earlier session\n";
    earlier.insert(name);
  }
  const fs::path portable = MakePortableCopy();
  for (const fs::path& program : {ProgramPath(), portable}) {
    // "--dest" belongs after --install, so on its own it is as unknown as "--bogus".
    for (const std::string option : {"--bogus", "--help", "-h", "--version", "--dest"}) {
      SCOPED_TRACE(program.string() + " " + option);
      const ProgramRun run = Run(program, {option, "x"});
      ASSERT_FALSE(run.timed_out);
      EXPECT_EQ(run.exit_code, 2) << run.output;
      const std::string name = program.string();
      const std::string usage =
          "[runtime] unknown option " + option + ". Usage:\n"
          "  " + name + "                          run the installed game (or install it)\n"
          "  " + name + " path/to/default.xex      run a specific XEX (development)\n"
          "  " + name + " --install <image|folder> [--dest <dir>] | --verify <image|folder> | "
          "--find-images | --where | --portable on|off\n";
      // Comparing the whole output, not searching in it, also proves that no other start-up line
      // was printed.
      EXPECT_EQ(run.output, usage);
    }
  }
  EXPECT_EQ(LogFileNames(logs), earlier);
  // This listing takes in files without the .log extension, which LogFileNames leaves out.
  std::set<std::string> entries;
  for (const auto& entry : fs::directory_iterator(logs)) {
    entries.insert(entry.path().filename().string());
  }
  EXPECT_EQ(entries, earlier);  // no lock, no crash-report file
  EXPECT_FALSE(fs::exists(portable.parent_path() / "data"));
}

TEST_F(StartupEndToEnd, GuestSpaceThatCantBeReservedEndsWithOne) {
  // The limit is 3000000 * 1024 = 3072000000 bytes, less than the 4 GB reservation needs, yet
  // enough for the program to start and report the failure.
  const ProgramRun run = Run(ProgramPath(), {}, rlim_t{3000000} * 1024);
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_NE(run.output.find("[runtime] could not reserve 4 GB of guest address space: "),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("\n[runtime]   "), std::string::npos) << run.output;
  // A headless run has nobody to close a box, so the error goes to the output alone.
  EXPECT_EQ(run.output.find("message box"), std::string::npos) << run.output;
  // It ends before the data folder's lock and the version record.
  EXPECT_FALSE(fs::exists(UserDataFolder() / "logs" / ".vantrel-lock"));
  EXPECT_EQ(run.output.find("[version]"), std::string::npos) << run.output;
}

TEST_F(StartupEndToEnd, PortableCopyKeepsItsDataBesideItself) {
  const fs::path copy = MakePortableCopy();
  const fs::path folder = copy.parent_path();
  const ProgramRun run = Run(copy);
  ASSERT_FALSE(run.timed_out);
  const std::string line = "[paths] portable mode (portable.txt in " + folder.string() +
                           "): data in " + (folder / "data").string() + ", caches in " +
                           (folder / "cache").string() + "\n";
  EXPECT_NE(run.output.find(line), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("can't be written"), std::string::npos) << run.output;
  EXPECT_TRUE(HasLogFile(folder / "data" / "logs"));
  // The folders are settled before the log can be opened in them, yet the line must reach the log
  // file as well as the output.
  EXPECT_NE(LogFilesText(folder / "data" / "logs").find(line), std::string::npos);
  EXPECT_FALSE(fs::exists(UserDataFolder()));
}

TEST_F(StartupEndToEnd, PortableDataFolderThatCantBeMadeIsReportedAndTheRunGoesOn) {
  const fs::path copy = MakePortableCopy();
  const fs::path folder = copy.parent_path();
  // A regular file in the folder's place makes its creation fail for root too, which a permission
  // change wouldn't.
  std::ofstream(folder / "data") << "not a folder";
  const ProgramRun run = Run(copy);
  ASSERT_FALSE(run.timed_out);
  const std::string line = "[paths] portable mode: " + (folder / "data").string() +
                           " can't be written (";
  const size_t at = run.output.find(line);
  ASSERT_NE(at, std::string::npos) << run.output;
  EXPECT_NE(run.output.find("): settings and saves won't be kept\n", at), std::string::npos);
  // The lock couldn't be taken either; that isn't another copy, so the run goes on.
  EXPECT_NE(run.exit_code, 3) << run.output;
  EXPECT_EQ(run.output.find("another copy"), std::string::npos) << run.output;
  // The version line comes after the lock step, so it shows that start-up got past it.
  EXPECT_NE(run.output.find("[version]"), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(UserDataFolder()));
}

TEST_F(StartupEndToEnd, AnotherCopyOnTheSameDataFolderEndsWithThreeButAPortableCopyRuns) {
  // The holder keeps the data folder's lock until Release, or until it goes out of scope. Locked
  // has to be checked before the run, or a failed lock would look like a fault in the program.
  LockHolder holder(UserDataFolder());
  ASSERT_TRUE(holder.Locked()) << holder.Answer();

  const ProgramRun refused = Run(ProgramPath());
  ASSERT_FALSE(refused.timed_out);
  EXPECT_EQ(refused.exit_code, 3) << refused.output;
  EXPECT_NE(refused.output.find("[runtime] another copy is running with the data folder " +
                                UserDataFolder().string() + ": this one closes\n"),
            std::string::npos)
      << refused.output;
  EXPECT_EQ(refused.output.find("[version]"), std::string::npos) << refused.output;
  // Headless there is no notice to show, so the settings aren't loaded for one; the test without a
  // display expects the opposite.
  EXPECT_EQ(refused.output.find("[settings]"), std::string::npos) << refused.output;
  // Its own session log is written in the shared logs folder.
  EXPECT_NE(LogFilesText(UserDataFolder() / "logs").find("another copy is running"),
            std::string::npos);

  // The portable copy locks its own data folder, so the lock held on the shared one doesn't
  // concern it.
  const ProgramRun portable = Run(MakePortableCopy());
  ASSERT_FALSE(portable.timed_out);
  EXPECT_NE(portable.exit_code, 3) << portable.output;
  EXPECT_EQ(portable.output.find("another copy"), std::string::npos) << portable.output;
  EXPECT_NE(portable.output.find("[version]"), std::string::npos) << portable.output;

  holder.Release();
  // The same command as the refused run: only the lock has changed in between.
  const ProgramRun after = Run(ProgramPath());
  EXPECT_EQ(after.output.find("another copy"), std::string::npos) << after.output;
}

TEST_F(StartupEndToEnd, FirstRunIsNamedAndTheNextRunFindsTheSameVersion) {
  const ProgramRun first = Run(ProgramPath());
  ASSERT_FALSE(first.timed_out);
  const std::string prefix = "[version] first run (v";
  const size_t at = first.output.find(prefix);
  ASSERT_NE(at, std::string::npos) << first.output;
  const size_t end = first.output.find(")\n", at);
  ASSERT_NE(end, std::string::npos);
  // Cuts out the text between the prefix and the closing bracket. The prefix has 22 characters, so
  // with at = 100 and end = 127 the version is the 127 - 100 - 22 = 5 characters from 122 on.
  const std::string version = first.output.substr(at + prefix.size(), end - at - prefix.size());
  EXPECT_FALSE(version.empty());

  // Uses the same data folder, where the first run left its version record.
  const ProgramRun second = Run(ProgramPath());
  EXPECT_NE(second.output.find("[version] v" + version + ", the same as the last run\n"),
            std::string::npos)
      << second.output;
}

TEST_F(StartupEndToEnd, WithoutAWindowAndNotHeadlessTheMessageBoxRoadsEnd) {
  // No display to open a window or a message box on.
  env_["DFMNW_HEADLESS"] = std::nullopt;
  env_["DISPLAY"] = std::nullopt;
  env_["WAYLAND_DISPLAY"] = std::nullopt;

  const ProgramRun graphics = Run(ProgramPath());
  ASSERT_FALSE(graphics.timed_out);
  EXPECT_EQ(graphics.exit_code, 1) << graphics.output;
  const size_t note = graphics.output.find(
      "[runtime] no window: a message box says so, then the game ends\n");
  ASSERT_NE(note, std::string::npos) << graphics.output;
  // Searching from the note on makes the order part of the check: the box closes after it was
  // announced.
  EXPECT_NE(graphics.output.find("[runtime] message box closed (", note), std::string::npos)
      << graphics.output;
  // A missing version line fails here too, since npos is larger than any position.
  EXPECT_LT(graphics.output.find("[version] first run (v"), note) << graphics.output;

  // A second copy loads the settings for its notice, then ends with 3 all the same.
  LockHolder holder(UserDataFolder());
  ASSERT_TRUE(holder.Locked()) << holder.Answer();
  const ProgramRun refused = Run(ProgramPath());
  ASSERT_FALSE(refused.timed_out);
  EXPECT_EQ(refused.exit_code, 3) << refused.output;
  const size_t line = refused.output.find("[runtime] another copy is running");
  ASSERT_NE(line, std::string::npos) << refused.output;
  // The settings line must follow the refusal, because they are loaded only for the notice.
  EXPECT_NE(refused.output.find("[settings]", line), std::string::npos) << refused.output;
  EXPECT_EQ(refused.output.find("[version]"), std::string::npos) << refused.output;
}

TEST_F(StartupEndToEnd, RefusedCopiesRemoveNoLogAndTheCopyThatHoldsTheLockPrunes) {
  LockHolder holder(UserDataFolder());
  ASSERT_TRUE(holder.Locked()) << holder.Answer();
  // The running copy's log, from an hour ago: the oldest in the folder.
  const fs::path logs = UserDataFolder() / "logs";
  // Being the oldest, this log would be the first to go if a refused copy pruned the folder.
  const std::string running = LocalStamp(time(nullptr) - 3600) + ".log";
  std::ofstream(logs / running) << "[runtime] the running copy\n";

  // Counts the logs the refused copies really opened, taken from their own output, so the total
  // below holds even if one found no free name.
  std::size_t refused_logs = 0;
  for (int copy = 0; copy < 10; ++copy) {
    const ProgramRun refused = Run(ProgramPath());
    ASSERT_FALSE(refused.timed_out);
    ASSERT_EQ(refused.exit_code, 3) << refused.output;
    // Its own short log, unless nine copies took every name of its second already.
    refused_logs += Count(refused.output, "[log] session ");
  }
  EXPECT_GE(refused_logs, 9u);
  const std::set<std::string> after_refused = LogFileNames(logs);
  EXPECT_TRUE(after_refused.count(running));
  // The running copy's log plus one for each refused copy that opened its own: nothing was
  // removed.
  EXPECT_EQ(after_refused.size(), 1 + refused_logs);

  // Once the lock is free, the next copy holds it and keeps the five newest logs, its own too
  // (started in a later second than the refused copies, so that it has a name).
  holder.Release();
  // Waits for the clock to reach another second, looking every 10 ms, since log names are made
  // from the second.
  for (const time_t last = time(nullptr); time(nullptr) == last;) usleep(10000);
  const ProgramRun next = Run(ProgramPath());
  ASSERT_FALSE(next.timed_out);
  EXPECT_NE(next.exit_code, 3) << next.output;
  const std::set<std::string> kept = LogFileNames(logs);
  // What stays is the new copy's own log and the four newest of the refused ones; the hour-old log
  // is gone.
  EXPECT_EQ(kept.size(), 5u);
  EXPECT_FALSE(kept.count(running));
  const std::size_t session = next.output.find("[log] session ");
  ASSERT_NE(session, std::string::npos) << next.output;
  // "[log] session " has 14 characters, so the name starts at session + 14 and runs to the next
  // space. The output gives it without the extension, which is added for the lookup.
  const std::string name = next.output.substr(session + 14, next.output.find(' ', session + 14) -
                                                                 session - 14);
  EXPECT_TRUE(kept.count(name + ".log")) << name;
}

TEST_F(StartupEndToEnd, RelativeXdgFoldersAreIgnoredAndNamedOnce) {
  // These are the fixture's own folder names in relative form, so a program that followed them
  // from root_ would create the very folders checked at the end.
  env_["XDG_DATA_HOME"] = "data-home";
  env_["XDG_CACHE_HOME"] = "cache-home";
  const ProgramRun run = Run(ProgramPath());
  ASSERT_FALSE(run.timed_out);
  // Exactly one is expected: the folders are asked for many times in a run, but the warning
  // mustn't repeat.
  EXPECT_EQ(Count(run.output, "[paths] XDG_DATA_HOME=data-home is not an absolute path; "
                              "ignored\n"),
            1u)
      << run.output;
  EXPECT_EQ(Count(run.output, "[paths] XDG_CACHE_HOME=cache-home is not an absolute path; "
                              "ignored\n"),
            1u)
      << run.output;
  // The data folder is the home's: the run started in root_, where the relative one would be.
  const fs::path home_data = root_ / "home" / ".local" / "share" / "Vantrel Kelvane";
  EXPECT_TRUE(HasLogFile(home_data / "logs"));
  EXPECT_NE(LogFilesText(home_data / "logs").find("XDG_DATA_HOME=data-home is not"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(root_ / "data-home"));
  EXPECT_FALSE(fs::exists(root_ / "cache-home"));
}

TEST_F(StartupEndToEnd, ADataHomeWithoutWriteAccessIsReportedWithItsReason) {
  // Root passes every permission check: the program then runs as "nobody".
  std::vector<std::string> program = {ProgramPath().string()};
  if (geteuid() == 0) {
    // setpriv changes the user and group, drops the extra groups and then runs the program named
    // after its options.
    program = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
               ProgramPath().string()};
  }
  const fs::path locked = root_ / "locked";
  fs::create_directories(locked);
  // mkdtemp makes the folder for its owner alone. Others need read and search access, or "nobody"
  // would fail on the way to the locked folder.
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  // Nobody gets write access, not even the owner, so the test also works when it isn't run as
  // root.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
  env_["XDG_DATA_HOME"] = locked.string();
  env_["XDG_CACHE_HOME"] = locked.string();
  // The first element is what gets started, setpriv or the program itself, and the rest become its
  // arguments.
  const ProgramRun run = Run(program[0], {program.begin() + 1, program.end()});
  ASSERT_FALSE(run.timed_out);
  const fs::path logs = locked / "Vantrel Kelvane" / "logs";
  EXPECT_NE(run.output.find("[log] can't create a session log in " + logs.string() +
                            ": Permission denied\n"),
            std::string::npos)
      << run.output;
  const std::size_t crash =
      run.output.find("[crash] can't prepare a crash report file in " + logs.string() + ": ");
  ASSERT_NE(crash, std::string::npos) << run.output;
  // Cut at the line's end, because the reason has to be the last thing on this very line.
  const std::string crash_line = run.output.substr(crash, run.output.find('\n', crash) - crash);
  EXPECT_TRUE(crash_line.ends_with(": Permission denied")) << crash_line;
  // The logs folder doesn't exist as its parent couldn't be made. Opening a file in it would give
  // this message, which hides the real cause, the refused permission.
  EXPECT_EQ(run.output.find("No such file or directory"), std::string::npos) << run.output;
}

}  // namespace
