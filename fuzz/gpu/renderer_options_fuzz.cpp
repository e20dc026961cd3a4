// The renderer's switches come from the environment: any text in any variable gives values
// within their ranges, and the lines made from them stay whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "gpu/renderer/options.h"
#include "gpu/renderer/setup_decisions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // NUL-separated texts, one a look-up in the reader's order; a 0xFF byte alone leaves one unset.
  std::vector<std::string> texts(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      texts.emplace_back();
    else
      texts.back().push_back(static_cast<char>(data[i]));
  }
  size_t next = 0;
  std::string line;
  gpu::renderer::Options o = gpu::renderer::ReadOptionsFrom(
      [&](const char*) -> const char* {
        if (next >= texts.size()) return nullptr;
        const std::string& text = texts[next++];
        return text == "\xff" ? nullptr : text.c_str();
      },
      size % 65, static_cast<uint32_t>(size * 2654435761u), 0, &line);
  if (o.imageBlockMb < 16 || o.imageBlockMb > 1024) std::abort();
  if (o.passBarrierConfigured > 3 || o.passBarrierLevel > 3 || o.untiledArea > 2 || o.shadowDefer > 2) std::abort();
  if (!o.testAllocFail.empty() && (o.testAllocFail.front() != ',' || o.testAllocFail.back() != ',')) std::abort();
  if (o.drawMatch && (line.empty() || line.back() != '\n')) std::abort();
  gpu::renderer::ApplyIntelDefaults(o);
  if (gpu::renderer::BarrierLine(o).size() > 200 || gpu::renderer::UntiledAreaLine(o).size() > 200) std::abort();
  const double setting = texts.empty() ? 0 : std::strtod(texts[0].c_str(), nullptr);
  if (gpu::renderer::AnisotropyLine(setting, 16.0f, 4).back() != '\n') std::abort();
  return 0;
}
