/*
 * Decides whether an opened source is a release that the build can install, and words the refusal
 * when it is not. Recognise reads and hashes default.xex; only an equal SHA-256 succeeds, while
 * known editions, the title ID and the file size merely choose which error the user sees.
 * CheckComplete first picks the manifest that fits the source, then rejects incomplete sources,
 * runs Recognise, and last compares the size of each manifest row. ManifestForSource is a separate
 * step because Recognise changes manifest only in its own parameter, so its caller never learns
 * which release matched.
 */
#include "runtime/install/recognise.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "runtime/core/sha256.h"

namespace install {
namespace {

constexpr const char* kGameTitle = "Driftmoor: Kelvane";
constexpr const char* kSupportedEdition = "the USA Patron Edition for Xbox 360";
constexpr const char* kSupportedVerb = "is";

const char* SourceText(const DiscSource& source) {
  return source.kind == DiscSource::kFolder ? "This folder" : "This disc image";
}

// Compares addresses, not contents: a manifest with the same rows stored elsewhere counts as a
// caller's own and is then never swapped for a build manifest.
bool IsBuildManifest(const Manifest* manifest) {
  auto all = AllManifests();
  return std::find(all.begin(), all.end(), manifest) != all.end();
}

// count includes the file already named in the sentence, so 3 gives " (and 2 more)" while 1 adds
// nothing.
std::string MoreText(int count) {
  return count >= 2 ? fmt::format(" (and {} more)", count - 1) : std::string();
}

// The sentence on what is supported, for a default.xex of the right game but another version.
std::string SupportedSentence(const Manifest* manifest, std::uint64_t found_size) {
  if (!IsBuildManifest(manifest)) {
    // An equal size with a different hash suggests the right file with bad bytes, so only then
    // does the sentence mention a damaged dump.
    const char* damaged =
        found_size == manifest->DefaultXex().size ? ", unless this one is a damaged dump" : "";
    return fmt::format("Only default.xex {} is supported{}", manifest->DefaultXex().sha256, damaged);
  }
  auto all = AllManifests();
  std::string pieces;
  bool same_size = false;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const ManifestFile& xex = all[i]->DefaultXex();
    same_size = same_size || xex.size == found_size;
    // With a single release its hash stands alone; from two on, each hash is preceded by its
    // region label so the user can tell them apart.
    bool labelled = all.size() >= 2;
    pieces += fmt::format("{}{}{}{}", i == 0 ? "" : ", ",
                          labelled ? all[i]->region_label : std::string_view(), labelled ? " " : "",
                          xex.sha256);
  }
  return fmt::format("Only {} {} supported (default.xex {}){}", kSupportedEdition, kSupportedVerb,
                     pieces, same_size ? ", unless this one is a damaged dump" : "");
}

}  // namespace

const Manifest* ManifestForSource(DiscSource& source, const Manifest* manifest) {
  if (!IsBuildManifest(manifest)) return manifest;
  DefaultXexInfo info;
  // A failed read is not reported here; the manifest passed in comes back, and Recognise reads the
  // file again and returns the error.
  if (!ReadDefaultXex(source, &info).ok()) return manifest;
  const Manifest* found = ManifestByXexSha256(sha256::ToHex(info.sha256));
  return found != nullptr ? found : manifest;
}

