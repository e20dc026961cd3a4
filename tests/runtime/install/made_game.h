// A game made by a test: files of pseudo-random bytes in a folder and a manifest computed
// from them at run time, which the installer takes as it is (it is not one of the build's).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/core/sha256.h"
#include "runtime/install/manifest.h"
#include "tools/disc_writer/disc_writer.h"

namespace install_test {

inline std::string Sha256Of(std::string_view bytes) {
  std::uint8_t digest[32];
  sha256::Digest(digest, bytes.data(), bytes.size());
  return sha256::ToHex(digest);
}

struct MadeManifest {
  std::vector<std::string> paths;  // own the texts the rows view
  std::vector<std::string> digests;
  std::vector<install::ManifestFile> rows;
  install::Manifest manifest;
};

// Hashes the named files below folder (paths with '/') into a manifest, rows in byte order.
inline std::unique_ptr<MadeManifest> ManifestOfFolder(const std::filesystem::path& folder,
                                                      std::vector<std::string> paths,
                                                      std::string_view region = "usa",
                                                      std::string_view label = "USA") {
  auto made = std::make_unique<MadeManifest>();
  std::sort(paths.begin(), paths.end());
  made->paths = std::move(paths);
  std::vector<std::uint8_t> block(1 << 20);
  std::uint64_t total = 0;
  for (const std::string& path : made->paths) {
    const int fd = ::open((folder / path).c_str(), O_RDONLY | O_CLOEXEC);
    sha256::Context context;
    sha256::Init(context);
    std::uint64_t size = 0;
    ssize_t got;
    while (fd >= 0 && (got = ::read(fd, block.data(), block.size())) > 0) {
      sha256::Update(context, block.data(), static_cast<std::size_t>(got));
      size += static_cast<std::uint64_t>(got);
    }
    if (fd >= 0) ::close(fd);
    std::uint8_t digest[32];
    sha256::Final(context, digest);
    made->digests.push_back(sha256::ToHex(digest));
    made->rows.push_back({{}, size, {}});
    total += size;
  }
  for (std::size_t i = 0; i < made->paths.size(); ++i) {
    made->rows[i].path = made->paths[i];
    made->rows[i].sha256 = made->digests[i];
  }
  made->manifest.version = "0123456789abcdef";
  made->manifest.title_id = 0x564B0002;
  made->manifest.files = made->rows;
  made->manifest.total_bytes = total;
  made->manifest.region = region;
  made->manifest.region_label = label;
  return made;
}

// Writes size pseudo-random bytes (from seed) to path, making its folders.
inline void WriteRandomFile(const std::filesystem::path& path, std::uint64_t size,
                            std::uint32_t seed) {
  std::filesystem::create_directories(path.parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::mt19937_64 random(seed);
  std::vector<std::uint64_t> block(1 << 17);
  for (std::uint64_t done = 0; fd >= 0 && done < size;) {
    for (std::uint64_t& word : block) word = random();
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(size - done, block.size() * sizeof(std::uint64_t)));
    if (::write(fd, block.data(), want) != static_cast<ssize_t>(want)) break;
    done += want;
  }
  if (fd >= 0) ::close(fd);
}

// A game folder of random files of the given sizes (default.xex among them) and its manifest.
inline std::unique_ptr<MadeManifest> MakeGameFolder(
    const std::filesystem::path& folder,
    const std::vector<std::pair<std::string, std::uint64_t>>& files,
    std::string_view region = "usa", std::string_view label = "USA") {
  std::vector<std::string> paths;
  std::uint32_t seed = 1;
  for (const auto& [path, size] : files) {
    WriteRandomFile(folder / path, size, seed++);
    paths.push_back(path);
  }
  return ManifestOfFolder(folder, std::move(paths), region, label);
}

// The disc image of a host folder.
inline bool WriteFolderImage(const std::filesystem::path& folder,
                             const std::filesystem::path& image) {
  disc_writer::Node root;
  std::string error;
  if (!disc_writer::FromFolder(folder, &root, &error)) return false;
  disc_writer::Layout layout;
  return disc_writer::WriteImage(image, root, {}, &layout, &error);
}

}  // namespace install_test
