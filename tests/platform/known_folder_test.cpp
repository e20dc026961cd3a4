/*
 * Checks the folder lookup, the user directories parser, the mount table parser and the drive
 * list. The lookup tests steer the code through environment variables and a temporary home, with
 * inner scopes that override one variable for a few lines and then restore it. The parser tests
 * pass text straight in, so they touch no files. The drive test reads the mounts of the machine it
 * runs on and so checks properties of the list instead of fixed values.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <optional>
#include <string>

#include "platform/folder.h"
#include "platform/mount_table.h"
#include "platform/user_dirs.h"
#include "tests/platform/temp_folder.h"
#include "tests/support/scoped_env.h"

namespace {

// Sets or clears an environment variable for one test and puts the old value back.
using ScopedEnvironment = test_support::ScopedEnv;

TEST(KnownFolder, FollowsTheXdgVariablesAndHome) {
  TempFolder temp;
  const std::filesystem::path home = temp / "home";
  ScopedEnvironment set_home("HOME", home.string());
  // With this variable unset the lookup reads the user directories file from .config under HOME,
  // which is where the test later writes it.
  ScopedEnvironment no_config("XDG_CONFIG_HOME", std::nullopt);
  {
    ScopedEnvironment data("XDG_DATA_HOME", (temp / "data").string());
    EXPECT_EQ(platform::KnownFolder(platform::kKnownFolderLocalData), temp / "data");
  }
  {
    ScopedEnvironment data("XDG_DATA_HOME", "relative/data");  // not absolute: ignored
    EXPECT_EQ(platform::KnownFolder(platform::kKnownFolderLocalData), home / ".local" / "share");
  }
  ScopedEnvironment no_data("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(platform::KnownFolder(0), home / ".local" / "share");
  EXPECT_EQ(platform::KnownFolder(1), home);
  EXPECT_EQ(platform::KnownFolder(2), home / "Downloads");
  EXPECT_EQ(platform::KnownFolder(3), home / "Desktop");
  EXPECT_EQ(platform::KnownFolder(4), home / "Documents");
  // Indexes on either side of 0 to 4 give an empty path, which callers can test for, and not some
  // default folder.
  EXPECT_EQ(platform::KnownFolder(5), std::filesystem::path());
  EXPECT_EQ(platform::KnownFolder(-1), std::filesystem::path());

  // The user directories file names other folders; none of them needs to exist.
  std::filesystem::create_directories(home / ".config");
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before the next lookup.
  std::ofstream(home / ".config" / "user-dirs.dirs")
      << "# written by xdg-user-dirs-update\n"
         "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
         "XDG_DOWNLOAD_DIR=\"$HOME/T\\303\\251l\\303\\251chargements\"\n"
         "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n";
  // Index 3 gave Desktop a few lines above. Getting Bureau now shows that the file is read again
  // for a later call and that an earlier answer isn't kept.
  EXPECT_EQ(platform::KnownFolder(3), home / "Bureau");
  EXPECT_EQ(platform::KnownFolder(4), std::filesystem::path("/srv/docs"));
  {
    // A config folder without the file gives the default name again; the lookup doesn't go back to
    // the file under .config in the home folder.
    ScopedEnvironment config("XDG_CONFIG_HOME", (temp / "config").string());  // no file there
    EXPECT_EQ(platform::KnownFolder(3), home / "Desktop");
  }
}

TEST(KnownFolder, HomeComesFromThePasswordDatabaseWithoutHome) {
  ScopedEnvironment no_home("HOME", std::nullopt);
  const std::filesystem::path home = platform::KnownFolder(1);
  // An account may have no entry in the password database, so an empty path passes; a relative one
  // doesn't.
  EXPECT_TRUE(home.empty() || home.is_absolute()) << home;
}

TEST(UserDirs, ReadsTheValueOfItsKey) {
  const std::filesystem::path home = "/home/player";
  // An empty expected string stands for "no usable value". The third case shows that the last line
  // for a key wins, and the seventh that $HOME must end at a slash or at the closing quote:
  // $HOMEX/a isn't expanded.
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/home/player/Downloads"},
      {"  XDG_DOWNLOAD_DIR = \"$HOME/My \\\"Files\\\"\"", "/home/player/My \"Files\""},
      {"XDG_DOWNLOAD_DIR=\"/data/dl\"\nXDG_DOWNLOAD_DIR=\"$HOME/later\"\n", "/home/player/later"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "/home/player"},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", "/home/player"},
      {"XDG_DOWNLOAD_DIR=\"relative\"\n", ""},
      {"XDG_DOWNLOAD_DIR=\"$HOMEX/a\"\n", ""},
      {"XDG_DOWNLOAD_DIR=\"/unterminated\n", ""},
      {"XDG_DOWNLOAD_DIR=/unquoted\n", ""},
      {"# XDG_DOWNLOAD_DIR=\"/commented\"\n", ""},
      {"XDG_DOWNLOAD_DIRS=\"/other-key\"\n", ""},
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::UserDirFromText(c.text, "XDG_DOWNLOAD_DIR", home).string(), c.expected)
        << c.text;
  }
  // With no home folder the value can't be completed, so the result is empty and not "/a".
  EXPECT_EQ(platform::UserDirFromText("XDG_DOWNLOAD_DIR=\"$HOME/a\"", "XDG_DOWNLOAD_DIR", {}), "");
}

TEST(MountTable, DecodesFieldsAndLabels) {
  const auto entries = platform::ParseMountTable(
      "/dev/sda1 / ext4 rw,relatime 0 0\n"
      "/dev/sdb1 /media/player/My\\040Disc\\134x udf ro,nosuid 0 0\n"
      "short line\n"
      "\n"
      "tmpfs\t/tmp tmpfs rw 0 0");
  // Five lines give three entries: the line with too few fields and the blank one are skipped,
  // while a tab separates fields as a space does and the last line needs no newline.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].source, "/dev/sda1");
  EXPECT_EQ(entries[0].mount_point, "/");
  EXPECT_EQ(entries[0].type, "ext4");
  // The escapes are octal: \040 is 32, a space, and \134 is 92, a backslash.
  EXPECT_EQ(entries[1].mount_point, "/media/player/My Disc\\x");
  EXPECT_EQ(entries[1].options, "ro,nosuid");
  EXPECT_EQ(entries[2].mount_point, "/tmp");

  EXPECT_EQ(platform::DecodeDeviceLabel("My\\x20Games"), "My Games");
  EXPECT_EQ(platform::DecodeDeviceLabel("DRIFTMOOR"), "DRIFTMOOR");
  // An escape needs two hex digits after \x; otherwise its characters stay as they were.
  EXPECT_EQ(platform::DecodeDeviceLabel("bad\\x2"), "bad\\x2");
  EXPECT_EQ(platform::DecodeDeviceLabel("bad\\xZZ"), "bad\\xZZ");
}

TEST(Drives, ListsMountedVolumesOnce) {
  const auto drives = platform::ListDrives();
  int system_drives = 0;
  for (std::size_t i = 0; i < drives.size(); ++i) {
    const platform::DriveInfo& drive = drives[i];
    EXPECT_TRUE(drive.root.is_absolute()) << drive.root;
    EXPECT_TRUE(std::filesystem::is_directory(drive.root)) << drive.root;
    EXPECT_FALSE(drive.label.empty()) << drive.root;
    if (drive.system_drive) {
      ++system_drives;
      EXPECT_EQ(drive.root, "/");
    }
    // Strictly rising roots prove two things at once: the list is sorted, and no root appears
    // twice.
    if (i > 0) {
      EXPECT_LT(drives[i - 1].root, drive.root);
    }
  }
  EXPECT_LE(system_drives, 1);
  EXPECT_FALSE(platform::FileAttributes("/"));
}

}  // namespace
