#include "runtime/install/command_line.h"

namespace install {

std::optional<int> HandleCommandLine(int, char**) { return std::nullopt; }

}  // namespace install
