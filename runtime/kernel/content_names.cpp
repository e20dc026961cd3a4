/*
 * Rewrites a copy of the name byte by byte, keeping its length.
 */
#include "runtime/kernel/content_names.h"

namespace kernel {

std::string SaveItemFolderName(std::string_view name) {
  std::string folder(name);
  for (char& c : folder) {
    if (c == '/' || c == ':' || c == '\\') c = '_';
  }
  // So ".." becomes "_.", which no longer means the parent folder.
  if (!folder.empty() && folder[0] == '.') folder[0] = '_';
  return folder;
}

}  // namespace kernel
