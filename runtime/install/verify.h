// Looking at the game's files without changing them: checking a source against the manifest,
// the default install folder, and reading the install marker back.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/install/copy.h"

namespace install {

// The marker that vouches for a verified install; only its manifest_version is read back.
inline constexpr const char* kInstallMarkerName = ".dfmnw-install";

// Every manifest file in the source with its size and SHA-256; nothing is written.
Result VerifyAgainstManifest(DiscSource& source, const ProgressCallback& callback,
                             CancelFlag cancel, const Manifest* manifest);

// "game" in the data folder in force (portable or per-user); not created here.
std::filesystem::path DefaultGameFolder();

// The manifest_version of the folder's marker: the first such line within the marker's first
// 4096 bytes decides, its value between the first and the last double quote.
std::optional<std::string> ReadInstallMarker(const std::filesystem::path& folder);

// The manifest_version value of a marker's text: the first line starting with the key decides.
std::optional<std::string> MarkerVersion(std::string_view text);

// Reads at most limit bytes of path when it is a regular file, never blocking on a pipe or a
// device in its place; none when it can't be opened or read.
std::optional<std::string> ReadRegularFileHead(const std::filesystem::path& path,
                                               std::size_t limit);

}  // namespace install
