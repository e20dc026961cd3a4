/*
 * Moves the setup screen from page to page, one call of DrawInstallerFrame per pumped frame. Slow
 * work starts from State's Start methods, and the frame picks up what has finished, changes the
 * page, then draws. The scan and the install work on State itself, so it has to outlive them. A
 * disc check works on a CheckJob and its own copies, so it may outlast the screen. Stop ends the
 * background work before State is destroyed.
 */
#include "ui/installer_screen.h"

#include <imgui.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "runtime/install/find_install.h"
#include "runtime/install/game_location.h"
#include "runtime/install/open_source.h"
#include "runtime/install/recognise.h"
#include "runtime/install/transaction.h"
#include "runtime/install/verify.h"
#include "ui/file_dialog.h"
#include "ui/installer_text.h"
#include "ui/ui_core.h"

namespace ui {
namespace {

constexpr const char* kBrowseFailed =
    "The file browser couldn't be opened. Put the .iso in Downloads, Desktop or Documents and choose "
    "Rescan, or type its path below.";
constexpr const char* kInstallCancelled = "Install cancelled. Nothing was left behind.";
// The longest Stop waits for a running check; after that the check is abandoned and closing goes
// on.
constexpr auto kCheckWaitAtClose = std::chrono::seconds(2);

// CLOCK_MONOTONIC isn't moved by changes to the wall clock, so differences between two readings
// stay meaningful. The cast comes before the multiplication to keep it in 64 bits: 12 s and 5 ns
// give 12'000'000'005.
int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Borrowed, not owned. Null selects the defaults.
const InstallerOps* g_test_ops = nullptr;

// A zero wait: the frame never blocks on a task.
template <typename T>
bool TaskDone(const std::future<T>& task) {
  // valid() is tested first because waiting on a future without a shared state is undefined. get()
  // leaves the future invalid, so a finished task reports done only until its result is taken.
  return task.valid() && task.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Only a real folder: a link to one is left out.
bool IsPlainDirectory(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  return !error && fs::is_directory(status);
}

}  // namespace

const InstallerOps& DefaultInstallerOps() {
  // Filled by position: the order here has to match the order of the fields in InstallerOps.
  static const InstallerOps ops{
      &install::RecordedInstall,
      &install::DefaultScanFolders,
      &install::FindDiscImages,
      &install::OpenSource,
      &install::ManifestForSource,
      &install::CheckComplete,
      &install::InstallGame,
      &install::RecordGameLocation,
      &install::ReadGameLocation,
      &install::MarkerManifest,
      &install::SuggestDestinations,
      &install::CheckDestination,
      &install::CheckDestinationFolder,
      &install::CheckExactDestination,
      &install::KeepOtherRegion,
      &MonotonicNs,
  };
  return ops;
}

const InstallerOps& InstallerOperations() { return g_test_ops != nullptr ? *g_test_ops : DefaultInstallerOps(); }
void SetInstallerOpsForTesting(const InstallerOps* ops) { g_test_ops = ops; }

InstallerScreen::InstallerScreen() : state(std::make_unique<State>()) {
  State& s = *state;
  // The table is copied before StartScan, which takes its function pointers from this copy. A
  // later SetInstallerOpsForTesting doesn't reach this screen.
  s.ops = InstallerOperations();
  s.manifest = &install::SupportedManifest();
  s.destination_folder = install::DefaultGameFolder();
  s.StartScan();
  const install::RecordedInstallInfo recorded = s.ops.recorded_install(install::SupportedManifest());
  s.message = install::ExplainRecordedInstall(recorded, DisplayPath(recorded.folder), false);
  if (!s.message.empty()) std::fprintf(stderr, "[installer] %s\n", s.message.c_str());
}

InstallerScreen::~InstallerScreen() {
  // Has to finish before the members go: the scan and install tasks hold a pointer to State.
  state->Stop();
  ResetFileDialog();
}

// Blocks until the player finishes or quits, or the pump returns false. In the last two cases
// nothing is returned, even if an install completed before that.
std::optional<fs::path> RunInstaller(const Pump& pump) {
  InstallerScreen screen;
  SetScreen([&screen] { DrawInstallerFrame(screen); });
  bool closed = false;
  while (!screen.done && !screen.quit) {
    if (!pump()) {
      closed = true;
      break;
    }
  }
  // The screen callback refers to the local `screen`, so it is taken down before that object is
  // destroyed.
  SetScreen(nullptr);
  if (closed || screen.quit) return std::nullopt;
  return screen.result;
}

void InstallerScreen::State::SetPage(int next) {
  page = next;
  focus_request = true;
}

void DrawInstallerFrame(InstallerScreen& screen) {
  InstallerScreen::State& s = *screen.state;
  // 1. The scan's result, on whichever page.
  if (TaskDone(s.scan_task)) {
    // get() also empties scan_task, which lets StartScan run again for a rescan.
    s.candidates = s.scan_task.get();
    s.scan_done = true;
    // Focus is asked for again now that the list has changed, but not while an item is active, so
    // a path being typed isn't interrupted.
    if (s.page == InstallerScreen::kList && !ImGui::IsAnyItemActive()) s.focus_request = true;
  }
  // 2. The check.
  if (s.page == InstallerScreen::kChecking && s.TakeSourceCheckResult()) {
    if (s.result.ok()) {
      s.BuildDestinations();
      s.SetPage(InstallerScreen::kDestination);
    } else {
      s.SetPage(InstallerScreen::kFailed);
    }
  }
  // 3. The install.
  if (s.page == InstallerScreen::kInstalling && TaskDone(s.install_task)) {
    s.result = s.install_task.get();
    // Tested ahead of the general failure branch, so a cancelled install goes back to the list
    // with a message and not to the failed page.
    if (s.result.kind == install::ResultKind::cancelled) {
      s.message = kInstallCancelled;
      s.SetPage(InstallerScreen::kList);
    } else if (s.result.ok()) {
      screen.result = s.destination_folder;
      // Failing to record the location is only logged: the game is installed, so the screen still
      // moves to the installed page.
      if (!s.ops.record_game_location(screen.result)) {
        std::fprintf(stderr, "[installer] couldn't record the install location %s\n",
                     PathText(screen.result).c_str());
      }
      s.SetPage(InstallerScreen::kInstalled);
    } else {
      s.SetPage(InstallerScreen::kFailed);
    }
  }
  // 4. Dialog answers; what they lead to runs once the slot is let go.
  std::optional<std::string> browsed, picked;
  bool picker_failed = false;
  {
    std::lock_guard lock(DialogSlotMutex());
    FileDialogSlot& slot = DialogSlot();
    // The slot serves both dialogs, and for_destination tells whose answer it holds. One frame
    // therefore yields a disc image or a folder, never both.
    if (!slot.for_destination) {
      // Taken on the list page only; on another page this branch leaves the pick in the slot.
      // exchange empties the slot so that one answer starts one check.
      if (s.page == InstallerScreen::kList && slot.picked) browsed = std::exchange(slot.picked, std::nullopt);
      if (slot.failed) {
        slot.failed = false;
        s.message = kBrowseFailed;
      }
      slot.cancelled = false;
    } else {
      if (s.page == InstallerScreen::kDestination) {
        if (slot.picked) picked = std::exchange(slot.picked, std::nullopt);
        if (slot.failed) {
          picker_failed = true;
        } else if (slot.cancelled && s.picker == InstallerScreen::kPickerOpen) {
          s.picker = InstallerScreen::kPickerNone;
          s.dialog_open = false;
        }
      }
      // Cleared on whatever page is showing, so an old cancel or failure can't act on a picker
      // opened later.
      slot.cancelled = false;
      slot.failed = false;
      slot.error.clear();
    }
  }
  if (picker_failed) {
    s.picker = InstallerScreen::kPickerUnavailable;
    s.dialog_open = false;
    s.picker_fallback_text = FolderPickerFallbackText(s.source_path);
  }
  if (browsed) s.StartSourceCheck(fs::path(*browsed));
  if (picked) s.ChooseFolder(fs::path(*picked));
  // 5.
  DrawInstallerPage(screen);
}

void InstallerScreen::State::StartScan() {
  // A future that is still valid means a scan is running or its result hasn't been collected, so a
  // second request does nothing.
  if (scan_task.valid()) return;
  scan_cancel.store(false);
  scan_task = std::async(std::launch::async, [this, find = ops.find_disc_images, folders_of = ops.default_scan_folders] {
    std::vector<fs::path> folders = folders_of();
    // Gathered apart from `folders`, since growing that vector inside the loop would invalidate
    // its iterators. A scan folder /home/p adds /home/p/Emulation/roms/xbox360 if that is a real
    // directory, and the additions follow the default folders.
    std::vector<fs::path> emulation;
    for (const fs::path& folder : folders) {
      const fs::path roms = folder / "Emulation" / "roms" / "xbox360";
      if (IsPlainDirectory(roms)) emulation.push_back(roms);
    }
    folders.insert(folders.end(), emulation.begin(), emulation.end());
    return find(folders, install::kMinimumImageSize, &scan_cancel, install::SupportedManifest());
  });
}

void InstallerScreen::State::StartSourceCheck(const fs::path& path) {
  ResetFileDialog();
  // Goes before source_path is replaced, because its log line names the path of the old check.
  LeaveSourceCheckBehind();
  source_path = path;
  source.reset();
  message.clear();
  if (page == kDestination && picker != kPickerNone) {
    ResetFileDialog();
    picker = kPickerNone;
    dialog_open = false;
  }
  SetPage(kChecking);
  auto job = std::make_shared<CheckJob>();
  job->manifest = &install::SupportedManifest();
  // The thread gets its own reference to the job and copies of the path and the table, so it needs
  // nothing of State and can be detached.
  std::thread(RunCheckJob, job, path, ops).detach();
  check_job = std::move(job);
}

// Does the slow reading into locals without the lock, then publishes under it. The frame can
// therefore poll the job without waiting for disc reads. When opening fails, the completeness
// check is skipped and the opening error is the result.
void RunCheckJob(std::shared_ptr<CheckJob> job, fs::path path, InstallerOps ops) {
  install::Result result;
  std::unique_ptr<install::DiscSource> source;
  const install::Manifest* manifest = &install::SupportedManifest();
  ops.open_source(&result, path, &source, false);
  if (result.ok()) {
    manifest = ops.manifest_for_source(*source, &install::SupportedManifest());
    result = ops.check_complete(*source, manifest);
  }
  {
    std::lock_guard lock(job->mutex);
    // Set under the same lock as the result, so a reader that sees `done` also sees the fields
    // that go with it.
    job->done = true;
    // Nobody will collect an abandoned job. The opened source stays in the local and is freed on
    // this thread.
    if (job->abandoned) {
      std::fprintf(stderr, "[installer] the check of %s that was left behind has returned\n", PathText(path).c_str());
    } else {
      if (result.ok()) {
        job->source = std::move(source);
        job->manifest = manifest;
        std::fprintf(stderr, "[installer] %s: %.*s\n", PathText(path).c_str(),
                     static_cast<int>(manifest->region_label.size()), manifest->region_label.data());
      }
      job->result = std::move(result);
    }
  }
  // Wakes Stop, the one place that waits on this condition; the frame polls `done` instead.
  job->cv.notify_all();
}

bool InstallerScreen::State::TakeSourceCheckResult() {
  if (!check_job) return false;
  {
    std::lock_guard lock(check_job->mutex);
    if (!check_job->done) return false;
    result = std::move(check_job->result);
    source = std::move(check_job->source);
    manifest = check_job->manifest;
  }
  // Released after the lock's scope ends: this may be the last reference, and a mutex mustn't be
  // destroyed while locked.
  check_job.reset();
  return true;
}

void InstallerScreen::State::LeaveSourceCheckBehind() {
  if (!check_job) return;
  {
    std::lock_guard lock(check_job->mutex);
    // A check that has already finished needs no flag; its uncollected result is dropped with the
    // job.
    if (!check_job->done) {
      check_job->abandoned = true;
      std::fprintf(stderr, "[installer] left the check of %s still reading\n", PathText(source_path).c_str());
    }
  }
  check_job.reset();
}

void InstallerScreen::State::StartInstall() {
  // The flag and the progress are reset before the task starts, so an earlier cancel can't stop
  // this install and old figures don't show.
  install_cancel.store(false);
  {
    std::lock_guard lock(progress_mutex);
    progress = Progress{};
  }
  if (page == kDestination && picker != kPickerNone) {
    ResetFileDialog();
    picker = kPickerNone;
    dialog_open = false;
  }
  SetPage(kInstalling);
  // The task reads `source` and destination_folder straight from State. `source` must be set, and
  // neither may change until the task has finished.
  install_task = std::async(std::launch::async, [this] {
    auto report = [this](const install::Progress& p) {
      std::lock_guard lock(progress_mutex);
      // The first copying report fixes the time and byte count the rate is measured from. If it
      // arrives with 200 bytes done, those 200 belong to the baseline and not to the copying rate.
      if (p.phase == install::kPhaseCopying && progress.copy_start_ns == 0) {
        progress.copy_start_ns = ops.steady_ns();
        progress.bytes_at_copy_start = p.bytes_done;
      }
      progress.phase = p.phase;
      progress.bytes_done = p.bytes_done;
      progress.bytes_total = p.bytes_total;
      progress.files_done = p.files_done;
      progress.files_total = p.files_total;
      progress.current_file.assign(p.current_file);
    };
    return ops.install_game(*source, destination_folder, report, &install_cancel, &install::SupportedManifest());
  });
}

void InstallerScreen::State::Stop() {
  // Both flags are raised before any wait, so the scan and the install wind down while the check
  // is given its time. The waits for those two tasks have no limit, as they use State.
  install_cancel.exchange(true);
  scan_cancel.exchange(true);
  if (check_job) {
    std::unique_lock lock(check_job->mutex);
    check_job->cv.wait_for(lock, kCheckWaitAtClose, [this] { return check_job->done; });
  }
  // Called outside the block above because it locks the same mutex, which isn't recursive.
  LeaveSourceCheckBehind();
  if (install_task.valid()) install_task.wait();
  if (scan_task.valid()) scan_task.wait();
}

}  // namespace ui
