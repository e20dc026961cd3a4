// The bug report: each report runs in a child process with its own home folder (so the data
// folder's paths hold the home folder), session logs, crash and hang reports and settings
// file, and a stand-in presenter answering the captures. The archive is checked with unzip,
// Python's zipfile and libpng.

#include "diagnostics/bug_report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/session_log.h"
#include "runtime/build_info.h"
#include "tests/diagnostics/session_log_child.h"
#include "tests/support/capture_responder.h"
#include "ui/startup_screens.h"

namespace {

namespace fs = std::filesystem;
using test_support::CaptureResponder;
using test_support::GradientPicture;

// Each channel of each pixel gets the same value, which makes a picture with nothing to see in it.
// The size is widened before multiplying so that it isn't worked out in 32 bits.
video::CapturedFrame SolidPicture(std::uint32_t width, std::uint32_t height, std::uint8_t value) {
  video::CapturedFrame picture;
  picture.width = width;
  picture.height = height;
  picture.rgb.assign(std::size_t(width) * height * 3, value);
  return picture;
}

// The parent folders are made first because ofstream doesn't create them. The stream is a
// temporary, so the file is closed by the time this returns.
void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A home folder with the data folder inside it.
struct Home {
  // Members are initialised in the order they are declared, and each path is built from earlier
  // ones, so temp has to stay first.
  sessiontest::TempFolder temp;
  fs::path home = temp.path / "home" / "player";
  fs::path data = home / ".local" / "share" / "Vantrel Kelvane";
  fs::path logs = data / "logs";
  // Lies beside the home folder, not in it, so its path holds nothing to scrub.
  fs::path out = temp.path / "out";
  fs::path stderr_file = temp.path / "stderr.txt";

