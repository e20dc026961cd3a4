#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/install/result.h"

// Game sources: the player's disc image or extracted disc folder, seen through one interface:
// a sorted list of the disc's files and bounded readers for them. Nothing is ever written to
// a source, and nothing is cached between reads.
namespace install {

struct SourceFile {
  std::string name;         // path inside the disc, '/' separators, no leading '/'
  std::uint64_t size = 0;
  std::uint64_t offset = 0;  // byte position inside the image file; 0 for a folder
};

class FileReader {
 public:
  virtual ~FileReader() = default;
  // Reads length bytes from offset into the file; false with error set when not all could be.
  virtual bool Read(std::uint64_t offset, void* buffer, std::uint64_t length,
                    std::string* error) = 0;
};

class DiscSource {
 public:
  static constexpr std::int32_t kImage = 0;
  static constexpr std::int32_t kFolder = 1;

  std::int32_t kind = kImage;
  std::filesystem::path path;     // the image file, or the folder that is the disc's root
  std::vector<SourceFile> files;  // sorted by name in byte order, unique
  bool incomplete = false;        // an image kept although its data runs past its end

  virtual ~DiscSource() = default;
  // A reader for one of this source's files; null with error set when it can't be opened.
  virtual std::unique_ptr<FileReader> OpenFile(const SourceFile& file, std::string* error) = 0;
};

class FolderSource : public DiscSource {
 public:
  FolderSource() { kind = kFolder; }
  std::unique_ptr<FileReader> OpenFile(const SourceFile& file, std::string* error) override;
};

class FolderReader : public FileReader {
 public:
  FolderReader(int fd, std::uint64_t size) : fd(fd), size(size) {}
  ~FolderReader() override;
  bool Read(std::uint64_t offset, void* buffer, std::uint64_t length, std::string* error) override;

  int fd;
  std::uint64_t size;  // as listed
};

// The opened image file, shared by its source and every reader of it.
struct ImageFile {
  int fd = -1;
  std::uint64_t size = 0;  // when it was opened

  ImageFile() = default;
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;
  ~ImageFile();
};

class ImageSource : public DiscSource {
 public:
  explicit ImageSource(std::shared_ptr<ImageFile> image) : image(std::move(image)) {
    kind = kImage;
  }
  std::unique_ptr<FileReader> OpenFile(const SourceFile& file, std::string* error) override;

  std::shared_ptr<ImageFile> image;
};

class ImageReader : public FileReader {
 public:
  ImageReader(std::shared_ptr<ImageFile> image, std::uint64_t offset, std::uint64_t size)
      : image(std::move(image)), offset(offset), size(size) {}
  bool Read(std::uint64_t offset, void* buffer, std::uint64_t length, std::string* error) override;

  std::shared_ptr<ImageFile> image;
  std::uint64_t offset;
  std::uint64_t size;
};

// Reads length bytes at offset of a file that occupies size bytes from byte base of fd.
bool ReadAt(int fd, std::uint64_t base, std::uint64_t size, std::uint64_t offset, void* buffer,
            std::uint64_t length, std::string* error);

// The file named exactly so (binary search), else the first equal ignoring ASCII case.
const SourceFile* FindSortedName(const DiscSource& source, std::string_view name);

struct DefaultXexInfo {
  const SourceFile* file = nullptr;  // in the source's list
  std::uint8_t sha256[32] = {};
  std::uint32_t title_id = 0;        // 0 when the header gives none
};

// Hashes the source's default.xex and reads its title ID.
Result ReadDefaultXex(DiscSource& source, DefaultXexInfo* info);

// The path's last component, or the whole path when it has none.
std::string DisplayName(const std::filesystem::path& path);

// The title ID from the execution-information header of an executable image's first bytes.
std::uint32_t XexTitleId(const std::uint8_t* bytes, std::uint64_t count);

// Orders names by unsigned bytes, a prefix first.
bool NameLess(std::string_view a, std::string_view b);

}  // namespace install
