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
    WriteBytes(path_, text);
    testing::internal::CaptureStderr();
    const bool loaded = settings::Load();
    if (ok != nullptr) *ok = loaded;
    return Lines(ReplaceAll(testing::internal::GetCapturedStderr(), path_.string(), "{path}"));
  }
};

struct Expect {
  settings::Id id;
  double value;
};

struct LoadCase {
  const char* text;
  std::vector<std::string> lines;
  std::vector<Expect> values;
};

TEST_F(SettingsLoadTest, FilesGiveTheirLinesAndValues) {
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
    settings::ResetForTesting();
    bool ok = false;
    EXPECT_EQ(LoadLines(c.text, &ok), c.lines);
    EXPECT_TRUE(ok);
    for (const Expect& e : c.values) {
      EXPECT_EQ(settings::GetValue(e.id), e.value) << settings::Get(e.id).key;
    }
    EXPECT_EQ(settings::LoadErrorText(), "");
  }
}

TEST_F(SettingsLoadTest, AppRecords) {
  EXPECT_EQ(LoadLines("[app]\nrefresh_notices = \"60, 120,abc,120,0,1000\"\n"
                      "xbox_usb_rumble_note = true\nlast_version = \"0.1.3\"\n"),
            (std::vector<std::string>{"[settings] {path}: 0 values from the file"}));
  EXPECT_TRUE(settings::RefreshNoticeRecorded(60));
  EXPECT_TRUE(settings::RefreshNoticeRecorded(120));
  EXPECT_FALSE(settings::RefreshNoticeRecorded(0));
  EXPECT_FALSE(settings::RefreshNoticeRecorded(1000));
  EXPECT_TRUE(settings::RumbleNoteClosed());
  EXPECT_EQ(settings::LastVersion(), "0.1.3");
  EXPECT_EQ(settings::VersionState(), 1);
  // Only 60 and 120 are written back, in file order.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(settings::Save());
  testing::internal::GetCapturedStderr();
  EXPECT_NE(ReadBytes(path_).find("refresh_notices = \"60,120\"\n"), std::string::npos);
}

TEST_F(SettingsLoadTest, MissingFile) {
  testing::internal::CaptureStderr();
  EXPECT_TRUE(settings::Load());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[settings] no " + path_.string() + " yet: defaults\n");
  EXPECT_EQ(settings::VersionState(), 0);
  EXPECT_EQ(settings::GetValue(1), 1);
}

TEST_F(SettingsLoadTest, SizeLimitAndTheRefusedFileSurvivesTheNextSave) {
  const std::string head = "[video]\nvsync = false\n#";
  std::string exact = head + std::string(1048576 - head.size() - 1, 'x') + "\n";
  ASSERT_EQ(exact.size(), 1048576u);
  bool ok = false;
  EXPECT_EQ(LoadLines(exact, &ok),
            (std::vector<std::string>{"[settings] {path}: 1 value from the file"}));
  EXPECT_TRUE(ok);
  EXPECT_EQ(settings::GetValue(1), 0);

  settings::ResetForTesting();
  const std::string over = exact + "#";
  EXPECT_EQ(LoadLines(over, &ok),
            (std::vector<std::string>{"[settings] can't read {path}: it's 1024 KB, too big for a "
                                      "settings file; defaults"}));
  EXPECT_FALSE(ok);
  EXPECT_EQ(settings::GetValue(1), 1);
  EXPECT_EQ(settings::LoadErrorText(),
            "Couldn't read " + path_.string() +
                ": it's 1024 KB, too big for a settings file. The settings are at their defaults.");
  // The version record never writes over a file that didn't load.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(settings::RecordVersion("0.1.0"));
  EXPECT_EQ(ReadBytes(path_), over);
  // The next save moves the player's file aside before it writes the new one.
  EXPECT_TRUE(settings::Save());
  const auto lines = Lines(testing::internal::GetCapturedStderr());
  EXPECT_EQ(ReadBytes(path_.string() + ".bad"), over);
  EXPECT_EQ(ReadBytes(path_).rfind("# Vantrel settings, written", 0), 0u);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[settings] the version isn't recorded: settings.toml didn't load");
  EXPECT_EQ(lines[1], "[settings] kept " + path_.string() + " as " + path_.string() +
                          ".bad: it couldn't be read, and saving replaces it");
  EXPECT_EQ(lines[2], "[settings] saved " + path_.string());
  // Only once: a later save writes over its own file.
  const std::string bad_before = ReadBytes(path_.string() + ".bad");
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
  EXPECT_EQ(settings::VersionState(), 1);
}

// A named pipe is refused at once (opened without blocking), not read.
TEST_F(SettingsLoadTest, ANamedPipeInThePlaceOfTheFile) {
  ASSERT_EQ(mkfifo(path_.c_str(), 0644), 0);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(settings::Load());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[settings] can't read " + path_.string() + ": it isn't a regular file; defaults\n");
  EXPECT_EQ(settings::LoadErrorText(), "Couldn't read " + path_.string() +
                                           ": it isn't a regular file. The settings are at "
                                           "their defaults.");
}

TEST_F(SettingsLoadTest, FileThatDoesNotParseIsKeptAsBad) {
  const std::string text = "[video]\nvsync = false\nbrightness = = 3\n";
  WriteBytes(path_.string() + ".bad", "an older copy");
  bool ok = true;
  const auto lines = LoadLines(text, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(ReadBytes(path_.string() + ".bad"), text);
  EXPECT_EQ(ReadBytes(path_), text);  // left in place
  EXPECT_EQ(settings::GetValue(1), 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[settings] {path} doesn't parse: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(" (line 3, column "), std::string::npos) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("); defaults (kept as {path}.bad)")) << lines[0];
  const std::string notice = settings::LoadErrorText();
  EXPECT_EQ(notice.rfind(path_.string() + " has a mistake at line 3, column ", 0), 0u) << notice;
  EXPECT_TRUE(notice.ends_with(". The settings are at their defaults; the file was kept as " +
                               path_.string() + ".bad."))
      << notice;
}

TEST_F(SettingsLoadTest, BadCopyThatFails) {
  fs::create_directory(path_.string() + ".bad");
  bool ok = true;
  const auto lines = LoadLines("[video\n", &ok);
  EXPECT_FALSE(ok);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("; defaults (kept as nothing: the copy failed)")) << lines[0];
  EXPECT_TRUE(settings::LoadErrorText().ends_with(
      ". The settings are at their defaults; saving them will replace the file."));
}

TEST_F(SettingsLoadTest, SecondLoadRefillsAndNotifiesChanges) {
  LoadLines("[video]\nbrightness = 2\nwindow_width = 1920\n");
  EXPECT_EQ(settings::GetValue(8), 2);
  EXPECT_EQ(settings::GetValue(20), 1920);
  std::vector<settings::Id> heard;
  settings::AddListener([&](settings::Id id) { heard.push_back(id); });
  LoadLines("[video]\nbrightness = -1\nwindow_width = 800\nvsync = false\n");
  EXPECT_EQ(heard, (std::vector<settings::Id>{1, 8}));  // the restart setting stays
  EXPECT_EQ(settings::GetValue(20), 1920);
  EXPECT_TRUE(settings::NeedsRestart(20));
}

TEST_F(SettingsLoadTest, EnvironmentLinesAtLoad) {
  setenv("DFMNW_WINDOW", "1920x", 1);
  setenv("DFMNW_COOLER_COLORS", "on", 1);
  const auto lines = LoadLines("");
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
