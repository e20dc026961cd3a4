// The file:// URIs a desktop portal answers with, decoded into paths: any bytes, never a
// crash, and a decoded path never longer than its URI nor holding a NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runtime/file_chooser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view uri(reinterpret_cast<const char*>(data), size);
  if (const auto path = file_chooser::PathFromFileUri(uri)) {
    if (path->size() > uri.size() || path->find('\0') != std::string::npos) std::abort();
  }
  file_chooser::AnswerFromCommand("zenity", size > 0 ? data[0] % 3 : 0, uri);
  return 0;
}
