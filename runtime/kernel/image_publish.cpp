// The published header copy and module record, and the two imports that hand them to the
// game: XexGetModuleHandle and RtlImageXexHeaderField.

#include "runtime/kernel/image_publish.h"

#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "runtime/kernel/guest_memory.h"
#include "runtime/kernel/import.h"
#include "runtime/kernel/memory.h"

namespace kernel {
namespace {

// Both addresses stay 0 until PublishModule stores them. The release stores pair with the acquire
// loads below, so a thread that reads a nonzero address also sees the words written before it.
std::atomic<uint32_t> g_module_record{0};
std::atomic<uint32_t> g_header_copy{0};

void Store(uint32_t address, uint32_t value) { StoreBig32(HostAddress(address), value); }

}  // namespace

uint32_t ModuleRecordAddress() { return g_module_record.load(std::memory_order_acquire); }
uint32_t HeaderCopyAddress() { return g_header_copy.load(std::memory_order_acquire); }

// A null name means the executable itself, and the name comparison ignores case.
uint32_t XexGetModuleHandle(const char* name, Required<uint8_t> handle_out) {
  if (name == nullptr || strcasecmp(name, "default.xex") == 0) {
    StoreBig32(handle_out.get(), ModuleRecordAddress());
    return 0;
  }
  std::fprintf(stderr, "[module] XexGetModuleHandle(\"%s\"): no such module\n", name);
  // Clears the output so that a caller ignoring the status gets 0 and not a stale handle.
  StoreBig32(handle_out.get(), 0);
  return 0xC0000225;
}

uint32_t RtlImageXexHeaderField(GuestAddress header, uint32_t key) {
  // The pair count is at 0x14 and the 8-byte key/value pairs start at 0x18. The first match wins,
  // and an absent key gives 0, the same as a stored value of 0.
  uint32_t count = LoadBig32(HostAddress(header.value + 0x14));
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t pair = header.value + 0x18 + 8 * i;
    if (LoadBig32(HostAddress(pair)) != key) continue;
    uint32_t value = LoadBig32(HostAddress(pair + 4));
    uint32_t low = key & 0xFF;
    // Other low bytes mark the word as an offset from the header's start: header 0x1000 with word
    // 0x200 gives 0x1200.
    return low == 0x00 || low == 0x01 ? value : header.value + value;
  }
  return 0;
}

}  // namespace kernel

DFMNW_IMPORT(XexGetModuleHandle, kernel::XexGetModuleHandle)
DFMNW_IMPORT(RtlImageXexHeaderField, kernel::RtlImageXexHeaderField)

namespace app {

void PublishModule(const uint8_t* file, size_t file_size, uint32_t image_base,
                   uint32_t image_size, uint32_t entry_point) {
  // The size word occupies bytes 8 to 11, hence the 12-byte minimum.
  uint32_t header_size = file_size >= 12 ? kernel::LoadBig32(file + 8) : 0;
  size_t copied = header_size < file_size ? header_size : file_size;
  // The block has the declared size even when fewer bytes are copied; a size of 0 still gets a
  // 16-byte block.
  uint32_t header = kernel::ArenaAllocate(header_size == 0 ? 16 : header_size, 16);
  std::memcpy(kernel::HostAddress(header), file, copied);

  uint32_t record = kernel::ArenaAllocate(kernel::kModuleRecordSize, 16);
  // Three empty list heads, each pointing at itself.
  for (uint32_t head = 0; head < 0x18; head += 8) {
    // Both words of a head hold its own address, the form of an empty doubly linked list; the
    // heads sit at offsets 0, 8 and 16.
    kernel::Store(record + head, record + head);
    kernel::Store(record + head + 4, record + head);
  }
  kernel::Store(record + kernel::kModuleImageBase, image_base);
  kernel::Store(record + kernel::kModuleImageSize, image_size);
  kernel::Store(record + kernel::kModuleImageSize2, image_size);
  kernel::Store(record + kernel::kModuleEntryPoint, entry_point);
  kernel::Store(record + kernel::kModuleHeaderCopy, header);
  // Stored only after the header and record are filled, since readers may use an address once it
  // is nonzero.
  kernel::g_header_copy.store(header, std::memory_order_release);
  kernel::g_module_record.store(record, std::memory_order_release);
}

}  // namespace app
