// The translator's process-wide options, each read from the environment once.

#include <atomic>
#include <cstdlib>

#include "gpu/options.h"
#include "gpu/shader/translator.h"

namespace gpu::shader {
namespace {

std::atomic<int> scalarRegsDefault{0};

}  // namespace

bool ReadTranslatorOption() { return (ParseCpOpt(std::getenv("DFMNW_CP_OPT")) >> 3) & 1; }

// Returns -1 for an unset or empty variable, otherwise the low two bits, so 6 becomes 2.
int ReadScalarRegs() {
  const char* value = std::getenv("DFMNW_SCALAR_REGS");
  if (value == nullptr || value[0] == '\0') return -1;
  return static_cast<int>(ParseUnsigned(value) & 3);
}

void SetScalarRegsDefault(int mode) { scalarRegsDefault.store(mode & 3); }

// The variable is read on the first call and wins; without it, later SetScalarRegsDefault calls
// still take effect.
int GetScalarRegsMode() {
  static const int fromEnvironment = ReadScalarRegs();
  return fromEnvironment >= 0 ? fromEnvironment : scalarRegsDefault.load();
}

bool ConstantCompactionOption() { return (ReadCpOpt() >> 3) & 1; }

bool RingConstantsOption() {
  static const bool value = [] {
    // On by default: only a value starting with 0 turns it off, and an empty one does not.
    const char* text = std::getenv("DFMNW_CONST_REL_RING");
    return !(text != nullptr && text[0] == '0');
  }();
  return value;
}

}  // namespace gpu::shader