  // Session logs, two crash reports, one hang report and a settings file, each naming the
  // home folder; a link named like a log that points at a file outside the logs folder.
  void Populate() {
    // Put into each log and report, so an entry that isn't scrubbed shows up as one that still
    // holds the home path.
    const std::string mention = "read " + (home / "game" / "default.xex").string() + "\n";
    WriteText(logs / "2026-01-01_10-00-00.log", "first session " + mention);
    WriteText(logs / "2026-01-02_10-00-00.log", "second session " + mention);
    WriteText(logs / "crash-2026-01-01_10-00-00.txt", "crash one " + mention);
    WriteText(logs / "crash-2026-01-02_10-00-00.txt", "crash two " + mention);
    WriteText(logs / "hang-2026-01-02_10-00-00-1.txt", "hang " + mention);
    // A file in the logs folder that is neither a log nor a report; the archive's expected listing
    // has no entry for it.
    WriteText(logs / ".crash-seen", "");
    // The home path sits in a TOML comment, which leaves the settings themselves valid.
    WriteText(data / "settings.toml", "[video]\nfullscreen = false\n# " + home.string() + "\n");
    WriteText(temp.path / "secret.key", "the key\n");
    // By its name this would be the newest session log. Following it would carry a file from
    // outside the logs folder into the archive, so the tests expect neither an entry nor a count
    // for it.
    fs::create_symlink(temp.path / "secret.key", logs / "2026-01-03_10-00-00.log");
  }
};

struct Outcome {
  // Stays -1 when the child was ended by a signal instead of exiting.
  int exit_code = -1;
  int state = -1;
  std::string status;
  std::string error;  // the failure's error alone
  std::vector<ui::Toast> toasts;
  std::string log;  // the child's standard error
};

// Runs `body` in a child with the home's environment, waits (at most 60 s) for the report to
// leave the saving state and gathers what it left.
Outcome RunChild(Home& home, const std::vector<std::pair<std::string, std::string>>& environment,
                 const std::function<void()>& body) {
  // The child has its own copy of memory, so nothing it sets in a variable reaches the test. Its
  // results come back through these two files and the captured standard error.
  const fs::path result = home.temp.path / "result.txt";
  const fs::path toasts = home.temp.path / "toasts.txt";
  pid_t child = fork();
  if (child == 0) {
    setenv("HOME", home.home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home.home / ".local" / "share").c_str(), 1);
    // Variables inherited from the shell that runs the tests could send the archive elsewhere, so
    // they are cleared. The test's own pairs are set last and therefore win.
    unsetenv("USERPROFILE");
    unsetenv("DFMNW_BUG_REPORT_DIR");
    unsetenv("DFMNW_TEST_DESKTOP");
    unsetenv("XDG_CACHE_HOME");
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    // O_TRUNC starts the log afresh for each child, so a test that runs several in one home reads
    // the lines of the latest one alone.
    const int file = open(home.stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(file, 2);
    close(file);
    body();
    // Saving goes on after SaveBugReport returns, so the state is polled: 6000 rounds of 10 ms.
    for (int i = 0; i < 6000 && diag::BugReportState() == diag::kBugReportSaving; ++i) {
      usleep(10000);
    }
    // The status goes last because the parent reads it to the end of the file, line breaks
    // included; the state and the error take one line each.
    std::ofstream(result) << diag::BugReportState() << "\n" << diag::BugReportError() << "\n" << diag::BugReportStatus();
    std::ofstream list(toasts);
    for (const ui::Toast& toast : ui::PendingToasts()) list << toast.seconds << " " << toast.text << "\n";
    // _exit runs no destructors and flushes no stdio buffers, so the list is closed and stderr
    // flushed by hand. A normal exit would also run the exit handlers that the child inherited
    // from the test program.
    list.close();
    std::fflush(stderr);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  Outcome outcome;
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(result);
  in >> outcome.state;
  // Takes the line break after the number; without this the next getline would return an empty
  // error.
  in.get();
  std::getline(in, outcome.error);
  std::getline(in, outcome.status, '\0');
  std::ifstream list(toasts);
  ui::Toast toast;
  while (list >> toast.seconds) {
    // Skips the one space that the child wrote between the seconds and the text.
    list.get();
    std::getline(list, toast.text);
    outcome.toasts.push_back(toast);
  }
  outcome.log = sessiontest::ReadFile(home.stderr_file);
  return outcome;
}

// The report of one menu action, the presenter answering with `picture`.
Outcome SaveWithPicture(Home& home, const video::CapturedFrame& picture,
                        std::vector<std::pair<std::string, std::string>> environment = {}) {
  // Capturing by reference works across the fork: the child has a copy of this stack frame, and
  // RunChild doesn't return until the child has ended.
  return RunChild(home, environment, [&] {
    static CaptureResponder* responder [[maybe_unused]] = new CaptureResponder(picture);  // lives to _exit
    (void)responder;
    diag::SaveBugReport();
  });
}

// A folder that doesn't exist gives an empty list instead of an exception, which lets tests ask
// about folders that were never made. A leftover "x.zip.partial" isn't counted, as its extension
// is ".partial".
std::vector<fs::path> Archives(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().extension() == ".zip") found.push_back(entry.path());
  }
  return found;
}

// Output is appended by length, not as a C string, so the zero bytes of a PNG survive. The exit
// status isn't returned; a caller that needs it has the command print something on success.
std::string RunCommand(const std::string& command) {
  std::string output;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  return output;
}

// Entry names in archive order, one a line, then for every entry but the PNG whether its
// text holds `home`.
std::string ListArchive(const fs::path& archive, const fs::path& home) {
  // A damaged entry trips the assert before anything is printed, so the listing comes back empty
  // and no longer equals what the test expects. " HOME" marks an entry where the home path
  // survived, " PLACEHOLDER" one where the replacement text appears.
  const std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "for i in z.infolist():\n"
      "    data = z.read(i.filename)\n"
      "    mark = '' if i.filename.endswith('.png') else (' HOME' if sys.argv[2].encode() in data else '') + (' PLACEHOLDER' if b'%USERPROFILE%' in data else '')\n"
      "    print(i.filename + mark)\n";
  const fs::path file = archive.parent_path() / "list.py";
  WriteText(file, script);
  return RunCommand("python3 '" + file.string() + "' '" + archive.string() + "' '" + home.string() + "'");
}

