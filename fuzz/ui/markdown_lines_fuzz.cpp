// Markdown lines from raw bytes: every element well formed, spacers only between elements, and
// Windows line ends read as plain line feeds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ui/markdown_lines.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<ui::StyledLine> lines = ui::ParseMarkdownLines(bytes);
  size_t text_bytes = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const ui::StyledLine& line = lines[i];
    Require(line.style <= 3);
    if (line.style == 3) {
      Require(line.text.empty());
      Require(i > 0 && i + 1 < lines.size() && lines[i - 1].style != 3);
      continue;
    }
    Require(line.text.find_first_of("\n`") == std::string::npos);
    text_bytes += line.text.size();
  }
  // Joining adds one space a line at most: the text never outgrows the input.
  Require(text_bytes <= size);

  if (bytes.find('\r') == std::string_view::npos) {
    std::string crlf;
    for (char c : bytes) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    Require(ui::ParseMarkdownLines(crlf) == lines);
  }
  return 0;
}
