// The game run: choosing the game files, checking default.xex, laying the image into guest
// memory, the guest main thread, the loop that waits for the end and every road out.

#include "runtime/run_game.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>

#include "diagnostics/process_end.h"
#include "diagnostics/session_log.h"
#include "diagnostics/startup_services.h"
#include "gpu/renderer/pipeline_cache.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "runtime/build_info.h"
#include "runtime/core/sha256.h"
#include "runtime/cpu/function_table.h"
#include "runtime/cpu/guest_thread.h"
#include "runtime/install/find_install.h"
#include "runtime/install/manifest.h"
#include "runtime/kernel/game_files_root.h"
#include "runtime/kernel/guest_memory.h"
#include "runtime/kernel/data_imports.h"
#include "runtime/kernel/image_publish.h"
#include "runtime/kernel/import_wiring.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/runtime_heaps.h"
#include "runtime/kernel/xam_listeners.h"
#include "runtime/releases.h"
#include "runtime/signals.h"
#include "runtime/startup_state.h"
#include "runtime/xex/image.h"
#include "settings/descriptor.h"
#include "settings/environment.h"
#include "settings/save.h"
#include "settings/store.h"
#include "ui/startup_screens.h"
#include "ui/ui_core.h"
#include "video/video_output.h"

namespace app {

void LeaveProcess(int code) { diag::EndProcess(code); }

void SaveOnQuit() {
  if (settings::HasUnsavedChanges()) settings::Save();
  // Before video output waits for the queue: the pipeline threads are stopped first.
  gpu::renderer::SavePipelineCache();
}

// Runs on the thread RunGame starts, with a pointer to RunGame's static record. The stack size is
// set before the guest function runs. An entry point without a recompiled function ends the whole
// process with code 2, not just this thread.
void GuestEntryThread(void* argument) {
  const EntryRecord& record = *static_cast<const EntryRecord*>(argument);
  cpu::SetGuestStackSize(record.stack_size);
  cpu::NameCurrentThread("dfmnw-main");
  // Only an address the indirect-call table covers is looked up there; any other address
  // has no recompiled function either.
  if (cpu::LookupFunction(kernel::g_guest_memory.base, record.entry) == nullptr) {
    std::fprintf(stderr, "[runtime] no recompiled function at the entry point\n");
    LeaveProcess(2);
  }
  std::fprintf(stderr, "[runtime] calling entry %08X\n", record.entry);
  uint32_t result = cpu::RunGuestFunction({record.entry, 0, 0, 0});
  std::fprintf(stderr, "[runtime] entry point returned %08X\n", result);
  // RunHeadlessLoop polls this bit to learn that the guest is done. The entry point's result is
  // only logged; it doesn't become the exit code.
  g_quit_flag.fetch_or(kEntryReturned);
}

std::filesystem::path InstalledXexPath(const std::filesystem::path& folder) {
  std::error_code error;
  if (std::filesystem::exists(folder / "default.xex", error)) return folder / "default.xex";
  // The error_code overloads keep a missing or unreadable folder from throwing: the loop then
  // ends, and the plain name is returned below. The caller's read fails on that name and reports
  // it.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    std::string name = it->path().filename().string();
    // 11 is the length of "default.xex", so other names are passed over before the
    // letter-by-letter comparison.
    if (name.size() == 11 && install::EqualsIgnoringCase(name, "default.xex")) return it->path();
  }
  return folder / "default.xex";
}

