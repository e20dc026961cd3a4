/*
 * Turns a disc image or an extracted folder into readable files and identifies the executable in
 * it. Both OpenFile overrides hand out a reader, and both readers end in ReadAt: a folder reader
 * passes its own descriptor with base 0, an image reader the shared descriptor with the file's
 * byte position in the image. ReadDefaultXex uses the same path, finding the file by name,
 * streaming it through SHA-256 and taking the title ID from the first chunk.
 */
#include "runtime/install/source.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "platform/file.h"
#include "runtime/core/sha256.h"
#include "runtime/install/manifest.h"
#include "runtime/install/test_hooks.h"

namespace install {
namespace {

// A multiple of the 32-byte alignment used below, as std::aligned_alloc expects of its size.
constexpr std::uint64_t kHashChunk = 0x100000;

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

struct AlignedFree {
  void operator()(void* p) const { std::free(p); }
};

}  // namespace

bool NameLess(std::string_view a, std::string_view b) {
  // string_view compares through char_traits<char>, which orders as unsigned bytes.
  return a < b;
}

FolderReader::~FolderReader() {
  if (fd >= 0) ::close(fd);
}

bool FolderReader::Read(std::uint64_t offset, void* buffer, std::uint64_t length,
                        std::string* error) {
  return ReadAt(fd, 0, size, offset, buffer, length, error);
}

// Runs when the last shared_ptr goes, so a reader keeps the descriptor open even after its source
// is destroyed.
ImageFile::~ImageFile() {
  if (fd >= 0) ::close(fd);
}

bool ImageReader::Read(std::uint64_t at, void* buffer, std::uint64_t length, std::string* error) {
  return ReadAt(image->fd, offset, size, at, buffer, length, error);
}

std::unique_ptr<FileReader> FolderSource::OpenFile(const SourceFile& file, std::string* error) {
  // The name's '/' separators are the host's own.
  int fd = platform::Open(path / std::filesystem::path(file.name),
                          O_RDONLY | O_CLOEXEC | platform::kOpenSequential, 0);
  if (fd < 0) {
    *error = std::strerror(errno);
    return nullptr;
  }
  // The listed size bounds the reader, so a file that has shrunk since is reported by ReadAt as
  // ending early.
  return std::make_unique<FolderReader>(fd, file.size);
}

std::unique_ptr<FileReader> ImageSource::OpenFile(const SourceFile& file, std::string*) {
  return std::make_unique<ImageReader>(image, file.offset, file.size);
}

bool ReadAt(int fd, std::uint64_t base, std::uint64_t size, std::uint64_t offset, void* buffer,
            std::uint64_t length, std::string* error) {
  // Subtracting after the first test avoids the wraparound that offset + length could have. With
  // size 100, offset 90 and length 20, the 10 bytes left are too few and nothing is read.
  if (size < offset || size - offset < length) {
    *error = "read past the end of the file";
    return false;
  }
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint64_t done = 0;
  while (done < length) {
    std::uint64_t want = std::min<std::uint64_t>(length - done, platform::kMaxTransfer);
    std::uint64_t at = base + offset + done;
    if (at > static_cast<std::uint64_t>(INT64_MAX)) break;  // no such position: ends early
    std::int64_t got = platform::Read(fd, out + done, want, static_cast<std::int64_t>(at));
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      *error = std::strerror(errno);
      return false;
    }
    done += static_cast<std::uint64_t>(got);
  }
  if (done < length) {
    *error = "the data ends early (the file is truncated, or changed while being read)";
    return false;
  }
  return true;
}

const SourceFile* FindSortedName(const DiscSource& source, std::string_view name) {
  auto it = std::lower_bound(
      source.files.begin(), source.files.end(), name,
      [](const SourceFile& file, std::string_view key) { return NameLess(file.name, key); });
  // lower_bound gives the first name not less than the key, which still has to be compared. The
  // scan after it is linear because byte order doesn't keep names that differ in case together.
  if (it != source.files.end() && it->name == name) return &*it;
  for (const SourceFile& file : source.files) {
    if (EqualsIgnoringCase(file.name, name)) return &file;
  }
  return nullptr;
}

std::string DisplayName(const std::filesystem::path& path) {
  std::filesystem::path name = path.filename();
  if (name.empty()) return path.string();
  return name.string();
}

std::uint32_t XexTitleId(const std::uint8_t* bytes, std::uint64_t count) {
  if (count < 24 || std::memcmp(bytes, "XEX2", 4) != 0) return 0;
  std::uint32_t headers = std::min<std::uint32_t>(BigEndian32(bytes + 20), 256);
  for (std::uint64_t i = 0; i < headers; ++i) {
    // Entries are eight bytes each, a key and a value, after the first 24 bytes: entry 2 starts at
    // byte 40 and its value at byte 44.
    std::uint64_t at = 24 + 8 * i;
    if (at + 8 > count) break;
    if (BigEndian32(bytes + at) != 0x00040006) continue;
    std::uint64_t record = BigEndian32(bytes + at + 4);
    // The value is the record's position from the start of the image; a record at 0x1000 needs
    // 0x1010 bytes here, or the result is 0.
    if (count < record + 16) return 0;
    return BigEndian32(bytes + record + 12);
  }
  return 0;
}

Result ReadDefaultXex(DiscSource& source, DefaultXexInfo* info) {
  *info = DefaultXexInfo{};
  const SourceFile* file = FindSortedName(source, "default.xex");
  if (file == nullptr) {
    return Result(ResultKind::missing_file,
                  fmt::format("There is no default.xex at the root of {}.", DisplayName(source.path)),
                  "default.xex");
  }
  info->file = file;
  std::string error;
  std::unique_ptr<FileReader> reader = source.OpenFile(*file, &error);
  if (!reader) {
    return Result(ResultKind::read_error, fmt::format("Cannot open default.xex: {}.", error),
                  file->name);
  }
  void* (*allocate)(std::size_t, std::size_t) = std::aligned_alloc;
  if (Hooks().allocate_xex_buffer != nullptr) allocate = Hooks().allocate_xex_buffer;
  std::unique_ptr<std::uint8_t, AlignedFree> buffer(
      static_cast<std::uint8_t*>(allocate(32, kHashChunk)));
  if (!buffer) {
    return Result(ResultKind::read_error,
                  fmt::format("Cannot read default.xex: {}.", std::strerror(ENOMEM)), file->name);
  }
  std::memset(buffer.get(), 0, kHashChunk);
  sha256::Context context;
  sha256::Init(context);
  // A file of 2.5 chunks takes three reads, the last of half a chunk. An empty file takes none,
  // leaving title_id 0 and the digest of no data.
  for (std::uint64_t at = 0; at < file->size; at += kHashChunk) {
    std::uint64_t length = std::min(file->size - at, kHashChunk);
    if (!reader->Read(at, buffer.get(), length, &error)) {
      std::memset(info->sha256, 0, sizeof(info->sha256));
      return Result(ResultKind::read_error, fmt::format("Cannot read default.xex: {}.", error),
                    file->name);
    }
    if (at == 0) info->title_id = XexTitleId(buffer.get(), length);
    sha256::Update(context, buffer.get(), length);
  }
  sha256::Final(context, info->sha256);
  return Result();
}

}  // namespace install
