// The session log, each scenario in a child process (the log takes over standard error).

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "tests/diagnostics/session_log_child.h"
#include "tests/diagnostics/session_log_lines.h"
#include "tests/support/local_stamp.h"

namespace {

using sessiontest::FileNames;
using sessiontest::Lines;
using sessiontest::ReadFile;
using sessiontest::RunHelper;
using sessiontest::TempFolder;

// The stamp as a pattern: '[', seven characters of right-aligned seconds with one decimal, ']' and
// a space, as in "[   12.3] ". Those are the ten characters that kStampLength cuts off.
const std::string kStamp = R"(\[[ 0-9]{4}[0-9]\.[0-9]\] )";
constexpr std::size_t kStampLength = 10;  // "[%7.1f] " below 100,000 s
// Compared byte for byte with the end of the file. It starts with a line break, so a blank line
// parts it from the last saved log line.
const std::string kCapNotice =
    "\n[log] this session's log reached its size cap (DFMNW_LOG_MAX_KB): later output is not "
    "saved here; crash and hang reports still get the last lines\n";

// Check this before calling substr(kStampLength): on a line shorter than ten characters that
// substr throws.
bool IsStamped(const std::string& line) {
  return std::regex_search(line, std::regex("^" + kStamp));
}

void Touch(const std::filesystem::path& path) { std::ofstream(path) << "old\n"; }

// The single new log of a run: the .log files that were not there before.
std::vector<std::string> NewLogs(const TempFolder& folder, const std::set<std::string>& before) {
  std::vector<std::string> found;
  for (const std::string& name : FileNames(folder.Logs())) {
    // The length check leaves out a name that is just ".log". Folders with such names count as
    // logs here unless they are listed in before.
    if (name.size() > 4 && name.substr(name.size() - 4) == ".log" && !before.count(name)) {
      found.push_back(name);
    }
  }
  return found;
}

// Takes the text after the first "key=" up to the end of that line. A key that isn't there gives
// "<missing>", so it can't pass for an empty value. A value of several lines, such as recent2, has
// to be cut out by hand.
std::string Value(const std::string& side, const std::string& key) {
  std::size_t at = side.find(key + "=");
  if (at == std::string::npos) return "<missing>";
  at += key.size() + 1;
  return side.substr(at, side.find('\n', at) - at);
}

using test_support::LocalStamp;

// The time limit of the runs whose session names the test must foresee.
constexpr std::chrono::seconds kChildSeconds{120};

TEST(SessionLog, StampsEachLineInTheFileAndCopiesItUnstampedToTheConsole) {
  TempFolder folder;
  const auto run = RunHelper(folder, "lines");
  ASSERT_TRUE(run.finished);
  ASSERT_EQ(run.exit_code, 0) << run.console;

  const std::string session = Value(run.side, "session");
  EXPECT_TRUE(std::regex_match(session, std::regex(R"(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d)")))
      << session;
  const auto logs = NewLogs(folder, {});
  ASSERT_EQ(logs, std::vector<std::string>{session + ".log"});

  const auto lines = Lines(ReadFile(folder.Logs() / logs[0]));
  // The [build] line, the [log] line, three messages, the direct bytes and the last message.
  // Stopping on another count keeps the indexing below in range.
  ASSERT_EQ(lines.size(), 7u) << ReadFile(folder.Logs() / logs[0]);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(kStamp + R"(\[build\] Vantrel .+)")));
  EXPECT_TRUE(std::regex_match(
      lines[1], std::regex(kStamp + R"(\[log\] session )" + session + R"( \(pid \d+\): .*)" +
                           session + R"(\.log)")))
      << lines[1];
  // The helper writes "partial" and " rest" separately with drains in between; they must still end
  // up as one line with one stamp.
  const std::vector<std::string> messages = {"[test] first", "[test] second",
                                             "[test] partial rest"};
  for (std::size_t i = 0; i < messages.size(); ++i) {
    ASSERT_TRUE(IsStamped(lines[2 + i])) << lines[2 + i];
    EXPECT_EQ(lines[2 + i].substr(kStampLength), messages[i]);
  }
  // A direct write bypasses the stamps (and the ring); the line after it is stamped again.
  EXPECT_EQ(lines[5], "direct bytes");
  EXPECT_EQ(lines[6].substr(kStampLength), "[test] last");

  EXPECT_NE(run.console.find("[build] Vantrel "), std::string::npos);
  EXPECT_NE(run.console.find("[test] first\n[test] second\n[test] partial rest\ndirect bytes\n"
                             "[test] last\n"),
            std::string::npos)
      << run.console;
  // A stamp ends in "] ", so this text would appear if a stamp stood before a message.
  EXPECT_EQ(run.console.find("] [test]"), std::string::npos) << "console lines are unstamped";

  EXPECT_EQ(Value(run.side, "thread"), "main (window)");
  EXPECT_EQ(Value(run.side, "pump_registered"), "1");
  // 8 is the length of "recent2=". The value has two lines and Value would stop after the first,
  // so it is cut where the next key starts.
  const std::string recent = run.side.substr(run.side.find("recent2=") + 8);
  const auto recent_lines = Lines(recent.substr(0, recent.find("sigpipe_ignored=")));
  ASSERT_EQ(recent_lines.size(), 2u) << recent;
  EXPECT_EQ(recent_lines[0].substr(kStampLength), "[test] partial rest");
  EXPECT_EQ(recent_lines[1].substr(kStampLength), "[test] last");
  EXPECT_EQ(Value(run.side, "sigpipe_ignored"), "1");
}