// An empty vector stands for every failure, an empty file included. Only the size limit fills
// `why`, so RunGame prints the reason when there is one and a plain "cannot read" otherwise.
std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path, std::string* why) {
  // A folder opens as a stream too, with a nonsense size: only regular files are read.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return {};
  const uintmax_t claimed = std::filesystem::file_size(path, error);
  // The limit itself is allowed. When the size can't be had here, the stream below still gets its
  // try.
  if (!error && claimed > kMaxXexFileSize) {
    if (why != nullptr) {
      *why = fmt::format("it is {} bytes, more than a default.xex can be ({} at most)", claimed,
                         kMaxXexFileSize);
    }
    return {};
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  file.seekg(0, std::ios::end);
  std::streamoff size = file.tellg();
  // tellg gives -1 on failure; that must not reach the size_t cast below, where it would ask for
  // an enormous buffer.
  if (size <= 0) return {};
  file.seekg(0, std::ios::beg);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (!file.read(reinterpret_cast<char*>(bytes.data()), size)) return {};
  return bytes;
}

// The header can only raise the size: 0x40000 gives 0x100000, 0x200000 stays 0x200000, and a file
// without the header gets the minimum.
uint32_t GuestStackSizeOf(const uint8_t* file, size_t size) {
  uint32_t header = 0;
  if (xex::FindOptionalHeader(file, size, xex::kHeaderDefaultStackSize, &header) &&
      header > kMinGuestStackSize) {
    return header;
  }
  return kMinGuestStackSize;
}

std::string GameLine(const std::filesystem::path& folder, std::string_view source,
                     uint64_t bytes, std::string_view digest, std::string_view support,
                     std::string_view manifest_version) {
  return fmt::format("{} ({}); default.xex {} bytes, SHA-256 {} ({}); manifest {}",
                     folder.string(), source, bytes, digest, support, manifest_version);
}

// The base must be exact, but the size has only an upper bound, so images of different releases
// can pass. RunGame tells those apart later by the file's SHA-256.
bool ImageMatchesBuild(uint64_t base, uint64_t size) {
  return base == kExpectedImageBase && size <= kMaxExpectedImageSize;
}

// Works in 64 bits throughout, because a header size near the top of 32 bits would wrap to a small
// number when rounded up and then seem to fit.
std::string GuestRoomProblem(uint32_t header_size, size_t data_imports, uint32_t stack_size) {
  // The arena blocks publishing and wiring take, each aligned to 16.
  constexpr uint64_t kArena = kernel::kArenaEnd - kernel::kArenaBegin;
  // Adding 15 and dividing rounds up to a multiple of 16: 0x101 becomes 0x110, and 0x100 stays as
  // it is.
  constexpr uint64_t kRecord = (kernel::kModuleRecordSize + 15) / 16 * 16;
  const uint64_t blocks = uint64_t{data_imports} * kernel::kDataImportBlockSize;
  const uint64_t need = (uint64_t{header_size} + 15) / 16 * 16 + kRecord + blocks;
  if (need > kArena) {
    // The room left for the header once the record and the import blocks are taken. When those
    // alone fill the arena it is 0, since the unsigned subtraction would wrap.
    const uint64_t room = blocks + kRecord < kArena ? kArena - kRecord - blocks : 0;
    return fmt::format("header area {:X} with {} data imports; expected <= {:X}", header_size,
                       data_imports, room);
  }
  // The thread's kernel block shares the heap block with the stack, so its header comes off the
  // largest size a stack may have.
  const uint64_t largest_stack = kernel::LargestUserHeapBlock() - cpu::kKernelBlockHeader;
  if (stack_size > largest_stack) {
    return fmt::format("default stack size {:X}; expected <= {:X}", stack_size, largest_stack);
  }
  return {};
}

namespace {

// The frame step handed to the installer screen, the same pump that RunWindowLoop turns on.
bool PumpOnce() { return video::PumpFrame(); }

const char* InstallSource(const install::GameInstall& found) {
  if (found.origin == install::InstallOrigin::game_dir_variable) return "DFMNW_GAME_DIR";
  if (found.origin == install::InstallOrigin::development_checkout) return "./game/files";
  return found.verified ? "installed by the game's installer" : "installed";
}


// The release's region; ends the run when this build lacks its code.
void ApplyRegion(const install::Manifest& manifest, const std::filesystem::path& xex) {
  // Region 0 needs no switch, as its code is in force from the start. An id that RegionFromId
  // doesn't know is treated the same way and leaves everything as it was.
  cpu::Region region = 0;
  if (!cpu::RegionFromId(manifest.region.data(), manifest.region.size(), &region) ||
      region == 0) {
    return;
  }
  // Has to come before UseRegionCode and before the guest thread starts. "pal-es" is region 1, for
  // which RegionHasCode is false in this build, so that release ends here with code 1.
  if (!cpu::RegionHasCode(region)) {
    std::fprintf(stderr,
                 "[runtime] %s is the %.*s release's default.xex, and this build has no "
                 "recompiled code for it (built without ppc-pal-es/)\n",
                 xex.string().c_str(), static_cast<int>(manifest.region_label.size()),
                 manifest.region_label.data());
    LeaveProcess(1);
  }
  cpu::UseRegionCode(region);
  diag::PrepareNames();
  // The disc's language is only a new default: a language the player has changed, or one set
  // through the override variable, is kept.
  if (region == 1 && settings::IsAtDefault(settings::ids::kLanguage) &&
      settings::OverrideVariable(settings::ids::kLanguage) == nullptr &&
      settings::GetValue(settings::ids::kLanguage) != 4) {
    settings::SetDeviceDefault(settings::ids::kLanguage, 4,
                               "the European (PAL, Spanish) disc's language, installed this run");
    settings::ResetToDefault(settings::ids::kLanguage);
  }
}

// The environment variable wins in both directions, to show the screen or to suppress it; the
// version state and the text count only when it forces nothing.
bool ShowWhatsNewNow(const runtime::StartupState& state) {
  if (const std::optional<bool> forced = WhatsNewForcing(std::getenv("DFMNW_WHATS_NEW"))) {
    return *forced;
  }
  return ShouldShowWhatsNew(state.version_state, ui::WhatsNewText());
}

// PumpFrame returning false is the one way out of the loop. A signal number found afterwards only
// adds a log line; the road and exit code 0 are the same. The guest thread isn't joined, as it may
// still be running when the process ends.
[[noreturn]] void RunWindowLoop(const runtime::StartupState& state) {
  if (ShowWhatsNewNow(state)) ui::ShowWhatsNew(build::Version());
  diag::StartFrameTap();
  while (video::PumpFrame()) {
  }
  g_quit_flag.fetch_or(kQuitting);
  uint32_t signal = g_signal_word.load();
  if (signal != 0) {
    std::fprintf(stderr, "[runtime] %s: quitting, as the window's close button does\n",
                 SignalName(signal));
  }
  std::fprintf(stderr, "[runtime] window closed\n");
  SaveOnQuit();
  video::Shutdown();
  LeaveProcess(0);
}

[[noreturn]] void RunHeadlessLoop(platform::ThreadHandle guest_main) {
  while ((g_quit_flag.load() & kEntryReturned) == 0 && g_signal_word.load() == 0) {
    // PreciseSleep takes a deadline, not a duration: now plus 50,000,000 ns, so both end
    // conditions are looked at about every 50 ms.
    platform::PreciseSleep(platform::MonotonicNs() + 50'000'000);
  }
  // The signal is looked at first, so it wins when both conditions hold. On that road the guest
  // may still be running, and waiting for it could last forever; the join below is reached only
  // once the entry point has returned.
  uint32_t signal = g_signal_word.load();
  if (signal != 0) {
    std::fprintf(stderr, "[runtime] %s: quitting\n", SignalName(signal));
    SaveOnQuit();
    LeaveProcess(0);
  }
  platform::JoinThread(guest_main);
  LeaveProcess(0);
}

}  // namespace

GameChoice ChooseGameFiles(const runtime::StartupState& state) {
  if (state.argc >= 2) {
    std::filesystem::path xex = state.argv[1];
    // With DFMNW_GAME_DIR set, the XEX comes from the command line but the game files' root isn't
    // moved to its folder.
    if (std::getenv("DFMNW_GAME_DIR") == nullptr) {
      std::error_code error;
      // Made absolute because a bare "default.xex" has an empty parent path; started in /games/a,
      // it gives the root /games/a. The file isn't tested here: RunGame reports it when the read
      // fails.
      std::filesystem::path absolute = std::filesystem::absolute(xex, error);
      kernel::SetGameFilesRoot(error ? xex.parent_path() : absolute.parent_path());
    }
    return {xex, "the XEX on the command line"};
  }
  if (std::optional<install::GameInstall> found =
          install::FindGameInstall(install::SupportedManifest())) {
    kernel::SetGameFilesRoot(found->folder);
    return {found->xex, InstallSource(*found)};
  }
  // The installer screen needs the UI: a window whose UI failed to start takes the command
  // line's road, since an empty window would only wait to be closed.
  if (state.window && ui::IsReady()) {
    // No folder means the player left the installer without a game, which is a normal end:
    // settings are saved, video is shut down, and the exit code is 0. The headless road below ends
    // with 1.
    if (std::optional<std::filesystem::path> folder = ui::RunInstaller(PumpOnce)) {
      kernel::SetGameFilesRoot(*folder);
      return {InstalledXexPath(*folder), "installed by the game's installer just now"};
    }
    if (settings::HasUnsavedChanges()) settings::Save();
    video::Shutdown();
    LeaveProcess(0);
  }
  std::fprintf(stderr,
               "[runtime] the game isn't installed. Install it from your disc image with:\n"
               "  %s --install <image.iso or extracted folder>\n",
               state.argc > 0 ? state.argv[0] : "vantrel");
  LeaveProcess(1);
}

}  // namespace app

