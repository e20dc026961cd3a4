// xex_writer: writes a default.xex from a description file.
//   xex_writer <description.toml> <output.xex>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "tools/xex_writer/description.h"
#include "tools/xex_writer/xex_writer.h"

// Exit codes: 2 for wrong usage, 1 for a bad description or a failed write, 0 on success.
int main(int argc, char** argv) {
  if (argc != 3) {
    fmt::print(stderr, "usage: {} <description.toml> <output.xex>\n", argc > 0 ? argv[0] : "xex_writer");
    return 2;
  }
  xex_writer::ImageDesc desc;
  xex_writer::WriteOptions options;
  std::string error;
  if (!xex_writer::ReadDescription(argv[1], &desc, &options, &error)) {
    fmt::print(stderr, "[xex_writer] {}\n", error);
    return 1;
  }
  // Must come before WriteXex, which has no way to report a bad description. All problems are
  // printed before giving up, so that they can be mended in one go.
  std::vector<std::string> problems = xex_writer::DescribeProblems(desc);
  for (const std::string& problem : problems) fmt::print(stderr, "[xex_writer] {}\n", problem);
  if (!problems.empty()) return 1;
  xex_writer::Written written = xex_writer::WriteXex(desc, options);
  if (!xex_writer::WriteFileAtomically(argv[2], written.file, &error)) {
    fmt::print(stderr, "[xex_writer] {}\n", error);
    return 1;
  }
  // The printed end is exclusive and summed in 64 bits: base 0x82000000 with size 0x20000 shows
  // 82000000-82020000.
  fmt::print(stderr, "[xex_writer] wrote {} ({} bytes, image {:08X}-{:08X})\n", argv[2],
             written.file.size(), desc.base, uint64_t{desc.base} + desc.size);
  return 0;
}
