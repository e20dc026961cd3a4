#pragma once
// What the file imports share (runtime/kernel/imports_files.h): the held object, the IO
// status block, the range checks, the event, the refused completion routine and the values
// the information records derive from a host path's status.

#include <cstdint>
#include <filesystem>

#include "runtime/kernel/xdm.h"

namespace kernel::files {

// A FileObject retained for one import call.
struct HeldFile {
  explicit HeldFile(uint32_t handle) : object(RetainObjectAs<FileObject>(handle)) {}
  ~HeldFile() {
    if (object != nullptr) ReleaseObject(object);
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  FileObject* operator->() const { return object; }
  FileObject* object;
};

inline constexpr uint32_t kIoStatusSize = 8;

// A buffer of `length` bytes: null only when the length is 0, and inside the guest space.
bool BufferFits(const void* host, uint32_t length);
// An optional record: null, or `length` bytes inside the guest space.
bool OptionalFits(const void* host, uint32_t length);

// Writes {status, information} when the block is given; returns the status.
uint32_t SetIoStatus(uint8_t* io_status, uint32_t status, uint32_t information);

// Sets the event a transfer names when it is a live event; any other value is ignored.
void SetEventOf(uint32_t event);

// A completion routine above 1 is not supported: its line, then the failed assertion.
void CheckCompletionRoutine(const char* import_name, uint32_t routine);

// The information records' view of a host path's status: all 0 when it can't be read.
struct PathFacts {
  bool readable = false;
  bool is_folder = false;
  uint64_t size = 0;
  uint64_t allocation_size = 0;  // the size rounded up to 4096
  uint64_t console_time = 0;     // the last write, 100-ns units since 1601
  uint32_t attributes = 0;       // 0x10 folder or 0x80, with 0x01 on a read-only device
};
PathFacts ReadPathFacts(const std::filesystem::path& path, bool read_only);

// FILE_NETWORK_OPEN_INFORMATION, 56 bytes.
inline constexpr uint32_t kNetworkOpenSize = 56;
void StoreNetworkOpen(uint8_t* record, const PathFacts& facts);

}  // namespace kernel::files
