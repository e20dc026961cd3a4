/*
 * Turns a path the player chose into a disc source: an image file, or a folder of extracted files.
 * OpenSource queries the path and passes it to OpenFolderSource or OpenImage. The image route
 * looks for the disc file system at each known partition base and checks that the files it lists
 * fit in the image, while the folder route finds the game's root, walks it and sorts the names.
 * Outcomes are reported through a Result, whose message is worded for the player, and a source is
 * handed over through the slot.
 */
#include "runtime/install/open_source.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/file.h"
#include "runtime/install/disc_fs.h"
#include "runtime/install/manifest.h"

namespace install {
namespace {

namespace fs = std::filesystem;

// Bounds for the folder walk, so that choosing something like a whole drive ends in a message and
// not in an endless listing. Folders and links count towards the entry limit as files do; names
// beginning with a dot don't.
constexpr std::uint64_t kMaxFolderEntries = 200000;
constexpr int kMaxFolderDepth = 32;
// The last partition's volume descriptor ends at 0xFDA0800: an ISO 9660 file no longer than
// that ends before any game data could start.
constexpr std::uint64_t kLargestShortDvd = 0xFDA07FF;
// 4,294,967,295 bytes, one less than 4 GiB, is the largest file FAT32 can hold. An image of
// exactly this size was probably cut off by such a drive, and its message says so.
constexpr std::uint64_t kFat32Largest = 0xFFFFFFFF;
// 20 characters and a terminating null; the comparison below takes 20, so the null isn't expected
// in the image.
constexpr char kMagic[] = "MICROSOFT*XBOX*MEDIA";

// Reads a little-endian number from any address: the bytes 08 01 00 00 give 0x108, which is 264.
// Each byte is widened to unsigned before its shift, because a top byte of 0x80 or more would
// otherwise be shifted into the sign bit of an int.
std::uint32_t Little32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

// The errno values that say the path isn't there (the not-found family).
bool IsMissing(int error) { return IsNotThere(error); }

// Asks about the link itself and not its target, so a broken link still counts. A failed query
// gives false.
bool IsSymlink(const fs::path& path) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(path, ec));
}

Result ImageFailure(ResultKind kind, const std::string& name, const char* text) {
  return Result(kind, name + text);
}

// Names the file from its first bytes when no partition held the disc file system.
Result IdentifyFile(const ImageFile& image, const std::string& name) {
  std::uint8_t head[8] = {};
  std::string error;
  if (!ReadAt(image.fd, 0, image.size, 0, head, std::min<std::uint64_t>(image.size, 8), &error)) {
    // A failed read may have filled part of the buffer; zeros match none of the signatures below.
    std::memset(head, 0, sizeof(head));
  }
  bool iso9660 = false;
  // The five letters start at 0x8001, one byte into sector 16 of 2048 bytes, and end before
  // 0x8006, so a shorter file can't hold them.
  if (image.size >= 0x8006) {
    std::uint8_t id[5] = {};
    iso9660 = ReadAt(image.fd, 0, image.size, 0x8001, id, 5, &error) &&
              std::memcmp(id, "CD001", 5) == 0;
  }
  auto starts = [&](const char* magic) { return std::memcmp(head, magic, 4) == 0; };
  if (starts("CON ") || starts("LIVE") || starts("PIRS")) {
    return ImageFailure(ResultKind::unsupported_format, name,
                        " is an Xbox 360 content package (Games on Demand or Xbox Live), not a disc "
                        "image. Use an image of the game disc (.iso) or its extracted files.");
  }
  if (starts("XEX2")) {
    return ImageFailure(ResultKind::not_a_disc_image, name,
                        " is an Xbox 360 executable. Choose the folder that holds the extracted disc "
                        "(default.xex, Movies and DFM), or a disc image.");
  }
  if (starts("PK\x03\x04") || starts("Rar!") || starts("7z\xBC\xAF")) {
    return ImageFailure(ResultKind::not_a_disc_image, name,
                        " is a compressed archive. Extract it first, then choose the .iso inside.");
  }
  if (iso9660 && image.size <= kLargestShortDvd) {
    return Result(ResultKind::truncated_image,
                  fmt::format("{} is incomplete: it ends after {}, before the game data starts. "
                              "Copy it again, or make a new backup from your disc.",
                              name, FormatSize(image.size)));
  }
  if (iso9660) {
    return ImageFailure(ResultKind::unsupported_format, name,
                        " is a DVD image without an Xbox 360 game partition (perhaps only the video "
                        "partition was copied). Dump the whole disc.");
  }
  return ImageFailure(ResultKind::not_a_disc_image, name, " is not an Xbox 360 disc image.");
}

