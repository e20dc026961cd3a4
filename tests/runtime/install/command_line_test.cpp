// The built program's installer commands, headless, with fresh data and cache folders and no
// game folder variable: installing the sample image and running it, the usage errors, a
// verification of a good and a damaged copy, the progress line on a terminal, cancelling with
// SIGINT and SIGTERM, the image scan, the answers of --where, portable mode on and off with the
// program copied into a folder of its own, and an install killed at random moments.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/folder.h"
#include "runtime/install/manifest.h"
#include "runtime/install/portable_copy.h"
#include "runtime/install/verify.h"
#include "tests/runtime/install/made_game.h"
#include "tests/runtime/install/own_folders.h"
#include "tests/runtime/install/sample_images.h"
#include "tests/support/program_child.h"

namespace {

namespace fs = std::filesystem;
using install_test::SampleBuild;
using install_test::TempFolder;
using install_test::WriteText;
using test_support::ReadWholeFile;
using Env = std::map<std::string, std::optional<std::string>>;

// What one finished run left behind. Codes 126 and 127 come from the forked child itself: 126 when
// its set-up failed, 127 when execv did.
struct Outcome {
  int code = -1;  // -1: ended by a signal
  std::string out, err;
};

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A name without a value is removed, which is not the same as setting it to an empty string; names
// missing from env are inherited unchanged. The tests call this in the forked child, so their own
// environment stays as it was.
void SetEnvironment(const Env& env) {
  for (const auto& [name, value] : env) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

// Blocks until the child ends and reaps it, so it may be called just once for a pid. A death by
// signal gives -1, so a code such as 130 means that the program caught the signal and exited by
// itself.
int WaitCode(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Gives each test its own folder tree and an environment that points the program's data and cache
// into it. Runs within one test share that tree, so a later run sees what an earlier one installed
// or recorded, and the order of the runs matters.
class CommandLine : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::chmod(temp_.path().c_str(), 0755), 0);
    // The tests compare whole printed paths, so symbolic links in the temporary path are resolved
    // first; otherwise the same folder could appear under two spellings.
    root_ = fs::canonical(temp_.path());
    fs::create_directories(root_ / "cwd");
    // The folder the program is expected to derive from XDG_DATA_HOME. It isn't created here, so a
    // test's first run starts without any data.
    user_ = root_ / "data" / "Vantrel Kelvane";
    env_ = {{"XDG_DATA_HOME", (root_ / "data").string()},
            {"XDG_CACHE_HOME", (root_ / "cache").string()},
            {"DFMNW_HEADLESS", "1"},
            {"DFMNW_GAME_DIR", std::nullopt}};
  }

  // The program with args, standard input from /dev/null, its outputs in two files (or both in
  // `out` when together). A run of the game (which plays until told to quit) gets SIGTERM once
  // `quit_at` shows in its errors.
  Outcome Vantrel(const std::vector<std::string>& args, const fs::path& program = Program(),
                  const std::string& quit_at = {}, bool together = false) {
    // The counter goes up here and is reused for the error file, so the first run writes out-1 and
    // err-1 and no run overwrites the output of an earlier one.
    const fs::path out = root_ / "cwd" / ("out-" + std::to_string(++runs_));
    const fs::path err = root_ / "cwd" / ("err-" + std::to_string(runs_));
    const pid_t pid = fork();
    if (pid == 0) {
      SetEnvironment(env_);
      const int in = open("/dev/null", O_RDONLY);
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (chdir((root_ / "cwd").c_str()) != 0 || in < 0 || o < 0 || e < 0) _exit(126);
      dup2(in, 0);
      dup2(o, 1);
      // With together set, both descriptors come from one open and share one file offset, so the
      // two streams land in the order written. Opening the file twice would let them overwrite
      // each other.
      dup2(together ? o : e, 2);
      Exec(args, program);
    }
    // The loop runs only when quit_at is given; other runs go straight to the wait below. It polls
    // every 20 ms for up to 120 seconds.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
         !quit_at.empty() && std::chrono::steady_clock::now() < end;) {
      siginfo_t info{};
      // With WNOHANG, waitid also returns 0 when the child is still running, so only si_pid,
      // zeroed beforehand, tells the two apart. WNOWAIT leaves an ended child to be collected by
      // WaitCode, which would otherwise lose its status.
      if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) break;
      if (ReadWholeFile(err).find(quit_at) != std::string::npos) {
        kill(pid, SIGTERM);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Outcome run;
    // The child has to be gone before the files are read, or the end of its output could be
    // missing.
    run.code = WaitCode(pid);
    run.out = ReadWholeFile(out);
    run.err = ReadWholeFile(err);
    return run;
  }

