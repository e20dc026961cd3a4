#include "diagnostics/scrub.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/folder.h"

namespace diag {
namespace {

bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameChar(char pattern_char, char text_char) {
  if (IsSeparator(pattern_char)) return IsSeparator(text_char);
  return FoldCase(pattern_char) == FoldCase(text_char);
}

// Length of the text matched by the pattern at `at`, or 0 when it doesn't match there.
size_t MatchAt(std::string_view text, size_t at, std::string_view pattern) {
  size_t j = at;
  for (char pc : pattern) {
    if (j >= text.size() || !SameChar(pc, text[j])) return 0;
    if (IsSeparator(pc) && text[j] == '\\' && j + 1 < text.size() && text[j + 1] == '\\') {
      j += 2;  // an escaped backslash stands for one separator
    } else {
      j += 1;
    }
  }
  return j - at;
}

std::string ReplaceOne(std::string_view text, const PathPattern& pattern) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  size_t p = 0;
  while (p < text.size()) {
    if (SameChar(pattern.text[0], text[p]) && (p == 0 || !IsWordChar(text[p - 1]))) {
      size_t n = MatchAt(text, p, pattern.text);
      if (n > 0 && (p + n == text.size() || !IsWordChar(text[p + n]))) {
        out.append(text.substr(copied, p - copied));
        out.append(pattern.replacement);
        p += n;
        copied = p;
        continue;
      }
    }
    ++p;
  }
  out.append(text.substr(copied));
  return out;
}

// The login name of the user running the program, empty when the system has none.
std::string LoginName() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr) {
    return found->pw_name;
  }
  return {};
}

}  // namespace

void AddFolderPatterns(std::vector<PathPattern>& patterns, std::string_view folder) {
  while (folder.size() > 3 && IsSeparator(folder.back())) folder.remove_suffix(1);
  if (folder.size() <= 3) return;
  patterns.push_back({std::string(folder), std::string(kUserFolderPlaceholder)});
}

void AddMountPatterns(std::vector<PathPattern>& patterns, std::string_view login_name) {
  if (login_name.empty() || login_name.find_first_of("/\\") != std::string_view::npos) return;
  for (std::string_view root : {"/media/", "/run/media/"}) {
    std::string text(root);
    text.append(login_name);
    std::string replacement(root);
    replacement.append(kLoginNamePlaceholder);
    patterns.push_back({std::move(text), std::move(replacement)});
  }
}

std::string ReplacePaths(std::string_view text, std::vector<PathPattern> patterns) {
  std::stable_sort(patterns.begin(), patterns.end(),
                   [](const PathPattern& a, const PathPattern& b) { return a.text.size() > b.text.size(); });
  std::string current(text);
  for (const PathPattern& pattern : patterns) {
    if (pattern.text.empty()) continue;
    current = ReplaceOne(current, pattern);
  }
  return current;
}

std::string ScrubUserPaths(std::string_view text) {
  std::vector<PathPattern> patterns;
  if (const char* profile = std::getenv("USERPROFILE"); profile != nullptr && profile[0] != '\0') {
    AddFolderPatterns(patterns, profile);
  }
  AddFolderPatterns(patterns, platform::KnownFolder(platform::kKnownFolderHome).string());
  AddMountPatterns(patterns, LoginName());
  return ReplacePaths(text, std::move(patterns));
}

}  // namespace diag
