/*
 * Writes texts to settings.toml in a temporary folder, loads them, and checks the log lines, the
 * values and the notice text that follow. Most tests go through LoadLines, which writes the file,
 * captures stderr around Load() and replaces the path with a marker, so that expected lines can be
 * plain literals. The settings functions share one state between calls, so loops over cases call
 * ResetForTesting() before each load. A load can accept the file and complain about single keys,
 * refuse it for its size or type, or fail to parse it and put a copy aside; some tests go on to
 * save, to check what then happens to the player's text.
 */
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_fixture.h"
#include "settings/load.h"
#include "settings/save.h"
#include "settings/store.h"

namespace {
namespace fs = std::filesystem;
using settings_test::Lines;
using settings_test::ReadBytes;
using settings_test::ReplaceAll;
using settings_test::WriteBytes;

class SettingsLoadTest : public settings_test::SettingsFileTest {
 protected:
  // Loads a text from settings.toml; returns the log lines with the path written as {path}.
  std::vector<std::string> LoadLines(const std::string& text, bool* ok = nullptr) {
    // The write comes before the capture and replaces the whole file, so the returned lines are
    // those of this one load.
    WriteBytes(path_, text);
    testing::internal::CaptureStderr();
    const bool loaded = settings::Load();
    if (ok != nullptr) *ok = loaded;
    // The temporary folder has another name in each run, so a full path could not stand in a table
    // of expected lines.
    return Lines(ReplaceAll(testing::internal::GetCapturedStderr(), path_.string(), "{path}"));
  }
};

// A value is a number whatever the kind of setting: a switch is 0 or 1, a choice such as
// frame_rate "60" is 60, and a key name is its code, so "Left_Shift" is expected as 225.
struct Expect {
  settings::Id id;
  double value;
};

// The lines are compared whole and in order. Complaints come sorted by key, not in file order: a
// text with vsync, sharpening and hdr, in that order, is reported as hdr, sharpening, vsync.
struct LoadCase {
  const char* text;
  std::vector<std::string> lines;
  std::vector<Expect> values;
};

TEST_F(SettingsLoadTest, FilesGiveTheirLinesAndValues) {
  // A value that is adjusted still counts as one from the file, and an ignored one doesn't:
  // brightness 9 becomes 5 and gives "1 value", frame_rate "fast" leaves 60 and gives "0 values".
  // Some adjustments give no line of their own: anisotropic_filtering 3 becomes 2, steering_range
  // 400 becomes 360 and stick_deadzone 0.123456 becomes 0.1235.
  const std::vector<LoadCase> cases = {
      {"[video]\nbrightness = 9\n",
       {"[settings] settings.toml: video.brightness = 9: out of range (-5 to 5); using 5",
        "[settings] {path}: 1 value from the file"},
       {{8, 5}}},
      {"[audio]\nmaster_volume = 42.5\n",
       {"[settings] settings.toml: audio.master_volume = 42.5: rounded to 43",
        "[settings] {path}: 1 value from the file"},
       {{22, 43}}},
      {"[video]\nframe_rate = \"fast\"\n",
       {"[settings] settings.toml: video.frame_rate = \"fast\": not one of \"auto\", \"60\", "
        "\"30\"; ignored",
        "[settings] {path}: 0 values from the file"},
       {{2, 60}}},
      {"[video]\nframe_rate = 30\n",
       {"[settings] settings.toml: video.frame_rate = 30: not one of \"auto\", \"60\", \"30\"; "
        "ignored",
        "[settings] {path}: 0 values from the file"},
       {{2, 60}}},
      {"[video]\nwindow_width = 20000\nvsync = 1\nanisotropic_filtering = 3\n",
       {"[settings] settings.toml: video.window_width = 20000: out of range (320 to 16384); "
        "using 16384",
        "[settings] {path}: 3 values from the file"},
       {{20, 16384}, {1, 1}, {16, 2}}},
      {"[video]\nvsync = \"off\"\nanisotropic_filtering = 0\n",
       {"[settings] {path}: 2 values from the file"},
       {{1, 0}, {16, 1}}},
      {"[video]\nvsync = [1]\nsharpening = inf\nhdr = 1979-05-27\n",
       {"[settings] settings.toml: video.hdr = (a date or time): not true or false; ignored",
        "[settings] settings.toml: video.sharpening = inf: not a number from 0 to 1; ignored",
        "[settings] settings.toml: video.vsync = (an array): not true or false; ignored",
        "[settings] {path}: 0 values from the file"},
       {{1, 1}, {15, 0.3}}},
      {"[input]\nstick_deadzone = 0.123456\n[wheel]\nsteering_range = 400\n",
       {"[settings] {path}: 2 values from the file"},
       {{25, 0.1235}, {29, 360}}},
      {"[keys]\nright_trigger = \"Left_Shift\"\nleft_trigger = 26\n",
       {"[settings] settings.toml: keys.left_trigger = 26: not a key name such as \"w\", "
        "\"left_shift\" or \"keypad_1\", or \"none\" (user/key_names lists them); ignored",
        "[settings] {path}: 1 value from the file"},
       {{60, 225}, {62, 22}}},
      {"stray = 1\n[video]\nvsinc = true\n[other]\nx = 1\n[app]\nfoo = 1\n",
       {"[settings] settings.toml: unknown key app.foo; ignored",
        "[settings] settings.toml: unknown key other.x; ignored",
        "[settings] settings.toml: stray outside a table; ignored",
        "[settings] settings.toml: unknown key video.vsinc; ignored",
        "[settings] {path}: 0 values from the file"},
       {}},
      {"[app]\nrefresh_notices = [60, 120]\nxbox_usb_rumble_note = 1\nlast_version = 5\n",
       {"[settings] settings.toml: app.last_version = 5 isn't a version; ignored",
        "[settings] settings.toml: app.refresh_notices = (an array) isn't a list of rates; "
        "ignored",
        "[settings] settings.toml: app.xbox_usb_rumble_note = 1 isn't true or false; ignored",
        "[settings] {path}: 0 values from the file"},
       {}},
      {"", {"[settings] {path}: 0 values from the file"}, {{1, 1}, {20, 1280}}},
      {"[video]\ncooler_colors = true\n", {"[settings] {path}: 1 value from the file"}, {{10, 0}}},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Without the reset a case would see values from the one before. Window width is a restart
    // setting that a second load doesn't change, so the 16384 of an earlier case would still be
    // there when the empty file expects 1280.
    settings::ResetForTesting();
    bool ok = false;
    EXPECT_EQ(LoadLines(c.text, &ok), c.lines);
    EXPECT_TRUE(ok);
    for (const Expect& e : c.values) {
      EXPECT_EQ(settings::GetValue(e.id), e.value) << settings::Get(e.id).key;
    }
    // Complaints about single keys go to the log only; the notice text stays empty and the load
    // counts as a success.
    EXPECT_EQ(settings::LoadErrorText(), "");
  }
}

TEST_F(SettingsLoadTest, AppRecords) {
  // Entries of the list that can't be used are dropped without a log line: "abc" isn't a number,
  // the second 120 is a duplicate, and 0 and 1000 aren't accepted. The [app] keys are not
  // settings, so the count stays at 0 values.
  EXPECT_EQ(LoadLines("[app]\nrefresh_notices = \"60, 120,abc,120,0,1000\"\n"
                      "xbox_usb_rumble_note = true\nlast_version = \"0.1.3\"\n"),
            (std::vector<std::string>{"[settings] {path}: 0 values from the file"}));
  EXPECT_TRUE(settings::RefreshNoticeRecorded(60));
  EXPECT_TRUE(settings::RefreshNoticeRecorded(120));
  EXPECT_FALSE(settings::RefreshNoticeRecorded(0));
  EXPECT_FALSE(settings::RefreshNoticeRecorded(1000));
  EXPECT_TRUE(settings::RumbleNoteClosed());
  EXPECT_EQ(settings::LastVersion(), "0.1.3");
  // The state is 1 here, with a version read from the file. It is also 1 when something unreadable
  // stands in the file's place, and 0 when there is no file, as the tests below check.
  EXPECT_EQ(settings::VersionState(), 1);
  // Only 60 and 120 are written back, in file order.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(settings::Save());
  testing::internal::GetCapturedStderr();
  EXPECT_NE(ReadBytes(path_).find("refresh_notices = \"60,120\"\n"), std::string::npos);
}

TEST_F(SettingsLoadTest, MissingFile) {
  testing::internal::CaptureStderr();
  // A missing file is an ordinary first start, not a failure: the load returns true and vsync has
  // its default of 1.
  EXPECT_TRUE(settings::Load());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[settings] no " + path_.string() + " yet: defaults\n");
  EXPECT_EQ(settings::VersionState(), 0);
  EXPECT_EQ(settings::GetValue(1), 1);
}

TEST_F(SettingsLoadTest, SizeLimitAndTheRefusedFileSurvivesTheNextSave) {
  // The head ends with "#", so all the filler after it is one long comment and the text stays
  // valid TOML whatever its length.
  const std::string head = "[video]\nvsync = false\n#";
  // The head is 23 bytes and the newline 1, which leaves 1048552 filler bytes for a total of
  // exactly 1048576. That size still loads, so the limit is inclusive.
  std::string exact = head + std::string(1048576 - head.size() - 1, 'x') + "\n";
  ASSERT_EQ(exact.size(), 1048576u);
  bool ok = false;
  EXPECT_EQ(LoadLines(exact, &ok),
            (std::vector<std::string>{"[settings] {path}: 1 value from the file"}));
  EXPECT_TRUE(ok);
  EXPECT_EQ(settings::GetValue(1), 0);

  settings::ResetForTesting();
  // One byte more, 1048577, is refused. In whole kilobytes that is still 1024, which is why the
  // message gives the same number as the limit.
  const std::string over = exact + "#";
  EXPECT_EQ(LoadLines(over, &ok),
            (std::vector<std::string>{"[settings] can't read {path}: it's 1024 KB, too big for a "
                                      "settings file; defaults"}));
  EXPECT_FALSE(ok);
  // The vsync = false in the refused file must not come through, so the value is the default
  // again.
  EXPECT_EQ(settings::GetValue(1), 1);
  EXPECT_EQ(settings::LoadErrorText(),
            "Couldn't read " + path_.string() +
                ": it's 1024 KB, too big for a settings file. The settings are at their defaults.");
  // The version record never writes over a file that didn't load.
  testing::internal::CaptureStderr();
  // Recording a version rewrites the file's text around a new [app] table, so it has to refuse
  // here and leave the bytes as they were.
  EXPECT_FALSE(settings::RecordVersion("0.1.0"));
  EXPECT_EQ(ReadBytes(path_), over);
  // The next save moves the player's file aside before it writes the new one.
  EXPECT_TRUE(settings::Save());
  const auto lines = Lines(testing::internal::GetCapturedStderr());
  // The copy aside holds the refused text byte for byte, while the file itself now starts with the
  // header of a fresh save.
  EXPECT_EQ(ReadBytes(path_.string() + ".bad"), over);
  EXPECT_EQ(ReadBytes(path_).rfind("# Vantrel settings, written", 0), 0u);
  // Three lines are expected, from the refused record, the move aside and the save. The assertion
  // stops the test before the indexing below if there are fewer.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[settings] the version isn't recorded: settings.toml didn't load");
  EXPECT_EQ(lines[1], "[settings] kept " + path_.string() + " as " + path_.string() +
                          ".bad: it couldn't be read, and saving replaces it");
  EXPECT_EQ(lines[2], "[settings] saved " + path_.string());
  // Only once: a later save writes over its own file.
  const std::string bad_before = ReadBytes(path_.string() + ".bad");
  // If this save also moved the file aside, the fresh settings would replace the player's text at
  // the ".bad" name and that text would be lost.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(settings::Save());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(ReadBytes(path_.string() + ".bad"), bad_before);
}

TEST_F(SettingsLoadTest, AFolderInThePlaceOfTheFile) {
  fs::create_directory(path_);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(settings::Load());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[settings] can't read " + path_.string() + ": it's a folder; defaults\n");
  // Nothing could be read, yet the state is not the 0 of a missing file, since something does
  // stand at the path.
  EXPECT_EQ(settings::VersionState(), 1);
}

// A named pipe is refused at once (opened without blocking), not read.
TEST_F(SettingsLoadTest, ANamedPipeInThePlaceOfTheFile) {
  // Nobody opens the pipe for writing, so a blocking open for reading would wait without end and
  // the test would hang instead of failing.
  ASSERT_EQ(mkfifo(path_.c_str(), 0644), 0);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(settings::Load());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[settings] can't read " + path_.string() + ": it isn't a regular file; defaults\n");
  EXPECT_EQ(settings::LoadErrorText(), "Couldn't read " + path_.string() +
                                           ": it isn't a regular file. The settings are at "
                                           "their defaults.");
}

// Whatever stands at the ".bad" name is replaced by the copy; a link there is removed, never
// written through.
TEST_F(SettingsLoadTest, FileThatDoesNotParseIsKeptAsBad) {
  const std::string text = "[video]\nvsync = false\nbrightness = = 3\n";
  const fs::path bad = path_.string() + ".bad";
  const fs::path other = folder_ / "other.txt";
  const fs::path dangling = folder_ / "made-by-the-copy.txt";
  // Each case prepares what stands at the ".bad" name before the load. The functions are plain
  // pointers, so the lambdas can't capture and get the three paths as arguments.
  struct AtBad {
    const char* name;
    void (*make)(const fs::path& bad, const fs::path& other, const fs::path& dangling);
  };
  const std::vector<AtBad> cases = {
      {"nothing", [](const fs::path&, const fs::path&, const fs::path&) {}},
      {"an older copy",
       [](const fs::path& b, const fs::path&, const fs::path&) { WriteBytes(b, "an older copy"); }},
      {"a link to another file",
       [](const fs::path& b, const fs::path& o, const fs::path&) { fs::create_symlink(o, b); }},
      {"a link to no file",
       [](const fs::path& b, const fs::path&, const fs::path& d) { fs::create_symlink(d, b); }},
  };
  for (const AtBad& c : cases) {
    SCOPED_TRACE(c.name);
    settings::ResetForTesting();
    std::error_code ignored;
    // Each case leaves a copy at this name, and create_symlink throws if the name is taken.
    // Removing a link removes the link itself, not the file it names.
    fs::remove(bad, ignored);
    fs::remove(dangling, ignored);
    WriteBytes(other, "the player's other file");
    c.make(bad, other, dangling);
    // Starts as the opposite of the expected result, so the check below passes only if the load
    // really returned false.
    bool ok = true;
    const auto lines = LoadLines(text, &ok);
    EXPECT_FALSE(ok);
    // A copy written through a link would leave the link in place and change other.txt, or create
    // the file that the dangling link names. This check and the ones on those two files cover each
    // of these outcomes.
    EXPECT_FALSE(fs::is_symlink(bad));
    EXPECT_EQ(ReadBytes(bad), text);
    EXPECT_EQ(ReadBytes(other), "the player's other file");
    EXPECT_FALSE(fs::exists(dangling));
    EXPECT_EQ(ReadBytes(path_), text);  // left in place
    EXPECT_EQ(settings::GetValue(1), 1);
    ASSERT_EQ(lines.size(), 1u);
    // The parser's own wording and the exact column are left open; the start, the line number and
    // the ending are fixed.
    EXPECT_EQ(lines[0].rfind("[settings] {path} doesn't parse: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" (line 3, column "), std::string::npos) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("); defaults (kept as {path}.bad)")) << lines[0];
    const std::string notice = settings::LoadErrorText();
    EXPECT_EQ(notice.rfind(path_.string() + " has a mistake at line 3, column ", 0), 0u) << notice;
    EXPECT_TRUE(notice.ends_with(". The settings are at their defaults; the file was kept as " +
                                 path_.string() + ".bad."))
        << notice;
  }
}

// Without a copy aside the file holds the player's only copy of their edits: changes apply
// for the run, but nothing is saved over it.
TEST_F(SettingsLoadTest, BadCopyThatFailsKeepsTheFile) {
  // A folder at the name of the copy makes the copy fail, which is the one way here to get a file
  // that neither loads nor is kept aside.
  fs::create_directory(path_.string() + ".bad");
  const std::string text = "[video\nvsync = false\n# the player's own notes\n";
  bool ok = true;
  const auto lines = LoadLines(text, &ok);
  EXPECT_FALSE(ok);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("; defaults (kept as nothing: the copy failed; the file is left "
                                 "as it is and not saved over)"))
      << lines[0];
  const std::string notice = settings::LoadErrorText();
  EXPECT_TRUE(notice.ends_with(". The settings are at their defaults; the file couldn't be copied "
                               "aside, so it stays as it is and changes won't be saved over it."))
      << notice;
  // The refusal concerns the file only: a change is still applied and read back in this run.
  EXPECT_EQ(settings::Set(1, 0), settings::SetResult::Applied);
  EXPECT_EQ(settings::GetValue(1), 0);
  testing::internal::CaptureStderr();
  // Both saves and the record are refused, and each gives a log line, hence the three lines
  // counted below. Saving a second time shows that the first refusal doesn't lift the block.
  EXPECT_FALSE(settings::Save());
  EXPECT_FALSE(settings::Save());
  EXPECT_FALSE(settings::RecordVersion("0.1.0"));
  const auto save_lines = Lines(testing::internal::GetCapturedStderr());
  EXPECT_EQ(ReadBytes(path_), text);
  EXPECT_TRUE(fs::is_directory(path_.string() + ".bad"));
  // The change has not reached the disk, so it must still count as unsaved. The notice from the
  // load also stays, since it still describes the file.
  EXPECT_TRUE(settings::HasUnsavedChanges());
  EXPECT_EQ(settings::LoadErrorText(), notice);
  ASSERT_EQ(save_lines.size(), 3u);
  EXPECT_EQ(save_lines[0], "[settings] not saved: " + path_.string() +
                               " didn't parse and couldn't be copied aside, so it stays as it is");
  EXPECT_EQ(save_lines[1], save_lines[0]);
}

// Three levels give "a.a.a", so n levels are 2n - 1 characters long. The column worked out in a
// case below depends on this. Anything below 2 gives a single "a".
std::string DottedKey(int levels) {
  std::string key = "a";
  for (int i = 1; i < levels; ++i) key += ".a";
  return key;
}

// Line and column stay 0 in the cases that are expected to parse, where they aren't read.
struct DepthCase {
  const char* name;
  std::string text;
  int line = 0;  // where the refused key or header starts
  int column = 0;
};

// A dotted key or table header deep enough to overflow the parser's stack is refused before
// it parses, down the road of a file that doesn't parse.
TEST_F(SettingsLoadTest, KeysAndHeadersDeeperThanTheBoundDontParse) {
  // Levels add up over the header, the keys of enclosing inline tables and the key itself: 200 +
  // 57 is 257, and [video], x, 100 and 155 also make 257, one past the bound of 256. In that
  // inline case the first long key starts at column 14, is 199 characters long and is followed by
  // the 5 of " = { ", so the refused key is at column 218. A header is reported at its bracket,
  // and a byte-order mark takes up no column.
  const std::vector<DepthCase> cases = {
      {"a dotted key 50,000 levels deep", DottedKey(50000) + " = 1\n", 1, 1},
      {"a table header 50,000 levels deep",
       "[video]\nvsync = false\n[" + DottedKey(50000) + "]\n", 3, 1},
      {"an array-of-tables header 50,000 levels deep", "\n[[" + DottedKey(50000) + "]]\n", 2, 1},
      {"a header after a byte-order mark", "\xEF\xBB\xBF[" + DottedKey(50000) + "]\n", 1, 1},
      {"a key one past the bound", "[video]\n  " + DottedKey(257) + " = 1\n", 2, 3},
      {"a key under a header, together past the bound",
       "[" + DottedKey(200) + "]\n" + DottedKey(57) + " = 1\n", 2, 1},
      {"a key inside inline tables, together past the bound",
       "[video]\nx = { b = 1, " + DottedKey(100) + " = { " + DottedKey(155) + " = 1 } }\n", 2,
       14 + 199 + 5},
      {"quoted parts count as parts",
       "[video]\n" + ReplaceAll(DottedKey(257), "a", "'a'") + " = 1\n", 2, 1},
  };
  for (const DepthCase& c : cases) {
    SCOPED_TRACE(c.name);
    settings::ResetForTesting();
    bool ok = true;
    const auto lines = LoadLines(c.text, &ok);
    EXPECT_FALSE(ok);
    const std::string where =
        "line " + std::to_string(c.line) + ", column " + std::to_string(c.column);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[settings] {path} doesn't parse: a key or table header more than 256 "
                         "levels deep (" + where + "); defaults (kept as {path}.bad)"}));
    // The copy is compared with the text as written, so the byte-order mark and all 50,000 levels
    // must survive it.
    EXPECT_EQ(ReadBytes(path_.string() + ".bad"), c.text);
    EXPECT_EQ(settings::LoadErrorText(),
              path_.string() + " has a mistake at " + where +
                  " (a key or table header more than 256 levels deep). The settings are at "
                  "their defaults; the file was kept as " + path_.string() + ".bad.");
    // The second case has a valid vsync = false above the deep header; it must not be applied
    // either.
    EXPECT_EQ(settings::GetValue(1), 1);
  }
}

