/*
 * Saves the settings into a temporary folder and checks the file's exact text, the log lines, the
 * notice and what is left on disk. Two ways of writing are covered: Save() writes every option
 * afresh from the stored values, while RecordVersion() and RecordRefreshNotice() replace only the
 * [app] table and keep the rest of the player's text. Nearly all of the file tests load first,
 * because the outcome of the load decides whether a record may write at all. LoadQuietly and
 * SaveQuietly swallow the log where only the file matters; tests of the log's wording capture
 * stderr around the call themselves.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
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
using settings_test::WriteBytes;

class SettingsSaveTest : public settings_test::SettingsFileTest {
 protected:
  // The result of the load is dropped along with its log, so this also serves tests whose file is
  // meant to fail. GoogleTest allows one stderr capture at a time, so neither quiet helper may be
  // called while a test has its own capture open.
  void LoadQuietly() {
    testing::internal::CaptureStderr();
    settings::Load();
    testing::internal::GetCapturedStderr();
  }
  bool SaveQuietly() {
    testing::internal::CaptureStderr();
    const bool ok = settings::Save();
    testing::internal::GetCapturedStderr();
    return ok;
  }
};

// The `count` lines from the one that reads `first_line`.
std::string Block(const std::string& text, const std::string& first_line, int count) {
  // The newline in the search means that a longer line with the same beginning isn't taken for
  // this one.
  const std::size_t at = text.find(first_line + "\n");
  // A text that can't match any expected block, so the failure names the missing line instead of
  // substr throwing.
  if (at == std::string::npos) return "(missing " + first_line + ")";
  std::size_t end = at;
  // Each turn moves `end` just past the next newline, so a count of 1 gives the first line with
  // its newline. The count must not go past the last newline in the text, because npos + 1 is 0.
  for (int i = 0; i < count; ++i) end = text.find('\n', end) + 1;
  return text.substr(at, end - at);
}

TEST_F(SettingsSaveTest, DefaultFileMatchesTheSampleBlocks) {
  LoadQuietly();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(settings::Save());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[settings] saved " + path_.string() + "\n");
  const std::string text = ReadBytes(path_);
  const std::string start =
      "# Vantrel settings, written by the game's settings menu. Hand edits\n"
      "# are fine while the game is closed; unknown keys are dropped on the next\n"
      "# save. The environment variable after an option overrides it for one run\n"
      "# without changing this file.\n"
      "\n"
      "[video]\n"
      "# Fullscreen: Fill the screen with a borderless window. Off: a resizable window.\n"
      "# True or false. (DFMNW_FULLSCREEN)\n"
      "fullscreen = false\n"
      "\n"
      "# V-Sync: Show each frame on a display refresh. Off can tear, but frames appear sooner.\n"
      "# True or false. (DFMNW_VSYNC)\n"
      "vsync = true\n"
      "\n";
  // The start is compared as one piece, which fixes the header, the blank lines between options
  // and the order of the first two.
  EXPECT_EQ(text.substr(0, start.size()), start);
  EXPECT_EQ(Block(text, "# Window Width: The window's width when the game starts.", 3),
            "# Window Width: The window's width when the game starts.\n"
            "# A whole number from 320 to 16384. (DFMNW_WINDOW; applies at the next launch)\n"
            "window_width = 1280\n");
  EXPECT_EQ(Block(text, "[keys]", 4),
            "[keys]\n"
            "# Right Trigger: Gas in the game's default layout.\n"
            "# A key name such as \"w\", \"left_shift\" or \"keypad_1\", or \"none\" (user/key_names "
            "lists them).\n"
            "right_trigger = \"w\"\n");
  EXPECT_NE(text.find("\n# One of \"auto\", \"60\", \"30\". (DFMNW_FRAME_RATE)\n"
                      "frame_rate = \"60\"\n"),
            std::string::npos);
  EXPECT_NE(text.find("\n\n[keys]\n"), std::string::npos);
  EXPECT_NE(text.find("\n# A number from 0 to 1. (DFMNW_SHARPEN)\nsharpening = 0.3\n"),
            std::string::npos);
  // A whole number in a fractional setting keeps its ".0", which makes it a float in TOML and not
  // an integer.
  EXPECT_NE(text.find("\nsteering_response = 1.0\n"), std::string::npos);
  EXPECT_NE(text.find("\n# One of \"english\", \"french\", \"german\", \"italian\", \"spanish\", "
                      "\"dutch\", \"swedish\", \"danish\", \"polish\", \"finnish\". "
                      "(DFMNW_LANGUAGE; applies at the next launch)\n"),
            std::string::npos);
  // The [app] table is written only when there is something recorded, and nothing is after a load
  // without a file.
  EXPECT_EQ(text.find("[app]"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\nlanguage = \"english\"\n"));
  EXPECT_EQ(text.find('\r'), std::string::npos);
  std::vector<std::string> sections;
  // Collects the table headers in file order. Comment lines start with "#" and options with their
  // key, so a leading bracket marks a header.
  for (const std::string& line : Lines(text)) {
    if (!line.empty() && line[0] == '[') sections.push_back(line);
  }
  EXPECT_EQ(sections, (std::vector<std::string>{"[video]", "[audio]", "[input]", "[wheel]",
                                                "[keys]", "[controller]", "[advanced]", "[game]"}));
  // A second save gives the same bytes; the saved file reads back with every value.
  ASSERT_TRUE(SaveQuietly());
  EXPECT_EQ(ReadBytes(path_), text);
  // The reset makes sure that the values come from the file. The count of 126 also shows that the
  // loader accepts each line the save wrote, since an ignored value isn't counted.
  settings::ResetForTesting();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(settings::Load());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[settings] " + path_.string() + ": 126 values from the file\n");
}

// The whole default file, byte for byte: every entry's section, key, default, range text and
// comments at once, so that a changed catalogue entry shows here.
TEST_F(SettingsSaveTest, DefaultFileIsTheGoldenOne) {
  const char* source = std::getenv("VANTREL_SOURCE_DIR");
  // The variable has to be set by whatever runs the tests. Stopping here matters, as a path can't
  // be built from a null pointer.
  ASSERT_NE(source, nullptr);
  const fs::path golden = fs::path(source) / "tests" / "settings" / "default_settings.toml";
  const std::string expected = ReadBytes(golden);
  // ReadBytes gives an empty string for a file it can't open, so this catches a wrong source
  // folder before it looks like a difference in the text.
  ASSERT_FALSE(expected.empty()) << golden;
  LoadQuietly();
  ASSERT_TRUE(SaveQuietly());
  const std::string text = ReadBytes(path_);
  // The comparison of the whole text decides the test. What follows runs only on a difference and
  // finds the first line that differs, so that the message doesn't print two whole files.
  if (text == expected) return;
  const auto lines = Lines(text);
  const auto golden_lines = Lines(expected);
  std::size_t i = 0;
  while (i < lines.size() && i < golden_lines.size() && lines[i] == golden_lines[i]) ++i;
  ADD_FAILURE() << "the saved defaults differ from " << golden << " first at line " << i + 1
                << ":\n  saved:  " << (i < lines.size() ? lines[i] : "(end)")
                << "\n  golden: " << (i < golden_lines.size() ? golden_lines[i] : "(end)");
}

TEST_F(SettingsSaveTest, SavedValuesRoundTrip) {
  LoadQuietly();
  // Values are set as numbers but some are written as names: -1 for setting 16 becomes "game", 225
  // for setting 60 becomes "left_shift" and 13 for setting 125 becomes "finnish". The reload below
  // has to turn each name back into the same number.
  settings::Set(8, -3);
  settings::Set(15, 0.35);
  settings::Set(16, -1);
  settings::Set(60, 225);
  settings::Set(61, 0);
  settings::Set(125, 13);
  EXPECT_TRUE(settings::HasUnsavedChanges());
  ASSERT_TRUE(SaveQuietly());
  // A save that succeeds clears the unsaved mark; the test of a failed save below checks that the
  // mark stays otherwise.
  EXPECT_FALSE(settings::HasUnsavedChanges());
  const std::string text = ReadBytes(path_);
  EXPECT_NE(text.find("\nbrightness = -3\n"), std::string::npos);
  EXPECT_NE(text.find("\nsharpening = 0.35\n"), std::string::npos);
  EXPECT_NE(text.find("\nanisotropic_filtering = \"game\"\n"), std::string::npos);
  EXPECT_NE(text.find("\nright_trigger = \"left_shift\"\n"), std::string::npos);
  EXPECT_NE(text.find("\nlanguage = \"finnish\"\n"), std::string::npos);
  // Without this the values just set would still be in memory and the reload would prove nothing.
  settings::ResetForTesting();
  LoadQuietly();
  EXPECT_EQ(settings::GetValue(8), -3);
  EXPECT_EQ(settings::GetValue(15), 0.35);
  EXPECT_EQ(settings::GetValue(16), -1);
  EXPECT_EQ(settings::GetValue(60), 225);
  EXPECT_EQ(settings::GetValue(125), 13);
}

TEST_F(SettingsSaveTest, SaveDropsUnknownKeysAndKeepsTheAppRecords) {
  // Save() doesn't edit this text but writes a new one from what the load understood, so the
  // comment, the unknown key and the unknown table have nowhere to survive. The [app] records are
  // carried over because the load keeps them.
  WriteBytes(path_,
             "# my own comment\n[video]\nvsync = false\nmystery = 3\n[mine]\na = 1\n"
             "[app]\nlast_version = \"0.1.3\"\nrefresh_notices = \"144\"\n"
             "xbox_usb_rumble_note = true\n");
  LoadQuietly();
  ASSERT_TRUE(SaveQuietly());
  const std::string text = ReadBytes(path_);
  EXPECT_EQ(text.find("my own comment"), std::string::npos);
  EXPECT_EQ(text.find("mystery"), std::string::npos);
  EXPECT_EQ(text.find("[mine]"), std::string::npos);
  EXPECT_NE(text.find("\nvsync = false\n"), std::string::npos);
  // The [app] table comes after the last option, with a comment of its own above each record.
  EXPECT_TRUE(text.ends_with(
      "\nlanguage = \"english\"\n"
      "\n[app]\n"
      "# The Vantrel version that ran last (the game keeps this up to date).\n"
      "last_version = \"0.1.3\"\n"
      "# Screen refresh rates (Hz) the refresh-rate notice was closed for: it isn't shown for "
      "them again.\n"
      "refresh_notices = \"144\"\n"
      "# The \"no rumble over USB\" note for an Xbox controller on a Mac was closed: it isn't "
      "shown again.\n"
      "xbox_usb_rumble_note = true\n"))
      << text.substr(text.size() - 400);
}

TEST_F(SettingsSaveTest, AppBlockText) {
  // With nothing usable to record the result is empty, not a header without entries. A version may
  // be at most 64 characters, so 65 are refused, and one with a space in it is refused too.
  EXPECT_EQ(settings::AppBlockText("", {}), "");
  EXPECT_EQ(settings::AppBlockText(std::string(65, '1'), {}), "");
  EXPECT_EQ(settings::AppBlockText("0.1 .4", {}), "");
  EXPECT_EQ(settings::AppBlockText(std::string(64, '1'), {}),
            "\n[app]\n# The Vantrel version that ran last (the game keeps this up to date).\n"
            "last_version = \"" +
                std::string(64, '1') + "\"\n");
  // A version that can't be used is left out without dropping the rates, which keep the order they
  // are given in and aren't sorted.
  EXPECT_EQ(settings::AppBlockText("0.1 .4", {144, 60}),
            "\n[app]\n# Screen refresh rates (Hz) the refresh-rate notice was closed for: it "
            "isn't shown for them again.\nrefresh_notices = \"144,60\"\n");
}

TEST_F(SettingsSaveTest, StripAppTable) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The table runs from its header to the next line that starts with a bracket, blanks aside, even
  // if that header is never closed, as with "[video". Spaces inside the brackets and a comment
  // after them are allowed, but [app.sub], [[app]] and [App] are other tables and stay. Blank
  // lines at the end shrink to a single newline, while a text without a final newline doesn't gain
  // one.
  const Case cases[] = {
      {"a = 1\n\n[app]\nx = 1\n\n[video]\nv = 2\n", "a = 1\n\n[video]\nv = 2\n"},
      {"a = 1\n\n[ app ]\nx = 1\n", "a = 1\n"},
      {"\t [app] # note\nx = 1\n  [video\nv = 2", "  [video\nv = 2"},
      {"[app.sub]\nx = 1\n", "[app.sub]\nx = 1\n"},
      {"[[app]]\nx = 1\n", "[[app]]\nx = 1\n"},
      {"[App]\nx = 1\n", "[App]\nx = 1\n"},
      {"a = 1\n\n\n\n", "a = 1\n"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(settings::StripAppTable(c.in), c.out) << c.in;
}

TEST_F(SettingsSaveTest, RecordVersionKeepsTheRestOfTheFile) {
  WriteBytes(path_, "# mine\n[app]\nlast_version = \"0.0.9\"\n[video]\nvsync = false\n");
  LoadQuietly();
  testing::internal::CaptureStderr();
  // Unlike Save(), a record keeps the player's comment and options. The old [app] table is cut
  // from where it stood and a new one is added at the end.
  EXPECT_TRUE(settings::RecordVersion("0.1.0"));
  EXPECT_TRUE(settings::RecordVersion("0.1.0"));  // already recorded: nothing written
  // A record that succeeds logs nothing, whether it wrote the file or found the version already
  // there.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(ReadBytes(path_),
            "# mine\n[video]\nvsync = false\n"
            "\n[app]\n# The Vantrel version that ran last (the game keeps this up to date).\n"
            "last_version = \"0.1.0\"\n");
  EXPECT_EQ(settings::LastVersion(), "0.1.0");
}

TEST_F(SettingsSaveTest, RecordsIntoAMissingFileAndRefreshRatesInOrder) {
  LoadQuietly();
  // With no file to keep, the record starts one with a short header and no options, so each option
  // still follows its default.
  EXPECT_TRUE(settings::RecordVersion("0.1.0"));
  EXPECT_EQ(ReadBytes(path_),
            "# Vantrel settings. The settings menu writes every option here when one\n"
            "# changes; until then each one keeps its default.\n"
            "\n[app]\n# The Vantrel version that ran last (the game keeps this up to date).\n"
            "last_version = \"0.1.0\"\n");
  EXPECT_TRUE(settings::RecordRefreshNotice(144));
  EXPECT_TRUE(settings::RecordRefreshNotice(60));
  // 144 is recorded already, so this succeeds without adding it again, and the list stays
  // "144,60", in the order of recording.
  EXPECT_TRUE(settings::RecordRefreshNotice(144));
  EXPECT_TRUE(ReadBytes(path_).ends_with("refresh_notices = \"144,60\"\n"));
  EXPECT_TRUE(settings::RefreshNoticeRecorded(60));
}

TEST_F(SettingsSaveTest, RecordsRefuseAFileThatDidNotLoad) {
  // The header is never closed, so the load fails to parse the file.
  WriteBytes(path_, "[video\n");
  LoadQuietly();
  testing::internal::CaptureStderr();
  // Both kinds of record refuse, as each would have to rewrite a text that the loader couldn't
  // understand.
  EXPECT_FALSE(settings::RecordVersion("0.1.0"));
  EXPECT_FALSE(settings::RecordRefreshNotice(75));
  EXPECT_EQ(Lines(testing::internal::GetCapturedStderr()),
            (std::vector<std::string>{
                "[settings] the version isn't recorded: settings.toml didn't load",
                "[settings] the refresh notice's 75 Hz isn't recorded: settings.toml didn't "
                "load"}));
  EXPECT_TRUE(settings::RefreshNoticeRecorded(75));  // kept for this run
  EXPECT_EQ(ReadBytes(path_), "[video\n");
}

// Each record names itself in its can't-read and write-failure lines.
TEST_F(SettingsSaveTest, RecordsReportAnUnreadableFileAndAFailedWrite) {
  // The order matters: if the folder were there during this load, the records would stop at
  // "didn't load" and never get as far as reading the file.
  LoadQuietly();  // no file: the records may write one
  fs::create_directory(path_);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(settings::RecordVersion("0.1.0"));
  EXPECT_FALSE(settings::RecordRefreshNotice(144));
  EXPECT_EQ(Lines(testing::internal::GetCapturedStderr()),
            (std::vector<std::string>{
                "[settings] the version isn't recorded: can't read " + path_.string() +
                    ": it's a folder",
                "[settings] the refresh notice's 144 Hz isn't recorded: can't read " +
                    path_.string() + ": it's a folder"}));
  // With the path free again the records get past the reading step, so the next failure comes from
  // the write.
  fs::remove(path_);
  // A folder with something in it where this process's temporary goes: it can't be created.
  const fs::path temporary = path_.string() + "." + std::to_string(getpid()) + ".tmp";
  fs::create_directory(temporary);
  // A folder with something in it can't be taken away by a plain remove, so creating the temporary
  // still fails with "File exists".
  WriteBytes(temporary / "inside", "x");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(settings::RecordVersion("0.1.0"));
  EXPECT_FALSE(settings::RecordRefreshNotice(60));
  EXPECT_EQ(Lines(testing::internal::GetCapturedStderr()),
            (std::vector<std::string>{
                "[settings] the version isn't recorded: can't write " + path_.string() +
                    ": File exists",
                "[settings] the refresh notice's 60 Hz isn't recorded: can't write " +
                    path_.string() + ": File exists"}));
  EXPECT_FALSE(fs::exists(path_));
  // The two records differ on failure: a version that wasn't written isn't kept, while a refresh
  // rate is remembered for the run.
  EXPECT_EQ(settings::LastVersion(), "");
  EXPECT_TRUE(settings::RefreshNoticeRecorded(144));  // kept for this run
  EXPECT_TRUE(settings::RefreshNoticeRecorded(60));
}

TEST_F(SettingsSaveTest, SymbolicLinkKeepsItsLink) {
  // The real file lies in another folder than the link, so a save that looked only beside the link
  // would be noticed.
  const fs::path real = temp_ / "elsewhere" / "real.toml";
  fs::create_directories(real.parent_path());
  WriteBytes(real, "[video]\nvsync = false\n");
  fs::create_symlink(real, path_);
  LoadQuietly();
  EXPECT_EQ(settings::GetValue(1), 0);
  // A rename onto the link's own name would put a regular file in its place. The save has to
  // follow the link and replace the file it names.
  ASSERT_TRUE(SaveQuietly());
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_EQ(ReadBytes(real).rfind("# Vantrel settings, written", 0), 0u);
  EXPECT_NE(ReadBytes(real).find("\nvsync = false\n"), std::string::npos);
  // The temporary for a linked file would stand beside the real one, so that is where a leftover
  // is looked for.
  EXPECT_FALSE(fs::exists(real.string() + "." + std::to_string(getpid()) + ".tmp"));
}

// A link in the file's place that names no regular file is neither read nor moved aside:
// the save replaces the link itself, as it would a missing file.
TEST_F(SettingsSaveTest, LinkToAFolderOrAPipeIsReplacedAndWhatItNamesIsLeftAlone) {
  struct Case {
    const char* what;
    const char* reason;
  };
  const Case cases[] = {
      {"folder", "it's a folder"},
      {"pipe", "it isn't a regular file"},
      {"link to a folder", "it's a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    settings::ResetForTesting();
    const fs::path elsewhere = temp_ / "elsewhere";
    fs::create_directories(elsewhere);
    const fs::path folder = elsewhere / "folder";
    fs::create_directory(folder);
    WriteBytes(folder / "inside.txt", "the player's");
    const fs::path pipe = elsewhere / "pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    // The third case goes through two links, from settings.toml to this one and on to the folder,
    // so the type has to be judged at the end of the chain.
    const fs::path chained = elsewhere / "chained";
    fs::create_directory_symlink(folder, chained);
    const std::string what = c.what;
    fs::create_symlink(what == "folder" ? folder : what == "pipe" ? pipe : chained, path_);

    testing::internal::CaptureStderr();
    EXPECT_FALSE(settings::Load());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[settings] can't read " + path_.string() + ": " + c.reason + "; defaults\n");
    // The save's own line is the only one expected: nothing is reported as kept, unlike with a
    // regular file that was refused.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(settings::Save());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[settings] saved " + path_.string() + "\n");

    EXPECT_FALSE(fs::is_symlink(path_));
    EXPECT_EQ(ReadBytes(path_).rfind("# Vantrel settings, written", 0), 0u);
    // The folder's content, the pipe and the second link must all be as they were, since only the
    // link at the settings path is replaced.
    EXPECT_EQ(ReadBytes(folder / "inside.txt"), "the player's");
    EXPECT_TRUE(fs::is_fifo(pipe));
    EXPECT_TRUE(fs::is_symlink(chained));
    // The walk doesn't enter linked folders by default, but it reaches the real folder directly,
    // so a ".bad" copy anywhere under the temporary folder would be found.
    for (const auto& entry : fs::recursive_directory_iterator(temp_)) {
      EXPECT_NE(entry.path().extension(), ".bad") << entry.path();
    }
    // The next case makes the same names again, and both mkfifo and create_symlink fail on a name
    // that exists. Links are removed here without following them.
    fs::remove_all(elsewhere);
    fs::remove(path_);
  }
}

TEST_F(SettingsSaveTest, StaleTemporariesAreRemoved) {
  const std::string base = path_.string();
  // Only the bare ".tmp" and names with a number before ".tmp" count as a save's leftovers.
  // ".x.tmp" has no number and ".tmp.old" ends differently, so both have to stay.
  for (const char* suffix : {".tmp", ".77.tmp", ".78.tmp", ".x.tmp", ".tmp.old"}) {
    WriteBytes(base + suffix, "left over");
  }
  // .77.tmp is two minutes old; .78.tmp is new and may belong to a save still running.
  struct timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  // Both the access and the modification time go back 120 seconds. The bare ".tmp" isn't aged and
  // is still removed, so age matters only for the numbered names.
  times[0].tv_sec -= 120;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, (base + ".77.tmp").c_str(), times, 0), 0);
  LoadQuietly();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(settings::Save());
  auto lines = Lines(testing::internal::GetCapturedStderr());
  // Also guards the sort below, which needs at least one line before it can step back from the
  // end.
  ASSERT_EQ(lines.size(), 3u);
  // A folder's entries come in no fixed order, so the two removal lines are sorted. The "saved"
  // line is left out of the sort to check that it comes last.
  std::sort(lines.begin(), lines.end() - 1);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[settings] removed settings.toml.77.tmp, left by a save that didn't finish",
                       "[settings] removed settings.toml.tmp, left by a save that didn't finish",
                       "[settings] saved " + base}));
  EXPECT_FALSE(fs::exists(base + ".tmp"));
  EXPECT_FALSE(fs::exists(base + ".77.tmp"));
  EXPECT_TRUE(fs::exists(base + ".78.tmp"));
  EXPECT_TRUE(fs::exists(base + ".x.tmp"));
  EXPECT_TRUE(fs::exists(base + ".tmp.old"));
}

TEST_F(SettingsSaveTest, FailedSaveKeepsTheChangesUnsaved) {
  LoadQuietly();
  settings::Set(1, 0);
  // Made after the load, so the load itself was good and the save gets as far as its final step.
  fs::create_directory(path_);  // a rename can't replace a folder
  testing::internal::CaptureStderr();
  EXPECT_FALSE(settings::Save());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[settings] can't replace " + path_.string() + ": Is a directory\n");
  // The mark is cleared only by a save that succeeds, so the change can still be saved later, as
  // the end of the test does.
  EXPECT_TRUE(settings::HasUnsavedChanges());
  // The notice text serves failed saves as well as failed loads, and the next good save empties
  // it.
  EXPECT_EQ(settings::LoadErrorText(),
            "Couldn't save the settings: can't replace " + path_.string() + ": Is a directory.");
  // The temporary was already written when the rename failed, so the save has to remove it itself.
  EXPECT_FALSE(fs::exists(path_.string() + "." + std::to_string(getpid()) + ".tmp"));
  fs::remove(path_);
  ASSERT_TRUE(SaveQuietly());
  EXPECT_FALSE(settings::HasUnsavedChanges());
  EXPECT_EQ(settings::LoadErrorText(), "");
}

TEST_F(SettingsSaveTest, FolderThatCannotBeMade) {
  // A regular file where a parent folder is needed makes the creation fail for any user, while a
  // folder without write permission wouldn't stop root.
  WriteBytes(temp_ / "file", "x");
  LoadQuietly();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(settings::WriteFile(temp_ / "file" / "sub" / "settings.toml"));
  const std::string err = testing::internal::GetCapturedStderr();
  // The message names the folder, not the file to be written. The system's reason after it is left
  // open.
  EXPECT_EQ(err.rfind("[settings] can't create " + (temp_ / "file" / "sub").string() + ": ", 0),
            0u)
      << err;
}

TEST_F(SettingsSaveTest, SaveBeforeLoadFillsFirst) {
  testing::internal::CaptureStderr();
  // No load comes first, so the save has to fill the settings itself. It says so in the log and
  // still writes the file, which makes two lines.
  EXPECT_TRUE(settings::Save());
  const auto lines = Lines(testing::internal::GetCapturedStderr());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "[settings] settings were saved before settings::Load(): the environment and defaults "
            "only");
  EXPECT_TRUE(fs::exists(path_));
}

}  // namespace