// Tries the partition bases in turn and stops at the first whose listing has files, or shows that
// some lie past the end. When keep_incomplete is set, a cut-off image can give both a failed
// result and a filled slot, so a caller must not take a source as proof of success.
void OpenImage(Result* result, const fs::path& path, std::unique_ptr<DiscSource>* slot,
               bool keep_incomplete) {
  const std::string text = path.string();
  const std::string name = DisplayName(path);
  auto image = std::make_shared<ImageFile>();
  image->fd = platform::Open(path, O_RDONLY | O_CLOEXEC | platform::kOpenSequential, 0);
  if (image->fd < 0) {
    *result = Result(ResultKind::not_found,
                     fmt::format("Cannot open {}: {}.", text, std::strerror(errno)), text);
    return;
  }
  platform::FileStat status;
  if (platform::StatDescriptor(image->fd, &status) != 0) {
    *result = Result(ResultKind::read_error,
                     fmt::format("Cannot read {}: {}.", text, std::strerror(errno)), text);
    return;
  }
  image->size = status.size;

  // The first failure met at a recognised partition; ok until there is one. It isn't reported at
  // once, because a later base may still hold a usable listing.
  Result kept;
  for (std::uint64_t base : kPartitionBases) {
    // An image that ends before the 20 magic bytes of this base would end can't have a partition
    // here.
    if (image->size < base + kVolumeDescriptorOffset + 20) continue;
    std::uint8_t descriptor[28] = {};
    std::string error;
    if (!ReadAt(image->fd, 0, image->size, base + kVolumeDescriptorOffset, descriptor, 20,
                &error) ||
        std::memcmp(descriptor, kMagic, 20) != 0) {
      continue;
    }
    // The full descriptor is the magic and two 32-bit values, at 20 and 24, that
    // ParseDiscDirectory needs. Reading the magic alone first tells a cut image from a foreign
    // file: one that ends 24 bytes into the descriptor passes the first read and fails this one,
    // so it is reported as truncated.
    if (!ReadAt(image->fd, 0, image->size, base + kVolumeDescriptorOffset, descriptor, 28,
                &error)) {
      if (kept.ok()) {
        kept = ImageFailure(ResultKind::truncated_image, name,
                            " is incomplete: it ends inside its volume descriptor.");
      }
      continue;
    }
    DiscListing listing;
    // Borrowed, not owned: the shared pointer outlives the listing, which ends with this pass of
    // the loop.
    listing.image = image.get();
    listing.base = base;
    Result parsed;
    ParseDiscDirectory(listing, &parsed, Little32(descriptor + 20), Little32(descriptor + 24));
    if (!parsed.ok()) {
      if (kept.ok()) {
        kept = parsed;
        kept.message = name + (parsed.kind == ResultKind::corrupt_image ? " is damaged: " : ": ") +
                       parsed.message + ".";
      }
      continue;
    }

    // cut becomes the file with the lowest offset among those that run past the end, and need the
    // furthest end of all. In an image of 1000 bytes with files at 900 to 1100 and 950 to 1300,
    // cut is the first file and need is 1300.
    const SourceFile* cut = nullptr;
    std::uint64_t need = 0;
    for (const SourceFile& file : listing.files) {
      // An empty file reads nothing, wherever its sector lies.
      if (file.size == 0) continue;
      std::uint64_t end = file.offset + file.size;
      need = std::max(need, end);
      if (end > image->size && (cut == nullptr || file.offset < cut->offset)) cut = &file;
    }
    Result outcome;
    if (cut != nullptr) {
      outcome = Result(ResultKind::truncated_image,
                       fmt::format("{} is incomplete: it is {} bytes, but its files need at least "
                                   "{} ({} is cut off). ",
                                   name, image->size, need, cut->name),
                       cut->name);
    } else if (!listing.beyond.empty()) {
      outcome = Result(ResultKind::truncated_image,
                       fmt::format("{} is incomplete: it is {} bytes, and its {} lies beyond that. ",
                                   name, image->size, listing.beyond));
    } else if (listing.files.empty()) {
      if (kept.ok()) {
        kept = ImageFailure(ResultKind::not_a_disc_image, name, " is an empty Xbox disc image.");
      }
      // An empty listing doesn't end the search, since another base may hold the game.
      continue;
    }
    if (!outcome.ok()) {
      outcome.message += image->size == kFat32Largest
                             ? "The drive it was copied to is probably formatted FAT32, which "
                               "cannot hold files over 4 GB; use exFAT or copy it elsewhere."
                             : "Copy it again, or make a new backup from your disc.";
      *result = outcome;
      // An incomplete image goes on to become a source only if the caller asked for that and there
      // is at least one file to offer. The result keeps the failure either way.
      if (!keep_incomplete || listing.files.empty()) return;
    }
    auto source = std::make_unique<ImageSource>(image);
    source->path = path;
    source->files = std::move(listing.files);
    source->incomplete = !outcome.ok();
    *result = outcome;
    *slot = std::move(source);
    return;
  }
  // A partition that was found but couldn't be used explains more than the file's first bytes do,
  // so its failure comes before IdentifyFile.
  if (!kept.ok()) {
    *result = kept;
    return;
  }
  *result = IdentifyFile(*image, name);
}