// With -p, unzip writes just the entry's bytes to standard output, which suits the PNG as well as
// the texts.
std::string ExtractEntry(const fs::path& archive, const std::string& name) {
  return RunCommand("unzip -p '" + archive.string() + "' '" + name + "'");
}

// The PNG's pixels as RGB through libpng.
video::CapturedFrame DecodePng(const std::string& bytes) {
  video::CapturedFrame picture;
  png_image image{};
  // libpng's simplified API refuses an image whose version isn't set.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return picture;
  // Set between the two read calls: the header is known by now, and the format decides both the
  // conversion and what PNG_IMAGE_SIZE returns. Bytes that can't be decoded give a 0x0 picture,
  // which fails the callers' width checks.
  image.format = PNG_FORMAT_RGB;
  picture.width = image.width;
  picture.height = image.height;
  picture.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) return {};
  return picture;
}

// Covers the three helpers that need no child process: the blank test, the halving of large
// pictures and the size texts.
TEST(BugReportPicture, BlankTestHalvingAndSizeTexts) {
  diag::Picture black;
  black.width = 200;
  black.height = 1;
  black.pixels.assign(200 * 3, 0);
  EXPECT_TRUE(diag::IsBlank(black));
  // Pixel 97, green channel. The limit is exclusive: 9 makes the picture count as showing
  // something, while 8, tried next, leaves it blank.
  black.pixels[97 * 3 + 1] = 9;  // a sampled pixel differing by more than 8
  EXPECT_FALSE(diag::IsBlank(black));
  black.pixels[97 * 3 + 1] = 8;
  EXPECT_TRUE(diag::IsBlank(black));
  black.pixels[50 * 3] = 255;  // not a sampled pixel
  EXPECT_TRUE(diag::IsBlank(black));
  // A picture without pixels counts as blank as well.
  EXPECT_TRUE(diag::IsBlank(diag::Picture{}));

  // 2560 wide is kept and wider pictures are halved, but a single row can't be, so 5121x1 stays.
  // An odd last column or row is dropped: 5121x3 becomes 2560x1. Halving repeats while the picture
  // is too wide: 10241x5 goes to 5120x2, then 2560x1.
  struct Size {
    std::uint32_t width, height, stored_width, stored_height;
  } sizes[] = {{3840, 2160, 1920, 1080}, {2560, 1440, 2560, 1440}, {5121, 1, 5121, 1},
               {5121, 3, 2560, 1}, {10241, 5, 2560, 1}};
  for (const Size& s : sizes) {
    diag::Picture picture;
    picture.width = s.width;
    picture.height = s.height;
    picture.pixels.assign(std::size_t(s.width) * s.height * 3, 7);
    diag::Picture stored = diag::ShrinkForReport(picture);
    EXPECT_EQ(stored.width, s.stored_width);
    EXPECT_EQ(stored.height, s.stored_height);
    EXPECT_EQ(stored.pixels.size(), std::size_t(s.stored_width) * s.stored_height * 3);
  }
  // Rounded averages of each 2x2 block: (1 + 2 + 3 + 5 + 2) / 4 = 3, (1 + 1 + 1 + 0 + 2) / 4 = 1.
  diag::Picture block;
  // The smallest even width above 2560, so the picture is halved exactly once, to 1281x1.
  block.width = 2562;
  block.height = 2;
  block.pixels.assign(2562 * 2 * 3, 0);
  // One row for each 2x2 block: top left, top right, bottom left, bottom right. Without the added
  // 2, the averages would be 11 / 4 = 2 and 3 / 4 = 0, so the expected 3 and 1 prove the rounding.
  const std::uint8_t values[2][4] = {{1, 2, 3, 5}, {1, 1, 1, 0}};
  for (int b = 0; b < 2; ++b) {
    for (int c = 0; c < 3; ++c) {
      // A block is two pixels, or 6 bytes, wide, and the second picture row starts 2562 * 3 bytes
      // in. The three channels get equal values.
      block.pixels[b * 6 + c] = values[b][0];
      block.pixels[b * 6 + 3 + c] = values[b][1];
      block.pixels[2562 * 3 + b * 6 + c] = values[b][2];
      block.pixels[2562 * 3 + b * 6 + 3 + c] = values[b][3];
    }
  }
  diag::Picture half = diag::ShrinkForReport(block);
  ASSERT_EQ(half.width, 1281u);
  EXPECT_EQ(half.pixels[0], 3);
  EXPECT_EQ(half.pixels[3], 1);

  // Kilobytes are rounded up, so one byte short of a megabyte still reads 1024 KB, and 1025 bytes
  // read 2 KB. Megabytes start at exactly 1,048,576.
  EXPECT_EQ(diag::ReportSizeText(1'048'575), "1024 KB");
  EXPECT_EQ(diag::ReportSizeText(1'048'576), "1.0 MB");
  EXPECT_EQ(diag::ReportSizeText(1), "1 KB");
  EXPECT_EQ(diag::ReportSizeText(1025), "2 KB");
  EXPECT_EQ(diag::ReportSizeText(0), "0 KB");
}

