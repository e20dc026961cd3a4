// The file objects and the two open imports.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>

#include "platform/file.h"
#include "runtime/kernel/device_paths.h"
#include "runtime/kernel/files_support.h"
#include "runtime/kernel/import.h"
#include "runtime/kernel/imports_files.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/status.h"

// A folder is opened without a host descriptor and a failed host open leaves a negative one, so
// only a real descriptor is closed.
FileObject::~FileObject() {
  if (host_descriptor >= 0) ::close(host_descriptor);
}

namespace kernel {

using files::HeldFile;
using files::SetIoStatus;

namespace {

// The root handle is read at offset 0 and the guest address of the name record at offset 4; the
// last four bytes must fit but are not read.
constexpr uint32_t kAttributesSize = 12;
// A 16-bit byte count at offset 0 and the text's guest address at offset 4, both big-endian.
constexpr uint32_t kAnsiStringSize = 8;

// Treated like a root of 0: the object name stands alone as the whole guest path.
constexpr uint32_t kRootNone = 0xFFFFFFFD;

// How often an open that found no file tries again when another open creates it meanwhile
// (a file that keeps coming and going between the two is refused in the end).
constexpr int kCreateAttempts = 8;

constexpr uint32_t kGenericWrite = 0x40000000;
constexpr uint32_t kFileWriteData = 0x2;
constexpr uint32_t kFileAppendData = 0x4;

// Any one of the three bits is enough, so append access alone (0x4) also gets a descriptor open
// for writing and is refused on a read-only device.
bool AsksForWriting(uint32_t desired_access) {
  return (desired_access & (kGenericWrite | kFileWriteData | kFileAppendData)) != 0;
}

// Append access without write access: such a handle only ever adds to the end.
bool AppendsOnly(uint32_t desired_access) {
  // An access of 0x4 gives true; 0x6 gives false, because the write bit lets the handle write
  // anywhere.
  return (desired_access & kFileAppendData) != 0 &&
         (desired_access & (kGenericWrite | kFileWriteData)) == 0;
}

// The other three dispositions keep the contents of a file that is already there.
bool Truncates(uint32_t disposition) {
  return disposition == kFileSupersede || disposition == kFileOverwrite ||
         disposition == kFileOverwriteIf;
}

uint32_t Refuse(const std::string& guest_path, uint8_t* io_status, uint32_t status,
                uint32_t information) {
  std::fprintf(stderr, "[file] open \"%s\" failed: %08X\n", guest_path.c_str(), status);
  return SetIoStatus(io_status, status, information);
}

// The refusals of an open, in their order; success when none applies.
struct Refusal {
  uint32_t status;
  uint32_t information;
};
Refusal CheckOpen(bool exists, bool is_folder, bool read_only, uint32_t disposition,
                  uint32_t options, bool writing) {
  // The other dispositions let a missing file or folder through, to be created later by OpenFile.
  if (!exists && (disposition == kFileOpen || disposition == kFileOverwrite)) {
    return {kStatusObjectNameNotFound, kFileDoesNotExist};
  }
  if (exists && disposition == kFileCreate) return {kStatusObjectNameCollision, kFileExists};
  if (exists && is_folder && (options & kFileNonDirectoryFile) != 0) {
    return {kStatusFileIsADirectory, 0};
  }
  if (exists && !is_folder && (options & kFileDirectoryFile) != 0) {
    return {kStatusNotADirectory, 0};
  }
  // The installed game is never changed: nothing is made there, nothing opened for writing,
  // and no existing file is truncated whatever the access.
  if (read_only && (!exists || writing || (!is_folder && Truncates(disposition)))) {
    // On a read-only device kFileOpenIf succeeds for an existing file opened for reading, but ends
    // here when the file is missing. A read-only access with kFileOverwrite ends here too, since
    // truncating changes the file without any write bit.
    return {kStatusAccessDenied, 0};
  }
  return {kStatusSuccess, 0};
}

// The host open of a file: Linux's flags for the disposition, and the information it gives.
// Every file of a read-only device is opened for reading only.
struct HostOpen {
  int flags;
  uint32_t information;
};
// Relies on CheckOpen having passed with the same arguments; it repeats none of those refusals.
HostOpen HostOpenFor(bool exists, bool read_only, uint32_t disposition, bool writing) {
  // Only existing files opened without writing pass the refusals there.
  if (read_only) return {O_RDONLY | O_CLOEXEC, kFileOpened};
  const int access = writing ? O_RDWR : O_RDONLY;
  // O_EXCL makes the host open fail with EEXIST when the file appeared after StatPath looked.
  // OpenFile needs that failure to notice the race; without it another open's file would be
  // reported as created here.
  if (!exists) return {O_CREAT | O_EXCL | access | O_CLOEXEC, kFileCreated};
  if (Truncates(disposition)) {
    // The descriptor is opened for writing even when the caller asked only to read, because POSIX
    // leaves O_TRUNC with O_RDONLY undefined.
    return {O_RDWR | O_TRUNC | O_CLOEXEC,
            disposition == kFileSupersede ? kFileSuperseded : kFileOverwritten};
  }
  return {access | O_CLOEXEC, kFileOpened};
}

}  // namespace

// The object isn't open yet: OpenFile afterwards either marks it as a folder or gives it a
// descriptor.
FileObject* NewFileObject(std::filesystem::path host_path, std::string guest_path, bool read_only,
                          bool synchronous) {
  return NewObject<FileObject>(std::move(host_path), std::move(guest_path), read_only, synchronous);
}

// Checks no ranges itself, so callers must first prove that the record and its text lie in the
// guest space, as AttributesFit does. The length decides where the text ends, not a zero byte.
std::string ReadAnsiString(const uint8_t* ansi_string) {
  if (ansi_string == nullptr) return {};
  const uint16_t length = LoadBig16(ansi_string);
  const uint32_t buffer = LoadBig32(ansi_string + 4);
  if (buffer == 0) return {};
  return std::string(reinterpret_cast<const char*>(HostAddress(buffer)), length);
}

// Follows the pointers one step at a time, and each range is proven before anything is read from
// it: the record, then the string it points to, then that string's text. The root handle is left
// to GuestPathFromAttributes.
bool AttributesFit(const uint8_t* attributes) {
  if (attributes == nullptr) return true;
  if (!HostRangeFits(attributes, kAttributesSize)) return false;
  const uint32_t name = LoadBig32(attributes + 4);
  if (name == 0) return true;
  if (!IsGuestRange(name, kAnsiStringSize)) return false;
  const uint8_t* ansi_string = HostAddress(name);
  const uint32_t buffer = LoadBig32(ansi_string + 4);
  return buffer == 0 || IsGuestRange(buffer, LoadBig16(ansi_string));
}

// The record must be non-null and have passed AttributesFit; both callers see to that first.
std::optional<std::string> GuestPathFromAttributes(const uint8_t* attributes) {
  const uint32_t root = LoadBig32(attributes);
  const uint32_t name = LoadBig32(attributes + 4);
  std::string object_name = ReadAnsiString(name == 0 ? nullptr : HostAddress(name));
  if (root == 0 || root == kRootNone) return object_name;
  if (root == GUEST_INVALID_HANDLE_VALUE || !IsKernelHandle(root)) return std::nullopt;
  // The held reference keeps the root's guest_path alive while it is copied, even if another
  // thread closes the handle.
  HeldFile folder(root);
  if (folder.object == nullptr) return std::nullopt;
  // A root opened as "game:\maps" with the name "a.bin" gives "game:\maps\a.bin".
  return folder->guest_path + "\\" + object_name;
}

// Checks the arguments, resolves the guest path, then loops over stat, refusal, object and host
// open. The handle is stored only once all of that has worked.
uint32_t OpenFile(uint8_t* handle_out, uint32_t desired_access, const uint8_t* attributes,
                  uint8_t* io_status, uint32_t disposition, uint32_t options) {
  if (handle_out == nullptr || attributes == nullptr) return kStatusInvalidParameter;
  // Tested before any refusal is written through io_status, so a block outside the guest space is
  // never touched.
  if (!files::OptionalFits(io_status, files::kIoStatusSize)) return kStatusInvalidParameter;
  if (!HostRangeFits(handle_out, 4) || !AttributesFit(attributes)) {
    return SetIoStatus(io_status, kStatusInvalidParameter, 0);
  }
  // From here on a failed open leaves an invalid handle in the caller's slot, not whatever value
  // was there before.
  StoreBig32(handle_out, GUEST_INVALID_HANDLE_VALUE);

  std::optional<std::string> guest_path = GuestPathFromAttributes(attributes);
  if (!guest_path) return SetIoStatus(io_status, kStatusInvalidHandle, 0);

  const bool must_exist = disposition == kFileOpen || disposition == kFileOverwrite;
  std::optional<ResolvedPath> resolved =
      ResolveGuestPath(guest_path->data(), guest_path->size(), must_exist);
  if (!resolved) {
    std::fprintf(stderr, "[file] open \"%s\": not found\n", guest_path->c_str());
    return SetIoStatus(io_status, kStatusObjectNameNotFound, kFileDoesNotExist);
  }

  const bool writing = AsksForWriting(desired_access);
  const bool synchronous =
      (options & (kFileSynchronousIoAlert | kFileSynchronousIoNonalert)) != 0;
  FileObject* file = nullptr;
  uint32_t information = 0;
  // A file that wasn't there is created exclusively; when another open made it first, the open
  // starts again from the path's status and takes the road of an existing file.
  for (int attempt = 0;; ++attempt) {
    platform::FileStat status;
    // Taken anew on each attempt, since a lost race means the earlier answer is out of date. Any
    // failure of the stat counts as a missing path.
    const bool exists = platform::StatPath(resolved->host_path, &status) == 0;
    const bool is_folder = exists && status.is_folder;
    const Refusal refusal =
        CheckOpen(exists, is_folder, resolved->read_only, disposition, options, writing);
    if (refusal.status != kStatusSuccess) {
      return Refuse(*guest_path, io_status, refusal.status, refusal.information);
    }

    // Made before the host open, so a full heap is found out before a file is created or
    // truncated.
    file = NewFileObject(resolved->host_path, *guest_path, resolved->read_only, synchronous);
    if (file == nullptr) return SetIoStatus(io_status, kStatusNoMemory, 0);

    // An existing folder comes here even without kFileDirectoryFile. With that option CheckOpen
    // has already refused an existing plain file, so what is left is a folder or a missing path,
    // and the missing one is made along with its parents.
    if (is_folder || (options & kFileDirectoryFile) != 0) {
      if (!exists) {
        std::error_code ignored;
        std::filesystem::create_directories(resolved->host_path, ignored);
        information = kFileCreated;
      } else {
        information = kFileOpened;
      }
      file->is_directory = true;
      break;
    }
    const HostOpen open = HostOpenFor(exists, resolved->read_only, disposition, writing);
    // The mode matters only when the flags carry O_CREAT.
    file->host_descriptor = platform::Open(resolved->host_path, open.flags, 0644);
    if (file->host_descriptor >= 0) {
      information = open.information;
      file->append_only = AppendsOnly(desired_access);
      break;
    }
    // errno is read before DiscardObject, which can run calls that overwrite it.
    const bool lost_the_race = !exists && errno == EEXIST;
    // No handle has been given out yet, so the guest cannot be using this object.
    DiscardObject(file);
    // Only a lost race is tried again; other host errors are refused at once. Attempts count from
    // 0, so the eighth lost race (attempt 7) is the last.
    if (!lost_the_race || attempt == kCreateAttempts - 1) {
      return Refuse(*guest_path, io_status, kStatusAccessDenied, 0);
    }
  }

  // The reference from NewFileObject is not released here; it stays with the handle the guest now
  // owns.
  StoreBig32(handle_out, ObjectToHandle(file));
  std::fprintf(stderr, "[file] open \"%s\" -> %s%s\n", guest_path->c_str(),
               resolved->host_path.c_str(), information == kFileCreated ? " (created)" : "");
  return SetIoStatus(io_status, kStatusSuccess, information);
}

// Allocation size, file attributes and share access are ignored, so two opens never conflict over
// sharing.
uint32_t NtCreateFile(uint8_t* handle_out, uint32_t desired_access, const uint8_t* attributes,
                      uint8_t* io_status, const uint8_t*, uint32_t, uint32_t,
                      uint32_t disposition, uint32_t options) {
  return OpenFile(handle_out, desired_access, attributes, io_status, disposition, options);
}

// With kFileOpen fixed as the disposition, this import never creates or truncates anything.
uint32_t NtOpenFile(uint8_t* handle_out, uint32_t desired_access, const uint8_t* attributes,
                    uint8_t* io_status, uint32_t, uint32_t options) {
  return OpenFile(handle_out, desired_access, attributes, io_status, kFileOpen, options);
}

}  // namespace kernel

DFMNW_IMPORT(NtCreateFile, kernel::NtCreateFile)
DFMNW_IMPORT(NtOpenFile, kernel::NtOpenFile)
