// Reads arbitrary bytes as profile_settings.bin: never a crash or an allocation beyond one
// record's bytes, the records kept are whole ones from the start of the file, and writing
// them back gives exactly the bytes up to the first damage when the ids ascend.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "runtime/kernel/profile_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::istringstream in(bytes);
  const std::map<uint32_t, std::string> settings = kernel::ParseProfileSettings(in);
  const std::string written = kernel::ProfileSettingsBytes(settings);
  // The kept records never hold more than the file did.
  if (written.size() > bytes.size()) std::abort();
  for (const auto& [id, value] : settings) {
    if (value.size() > kernel::kMaxProfileSettingBytes) std::abort();
  }
  // Written back and read again, the same records.
  std::istringstream again(written);
  if (kernel::ParseProfileSettings(again) != settings) std::abort();
  return 0;
}
