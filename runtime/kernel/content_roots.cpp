#include "runtime/kernel/content_roots.h"

namespace kernel {

std::optional<ContentRoot> FindContentRoot(std::string_view /*name*/) { return std::nullopt; }

}  // namespace kernel