TEST(SessionLog, KeepsTheFourNewestOlderLogsAlsoWhenRunsShareASecond) {
  TempFolder folder;
  std::filesystem::create_directories(folder.Logs());
  // Three runs in one second: as text "-2" and "-3" sort before the first run's name.
  const std::vector<std::string> older = {
      "2020-05-01_10-00-00.log",   "2020-05-01_10-00-00-2.log", "2020-05-01_10-00-00-3.log",
      "2020-05-01_10-00-01.log",   "2020-05-02_09-00-00.log",   "2020-05-03_08-00-00.log"};
  for (const std::string& name : older) Touch(folder.Logs() / name);
  // This file and the folder below are dated before the rest, so they would go first if a dot file
  // or a folder counted as a session log.
  Touch(folder.Logs() / ".1999-01-01_00-00-00.log");
  Touch(folder.Logs() / "notes.txt");
  std::filesystem::create_directory(folder.Logs() / "1999-01-01_00-00-00.log");

  const auto run = RunHelper(folder, "lines");
  ASSERT_TRUE(run.finished);
  ASSERT_EQ(run.exit_code, 0) << run.console;

  // Six older logs and the run's own make seven, and five stay. The two that go are the first run
  // of 10-00-00 and its "-2"; text order would have removed "-2" and "-3" and kept the first run.
  std::set<std::string> expected = {
      ".1999-01-01_00-00-00.log", "1999-01-01_00-00-00.log",   "notes.txt",
      "2020-05-01_10-00-00-3.log", "2020-05-01_10-00-01.log", "2020-05-02_09-00-00.log",
      "2020-05-03_08-00-00.log",  Value(run.side, "session") + ".log"};
  const auto names = FileNames(folder.Logs());
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
}

// Every second a child run may take its session name in: from now until its time limit has
// passed (with room for making these names first), so however late a loaded machine starts
// the child, its second is among them.
std::vector<std::string> SecondsOfAChildRun() {
  const time_t now = time(nullptr);
  std::vector<std::string> stamps;
  for (long s = 0; s <= kChildSeconds.count() + 30; ++s) stamps.push_back(LocalStamp(now + s));
  return stamps;
}

