#pragma once
// The game run: the second half of main, from choosing the game files to the end of the
// process.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/xex/image.h"

namespace runtime {

struct StartupState;

// Runs the game after start-up: picks the game files, reads and checks default.xex,
// publishes the image into guest memory, wires its imports, runs the guest main thread and
// ends the process by one of its roads (each with its exit code): it never returns.
int RunGame(StartupState& state);

}  // namespace runtime

namespace app {

// The image the generated code was made from: its base, and the largest size it may have.
inline constexpr uint64_t kExpectedImageBase = 0x82000000;
inline constexpr uint64_t kMaxExpectedImageSize = 0x10D0000;
inline constexpr uint32_t kMinGuestStackSize = 0x100000;
inline constexpr uint32_t kMainThreadHostStack = 0x4000000;

// The largest default.xex that is read: the headers and data of the largest image the
// loader accepts, with room for compression's overhead. A larger file is refused before it is
// read (a sparse file can claim any size).
inline constexpr uint64_t kMaxXexFileSize = 2ull * xex::kMaxImageSize;

// What the guest main thread runs: the entry point and the guest stack size.
struct EntryRecord {
  uint32_t entry = 0;
  uint32_t stack_size = 0;
};

// The body of the guest main thread "dfmnw-main" (argument: an EntryRecord).
void GuestEntryThread(void* record);

// The game's default.xex and where it came from.
struct GameChoice {
  std::filesystem::path xex;
  std::string source;
};
// The command line's XEX, else the installed game, else the installer screen in a window whose
// UI runs; with none of them the run ends, with the command line's message where no screen can
// show. Sets the game files' root.
GameChoice ChooseGameFiles(const runtime::StartupState& state);

// The default.xex of an installed game folder: "default.xex" when that entry exists, else the
// first entry whose name equals it ignoring letter case, else "default.xex" all the same.
std::filesystem::path InstalledXexPath(const std::filesystem::path& folder);

// The whole file, or an empty vector when it can't be opened or read. A file larger than
// kMaxXexFileSize is not read; `why` (when given) then says so.
std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path, std::string* why = nullptr);

// The guest stack size for the image: its default-stack-size header when larger than 1 MB,
// else 1 MB.
uint32_t GuestStackSizeOf(const uint8_t* file, size_t size);

// Why an image that matches this build still can't run here, or empty when it can: its
// header copy, the module record and the data imports' blocks must fit the guest arena, and
// the guest stack (with its thread's kernel block) must fit one block of the runtime heap.
std::string GuestRoomProblem(uint32_t header_size, size_t data_imports, uint32_t stack_size);

// The "Game" section of the system summary.
std::string GameLine(const std::filesystem::path& folder, std::string_view source,
                     uint64_t bytes, std::string_view digest, std::string_view support,
                     std::string_view manifest_version);

// Whether a loaded image is the one this build's code was made from.
bool ImageMatchesBuild(uint64_t base, uint64_t size);

// The work every quitting road does before the process ends: the settings when they have
// unsaved changes, then the renderer's pipeline cache.
void SaveOnQuit();

// Ends the process with `code` through diag::EndProcess, without running static destructors
// while runtime threads still run: flushes the streams, discards the crash report prepared at
// start, drains the session log, then leaves. At-exit handlers don't run on these roads either, so nothing
// that must reach the disk may wait for one.
[[noreturn]] void LeaveProcess(int code);

}  // namespace app