namespace runtime {

int RunGame(StartupState& state) {
  // 1. The game files.
  const app::GameChoice game = app::ChooseGameFiles(state);
  // Read back from the kernel, since ChooseGameFiles doesn't set the root on every road.
  const std::filesystem::path folder = kernel::GameFilesRoot();
  std::fprintf(stderr, "[runtime] game files: %s\n", folder.string().c_str());

  // 2. default.xex, whole; its image must be the one the code was made from.
  std::string unread;
  const std::vector<uint8_t> file = app::ReadWholeFile(game.xex, &unread);
  if (file.empty()) {
    if (unread.empty()) {
      std::fprintf(stderr, "[runtime] cannot read %s\n", game.xex.string().c_str());
    } else {
      std::fprintf(stderr, "[runtime] cannot read %s: %s\n", game.xex.string().c_str(),
                   unread.c_str());
    }
    app::LeaveProcess(1);
  }
  xex::Image image = xex::LoadImage(file.data(), file.size());
  if (!app::ImageMatchesBuild(image.base, image.size)) {
    std::fprintf(stderr,
                 "[runtime] %s doesn't match this build (base %08zX size %X; expected %08llX "
                 "size <= %llX)\n",
                 game.xex.string().c_str(), static_cast<size_t>(image.base), image.size,
                 static_cast<unsigned long long>(app::kExpectedImageBase),
                 static_cast<unsigned long long>(app::kMaxExpectedImageSize));
    app::LeaveProcess(1);
  }
  // Sizes the image check can't see: the header copy and the guest stack.
  const uint32_t stack_size = app::GuestStackSizeOf(file.data(), file.size());
  // The header size is the big-endian word at offset 8. Reading it relies on the file having
  // passed the loader and the image check above.
  const std::string no_room =
      app::GuestRoomProblem(kernel::LoadBig32(file.data() + 8), app::CountDataImports(image),
                            stack_size);
  if (!no_room.empty()) {
    std::fprintf(stderr, "[runtime] %s doesn't match this build (%s)\n",
                 game.xex.string().c_str(), no_room.c_str());
    app::LeaveProcess(1);
  }
  // Must stay behind the image check, which bounds where this copy lands: at most 0x82000000 up to
  // 0x830D0000.
  std::memcpy(kernel::HostAddress(static_cast<uint32_t>(image.base)), image.bytes.data(),
              image.size);
  std::fprintf(stderr, "[loader] image %08zX-%08zX, entry %08zX\n",
               static_cast<size_t>(image.base), static_cast<size_t>(image.base + image.size),
               static_cast<size_t>(image.entry));

  // 3. The release.
  uint8_t digest[32];
  // Taken over the file as read, not the unpacked image. A digest without a manifest doesn't stop
  // the run: the summary says so, shows the supported manifest's version, and no region is
  // applied.
  sha256::Digest(digest, file.data(), file.size());
  const std::string digest_text = sha256::ToHex(digest);
  const install::Manifest* manifest = install::ManifestByXexSha256(digest_text);
  const std::string support =
      manifest != nullptr ? fmt::format("a supported version: {}", manifest->region_label)
                          : std::string("NOT a supported version");
  const install::Manifest& shown = manifest != nullptr ? *manifest : install::SupportedManifest();
  diag::NoteSystemFact("Game", app::GameLine(folder, game.source, file.size(), digest_text,
                                             support, shown.version));
  // Stands between noting the game and logging the summary; a release without code ends the run
  // here, before the summary is logged.
  if (manifest != nullptr) app::ApplyRegion(*manifest, game.xex);
  diag::LogSystemSummary();

  // 4. The image in guest memory, its records and its imports.
  kernel::InitRuntimeHeaps();
  kernel::InitXamState();
  // Publishing and wiring take the arena blocks that GuestRoomProblem counted, so that check has
  // to stay ahead of both, and both ahead of the guest thread, which runs the image.
  app::PublishModule(file.data(), file.size(), static_cast<uint32_t>(image.base), image.size,
                     static_cast<uint32_t>(image.entry));
  app::WireImports(image);

  // 5. The guest main thread; the record lives as long as the process.
  static app::EntryRecord record;
  // Filled before the thread starts, because GuestEntryThread reads it without a lock.
  record = {static_cast<uint32_t>(image.entry), stack_size};
  platform::ThreadHandle guest_main;
  int error = platform::StartThread(&guest_main, app::kMainThreadHostStack,
                                    app::GuestEntryThread, &record);
  if (error != 0) {
    // strerror needs a positive errno value, so any other failure code is reported as EAGAIN.
    std::fprintf(stderr, "[runtime] could not start the guest main thread (%s)\n",
                 std::strerror(error > 0 ? error : EAGAIN));
    app::LeaveProcess(1);
  }
  diag::StartWatchdog();

  // 6. Until the end.
  if (state.window) app::RunWindowLoop(state);
  // Neither loop returns, which is why the function ends without a return value.
  app::RunHeadlessLoop(guest_main);
}

}  // namespace runtime
