// The installer screen's texts made from paths and figures: paths as the player reads them
// (UTF-8, the home folder as "~"), a path typed with "~/", remaining times, a path quoted for
// a shell command the player copies, a long path cut from its start, and the status and title
// tables of check results. Pure functions but for reading HOME.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "runtime/install/result.h"

namespace ui {

// The path as UTF-8 for log lines: bytes that aren't become U+FFFD.
std::string PathText(const std::filesystem::path& path);
// The same with HOME shown as "~".
std::string DisplayPath(const std::filesystem::path& path);
// The last component as UTF-8, or the whole path when it has none.
std::string ShortName(const std::filesystem::path& path);
// A leading "~/" replaced by HOME when HOME is set, even empty; any other text unchanged.
std::string ExpandHome(std::string_view text);
// "30 s", "60 s", "5 min", "1 h 30 min".
std::string FormatDuration(double seconds);
// Between single quotes, each ' written as '\'': a POSIX shell reads it back as the bytes.
std::string QuoteForShell(std::string_view text);
// The text when it fits `max_width`, else "..." and its end from the first character boundary
// that fits; "..." alone when nothing does. `width` measures a text.
std::string FitFromStart(std::string_view text, float max_width,
                         const std::function<float(std::string_view)>& width);

// A candidate row's status, and the failed page's title, for a result's kind.
const char* CandidateStatus(install::ResultKind kind);
const char* FailureTitle(install::ResultKind kind);

}  // namespace ui
