// Shared helpers of the installer tests: a temporary folder, raw image files built sector by
// sector, and the sample title's built game folder.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/install/open_source.h"
#include "runtime/install/result.h"
#include "tools/disc_writer/disc_writer.h"

namespace install_test {

namespace fs = std::filesystem;

class TempFolder {
 public:
  explicit TempFolder(const fs::path& parent = fs::temp_directory_path()) {
    std::string pattern = (parent / "vantrel-install-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void WriteText(const fs::path& path, const std::string& text) {
  WriteBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

inline void Resize(const fs::path& path, std::uint64_t size) { fs::resize_file(path, size); }

// An image built by hand: the volume descriptor of a partition at base, and byte blocks at
// sectors of that partition; the file is size bytes (0: just past the last block).
struct RawImage {
  std::uint64_t base = 0;
  std::uint32_t root_sector = 33;
  std::uint32_t root_size = 0;
  std::map<std::uint64_t, std::vector<std::uint8_t>> sectors;
  std::uint64_t size = 0;

  void Write(const fs::path& path) const {
    std::vector<std::uint8_t> descriptor = disc_writer::VolumeDescriptor(root_sector, root_size);
    std::uint64_t end = base + 0x10000 + descriptor.size();
    for (const auto& [sector, bytes] : sectors) end = std::max(end, base + sector * 2048 + bytes.size());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size != 0 ? size : end)), 0);
    auto put = [&](std::uint64_t at, const std::vector<std::uint8_t>& bytes) {
      if (at >= (size != 0 ? size : end)) return;
      std::uint64_t n = std::min<std::uint64_t>(bytes.size(), (size != 0 ? size : end) - at);
      ASSERT_EQ(::pwrite(fd, bytes.data(), n, static_cast<off_t>(at)), static_cast<ssize_t>(n));
    };
    put(base + 0x10000, descriptor);
    for (const auto& [sector, bytes] : sectors) put(base + sector * 2048, bytes);
    ::close(fd);
  }
};

// A table of entries: each (left, right, sector, size, attributes, name) at the next 4-byte slot.
struct EntrySpec {
  std::uint16_t left = 0, right = 0;
  std::uint32_t sector = 0, size = 0;
  std::uint8_t attributes = 0;
  std::string name;
};

inline std::vector<std::uint8_t> Table(const std::vector<EntrySpec>& entries) {
  std::vector<std::uint8_t> table;
  for (const EntrySpec& e : entries) {
    disc_writer::AppendEntry(table, e.left, e.right, e.sector, e.size, e.attributes, e.name);
  }
  return table;
}

inline install::Result Open(const fs::path& path, std::unique_ptr<install::DiscSource>* source,
                            bool keep_incomplete = false) {
  install::Result result;
  install::OpenSource(&result, path, source, keep_incomplete);
  return result;
}

inline std::vector<std::string> Names(const install::DiscSource& source) {
  std::vector<std::string> names;
  for (const install::SourceFile& file : source.files) names.push_back(file.name);
  return names;
}

// Where default.xex's header keeps the title ID.
inline std::size_t TitleIdOffset(const std::vector<std::uint8_t>& xex) {
  auto be = [&](std::size_t at) {
    return (std::uint32_t{xex[at]} << 24) | (std::uint32_t{xex[at + 1]} << 16) |
           (std::uint32_t{xex[at + 2]} << 8) | xex[at + 3];
  };
  for (std::uint32_t i = 0; i < be(20); ++i) {
    if (be(24 + 8 * i) == 0x00040006) return be(28 + 8 * i) + 12;
  }
  ADD_FAILURE() << "no execution information";
  return 0;
}

// The sample title's built game folder (default.xex and data files), its disc image and the
// sample's standard edition's default.xex.
inline fs::path SampleBuild() {
  const char* dir = std::getenv("VANTREL_BINARY_DIR");
  return fs::path(dir != nullptr ? dir : ".") / "sample-game";
}

}  // namespace install_test
