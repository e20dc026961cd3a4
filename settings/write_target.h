// Where a write of a settings file lands: a symbolic link is followed (at most 8 links), so
// the link stays and the file it names is replaced.
#pragma once

#include <filesystem>

namespace settings {

std::filesystem::path WriteTarget(const std::filesystem::path& path);

}  // namespace settings
