/*
 * Turns paths, durations and result kinds into the short texts the installer shows or logs. Path
 * texts meant for reading go through diag::ValidUtf8, while ExpandHome and QuoteForShell keep the
 * bytes as they are, since their output has to name a real file. Nothing is kept between calls.
 */
#include "ui/installer_text.h"

#include <cstdlib>

#include <fmt/format.h>

#include "diagnostics/system_summary.h"

namespace ui {

std::string PathText(const std::filesystem::path& path) { return diag::ValidUtf8(path.native()); }

std::string DisplayPath(const std::filesystem::path& path) {
  const std::string& text = path.native();
  const char* home_env = std::getenv("HOME");
  if (home_env != nullptr && home_env[0] != '\0') {
    // Trailing slashes are trimmed so that the boundary test below looks at the right character:
    // "/home/p/" becomes "/home/p". A lone "/" stays.
    std::string_view home(home_env);
    while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
    // The prefix has to end at a component boundary. With HOME "/home/p", "/home/p/iso" becomes
    // "~/iso", but "/home/pat/iso" is left whole.
    if (text.starts_with(home) && (text.size() == home.size() || text[home.size()] == '/')) {
      std::string shown = "~";
      shown += diag::ValidUtf8(std::string_view(text).substr(home.size()));
      return shown;
    }
  }
  return diag::ValidUtf8(text);
}

std::string ShortName(const std::filesystem::path& path) {
  // A path that ends in a slash has an empty filename, so "/games/" is shown whole.
  const std::string name = path.filename().native();
  return diag::ValidUtf8(name.empty() ? path.native() : name);
}

std::string ExpandHome(std::string_view text) {
  const char* home = std::getenv("HOME");
  // Only "~/" counts: a bare "~" or "~name/x" comes back unchanged.
  if (home == nullptr || !text.starts_with("~/")) return std::string(text);
  // Drops just the tilde and keeps the slash: "~/a.iso" with HOME "/home/p" gives "/home/p/a.iso".
  return home + std::string(text.substr(1));
}

std::string FormatDuration(double seconds) {
  // The branch looks at the unrounded value, so 59.6 gives "60 s" and not "1 min". Anything that
  // rounds below one second shows as "1 s".
  if (seconds < 60) {
    const long long rounded = static_cast<long long>(seconds + 0.5);
    return fmt::format("{} s", rounded < 1 ? 1 : rounded);
  }
  const long long minutes = static_cast<long long>(seconds / 60 + 0.5);
  // Minutes are rounded before the split, so 3590 s becomes 60 minutes and reads "1 h 0 min".
  if (minutes >= 60) return fmt::format("{} h {} min", minutes / 60, minutes % 60);
  return fmt::format("{} min", minutes);
}

std::string QuoteForShell(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the string is closed, an escaped quote
      // added and the string reopened: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::string FitFromStart(std::string_view text, float max_width,
                         const std::function<float(std::string_view)>& width) {
  if (width(text) <= max_width) return std::string(text);
  // Cuts are tried from the longest down, so the first that fits keeps the most text. If width
  // counts characters and the limit is 8, "/a/disc.iso" gives "...c.iso".
  for (size_t k = 0; k < text.size(); ++k) {
    // Whole characters only: a continuation byte is never where the text starts.
    if ((static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) continue;
    const std::string cut = "..." + std::string(text.substr(k));
    if (width(cut) <= max_width) return cut;
  }
  return "...";
}

const char* CandidateStatus(install::ResultKind kind) {
  using install::ResultKind;
  switch (kind) {
    case ResultKind::none: return "Ready to install";
    case ResultKind::truncated_image: return "Incomplete image";
    case ResultKind::wrong_game: return "Another game";
    case ResultKind::unsupported_version: return "Unsupported version";
    case ResultKind::read_error: return "Can't be read";
    // Kinds without a text of their own land here, so a newly added kind gets this wording until
    // it has a case.
    default: return "Can't be installed";
  }
}

const char* FailureTitle(install::ResultKind kind) {
  using install::ResultKind;
  switch (kind) {
    case ResultKind::not_found: return "Not found";
    case ResultKind::not_a_disc_image: return "Not an Xbox 360 disc image";
    case ResultKind::unsupported_format: return "Unsupported format";
    case ResultKind::truncated_image: return "The image is incomplete";
    case ResultKind::corrupt_image: return "The image is damaged";
    case ResultKind::wrong_game: return "This is another game";
    case ResultKind::unsupported_version: return "Unsupported version of the game";
    case ResultKind::missing_file:
    case ResultKind::corrupt_file: return "The disc image has bad files";
    case ResultKind::read_error: return "Couldn't read the disc image";
    case ResultKind::destination_not_writable:
    case ResultKind::destination_not_empty: return "Can't install there";
    case ResultKind::not_enough_space: return "Not enough free space";
    case ResultKind::write_error: return "Couldn't write the game files";
    case ResultKind::cancelled: return "Install cancelled";
    default: return "Install failed";
  }
}

}  // namespace ui
