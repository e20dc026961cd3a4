// main: from the process's first instruction to the running game. Start-up here runs up to
// the report of earlier sessions; runtime::RunGame takes over from there.

#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "diagnostics/process_end.h"
#include "diagnostics/session_log.h"
#include "diagnostics/startup_services.h"
#include "diagnostics/thread_registry.h"
#include "gpu/guard/guard.h"
#include "patches/frame_hooks.h"
#include "platform/crash_handlers.h"
#include "platform/process.h"
#include "runtime/build_info.h"
#include "runtime/cpu/suspend_gate.h"
#include "runtime/data_folder_lock.h"
#include "runtime/install/command_line.h"
#include "runtime/install/find_install.h"
#include "runtime/install/install_location.h"
#include "runtime/install/manifest.h"
#include "runtime/kernel/dispatcher.h"
#include "runtime/kernel/guest_memory.h"
#include "runtime/paths.h"
#include "runtime/run_game.h"
#include "runtime/sdl_adapter.h"
#include "runtime/signals.h"
#include "runtime/startup_state.h"
#include "settings/descriptor.h"
#include "settings/load.h"
#include "settings/save.h"
#include "settings/store.h"
#include "ui/startup_screens.h"
#include "user/input.h"
#include "video/video_output.h"

namespace {

constexpr double kToastSeconds = 12.0;
constexpr uint8_t kSameVersion = 2;

bool HeadlessRequested() {
  const char* headless = std::getenv("DFMNW_HEADLESS");
  return headless != nullptr && headless[0] == '1';
}

std::string ErrnoText(int error) { return std::generic_category().message(error); }

bool PumpOnce() { return video::PumpFrame(); }

// Every line followed by two line ends, then the detail text.
std::string MessageBoxText(const std::vector<std::string>& lines, const std::string& detail) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += "\n\n";
  }
  text += detail;
  return text;
}

// The guest space couldn't be reserved: tell the player and end with 1.
int ReportGuestSpaceFailure(const kernel::MemoryStatus& status, bool headless) {
  const kernel::MemoryErrorTexts texts = kernel::MemoryErrorText(status);
  std::fprintf(stderr, "[runtime] could not reserve 4 GB of guest address space: %s\n",
               texts.title.c_str());
  for (const std::string& line : texts.lines) std::fprintf(stderr, "[runtime]   %s\n", line.c_str());
  settings::Load();  // the screens read their settings
  if (video::Init()) {
    ui::RunStartupError(texts.title, texts.lines, texts.details, PumpOnce);
    video::Shutdown();
  } else if (!headless) {
    const std::string text = MessageBoxText(texts.lines, texts.details);
    sdl::ShowSimpleMessageBox(sdl::kMessageBoxError, texts.title.c_str(), text.c_str());
  }
  diag::DrainLog();
  return 1;
}

// Another copy holds the data folder: tell the player and end with 3.
int ReportAlreadyRunning(const std::filesystem::path& data_folder, bool headless) {
  const app::AlreadyRunningNoticeTexts notice = app::AlreadyRunningNotice(runtime::kDisplayName);
  std::fprintf(stderr, "[runtime] another copy is running with the data folder %s: this one closes\n",
               data_folder.string().c_str());
  if (!headless) {
    settings::Load();
    if (video::Init()) {
      ui::RunStartupError(notice.title, notice.lines, std::string(), PumpOnce);
      video::Shutdown();
    } else {
      const std::string text = MessageBoxText(notice.lines, std::string());
      sdl::ShowSimpleMessageBox(sdl::kMessageBoxInformation, notice.title.c_str(), text.c_str());
    }
  }
  diag::DrainLog();
  return 3;
}

