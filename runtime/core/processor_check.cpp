// Built for baseline x86-64 (see CMakeLists.txt) and runs before the C++ runtime's static
// constructors, so it calls only C functions of baseline system libraries and no inline or
// template code that a translation unit built for x86-64-v3 could also emit.
#include "runtime/core/processor_check.h"

#include <SDL2/SDL_messagebox.h>
#include <cpuid.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace platform {
namespace {

enum Register { kLeaf1Ecx, kLeaf7Ebx, kExtended1Ecx };

struct InstructionSet {
  const char* name;
  Register where;
  int bit;
  bool needs_wide_state;  // usable only when the system saves the AVX registers
};

// In the order the message lists them.
const InstructionSet kRequired[] = {
    {"AVX", kLeaf1Ecx, 28, true},  {"AVX2", kLeaf7Ebx, 5, true},   {"FMA", kLeaf1Ecx, 12, false},
    {"F16C", kLeaf1Ecx, 29, false}, {"MOVBE", kLeaf1Ecx, 22, false}, {"BMI1", kLeaf7Ebx, 3, false},
    {"BMI2", kLeaf7Ebx, 8, false},  {"LZCNT", kExtended1Ecx, 5, false},
};

const uint32_t kOsXsave = 1u << 27;

// Appends text to out[0..size), keeping the terminator; returns the new length.
size_t Append(char* out, size_t size, size_t length, const char* text) {
  while (*text != '\0' && length + 1 < size) out[length++] = *text++;
  if (size != 0) out[length] = '\0';
  return length;
}

bool StartsWithOne(const char* name) {
  const char* value = getenv(name);
  return value != nullptr && value[0] == '1';
}

bool IsSet(const char* name) {
  const char* value = getenv(name);
  return value != nullptr && value[0] != '\0';
}

}  // namespace

CpuidValues ProbeProcessor() {
  CpuidValues values = {0, 0, 0, 0, 0, 0};
  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid(0, a, b, c, d);
  values.max_leaf = a;
  if (values.max_leaf >= 1) {
    __cpuid(1, a, b, c, d);
    values.leaf1_ecx = c;
  }
  if (values.max_leaf >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    values.leaf7_ebx = b;
  }
  __cpuid(0x80000000u, a, b, c, d);
  values.max_extended_leaf = a;
  if (values.max_extended_leaf >= 0x80000001u) {
    __cpuid(0x80000001u, a, b, c, d);
    values.extended1_ecx = c;
  }
  // XGETBV faults unless the system enabled XSAVE.
  if ((values.leaf1_ecx & kOsXsave) != 0) {
    uint32_t low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    values.xcr0 = (uint64_t{high} << 32) | low;
  }
  return values;
}

int ListMissingInstructionSets(const CpuidValues& values, char* out, size_t size) {
  const uint32_t leaf7 = values.max_leaf >= 7 ? values.leaf7_ebx : 0;
  const uint32_t extended = values.max_extended_leaf >= 0x80000001u ? values.extended1_ecx : 0;
  const bool wide_state_saved = (values.leaf1_ecx & kOsXsave) != 0 && (values.xcr0 & 6) == 6;
  int missing = 0;
  size_t length = Append(out, size, 0, "");
  for (const InstructionSet& set : kRequired) {
    const uint32_t word = set.where == kLeaf1Ecx ? values.leaf1_ecx
                          : set.where == kLeaf7Ebx ? leaf7
                                                   : extended;
    const bool present = (word >> set.bit & 1) != 0 && (!set.needs_wide_state || wide_state_saved);
    if (present) continue;
    if (missing++ != 0) length = Append(out, size, length, ", ");
    length = Append(out, size, length, set.name);
  }
  return missing;
}

void FormatProcessorMessage(const char* missing, char* out, size_t size) {
  snprintf(out, size,
           "Vantrel needs a processor with the x86-64-v3 instruction sets (Intel Haswell or AMD "
           "Excavator, 2013-2015, and newer). This one lacks: %s.",
           missing);
}

void CheckProcessor() {
  CpuidValues values = ProbeProcessor();
  if (vantrel_test_adjust_processor_values != nullptr) vantrel_test_adjust_processor_values(&values);
  char missing[128];
  if (ListMissingInstructionSets(values, missing, sizeof missing) == 0) return;
  char message[512];
  FormatProcessorMessage(missing, message, sizeof message);
  fprintf(stderr, "[runtime] %s\n", message);
  fflush(stderr);
  const bool display = IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY");
  if (!StartsWithOne("DFMNW_HEADLESS") && display)
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Vantrel", message, nullptr);
  _exit(1);
}

namespace {

void RunCheckFirst(int, char**, char** envp) {
  // The C library publishes the environment only in its own initialiser, which runs after
  // this; the check, SDL and X11 need it now. The library later stores the same pointer.
  if (environ == nullptr) environ = envp;
  CheckProcessor();
}

// The dynamic loader runs .preinit_array before every constructor of the executable and of
// its libraries.
__attribute__((section(".preinit_array"), used)) void (*const g_check_processor)(int, char**,
                                                                                 char**) =
    RunCheckFirst;

}  // namespace
}  // namespace platform
