#pragma once

// Replaces the player's user folder in report texts by "%USERPROFILE%" before they are
// shown or archived. Matching is tolerant of either slash, doubled backslashes of escaped
// strings and letter case, and strict about where a path begins and ends, so a longer
// folder name that begins the same way is left alone. The login name that Linux puts into
// removable-drive mount points (/media/<name>, /run/media/<name>) becomes "%USERNAME%".

#include <string>
#include <string_view>
#include <vector>

namespace diag {

inline constexpr std::string_view kUserFolderPlaceholder = "%USERPROFILE%";
inline constexpr std::string_view kLoginNamePlaceholder = "%USERNAME%";

struct PathPattern {
  std::string text;         // UTF-8
  std::string replacement;  // what a bounded occurrence of text becomes
};

// The text with every bounded occurrence of the user folder (USERPROFILE when set, and the
// home folder) and of the login name's mount points replaced.
std::string ScrubUserPaths(std::string_view text);

// Adds the folder's pattern (trailing separators dropped); nothing for a root or an empty
// folder. Linux has no short 8.3 names, so there is no second form to add.
void AddFolderPatterns(std::vector<PathPattern>& patterns, std::string_view folder);

// Adds /media/<name> and /run/media/<name>, each replaced with the name as "%USERNAME%".
void AddMountPatterns(std::vector<PathPattern>& patterns, std::string_view login_name);

// Every bounded occurrence of each pattern replaced, longest pattern first.
std::string ReplacePaths(std::string_view text, std::vector<PathPattern> patterns);

}  // namespace diag
