// File information, the file's position and length, attributes by path, and the volume.

#include <cassert>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/file.h"
#include "runtime/kernel/device_paths.h"
#include "runtime/kernel/files_support.h"
#include "runtime/kernel/import.h"
#include "runtime/kernel/imports_files.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/status.h"

namespace kernel {

using files::HeldFile;
using files::SetIoStatus;

namespace {

// A stable number per host path.
uint64_t Fnv1a64(const std::string& text) {
  // 64-bit FNV-1a: each byte is mixed in before the multiplication, which wraps modulo 2^64. An
  // empty text gives this starting value.
  uint64_t hash = 0xCBF29CE484222325ull;
  // Read as unsigned because a byte such as 0xE9 in a signed char would be sign-extended and flip
  // the upper 56 bits of the hash as well.
  for (unsigned char byte : text) {
    hash ^= byte;
    hash *= 0x100000001B3ull;
  }
  return hash;
}

void NoteUnsupportedClass(const char* import_name, uint32_t info_class) {
  std::fprintf(stderr, "[file] %s: info class %u not supported yet\n", import_name, info_class);
  // Flushed because the assertion that follows can end the process.
  std::fflush(stderr);
}

// The line, then the failed assertion of that import's text.
#define DFMNW_UNSUPPORTED_CLASS(IMPORT, INFO_CLASS, ASSERTION) \
  do {                                                        \
    NoteUnsupportedClass(#IMPORT, INFO_CLASS);                \
    assert(false && ASSERTION);                               \
    __builtin_unreachable();                                  \
  } while (0)

// A class of a table: its minimum length and its Information.
struct ClassAnswer {
  // A shorter buffer is answered with kStatusInfoLengthMismatch.
  uint32_t minimum;
  // Reported whatever the caller's length, so it can exceed the minimum: class 5 accepts 22 bytes
  // and reports 24.
  uint32_t information;
};

// The handle of a file or folder, then the IO status block and the buffer inside the guest
// space; a refused buffer is told in the IO status, and nothing else is written.
uint32_t CheckQuery(const HeldFile& file, uint8_t* io_status, const void* buffer,
                    uint32_t length) {
  // A bad handle is told only by the return value; the IO status block stays as it was.
  if (file.object == nullptr) return kStatusInvalidHandle;
  if (!files::OptionalFits(io_status, files::kIoStatusSize)) return kStatusInvalidParameter;
  if (!files::BufferFits(buffer, length)) return SetIoStatus(io_status, kStatusInvalidParameter, 0);
  // Callers test the result as a truth value, which works because success is zero.
  return kStatusSuccess;
}

}  // namespace

// Works in two passes over the class: the first switch sets the sizes and turns away unknown
// classes, the second fills the buffer once the length is known to suffice. A new class needs a
// case in both.
uint32_t NtQueryInformationFile(uint32_t handle, uint8_t* io_status, uint8_t* buffer,
                                uint32_t length, uint32_t info_class) {
  HeldFile file(handle);
  if (uint32_t refused = CheckQuery(file, io_status, buffer, length)) return refused;
  ClassAnswer answer;
  switch (info_class) {
    case 5: answer = {22, 24}; break;
    case 6: answer = {8, 8}; break;
    case 14: answer = {8, 8}; break;
    case 16: case 17: answer = {4, 4}; break;
    case 34: answer = {files::kNetworkOpenSize, files::kNetworkOpenSize}; break;
    default:
      DFMNW_UNSUPPORTED_CLASS(NtQueryInformationFile, info_class,
                              "unsupported NtQueryInformationFile class");
  }
  // Returned without writing the IO status block or the buffer.
  if (length < answer.minimum) return kStatusInfoLengthMismatch;

  switch (info_class) {
    case 5: {
      const files::PathFacts facts = files::ReadPathFacts(file->host_path, file->read_only);
      // Built on the stack and zeroed, so the bytes no field fills (20, 22 and 23) reach the guest
      // as zero and a short buffer is never overrun.
      uint8_t record[24] = {};
      StoreBig64(record, facts.allocation_size);
      StoreBig64(record + 8, facts.size);
      StoreBig32(record + 16, 1);
      record[21] = file->is_directory ? 1 : 0;
      // With a length of 22 the copy ends just after the folder flag at offset 21, which is why 22
      // is the smallest length accepted.
      std::memcpy(buffer, record, length < 24 ? length : 24);
      break;
    }
    // Derived from the path alone, so every handle on the same host path gets the same number, and
    // no host call is needed.
    case 6: StoreBig64(buffer, Fnv1a64(file->host_path.string())); break;
    case 14: StoreBig64(buffer, file->position.load()); break;
    case 16: case 17: StoreBig32(buffer, 0); break;
    case 34:
      // The same record NtQueryFullAttributesFile writes, here for an open handle instead of a
      // path.
      files::StoreNetworkOpen(buffer, files::ReadPathFacts(file->host_path, file->read_only));
      break;
  }
  return SetIoStatus(io_status, kStatusSuccess, answer.information);
}

uint32_t NtSetInformationFile(uint32_t handle, uint8_t* io_status, const uint8_t* buffer,
                              uint32_t length, uint32_t info_class) {
  HeldFile file(handle);
  if (uint32_t refused = CheckQuery(file, io_status, buffer, length)) return refused;
  ClassAnswer answer;
  switch (info_class) {
    case 13: answer = {1, 0}; break;
    // Class 19 passes the length check but has no case in the second switch, so it succeeds and
    // changes nothing.
    case 14: case 19: case 20: answer = {8, 8}; break;
    default:
      DFMNW_UNSUPPORTED_CLASS(NtSetInformationFile, info_class,
                              "unsupported NtSetInformationFile class");
  }
  if (length < answer.minimum) return kStatusInfoLengthMismatch;

  uint32_t status = kStatusSuccess;
  switch (info_class) {
    case 13:
      // One byte is read, which is why the minimum is 1; any nonzero value counts as a request.
      if (buffer[0] != 0) {
        std::fprintf(stderr, "[file] delete-on-close requested for \"%s\" (ignored)\n",
                     file->guest_path.c_str());
      }
      break;
    case 14:
      // Taken as given, without comparing it with the file's length. Class 14 of
      // NtQueryInformationFile reads the same field back.
      file->position.store(LoadBig64(buffer));
      break;
    case 20:
      // Folders have no descriptor, and files of a read-only device are open for reading only, so
      // both are refused before the host is asked.
      if (file->read_only || file->host_descriptor < 0) {
        status = kStatusAccessDenied;
      } else if (platform::SetFileInformation(file->host_descriptor, LoadBig64(buffer)) != 0) {
        status = kStatusUnsuccessful;
      }
      break;
  }
  return SetIoStatus(io_status, status, answer.information);
}

uint32_t NtQueryFullAttributesFile(const uint8_t* attributes, uint8_t* buffer) {
  // The console leaves null records open; nothing is written for them.
  if (attributes == nullptr || buffer == nullptr) return kStatusInvalidParameter;
  // AttributesFit accepts a null record, so the null test above has to come first.
  if (!AttributesFit(attributes) || !HostRangeFits(buffer, files::kNetworkOpenSize)) {
    return kStatusInvalidParameter;
  }
  std::optional<std::string> guest_path = GuestPathFromAttributes(attributes);
  if (!guest_path) return kStatusInvalidHandle;
  std::optional<ResolvedPath> resolved =
      ResolveGuestPath(guest_path->data(), guest_path->size(), true);
  if (!resolved) return kStatusNoSuchFile;
  const files::PathFacts facts = files::ReadPathFacts(resolved->host_path, resolved->read_only);
  // A path can resolve and still not be readable. The buffer is written only after this last
  // check, so no failure leaves a partial record.
  if (!facts.readable) return kStatusNoSuchFile;
  files::StoreNetworkOpen(buffer, facts);
  return kStatusSuccess;
}

uint32_t NtQueryVolumeInformationFile(uint32_t handle, uint8_t* io_status, uint8_t* buffer,
                                      uint32_t length, uint32_t info_class) {
  HeldFile file(handle);
  if (uint32_t refused = CheckQuery(file, io_status, buffer, length)) return refused;
  // Cleared before the class is looked at, so bytes no case stores read as zero, and a buffer too
  // short for its class comes back cleared too. The length test keeps memset from being handed a
  // null pointer for an empty buffer.
  if (length != 0) std::memset(buffer, 0, length);
  ClassAnswer answer;
  switch (info_class) {
    // No case below fills this class, so its answer is the zeroed buffer with an Information of
    // 17.
    case 1: answer = {24, 17}; break;
    case 3: answer = {24, 24}; break;
    case 5: answer = {12, 16}; break;
    default:
      DFMNW_UNSUPPORTED_CLASS(NtQueryVolumeInformationFile, info_class,
                              "unsupported NtQueryVolumeInformationFile class");
  }
  if (length < answer.minimum) return kStatusInfoLengthMismatch;

  uint32_t status = kStatusSuccess;
  switch (info_class) {
    case 3:
      // 16 KB allocation units: 4 GB in all, 3.5 GB free.
      StoreBig64(buffer, 0x40000);
      // The unit counts depend on the two values stored next: 32 sectors of 512 bytes make 16,384
      // bytes, and 0x38000 (229,376) such units make 3.5 GB. Changing either value changes both
      // sizes.
      StoreBig64(buffer + 8, 0x38000);
      StoreBig32(buffer + 16, 32);
      StoreBig32(buffer + 20, 512);
      break;
    case 5:
      StoreBig32(buffer, 0);
      StoreBig32(buffer + 4, 255);
      // The byte length of the name that follows, stored even when the name itself doesn't fit.
      StoreBig32(buffer + 8, 4);
      // The fixed fields end at 12 and the name needs 4 more. A length of 12 to 15 passes the
      // minimum but gets only the fixed part, with kStatusBufferOverflow and an Information of 12.
      if (length >= 16) {
        // Four bytes without a terminating zero; the length field tells where the name ends.
        std::memcpy(buffer + 12, "FATX", 4);
      } else {
        status = kStatusBufferOverflow;
        answer.information = 12;
      }
      break;
  }
  return SetIoStatus(io_status, status, answer.information);
}

}  // namespace kernel

DFMNW_IMPORT(NtQueryInformationFile, kernel::NtQueryInformationFile)
DFMNW_IMPORT(NtSetInformationFile, kernel::NtSetInformationFile)
DFMNW_IMPORT(NtQueryFullAttributesFile, kernel::NtQueryFullAttributesFile)
DFMNW_IMPORT(NtQueryVolumeInformationFile, kernel::NtQueryVolumeInformationFile)