// A folder waiting to be listed. For "Movies" in the root the prefix is "Movies/" and the depth 1,
// so a file "a" inside it is named "Movies/a".
struct PendingFolder {
  fs::path path;
  std::string prefix;  // relative to the root, ends in '/'; empty for the root
  int depth;           // of the folder's own entries
};

// Walks the tree with a stack of its own in place of recursion, so the files come in no useful
// order and the caller sorts them. The result is written only on failure, and files may then hold
// part of the tree; check the result before using them.
void ListFolder(Result* result, const fs::path& root, std::vector<SourceFile>* files) {
  const std::string root_text = root.string();
  auto walk_failure = [&](const std::error_code& ec) {
    *result = Result(ResultKind::read_error,
                     fmt::format("Cannot read the folder {}: {}.", root_text, ec.message()),
                     root_text);
  };
  std::set<std::pair<std::uint64_t, std::uint64_t>> identities;
  platform::FileStat root_status;
  if (platform::StatPath(root, &root_status) == 0) {
    identities.insert({root_status.volume_serial, root_status.file_index});
  }
  std::uint64_t counted = 0;
  std::vector<PendingFolder> pending;
  pending.push_back({root, "", 0});
  while (!pending.empty()) {
    PendingFolder folder = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder.path, ec);
    if (ec) {
      // Folders that may not be opened are skipped; the root's own failure is the walk's.
      if (ec.value() == EACCES || ec.value() == EPERM) {
        if (folder.depth == 0) return walk_failure(ec);
        continue;
      }
      return walk_failure(ec);
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      const fs::directory_entry& entry = *it;
      const fs::path& entry_path = entry.path();
      if (IsDotName(entry_path)) continue;
      if (++counted > kMaxFolderEntries) {
        *result = Result(ResultKind::not_a_disc_image,
                         root_text + " holds far more files than a game disc.", root_text);
        return;
      }
      std::error_code type_ec;
      bool is_link = entry.is_symlink(type_ec);
      platform::FileStat status;
      bool stat_ok = platform::StatPath(entry_path, &status) == 0;
      // Kept at once, as the calls that follow may change errno before the message is made.
      int stat_errno = errno;
      std::string name = folder.prefix + entry_path.filename().string();
      if (stat_ok && status.is_folder) {
        // A folder whose entry lies at depth 32 or deeper is not entered.
        bool enter = folder.depth < kMaxFolderDepth;
        // Each folder that can be queried is noted by volume and file index, the root before the
        // walk starts. A link is entered only if its target is new, so a link "back" that leads to
        // the root is passed over and can't send the walk round in circles. A real folder is
        // entered even if a link reached it earlier, since the file system's own tree has no
        // loops.
        bool fresh = identities.insert({status.volume_serial, status.file_index}).second;
        if (is_link && !fresh) enter = false;
        if (enter) pending.push_back({entry_path, name + "/", folder.depth + 1});
        continue;
      }
      if (stat_ok && status.is_regular) {
        files->push_back({std::move(name), status.size, 0});
        continue;
      }
      // A real folder whose query failed is queued all the same, and opening it decides: a denial
      // skips it, another error ends the walk.
      if (!stat_ok && !is_link && entry.is_directory(type_ec)) {
        if (folder.depth < kMaxFolderDepth) pending.push_back({entry_path, name + "/", folder.depth + 1});
        continue;
      }
      // A regular file that can't be queried fails the walk, because leaving it out would make the
      // game look complete without it.
      if (!stat_ok && !is_link && entry.is_regular_file(type_ec)) {
        std::string entry_text = entry_path.string();
        *result = Result(ResultKind::read_error,
                         fmt::format("Cannot read {}: {}.", entry_text, std::strerror(stat_errno)),
                         entry_text);
        return;
      }
      // Anything else (a link whose target is missing, a device, a pipe) is not game data.
    }
    // A failed increment turns the iterator into the end iterator and the loop finishes as usual;
    // without this check a listing that broke off would pass for a whole one.
    if (ec) return walk_failure(ec);
  }
}

}  // namespace

bool IsDotName(const fs::path& path) {
  std::string name = path.filename().string();
  return !name.empty() && name[0] == '.';
}