  // VANTREL_PROGRAM must be set and should hold an absolute path, because the child changes its
  // folder before execv.
  static fs::path Program() { return std::getenv("VANTREL_PROGRAM"); }
  static fs::path Image() { return fs::absolute(SampleBuild() / "sample.iso"); }

  // Runs in the forked child and never returns. If execv fails, _exit leaves without running the
  // exit handlers or flushing the stdio buffers that the child inherited from the test.
  [[noreturn]] static void Exec(const std::vector<std::string>& args, const fs::path& program) {
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }

  // Whether every manifest file in folder has its size and digest.
  static bool MatchesManifest(const fs::path& folder) {
    // Only the files of the manifest are looked at, so extra files such as the install marker
    // don't count against the folder. The size is compared first, which spares the digest for a
    // file of the wrong length.
    for (const install::ManifestFile& row : install::SupportedManifest().files) {
      const std::string bytes = ReadWholeFile(folder / std::string(row.path));
      if (bytes.size() != row.size || install_test::Sha256Of(bytes) != row.sha256) return false;
    }
    return true;
  }

  TempFolder temp_{install_test::DiskFolder()};
  fs::path root_, user_;
  Env env_;
  int runs_ = 0;
};

// Follows one install through its life: the copy, the record of its folder, the answer of --where,
// a real start of the game, and then a second install to the default folder that must remove the
// record.
TEST_F(CommandLine, InstallsWithDestThenWhereFindsItAndTheProgramRunsIt) {
  const fs::path dest = root_ / "g";
  const Outcome install = Vantrel({"--install", Image().string(), "--dest", dest.string()});
  ASSERT_EQ(install.code, 0) << install.out << install.err;
  EXPECT_TRUE(Has(install.out, "Source: " + Image().string() + " (disc image, 8 files)\n"));
  EXPECT_TRUE(Has(install.out, "Installing USA (213.7 KB) to " + dest.string() + "\n"));
  // Standard output is a file here, so the redrawing progress line with its carriage returns and
  // escape codes must not appear.
  EXPECT_FALSE(Has(install.out, "\r"));
  EXPECT_FALSE(Has(install.out, "\x1b"));
  // One line per file, in read order: each file named once, after the one before it.
  std::size_t lines = 0;
  // The number of progress lines equals the number of files, and the loop below finds a line for
  // each file, so together they rule out a file reported twice.
  for (std::size_t at = 0; (at = install.out.find("%  ", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, install::SupportedManifest().files.size()) << install.out;
  for (const install::ManifestFile& row : install::SupportedManifest().files) {
    EXPECT_TRUE(Has(install.out, "%  " + std::string(row.path) + "\n")) << row.path;
  }
  // The elapsed time varies, so only the text before and after it is compared.
  const std::size_t done = install.out.find("Installed and verified in ");
  ASSERT_NE(done, std::string::npos);
  EXPECT_TRUE(Has(install.out.substr(done), " s: " + dest.string() + "\n"));
  EXPECT_EQ(ReadWholeFile(user_ / "game-location"), dest.string() + "\n");

  const Outcome where = Vantrel({"--where"});
  EXPECT_EQ(where.code, 0) << where.err;
  EXPECT_EQ(where.out, dest.string() + " (installed, verified by the installer; USA)\nData in " +
                           user_.string() + ", caches in " +
                           (root_ / "cache" / "Vantrel Kelvane").string() + "\n");

  // Started without arguments, the program must find the game through the record alone. SIGTERM is
  // sent once the entry line shows, and code 0 proves that the game quit in an orderly way instead
  // of dying from the signal.
  const Outcome game = Vantrel({}, Program(), "[runtime] calling entry ");
  EXPECT_EQ(game.code, 0) << game.err;
  EXPECT_TRUE(Has(game.err, "[runtime] game files: " + dest.string() + "\n")) << game.err;

  // Without --dest the default folder, and no record of it.
  const Outcome again = Vantrel({"--install", Image().string()});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_TRUE(MatchesManifest(user_ / "game"));
  EXPECT_FALSE(fs::exists(user_ / "game-location"));
}

// Both outputs into one file, as `vantrel --install ... > file 2>&1` gives them: in the order
// they were written, the summary on standard error between the copy and its last line.
TEST_F(CommandLine, InstallOutputSentToAFileComesInTheOrderWritten) {
  const fs::path dest = root_ / "g";
  const Outcome install = Vantrel({"--install", Image().string(), "--dest", dest.string()}, Program(), {},
                                  true);
  ASSERT_EQ(install.code, 0) << install.out;
  const std::size_t source = install.out.find("Source: ");
  const std::size_t installing = install.out.find("Installing USA ");
  const std::size_t summary = install.out.find("[install] installed ");
  const std::size_t done = install.out.find("Installed and verified in ");
  ASSERT_NE(summary, std::string::npos) << install.out;
  EXPECT_LT(source, installing) << install.out;
  EXPECT_LT(installing, summary) << install.out;
  EXPECT_LT(summary, done) << install.out;
  // npos is the largest value, so a missing last line would pass the comparison above; it needs
  // this check of its own. A missing earlier line fails its own comparison.
  EXPECT_NE(done, std::string::npos) << install.out;
}

// First come the refused command lines, then the odd ones that are accepted. The accepted runs
// build on each other: --where can only name the second folder because the install before it
// recorded that folder.
TEST_F(CommandLine, UsageErrorsAndWhatTheOptionWordsTake) {
  const std::string image = Image().string();
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  // The same sentence answers a missing word, a word in the wrong case and an extra word, so "ON"
  // is refused where "on" is taken.
  const std::string portable =
      "--portable takes on (copy this computer's Vantrel data and game into Vantrel's folder, and "
      "keep them there from now on) or off (copy them back).";
  const std::vector<Case> cases = {
      {{"--install"}, "--install needs the disc image or folder to install from."},
      {{"--verify"}, "--verify needs the disc image or folder to check."},
      {{"--portable"}, portable},
      {{"--portable", "ON"}, portable},
      {{"--portable", "on", "x"}, portable},
      {{"--install", image, "--dest"}, "unexpected argument: --dest"},
      {{"--install", image, "x"}, "unexpected argument: x"},
      {{"x", "--install", image, "--dest", "a", "y"}, "unexpected argument: y"},
  };
  const std::string usage =
      "usage: Vantrel --install <image|folder> [--dest <dir>]\n"
      "       Vantrel --verify <image|folder>\n"
      "       Vantrel --find-images [folder...]\n"
      "       Vantrel --where\n"
      "       Vantrel --portable on|off\n";
  // Each refusal must give code 2, its own line directly followed by the usage, and no default
  // game folder. In the last case the stray x before --install is passed over, and only y, after
  // the option's words, is reported.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Outcome run = Vantrel(c.args);
    EXPECT_EQ(run.code, 2);
    EXPECT_TRUE(Has(run.err, c.line + "\n" + usage)) << run.err;
    EXPECT_FALSE(fs::exists(user_ / "game"));
  }

  // When --dest is given twice the last one counts, and the first folder isn't even created.
  const Outcome two = Vantrel({"--install", image, "--dest", (root_ / "first").string(), "--dest",
                           (root_ / "second").string()});
  EXPECT_EQ(two.code, 0) << two.err;
  EXPECT_TRUE(MatchesManifest(root_ / "second"));
  EXPECT_FALSE(fs::exists(root_ / "first"));

  // Words around --where don't matter, not even a --install without its image, which is an error
  // when it stands alone.
  const Outcome where = Vantrel({"x", "--where", "--install"});
  EXPECT_EQ(where.code, 0) << where.err;
  EXPECT_TRUE(Has(where.out, (root_ / "second").string() + " (installed")) << where.out;

  const Outcome verify = Vantrel({"--verify", image, "y"});
  EXPECT_EQ(verify.code, 0) << verify.err;
  EXPECT_TRUE(Has(verify.out, "All 8 files match the original disc, USA (")) << verify.out;

  // By itself --dest doesn't start an installer command, so the refusal comes from the ordinary
  // option check, with its [runtime] prefix.
  const Outcome dest_alone = Vantrel({"--dest", (root_ / "third").string()});
  EXPECT_EQ(dest_alone.code, 2);
  EXPECT_TRUE(Has(dest_alone.err, "[runtime] unknown option --dest")) << dest_alone.err;
}

TEST_F(CommandLine, VerifyAGoodImageADamagedCopyAndAMissingPath) {
  const Outcome good = Vantrel({"--verify", Image().string()});
  EXPECT_EQ(good.code, 0) << good.err;
  EXPECT_TRUE(Has(good.out, "\nAll 8 files match the original disc, USA (0 s).\n")) << good.out;

  const fs::path copy = root_ / "copy";
  fs::copy(fs::absolute(SampleBuild() / "folder"), copy, fs::copy_options::recursive);
  const install::ManifestFile& row = install::SupportedManifest().files.front();  // not default.xex
  ASSERT_NE(row.path, "default.xex");
  std::string bytes = ReadWholeFile(copy / std::string(row.path));
  // One flipped bit in the middle keeps the size, so only the digest can reveal the damage.
  bytes[bytes.size() / 2] ^= 0x01;
  WriteText(copy / std::string(row.path), bytes);
  const Outcome damaged = Vantrel({"--verify", copy.string()});
  EXPECT_EQ(damaged.code, 1);
  EXPECT_EQ(damaged.err, "error (corrupt_file): " + std::string(row.path) +
                             " does not match the original disc: its SHA-256 is " +
                             install_test::Sha256Of(bytes) + ", expected " +
                             std::string(row.sha256) +
                             ". The dump is damaged; dump the disc again.\n");

  const Outcome missing = Vantrel({"--verify", (root_ / "nowhere.iso").string()});
  EXPECT_EQ(missing.code, 1);
  // Finding the text at position 0 with rfind is a test for a prefix; the rest of the message is
  // left open.
  EXPECT_EQ(missing.err.rfind("error (not_found): ", 0), 0u) << missing.err;
}

// The program on a pseudo-terminal of the test's: everything it writes, and the terminal's
// master side to stop and start its output with.
class OnTerminal {
 public:
  OnTerminal(const Env& env, const fs::path& cwd, const std::vector<std::string>& args,
             const fs::path& program)
      : err_(cwd / "terminal-err") {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master_, 0);
    EXPECT_EQ(grantpt(master_), 0);
    EXPECT_EQ(unlockpt(master_), 0);
    // ptsname returns a pointer to static storage, so the name is copied before the fork.
    const std::string slave = ptsname(master_);
    pid_ = fork();
    if (pid_ == 0) {
      // The new session has no controlling terminal, so the open below can give it this one. That
      // only works for a session leader, hence the order.
      setsid();
      SetEnvironment(env);
      const int tty = open(slave.c_str(), O_RDWR);
      const int in = open("/dev/null", O_RDONLY);
      const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (tty < 0 || in < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(126);
      // Only standard output goes to the terminal. Input is empty and errors go to a file, so
      // text() holds nothing but what the program wrote to standard output.
      dup2(in, 0);
      dup2(tty, 1);
      dup2(err, 2);
      std::vector<char*> argv = {const_cast<char*>(program.c_str())};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  // Cleans up when a failed assertion leaves the test before Finish. After Finish the pid is
  // already reaped and must not be signalled, since the system may have given it to another
  // process.
  ~OnTerminal() {
    if (pid_ > 0 && code_ == kRunning) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  pid_t pid() const { return pid_; }
  const std::string& text() const { return text_; }
  std::string err() const { return ReadWholeFile(err_); }

  // Reads what is there within the wait; false at the end of the output.
  bool ReadSome(int wait_ms) {
    pollfd fd = {master_, POLLIN, 0};
    // A wait that runs out counts as "not ended yet" and returns true, so each caller needs a
    // deadline of its own.
    if (poll(&fd, 1, wait_ms) <= 0) return true;
    char buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;  // EIO once the child's side is closed
    text_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  // Searches everything read so far, not just new output, and gives up after 60 seconds or when
  // the output ends.
  bool WaitFor(const std::string& part) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!Has(text_, part) && std::chrono::steady_clock::now() < end) {
      if (!ReadSome(100)) return Has(text_, part);
    }
    return Has(text_, part);
  }
  void Send(char c) { EXPECT_EQ(write(master_, &c, 1), 1); }
  // Reads to the end of the output (the child's side closed), then waits for the child.
  int Finish() {
    // The output has to be drained before the wait: a child blocked on a full terminal buffer
    // would never exit.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (ReadSome(100) && std::chrono::steady_clock::now() < end) {
    }
    code_ = WaitCode(pid_);
    return code_;
  }

 private:
  // Lies outside both the exit codes, 0 to 255, and WaitCode's -1, so it can't be mistaken for a
  // result.
  static constexpr int kRunning = -1000;
  fs::path err_;  // standard error, kept apart from the terminal
  int master_ = -1;
  pid_t pid_ = -1;
  int code_ = kRunning;
  std::string text_;
};

TEST_F(CommandLine, OnATerminalTheProgressLineIsRedrawnPerFileAndEndedBeforeTheLastLine) {
  OnTerminal run(env_, root_ / "cwd", {"--install", Image().string(), "--dest", (root_ / "g").string()},
                 Program());
  EXPECT_EQ(run.Finish(), 0) << run.text();
  std::string text = run.text();
  // The terminal turns each line feed into CR LF.
  for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.replace(at, 2, "\n");
  // Each file has one report while it is copied, so one redraw; the rate is the printer
  // test's business (on a busy machine the install may pass half a second).
  for (const install::ManifestFile& row : install::SupportedManifest().files) {
    SCOPED_TRACE(row.path);
    // The percentage is padded to three places, so 7% is preceded by two blanks. The dots of the
    // path are escaped so that each matches only a dot, and the closing code clears what a longer
    // earlier line left behind.
    const std::regex redraw("\r  [ 0-9]{2}[0-9]%  [0-9.]+ (bytes|KB) / 213\\.7 KB  [0-9.]+ (bytes|KB|MB|GB)/s  " +
                            std::regex_replace(std::string(row.path), std::regex("\\."), "\\.") +
                            "\x1b\\[K");
    const auto found = std::sregex_iterator(text.begin(), text.end(), redraw);
    EXPECT_EQ(std::distance(found, std::sregex_iterator()), 1) << text;
  }
  // The last redraw must be followed by a line feed, or the closing message would be written onto
  // the progress line.
  EXPECT_TRUE(Has(text, "\x1b[K\nInstalled and verified in ")) << text;
}

// Whether the signal arrives during the copy depends on timing, so each signal gets new runs until
// one is cancelled, for up to 60 seconds. A run that finishes first gives 0 and is accepted, but
// it must leave the folder in the same state.
TEST_F(CommandLine, ASignalDuringAReinstallCancelsItAndLeavesTheInstallAsItWas) {
  const fs::path dest = root_ / "g";
  ASSERT_EQ(Vantrel({"--install", Image().string(), "--dest", dest.string()}).code, 0);
  const std::string marker = ReadWholeFile(dest / install::kInstallMarkerName);
  for (const int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    bool cancelled = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!cancelled && std::chrono::steady_clock::now() < end) {
      OnTerminal run(env_, root_ / "cwd", {"--install", Image().string(), "--dest", dest.string()},
                     Program());
      // Output stopped after the first redraw: the next one blocks inside the install.
      ASSERT_TRUE(run.WaitFor("\x1b[K")) << run.text();
      // Ctrl-S stops the terminal's output, and Ctrl-Q below starts it again. The pauses let the
      // install run into the stopped terminal and let the signal arrive before output resumes.
      run.Send('\x13');
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      kill(run.pid(), signal_number);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      run.Send('\x11');
      const int code = run.Finish();
      ASSERT_TRUE(code == 0 || code == 130) << code << run.text();
      if (code == 130) {
        cancelled = true;
        // Ending with the cleared line and a line break shows that the progress line was closed
        // and that no success message followed it.
        EXPECT_TRUE(run.text().ends_with("\x1b[K\r\n")) << run.text();
        EXPECT_TRUE(Has(run.err(), "error (cancelled): Installation cancelled.\n")) << run.err();
      }
      // These checks hold for both outcomes: the game files and the marker are byte for byte as
      // before, and neither the new copy nor the old one set aside remains.
      EXPECT_TRUE(MatchesManifest(dest));
      EXPECT_EQ(ReadWholeFile(dest / install::kInstallMarkerName), marker);
      EXPECT_FALSE(fs::exists(dest.string() + ".partial"));
      EXPECT_FALSE(fs::exists(dest.string() + ".previous"));
    }
    EXPECT_TRUE(cancelled) << "no run was cancelled in 60 seconds";
  }
}

TEST_F(CommandLine, FindImagesListsTheReadyImageFirstAndTheOtherGameWithItsReason) {
  const fs::path folder = root_ / "images";
  install_test::WriteSampleImage(folder / "kelvane.iso", install_test::kBigHole);
  install_test::WriteSampleImage(folder / "cd.iso", install_test::kCdHole);
  install_test::WriteSampleImage(folder / "another.iso", install_test::kBigHole, true);
  const Outcome run = Vantrel({"--find-images", folder.string()});
  EXPECT_EQ(run.code, 0) << run.err;
  const std::string ready = "  ready  " + (folder / "kelvane.iso").string() + "  (" +
                            install::FormatSize(fs::file_size(folder / "kelvane.iso")) + ")\n";
  const std::string other = "  no     " + (folder / "another.iso").string() + "  (" +
                            install::FormatSize(fs::file_size(folder / "another.iso")) +
                            ")\n         wrong_game: ";
  // The ready image comes first although another.iso precedes kelvane.iso by name, so the list is
  // ordered by readiness before name.
  EXPECT_EQ(run.out.rfind("Looking in 1 folders (and one level below them)...\n" + ready + other, 0),
            0u)
      << run.out;
  EXPECT_FALSE(Has(run.out, "cd.iso"));

  fs::create_directories(root_ / "empty");
  const Outcome none = Vantrel({"--find-images", (root_ / "empty").string()});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.out, "Looking in 1 folders (and one level below them)...\n"
                      "No Xbox 360 disc images found.\n");
}

