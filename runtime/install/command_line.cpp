#include "runtime/install/command_line.h"

#include <cstring>
#include <system_error>

namespace install {
namespace {

std::filesystem::path& ProgramPath() {
  static std::filesystem::path path;
  return path;
}

}  // namespace

void SetProgramPath(const char* argv0) {
  ProgramPath().clear();
  // A bare name was found on the search path: its folder isn't known from the name alone.
  if (argv0 == nullptr || std::strchr(argv0, '/') == nullptr) return;
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(argv0, error);
  if (error) return;
  ProgramPath() = absolute.lexically_normal();
}

std::filesystem::path CommandName() {
  const std::filesystem::path& program = ProgramPath();
  if (program.empty()) return {};
  std::filesystem::path folder = program.parent_path();
  if (folder.filename() == "lib") {
    std::error_code error;
    const std::filesystem::path parent = folder.parent_path();
    if (std::filesystem::is_regular_file(parent / "vantrel.sh", error)) return parent;
  }
  return folder;
}

std::optional<int> HandleCommandLine(int argc, char** argv) { return std::nullopt; }

}  // namespace install