TEST(SessionLog, ASecondRunInTheSameSecondTakesTheNameWithDashTwo) {
  TempFolder folder;
  std::filesystem::create_directories(folder.Logs());
  // Earlier runs "in the same second" for each second the child may start in: their logs
  // for the first seconds, and folders of those names beyond (pruning leaves folders alone,
  // and logs dated after this run's would make it prune this run's own).
  std::set<std::string> taken;
  for (const std::string& stamp : SecondsOfAChildRun()) {
    // Four logs and the child's own make the five that pruning keeps, so none of them is removed.
    if (taken.size() < 4) {
      Touch(folder.Logs() / (stamp + ".log"));
    } else {
      std::filesystem::create_directory(folder.Logs() / (stamp + ".log"));
    }
    taken.insert(stamp);
  }
  // The limit has to be the one SecondsOfAChildRun counts with: under a longer one the child could
  // start in a second whose name isn't taken.
  const auto run = RunHelper(folder, "lines", {}, kChildSeconds);
  ASSERT_TRUE(run.finished);
  ASSERT_EQ(run.exit_code, 0) << run.console;
  const std::string session = Value(run.side, "session");
  // A stamp such as "2026-03-04_05-06-07" has 19 characters, and the run's number follows it. A
  // name outside the prepared seconds stops the test here, before the check for "-2".
  ASSERT_TRUE(taken.count(session.substr(0, 19))) << session;
  EXPECT_EQ(session.substr(19), "-2");
  std::set<std::string> before;
  for (const std::string& name : taken) before.insert(name + ".log");
  EXPECT_EQ(NewLogs(folder, before), std::vector<std::string>{session + ".log"});
  EXPECT_NE(run.console.find("[log] session " + session + " "), std::string::npos);
}

TEST(SessionLog, WithAllNineNamesTakenItRunsWithoutAFileButWithThePipeAndTheRing) {
  TempFolder folder;
  std::filesystem::create_directories(folder.Logs());
  // Folders under every name of each second the child may start in: pruning leaves
  // folders alone, so no name comes free.
  std::set<std::string> stamps;
  for (const std::string& stamp : SecondsOfAChildRun()) {
    stamps.insert(stamp);
    // Run 1 has the plain name and runs 2 to 9 a number, so nine folders for each stamp leave the
    // child no name to take.
    for (int i = 1; i <= 9; ++i) {
      std::filesystem::create_directory(
          folder.Logs() / (i == 1 ? stamp + ".log" : stamp + "-" + std::to_string(i) + ".log"));
    }
  }
  const auto run = RunHelper(folder, "lines", {}, kChildSeconds);
  ASSERT_TRUE(run.finished);
  ASSERT_EQ(run.exit_code, 0) << run.console;
  const std::string session = Value(run.side, "session");
  // Without a file the session still has a name, the plain stamp.
  ASSERT_TRUE(stamps.count(session)) << session;

  EXPECT_NE(run.console.find("[log] can't create a session log in " + folder.Logs().string() +
                             ": File exists\n"),
            std::string::npos)
      << run.console;
  EXPECT_EQ(run.console.find("[log] session "), std::string::npos) << run.console;
  // The entries made above are folders, so a regular file here could only come from the child.
  for (const auto& entry : std::filesystem::directory_iterator(folder.Logs())) {
    EXPECT_TRUE(entry.is_directory()) << entry.path();
  }
  // Standard error still goes through the pump: the console copy and the ring.
  EXPECT_NE(run.console.find("[test] first\n[test] second\n"), std::string::npos);
  const std::string recent = run.side.substr(run.side.find("recent2=") + 8);
  const auto recent_lines = Lines(recent.substr(0, recent.find("sigpipe_ignored=")));
  ASSERT_EQ(recent_lines.size(), 2u) << recent;
  EXPECT_TRUE(IsStamped(recent_lines[1])) << recent_lines[1];
  EXPECT_EQ(recent_lines[1].substr(kStampLength), "[test] last");
}

