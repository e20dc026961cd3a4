/*
 * Keeps a run-long set of the keys already reported and writes tagged lines to stderr; WarnOnce
 * joins the two.
 */
#include "gpu/renderer/warn_once.h"

#include <cstdio>
#include <unordered_set>

namespace gpu::renderer {

bool FirstWarning(uint64_t key) {
  static auto* seen = new std::unordered_set<uint64_t>();  // for the run
  return seen->insert(key).second;
}

void PrintWarning(const std::string& text) {
  const std::string line = "[renderer] " + text + "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace gpu::renderer