// The release this run will most likely use: the installed game's, or the one whose
// default.xex has the size of the file named on the command line.
const install::Manifest* LikelyManifest(int argc, char** argv) {
  if (argc < 2) {
    const std::optional<install::GameInstall> found =
        install::FindGameInstall(install::SupportedManifest());
    return found ? found->manifest : nullptr;
  }
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(argv[1], error);
  if (error) return nullptr;
  return install::ManifestByXexSize(size);
}

void PrintUsage(char** argv) {
  std::fprintf(stderr,
               "[runtime] unknown option %s. Usage:\n"
               "  %s                          run the installed game (or install it)\n"
               "  %s path/to/default.xex      run a specific XEX (development)\n"
               "  %s --install <image|folder> [--dest <dir>] | --verify <image|folder> | "
               "--find-images | --where | --portable on|off\n",
               argv[1], argv[0], argv[0], argv[0]);
}

// An option word that the installer won't take. Checked before the session log and the
// portable write test, so a typo neither rotates a log out nor writes to the data folder.
bool IsUnknownOption(int argc, char** argv) {
  return argc >= 2 && argv[1][0] == '-' && !install::ParseInstallerCommand(argc, argv);
}

// Steps 9 to 18, all run with the crash report file prepared.
int RunPrepared(runtime::StartupState& state, const kernel::MemoryStatus& memory) {
  const int argc = state.argc;
  char** argv = state.argv;

  // 9. Interrupts and termination requests only record the signal.
  app::InstallSignalHandlers();

  // 11. The language's device default follows the release, before the settings load.
  const install::Manifest* manifest = LikelyManifest(argc, argv);
  if (manifest != nullptr && manifest->region == "pal-es") {
    settings::SetDeviceDefault(settings::ids::kLanguage, 4, "the European (PAL, Spanish) disc's language");
    patches::OnLanguageDefault(4);
  }

  // 12. The settings.
  state.settings_loaded = settings::Load();
  patches::OnSettingsLoaded();

  // 13. The version record.
  const char* running = build::Version();
  if (state.settings_loaded) {
    state.last_version = settings::LastVersion();
    if (state.last_version.empty()) {
      state.version_state = settings::VersionState();
    } else {
      const int order = app::CompareVersionTexts(running, state.last_version);
      state.version_state = order == 0 ? kSameVersion : order > 0 ? 3 : 4;
    }
    std::fprintf(stderr, "[version] %s\n",
                 app::VersionText(state.version_state, state.last_version, running).c_str());
    if (state.version_state != kSameVersion) settings::RecordVersion(running);
  } else {
    std::fprintf(stderr,
                 "[version] v%s (the last version isn't known: settings.toml didn't load)\n",
                 running);
    state.version_state = kSameVersion;
  }

  // 14. Video output.
  state.window = video::Init();

  // 15. The start-up toasts.
  if (state.window || state.headless) {
    if (!state.settings_loaded) ui::ShowToast(settings::LoadErrorText(), kToastSeconds);
    if (state.write_error != 0) {
      ui::ShowToast(fmt::format("{}'s folder can't be written ({}): settings and saves won't be "
                                "kept this time. Move the folder to a drive it can write to.",
                                runtime::kDisplayName, ErrnoText(state.write_error)),
                    kToastSeconds);
    }
    const std::string notice = kernel::MemoryLimitNotice(memory);
    if (!notice.empty()) {
      std::fprintf(stderr, "[memory] %s\n", notice.c_str());
      ui::ShowToast(notice, kToastSeconds);
    }
  }

  // 16. Neither a window nor headless: the graphics couldn't start.
  if (!state.window && !state.headless) {
    std::fprintf(stderr, "[runtime] no window: a message box says so, then the game ends\n");
    diag::DrainLog();
    // The text names the logs folder in force (the portable one in portable mode): the
    // folder where this session's log really is.
    const std::string text = fmt::format(
        "Vantrel couldn't start its graphics. It needs a graphics card with Vulkan 1.2 and an "
        "up-to-date driver: update your graphics driver and try again.\n\nThe game's log is in {}.",
        paths::LogsFolder().string());
    const int result = sdl::ShowSimpleMessageBox(sdl::kMessageBoxError, runtime::kDisplayName,
                                                 text.c_str());
    std::fprintf(stderr, "[runtime] message box closed (%d)\n", result);
    return 1;
  }

  // 17. Earlier sessions: ones that simply stopped are reported only when this version is
  // the one that last ran (or an older one), not after an update or on a first run.
  const bool announce = !state.last_version.empty() &&
                        app::CompareVersionTexts(state.last_version, running) >= 0;
  diag::CheckEarlierSessions(announce);

  // 18. The game.
  return runtime::RunGame(state);
}

}  // namespace