TEST_F(CommandLine, WhereWithARecordOfAFolderThatIsGone) {
  const fs::path gone = root_ / "unplugged" / "game";
  WriteText(user_ / "game-location", gone.string() + "\n");
  const Outcome run = Vantrel({"--where"});
  EXPECT_EQ(run.code, 1);
  const std::size_t sentence = run.out.find("The game is installed in " + gone.string() +
                                            ", which isn't there now. ");
  const std::size_t none = run.out.find(
      "\nNo game install found. Install one with --install <image|folder> [--dest <dir>].\n");
  const std::size_t data = run.out.find("Data in " + user_.string() + ", caches in ");
  // Position 0 for the first text, the two comparisons and the npos check at the end together
  // prove that all three parts are there and in this order.
  EXPECT_EQ(sentence, 0u) << run.out;
  EXPECT_LT(sentence, none);
  EXPECT_LT(none, data);
  EXPECT_NE(data, std::string::npos) << run.out;
}

// Every file below folder but the folder locks, with its bytes.
std::map<std::string, std::string> Files(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // is_regular_file follows a link to its target, so links need the second test; without it, a
    // link to a file would be recorded with its target's bytes.
    if (!entry.is_regular_file() || entry.is_symlink()) continue;
    if (entry.path().filename() == platform::kFolderLockFileName) continue;
    files[fs::relative(entry.path(), folder).string()] = ReadWholeFile(entry.path());
  }
  return files;
}

