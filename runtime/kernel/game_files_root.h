#pragma once
// The host folder of the game files, under which the guest's game devices find their files.

#include <filesystem>

namespace kernel {

// The root set at start-up when there is one; else DFMNW_GAME_DIR when set; else the
// relative folder "game/files". Read on every call.
std::filesystem::path GameFilesRoot();

// Moves `folder` into the root, replacing what it held. Start-up calls it before the first
// guest thread starts.
void SetGameFilesRoot(std::filesystem::path folder);

}  // namespace kernel
