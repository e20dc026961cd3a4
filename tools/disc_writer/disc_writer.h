// The project's own writer of disc images in the console's disc file system, for the tests,
// the benchmarks and the sample title: a tree of folders and files becomes an image with its
// game partition at a chosen byte offset. Files given only by size are left as holes, so
// large images cost no disk space.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace disc_writer {

struct Node {
  enum class Content { kBytes, kHostFile, kZeros };

  std::string name;  // one path component; empty for the root
  bool folder = false;
  std::vector<Node> children;  // of a folder

  Content content = Content::kBytes;
  std::vector<std::uint8_t> bytes;  // kBytes
  std::filesystem::path host_file;  // kHostFile
  std::uint64_t size = 0;           // kHostFile and kZeros (kBytes: bytes.size())

  std::uint64_t DataSize() const { return content == Content::kBytes ? bytes.size() : size; }
};

// Helpers that build a tree.
Node Folder(std::string name, std::vector<Node> children = {});
Node File(std::string name, std::vector<std::uint8_t> bytes);
Node TextFile(std::string name, const std::string& text);
Node ZeroFile(std::string name, std::uint64_t size);
// Adds a file below root at a '/'-separated path, making the folders on the way.
void AddFile(Node& root, const std::string& path, Node file);

// A host folder's files (hidden names skipped), each read from the host file when written.
bool FromFolder(const std::filesystem::path& folder, Node* root, std::string* error);

struct Options {
  std::uint64_t base = 0;  // byte offset of the game partition in the image file
};

// Where things went, as byte offsets in the image file.
struct Layout {
  std::uint64_t descriptor = 0;
  std::uint32_t root_sector = 0;
  std::uint32_t root_size = 0;
  std::map<std::string, std::uint64_t> file_offsets;    // by '/'-joined path
  std::map<std::string, std::uint64_t> table_offsets;   // by folder path ("" for the root)
  std::uint64_t image_size = 0;
};

// Writes the image through a temporary file beside the target, renamed over it.
bool WriteImage(const std::filesystem::path& path, const Node& root, const Options& options,
                Layout* layout, std::string* error);

// One directory entry as the disc stores it (14-byte head, then the name), appended to table.
void AppendEntry(std::vector<std::uint8_t>& table, std::uint16_t left, std::uint16_t right,
                 std::uint32_t sector, std::uint32_t size, std::uint8_t attributes,
                 const std::string& name);

// The volume descriptor's 2048 bytes for a root table.
std::vector<std::uint8_t> VolumeDescriptor(std::uint32_t root_sector, std::uint32_t root_size);

}  // namespace disc_writer