TEST(SessionLog, LinesFromManyThreadsArriveWholeAndNoneIsLost) {
  TempFolder folder;
  // About 50 MB: above the default cap, which is not what this test is about.
  const auto run = RunHelper(folder, "many", {"DFMNW_LOG_MAX_KB=1048576"});
  ASSERT_TRUE(run.finished);
  ASSERT_EQ(run.exit_code, 0);
  const auto logs = NewLogs(folder, {});
  ASSERT_EQ(logs.size(), 1u);
  const std::string text = ReadFile(folder.Logs() / logs[0]);

  // The line numbers seen for each thread; inserting one a second time shows a line that was saved
  // twice. Whole lines, no repeats and 1,500 numbers from each of the 16 threads together mean
  // that none was lost.
  std::map<int, std::set<int>> seen;
  int bad = 0;
  for (const std::string& stamped : Lines(text)) {
    if (!IsStamped(stamped)) {
      ++bad;
      continue;
    }
    const std::string line = stamped.substr(kStampLength);
    int thread = -1, index = -1;
    if (std::sscanf(line.c_str(), "[t%d] %d ", &thread, &index) != 2) continue;  // [build], [log]
    // The line is built again from the two numbers it names and compared in full, so a missing
    // piece or bytes from another writer show up.
    if (line + "\n" != testlines::Line(thread, index)) {
      ++bad;
      continue;
    }
    EXPECT_TRUE(seen[thread].insert(index).second) << "twice: " << thread << " " << index;
  }
  EXPECT_EQ(bad, 0);
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(testlines::kThreads));
  for (const auto& [thread, indices] : seen) {
    EXPECT_EQ(indices.size(), static_cast<std::size_t>(testlines::kLinesPerThread))
        << "thread " << thread;
  }
}

TEST(SessionLog, WritersFinishAndTheConsoleGetsOutputAfterThePumpEnds) {
  TempFolder folder;
  // The helper breaks the pump's descriptor from another thread on purpose; under
  // ThreadSanitizer that deliberate race is not a finding.
  const auto suppressions = folder.path / "tsan-suppressions.txt";
  std::ofstream(suppressions) << "race:Broken\n";
  const char* tsan = std::getenv("TSAN_OPTIONS");
  // RunHelper drops the inherited TSAN_OPTIONS in favour of this entry, so the old value is
  // carried over in front of the added suppressions.
  const auto run = RunHelper(folder, "broken",
                             {std::string("TSAN_OPTIONS=") + (tsan ? tsan : "") +
                              " suppressions=" + suppressions.string()});
  ASSERT_TRUE(run.finished) << "writers blocked on a pipe nobody reads";
  EXPECT_EQ(run.exit_code, 0);
  // If the helper can't find the pipe's read end it writes another text here and exits with 5: the
  // pump was then not broken and the run shows nothing.
  EXPECT_EQ(run.side, "writers finished\n");
  EXPECT_NE(run.console.find("[test] after the break\n"), std::string::npos);
  const auto logs = NewLogs(folder, {});
  ASSERT_EQ(logs.size(), 1u);
  const std::string text = ReadFile(folder.Logs() / logs[0]);
  EXPECT_NE(text.find("[test] before the break\n"), std::string::npos);
  EXPECT_NE(text.find("[log] the log pump stopped ("), std::string::npos) << text;
  // Once the pump has stopped, standard error is the console again, so this line is found there
  // and not in the file.
  EXPECT_EQ(text.find("[test] after the break"), std::string::npos);
}

