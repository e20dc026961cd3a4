// Where a write of a settings file lands: a symbolic link is followed (at most 8 links), so
// the link stays and the file it names is replaced. A link that ends at anything but a
// regular file or nothing (a folder, a device, a pipe, a loop) is itself replaced, as a
// missing file would be: what it names is never touched.
#pragma once

#include <filesystem>

namespace settings {

std::filesystem::path WriteTarget(const std::filesystem::path& path);

}  // namespace settings
