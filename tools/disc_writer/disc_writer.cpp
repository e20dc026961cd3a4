/*
 * Turns a tree of nodes into a disc image that the installer's reader can open. The tree is built
 * by hand with the small node makers and AddFile, or read from a host folder with FromFolder;
 * WriteImage then plans the whole layout, checks it against the format's and the reader's limits,
 * and only after that opens an output file. The plan refers to nodes by their addresses, so the
 * tree must stay unchanged until WriteImage returns. Failures come back as false with a text in
 * *error, which has to point to a string.
 */
#include "tools/disc_writer/disc_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "runtime/install/disc_fs.h"

namespace disc_writer {
namespace {

constexpr std::uint64_t kSector = 2048;
// Counted from the image's base, so the descriptor lies 65536 bytes past it. WriteImage puts the
// first directory table in the sector after it.
constexpr std::uint64_t kDescriptorSector = 32;
// Links are 16-bit counts of 4-byte units: no entry can lie further into its table than this.
constexpr std::uint64_t kLastLinkedOffset = 0xFFFFull * 4;

// Stores the low byte first whatever the host's byte order.
void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// An entry is 14 fixed bytes and the name, rounded up to 4 because links count in 4-byte units: a
// 5-letter name takes 20 bytes, not 19. It has to agree with the padding in AppendEntry, or
// entries would overlap.
std::uint64_t EntryBytes(const Node& node) { return (14 + node.name.size() + 3) & ~std::uint64_t{3}; }

// The children in the order the tree is written: each subtree's middle first (pre-order), so
// the entry at offset 0 is the tree's first node.
struct Placed {
  const Node* node;
  std::uint32_t offset;
  // 0 means no child on that side. That can't be mistaken for a link, as offset 0 holds the tree's
  // first node, which is nobody's child.
  std::uint16_t left = 0;
  std::uint16_t right = 0;
};

// Lays a folder's children out as a balanced search tree, smaller names to the left. For a, b and
// c, of 16 bytes each, b goes to offset 0, a to 16 and c to 32, and b's links are 4 and 8.
std::vector<Placed> PlaceEntries(const Node& folder) {
  std::vector<const Node*> sorted;
  for (const Node& child : folder.children) sorted.push_back(&child);
  std::sort(sorted.begin(), sorted.end(),
            [](const Node* a, const Node* b) { return a->name < b->name; });
  std::vector<Placed> placed;
  std::uint32_t at = 0;
  // Returns the index in placed of the subtree's node, or -1.
  std::function<int(int, int)> place = [&](int lo, int hi) -> int {
    if (lo >= hi) return -1;
    int mid = (lo + hi) / 2;
    std::uint64_t bytes = EntryBytes(*sorted[mid]);
    // An entry never straddles a sector; the gap is filler.
    if (at % kSector + bytes > kSector) at = static_cast<std::uint32_t>((at / kSector + 1) * kSector);
    // An index and not a reference: the calls for the two halves grow the vector and may move its
    // elements.
    int index = static_cast<int>(placed.size());
    placed.push_back({sorted[mid], at});
    at += static_cast<std::uint32_t>(bytes);
    int left = place(lo, mid);
    int right = place(mid + 1, hi);
    // Offsets are multiples of 4, so the division loses nothing. A link too far for 16 bits is cut
    // short here, but WriteImage refuses a table with an entry that far in before anything is
    // written.
    if (left >= 0) placed[index].left = static_cast<std::uint16_t>(placed[left].offset / 4);
    if (right >= 0) placed[index].right = static_cast<std::uint16_t>(placed[right].offset / 4);
    return index;
  };
  place(0, static_cast<int>(sorted.size()));
  return placed;
}

// Whole sectors up to the end of the last entry: 2049 bytes need 4096. An empty root folder still
// gets one sector.
std::uint64_t TableBytes(const std::vector<Placed>& placed) {
  std::uint64_t end = 0;
  for (const Placed& p : placed) end = std::max<std::uint64_t>(end, p.offset + EntryBytes(*p.node));
  return std::max<std::uint64_t>((end + kSector - 1) / kSector, 1) * kSector;
}

// The path has no leading slash and is empty for the root. Sector and size are filled in once all
// tables are known, since a table's place depends on the sizes of those before it.
struct Table {
  const Node* folder;
  std::string path;
  std::vector<Placed> placed;
  std::uint64_t sector = 0;
  std::uint64_t bytes = 0;
};

// The installer's reader refuses a disc beyond its limits: an image it would refuse is not
// written.
bool WithinReaderLimits(const std::vector<Table>& tables, std::string* error) {
  std::uint64_t entries = 0;
  std::uint64_t name_bytes = 0;
  for (const Table& table : tables) {
    // Names are counted as full paths: a file c in folder a/b adds 5 bytes, 4 of them for "a/b/".
    const std::uint64_t prefix = table.path.empty() ? 0 : table.path.size() + 1;
    const auto depth = static_cast<std::int32_t>(
        table.path.empty() ? 0 : std::count(table.path.begin(), table.path.end(), '/') + 1);
    if (depth > install::kMaxDiscDepth) {
      *error = fmt::format("folder \"{}\" lies {} folders deep; a disc's folders nest at most {} deep",
                           table.path, depth, install::kMaxDiscDepth);
      return false;
    }
    entries += table.placed.size();
    for (const Placed& p : table.placed) name_bytes += prefix + p.node->name.size();
  }
  if (entries > install::kMaxDiscEntries) {
    *error = fmt::format("the image would hold {} files and folders; a disc holds at most {}", entries,
                         install::kMaxDiscEntries);
    return false;
  }
  if (name_bytes > install::kMaxDiscNameBytes) {
    *error = fmt::format("the image's paths would add up to {} bytes; a disc's add up to at most {}",
                         name_bytes, install::kMaxDiscNameBytes);
    return false;
  }
  return true;
}

// Writes the whole range or fails. A single pwrite may take less than it was given, so the loop
// goes on from where it stopped; a length of 0 succeeds without a write.
bool WriteAll(int fd, const void* data, std::uint64_t length, std::uint64_t offset,
              std::string* error) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (length > 0) {
    ssize_t n = ::pwrite(fd, p, std::min<std::uint64_t>(length, 1 << 30), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = std::strerror(errno);
      return false;
    }
    p += n;
    length -= static_cast<std::uint64_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Copies exactly the size noted when the tree was built, because the sectors were given out by it.
// A file that has grown since is cut at that size, so it can't run into the next file's sectors;
// one that has shrunk is an error.
bool CopyHostFile(int fd, const Node& node, std::uint64_t offset, std::string* error) {
  int in = ::open(node.host_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    *error = fmt::format("{}: {}", node.host_file.string(), std::strerror(errno));
    return false;
  }
  std::vector<std::uint8_t> buffer(1 << 20);
  std::uint64_t done = 0;
  bool ok = true;
  while (done < node.size) {
    ssize_t n = ::pread(in, buffer.data(), std::min<std::uint64_t>(buffer.size(), node.size - done),
                        static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = fmt::format("{}: {}", node.host_file.string(),
                           n == 0 ? "it ended early" : std::strerror(errno));
      ok = false;
      break;
    }
    if (!WriteAll(fd, buffer.data(), static_cast<std::uint64_t>(n), offset + done, error)) {
      ok = false;
      break;
    }
    done += static_cast<std::uint64_t>(n);
  }
  ::close(in);
  return ok;
}

}  // namespace

Node Folder(std::string name, std::vector<Node> children) {
  Node node;
  node.name = std::move(name);
  node.folder = true;
  node.children = std::move(children);
  return node;
}

Node File(std::string name, std::vector<std::uint8_t> bytes) {
  Node node;
  node.name = std::move(name);
  node.bytes = std::move(bytes);
  return node;
}

// Takes the text's bytes as they are, with no terminating zero.
Node TextFile(std::string name, const std::string& text) {
  return File(std::move(name), std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Keeps just the size, so even a huge file costs no memory; WriteImage writes nothing for it.
Node ZeroFile(std::string name, std::uint64_t size) {
  Node node;
  node.name = std::move(name);
  node.content = Node::Content::kZeros;
  node.size = size;
  return node;
}

// Makes the folders that are missing on the way, and the last part of the path replaces the file's
// own name. Duplicates and empty parts, as from a leading slash, aren't refused here but in
// WriteImage.
void AddFile(Node& root, const std::string& path, Node file) {
  Node* folder = &root;
  std::size_t start = 0;
  for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
    std::string part = path.substr(start, slash - start);
    auto it = std::find_if(folder->children.begin(), folder->children.end(),
                           [&](const Node& n) { return n.folder && n.name == part; });
    if (it == folder->children.end()) {
      folder->children.push_back(Folder(part));
      // push_back may have moved the children, so the iterator is taken anew.
      it = folder->children.end() - 1;
    }
    folder = &*it;
  }
  file.name = path.substr(start);
  folder->children.push_back(std::move(file));
}

// Notes the path and size of each file but reads no contents; CopyHostFile does that during the
// write, so the files must still be there then. On failure *root may hold part of the tree.
bool FromFolder(const std::filesystem::path& folder, Node* root, std::string* error) {
  *root = Folder("");
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Hidden files of the host stay out of the image.
    if (name.empty() || name[0] == '.') continue;
    // A link could lead out of the folder or back into it (a loop without end); the image
    // holds the folder's own files only.
    if (it->is_symlink(ec)) {
      *error = fmt::format("{} is a symbolic link; the disc writer follows none (copy the file or "
                           "folder it names into place instead)",
                           it->path().string());
      return false;
    }
    // Leaves before the loop's increment can overwrite the error, which is reported below.
    if (ec) break;
    if (it->is_directory(ec)) {
      Node child;
      if (!FromFolder(it->path(), &child, error)) return false;
      // Named only after the call, which starts by resetting the node to a nameless folder.
      child.name = name;
      root->children.push_back(std::move(child));
    } else if (it->is_regular_file(ec)) {
      Node file;
      file.name = name;
      file.content = Node::Content::kHostFile;
      file.host_file = it->path();
      file.size = it->file_size(ec);
      root->children.push_back(std::move(file));
    }
  }
  if (ec) {
    *error = fmt::format("{}: {}", folder.string(), ec.message());
    return false;
  }
  return true;
}

// The fields in order: left link, right link, first sector, size, attributes, name length, name.
// Padding goes by the table's length, so the table must be empty or end on a multiple of 4
// beforehand. A name has to fit its one length byte, which WriteImage checks.
void AppendEntry(std::vector<std::uint8_t>& table, std::uint16_t left, std::uint16_t right,
                 std::uint32_t sector, std::uint32_t size, std::uint8_t attributes,
                 const std::string& name) {
  std::size_t at = table.size();
  table.resize(at + 14 + name.size());
  Put16(&table[at], left);
  Put16(&table[at + 2], right);
  Put32(&table[at + 4], sector);
  Put32(&table[at + 8], size);
  table[at + 12] = attributes;
  table[at + 13] = static_cast<std::uint8_t>(name.size());
  std::memcpy(&table[at + 14], name.data(), name.size());
  while (table.size() % 4 != 0) table.push_back(0xFF);
}

// The signature stands at both ends of the sector, with the root table's sector and byte size
// after the first one.
std::vector<std::uint8_t> VolumeDescriptor(std::uint32_t root_sector, std::uint32_t root_size) {
  std::vector<std::uint8_t> descriptor(kSector, 0);
  std::memcpy(descriptor.data(), "MICROSOFT*XBOX*MEDIA", 20);
  Put32(&descriptor[20], root_sector);
  Put32(&descriptor[24], root_size);
  std::memcpy(&descriptor[kSector - 20], "MICROSOFT*XBOX*MEDIA", 20);
  return descriptor;
}

// The layout may be null. If it is given, it is cleared first, and after a failure it can be
// partly filled.
bool WriteImage(const std::filesystem::path& path, const Node& root, const Options& options,
                Layout* layout, std::string* error) {
  Layout local;
  Layout& out = layout != nullptr ? *layout : local;
  out = Layout{};

  // Tables first, breadth first, then every file's data, each on a sector of its own.
  std::vector<Table> tables;
  tables.push_back({&root, "", PlaceEntries(root)});
  // The loop appends to the vector it walks, hence the index; each folder's table is queued behind
  // those already found.
  for (std::size_t i = 0; i < tables.size(); ++i) {
    const std::string shown = tables[i].path.empty() ? "the root folder"
                                                     : fmt::format("folder \"{}\"", tables[i].path);
    std::vector<std::string_view> names;
    for (const Placed& p : tables[i].placed) names.push_back(p.node->name);
    // Sorting brings equal names together, so comparing neighbours finds every duplicate.
    std::sort(names.begin(), names.end());
    auto twice = std::adjacent_find(names.begin(), names.end());
    if (twice != names.end()) {
      *error = fmt::format("{} holds two entries named \"{}\"", shown, *twice);
      return false;
    }
    for (const Placed& p : tables[i].placed) {
      if (p.node->name.empty() || p.node->name.size() > 255) {
        *error = fmt::format("{} holds a name of {} bytes; a disc's names are 1 to 255 bytes", shown,
                             p.node->name.size());
        return false;
      }
      if (p.offset > kLastLinkedOffset) {
        *error = fmt::format("{} holds too many entries for one directory table: its {} entries "
                             "need {} bytes, and its 16-bit links reach only the first {}",
                             shown, tables[i].placed.size(), TableBytes(tables[i].placed),
                             kLastLinkedOffset + 4);
        return false;
      }
      if (!p.node->folder && p.node->DataSize() > 0xFFFFFFFFull) {
        *error = fmt::format("{} is larger than a disc's 32-bit file size", p.node->name);
        return false;
      }
      // An empty folder gets no table; its entry keeps sector 0 and size 0.
      if (p.node->folder && !p.node->children.empty()) {
        std::string child = tables[i].path.empty() ? p.node->name : tables[i].path + "/" + p.node->name;
        tables.push_back({p.node, child, PlaceEntries(*p.node)});
      }
    }
  }
  // All tables are known here and no file is open yet, so a refused image leaves nothing on disk.
  if (!WithinReaderLimits(tables, error)) return false;
  std::uint64_t sector = kDescriptorSector + 1;
  std::map<const Node*, std::uint64_t> table_sector;
  for (Table& table : tables) {
    table.bytes = TableBytes(table.placed);
    table.sector = sector;
    table_sector[table.folder] = sector;
    sector += table.bytes / kSector;
  }
  std::map<const Node*, std::uint64_t> file_sector;
  std::vector<std::pair<const Node*, std::string>> files;
  for (const Table& table : tables) {
    for (const Placed& p : table.placed) {
      if (p.node->folder) continue;
      file_sector[p.node] = sector;
      files.push_back({p.node, table.path.empty() ? p.node->name : table.path + "/" + p.node->name});
      // Measured to the file's last byte, without the filler after it, and with the base included.
      const std::uint64_t end = options.base + sector * kSector + p.node->DataSize();
      if (end > install::kMaxDiscBytes) {
        *error = fmt::format("{} would end at byte {}, past the {} bytes of a disc", files.back().second,
                             end, install::kMaxDiscBytes);
        return false;
      }
      // Rounded up to whole sectors, 2049 bytes to 2. An empty file takes one as well, so no two
      // files share a first sector.
      sector += std::max<std::uint64_t>((p.node->DataSize() + kSector - 1) / kSector, 1);
    }
  }
  if (sector > 0xFFFFFFFFull) {
    *error = "the image is too large for 32-bit sector numbers";
    return false;
  }

  // Written next to the target and renamed at the end, so the target's name leads to the old file
  // or the finished one, not to half an image.
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = fmt::format("{}: {}", temporary.string(), std::strerror(errno));
    return false;
  }
  const std::uint64_t base = options.base;
  out.image_size = base + sector * kSector;
  // Sets the full length at once. What isn't written afterwards reads as zeros, which supplies the
  // zero files and the filler behind each file's data.
  bool ok = ::ftruncate(fd, static_cast<off_t>(out.image_size)) == 0;
  if (!ok) *error = std::strerror(errno);