TEST(SessionLog, SizeCapEndsTheFileOnAWholeLineAndANotice) {
  TempFolder folder;
  // A cap of 1,024 bytes against 200 lines of 44 bytes each with stamp and line end, 8,800 in all,
  // so the cap is reached early in the run.
  const auto run = RunHelper(folder, "capped", {"DFMNW_LOG_MAX_KB=1"});
  ASSERT_TRUE(run.finished);
  ASSERT_EQ(run.exit_code, 0);
  const auto logs = NewLogs(folder, {});
  ASSERT_EQ(logs.size(), 1u);
  const std::string text = ReadFile(folder.Logs() / logs[0]);
  ASSERT_GE(text.size(), kCapNotice.size());
  // The notice isn't counted in the cap: the file may pass 1,024 bytes by the length of the notice
  // and no more.
  EXPECT_LE(text.size(), 1024 + kCapNotice.size());
  ASSERT_EQ(text.substr(text.size() - kCapNotice.size()), kCapNotice);
  const std::string kept = text.substr(0, text.size() - kCapNotice.size());
  ASSERT_FALSE(kept.empty());
  // The line that would cross the cap is left out whole, not cut, so the text before the notice
  // ends with a line break.
  EXPECT_EQ(kept.back(), '\n');
  for (const std::string& line : Lines(kept)) EXPECT_TRUE(IsStamped(line)) << line;

  // The console and the ring go on after the cap.
  EXPECT_NE(run.console.find("[test] capped line 199 of the log\n"), std::string::npos);
  EXPECT_EQ(Value(run.side, "reached_cap"), "1");
  const std::string recent = Value(run.side, "recent1");
  ASSERT_TRUE(IsStamped(recent));
  EXPECT_EQ(recent.substr(kStampLength), "[test] capped line 199 of the log");
}

// The same 200 lines overran a cap of 1 KiB in the test before, so finding the last one in the
// file shows that a larger cap was in force. The empty value is a variable that is set but holds
// no text.
TEST(SessionLog, CapValuesThatAreNotAboveZeroKeepTheDefault) {
  for (const char* value : {"0", "-3", "abc", ""}) {
    SCOPED_TRACE(value);
    TempFolder folder;
    const auto run = RunHelper(folder, "capped", {std::string("DFMNW_LOG_MAX_KB=") + value});
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exit_code, 0);
    const auto logs = NewLogs(folder, {});
    ASSERT_EQ(logs.size(), 1u);
    const std::string text = ReadFile(folder.Logs() / logs[0]);
    EXPECT_NE(text.find("[test] capped line 199 of the log\n"), std::string::npos);
    EXPECT_EQ(text.find("size cap"), std::string::npos);
    EXPECT_EQ(Value(run.side, "reached_cap"), "0");
  }
}

// What the "ring" scenario hands back: the recent lines as one text, the last three of them, and
// the same lines as written straight to a descriptor.
struct RingRun {
  std::string all, last3, written;
};

RingRun RunRing(int lines) {
  TempFolder folder;
  const auto run = RunHelper(folder, "ring", {"RING_LINES=" + std::to_string(lines)});
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and so needs a
  // function that returns void.
  EXPECT_TRUE(run.finished);
  EXPECT_EQ(run.exit_code, 0);
  RingRun ring;
  std::size_t at = 0;
  // Reads one piece with its size in front and moves the position past it. The texts contain line
  // breaks themselves, hence the sizes: from "3\nab\n" it reads 3, takes "ab\n" and leaves the
  // position at 5.
  auto take = [&](std::string& out) {
    std::size_t end = run.side.find('\n', at);
    std::size_t size = std::stoul(run.side.substr(at, end - at));
    out = run.side.substr(end + 1, size);
    at = end + 1 + size;
  };
  take(ring.all);
  take(ring.last3);
  // The rest has no size in front. The helper's last call goes to descriptor -1 and must add
  // nothing here.
  ring.written = run.side.substr(at);
  return ring;
}