TEST(BugReportArchive, EntriesInOrderScrubbedWithTheScreenshotLast) {
  Home home;
  home.Populate();
  const video::CapturedFrame picture = GradientPicture(3840, 2160);
  Outcome outcome = SaveWithPicture(home, picture, {{"DFMNW_BUG_REPORT_DIR", home.out.string()}});
  // Checked before the archive, so a child that crashed fails here with its log instead of further
  // down with a missing file.
  ASSERT_EQ(outcome.exit_code, 0) << outcome.log;
  ASSERT_EQ(outcome.state, diag::kBugReportSaved) << outcome.log;
  std::vector<fs::path> archives = Archives(home.out);
  ASSERT_EQ(archives.size(), 1u);
  const fs::path archive = archives[0];
  EXPECT_FALSE(fs::exists(fs::path(archive.string() + ".partial")));
  // Finding the text at position 0 with rfind(text, 0) means that the name starts with it. The
  // time stamp after the version isn't known here and is left out.
  EXPECT_EQ(archive.filename().string().rfind(std::string("vantrel-kelvane-bug-report-v") +
                                                  build::Version() + "-",
                                              0),
            0u);

  // "ok" is printed when unzip's own integrity test succeeds, which turns its exit status into
  // text that RunCommand can return.
  EXPECT_EQ(RunCommand("unzip -tq '" + archive.string() + "' >/dev/null 2>&1 && echo ok"), "ok\n");
  // One comparison settles the order, the set of entries and the scrubbing. No line ends in HOME,
  // so no path leaked, and the placeholder shows that the paths were replaced, not that the lines
  // were dropped.
  EXPECT_EQ(ListArchive(archive, home.home),
            "README.txt PLACEHOLDER\n"  // it names the placeholder, and nothing else
            "system.txt PLACEHOLDER\n"
            "settings.toml PLACEHOLDER\n"
            "logs/2026-01-01_10-00-00.log PLACEHOLDER\n"
            "logs/2026-01-02_10-00-00.log PLACEHOLDER\n"
            "reports/crash-2026-01-01_10-00-00.txt PLACEHOLDER\n"
            "reports/crash-2026-01-02_10-00-00.txt PLACEHOLDER\n"
            "reports/hang-2026-01-02_10-00-00-1.txt PLACEHOLDER\n"
            "screenshot.png\n");

  // The counts in the read-me follow from Populate: two real logs, two crash reports and one hang
  // report.
  const std::string readme = ExtractEntry(archive, "README.txt");
  EXPECT_NE(readme.find("\nIn here:\n"
                        "  system.txt      this computer, the game install, and the settings in "
                        "effect now\n"
                        "  settings.toml   the saved settings\n"
                        "  screenshot.png  the game as it was when the menu opened\n"
                        "  logs/           the last 2 sessions' logs (.log is this one)\n"
                        "  reports/        what the game wrote when it crashed (2) or hung (1)\n"
                        "\nPaths in your user folder are shown as %USERPROFILE%."),
            std::string::npos)
      << readme;
  EXPECT_EQ(readme.rfind("Vantrel (DFM: Kelvane, Xbox 360): bug report\nSaved ", 0), 0u);

  // 3840x2160 is stored as 1920x1080 of rounded 2x2 averages.
  video::CapturedFrame stored = DecodePng(ExtractEntry(archive, "screenshot.png"));
  ASSERT_EQ(stored.width, 1920u);
  ASSERT_EQ(stored.height, 1080u);
  bool averages = true;
  // The steps of 37 and 41 check a spread of pixels instead of all two million, and the loops stop
  // at the first mismatch.
  for (std::uint32_t y = 0; y < 1080 && averages; y += 37) {
    for (std::uint32_t x = 0; x < 1920 && averages; x += 41) {
      for (int c = 0; c < 3; ++c) {
        // Starting at 2 makes the division by 4 round to nearest. Stored pixel (41, 37) is
        // compared with columns 82 and 83 of rows 74 and 75 in the source.
        int sum = 2;
        for (int dy = 0; dy < 2; ++dy) {
          for (int dx = 0; dx < 2; ++dx) {
            sum += picture.rgb[((std::size_t(2 * y + dy) * 3840) + 2 * x + dx) * 3 + c];
          }
        }
        averages = averages && stored.rgb[(std::size_t(y) * 1920 + x) * 3 + c] == sum / 4;
      }
    }
  }
  EXPECT_TRUE(averages);

  // The log, the status, the toast.
  EXPECT_NE(outcome.log.find("[bugreport] Save Bug Report\n[bugreport] saving (screenshot 3840x2160)\n"),
            std::string::npos)
      << outcome.log;
  // Nine files are the nine entries listed above: three texts, two logs, three reports and the
  // screenshot.
  EXPECT_NE(outcome.log.find("[bugreport] saved " + archive.string() + " (9 files, "),
            std::string::npos)
      << outcome.log;
  // The output folder lies outside the home folder: its path is shown as it is.
  EXPECT_EQ(outcome.status, "Saved to " + archive.string());
  ASSERT_EQ(outcome.toasts.size(), 1u);
  EXPECT_EQ(outcome.toasts[0].seconds, 15);
  // The size depends on how well the archive compresses, so the text is checked on both sides of
  // the number.
  EXPECT_EQ(outcome.toasts[0].text.rfind("Bug report saved: " + archive.string() + " (", 0), 0u);
  EXPECT_NE(outcome.toasts[0].text.find(" KB). Send it along with what happened."),
            std::string::npos);
}