// Switches a copied program to portable mode and back, with refused commands between the steps.
// The program is copied because the mode is kept in portable.txt beside it, which must not touch
// the program shared by the other tests.
TEST_F(CommandLine, PortableModeOnAndOffCarriesTheDataAndTheGame) {
  const fs::path folder = root_ / "vantrel";
  fs::create_directories(folder);
  fs::copy_file(Program(), folder / "vantrel");
  const fs::path program = folder / "vantrel";
  ASSERT_EQ(Vantrel({"--install", Image().string()}, program).code, 0);
  WriteText(user_ / "settings.toml", "volume = 7\n");
  WriteText(user_ / "saves" / "profile" / "slot1.sav", std::string(3000, 's'));
  fs::create_symlink("/etc/hostname", user_ / "saves" / "link");
  // Taken before the switch, to be compared after it with both the folder set aside and the one
  // copied back. The link isn't part of it.
  const std::map<std::string, std::string> before = Files(user_);

  const Outcome on = Vantrel({"--portable", "on"}, program);
  ASSERT_EQ(on.code, 0) << on.out << on.err;
  const std::vector<std::string> in_order = {
      "Copying the game from " + (user_ / "game").string() + " (213.7 KB), checking every file:\n",
      "Copied settings, saves and logs (",
      " from " + user_.string() + " to " + (folder / "data").string() + ".\n",
      "Not copied (a link or a special file): " + (user_ / "saves" / "link").string() + "\n",
      "Copied the game to " + (folder / "data" / "game").string() + " and checked every file.\n",
      "Portable mode is on (" + (folder / "portable.txt").string() + "): ",
      "Nothing was removed: ",
  };
  // Each search starts where the last match began, so a line printed too early is reported as
  // missing. After a miss the position stays put, and the remaining parts are still checked.
  std::size_t at = 0;
  for (const std::string& part : in_order) {
    const std::size_t found = on.out.find(part, at);
    EXPECT_NE(found, std::string::npos) << part << "\n" << on.out;
    if (found != std::string::npos) at = found;
  }
  EXPECT_EQ(ReadWholeFile(folder / "portable.txt"), install::kPortableMarkerText);
  const Outcome verify = Vantrel({"--verify", (folder / "data" / "game").string()}, program);
  EXPECT_EQ(verify.code, 0) << verify.err;
  const Outcome again = Vantrel({"--portable", "on"}, program);
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.err.rfind("error (destination_not_empty): Portable mode is already on (" +
                           (folder / "portable.txt").string() +
                           " is there): nothing was copied.\n", 0),
            0u)
      << again.err;

  // A leftover unfinished copy without its marker is in the way; with it, it goes.
  const fs::path partial(user_.string() + ".partial");
  // The marker decides whether a folder in the way may be deleted. Without it the switch stops
  // with an error; once it is added below, the same folder goes, with mine.txt in it.
  WriteText(partial / "mine.txt", "x");
  const Outcome blocked = Vantrel({"--portable", "off"}, program);
  EXPECT_EQ(blocked.code, 1);
  EXPECT_TRUE(Has(blocked.err, "error (destination_not_empty): " + partial.string() +
                                   " is in the way, and it isn't an unfinished copy of Vantrel's."))
      << blocked.err;
  WriteText(partial / install::kUnfinishedCopyMarker, install::kUnfinishedCopyMarkerText);

  const Outcome off = Vantrel({"--portable", "off"}, program);
  ASSERT_EQ(off.code, 0) << off.out << off.err;
  EXPECT_TRUE(Has(off.out, "\nDeleted " + partial.string() + ", an unfinished copy")) << off.out;
  EXPECT_FALSE(fs::exists(folder / "portable.txt"));
  fs::path aside;
  // The name ends in a time that the test can't know, so the folder is found by its prefix and
  // then only its length is checked.
  for (const auto& entry : fs::directory_iterator(user_.parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("Vantrel Kelvane.before-portable-off-", 0) == 0) aside = entry.path();
  }
  ASSERT_FALSE(aside.empty());
  EXPECT_EQ(aside.filename().string().size(), std::string("Vantrel Kelvane.before-portable-off-")
                                                      .size() + std::string("YYYYMMDD-HHMMSS").size());
  EXPECT_EQ(Files(aside), before);
  std::map<std::string, std::string> back = Files(user_);
  EXPECT_TRUE(MatchesManifest(user_ / "game"));
  for (const auto& [name, bytes] : before) {
    // The game was checked against the manifest above, and logs are left out of the comparison.
    if (name.rfind("game/", 0) == 0 || name.rfind("logs/", 0) == 0) continue;
    // A file that didn't come back is read from the map as an empty string, which differs from the
    // saved settings and save data.
    EXPECT_EQ(back[name], bytes) << name;
  }

  const Outcome not_on = Vantrel({"--portable", "off"}, program);
  EXPECT_EQ(not_on.code, 1);
  EXPECT_EQ(not_on.err, "error (not_found): Portable mode isn't on (there's no portable.txt in "
                        "Vantrel's folder): nothing to do.\n");
}

