#pragma once

// The processor check: the program is built for the x86-64-v3 instruction sets and refuses to
// start on a processor without them. Its translation unit is built for baseline x86-64 and
// runs from .preinit_array, ahead of every static constructor.
//
// This header is shared by that translation unit, so it holds only C-compatible types.
#include <stddef.h>
#include <stdint.h>

namespace platform {

// The register values the check decides on.
struct CpuidValues {
  uint32_t max_leaf;           // CPUID 0, EAX
  uint32_t leaf1_ecx;          // CPUID 1, ECX
  uint32_t leaf7_ebx;          // CPUID 7 subleaf 0, EBX
  uint32_t max_extended_leaf;  // CPUID 0x80000000, EAX
  uint32_t extended1_ecx;      // CPUID 0x80000001, ECX
  uint64_t xcr0;               // XGETBV 0 (read only when the system enabled XSAVE)
};

// Reads this processor's values (leaves beyond the highest one it reports stay 0).
CpuidValues ProbeProcessor();

// Writes the names of the missing instruction sets, joined by ", " in a fixed order, into
// out (cut to fit, always terminated); returns how many are missing.
int ListMissingInstructionSets(const CpuidValues& values, char* out, size_t size);

// The text shown to the player for the list of missing sets (cut to fit, always terminated).
void FormatProcessorMessage(const char* missing, char* out, size_t size);

// Returns when every set is present; otherwise prints the message on standard error, shows
// it in a message box (unless headless or without a display) and ends the process with
// exit code 1, running no further initialiser.
void CheckProcessor();

}  // namespace platform

// Defined only by tests: called with the probed values before the decision, may change them.
extern "C" void vantrel_test_adjust_processor_values(platform::CpuidValues* values)
    __attribute__((weak));