TEST(BugReportArchive, SavedInTheHomeFolderIsShownScrubbed) {
  Home home;
  // This time the archive lands inside the home folder, so the status and the toast must show the
  // placeholder in place of the real path.
  const fs::path folder = home.home / "Desktop";
  fs::create_directories(folder);
  Outcome outcome = SaveWithPicture(home, GradientPicture(2560, 4),
                                    {{"DFMNW_TEST_DESKTOP", folder.string()}});
  ASSERT_EQ(outcome.state, diag::kBugReportSaved) << outcome.log;
  std::vector<fs::path> archives = Archives(folder);
  ASSERT_EQ(archives.size(), 1u);
  const std::string shown = "%USERPROFILE%/Desktop/" + archives[0].filename().string();
  EXPECT_EQ(outcome.status, "Saved to " + shown);
  ASSERT_EQ(outcome.toasts.size(), 1u);
  EXPECT_EQ(outcome.toasts[0].text.rfind("Bug report saved: " + shown + " (", 0), 0u);
  // 2560 wide is stored unchanged; without logs or reports the read-me says so.
  EXPECT_EQ(DecodePng(ExtractEntry(archives[0], "screenshot.png")).width, 2560u);
  const std::string readme = ExtractEntry(archives[0], "README.txt");
  EXPECT_NE(readme.find("  (no settings.toml: every setting is at its default)\n"), std::string::npos);
  EXPECT_NE(readme.find("  logs/           the last 0 sessions' logs"), std::string::npos);
  EXPECT_NE(readme.find("  (no crash or hang reports)\n"), std::string::npos);
}

