#pragma once
// Guest memory: the game's 4 GB big-endian address space, reserved before main.
//
// Layout (guest addresses; host address = base + guest address):
//   0x00000000-0x00000FFF  no access, so a guest null access faults
//   0x00001000-0x9FFFFFFF  ordinary guest memory, read-write (pages appear on first touch)
//     0x7F000000-0x7FBFFFFF  the guest arena
//     0x82000000-0x830CFFFF  the game's image
//     0x830D0000-0x8451B4C7  the indirect-call table
//   0xA0000000, 0xC0000000, 0xE0000000: three views of the one 512 MB physical region

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kernel {

inline constexpr uint64_t kGuestSpaceSize = 0x100000000ull;
inline constexpr uint32_t kPhysicalSize = 0x20000000;
inline constexpr uint32_t kPhysicalViews[3] = {0xA0000000, 0xC0000000, 0xE0000000};
inline constexpr uint32_t kArenaBegin = 0x7F000000;
inline constexpr uint32_t kArenaEnd = 0x7FC00000;

// Failure kinds of the reservation.
inline constexpr uint32_t kMemoryOk = 0;
inline constexpr uint32_t kMemoryReserveFailed = 1;
inline constexpr uint32_t kMemoryMappingFailed = 2;

// The one guest memory object (g_guest_memory), constructed by a static initialiser: it
// reserves and maps the space and fills the indirect-call table from the static function
// table.
struct GuestMemory {
  GuestMemory();

  uint8_t* base = nullptr;         // host address of guest address 0; null when set-up failed
  uint32_t physical_offset = 0;    // added to the low 29 bits of an address >= 0xE0000000
  // The physical region mapped once more outside the guest space and never protected: the
  // write guard writes through it while every guest view of a page stays closed.
  uint8_t* physical_access = nullptr;
  uint32_t failure_kind = kMemoryOk;
  int32_t error_number = 0;        // errno of the failure
};

extern GuestMemory g_guest_memory;

// Sets up the whole space: returns its base, or null after printing a "[memory]" line;
// `failure_kind` and `error_number` tell why. With `physical_access`, the physical region's
// unguarded mapping is made too and stored there.
uint8_t* ReserveGuestAddressSpace(uint32_t& failure_kind, int32_t& error_number,
                                  uint8_t** physical_access = nullptr);

// Fills the indirect-call table of the space at `base` from the static function table.
void FillFunctionTable(uint8_t* base);

// base + address.
inline uint8_t* HostAddress(uint32_t address) { return g_guest_memory.base + address; }

// A zeroed block of the guest arena; aborts when the arena is exhausted.
uint32_t ArenaAllocate(size_t size, size_t alignment);

// Gives the pages back and makes them read-write zeros again; false only when giving them
// back failed. Works on ordinary guest memory and on the physical views.
bool RecommitGuestMemory(void* host_address, size_t size);

// flags bit 1: read-write, else bit 0: read-only, else no access. 0, or -1 with errno EACCES.
int ProtectGuestMemory(void* host_address, size_t size, int flags);

// What the start-up report is worded from.
struct MemoryStatus {
  uint8_t failure_kind = kMemoryOk;
  int32_t error_number = 0;
  std::string error_text;
  uint8_t* base = nullptr;
  // Entitlement states for Apple's mobile system (0 unknown, 1 no, 2 yes), never read here.
  uint8_t extended_virtual_addressing = 0;
  uint8_t increased_memory_limit = 0;
  bool entitlements_read = false;
  int64_t memory_limit_mb = -1;     // -1 unknown
  uint64_t address_space_limit = 0;  // 0 unknown
  bool mobile_rules = false;        // DFMNW_TEST_MEMORY_IOS begins with "1"
};

// The status of a guest memory object, as main builds it after construction.
MemoryStatus MakeMemoryStatus(const GuestMemory& memory);

// "[memory] " and the report text.
std::string MemoryReport(const MemoryStatus& status);
// The report text alone (the system summary's "Memory" section).
std::string MemoryReportText(const MemoryStatus& status);

struct MemoryErrorTexts {
  std::string title;
  std::vector<std::string> lines;
  std::string details;
  bool empty() const { return title.empty(); }
};
// The start-up error for a failed reservation; empty when there was no failure.
MemoryErrorTexts MemoryErrorText(const MemoryStatus& status);

// A notice about scarce address space or memory, or empty (always empty on this platform).
std::string MemoryLimitNotice(const MemoryStatus& status);

// Called by video output once per frame; does nothing in this build.
void EmptyMemoryHook();

}  // namespace kernel