// Lists the folder instead of asking for one name, because the letter case may differ, as in
// "Default.xex", and many file systems tell cases apart. Something of that name that isn't a
// regular file doesn't count, and a folder that can't be listed gives false.
bool HasDefaultXex(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (!EqualsIgnoringCase(it->path().filename().string(), "default.xex")) continue;
    platform::FileStat status;
    if (platform::StatPath(it->path(), &status) == 0 && status.is_regular) return true;
  }
  return false;
}

// Takes the folder itself when it holds a default.xex, or else the one folder directly inside it
// that does. The source's path is therefore the game's root, which may lie a level below the
// folder passed in. With several candidates it names them and leaves the choice to the player.
void OpenFolderSource(Result* result, const fs::path& folder, std::unique_ptr<DiscSource>* slot) {
  slot->reset();
  const std::string text = folder.string();
  fs::path root = folder;
  if (!HasDefaultXex(folder)) {
    std::vector<fs::path> games;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (!ec) {
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (IsDotName(it->path())) continue;
        platform::FileStat status;
        if (platform::StatPath(it->path(), &status) == 0 && status.is_folder &&
            HasDefaultXex(it->path())) {
          games.push_back(it->path());
        }
      }
    } else if (ec.value() == EACCES || ec.value() == EPERM) {
      ec.clear();  // a folder that may not be read lists as empty
    }
    if (ec && games.empty()) {
      *result = Result(ResultKind::read_error,
                       fmt::format("Cannot read the folder {}: {}.", text, ec.message()), text);
      return;
    }
    if (games.empty()) {
      *result = Result(ResultKind::not_a_disc_image,
                       fmt::format("{} holds no game: there is no default.xex in it or in the "
                                   "folders directly inside it.",
                                   text),
                       text);
      return;
    }
    if (games.size() > 1) {
      // Folder listings come in no fixed order; sorting keeps the message the same each time.
      std::sort(games.begin(), games.end(),
                [](const fs::path& a, const fs::path& b) { return NameLess(a.native(), b.native()); });
      std::string names;
      for (const fs::path& game : games) {
        if (!names.empty()) names += ", ";
        names += DisplayName(game);
      }
      *result = Result(ResultKind::not_a_disc_image,
                       fmt::format("{} holds several extracted games ({}). Choose one of them.",
                                   text, names),
                       text);
      return;
    }
    root = games.front();
  }

  Result listed;
  std::vector<SourceFile> files;
  ListFolder(&listed, root, &files);
  if (!listed.ok()) {
    *result = listed;
    return;
  }
  // Puts the names in NameLess order, whatever order the file system and the walk produced.
  std::sort(files.begin(), files.end(),
            [](const SourceFile& a, const SourceFile& b) { return NameLess(a.name, b.name); });
  auto source = std::make_unique<FolderSource>();
  source->path = root;
  source->files = std::move(files);
  *result = Result();
  *slot = std::move(source);
}

// The entry point for either kind of source. The slot is emptied and the result set to ok first,
// so an early return leaves no source from an earlier call. Folders are dealt with before the
// regular-file check, which then keeps pipes and devices away from OpenImage.
void OpenSource(Result* result, const fs::path& path, std::unique_ptr<DiscSource>* slot,
                bool keep_incomplete) {
  slot->reset();
  *result = Result();
  const std::string text = path.string();
  platform::FileStat status;
  if (platform::StatPath(path, &status) != 0) {
    // Saved before the link query and the message text, either of which may change errno.
    int error = errno;
    // A link that doesn't lead anywhere is the one thing the query leaves unresolved.
    if ((IsMissing(error) || error == ELOOP) && IsSymlink(path)) {
      *result = Result(ResultKind::not_a_disc_image, text + " is not a file or folder.", text);
    } else if (IsMissing(error)) {
      *result = Result(ResultKind::not_found, text + " does not exist.", text);
    } else {
      *result = Result(ResultKind::not_found,
                       fmt::format("Cannot open {}: {}.", text, std::strerror(error)), text);
    }
    return;
  }
  if (status.is_folder) return OpenFolderSource(result, path, slot);
  if (!status.is_regular) {
    // A pipe, socket or device: opening it could block, and it holds no disc image.
    *result = Result(ResultKind::not_a_disc_image, text + " is not a file or folder.", text);
    return;
  }
  // Choosing the game's executable means choosing the folder it lies in. A bare "default.xex" has
  // an empty parent path, which no folder query accepts, so "." stands in for it.
  if (EqualsIgnoringCase(path.filename().string(), "default.xex")) {
    fs::path parent = path.parent_path();
    return OpenFolderSource(result, parent.empty() ? fs::path(".") : parent, slot);
  }
  OpenImage(result, path, slot, keep_incomplete);
}

}  // namespace install