int main(int argc, char** argv) {
  runtime::StartupState state;
  state.argc = argc;
  state.argv = argv;
  state.headless = HeadlessRequested();

  // 1. The console and the timer resolution.
  platform::SetUpConsole();
  platform::RaiseTimerResolution();
  app::IgnoreBrokenPipes();

  // 2. The program's folder decides portable mode.
  install::SetProgramPath(argc > 0 ? argv[0] : nullptr);
  state.portable = paths::Portable(install::ProgramFolder());
  if (IsUnknownOption(argc, argv)) {
    PrintUsage(argv);
    return 2;
  }

  // 3. The portable write test; its lines wait for the session log.
  state.write_error = paths::TestWritable(state.portable);
  std::string path_note = paths::LogPortableMode(state.portable);
  // The per-user folders move when a relative XDG folder is ignored: say so.
  if (state.portable.root.empty()) path_note += paths::IgnoredFolderVariables();
  if (state.write_error != 0) {
    path_note += fmt::format(
        "[paths] portable mode: {} can't be written ({}): settings and saves won't be kept\n",
        state.portable.data.string(), ErrnoText(state.write_error));
  }

  // 4. The installer's commands run before anything else starts.
  sdl::SetAppMetadata(runtime::kDisplayName, build::BuildLine());
  if (const std::optional<int> code = install::HandleCommandLine(argc, argv)) {
    std::fputs(path_note.c_str(), stderr);
    return *code;
  }

  input::EarlyInit();

  // 5. The session log.
  diag::StartSessionLog();
  std::fputs(path_note.c_str(), stderr);
  diag::StartLogPump();
  diag::RegisterThread("main (window)");

  // 6. Guest memory.
  const kernel::MemoryStatus memory = kernel::MakeMemoryStatus(kernel::g_guest_memory);
  std::fprintf(stderr, "%s\n", kernel::MemoryReport(memory).c_str());
  diag::NoteSystemFact("Memory", kernel::MemoryReportText(memory));
  if (memory.base == nullptr) return ReportGuestSpaceFailure(memory, state.headless);

  // 7. One copy per data folder.
  const std::filesystem::path data_folder = paths::DataFolder();
  const int lock = app::LockDataFolder(data_folder);
  if (lock == app::kLockBusy) return ReportAlreadyRunning(data_folder, state.headless);
  state.data_folder_locked = lock == app::kLockHeld;
  // Only the copy that holds the data folder removes old logs: one that is turned away, or
  // runs unlocked beside another, would remove the log of a copy that runs.
  if (state.data_folder_locked) diag::PruneSessionLogs();

  // 8. The write guard, the resume callback, the quit hook, the crash report file and the
  // crash handlers.
  gpu::guard::Init();
  cpu::SetResumeCallback(kernel::WakeTimedWaits);
  diag::SetQuitHook(app::SaveOnQuit);
  diag::PrepareCrashReport();
  platform::InstallCrashHandlers(gpu::guard::OnHostFault, diag::WriteCrashReport);

  // An exception leaving these steps is a crash: it ends in std::terminate, whose abort the
  // handler reports, so the prepared report is kept on that road.
  const int code = RunPrepared(state, memory);
  diag::DiscardPendingReport();
  return code;
}
