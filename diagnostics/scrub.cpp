#include "diagnostics/scrub.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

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

// Finds the positions where a pattern's first character can stand, a memchr at a time (a
// report can hold many megabytes of log text, with few places worth a closer look).
class FirstCharScanner {
 public:
  FirstCharScanner(std::string_view text, char first) : text_(text) {
    if (IsSeparator(first)) {
      chars_[0] = '/';
      chars_[1] = '\\';
    } else {
      chars_[0] = FoldCase(first);
      chars_[1] = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z')
                      ? static_cast<char>(FoldCase(first) - 'a' + 'A')
                      : FoldCase(first);
    }
  }
  // The first candidate at or after `from`, or the text's size.
  size_t Next(size_t from) {
    for (int k = 0; k < 2; ++k) {
      if (next_[k] < from || next_[k] == kUnknown) next_[k] = Find(chars_[k], from);
    }
    return std::min(next_[0], next_[1]);
  }

 private:
  static constexpr size_t kUnknown = static_cast<size_t>(-1);
  size_t Find(char c, size_t from) const {
    if (from >= text_.size()) return text_.size();
    const void* at = std::memchr(text_.data() + from, c, text_.size() - from);
    return at ? static_cast<const char*>(at) - text_.data() : text_.size();
  }
  std::string_view text_;
  char chars_[2];
  size_t next_[2] = {kUnknown, kUnknown};
};

// The first bounded occurrence of the pattern at or after `from` (its length in `length`), or
// the text's size.
size_t FindBounded(std::string_view text, size_t from, const PathPattern& pattern,
                   FirstCharScanner& scanner, size_t* length) {
  for (size_t p = scanner.Next(from); p < text.size(); p = scanner.Next(p + 1)) {
    if (p != 0 && IsWordChar(text[p - 1])) continue;
    size_t n = MatchAt(text, p, pattern.text);
    if (n > 0 && (p + n == text.size() || !IsWordChar(text[p + n]))) {
      *length = n;
      return p;
    }
  }
  return text.size();
}

// The text with every bounded occurrence replaced; false (and `out` untouched) when there is
// none.
bool ReplaceOne(std::string_view text, const PathPattern& pattern, std::string* out) {
  FirstCharScanner scanner(text, pattern.text[0]);
  size_t length = 0;
  size_t p = FindBounded(text, 0, pattern, scanner, &length);
  if (p == text.size()) return false;
  std::string replaced;
  replaced.reserve(text.size());
  size_t copied = 0;
  while (p < text.size()) {
    replaced.append(text.substr(copied, p - copied));
    replaced.append(pattern.replacement);
    copied = p + length;
    p = FindBounded(text, copied, pattern, scanner, &length);
  }
  replaced.append(text.substr(copied));
  *out = std::move(replaced);
  return true;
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
    ReplaceOne(current, pattern, &current);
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