// Dots count only where a key or a header stands: values, strings, multi-line strings and
// comments full of dots read as today, and keys at the bound still parse.
TEST_F(SettingsLoadTest, DotsOutsideKeysDontCount) {
  // 300 levels are well past the bound of 256, so a single place where these dots were counted
  // would get the file refused.
  const std::string deep = DottedKey(300);
  // At the bound means 256 in total: 255 under [video], or a header of 256 alone. The string cases
  // have escaped quotes and closing runs of four quotes, so a scan that ended a string too early
  // would take the dotted text after it for a key. A quoted key full of dots is one part.
  const std::vector<DepthCase> cases = {
      {"a key at the bound", "[video]\n" + DottedKey(255) + " = 1\nvsync = false\n"},
      {"a header at the bound", "[" + DottedKey(256) + "]\n[video]\nvsync = false\n"},
      {"comments", "# " + deep + "\n[video] # " + deep + "\nvsync = false # " + deep + "\n"},
      {"strings", "[video]\nx = \"" + deep + "\\\" " + deep + "\"\ny = '" + deep + "'\n\"" +
                      deep + "\" = 1\nvsync = false\n"},
      {"multi-line strings", "[video]\nx = \"\"\"\n" + deep + " = 1\n\\\"\"\" " + deep +
                                 "\n\"\"\"\"\ny = '''\n[" + deep + "]\n''''\nvsync = false\n"},
      {"arrays and inline tables", "[video]\nv = [\"" + deep + "\", # " + deep + "\n  '" + deep +
                                       "', { k = \"" + deep + "\" }]\nvsync = false\n"},
      {"numbers and dates",
       "[video]\nbrightness = 1.5\nx = 1979-05-27 07:32:00.999999-07:00\n"
       "y = [1.5, 2.25, 1979-05-27T07:32:00.5Z]\nvsync = false\n"},
  };
  for (const DepthCase& c : cases) {
    SCOPED_TRACE(c.name);
    settings::ResetForTesting();
    bool ok = false;
    const auto lines = LoadLines(c.text, &ok);
    EXPECT_TRUE(ok);
    // Calling back() on an empty vector is undefined, so the test has to stop here if nothing was
    // logged.
    ASSERT_FALSE(lines.empty());
    // Unknown keys such as x may give lines of their own first, so only the last line is checked.
    EXPECT_EQ(lines.back().find("doesn't parse"), std::string::npos) << lines.back();
    // vsync = false stands after the dotted text in each case, so the value 0 shows that reading
    // got past it.
    EXPECT_EQ(settings::GetValue(1), 0);
    EXPECT_FALSE(fs::exists(path_.string() + ".bad"));
  }
}

