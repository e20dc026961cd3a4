// Reads, writes and flushes through file handles.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "gpu/guard/guard.h"
#include "platform/file.h"
#include "runtime/kernel/files_support.h"
#include "runtime/kernel/import.h"
#include "runtime/kernel/imports_files.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/status.h"

namespace kernel {

std::atomic<uint64_t> FileBytesRead{0};

using files::HeldFile;
using files::SetIoStatus;

namespace {

// The bounce copy moves at most this much at a time, whatever the guest's length.
constexpr size_t kBounceChunk = 1 << 20;

// The calling thread's bounce buffer, for destinations the host refuses to write (pages the
// write guard protects); freed when the thread ends.
std::vector<uint8_t>& BounceBuffer() {
  thread_local std::vector<uint8_t> buffer;
  return buffer;
}

// The console's byte offset that writes at the end of the file (all ones); -2, any other
// negative value and no offset at all mean the current position.
constexpr int64_t kWriteToEnd = -1;

// Where a transfer starts.
struct Start {
  enum Kind { kOffset, kPosition, kEnd } kind = kPosition;
  uint64_t offset = 0;  // for kOffset
};

// A read's start: the byte offset when given and not negative, else the position (so -1 and
// -2 both mean the current position).
Start ReadStart(const uint8_t* offset) {
  if (offset == nullptr) return {};
  const int64_t value = static_cast<int64_t>(LoadBig64(offset));
  if (value < 0) return {};
  return {Start::kOffset, static_cast<uint64_t>(value)};
}

// A write's start: as a read's, except that -1 writes at the end of the file, and so does
// every write through a handle that may only append.
Start WriteStart(const FileObject& file, const uint8_t* offset) {
  if (file.append_only) return {Start::kEnd};
  if (offset != nullptr && static_cast<int64_t>(LoadBig64(offset)) == kWriteToEnd) {
    return {Start::kEnd};
  }
  return ReadStart(offset);
}

struct Transfer {
  bool failed = false;
  uint64_t done = 0;
};

// A positioned host read; a refused destination goes through the bounce buffer, whose copy
// into guest memory the write guard's fault handling sees. Interrupted reads are retried.
int64_t ReadOnce(int descriptor, uint8_t* destination, size_t missing, uint64_t at) {
  const int64_t got =
      platform::Read(descriptor, destination, missing, static_cast<int64_t>(at));
  if (got >= 0 || errno != EFAULT) return got;
  std::vector<uint8_t>& bounce = BounceBuffer();
  bounce.resize(std::min(missing, kBounceChunk));
  int64_t bounced;
  do {
    bounced = platform::Read(descriptor, bounce.data(), bounce.size(), static_cast<int64_t>(at));
  } while (bounced < 0 && errno == EINTR);
  if (bounced > 0) std::memcpy(destination, bounce.data(), static_cast<size_t>(bounced));
  return bounced;
}

Transfer ReadInto(FileObject& file, uint8_t* buffer, uint32_t length, uint64_t start) {
  Transfer transfer;
  while (transfer.done < length) {
    const size_t missing = length - transfer.done;
    const uint64_t at = start + transfer.done;
    const int64_t got = ReadOnce(file.host_descriptor, buffer + transfer.done, missing, at);
    if (got > 0) {
      transfer.done += static_cast<uint64_t>(got);
      continue;
    }
    if (got == 0) break;
    if (errno == EINTR) continue;
    std::fprintf(stderr, "[file] read of \"%s\" failed: %s (offset %llu, %u bytes)\n",
                 file.guest_path.c_str(), std::strerror(errno),
                 static_cast<unsigned long long>(at), static_cast<unsigned>(missing));
    transfer.failed = true;
    break;
  }
  return transfer;
}

// Writes the whole length, a short write continuing where it stopped.
Transfer WriteFrom(FileObject& file, const uint8_t* buffer, uint32_t length, uint64_t start) {
  Transfer transfer;
  while (transfer.done < length) {
    const int64_t put =
        platform::Write(file.host_descriptor, buffer + transfer.done, length - transfer.done,
                        static_cast<int64_t>(start + transfer.done));
    if (put > 0) {
      transfer.done += static_cast<uint64_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    transfer.failed = true;
    break;
  }
  return transfer;
}

// Runs a transfer at the byte offset, or under the object's lock at the position or at the
// file's end as it is then (so a transfer with an offset never waits on one without, and two
// writes to the end through one handle never land on the same bytes); the position then
// follows the bytes moved. A failed transfer leaves it.
template <typename Move>
Transfer Run(FileObject& file, Start where, Move move) {
  if (where.kind == Start::kOffset) {
    Transfer transfer = move(where.offset);
    if (!transfer.failed) file.position.store(where.offset + transfer.done);
    return transfer;
  }
  std::lock_guard hold(file.lock);
  uint64_t start = file.position.load();
  if (where.kind == Start::kEnd) {
    platform::FileStat status;
    if (platform::StatDescriptor(file.host_descriptor, &status) != 0) return Transfer{true, 0};
    start = status.size;
  }
  Transfer transfer = move(start);
  if (!transfer.failed) file.position.store(start + transfer.done);
  return transfer;
}

// The checks a transfer makes before it touches its file: the records and the buffer inside
// the guest space, then the handle of a file (not a folder).
uint32_t CheckTransfer(const HeldFile& file, uint8_t* io_status, const void* buffer,
                       uint32_t length, const uint8_t* offset) {
  if (!files::BufferFits(buffer, length) || !files::OptionalFits(offset, 8)) {
    return SetIoStatus(io_status, kStatusInvalidParameter, 0);
  }
  if (file.object == nullptr || file->is_directory) {
    return SetIoStatus(io_status, kStatusInvalidHandle, 0);
  }
  return kStatusSuccess;
}

uint32_t Completed(const FileObject& file, uint32_t event) {
  files::SetEventOf(event);
  return file.synchronous ? kStatusSuccess : kStatusPending;
}

}  // namespace

uint32_t NtReadFile(uint32_t handle, uint32_t event, uint32_t routine, uint32_t,
                    uint8_t* io_status, uint8_t* buffer, uint32_t length, const uint8_t* offset) {
  if (!files::OptionalFits(io_status, files::kIoStatusSize)) return kStatusInvalidParameter;
  HeldFile file(handle);
  if (uint32_t refused = CheckTransfer(file, io_status, buffer, length, offset)) return refused;
  files::CheckCompletionRoutine("NtReadFile", routine);

  if (length != 0) gpu::guard::BeforeHostWrite(buffer, length);
  const Transfer transfer = Run(*file.object, ReadStart(offset), [&](uint64_t start) {
    return ReadInto(*file.object, buffer, length, start);
  });
  if (transfer.failed) return SetIoStatus(io_status, kStatusUnsuccessful, 0);
  FileBytesRead.fetch_add(transfer.done, std::memory_order_relaxed);

  const bool end_of_file = transfer.done == 0 && length != 0;
  SetIoStatus(io_status, end_of_file ? kStatusEndOfFile : kStatusSuccess,
              static_cast<uint32_t>(transfer.done));
  const uint32_t status = Completed(*file.object, event);
  return end_of_file ? kStatusEndOfFile : status;
}

uint32_t NtWriteFile(uint32_t handle, uint32_t event, uint32_t routine, uint32_t,
                     uint8_t* io_status, const uint8_t* buffer, uint32_t length,
                     const uint8_t* offset) {
  if (!files::OptionalFits(io_status, files::kIoStatusSize)) return kStatusInvalidParameter;
  HeldFile file(handle);
  if (uint32_t refused = CheckTransfer(file, io_status, buffer, length, offset)) return refused;
  if (file->read_only) return SetIoStatus(io_status, kStatusAccessDenied, 0);
  files::CheckCompletionRoutine("NtWriteFile", routine);

  const Transfer transfer = Run(*file.object, WriteStart(*file.object, offset), [&](uint64_t start) {
    return WriteFrom(*file.object, buffer, length, start);
  });
  if (transfer.failed) return SetIoStatus(io_status, kStatusUnsuccessful, 0);
  SetIoStatus(io_status, kStatusSuccess, static_cast<uint32_t>(transfer.done));
  return Completed(*file.object, event);
}

uint32_t NtFlushBuffersFile(uint32_t handle, uint8_t* io_status) {
  if (!files::OptionalFits(io_status, files::kIoStatusSize)) return kStatusSuccess;
  if (IsKernelHandle(handle)) {
    HeldFile file(handle);
    if (file.object != nullptr && file->host_descriptor >= 0 && !file->read_only) {
      ::fsync(file->host_descriptor);
    }
  }
  SetIoStatus(io_status, 0, 0);
  return kStatusSuccess;
}

}  // namespace kernel

DFMNW_IMPORT(NtReadFile, kernel::NtReadFile)
DFMNW_IMPORT(NtWriteFile, kernel::NtWriteFile)
DFMNW_IMPORT(NtFlushBuffersFile, kernel::NtFlushBuffersFile)
