/*
 * Turns the values fixed at build time into display texts, and compares and describes version
 * texts. In build, the configured values and the compiler's macros fill one static Fields,
 * BuiltTexts formats a static set of strings from it, and the accessors hand out pointers into
 * that set. Both statics are made on first use, so the accessors need no set-up call and work in
 * any order. The functions in app keep no state and work only from their arguments.
 */
#include "runtime/build_info.h"

#include <array>
#include <optional>

#include <fmt/format.h>

namespace build {
namespace {

// Clang defines __GNUC__ too, so its test has to come first; otherwise a Clang build would call
// itself gcc.
std::string CompilerText() {
#if defined(__clang__)
  return fmt::format("clang {}.{}.{}", __clang_major__, __clang_minor__, __clang_patchlevel__);
#elif defined(__GNUC__)
  return fmt::format("gcc {}.{}.{}", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#else
  return "an unknown compiler";
#endif
}

struct Texts {
  std::string version, display_version, build_line, slug;
};

// The strings are const and never rebuilt, which keeps the accessors' c_str() pointers valid
// between calls.
const Texts& BuiltTexts() {
  static const Texts texts = [] {
    const Fields& fields = BuiltFields();
    return Texts{fields.version, FormatDisplayVersion(fields), FormatBuildLine(fields),
                 FormatSlug(fields.channel, fields.commit)};
  }();
  return texts;
}

}  // namespace

const Fields& BuiltFields() {
  static const Fields fields = [] {
    const detail::ConfiguredFields configured = detail::Configured();
    Fields f;
    f.version = configured.version;
    f.channel = configured.channel;
    f.commit = configured.commit;
    f.build_time = configured.build_time;
    f.compiler = CompilerText();
    f.platform = "Linux";
    f.isa_level = "x86-64-v3";
    f.build_type = configured.build_type;
    // Tied to the build type so that a build line without one ends after the ISA level, with no
    // dangling comma.
    f.build_type_separator = f.build_type.empty() ? "" : ", ";
    return f;
  }();
  return fields;
}

std::string FormatDisplayVersion(const Fields& f) {
  return fmt::format("v{} {} ({})", f.version, f.channel, f.commit);
}

std::string FormatBuildLine(const Fields& f) {
  return fmt::format("{}: built {}, {}, {} {}{}{}", FormatDisplayVersion(f), f.build_time,
                     f.compiler, f.platform, f.isa_level, f.build_type_separator, f.build_type);
}

// Lowercases ASCII letters, keeps digits and turns each run of other bytes into one '-', with none
// at either end: "Linux beta" and "4d7e1a9" give "linux-beta-4d7e1a9".
std::string FormatSlug(std::string_view channel, std::string_view commit) {
  const std::string text = fmt::format("{} ({})", channel, commit);
  std::string slug;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 'A' && byte <= 'Z') {
      slug += static_cast<char>(byte - 'A' + 'a');
    } else if ((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')) {
      slug += c;
    } else if (!slug.empty() && slug.back() != '-') {
      slug += '-';
    }
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug;
}

const char* Version() { return BuiltTexts().version.c_str(); }
const char* DisplayVersion() { return BuiltTexts().display_version.c_str(); }
const char* BuildLine() { return BuiltTexts().build_line.c_str(); }
const char* Slug() { return BuiltTexts().slug.c_str(); }

}  // namespace build

namespace app {
namespace {

// Takes exactly three dot-separated numbers after an optional v: "v1.2.3" gives {1, 2, 3}, while
// "1.2", "1..3" and "1.2.3-beta" give nullopt.
std::optional<std::array<uint32_t, 3>> ParseVersion(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text.front() == 'v' || text.front() == 'V') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::array<uint32_t, 3> parts{};
  std::size_t part = 0;
  bool has_digit = false;
  for (const char c : text) {
    if (c == '.') {
      if (!has_digit || part == 2) return std::nullopt;
      ++part;
      has_digit = false;
    } else if (c >= '0' && c <= '9') {
      // Tested before the multiplication, so a part can reach 99999 * 10 + 9 = 999999 but can't
      // overflow 32 bits.
      if (parts[part] > 99999) return std::nullopt;
      parts[part] = parts[part] * 10 + static_cast<uint32_t>(c - '0');
      has_digit = true;
    } else {
      return std::nullopt;
    }
  }
  if (part != 2 || !has_digit) return std::nullopt;
  return parts;
}

}  // namespace

// Parts compare as numbers, so "1.10.0" comes after "1.9.0" and "v1.2.3" equals "1.2.3". Two texts
// that are both no versions compare byte by byte, a prefix before the longer text.
int CompareVersionTexts(std::string_view a, std::string_view b) {
  const auto va = ParseVersion(a);
  const auto vb = ParseVersion(b);
  if (va && vb) {
    for (std::size_t i = 0; i < 3; ++i) {
      if ((*va)[i] != (*vb)[i]) return (*va)[i] < (*vb)[i] ? -1 : 1;
    }
    return 0;
  }
  if (va) return -1;
  if (vb) return 1;
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    // Unsigned, so that bytes above 127 sort after ASCII even where char is signed.
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

std::string VersionText(uint8_t state, std::string_view recorded, std::string_view running) {
  switch (state) {
    case 0:
      return fmt::format("first run (v{})", running);
    case 1:
      return fmt::format("updated to v{} from a build before versions were recorded", running);
    case 2:
      return fmt::format("v{}, the same as the last run", running);
    case 3:
      return fmt::format("updated from v{} to v{}", recorded, running);
    case 4:
      return fmt::format("went back from v{} to v{}", recorded, running);
    default:
      return fmt::format("v{}", running);
  }
}

std::optional<bool> WhatsNewForcing(const char* value) {
  // The null test has to precede the string_view, which can't be built from a null pointer.
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  return std::string_view(value) == "1";
}

bool ShouldShowWhatsNew(uint8_t state, std::string_view text) {
  // Only the two "updated" states qualify; a first run, an unchanged version and a step back show
  // nothing, and neither does a text of nothing but whitespace.
  if (state != 1 && state != 3) return false;
  return text.find_first_not_of(" \t\n\r") != std::string_view::npos;
}

}  // namespace app
