// The translator's process-wide options, each read from the environment once.

#include <atomic>
#include <cstdlib>

#include "gpu/shader/translator.h"

namespace gpu::shader {
namespace {

// Automatic base (decimal, 0x hexadecimal, leading 0 octal); empty or non-numeric gives 0.
unsigned long long ParseAutoBase(const char* text) {
  char* end = nullptr;
  return std::strtoull(text, &end, 0);
}

std::atomic<int> scalarRegsDefault{0};

}  // namespace

bool ReadTranslatorOption() {
  const char* value = std::getenv("DFMNW_CP_OPT");
  if (value == nullptr) return true;
  return (ParseAutoBase(value) >> 3) & 1;
}

int ReadScalarRegs() {
  const char* value = std::getenv("DFMNW_SCALAR_REGS");
  if (value == nullptr || value[0] == '\0') return -1;
  return static_cast<int>(ParseAutoBase(value) & 3);
}

void SetScalarRegsDefault(int mode) { scalarRegsDefault.store(mode & 3); }

int GetScalarRegsMode() {
  static const int fromEnvironment = ReadScalarRegs();
  return fromEnvironment >= 0 ? fromEnvironment : scalarRegsDefault.load();
}

bool ConstantCompactionOption() {
  static const bool value = ReadTranslatorOption();
  return value;
}

bool RingConstantsOption() {
  static const bool value = [] {
    const char* text = std::getenv("DFMNW_CONST_REL_RING");
    return !(text != nullptr && text[0] == '0');
  }();
  return value;
}

}  // namespace gpu::shader