TEST_F(CommandLine, PortableSwitchesRefuseWhatWouldCopyIntoItselfOrUnderARunningCopy) {
  // The data folder holds the program's folder.
  const fs::path inside = user_ / "bin";
  // With the program's folder inside the data folder, switching on would copy the data folder into
  // a part of itself.
  fs::create_directories(inside);
  fs::copy_file(Program(), inside / "vantrel");
  WriteText(user_ / "settings.toml", "x");
  const Outcome into_itself = Vantrel({"--portable", "on"}, inside / "vantrel");
  EXPECT_EQ(into_itself.code, 1);
  EXPECT_EQ(into_itself.err, "error (destination_not_writable): Vantrel's folder, " +
                                 inside.string() + ", is inside this computer's data folder (" +
                                 user_.string() +
                                 "): nothing was copied. Move Vantrel's folder somewhere else "
                                 "first.\n");
  EXPECT_FALSE(fs::exists(inside / "data.partial"));

  // Switching off with the program's folder inside the target.
  WriteText(inside / "portable.txt", install::kPortableMarkerText);
  // The hand-written marker is enough to make this copy portable. Its target is the data folder
  // that holds the program, so the switch must stop before anything moves, and the marker must
  // still be there afterwards.
  const Outcome above = Vantrel({"--portable", "off"}, inside / "vantrel");
  EXPECT_EQ(above.code, 1);
  EXPECT_EQ(above.err.rfind("error (destination_not_writable): This computer's data folder, " +
                           user_.string() + ", holds Vantrel's folder (" + inside.string() +
                           "): nothing was copied. Is XDG_DATA_HOME set to a folder above it?\n", 0),
            0u)
      << above.err;
  EXPECT_TRUE(fs::exists(inside / "portable.txt"));

  // Another process holds the data folder's lock.
  const fs::path folder = root_ / "vantrel";
  fs::create_directories(folder);
  fs::copy_file(Program(), folder / "vantrel");
  fs::create_directories(user_ / "logs");
  // The pipe makes the test wait until the other process has tried for the lock; starting the
  // program earlier could find the folder free.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    bool busy = false;
    const platform::FolderLock lock = platform::LockFolder(user_ / "logs", &busy);
    const char answer = lock != platform::kNoFolderLock ? 'y' : 'n';
    (void)!write(ready[1], &answer, 1);
    // Keeps the process, and with it the lock, alive until the test kills it.
    pause();
    _exit(0);
  }
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  ASSERT_EQ(answer, 'y');
  const Outcome in_use = Vantrel({"--portable", "on"}, folder / "vantrel");
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(in_use.code, 1);
  EXPECT_EQ(in_use.err, "error (destination_not_writable): " + user_.string() +
                            " is in use by a running copy of Vantrel. Close it, then try again: "
                            "nothing was copied.\n");
  EXPECT_FALSE(fs::exists(folder / "data.partial"));
  EXPECT_FALSE(fs::exists(folder / "portable.txt"));
}

