#pragma once
// The folder name of a saved game, made from its record's name. The same replacements on
// every build, so that a save folder copied from another build keeps its name.

#include <string>
#include <string_view>

namespace kernel {

// '/', ':' and '\' become '_', and so does a '.' in the first place. Empty (refused) for an
// empty name. Never a path of more than one part, never "." or "..".
std::string SaveItemFolderName(std::string_view name);

}  // namespace kernel