  // The layout's offsets are bytes in the output file, base included, whereas the sector numbers
  // stored in the image count from the base.
  out.descriptor = base + kDescriptorSector * kSector;
  out.root_sector = static_cast<std::uint32_t>(tables[0].sector);
  out.root_size = static_cast<std::uint32_t>(tables[0].bytes);
  std::vector<std::uint8_t> descriptor = VolumeDescriptor(out.root_sector, out.root_size);
  ok = ok && WriteAll(fd, descriptor.data(), descriptor.size(), out.descriptor, error);

  for (const Table& table : tables) {
    // Gaps before sector borders and the table's tail keep this 0xFF filler.
    std::vector<std::uint8_t> bytes(table.bytes, 0xFF);
    for (const Placed& p : table.placed) {
      std::vector<std::uint8_t> entry;
      std::uint32_t first = 0;
      std::uint32_t size = 0;
      if (p.node->folder) {
        if (!p.node->children.empty()) {
          first = static_cast<std::uint32_t>(table_sector[p.node]);
          size = static_cast<std::uint32_t>(
              std::find_if(tables.begin(), tables.end(),
                           [&](const Table& t) { return t.folder == p.node; })->bytes);
        }
      } else {
        first = static_cast<std::uint32_t>(file_sector[p.node]);
        size = static_cast<std::uint32_t>(p.node->DataSize());
      }
      AppendEntry(entry, p.left, p.right, first, size, p.node->folder ? 0x10 : 0x80, p.node->name);
      std::memcpy(&bytes[p.offset], entry.data(), entry.size());
    }
    out.table_offsets[table.path] = base + table.sector * kSector;
    ok = ok && WriteAll(fd, bytes.data(), bytes.size(), base + table.sector * kSector, error);
  }
  for (const auto& [node, name] : files) {
    std::uint64_t offset = base + file_sector[node] * kSector;
    out.file_offsets[name] = offset;
    // After a failure the remaining files are skipped, and control still reaches the clean-up
    // below.
    if (!ok) break;
    if (node->content == Node::Content::kBytes) {
      ok = WriteAll(fd, node->bytes.data(), node->bytes.size(), offset, error);
    } else if (node->content == Node::Content::kHostFile) {
      ok = CopyHostFile(fd, *node, offset, error);
    }  // kZeros: the hole is already there
  }
  // Closing can report a write error that was held back, so it counts as a failure too. An earlier
  // error keeps its text.
  if (::close(fd) != 0 && ok) {
    *error = std::strerror(errno);
    ok = false;
  }
  if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
    *error = fmt::format("{}: {}", path.string(), std::strerror(errno));
    ok = false;
  }
  // Also removes the temporary file when only the rename failed.
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

}  // namespace disc_writer
