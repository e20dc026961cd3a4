#pragma once
// The kernel's data imports: blocks of guest memory whose contents the game reads by name.

#include <cstdint>
#include <string_view>

namespace kernel {

// Size of each data import's block.
inline constexpr uint32_t kDataImportBlockSize = 4096;

// Fills the block of the data import `name` (the export's name without "__imp__"); false
// when the name has no initialiser (the block stays zero). KeTimeStampBundle starts its
// updater thread here.
bool InitDataImport(std::string_view name, uint32_t block);

// Guest address of the KeTimeStampBundle block, 0 until it is initialised.
uint32_t TimeStampBundleAddress();

// Body of the KeTimeStampBundle updater: keeps the bundle current every millisecond,
// holding still while the game is suspended. Never returns.
void TimeStampBundleThread(void*);

// Writes the bundle's three fields for the guest-clock time `now_ns`, the updater having
// started at `start_ns`.
void WriteTimeStampBundle(uint8_t* bundle, int64_t start_ns, int64_t now_ns,
                          int64_t system_time);

}  // namespace kernel
