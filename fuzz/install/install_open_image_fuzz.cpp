// Opening a disc image under libFuzzer. The input becomes an image in memory: its first byte
// picks the partition position, whether an incomplete image is kept and whether the bytes
// are the whole file (to reach the identification of other files); bytes 1-4 lengthen the
// file (a hole, up to 16 MiB). Otherwise the rest follows the magic text of a volume
// descriptor, so the root fields and the directory tables come from the input. The target
// asks only that a result comes back; every listed file must lie inside the disc limit and
// have a name that stays inside a destination.
#include <sys/mman.h>
#include <unistd.h>

#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "runtime/install/disc_fs.h"
#include "runtime/install/open_source.h"

namespace {

bool SafeName(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.back() == '/') return false;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = name.find('/', start);
    std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    for (unsigned char c : part) {
      if (c < 0x20 || c == '\\' || c == 0x7F) return false;
    }
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::uint8_t flags = data[0];
  const std::uint64_t base = install::kPartitionBases[flags % 5];
  const bool keep = (flags & 8) != 0;
  const bool whole = (flags & 16) != 0;
  std::uint32_t extra = 0;
  std::memcpy(&extra, data + 1, 4);
  extra &= 0xFFFFFF;
  data += 5;
  size -= 5;

  int fd = ::memfd_create("image", MFD_CLOEXEC);
  if (fd < 0) return 0;
  std::uint64_t at = whole ? 0 : base + install::kVolumeDescriptorOffset;
  std::uint64_t end = at + (whole ? 0 : 20) + size + extra;
  if (::ftruncate(fd, static_cast<off_t>(end)) == 0) {
    if (!whole) (void)::pwrite(fd, "MICROSOFT*XBOX*MEDIA", 20, static_cast<off_t>(at));
    (void)::pwrite(fd, data, size, static_cast<off_t>(at + (whole ? 0 : 20)));
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    install::Result result;
    std::unique_ptr<install::DiscSource> source;
    install::OpenSource(&result, path, &source, keep);
    assert(static_cast<std::uint32_t>(result.kind) < 16);
    assert(!source || result.ok() || (keep && source->incomplete));
    if (source) {
      for (const install::SourceFile& file : source->files) {
        assert(SafeName(file.name));
        assert(file.offset + file.size <= install::kMaxDiscBytes);
      }
    }
  }
  ::close(fd);
  return 0;
}
