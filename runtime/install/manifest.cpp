/*
 * Answers look-ups over the manifests and editions compiled into the program. The functions ending
 * in "In" scan a given list in order and return the first match, and their plain counterparts pass
 * them the build's own data. Results point into that data, so the caller owns nothing and a list
 * passed in must outlive them.
 */
#include "runtime/install/manifest.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>

#include "platform/ascii_case.h"

namespace install {
namespace {

const Manifest* const kAllManifests[] = {&manifest_data::build_manifest};

}  // namespace

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return platform::EqualsIgnoringAsciiCase(a, b);
}

const ManifestFile& Manifest::DefaultXex() const {
  for (const ManifestFile& file : files) {
    // "default.xex" has 11 characters, so the length test spares most rows the letter-by-letter
    // comparison.
    if (file.path.size() == 11 && EqualsIgnoringCase(file.path, "default.xex")) return file;
  }
  // A fault of the compiled-in data, never of the player's input.
  std::fprintf(stderr, "a manifest must list default.xex\n");
  // Stops a build with assertions here; where NDEBUG removes it, abort still keeps the function
  // from ending without a row to return.
  assert(!"a manifest must list default.xex");
  std::abort();
}

const ManifestFile* Manifest::FindFile(std::string_view path) const {
  for (const ManifestFile& file : files) {
    if (EqualsIgnoringCase(file.path, path)) return &file;
  }
  return nullptr;
}

const Manifest& SupportedManifest() { return manifest_data::build_manifest; }

std::span<const Manifest* const> AllManifests() { return kAllManifests; }

bool IsSupportedManifest(const Manifest* manifest) {
  // Compares addresses, not contents: a copy with equal fields isn't the supported manifest.
  return manifest == &manifest_data::build_manifest;
}

const Manifest* ManifestByXexSha256In(std::span<const Manifest* const> manifests,
                                      std::string_view sha256_hex) {
  for (const Manifest* manifest : manifests) {
    if (manifest->DefaultXex().sha256 == sha256_hex) return manifest;
  }
  return nullptr;
}

const Manifest* ManifestByXexSizeIn(std::span<const Manifest* const> manifests,
                                    std::uint64_t size) {
  for (const Manifest* manifest : manifests) {
    // Manifests whose default.xex have equal sizes can't be told apart here; the first listed
    // wins.
    if (manifest->DefaultXex().size == size) return manifest;
  }
  return nullptr;
}

const KnownEdition* FindKnownEditionIn(std::span<const KnownEdition> editions,
                                       std::uint64_t xex_size, std::string_view sha256_hex) {
  for (const KnownEdition& edition : editions) {
    // Size and digest must both match. A digest that isn't 64 characters long, an empty one
    // included, matches no row whatever the row holds.
    if (edition.xex_size == xex_size && sha256_hex.size() == 64 &&
        edition.xex_sha256 == sha256_hex) {
      return &edition;
    }
  }
  return nullptr;
}

const Manifest* ManifestByXexSha256(std::string_view sha256_hex) {
  return ManifestByXexSha256In(AllManifests(), sha256_hex);
}

const Manifest* ManifestByXexSize(std::uint64_t size) {
  return ManifestByXexSizeIn(AllManifests(), size);
}

const KnownEdition* FindKnownEdition(std::uint64_t xex_size, std::string_view sha256_hex) {
  return FindKnownEditionIn(manifest_data::build_editions, xex_size, sha256_hex);
}

}  // namespace install
