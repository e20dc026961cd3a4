#pragma once
// What the console's loader leaves in guest memory for the game: a copy of default.xex's
// header and the module record of the executable, whose guest address is its module handle.

#include <cstddef>
#include <cstdint>

namespace kernel {

// Byte offsets of the guest module record's fields (big-endian words).
inline constexpr uint32_t kModuleRecordSize = 100;
inline constexpr uint32_t kModuleImageBase = 0x1C;
inline constexpr uint32_t kModuleImageSize = 0x20;
inline constexpr uint32_t kModuleImageSize2 = 0x38;
inline constexpr uint32_t kModuleEntryPoint = 0x3C;
inline constexpr uint32_t kModuleHeaderCopy = 0x58;

// Guest addresses of the published records; 0 before PublishModule.
uint32_t ModuleRecordAddress();
uint32_t HeaderCopyAddress();

}  // namespace kernel

namespace app {

// Copies the header (the first N bytes of the file, N the big-endian word at offset 0x08)
// into the guest arena and writes the module record. A file too short for its header
// copies what it has.
void PublishModule(const uint8_t* file, size_t file_size, uint32_t image_base,
                   uint32_t image_size, uint32_t entry_point);

}  // namespace app
