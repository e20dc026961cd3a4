// The build's identity texts, the comparison of version texts and the "[version]" line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace build {

// The fields fixed when the program is built.
struct Fields {
  std::string version;     // "0.1.4"
  std::string channel;     // "Linux beta 2026-12-04"
  std::string commit;      // "4d7e1a9"
  std::string build_time;  // "2026-12-04 19:05 UTC"
  std::string compiler;    // "gcc 12.2.0"
  std::string platform;    // "Linux"
  std::string isa_level;   // "x86-64-v3"
  std::string build_type_separator;  // ", " (empty without a build type)
  std::string build_type;            // "Release"
};

namespace detail {
// Filled in by the build system (build_info.cpp.in, configured into the build folder).
struct ConfiguredFields {
  const char* version;
  const char* channel;
  const char* commit;
  const char* build_time;
  const char* build_type;
};
ConfiguredFields Configured();
}  // namespace detail

// This build's fields (from the build system and the compiler).
const Fields& BuiltFields();

// The texts for any fields (tests inject their own).
std::string FormatDisplayVersion(const Fields& fields);
std::string FormatBuildLine(const Fields& fields);
std::string FormatSlug(std::string_view channel, std::string_view commit);

// This build's texts, built once and kept for the life of the process.
const char* Version();
const char* DisplayVersion();
const char* BuildLine();
const char* Slug();

}  // namespace build

namespace app {

// -1, 0 or 1; versions ("1.2.3", optionally after a 'v') order by number, before any other text.
int CompareVersionTexts(std::string_view a, std::string_view b);

// The version state: 0 first run, 1 a file from before versions were recorded, 2 the same
// version, 3 updated, 4 went back.
std::string VersionText(uint8_t state, std::string_view recorded, std::string_view running);
bool ShouldShowWhatsNew(uint8_t state, std::string_view whats_new_text);
// What DFMNW_WHATS_NEW asks for: exactly "1" shows the panel, any other non-empty value hides
// it, and unset or empty leaves it to ShouldShowWhatsNew.
std::optional<bool> WhatsNewForcing(const char* value);

}  // namespace app
