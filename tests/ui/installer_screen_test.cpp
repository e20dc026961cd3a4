// The installer screen headless, with the installer's operations faked: the flow between its
// pages with the scan, the check and the install held back or failing, the file dialog slot,
// the destination choices and the folder picker's test answers, the texts made from paths and
// figures, and the pages' texts read back through ImGui's log.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "diagnostics/system_summary.h"
#include "runtime/install/install_location.h"
#include "tests/runtime/install/install_test_util.h"
#include "tests/support/headless_ui.h"
#include "tests/support/scoped_env.h"
#include "tests/support/program_child.h"
#include "tests/support/session_bus.h"
#include "tests/support/stderr_tap.h"
#include "ui/file_dialog.h"
#include "ui/imgui_shim.h"
#include "ui/installer_screen.h"
#include "ui/installer_text.h"
#include "ui/testing.h"

namespace {

namespace fs = std::filesystem;
using install::Result;
using install::ResultKind;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using Screen = ui::InstallerScreen;

// A gate a fake waits at until the test opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  void Open() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [this] { return open; });
  }
};

// What the fakes answer; set before the screen starts the work that reads it.
struct Fake {
  std::vector<install::DiscImageCandidate> candidates;
  bool scan_blocks = false;  // until its cancel flag is set
  std::atomic<bool> scan_saw_cancel{false};
  std::atomic<bool> scan_returned{false};
  std::map<fs::path, ResultKind> open_kinds;  // none when not listed
  std::map<fs::path, std::shared_ptr<Gate>> open_gates;
  std::atomic<int> checks_ended{0};
  Result check_result;
  std::vector<install::Progress> reports;
  bool install_blocks = false;  // until its cancel flag is set
  Result install_result;
  std::atomic<bool> install_returned{false};
  bool record_ok = true;
  std::vector<fs::path> records;
  install::RecordedInstallInfo recorded;
  std::optional<fs::path> game_location;
  const install::Manifest* marker = nullptr;
  std::vector<install::DestinationSuggestion> suggestions;
  std::map<fs::path, ResultKind> destination_kinds;  // none when not listed
  bool replaces_install = false;
  bool picked_into_new_folder = false;  // the chosen folder holds other files
  fs::path other_region_folder;         // holds the other region's install
  std::atomic<int64_t> now_ns{1'000'000'000};
};

Fake* g_fake = nullptr;
Fake& F() { return *g_fake; }

// Another region's release, for the region keep.
const install::Manifest kOtherManifest = [] {
  install::Manifest m;
  m.version = "00000000000000ff";
  m.region = "eur";
  m.region_label = "EUR";
  return m;
}();

const std::string kFileName = "DFM/TRACK01.BIN";
const install::Manifest* Supported() { return &install::SupportedManifest(); }

Result FakeCheckDestination(const fs::path& folder, install::SpacePlan* plan, const install::Manifest*) {
  plan->folder = folder;
  plan->needed_bytes = 264'000'000;
  plan->free_bytes = 5'000'000'000;
  plan->replaces_install = F().replaces_install;
  const auto kind = F().destination_kinds.find(folder);
  if (kind == F().destination_kinds.end()) return Result();
  return Result(kind->second, "Can't go to " + folder.string() + ".");
}

// A picked folder goes into a new folder inside it when the fake says it holds other files.
install::DestinationChoice FakeRecord(const fs::path& folder, bool may_go_inside) {
  install::DestinationChoice choice;
  choice.chosen = folder;
  choice.destination = folder;
  if (may_go_inside && F().picked_into_new_folder) {
    choice.destination = folder / "Vantrel Kelvane Game";
    choice.note = install::NoteKind::holds_other_files;
    choice.notes.push_back("It's on a memory card.");
  }
  choice.result = FakeCheckDestination(choice.destination, &choice.space, Supported());
  return choice;
}

ui::InstallerOps FakeOps() {
  ui::InstallerOps ops = ui::DefaultInstallerOps();
  ops.recorded_install = [](const install::Manifest&) { return F().recorded; };
  ops.default_scan_folders = [] { return std::vector<fs::path>{}; };
  ops.find_disc_images = [](const std::vector<fs::path>&, uint64_t minimum, install::CancelFlag cancel,
                            const install::Manifest&) {
    EXPECT_EQ(minimum, 1ull << 30);
    while (F().scan_blocks && !cancel->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    F().scan_saw_cancel = cancel->load();
    F().scan_returned = true;
    return F().candidates;
  };
  ops.open_source = [](Result* result, const fs::path& path, std::unique_ptr<install::DiscSource>* slot, bool) {
    if (auto gate = F().open_gates.find(path); gate != F().open_gates.end()) gate->second->Wait();
    const auto kind = F().open_kinds.find(path);
    if (kind != F().open_kinds.end()) {
      *result = Result(kind->second, "That's not it: " + path.string());
      slot->reset();
      ++F().checks_ended;
    } else {
      auto source = std::make_unique<install::FolderSource>();
      source->path = path;
      *slot = std::move(source);
      *result = Result();
    }
  };
  ops.manifest_for_source = [](install::DiscSource&, const install::Manifest* fallback) { return fallback; };
  ops.check_complete = [](install::DiscSource&, const install::Manifest*) {
    Result result = F().check_result;
    ++F().checks_ended;
    return result;
  };
  ops.install_game = [](install::DiscSource&, const fs::path&, const install::ProgressCallback& report,
                        install::CancelFlag cancel, const install::Manifest*) {
    for (const install::Progress& p : F().reports) report(p);
    while (F().install_blocks && !cancel->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const Result result = cancel->load() ? Result(ResultKind::cancelled, "Installation cancelled.") : F().install_result;
    F().install_returned = true;
    return result;
  };
  ops.record_game_location = [](const fs::path& folder) {
    F().records.push_back(folder);
    return F().record_ok;
  };
  ops.read_game_location = [] { return F().game_location; };
  ops.marker_manifest = [](const fs::path&) { return F().marker; };
  ops.suggest_destinations = [] { return F().suggestions; };
  ops.check_destination = &FakeCheckDestination;
  ops.check_destination_folder = [](const fs::path& folder, const install::Manifest&) { return FakeRecord(folder, true); };
  ops.check_exact_destination = [](const fs::path& folder, bool, const install::Manifest&) {
    return FakeRecord(folder, false);
  };
  ops.keep_other_region = [](const fs::path& folder, const install::Manifest&) {
    install::RegionKeep keep;
    keep.folder = folder;
    if (!F().other_region_folder.empty() && folder == F().other_region_folder) {
      keep.other = &kOtherManifest;
      keep.other_folder = folder;
      keep.folder = folder.parent_path() / (folder.filename().string() + " USA");
    }
    return keep;
  };
  ops.steady_ns = [] { return F().now_ns.load(); };
  return ops;
}

install::DiscImageCandidate Candidate(const fs::path& path, ResultKind kind, uint64_t size = 7'340'000'000) {
  install::DiscImageCandidate c;
  c.path = path;
  c.size = size;
  c.result = kind == ResultKind::none ? Result() : Result(kind, "This one won't do.");
  c.ready = c.result.ok();
  return c;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class InstallerScreenTest : public testing::Test {
 protected:
  void SetUp() override {
    home_env_.emplace("HOME", home_.c_str());
    g_fake = &fake_;
    ops_ = FakeOps();
    ui::SetInstallerOpsForTesting(&ops_);
    ui::ResetPickFolderCounterForTesting();
    ASSERT_NO_FATAL_FAILURE(test_support::StartHeadlessUi());
    ui::shim::SetFrameStepForTesting(1.0 / 60);
  }
  void TearDown() override {
    ui::SetScreen(nullptr);
    ui::Shutdown();
    ui::SetInstallerOpsForTesting(nullptr);
    // Checks left behind and still held at a gate would outlive the fake otherwise.
    for (auto& [path, gate] : fake_.open_gates) gate->Open();
    for (int i = 0; i < 5000 && fake_.checks_ended < started_checks_; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // The screen drawn by the UI, as RunInstaller sets it.
  std::unique_ptr<Screen> Open() {
    auto screen = std::make_unique<Screen>();
    Screen* raw = screen.get();
    ui::SetScreen([raw] { ui::DrawInstallerFrame(*raw); });
    return screen;
  }
  // Frames until the condition holds (a generous bound, for the background work to end).
  static bool FramesUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 10000; ++i) {
      ui::DrawFrame();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // Through the check to the destination page.
  void ToDestination(Screen& screen, const fs::path& image) {
    ++started_checks_;
    screen.state->StartSourceCheck(image);
    ASSERT_TRUE(FramesUntil([&] { return screen.state->page == Screen::kDestination; }));
  }

  install_test::TempFolder temp_;
  const fs::path home_ = temp_.path();
  std::optional<test_support::ScopedEnv> home_env_;
  Fake fake_;
  ui::InstallerOps ops_;
  int started_checks_ = 0;
};

// --- Flow -------------------------------------------------------------------------------------

TEST_F(InstallerScreenTest, ClosingTheWindowWhileTheScanRunsReturnsNothingOnlyOnceTheScanStopped) {
  fake_.scan_blocks = true;
  int pumps = 0;
  const std::optional<fs::path> folder = ui::RunInstaller([&] {
    ui::DrawFrame();
    return ++pumps < 3;
  });
  EXPECT_FALSE(folder.has_value());
  EXPECT_TRUE(fake_.scan_returned);
  EXPECT_TRUE(fake_.scan_saw_cancel);
  EXPECT_FALSE(ui::HasScreen());
}

TEST_F(InstallerScreenTest, TheKeysInstallTheFirstReadyImageAndTheInstalledFolderComesBack) {
  fake_.candidates = {Candidate("/media/a/broken.iso", ResultKind::corrupt_image),
                      Candidate(home_ / "Downloads" / "kelvane.iso", ResultKind::none)};
  fake_.suggestions = {{"Internal storage", home_ / "games" / "kelvane"}};
  fake_.record_ok = false;
  CaptureStderr();
  std::vector<std::string> pages;
  const std::optional<fs::path> folder = ui::RunInstaller([&] {
    const std::string text = test_support::LoggedFrame();
    // One press per page, once that page shows what it is.
    for (const char* sign : {"Ready to install   7.34 GB", "This takes a few minutes.", "Start the game"}) {
      if (!Has(text, sign) || (!pages.empty() && pages.back() == sign)) continue;
      pages.push_back(sign);
      test_support::PressKey(SDL_SCANCODE_RETURN);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return pages.size() < 4;
  });
  const std::string log = GetCapturedStderr();
  ASSERT_EQ(pages.size(), 3u) << log;
  ASSERT_TRUE(folder.has_value()) << log;
  EXPECT_EQ(*folder, home_ / "games" / "kelvane");
  EXPECT_EQ(fake_.records, std::vector<fs::path>{*folder});
  EXPECT_TRUE(Has(log, "[installer] " + (home_ / "Downloads" / "kelvane.iso").string() + ": USA\n")) << log;
  // A record that couldn't be written is told and the game starts all the same.
  EXPECT_TRUE(Has(log, "[installer] couldn't record the install location " + folder->string() + "\n")) << log;
}

TEST_F(InstallerScreenTest, ACheckLeftBehindNeverReachesTheScreen) {
  const fs::path first = home_ / "first.iso", second = home_ / "second.iso";
  fake_.open_gates[first] = std::make_shared<Gate>();
  fake_.open_kinds[first] = ResultKind::wrong_game;
  fake_.suggestions = {{"Internal storage", home_ / "game"}};
  std::unique_ptr<Screen> screen = Open();
  Screen::State& s = *screen->state;
  test_support::StderrTap tap;
  ++started_checks_;
  s.StartSourceCheck(first);
  ui::DrawFrame();
  EXPECT_EQ(s.page, Screen::kChecking);
  // "Back", then another image at once.
  s.LeaveSourceCheckBehind();
  s.SetPage(Screen::kList);
  EXPECT_EQ(tap.Count("[installer] left the check of " + first.string() + " still reading\n"), 1u);
  ASSERT_NO_FATAL_FAILURE(ToDestination(*screen, second));
  fake_.open_gates[first]->Open();
  const std::string returned = "[installer] the check of " + first.string() + " that was left behind has returned\n";
  ASSERT_TRUE(FramesUntil([&] { return tap.Count(returned) == 1; })) << tap.Text();
  for (int i = 0; i < 3; ++i) ui::DrawFrame();
  EXPECT_EQ(s.page, Screen::kDestination);
  EXPECT_TRUE(s.result.ok());
  EXPECT_EQ(s.source_path, second);
  ASSERT_NE(s.source, nullptr);
  EXPECT_EQ(s.source->path, second);
  EXPECT_EQ(tap.Count(first.string() + ": USA"), 0u);
}

TEST_F(InstallerScreenTest, ADialogAnswerArrivingAfterACheckStartedIsIgnored) {
  std::unique_ptr<Screen> screen = Open();
  Screen::State& s = *screen->state;
  uint64_t generation = 0;
  {
    std::lock_guard lock(ui::DialogSlotMutex());
    generation = ++ui::DialogSlot().generation;  // as a dialog that opened
    ui::DialogSlot().for_destination = false;
  }
  const fs::path typed = home_ / "typed.iso";
  fake_.open_gates[typed] = std::make_shared<Gate>();
  ++started_checks_;
  s.StartSourceCheck(typed);
  const char* const picked[] = {"/elsewhere/late.iso", nullptr};
  ui::OnFileDialogDone(reinterpret_cast<void*>(static_cast<uintptr_t>(generation)), picked, 0);
  {
    std::lock_guard lock(ui::DialogSlotMutex());
    EXPECT_FALSE(ui::DialogSlot().picked.has_value());
  }
  // Back on the list, where a browse answer would be taken: nothing comes.
  s.LeaveSourceCheckBehind();
  s.SetPage(Screen::kList);
  for (int i = 0; i < 3; ++i) ui::DrawFrame();
  EXPECT_EQ(s.page, Screen::kList);
  EXPECT_EQ(s.source_path, typed);
  fake_.open_gates[typed]->Open();
}

TEST_F(InstallerScreenTest, ARecordedInstallThatIsGoneIsExplainedUntilACheckStarts) {
  fake_.recorded.folder = home_ / "sd" / "kelvane";
  fake_.recorded.state = install::RecordedState::gone;
  test_support::StderrTap tap;
  std::unique_ptr<Screen> screen = Open();
  const std::string expected =
      "The game is installed in ~/sd/kelvane, which isn't there now. If it's on a drive or SD card, connect it and "
      "start Vantrel again, or install the game again here.";
  EXPECT_EQ(tap.Count("[installer] " + expected + "\n"), 1u) << tap.Text();
  EXPECT_TRUE(Has(test_support::LoggedFrame(), expected));
  ++started_checks_;
  screen->state->StartSourceCheck(home_ / "a.iso");
  EXPECT_EQ(screen->state->message, "");
}

TEST_F(InstallerScreenTest, ACancelledInstallGoesBackToTheListAsItWas) {
  fake_.candidates = {Candidate(home_ / "a.iso", ResultKind::none), Candidate(home_ / "b.iso", ResultKind::wrong_game)};
  fake_.suggestions = {{"Internal storage", home_ / "game"}};
  fake_.install_blocks = true;
  std::unique_ptr<Screen> screen = Open();
  Screen::State& s = *screen->state;
  ASSERT_TRUE(FramesUntil([&] { return s.scan_done; }));
  const std::vector<install::DiscImageCandidate> before = s.candidates;
  ASSERT_NO_FATAL_FAILURE(ToDestination(*screen, home_ / "a.iso"));
  ui::DrawFrame();
  test_support::PressKey(SDL_SCANCODE_RETURN);  // "Install" has the focus
  ASSERT_EQ(s.page, Screen::kInstalling);
  // Nothing has the focus: a navigation key puts it on "Cancel", then Return presses it.
  test_support::PressKey(SDL_SCANCODE_TAB);
  test_support::PressKey(SDL_SCANCODE_RETURN);
  EXPECT_TRUE(s.install_cancel.load());
  ASSERT_TRUE(FramesUntil([&] { return s.page == Screen::kList; }));
  EXPECT_EQ(s.message, "Install cancelled. Nothing was left behind.");
  ASSERT_EQ(s.candidates.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(s.candidates[i].path, before[i].path);
  EXPECT_TRUE(fake_.records.empty());
}

TEST_F(InstallerScreenTest, CancellingShowsADisabledCancellingUntilTheInstallEnds) {
  fake_.suggestions = {{"Internal storage", home_ / "game"}};
  fake_.install_blocks = true;
  std::unique_ptr<Screen> screen = Open();
  Screen::State& s = *screen->state;
  ASSERT_NO_FATAL_FAILURE(ToDestination(*screen, home_ / "a.iso"));
  s.StartInstall();
  ui::DrawFrame();
  EXPECT_TRUE(Has(test_support::LoggedFrame(), "Cancel"));
  s.install_cancel = true;
  const std::string text = test_support::LoggedFrame();
  EXPECT_TRUE(Has(text, "Cancelling...")) << text;
}

TEST_F(InstallerScreenTest, ClosingDuringACheckWaitsForItAWhileThenLeavesIt) {
  const fs::path image = home_ / "slow.iso";
  fake_.open_gates[image] = std::make_shared<Gate>();
  test_support::StderrTap tap;
  {
    std::unique_ptr<Screen> screen = Open();
    ++started_checks_;
    screen->state->StartSourceCheck(image);
    ui::DrawFrame();
    ui::SetScreen(nullptr);
  }
  EXPECT_EQ(tap.Count("[installer] left the check of " + image.string() + " still reading\n"), 1u);
  EXPECT_EQ(fake_.checks_ended, 0);
  fake_.open_gates[image]->Open();
  const std::string returned = "[installer] the check of " + image.string() + " that was left behind has returned\n";
  for (int i = 0; i < 5000 && tap.Count(returned) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(tap.Count(returned), 1u);
}

TEST_F(InstallerScreenTest, ClosingDuringAnInstallCancelsItAndWaitsForIt) {
  fake_.suggestions = {{"Internal storage", home_ / "game"}};
  fake_.install_blocks = true;
  {
    std::unique_ptr<Screen> screen = Open();
    ASSERT_NO_FATAL_FAILURE(ToDestination(*screen, home_ / "a.iso"));
    screen->state->StartInstall();
    ui::DrawFrame();
    ui::SetScreen(nullptr);
  }
  EXPECT_TRUE(fake_.install_returned);
}

// --- The desktop's file chooser ------------------------------------------------------------

// Where the dialogs' answers come from: the tests' fake portal on a private session bus, a
// fake zenity on PATH with that bus holding no portal, or neither.
enum class Chooser { kPortal, kZenity, kNone };

// One dialog's answer as the chooser gives it.
struct ChooserAnswer {
  enum Kind { kFile, kCancel, kError } kind;
  std::string path;  // kFile
};

class DialogRoads : public InstallerScreenTest {
 protected:
  // The environment every chooser of the case is found through; the bus when one is asked for.
  void UseChooser(Chooser chooser, const ChooserAnswer& answer) {
    const fs::path folder = home_ / "chooser";
    fs::create_directories(folder / "bin");
    bus_.emplace(folder);
    ASSERT_TRUE(bus_->Started()) << "dbus-daemon didn't start";
    bus_env_.emplace("DBUS_SESSION_BUS_ADDRESS", bus_->Address().c_str());
    path_env_.emplace("PATH", (folder / "bin").c_str());
    if (chooser == Chooser::kPortal) {
      std::string uri = "uri:file://";
      for (unsigned char c : answer.path) {
        const bool plain = std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_';
        uri += plain ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
      }
      const std::string reply = answer.kind == ChooserAnswer::kFile ? uri
                                : answer.kind == ChooserAnswer::kCancel ? "cancel"
                                                                        : "end";
      portal_.emplace(*bus_, folder, std::vector<std::string>{reply});
      ASSERT_TRUE(portal_->Ready()) << "the fake portal didn't start";
    } else if (chooser == Chooser::kZenity) {
      // zenity's answer: the path and a line end, code 1 for cancel, 5 for a time-out.
      std::ofstream script(folder / "bin" / "zenity");
      script << "#!/bin/sh\necho \"$@\" > '" << (folder / "zenity-args.txt").string() << "'\n";
      if (answer.kind == ChooserAnswer::kFile) {
        std::ofstream(folder / "zenity-answer.txt", std::ios::binary) << answer.path << "\n";
        script << "cat '" << (folder / "zenity-answer.txt").string() << "'\nexit 0\n";
      } else {
        script << "exit " << (answer.kind == ChooserAnswer::kCancel ? 1 : 5) << "\n";
      }
      script.close();
      fs::permissions(folder / "bin" / "zenity", fs::perms::owner_all);
      // /bin/sh and cat are found by absolute path from the script's first line and PATH:
      // the script's PATH is the bin folder, so cat comes from there too.
      fs::create_symlink("/bin/cat", folder / "bin" / "cat");
    }
  }
  // The case's chooser gone, and the environment as it was.
  void EndChooser() {
    portal_.reset();
    bus_env_.reset();
    path_env_.reset();
    bus_.reset();
    fs::remove_all(home_ / "chooser");
  }
  std::optional<test_support::PrivateSessionBus> bus_;
  std::optional<test_support::FakePortal> portal_;
  std::optional<test_support::ScopedEnv> bus_env_, path_env_;
};

const char kBrowseFailed[] =
    "The file browser couldn't be opened. Put the .iso in Downloads, Desktop or Documents and choose Rescan, or type "
    "its path below.";
const char kNoChooser[] =
    "no file chooser: no desktop portal answers on the session bus, and neither zenity nor kdialog is installed";

TEST_F(DialogRoads, BrowsingTakesEachAnswerDownItsRoad) {
  const std::string odd = (home_ / "My Games" / "kelvane 100% über.iso").string();
  const struct {
    const char* name;
    Chooser chooser;
    ChooserAnswer answer;
    std::string checked;  // the path checked, or empty
    std::string logged;   // the "[installer]" line, or empty
    bool failed;          // the list page's message says the browser couldn't be opened
  } cases[] = {
      {"portal: a file, its URI decoded", Chooser::kPortal, {ChooserAnswer::kFile, odd}, odd, "", false},
      {"portal: cancel", Chooser::kPortal, {ChooserAnswer::kCancel, ""}, "", "file dialog cancelled", false},
      {"portal: ended", Chooser::kPortal, {ChooserAnswer::kError, ""}, "",
       "file dialog failed: the desktop portal ended the dialog (response 2)", true},
      {"zenity: a file", Chooser::kZenity, {ChooserAnswer::kFile, odd}, odd, "", false},
      {"zenity: a name with a line break", Chooser::kZenity, {ChooserAnswer::kFile, home_.string() + "/two\nlines.iso"},
       "", "file dialog failed: the name picked in zenity holds a line break, which zenity can't pass on", true},
      {"zenity: cancel", Chooser::kZenity, {ChooserAnswer::kCancel, ""}, "", "file dialog cancelled", false},
      {"zenity: an error", Chooser::kZenity, {ChooserAnswer::kError, ""}, "", "file dialog failed: zenity ended with code 5",
       true},
      {"neither", Chooser::kNone, {ChooserAnswer::kError, ""}, "", std::string("file dialog failed: ") + kNoChooser, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(UseChooser(c.chooser, c.answer));
    std::unique_ptr<Screen> screen = Open();
    Screen::State& s = *screen->state;
    ASSERT_TRUE(FramesUntil([&] { return s.scan_done; }));
    test_support::StderrTap tap;
    if (!c.checked.empty()) ++started_checks_;
    ui::ShowFileDialog(false, false);
    if (!c.checked.empty()) {
      ASSERT_TRUE(FramesUntil([&] { return s.page == Screen::kDestination; })) << tap.Text();
      EXPECT_EQ(s.source_path.string(), c.checked);
    } else {
      const std::string line = "[installer] " + c.logged + "\n";
      ASSERT_TRUE(FramesUntil([&] { return tap.Count(line) == 1; })) << tap.Text();
      ui::DrawFrame();
      EXPECT_EQ(s.page, Screen::kList);
      EXPECT_EQ(s.message, c.failed ? kBrowseFailed : "");
    }
    if (c.chooser == Chooser::kPortal) {
      // The dialogs open in Downloads (found once per process, in the first test's HOME).
      EXPECT_TRUE(std::regex_match(portal_->Calls(), std::regex("title=Open File directory=0 folder=/[^ ]*/Downloads "
                                                                "filters=Xbox 360 disc image:\\*\\.iso All files:\\*\n")))
          << portal_->Calls();
    }
    ui::SetScreen(nullptr);
    screen.reset();
    EndChooser();
  }
}

TEST_F(DialogRoads, TheFolderPickerTakesEachAnswerDownItsRoad) {
  fake_.suggestions = {{"Internal storage", home_ / "game"}};
  test_support::ScopedEnv pick("DFMNW_TEST_PICK_FOLDER", nullptr);
  const std::string picked = (home_ / "Spiele & Co" / "Kelvane").string();
  const struct {
    const char* name;
    Chooser chooser;
    ChooserAnswer answer;
    int picker;  // after the answer
    bool chosen;
  } cases[] = {
      {"portal: a folder", Chooser::kPortal, {ChooserAnswer::kFile, picked}, Screen::kPickerNone, true},
      {"portal: cancel", Chooser::kPortal, {ChooserAnswer::kCancel, ""}, Screen::kPickerNone, false},
      {"portal: ended", Chooser::kPortal, {ChooserAnswer::kError, ""}, Screen::kPickerUnavailable, false},
      {"zenity: a folder", Chooser::kZenity, {ChooserAnswer::kFile, picked}, Screen::kPickerNone, true},
      {"zenity: cancel", Chooser::kZenity, {ChooserAnswer::kCancel, ""}, Screen::kPickerNone, false},
      {"zenity: an error", Chooser::kZenity, {ChooserAnswer::kError, ""}, Screen::kPickerUnavailable, false},
      {"neither", Chooser::kNone, {ChooserAnswer::kError, ""}, Screen::kPickerUnavailable, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(UseChooser(c.chooser, c.answer));
    std::unique_ptr<Screen> screen = Open();
    Screen::State& s = *screen->state;
    ASSERT_NO_FATAL_FAILURE(ToDestination(*screen, home_ / "a.iso"));
    s.selected = 1;
    s.OpenDestinationPicker();
    EXPECT_EQ(s.picker, Screen::kPickerOpen);
    ASSERT_TRUE(FramesUntil([&] { return s.picker != Screen::kPickerOpen; }));
    EXPECT_EQ(s.picker, c.picker);
    EXPECT_EQ(s.chosen_folder.has_value(), c.chosen);
    if (c.chosen) {
      EXPECT_EQ(s.chosen_folder->string(), picked);
      EXPECT_EQ(s.destination_folder.string(), picked);
    }
    if (c.picker == Screen::kPickerUnavailable) {
      EXPECT_TRUE(Has(s.picker_fallback_text, " --dest <folder>")) << s.picker_fallback_text;
    }
    if (c.chooser == Chooser::kPortal) {
      EXPECT_TRUE(std::regex_match(portal_->Calls(), std::regex("title=Choose where to install the game directory=1 "
                                                                "folder=/[^ ]*/Downloads filters=\n")))
          << portal_->Calls();
    } else if (c.chooser == Chooser::kZenity) {
      const std::string args = test_support::ReadWholeFile(home_ / "chooser" / "zenity-args.txt");
      EXPECT_TRUE(std::regex_match(args, std::regex("--file-selection --title=Choose where to install the game "
                                                    "--directory --filename=/[^ ]*/Downloads/\n")))
          << args;
    }
    ui::SetScreen(nullptr);
    screen.reset();
    EndChooser();
  }
}

// --- Destinations ------------------------------------------------------------------------------

TEST_F(InstallerScreenTest, TheDestinationSelected) {
  const fs::path internal = home_ / "data" / "game", card = "/media/card/Vantrel Kelvane/game";
  const fs::path recorded = "/mnt/games/kelvane";
  const struct {
    const char* name;
    std::vector<fs::path> refused;
    std::optional<fs::path> location;
    const install::Manifest* marker;
    bool picked_before;  // a folder was picked, then the choices were built again
    std::vector<std::string> labels;
    size_t selected;
    fs::path destination;
  } cases[] = {
      {"nothing recorded, all usable: the first suggestion", {}, {}, nullptr, false,
       {"Internal storage", "card", "Choose a folder..."}, 0, internal},
      {"the first refused: the next usable", {internal}, {}, nullptr, false,
       {"Internal storage", "card", "Choose a folder..."}, 1, card},
      {"every suggestion refused: the first", {internal, card}, {}, nullptr, false,
       {"Internal storage", "card", "Choose a folder..."}, 0, internal},
      {"recorded at a suggestion: that suggestion", {}, card, nullptr, false,
       {"Internal storage", "card", "Choose a folder..."}, 1, card},
      {"recorded at a refused suggestion: the first usable", {card}, card, nullptr, false,
       {"Internal storage", "card", "Choose a folder..."}, 0, internal},
      {"recorded elsewhere: the folder chosen last time", {}, recorded, nullptr, false,
       {"Internal storage", "card", "Folder chosen last time"}, 2, recorded},
      {"recorded elsewhere with this edition's marker", {}, recorded, Supported(), false,
       {"Internal storage", "card", "Folder chosen last time"}, 2, recorded},
      {"recorded elsewhere, refused: the first suggestion", {recorded}, recorded, nullptr, false,
       {"Internal storage", "card", "Folder chosen last time"}, 0, internal},
      {"recorded elsewhere with another edition's marker: not offered", {}, recorded, &kOtherManifest, false,
       {"Internal storage", "card", "Choose a folder..."}, 0, internal},
      {"a folder picked before: the chosen folder again", {}, {}, nullptr, true,
       {"Internal storage", "card", "Chosen folder"}, 2, "/mnt/picked"},
      {"a folder picked before, refused: the first suggestion", {"/mnt/picked"}, {}, nullptr, true,
       {"Internal storage", "card", "Chosen folder"}, 0, internal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.suggestions = {{"Internal storage", internal}, {"card", card}};
    fake_.destination_kinds.clear();
    for (const fs::path& refused : c.refused) fake_.destination_kinds[refused] = ResultKind::destination_not_writable;
    fake_.game_location = c.location;
    fake_.marker = c.marker;
    Screen screen;
    Screen::State& s = *screen.state;
    s.BuildDestinations();
    if (c.picked_before) {
      s.page = Screen::kDestination;
      s.ChooseFolder("/mnt/picked");
      s.BuildDestinations();  // "Try again"
    }
    std::vector<std::string> labels;
    for (const ui::DestinationChoice& choice : s.choices) labels.push_back(choice.label);
    EXPECT_EQ(labels, c.labels);
    EXPECT_TRUE(s.choices.back().chosen_entry);
    EXPECT_EQ(s.selected, c.selected);
    EXPECT_EQ(s.destination_folder, c.destination);
  }
}

TEST_F(InstallerScreenTest, AnotherRegionsInstallIsKeptAtEveryRebuild) {
  const fs::path internal = home_ / "game";
  fake_.suggestions = {{"Internal storage", internal}};
  fake_.other_region_folder = internal;
  const fs::path own = home_ / "game USA";
  test_support::StderrTap tap;
  Screen screen;
  Screen::State& s = *screen.state;
  for (int build = 1; build <= 2; ++build) {
    s.BuildDestinations();
    EXPECT_EQ(tap.Count("[installer] " + internal.string() + " holds the EUR install: the USA disc goes to " +
                        own.string() + " instead\n"),
              static_cast<size_t>(build));
  }
  ASSERT_EQ(s.choices.size(), 2u);
  EXPECT_EQ(s.choices[0].folder, own);
  EXPECT_EQ(s.destination_folder, own);
  EXPECT_EQ(s.choices[0].region_note,
            "~/game holds the EUR install. This USA disc goes in its own folder, ~/game USA, so that install stays.");
  // A picked folder that holds it goes the same way, checked as the folder itself.
  s.page = Screen::kDestination;
  s.ChooseFolder(internal);
  EXPECT_EQ(s.choices[1].folder, own);
  EXPECT_EQ(s.choices[1].folder_record.destination, own);
  EXPECT_EQ(s.choices[1].folder_record.chosen, internal);
  EXPECT_EQ(tap.Count("[installer] folder picked: " + internal.string() + "; the game would go to " + own.string() +
                      "\n"),
            1u)
      << tap.Text();
}

TEST_F(InstallerScreenTest, TheTestVariableStandsInForThePicker) {
  fake_.suggestions = {{"Internal storage", home_ / "game"}};
  test_support::ScopedEnv pick("DFMNW_TEST_PICK_FOLDER", "wait|~/g");
  std::unique_ptr<Screen> screen = Open();
  Screen::State& s = *screen->state;
  ASSERT_NO_FATAL_FAILURE(ToDestination(*screen, home_ / "a.iso"));
  test_support::StderrTap tap;
  s.OpenDestinationPicker();
  EXPECT_EQ(tap.Count("[installer] DFMNW_TEST_PICK_FOLDER stands in for the folder picker: wait\n"), 1u);
  for (int i = 0; i < 3; ++i) ui::DrawFrame();
  EXPECT_EQ(s.picker, Screen::kPickerOpen);
  EXPECT_FALSE(s.chosen_folder.has_value());
  for (int use = 2; use <= 3; ++use) {
    SCOPED_TRACE(use);
    s.OpenDestinationPicker();
    ui::DrawFrame();
    EXPECT_EQ(s.picker, Screen::kPickerNone);
    ASSERT_TRUE(s.chosen_folder.has_value());
    EXPECT_EQ(*s.chosen_folder, home_ / "g");
    EXPECT_EQ(s.selected, 1u);
    EXPECT_EQ(s.choices[1].label, "Chosen folder");
    EXPECT_EQ(s.destination_folder, home_ / "g");
  }
  EXPECT_EQ(tap.Count("[installer] DFMNW_TEST_PICK_FOLDER stands in for the folder picker: ~/g\n"), 2u);
}

TEST_F(InstallerScreenTest, WithoutTheTestVariableOrAChooserThePickerFailsAndShowsTheCommand) {
  fake_.suggestions = {{"Internal storage", home_ / "game"}};
  test_support::ScopedEnv pick("DFMNW_TEST_PICK_FOLDER", nullptr);
  // No session bus and nothing on PATH: no chooser at all.
  test_support::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home_ / "no-bus").string()).c_str());
  test_support::ScopedEnv no_path("PATH", (home_ / "no-bin").c_str());
  std::unique_ptr<Screen> screen = Open();
  Screen::State& s = *screen->state;
  ASSERT_NO_FATAL_FAILURE(ToDestination(*screen, home_ / "a.iso"));
  s.selected = 1;
  test_support::StderrTap tap;
  s.OpenDestinationPicker();
  EXPECT_EQ(s.picker, Screen::kPickerOpen);
  EXPECT_TRUE(s.dialog_open);
  // The answer comes from the dialog's thread.
  const std::string failed = std::string("[installer] file dialog failed: ") + kNoChooser + "\n";
  ASSERT_TRUE(FramesUntil([&] { return s.picker == Screen::kPickerUnavailable; })) << tap.Text();
  const std::string text = test_support::LoggedFrame();
  EXPECT_EQ(tap.Count(failed), 1u) << tap.Text();
  EXPECT_EQ(s.picker, Screen::kPickerUnavailable);
  EXPECT_FALSE(s.dialog_open);
  EXPECT_TRUE(Has(text, "The folder picker couldn't open. Install from a terminal instead: ")) << text;
  EXPECT_TRUE(Has(s.picker_fallback_text, " --install " + ui::QuoteForShell((home_ / "a.iso").native()) +
                                              " --dest <folder>"))
      << s.picker_fallback_text;
  // The other choices stay usable, and the list page's message is untouched.
  EXPECT_TRUE(s.choices[0].check.ok());
  EXPECT_EQ(s.message, "");
}

TEST_F(InstallerScreenTest, TheTestVariablesOtherAnswers) {
  fake_.suggestions = {{"Internal storage", home_ / "game"}};
  const struct {
    const char* answer;
    int picker;
    bool fallback;
  } cases[] = {
      {"fail", Screen::kPickerUnavailable, true},
      {"gamemode", Screen::kPickerUnavailable, true},
      {"cancel", Screen::kPickerNone, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    ui::ResetPickFolderCounterForTesting();
    test_support::ScopedEnv pick("DFMNW_TEST_PICK_FOLDER", c.answer);
    Screen screen;
    Screen::State& s = *screen.state;
    s.BuildDestinations();
    s.page = Screen::kDestination;
    s.OpenDestinationPicker();
    EXPECT_EQ(s.picker, c.picker);
    EXPECT_FALSE(s.dialog_open);
    // No source yet: the image is a placeholder.
    EXPECT_EQ(s.picker_fallback_text.empty(), !c.fallback);
    if (c.fallback) EXPECT_TRUE(Has(s.picker_fallback_text, " --install <image> --dest <folder>")) << s.picker_fallback_text;
  }
}

// What the page says for the chosen-folder entry, run as the player would paste it.
TEST_F(InstallerScreenTest, TheFallbackCommandNamesTheProgramAndTheImageExactly) {
  const fs::path program_folder = home_ / "it's $HOME";
  fs::create_directories(program_folder);
  const fs::path image = home_ / "Don't $(echo) `x`.iso";
  struct Layout {
    const char* name;
    fs::path program;   // as started
    fs::path expected;  // the first word of the command
  };
  fs::create_directories(program_folder / "lib");
  std::ofstream(program_folder / "vantrel.sh") << "#!/bin/sh\n";
  const Layout layouts[] = {
      {"the program's own folder", program_folder / "vantrel", program_folder / "vantrel"},
      {"inside the launcher's lib folder", program_folder / "lib" / "vantrel", program_folder / "vantrel.sh"},
  };
  fake_.suggestions = {{"Internal storage", home_ / "game"}};
  test_support::ScopedEnv pick("DFMNW_TEST_PICK_FOLDER", "fail");
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    install::SetProgramPath(layout.program.c_str());
    std::unique_ptr<Screen> screen = Open();
    Screen::State& s = *screen->state;
    ASSERT_NO_FATAL_FAILURE(ToDestination(*screen, image));
    s.selected = s.choices.size() - 1;  // the chosen-folder entry
    s.OpenDestinationPicker();
    const std::string text = test_support::LoggedFrame();
    const std::string lead = "The folder picker couldn't open. Install from a terminal instead: ";
    ASSERT_TRUE(Has(text, lead + ui::QuoteForShell(layout.expected.native()))) << text;
    std::string command = s.picker_fallback_text.substr(lead.size());
    const size_t placeholder = command.find("<folder>");
    ASSERT_NE(placeholder, std::string::npos);
    command.replace(placeholder, 8, "/tmp/dest");
    FILE* shell = popen(("set -- " + command + "; printf '%s\\n' \"$@\"").c_str(), "r");
    ASSERT_NE(shell, nullptr);
    std::string words;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, shell) != nullptr) words += buffer;
    EXPECT_EQ(pclose(shell), 0);
    EXPECT_EQ(words, layout.expected.string() + "\n--install\n" + image.string() + "\n--dest\n/tmp/dest\n");
  }
  install::SetProgramPath(nullptr);
  Screen screen;
  EXPECT_TRUE(Has(ui::FolderPickerFallbackText({}), "instead: vantrel --install <image> --dest <folder>"));
}

TEST_F(InstallerScreenTest, LeftAndRightStepThroughTheChoicesWrappingAtBothEnds) {
  fake_.suggestions = {{"Internal storage", home_ / "game"}, {"card", "/media/card/game"}};
  std::unique_ptr<Screen> screen = Open();
  Screen::State& s = *screen->state;
  ASSERT_NO_FATAL_FAILURE(ToDestination(*screen, home_ / "a.iso"));
  ui::DrawFrame();
  test_support::PressKey(SDL_SCANCODE_UP);  // from "Install" to the row
  ASSERT_EQ(s.selected, 0u);
  test_support::PressKey(SDL_SCANCODE_LEFT);
  EXPECT_EQ(s.selected, 2u);
  EXPECT_EQ(s.destination_folder, fs::path());  // the chosen-folder entry, with no folder yet
  test_support::PressKey(SDL_SCANCODE_RIGHT);
  EXPECT_EQ(s.selected, 0u);
  test_support::PressKey(SDL_SCANCODE_RIGHT);
  EXPECT_EQ(s.selected, 1u);
  EXPECT_EQ(s.destination_folder, "/media/card/game");
}


// --- Texts ----------------------------------------------------------------------------------

TEST(InstallerTexts, FormatDuration) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {
      {30, "30 s"}, {0.3, "1 s"}, {0, "1 s"}, {59.6, "60 s"}, {60, "1 min"}, {89, "1 min"}, {90, "2 min"},
      {3570, "1 h 0 min"} /* 59.5 minutes round to 60 */, {5400, "1 h 30 min"},
  };
  for (const auto& c : cases) EXPECT_EQ(ui::FormatDuration(c.seconds), c.text) << c.seconds;
}

TEST(InstallerTexts, DisplayPath) {
  const struct {
    const char* name;
    const char* home;  // null: unset
    const char* path;
    const char* shown;
  } cases[] = {
      {"inside home", "/home/pat", "/home/pat/Downloads/a.iso", "~/Downloads/a.iso"},
      {"home itself", "/home/pat", "/home/pat", "~"},
      {"home written with trailing slashes", "/home/pat//", "/home/pat/Games", "~/Games"},
      {"a sibling whose name begins like home", "/home/pat", "/home/patricia/a.iso", "/home/patricia/a.iso"},
      {"home unset", nullptr, "/home/pat/a.iso", "/home/pat/a.iso"},
      {"home empty", "", "/home/pat/a.iso", "/home/pat/a.iso"},
      {"home is the root", "/", "/a.iso", "/a.iso"},
      {"a byte that isn't UTF-8", "/home/pat", "/home/pat/\xff.iso", "~/\xEF\xBF\xBD.iso"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::ScopedEnv home("HOME", c.home);
    EXPECT_EQ(ui::DisplayPath(c.path), c.shown);
  }
  EXPECT_EQ(ui::ShortName("/home/pat/Downloads/a.iso"), "a.iso");
  EXPECT_EQ(ui::ShortName("/"), "/");
}

TEST(InstallerTexts, HomeExpansionOfTypedPaths) {
  {
    test_support::ScopedEnv home("HOME", "/home/pat");
    EXPECT_EQ(ui::ExpandHome("~/Downloads/a.iso"), "/home/pat/Downloads/a.iso");
    EXPECT_EQ(ui::ExpandHome("~pat/a.iso"), "~pat/a.iso");
    EXPECT_EQ(ui::ExpandHome("/tmp/~/a.iso"), "/tmp/~/a.iso");
  }
  {
    test_support::ScopedEnv home("HOME", "");
    EXPECT_EQ(ui::ExpandHome("~/a.iso"), "/a.iso");
  }
  test_support::ScopedEnv home("HOME", nullptr);
  EXPECT_EQ(ui::ExpandHome("~/a.iso"), "~/a.iso");
}

TEST(InstallerTexts, ChoiceLabel) {
  ui::DestinationChoice choice;
  choice.label = "Internal storage";
  EXPECT_EQ(ui::ChoiceLabel(choice), "Internal storage");
  choice.space.free_bytes = 0;
  EXPECT_EQ(ui::ChoiceLabel(choice), "Internal storage   0 bytes free");
  choice.space.free_bytes = 5'740'000'000;
  EXPECT_EQ(ui::ChoiceLabel(choice), "Internal storage   5.74 GB free");
}

TEST(InstallerTexts, QuoteForShellReadsBackThroughTheShell) {
  const char* const paths[] = {
      "/home/pat/My Games/a.iso", "/home/pat/Don't.iso", "/home/pat/\"quoted\".iso", "/home/pat/$(touch x).iso",
      "/home/pat/`id`.iso",       "/home/pat/back\\slash", "/home/pat/two\nlines",  "/home/pat/''",
  };
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    const std::string command = "printf '%s\\n' " + ui::QuoteForShell(path);
    FILE* shell = popen(command.c_str(), "r");
    ASSERT_NE(shell, nullptr);
    std::string out;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, shell) != nullptr) out += buffer;
    EXPECT_EQ(pclose(shell), 0);
    EXPECT_EQ(out, std::string(path) + "\n");
  }
}

TEST(InstallerTexts, ARowsFolderCutFromItsStartKeepsWholeCharacters) {
  const std::string folder = "/home/пользователь/Загрузки/Игры";
  auto bytes = [](std::string_view text) { return static_cast<float>(text.size()); };
  EXPECT_EQ(ui::FitFromStart(folder, static_cast<float>(folder.size()), bytes), folder);
  for (size_t width = 3; width < folder.size(); ++width) {
    SCOPED_TRACE(width);
    const std::string cut = ui::FitFromStart(folder, static_cast<float>(width), bytes);
    EXPECT_EQ(diag::ValidUtf8(cut), cut);
    EXPECT_LE(cut.size(), width);
    ASSERT_EQ(cut.rfind("...", 0), 0u);
    EXPECT_TRUE(folder.ends_with(cut.substr(3)));
    // The longest end that fits: one character more would not.
    EXPECT_GT(cut.size() + 2, width);
  }
  EXPECT_EQ(ui::FitFromStart(folder, 2, bytes), "...");
}

TEST(InstallerTexts, FailedPageTitles) {
  const struct {
    ResultKind kind;
    const char* title;
  } cases[] = {
      {ResultKind::none, "Install failed"},
      {ResultKind::not_found, "Not found"},
      {ResultKind::not_a_disc_image, "Not an Xbox 360 disc image"},
      {ResultKind::unsupported_format, "Unsupported format"},
      {ResultKind::truncated_image, "The image is incomplete"},
      {ResultKind::corrupt_image, "The image is damaged"},
      {ResultKind::wrong_game, "This is another game"},
      {ResultKind::unsupported_version, "Unsupported version of the game"},
      {ResultKind::missing_file, "The disc image has bad files"},
      {ResultKind::corrupt_file, "The disc image has bad files"},
      {ResultKind::read_error, "Couldn't read the disc image"},
      {ResultKind::destination_not_writable, "Can't install there"},
      {ResultKind::destination_not_empty, "Can't install there"},
      {ResultKind::not_enough_space, "Not enough free space"},
      {ResultKind::write_error, "Couldn't write the game files"},
      {ResultKind::cancelled, "Install cancelled"},
      {static_cast<ResultKind>(16), "Install failed"},
  };
  for (const auto& c : cases) EXPECT_STREQ(ui::FailureTitle(c.kind), c.title) << static_cast<int>(c.kind);
}

// --- Pages ----------------------------------------------------------------------------------

TEST_F(InstallerScreenTest, TheListPageWhileScanningWithoutRowsAndWithThem) {
  fake_.scan_blocks = true;
  {
    std::unique_ptr<Screen> screen = Open();
    const std::string text = test_support::LoggedFrame();
    EXPECT_TRUE(Has(text, "Looking for disc images in your user folder, Downloads, Desktop, Documents and other "
                          "drives..."))
        << text;
    EXPECT_TRUE(Has(text, "Vantrel: Kelvane"));
    EXPECT_TRUE(Has(text, "First-time setup for Driftmoor: Kelvane (Xbox 360)"));
    EXPECT_TRUE(Has(text, "Browse for image..."));
    EXPECT_TRUE(Has(text, "Quit"));
  }
  fake_.scan_blocks = false;
  {
    std::unique_ptr<Screen> screen = Open();
    ASSERT_TRUE(FramesUntil([&] { return screen->state->scan_done; }));
    const std::string text = test_support::LoggedFrame();
    EXPECT_TRUE(Has(text, "No disc images found.")) << text;
    EXPECT_FALSE(Has(text, "Looking for disc images"));
  }
  fake_.candidates = {Candidate(home_ / "Downloads" / "kelvane.iso", ResultKind::none),
                      Candidate("/media/usb/old.iso", ResultKind::unsupported_version, 2'100'000'000)};
  std::unique_ptr<Screen> screen = Open();
  ASSERT_TRUE(FramesUntil([&] { return screen->state->scan_done; }));
  const std::string text = test_support::LoggedFrame();
  EXPECT_FALSE(Has(text, "No disc images found.")) << text;
  EXPECT_TRUE(Has(text, "kelvane.iso")) << text;
  EXPECT_TRUE(Has(text, "~/Downloads")) << text;
  EXPECT_TRUE(Has(text, "Ready to install   7.34 GB")) << text;
  EXPECT_TRUE(Has(text, "/media/usb")) << text;
  EXPECT_TRUE(Has(text, "Unsupported version   2.10 GB")) << text;
  // One ready image still waits to be chosen.
  EXPECT_EQ(screen->state->page, Screen::kList);
}

TEST_F(InstallerScreenTest, ATypedPathIsCheckedWithItsHomeExpandedAndAnEmptyFieldDoesNothing) {
  std::unique_ptr<Screen> screen = Open();
  Screen::State& s = *screen->state;
  ASSERT_TRUE(FramesUntil([&] { return s.scan_done; }));
  ui::DrawFrame();
  test_support::PressKey(SDL_SCANCODE_TAB);  // into the field
  ASSERT_TRUE(ImGui::IsAnyItemActive());
  test_support::PressKey(SDL_SCANCODE_RETURN);
  EXPECT_EQ(s.page, Screen::kList);
  EXPECT_TRUE(Has(test_support::LoggedFrame(), "Or type the path of an image or folder:"));
  std::snprintf(s.path_input, sizeof s.path_input, "~/Games/typed.iso");
  test_support::PressKey(SDL_SCANCODE_ESCAPE);  // out of the field: it takes the buffer's text when next active
  test_support::PressKey(SDL_SCANCODE_TAB);
  test_support::PressKey(SDL_SCANCODE_RETURN);
  ++started_checks_;
  EXPECT_NE(s.page, Screen::kList);
  EXPECT_EQ(s.source_path, home_ / "Games" / "typed.iso");
  EXPECT_STREQ(s.path_input, "~/Games/typed.iso");  // the field keeps its text
}

TEST_F(InstallerScreenTest, TheDestinationPagesNotes) {
  const fs::path internal = home_ / "data" / "game";
  fake_.suggestions = {{"Internal storage", internal}};
  fake_.replaces_install = true;
  fake_.picked_into_new_folder = true;
  std::unique_ptr<Screen> screen = Open();
  Screen::State& s = *screen->state;
  ASSERT_NO_FATAL_FAILURE(ToDestination(*screen, home_ / "Downloads" / "kelvane.iso"));
  std::string text = test_support::LoggedFrame();
  EXPECT_TRUE(Has(text, "Ready to install")) << text;
  EXPECT_TRUE(Has(text, "~/Downloads/kelvane.iso")) << text;
  EXPECT_FALSE(Has(text, "USA disc"));  // one manifest in this build
  EXPECT_TRUE(Has(text, "Internal storage   5.00 GB free")) << text;
  EXPECT_TRUE(Has(text, "~/data/game")) << text;
  EXPECT_TRUE(Has(text, "264.0 MB needed")) << text;
  EXPECT_TRUE(Has(text, "Replaces the game already there. DLC and other files you added to it are kept.")) << text;
  EXPECT_TRUE(Has(text, "This takes a few minutes. Every file is checked against the known-good disc as it is "
                        "copied."))
      << text;
  // The chosen-folder entry before a folder is picked, then with one holding other files.
  s.selected = 1;
  text = test_support::LoggedFrame();
  EXPECT_TRUE(Has(text, "Any folder: the game goes in it, or in a new folder inside it if it holds other files."))
      << text;
  EXPECT_TRUE(Has(text, "Choose a folder...")) << text;
  EXPECT_FALSE(Has(text, "needed")) << text;
  s.ChooseFolder(home_ / "stuff");
  text = test_support::LoggedFrame();
  EXPECT_TRUE(Has(text, "stuff already holds other files, so the game goes in a new folder inside it.")) << text;
  EXPECT_TRUE(Has(text, "It's on a memory card.")) << text;
  EXPECT_TRUE(Has(text, "~/stuff/Vantrel Kelvane Game")) << text;
  EXPECT_TRUE(Has(text, "Choose another folder...")) << text;
  // A refused folder shows its check's message in place of the notes.
  fake_.destination_kinds[home_ / "full" / "Vantrel Kelvane Game"] = ResultKind::not_enough_space;
  s.ChooseFolder(home_ / "full");
  text = test_support::LoggedFrame();
  EXPECT_TRUE(Has(text, "Can't go to " + (home_ / "full" / "Vantrel Kelvane Game").string() + ".")) << text;
  EXPECT_FALSE(Has(text, "This takes a few minutes.")) << text;
}

TEST_F(InstallerScreenTest, TheInstallLineHasARateAfterTheFirstSecondAndNoTimeLeftWhenAllIsDone) {
  fake_.suggestions = {{"Internal storage", home_ / "game"}};
  fake_.install_blocks = true;
  auto report = [](int32_t phase, uint64_t done) {
    install::Progress p;
    p.phase = phase;
    p.bytes_done = done;
    p.bytes_total = 4'000'000'000;
    p.files_done = 2;
    p.files_total = 9;
    p.current_file = kFileName;
    return p;
  };
  fake_.reports = {report(install::kPhaseChecking, 0), report(install::kPhaseCopying, 1'000'000'000)};
  std::unique_ptr<Screen> screen = Open();
  Screen::State& s = *screen->state;
  ASSERT_NO_FATAL_FAILURE(ToDestination(*screen, home_ / "a.iso"));
  const int64_t start = fake_.now_ns;
  s.StartInstall();
  ASSERT_TRUE(FramesUntil([&] {
    std::lock_guard lock(s.progress_mutex);
    return s.progress.phase == install::kPhaseCopying;
  }));
  EXPECT_EQ(s.progress.copy_start_ns, start);
  const struct {
    const char* name;
    int64_t after_ns;
    uint64_t done;
    const char* line;
  } cases[] = {
      {"within the first second", 900'000'000, 1'500'000'000, "1.50 GB of 4.00 GB\n"},
      {"after it", 2'000'000'000, 2'000'000'000, "2.00 GB of 4.00 GB   500.0 MB/s   about 4 s left\n"},
      {"all done", 4'000'000'000, 4'000'000'000, "4.00 GB of 4.00 GB   750.0 MB/s\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.now_ns = start + c.after_ns;
    {
      std::lock_guard lock(s.progress_mutex);
      s.progress.bytes_done = c.done;
    }
    const std::string text = test_support::LoggedFrame();
    EXPECT_TRUE(Has(text, c.line)) << text;
    EXPECT_TRUE(Has(text, "Installing...")) << text;
    EXPECT_TRUE(Has(text, "DFM/TRACK01.BIN (3 of 9 files)")) << text;
  }
  s.install_cancel = true;
}

TEST_F(InstallerScreenTest, TryAgainFollowsAFailedInstallButNotAFailedCheck) {
  fake_.suggestions = {{"Internal storage", home_ / "game"}};
  const fs::path bad = home_ / "bad.iso";
  fake_.open_kinds[bad] = ResultKind::corrupt_image;
  std::unique_ptr<Screen> screen = Open();
  Screen::State& s = *screen->state;
  ++started_checks_;
  s.StartSourceCheck(bad);
  ASSERT_TRUE(FramesUntil([&] { return s.page == Screen::kFailed; }));
  std::string text = test_support::LoggedFrame();
  EXPECT_TRUE(Has(text, "The image is damaged")) << text;
  EXPECT_TRUE(Has(text, "That's not it: " + bad.string())) << text;
  EXPECT_TRUE(Has(text, "Back"));
  EXPECT_FALSE(Has(text, "Try again")) << text;

  fake_.install_result = Result(ResultKind::corrupt_file, "A file didn't match.", kFileName);
  fake_.install_result.detail = "ab12";
  ASSERT_NO_FATAL_FAILURE(ToDestination(*screen, home_ / "a.iso"));
  s.StartInstall();
  ASSERT_TRUE(FramesUntil([&] { return s.page == Screen::kFailed; }));
  text = test_support::LoggedFrame();
  EXPECT_TRUE(Has(text, "The disc image has bad files")) << text;
  EXPECT_TRUE(Has(text, "File: DFM/TRACK01.BIN")) << text;
  EXPECT_TRUE(Has(text, "SHA-256: ab12")) << text;
  EXPECT_TRUE(Has(text, "Try again")) << text;
}


TEST_F(InstallerScreenTest, ANotReadyRowWithTheFocusShowsItsMessageUntilTheFocusMovesOn) {
  fake_.candidates = {Candidate(home_ / "a.iso", ResultKind::none), Candidate(home_ / "b.iso", ResultKind::wrong_game)};
  fake_.candidates[1].result.message = "b.iso is another game.";
  std::unique_ptr<Screen> screen = Open();
  ASSERT_TRUE(FramesUntil([&] { return screen->state->scan_done; }));
  ui::DrawFrame();
  EXPECT_FALSE(Has(test_support::LoggedFrame(), "b.iso is another game."));
  test_support::PressKey(SDL_SCANCODE_DOWN);
  EXPECT_TRUE(Has(test_support::LoggedFrame(), "b.iso is another game."));
  test_support::PressKey(SDL_SCANCODE_UP);
  EXPECT_FALSE(Has(test_support::LoggedFrame(), "b.iso is another game."));
  // Return on the ready row checks that one.
  test_support::PressKey(SDL_SCANCODE_RETURN);
  ++started_checks_;
  EXPECT_NE(screen->state->page, Screen::kList);  // checking, or already past it
  EXPECT_EQ(screen->state->source_path, home_ / "a.iso");
}

}  // namespace
