// Saving settings.toml, the [app] records and the atomic file writer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace settings {

// Rewrites the whole file (the one the last Load read, else FilePath()).
bool Save();
bool WriteFile(const std::filesystem::path& path);

// Temporary beside the target, flushed, renamed over it, folder flushed. A symbolic link keeps
// its link: the file it points to is replaced. Empty on success, else the reason.
std::string WriteAtomically(const std::filesystem::path& path, std::string_view text);

std::string AppBlockText(std::string_view last_version, const std::vector<int32_t>& rates);
std::string StripAppTable(std::string_view text);

bool RecordVersion(std::string_view version);
bool RecordRefreshNotice(int32_t rate);
bool RefreshNoticeRecorded(int32_t rate);
bool RumbleNoteClosed();
std::string LastVersion();
// 1 when the settings file existed at the last Load, else 0.
uint8_t VersionState();
std::string LoadErrorText();

}  // namespace settings
