#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// The built-in list of the supported release's files, with the release's identity, and the
// editions of the game that are recognised but not supported. The data is constant, compiled
// in from the build's manifest data file (see manifest_to_cpp.py); nothing here allocates.
namespace install {

struct ManifestFile {
  std::string_view path;    // relative to the disc's root, '/' separators, case as on the disc
  std::uint64_t size = 0;
  std::string_view sha256;  // 64 lower-case hexadecimal digits
};

struct Manifest {
  std::string_view version;  // 16 lower-case hexadecimal digits
  std::uint32_t title_id = 0;
  std::span<const ManifestFile> files;  // ascending byte order of the paths
  std::uint64_t total_bytes = 0;
  std::string_view region;        // lower-case id, "usa"
  std::string_view region_label;  // as the player reads it, "USA"

  // The default.xex row; every manifest has one (asserted).
  const ManifestFile& DefaultXex() const;
  // The row whose path equals path ignoring ASCII letter case; null when none.
  const ManifestFile* FindFile(std::string_view path) const;
};

struct KnownEdition {
  std::string_view name;
  std::uint64_t xex_size = 0;
  std::string_view xex_sha256;
  std::string_view note;  // shown to the player
};

// Same length, and equal bytes after folding 'A'-'Z' to lower case on both sides.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

const Manifest& SupportedManifest();
std::span<const Manifest* const> AllManifests();
bool IsSupportedManifest(const Manifest* manifest);
// The build's manifest whose default.xex has this digest (lower-case hex, compared exactly).
const Manifest* ManifestByXexSha256(std::string_view sha256_hex);
const Manifest* ManifestByXexSize(std::uint64_t size);
const KnownEdition* FindKnownEdition(std::uint64_t xex_size, std::string_view sha256_hex);

// The same look-ups over a given list, for tests over other data than the build's.
const Manifest* ManifestByXexSha256In(std::span<const Manifest* const> manifests,
                                      std::string_view sha256_hex);
const Manifest* ManifestByXexSizeIn(std::span<const Manifest* const> manifests,
                                    std::uint64_t size);
const KnownEdition* FindKnownEditionIn(std::span<const KnownEdition> editions,
                                       std::uint64_t xex_size, std::string_view sha256_hex);

// The compiled-in data. Each manifest data file becomes <name>_manifest and <name>_editions;
// the build's own one is named "build".
namespace manifest_data {
extern const Manifest build_manifest;
extern const std::span<const KnownEdition> build_editions;
}  // namespace manifest_data

}  // namespace install
