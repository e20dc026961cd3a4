// The first-time setup screen: finds the player's disc images in the background, checks the
// one picked (or typed, or browsed for), offers destination folders, installs with progress and
// hands back the installed game's folder. Start-up runs it with a pump of the frame loop when
// the game isn't installed and a window exists.
//
// Everything is decided on the main thread, in DrawInstallerFrame. Elsewhere run only: the scan
// and the install (asynchronous tasks, polled with zero waits), the check of a pick (a detached
// thread the screen may leave behind, sharing only its CheckJob) and the file dialog's callback
// (only the slot of ui/file_dialog.h). The installer's operations are reached through
// InstallerOps, whose defaults are the installer's own; tests put fakes in their place.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/install/copy.h"
#include "runtime/install/destination_choice.h"
#include "runtime/install/disc_scan.h"
#include "runtime/install/install_location.h"
#include "runtime/install/manifest.h"
#include "runtime/install/region_keep.h"
#include "runtime/install/result.h"
#include "runtime/install/source.h"
#include "ui/startup_error.h"

namespace ui {

namespace fs = std::filesystem;

// What the screen calls of the installer, and the clock of the install's rate.
struct InstallerOps {
  install::RecordedInstallInfo (*recorded_install)(const install::Manifest&);
  std::vector<fs::path> (*default_scan_folders)();
  std::vector<install::DiscImageCandidate> (*find_disc_images)(const std::vector<fs::path>&, uint64_t,
                                                               install::CancelFlag, const install::Manifest&);
  void (*open_source)(install::Result*, const fs::path&, std::unique_ptr<install::DiscSource>*, bool);
  const install::Manifest* (*manifest_for_source)(install::DiscSource&, const install::Manifest*);
  install::Result (*check_complete)(install::DiscSource&, const install::Manifest*);
  install::Result (*install_game)(install::DiscSource&, const fs::path&, const install::ProgressCallback&,
                                  install::CancelFlag, const install::Manifest*);
  bool (*record_game_location)(const fs::path&);
  std::optional<fs::path> (*read_game_location)();
  const install::Manifest* (*marker_manifest)(const fs::path&);
  std::vector<install::DestinationSuggestion> (*suggest_destinations)();
  install::Result (*check_destination)(const fs::path&, install::SpacePlan*, const install::Manifest*);
  install::DestinationChoice (*check_destination_folder)(const fs::path&, const install::Manifest&);
  install::DestinationChoice (*check_exact_destination)(const fs::path&, bool, const install::Manifest&);
  install::RegionKeep (*keep_other_region)(const fs::path&, const install::Manifest&);
  int64_t (*steady_ns)();
};

const InstallerOps& DefaultInstallerOps();
// The table in use: the defaults unless a test set its own.
const InstallerOps& InstallerOperations();
// Null puts the defaults back. Screens made afterwards use it; a check thread keeps the table
// it started with.
void SetInstallerOpsForTesting(const InstallerOps* ops);

// A check of a picked image or folder, shared by the screen and the check thread.
struct CheckJob {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  bool abandoned = false;
  install::Result result;
  std::unique_ptr<install::DiscSource> source;  // handed over only on success
  const install::Manifest* manifest = nullptr;
};

// One entry of the destination page's list.
struct DestinationChoice {
  std::string label;
  fs::path folder;  // where the game goes when this is taken
  install::Result check;
  install::SpacePlan space;
  bool chosen_entry = false;  // the folder of the player's own choosing
  install::DestinationChoice folder_record;
  std::string region_note;
};

struct InstallerScreen {
  enum Page : int { kList = 0, kChecking = 1, kDestination = 2, kInstalling = 3, kInstalled = 4, kFailed = 5 };
  enum Picker : int { kPickerNone = 0, kPickerOpen = 1, kPickerUnavailable = 2 };

  struct Progress {
    int32_t phase = 0;
    uint64_t bytes_done = 0;
    uint64_t bytes_total = 0;
    uint64_t files_done = 0;
    uint64_t files_total = 0;
    std::string current_file;
    int64_t copy_start_ns = 0;  // 0: copying hasn't started
    uint64_t bytes_at_copy_start = 0;
  };

  struct State {
    InstallerOps ops;

    // Page and messages.
    int page = kList;
    bool focus_request = true;
    std::string message;
    char path_input[1024] = {};

    // Scan.
    std::future<std::vector<install::DiscImageCandidate>> scan_task;
    std::vector<install::DiscImageCandidate> candidates;
    bool scan_done = false;
    std::atomic<bool> scan_cancel{false};

    // Check.
    std::shared_ptr<CheckJob> check_job;
    fs::path source_path;
    std::unique_ptr<install::DiscSource> source;
    const install::Manifest* manifest = nullptr;
    install::Result result;

    // Destination.
    fs::path destination_folder;
    std::vector<DestinationChoice> choices;
    size_t selected = 0;
    std::optional<fs::path> chosen_folder;
    bool chosen_is_recorded = false;
    bool prefer_chosen = false;
    int picker = kPickerNone;
    std::string picker_fallback_text;
    bool dialog_open = false;

    // Install.
    std::future<install::Result> install_task;
    std::atomic<bool> install_cancel{false};
    std::mutex progress_mutex;
    Progress progress;

    void StartScan();
    void StartSourceCheck(const fs::path& path);
    bool TakeSourceCheckResult();
    void LeaveSourceCheckBehind();
    void StartInstall();
    void Stop();

    void BuildDestinations();
    DestinationChoice MakeChosenFolderChoice();
    void ApplyRegionKeep(DestinationChoice& choice);
    void ChooseFolder(const fs::path& path);
    void OpenDestinationPicker();
    void LeaveDestinationPage();

    // A button that takes the focus request.
    bool FocusButton(const char* label);
    void SetPage(int next);
  };

  bool done = false;  // "Start the game"
  bool quit = false;  // "Quit"
  fs::path result;    // the installed game's folder
  std::unique_ptr<State> state;

  InstallerScreen();
  ~InstallerScreen();
  InstallerScreen(const InstallerScreen&) = delete;
  InstallerScreen& operator=(const InstallerScreen&) = delete;
};

// The folder of the installed game, or nothing when the player quit or the window closed.
std::optional<fs::path> RunInstaller(const Pump& pump);
// One frame: the background work polled, dialog answers taken, the page drawn.
void DrawInstallerFrame(InstallerScreen& screen);
// Drawing half of the frame (installer_pages.cpp).
void DrawInstallerPage(InstallerScreen& screen);

// Runs on the check thread.
void RunCheckJob(std::shared_ptr<CheckJob> job, fs::path path, InstallerOps ops);

// The label with the free space.
std::string ChoiceLabel(const DestinationChoice& choice);
// What the player can do instead of the folder picker.
std::string FolderPickerFallbackText(const fs::path& source_path);

// Tests: the next use of DFMNW_TEST_PICK_FOLDER takes its first answer again.
void ResetPickFolderCounterForTesting();

}  // namespace ui