// A ring line takes 34 bytes with its stamp and line end, so 100 of them are 3,400 bytes and the
// lines from the start are still there.
TEST(SessionLog, RecentLinesBeforeTheRingWrapsStartAtTheFirstByte) {
  const RingRun ring = RunRing(100);
  const auto lines = Lines(ring.all);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(kStamp + R"(\[build\] Vantrel .+)")));
  EXPECT_EQ(lines.back().substr(kStampLength), "[test] ring line 000099");
  const auto last3 = Lines(ring.last3);
  ASSERT_EQ(last3.size(), 3u);
  EXPECT_EQ(last3[0].substr(kStampLength), "[test] ring line 000097");
  EXPECT_EQ(ring.written, ring.all);
}

TEST(SessionLog, RecentLinesAfterTheRingWrapsSkipTheOldestAndStartOnALine) {
  const RingRun ring = RunRing(5000);
  // 5,000 lines of 34 bytes are 170,000, far past the 65,536 of the ring. After a wrap at most
  // 65,536 - 4,096 = 61,440 bytes come back, and the lower bound allows a little under three lines
  // less.
  EXPECT_LE(ring.all.size(), 65536u - 4096u);
  EXPECT_GT(ring.all.size(), 65536u - 4096u - 100u);
  const auto lines = Lines(ring.all);
  ASSERT_FALSE(lines.empty());
  // The whole line has to match, the first one included, so a text that began in the middle of a
  // line would fail here.
  for (const std::string& line : lines) {
    ASSERT_TRUE(std::regex_match(line, std::regex(kStamp + R"(\[test\] ring line \d{6})")))
        << line;
  }
  EXPECT_EQ(lines.back().substr(kStampLength), "[test] ring line 004999");
  EXPECT_EQ(Lines(ring.last3).size(), 3u);
  EXPECT_EQ(ring.written, ring.all);
}

TEST(SessionLog, SwitchedOffItWritesNoLogAndChangesNothingElse) {
  TempFolder folder;
  const auto run = RunHelper(folder, "off", {"DFMNW_SESSION_LOG=0"});
  ASSERT_TRUE(run.finished);
  ASSERT_EQ(run.exit_code, 0);
  // Switched off, the run doesn't even make the data folder, though the helper still calls
  // PruneSessionLogs.
  EXPECT_FALSE(std::filesystem::exists(folder.path / "data"));
  EXPECT_TRUE(std::regex_search(run.console,
                                std::regex(R"(^\[build\] Vantrel .+\n\[log\] no session log )"
                                           R"(\(DFMNW_SESSION_LOG=0\)\n)")))
      << run.console;
  EXPECT_NE(run.console.find("[test] still on the console\n"), std::string::npos);
  EXPECT_EQ(Value(run.side, "same_stderr"), "1");
  EXPECT_EQ(Value(run.side, "sigpipe_default"), "1");
  // The helper writes "|" after the recent lines, so a value of just "|" means there were none.
  EXPECT_EQ(Value(run.side, "recent"), "|");
  EXPECT_TRUE(std::regex_match(Value(run.side, "session"),
                               std::regex(R"(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d)")));
}

TEST(SessionLog, WithoutDescriptorsForThePipeStandardErrorStaysTheConsole) {
  TempFolder folder;
  const auto run = RunHelper(folder, "nofds");
  ASSERT_TRUE(run.finished);
  ASSERT_EQ(run.exit_code, 0) << run.console;
  EXPECT_TRUE(std::regex_search(run.console, std::regex(R"(^\[build\] Vantrel .+\n)"
                                                       R"(\[log\] pipe: Too many open files )"
                                                       R"(\(no session log\)\n)")))
      << run.console;
  EXPECT_NE(run.console.find("[test] still on the console\n"), std::string::npos);
  EXPECT_EQ(Value(run.side, "same_stderr"), "1");
  // The file made before the pipe failed is closed and stays empty.
  const auto logs = NewLogs(folder, {});
  ASSERT_EQ(logs.size(), 1u);
  // The [build] line went to the console and not into this file, since standard error was not
  // redirected.
  EXPECT_EQ(std::filesystem::file_size(folder.Logs() / logs[0]), 0u);
}

}  // namespace
