// disc_writer: writes a disc image in the console's disc file system from a host folder.
//   disc_writer [--base <offset>] [--zero <path>=<size>]... <folder> <image>
// --base puts the game partition at that byte offset (0, 0xFB20, 0x20600, 0x2080000 or
// 0xFD90000 are the ones the installer looks at); each --zero adds a file of that many zero
// bytes, left as a hole in the image.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "tools/disc_writer/disc_writer.h"

namespace {

int Usage(const char* program) {
  fmt::print(stderr, "usage: {} [--base <offset>] [--zero <path>=<size>]... <folder> <image>\n",
             program);
  return 2;
}

bool ParseNumber(const std::string& text, std::uint64_t* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  *value = std::strtoull(text.c_str(), &end, 0);
  return errno == 0 && end != nullptr && *end == '\0' && text[0] != '-';
}

}  // namespace

int main(int argc, char** argv) {
  const char* program = argc > 0 ? argv[0] : "disc_writer";
  disc_writer::Options options;
  std::vector<std::pair<std::string, std::uint64_t>> zeros;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--base" && i + 1 < argc) {
      if (!ParseNumber(argv[++i], &options.base)) return Usage(program);
    } else if (arg == "--zero" && i + 1 < argc) {
      std::string spec = argv[++i];
      std::size_t equals = spec.rfind('=');
      std::uint64_t size = 0;
      if (equals == std::string::npos || equals == 0 ||
          !ParseNumber(spec.substr(equals + 1), &size)) {
        return Usage(program);
      }
      zeros.push_back({spec.substr(0, equals), size});
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage(program);
    } else {
      paths.push_back(arg);
    }
  }
  if (paths.size() != 2) return Usage(program);

  disc_writer::Node root;
  std::string error;
  if (!disc_writer::FromFolder(paths[0], &root, &error)) {
    fmt::print(stderr, "[disc_writer] {}\n", error);
    return 1;
  }
  for (const auto& [path, size] : zeros) disc_writer::AddFile(root, path, disc_writer::ZeroFile("", size));
  disc_writer::Layout layout;
  if (!disc_writer::WriteImage(paths[1], root, options, &layout, &error)) {
    fmt::print(stderr, "[disc_writer] {}\n", error);
    return 1;
  }
  fmt::print(stderr, "[disc_writer] wrote {} ({} bytes, {} files, partition at {:#x})\n", paths[1],
             layout.image_size, layout.file_offsets.size(), options.base);
  return 0;
}
