// Feeds arbitrary bytes to the executable-image loader as a default.xex.
#include <cstddef>
#include <cstdint>

#include "runtime/xex/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xex::Image image = xex::LoadImage(data, size);
  if (image.Empty()) return 0;
  // Whatever loaded must be consistent: every record lies inside a section.
  if (image.bytes.size() != image.size) __builtin_trap();
  for (const xex::ImportLibrary& library : image.imports)
    for (const xex::ImportRecord& record : library.records)
      if (xex::FindHost(image, record.address, record.kind == xex::ImportKind::kThunk ? 16 : 4) ==
          nullptr)
        __builtin_trap();
  return 0;
}