Result Recognise(DiscSource& source, const Manifest* manifest, DefaultXexInfo* report) {
  DefaultXexInfo local;
  // Reads straight into the caller's report when there is one, so whatever was read is there even
  // when the result is an error.
  DefaultXexInfo& info = report != nullptr ? *report : local;
  Result read = ReadDefaultXex(source, &info);
  const char* source_text = SourceText(source);
  if (read.kind == ResultKind::missing_file) {
    // default.xbe is the executable name of original Xbox discs, so finding it allows a clearer
    // answer than "not a disc image".
    if (FindSortedName(source, "default.xbe") != nullptr) {
      return Result(ResultKind::wrong_game,
                    fmt::format("{} holds an original Xbox game, not {} for Xbox 360.", source_text,
                                kGameTitle),
                    "default.xbe");
    }
    return Result(ResultKind::not_a_disc_image,
                  fmt::format("{} has no default.xex: it is not an Xbox 360 game.", source_text),
                  "default.xex");
  }
  if (!read.ok()) return read;

  const std::string hex = sha256::ToHex(info.sha256);
  const bool build_manifest = IsBuildManifest(manifest);
  // For a build manifest the argument is only a default: a source holding another supported
  // release is accepted as that release. A caller's own manifest stays the only one that can
  // match.
  if (build_manifest) {
    if (const Manifest* found = ManifestByXexSha256(hex)) manifest = found;
  }
  if (hex == manifest->DefaultXex().sha256) return Result();

  const std::string& xex_path = info.file->name;
  // Looked up before the title ID test, so that a known edition gets its own note instead of the
  // general sentence on unsupported versions.
  if (build_manifest) {
    if (const KnownEdition* edition = FindKnownEdition(info.file->size, hex)) {
      std::fprintf(stderr, "[install] %.*s recognised (not supported yet)\n",
                   static_cast<int>(edition->name.size()), edition->name.data());
      return Result(ResultKind::unsupported_version, std::string(edition->note), xex_path);
    }
  }
  // A title ID of 0 is no title ID (a file that isn't a console executable, or a manifest
  // that doesn't know it): it never makes the same game.
  if (info.title_id != 0 && info.title_id == manifest->title_id) {
    Result result(ResultKind::unsupported_version,
                  fmt::format("{} is {}, but not a version this build supports: its default.xex has "
                              "SHA-256 {}. {}. Other editions of the game (its standard edition, "
                              "other regions) aren't supported yet.",
                              source_text, kGameTitle, hex,
                              SupportedSentence(manifest, info.file->size)),
                  xex_path);
    // The hash goes into detail on this and the wrong_game results below, so a caller can use it
    // without parsing the message.
    result.detail = hex;
    return result;
  }
  Result result;
  if (info.title_id != 0) {
    // Title IDs are padded to eight hex digits: 0x1234 is shown as 00001234.
    result = Result(ResultKind::wrong_game,
                    fmt::format("{} is not {}: it holds another game (title ID {:08X}; {} is {:08X}).",
                                source_text, kGameTitle, info.title_id, kGameTitle,
                                manifest->title_id),
                    xex_path);
  } else {
    result = Result(ResultKind::wrong_game,
                    fmt::format("{} is not {}: its default.xex is not an Xbox 360 game executable.",
                                source_text, kGameTitle),
                    xex_path);
  }
  result.detail = hex;
  return result;
}

Result CheckComplete(DiscSource& source, const Manifest* manifest) {
  // Must come before the row loop: otherwise a disc of another supported release would pass
  // Recognise and then be measured against the wrong release's rows.
  manifest = ManifestForSource(source, manifest);
  // Tested before recognition, so a cut-off image is reported as such and not as a missing or
  // foreign default.xex, which may only be a result of the cut.
  if (source.incomplete) {
    return Result(ResultKind::truncated_image,
                  "This disc image is incomplete: it ends before some of its files do. Copy it "
                  "again, or make a new backup from your disc.",
                  source.path.string());
  }
  Result recognised = Recognise(source, manifest);
  if (!recognised.ok()) return recognised;

  const ManifestFile* first_missing = nullptr;
  const ManifestFile* first_wrong = nullptr;
  const SourceFile* wrong_entry = nullptr;
  int missing = 0;
  int wrong = 0;
  // Runs through every row instead of stopping at the first problem, because the messages give
  // totals; the file they name is the first one in manifest order.
  for (const ManifestFile& row : manifest->files) {
    const SourceFile* found = FindSortedName(source, row.path);
    if (found == nullptr) {
      if (missing++ == 0) first_missing = &row;
    } else if (found->size != row.size) {
      if (wrong++ == 0) {
        first_wrong = &row;
        wrong_entry = found;
      }
    }
  }
  const char* source_text = SourceText(source);
  // Missing files take precedence over wrong sizes. With 2 missing and 3 of the wrong size, the
  // message names the first missing file, adds "(and 1 more)" and leaves the sizes unmentioned.
  if (missing > 0) {
    return Result(ResultKind::missing_file,
                  fmt::format("{} is incomplete: {} is missing{}. Dump the disc again, or copy "
                              "every file of the extracted disc.",
                              source_text, first_missing->path, MoreText(missing)),
                  std::string(first_missing->path));
  }
  if (wrong > 0) {
    return Result(ResultKind::corrupt_file,
                  fmt::format("{} is damaged: {} is {} bytes, but should be {}{}. Dump the disc "
                              "again.",
                              source_text, first_wrong->path, wrong_entry->size, first_wrong->size,
                              MoreText(wrong)),
                  std::string(first_wrong->path));
  }
  return Result();
}

}  // namespace install
