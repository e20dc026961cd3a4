// The record of where the game was installed when that isn't the default folder: one line,
// "game-location" in the data folder, read at every start. In portable mode a folder inside
// the program's folder is kept relative to it. Written through a ".tmp" sibling, flushed and
// renamed over the old record, so a failed write never damages it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace install {

std::filesystem::path GameLocationFile();
std::optional<std::filesystem::path> ReadGameLocation();
// At most 4095 bytes of a regular file, through the stored-path rules; none when unreadable.
std::optional<std::filesystem::path> ReadStoredPathFile(const std::filesystem::path& file,
                                                        const std::filesystem::path& portable_root);
// True when the record now says what it should: written, or removed for the default folder.
bool RecordGameLocation(const std::filesystem::path& folder);
// The text and a line feed through file + ".tmp", flushed to the device, one rename.
bool WriteRecordFile(const std::filesystem::path& file, const std::string& text);

}  // namespace install