// The picture held as the menu opens wins unless it is blank and the later one isn't. Each case
// checks the read-me's line and the stored width; where the two pictures differ in size, the width
// tells which one was kept.
TEST(BugReportPictureChoice, HeldBlankPicturesAndMissingOnes) {
  struct Case {
    const char* name;
    video::CapturedFrame held;   // what the presenter shows as the menu opens
    video::CapturedFrame later;  // what it shows when the report asks again
    // When false, the responder is put in its kBreak mode and the wait for an answer is skipped.
    bool answer;
    const char* readme_line;
    // 0 means that the archive must hold no screenshot.png at all.
    std::uint32_t stored_width;
  } cases[] = {
      {"a blank held picture is replaced", SolidPicture(64, 64, 0), GradientPicture(64, 64), true,
       "  screenshot.png  the game under the menu (it was blank as the menu opened)\n", 64},
      {"both blank keeps the held one", SolidPicture(64, 64, 0), SolidPicture(32, 32, 5), true,
       "  screenshot.png  the game as it was when the menu opened\n", 64},
      {"a held picture that shows something is kept", GradientPicture(48, 48),
       GradientPicture(16, 16), true, "  screenshot.png  the game as it was when the menu opened\n",
       48},
      {"no picture at all", video::CapturedFrame{}, video::CapturedFrame{}, false,
       "  (no screenshot: the game showed no frame to capture)\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new home for each case, so that exactly one archive is found in its output folder.
    Home home;
    Outcome outcome = RunChild(home, {{"DFMNW_BUG_REPORT_DIR", home.out.string()}}, [&] {
      // The body runs in the child alone, so this static is built anew in each child with that
      // case's held picture.
      static CaptureResponder* responder [[maybe_unused]] = new CaptureResponder(c.held);
      if (!c.answer) responder->SetMode(CaptureResponder::Mode::kBreak);
      // The held capture has to be answered before the picture is switched; otherwise it could
      // receive the later picture and the case would test nothing.
      diag::HoldMenuScreenshot();
      while (c.answer && responder->Answered() < 1) usleep(1000);
      responder->SetPicture(c.later);
      diag::SaveBugReport();
    });
    ASSERT_EQ(outcome.state, diag::kBugReportSaved) << outcome.log;
    std::vector<fs::path> archives = Archives(home.out);
    ASSERT_EQ(archives.size(), 1u);
    EXPECT_NE(ExtractEntry(archives[0], "README.txt").find(c.readme_line), std::string::npos);
    if (c.stored_width) {
      EXPECT_EQ(DecodePng(ExtractEntry(archives[0], "screenshot.png")).width, c.stored_width);
    } else {
      EXPECT_EQ(ListArchive(archives[0], home.home).find("screenshot.png"), std::string::npos);
      // The log states the size even without a picture, as 0x0.
      EXPECT_NE(outcome.log.find("[bugreport] saving (screenshot 0x0)"), std::string::npos);
    }
  }
}

TEST(BugReportRuns, ASecondActionWhileSavingDoesNothing) {
  Home home;
  Outcome outcome = RunChild(home, {{"DFMNW_BUG_REPORT_DIR", home.out.string()}}, [&] {
    static CaptureResponder* responder [[maybe_unused]] = new CaptureResponder(GradientPicture(8, 8));
    // The delayed answer keeps the first report in the saving state while the second call is made.
    responder->SetDelay(std::chrono::milliseconds(300));
    diag::SaveBugReport();
    diag::SaveBugReport();  // still saving: nothing
  });
  ASSERT_EQ(outcome.state, diag::kBugReportSaved) << outcome.log;
  std::size_t actions = 0;
  // Stepping one past each match keeps the search from finding the same one again.
  for (std::size_t at = 0; (at = outcome.log.find("[bugreport] Save Bug Report", at)) != std::string::npos; ++at) {
    ++actions;
  }
  EXPECT_EQ(actions, 1u);
  EXPECT_EQ(Archives(home.out).size(), 1u);
}

TEST(BugReportRuns, CappedSessionLogAddsItsLatestLines) {
  Home home;
  home.Populate();
  // The cap is 1 KB, while the hundred lines written below come to more than 3 KB, so the log is
  // sure to reach it.
  Outcome outcome = RunChild(home, {{"DFMNW_BUG_REPORT_DIR", home.out.string()},
                                    {"DFMNW_LOG_MAX_KB", "1"}},
                             [&] {
                               static CaptureResponder* responder [[maybe_unused]] =
                                   new CaptureResponder(GradientPicture(4, 4));
                               diag::StartSessionLog();
                               diag::StartLogPump();
                               for (int i = 0; i < 100; ++i) {
                                 std::fprintf(stderr, "[test] filling the log, line %d\n", i);
                               }
                               // Gets the lines through to the session log before the report
                               // collects its files.
                               diag::DrainLog();
                               diag::SaveBugReport();
                               // RunChild waits as well, but only after this body has returned.
                               // Waiting here lets the last DrainLog come after the report's final
                               // lines, which would otherwise be at risk when the child calls
                               // _exit.
                               for (int i = 0; i < 6000 &&
                                               diag::BugReportState() == diag::kBugReportSaving;
                                    ++i) {
                                 usleep(10000);
                               }
                               diag::DrainLog();
                             });
  ASSERT_EQ(outcome.state, diag::kBugReportSaved) << outcome.log;
  std::vector<fs::path> archives = Archives(home.out);
  ASSERT_EQ(archives.size(), 1u);
  const std::string listing = ListArchive(archives[0], home.home);
  // The session's own log is among the logs, and its latest lines beside them.
  std::size_t latest = listing.find("-latest.txt");
  ASSERT_NE(latest, std::string::npos) << listing;
  EXPECT_NE(ExtractEntry(archives[0], "README.txt").find(".log reached its size cap: "),
            std::string::npos);
  EXPECT_NE(listing.find("logs/2026-01-01_10-00-00.log"), std::string::npos);
  EXPECT_EQ(listing.find("2026-01-03_10-00-00"), std::string::npos);  // the link is left out
}

TEST(BugReportFolders, WhereTheArchiveGoesWhenAFolderFails) {
  Home home;
  WriteText(home.temp.path / "plain-file", "not a folder\n");
  // No folder can be made below a regular file, whoever runs the test, whereas a folder without
  // write permission would not stop root.
  const fs::path under_file = home.temp.path / "plain-file" / "reports";

  // A named folder that can't be written fails without trying the data folder.
  Outcome named = SaveWithPicture(home, GradientPicture(4, 4),
                                  {{"DFMNW_BUG_REPORT_DIR", under_file.string()}});
  EXPECT_EQ(named.state, diag::kBugReportFailed);
  const std::string message =
      "Couldn't save the bug report in " + under_file.string() + ": Not a directory";
  // The status holds the whole sentence, with the folder and the reason; the error holds the
  // system's reason alone. The same sentence is expected in the log and in the toast.
  EXPECT_EQ(named.status, message);
  EXPECT_EQ(named.error, "Not a directory");
  EXPECT_NE(named.log.find("[bugreport] " + message + "\n"), std::string::npos) << named.log;
  EXPECT_EQ(named.log.find("trying the data folder"), std::string::npos);
  ASSERT_EQ(named.toasts.size(), 1u);
  EXPECT_EQ(named.toasts[0].text, message);
  EXPECT_EQ(named.toasts[0].seconds, 12);
  // The data folder may not exist at all here; Archives then returns an empty list.
  EXPECT_TRUE(Archives(home.data).empty());

  // A desktop that can't be written: straight to the data folder, without the "trying" line.
  Outcome desktop = SaveWithPicture(home, GradientPicture(4, 4),
                                    {{"DFMNW_TEST_DESKTOP", under_file.string()}});
  EXPECT_EQ(desktop.state, diag::kBugReportSaved) << desktop.log;
  EXPECT_EQ(desktop.log.find("trying the data folder"), std::string::npos);
  ASSERT_EQ(Archives(home.data).size(), 1u);
  // Removed so that the data folder holds no archive when the last step begins.
  fs::remove(Archives(home.data)[0]);

  // A desktop where the final rename fails: one more try in the data folder.
  const fs::path desk = home.temp.path / "desk";
  // A fixed stamp makes the archive's name known in advance, so that something can be put in its
  // way. The name is put together here just as the report does it, with the slug left out when it
  // is empty.
  const std::string stamp = "2026-02-03_04-05-06";
  std::string name = std::string("vantrel-kelvane-bug-report-v") + build::Version() + "-" + stamp;
  if (*build::Slug()) name += std::string("-") + build::Slug();
  name += ".zip";
  // A folder that isn't empty can't be replaced by renaming a file over it, so the save gets as
  // far as its last step and fails there.
  fs::create_directories(desk / name / "in-the-way");
  Outcome renamed = RunChild(home, {{"DFMNW_TEST_DESKTOP", desk.string()}}, [&] {
    static CaptureResponder* responder [[maybe_unused]] = new CaptureResponder(GradientPicture(4, 4));
    // Called directly because SaveBugReport takes no stamp.
    diag::BugReportThread(video::CaptureFrame().share(), false, stamp);
  });
  EXPECT_EQ(renamed.state, diag::kBugReportSaved) << renamed.log;
  EXPECT_NE(renamed.log.find("[bugreport] couldn't save in " + desk.string() + " ("),
            std::string::npos)
      << renamed.log;
  EXPECT_NE(renamed.log.find("); trying the data folder\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(home.data / name));
  // Neither the failed save nor the one that worked may leave its partial file behind.
  for (const fs::path& folder : {home.data, desk}) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      EXPECT_EQ(entry.path().string().find(".partial"), std::string::npos) << entry.path();
    }
  }
}

TEST(BugReportFiles, WriteThroughAPartialFile) {
  sessiontest::TempFolder temp;
  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  const fs::path target = temp.path / "made" / "here.zip";
  // False stands for an archive that couldn't be built: the error text comes back and no target
  // appears. The folder "made" doesn't exist at the start, so the successful call that follows
  // also shows that it gets created.
  EXPECT_EQ(diag::WriteFileViaPartial(false, bytes, temp.path / "made", target),
            "the archive couldn't be built");
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(diag::WriteFileViaPartial(true, bytes, temp.path / "made", target), "");
  EXPECT_EQ(sessiontest::ReadFile(target), std::string("\x01\x02\x03"));
  EXPECT_FALSE(fs::exists(temp.path / "made" / "here.zip.partial"));
  // A folder under the target's name makes the rename fail after the partial file was written. The
  // system's reason is returned, and the partial file must be gone.
  fs::create_directories(temp.path / "made" / "folder.zip");
  EXPECT_EQ(diag::WriteFileViaPartial(true, bytes, temp.path / "made", temp.path / "made" / "folder.zip"),
            "Is a directory");
  EXPECT_FALSE(fs::exists(temp.path / "made" / "folder.zip.partial"));
}

}  // namespace
