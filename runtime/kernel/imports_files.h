#pragma once
// The file imports: the game opens, reads, writes, flushes, queries and lists the files of its
// devices (runtime/kernel/device_paths.h) through FileObjects (runtime/kernel/xdm.h). Every
// transfer completes before its import returns; an asynchronous handle reports STATUS_PENDING
// with the work already done and its event already set.
//
// Each import holds a reference of its FileObject for the length of the call, so a close on
// another thread can't free the object (or its descriptor) under a running transfer. Every
// guest buffer and record is checked to lie inside the 4 GB guest space before it is touched.
//
// Adding a file import: its body here, its DFMNW_IMPORT line beside the others of its file
// (imports_files_open.cpp, _transfer.cpp, _query.cpp or _directory.cpp).

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/kernel/xdm.h"

namespace kernel {

// Bytes NtReadFile has placed in guest memory since start; only ever added to. The hang
// watchdog reads it as a sign of disk activity.
extern std::atomic<uint64_t> FileBytesRead;

// Create dispositions.
inline constexpr uint32_t kFileSupersede = 0;
inline constexpr uint32_t kFileOpen = 1;
inline constexpr uint32_t kFileCreate = 2;
inline constexpr uint32_t kFileOpenIf = 3;
inline constexpr uint32_t kFileOverwrite = 4;
inline constexpr uint32_t kFileOverwriteIf = 5;

// Create options honoured.
inline constexpr uint32_t kFileDirectoryFile = 0x1;
inline constexpr uint32_t kFileSynchronousIoAlert = 0x10;
inline constexpr uint32_t kFileSynchronousIoNonalert = 0x20;
inline constexpr uint32_t kFileNonDirectoryFile = 0x40;

// Information values of an open.
inline constexpr uint32_t kFileSuperseded = 0;
inline constexpr uint32_t kFileOpened = 1;
inline constexpr uint32_t kFileCreated = 2;
inline constexpr uint32_t kFileOverwritten = 3;
inline constexpr uint32_t kFileExists = 4;
inline constexpr uint32_t kFileDoesNotExist = 5;

// Makes a FileObject in the runtime heap with one reference (null when the heap is full).
FileObject* NewFileObject(std::filesystem::path host_path, std::string guest_path, bool read_only,
                          bool synchronous);

// The Length bytes at an ANSI_STRING's Buffer, as they are; empty for a null record or buffer.
std::string ReadAnsiString(const uint8_t* ansi_string);

// Whether an OBJECT_ATTRIBUTES record, its ANSI_STRING and that string's text all lie inside
// the guest space (a null record passes; the caller refuses it where it must).
bool AttributesFit(const uint8_t* attributes);

// The guest path an OBJECT_ATTRIBUTES record names: the object name, after the root
// directory's guest path and a backslash when RootDirectory is a file handle; none for
// RootDirectory 0xFFFFFFFF or a root that is no live FileObject.
std::optional<std::string> GuestPathFromAttributes(const uint8_t* attributes);

// Whether `name` matches a pattern of '?' (any one byte), '*' (any run of bytes) and bytes
// compared ignoring ASCII letter case.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// The open both open imports share; `io_status` is optional.
uint32_t OpenFile(uint8_t* handle_out, uint32_t desired_access, const uint8_t* attributes,
                  uint8_t* io_status, uint32_t disposition, uint32_t options);

// The bodies of the imports of these names.
uint32_t NtCreateFile(uint8_t* handle_out, uint32_t desired_access, const uint8_t* attributes,
                      uint8_t* io_status, const uint8_t* allocation_size, uint32_t file_attributes,
                      uint32_t share_access, uint32_t disposition, uint32_t options);
uint32_t NtOpenFile(uint8_t* handle_out, uint32_t desired_access, const uint8_t* attributes,
                    uint8_t* io_status, uint32_t share_access, uint32_t options);
uint32_t NtReadFile(uint32_t handle, uint32_t event, uint32_t routine, uint32_t context,
                    uint8_t* io_status, uint8_t* buffer, uint32_t length, const uint8_t* offset);
uint32_t NtWriteFile(uint32_t handle, uint32_t event, uint32_t routine, uint32_t context,
                     uint8_t* io_status, const uint8_t* buffer, uint32_t length,
                     const uint8_t* offset);
uint32_t NtFlushBuffersFile(uint32_t handle, uint8_t* io_status);
uint32_t NtQueryInformationFile(uint32_t handle, uint8_t* io_status, uint8_t* buffer,
                                uint32_t length, uint32_t info_class);
uint32_t NtSetInformationFile(uint32_t handle, uint8_t* io_status, const uint8_t* buffer,
                              uint32_t length, uint32_t info_class);
uint32_t NtQueryFullAttributesFile(const uint8_t* attributes, uint8_t* buffer);
uint32_t NtQueryVolumeInformationFile(uint32_t handle, uint8_t* io_status, uint8_t* buffer,
                                      uint32_t length, uint32_t info_class);
uint32_t NtQueryDirectoryFile(uint32_t handle, uint32_t event, uint32_t routine, uint32_t context,
                              uint8_t* io_status, uint8_t* buffer, uint32_t length,
                              const uint8_t* pattern, uint32_t restart_scan);

}  // namespace kernel
