// Reads arbitrary bytes as the text of settings.toml, then writes the values back as text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "settings/descriptor.h"
#include "settings/load.h"
#include "settings/save.h"
#include "settings/store.h"
#include "settings/testing.h"
#include "settings/value_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  settings::ResetForTesting();
  // A folder that doesn't exist: a text that doesn't parse gets no ".bad" copy anywhere.
  settings::LoadText("/nonexistent-vantrel-fuzz/settings.toml", text);
  for (std::size_t i = 0; i < settings::kSettingCount; ++i) {
    const auto id = static_cast<settings::Id>(i);
    const double value = settings::StoredValue(id);
    const settings::Normalized n = settings::Normalize(settings::Get(id), value);
    if (!n.ok || n.value != value) __builtin_trap();  // stored values are always acceptable
    settings::ValueText(id, value);
    settings::ValueToml(settings::Get(id), value);
  }
  settings::AppBlockText(settings::LastVersion(), {});
  settings::StripAppTable(text);
  return 0;
}
