/*
 * Turns version text into numbers and identifier lists, ranks two parsed versions and writes one
 * back as text. Parsing cuts from the right, build metadata first and then the pre-release, so
 * that the three-number core is left for last. Ranking relies on what parsing enforces: with no
 * leading zeros, numeric identifiers of any length can be ordered as text.
 */
#include "update/version.h"

#include <algorithm>

#include <fmt/format.h>

#include "update/ascii.h"

namespace update {
namespace {

// Fifteen digits stay far below the uint64_t limit of about 1.8e19, so ParseCoreNumber can add up
// digits without an overflow check.
constexpr std::size_t kMaxCoreDigits = 15;

// True for empty text as well, so ParseCoreNumber tests for that separately.
bool AllDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return ascii::IsDigit(c); });
}

bool IsIdentifierByte(char c) { return ascii::IsAlnum(c) || c == '-'; }

// Splits dot-separated identifiers; each must be non-empty letters, digits and '-'. Numeric
// ones may be refused a leading zero (pre-release identifiers are).
bool SplitIdentifiers(std::string_view part, bool numeric_no_leading_zero,
                      std::vector<std::string>* out) {
  if (part.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = part.find('.', start);
    const std::string_view id =
        part.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty id means a leading, doubled or trailing dot: after "rc." the second pass starts at
    // the end of the text and finds nothing.
    if (id.empty() || !std::all_of(id.begin(), id.end(), IsIdentifierByte)) return false;
    // "0" and "0a" pass; "01" doesn't.
    if (numeric_no_leading_zero && id.size() > 1 && id[0] == '0' && AllDigits(id)) return false;
    // Identifiers added before a later refusal stay in `out`; ParseVersion passes a local Version,
    // so its caller doesn't see them.
    if (out != nullptr) out->emplace_back(id);
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool ParseCoreNumber(std::string_view digits, uint64_t* value) {
  if (digits.empty() || digits.size() > kMaxCoreDigits || !AllDigits(digits)) return false;
  if (digits.size() > 1 && digits[0] == '0') return false;
  uint64_t v = 0;
  for (char c : digits) v = v * 10 + static_cast<uint64_t>(c - '0');
  *value = v;
  return true;
}

int Sign(int v) { return (v > 0) - (v < 0); }

int CompareIdentifiers(std::string_view a, std::string_view b) {
  const bool a_num = AllDigits(a);
  const bool b_num = AllDigits(b);
  if (a_num && b_num) {
    // No leading zeros, so the longer number is the greater one whatever its length.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return Sign(a.compare(b));
  }
  // A numeric identifier ranks below one with a letter or '-': "1.0.0-7" comes before
  // "1.0.0-alpha".
  if (a_num != b_num) return a_num ? -1 : 1;
  // std::string_view compares as unsigned bytes, the shorter first on a common prefix.
  return Sign(a.compare(b));
}

}  // namespace

bool ParseVersion(std::string_view text, Version* version) {
  if (text.empty()) return false;
  if (text[0] == 'v' || text[0] == 'V') text.remove_prefix(1);
  if (text.empty()) return false;

  Version parsed;
  // The '+' must be cut before the '-' is sought, since metadata may hold a '-': "1.2.3+a-b" has
  // no pre-release.
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    const std::string_view metadata = text.substr(plus + 1);
    if (!SplitIdentifiers(metadata, false, nullptr)) return false;
    parsed.build_metadata = metadata;
    text = text.substr(0, plus);
  }
  // Only the first '-' divides; "1.0.0-x-y" has the one identifier "x-y".
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    if (!SplitIdentifiers(text.substr(dash + 1), true, &parsed.prerelease)) return false;
    text = text.substr(0, dash);
  }
  uint64_t* const numbers[3] = {&parsed.major, &parsed.minor, &parsed.patch};
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = text.find('.');
    const bool last = i == 2;
    if (last != (dot == std::string_view::npos)) return false;
    if (!ParseCoreNumber(text.substr(0, dot), numbers[i])) return false;
    if (!last) text.remove_prefix(dot + 1);
  }
  *version = std::move(parsed);
  return true;
}

int CompareVersions(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  const bool a_pre = !a.prerelease.empty();
  const bool b_pre = !b.prerelease.empty();
  // With equal numbers a pre-release comes before its release: 1.0.0-rc.1 is less than 1.0.0.
  if (a_pre != b_pre) return a_pre ? -1 : 1;
  const std::size_t common = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (int c = CompareIdentifiers(a.prerelease[i], b.prerelease[i]); c != 0) return c;
  }
  // When the shared identifiers tie, the longer list is greater: "rc.1" follows "rc".
  if (a.prerelease.size() != b.prerelease.size()) {
    return a.prerelease.size() < b.prerelease.size() ? -1 : 1;
  }
  // Rank 0 isn't operator==, which also compares the build metadata: 1.0.0+a and 1.0.0+b tie here
  // but are unequal there.
  return 0;
}

std::string FormatVersion(const Version& version) {
  std::string text = fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
  for (std::size_t i = 0; i < version.prerelease.size(); ++i) {
    text += i == 0 ? '-' : '.';
    text += version.prerelease[i];
  }
  return text;
}

}  // namespace update