// Each round starts on whatever the killed one before it left, so recovery from leftovers is
// tested along with the kill itself. After a kill, --where may report either a complete install or
// none at all.
TEST_F(CommandLine, AnInstallKilledAtAnyMomentLeavesNoInstallOrAVerifiedOne) {
  // The fixed seed repeats the same delays, 0 to 60 ms, from run to run; which step a kill hits
  // still depends on the machine's speed.
  std::mt19937 random(26);
  std::uniform_int_distribution<int> after_us(0, 60'000);
  const fs::path game = user_ / "game";
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    // Forks by itself because Vantrel() waits for the program to end, which would leave no moment
    // to kill it.
    const pid_t pid = fork();
    if (pid == 0) {
      SetEnvironment(env_);
      const int null = open("/dev/null", O_RDWR);
      if (null < 0 || chdir((root_ / "cwd").c_str()) != 0) _exit(126);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      Exec({"--install", Image().string()}, Program());
    }
    std::this_thread::sleep_for(std::chrono::microseconds(after_us(random)));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    const Outcome where = Vantrel({"--where"});
    if (where.code == 0) {
      EXPECT_TRUE(Has(where.out, game.string() + " (installed, verified by the installer; USA)"))
          << where.out;
      // The claim of --where isn't taken on its word: every file is hashed again.
      EXPECT_TRUE(MatchesManifest(game));
    } else {
      EXPECT_EQ(where.code, 1) << where.err;
      EXPECT_TRUE(Has(where.out, "No game install found.")) << where.out;
    }
  }
  // An undisturbed install must succeed over the leftovers of the last round and clear them away.
  ASSERT_EQ(Vantrel({"--install", Image().string()}).code, 0);
  EXPECT_TRUE(MatchesManifest(game));
  EXPECT_FALSE(fs::exists(game.string() + ".partial"));
  EXPECT_FALSE(fs::exists(game.string() + ".previous"));
}

}  // namespace