TEST_F(SettingsLoadTest, SecondLoadRefillsAndNotifiesChanges) {
  LoadLines("[video]\nbrightness = 2\nwindow_width = 1920\n");
  EXPECT_EQ(settings::GetValue(8), 2);
  EXPECT_EQ(settings::GetValue(20), 1920);
  std::vector<settings::Id> heard;
  // Added after the first load, so only changes made by the second one are heard.
  settings::AddListener([&](settings::Id id) { heard.push_back(id); });
  LoadLines("[video]\nbrightness = -1\nwindow_width = 800\nvsync = false\n");
  // Changes are announced by id, not in file order: vsync is 1 and brightness is 8, though
  // brightness comes first in the file. The window width keeps its 1920 and isn't announced; the
  // 800 from the file waits for a restart.
  EXPECT_EQ(heard, (std::vector<settings::Id>{1, 8}));  // the restart setting stays
  EXPECT_EQ(settings::GetValue(20), 1920);
  EXPECT_TRUE(settings::NeedsRestart(20));
}

TEST_F(SettingsLoadTest, EnvironmentLinesAtLoad) {
  // The variable holds width and height around an "x", and each half is judged alone: 1920 is
  // taken, and the empty height is refused, which leaves the default of 720. It has to be set
  // before the load, which is when the environment is read.
  setenv("DFMNW_WINDOW", "1920x", 1);
  setenv("DFMNW_COOLER_COLORS", "on", 1);
  const auto lines = LoadLines("");
  // The lines about the environment follow the summary of the file and don't add to its count of
  // values.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[settings] {path}: 0 values from the file",
                       "[settings] DFMNW_COOLER_COLORS ignored: video.cooler_colors isn't offered "
                       "in this build",
                       "[settings] DFMNW_WINDOW overrides video.window_width for this run",
                       "[settings] DFMNW_WINDOW=1920x (video.window_height): not a whole number "
                       "from 200 to 16384; ignored"}));
  EXPECT_EQ(settings::GetValue(20), 1920);
  EXPECT_EQ(settings::GetValue(21), 720);
}

}  // namespace
