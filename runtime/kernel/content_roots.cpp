/*
 * Keeps one process-wide table of open roots, keyed by name hash, and looks names up in it under a
 * single mutex.
 */
#include "runtime/kernel/content_roots.h"

namespace kernel {

uint64_t ContentNameHash(std::string_view bytes) {
  uint64_t hash = 0xCBF29CE484222325ull;
  for (char c : bytes) {
    // The cast keeps bytes above 0x7F from being sign-extended into the upper bits of the hash.
    hash ^= static_cast<uint8_t>(c);
    hash *= 0x100000001B3ull;
  }
  return hash;
}

std::mutex& ContentMutex() {
  static auto* mutex = new std::mutex();  // lives for the process
  return *mutex;
}

std::unordered_map<uint64_t, ContentRoot>& OpenContentRoots() {
  static auto* roots = new std::unordered_map<uint64_t, ContentRoot>();
  return *roots;
}

std::optional<ContentRoot> FindContentRoot(std::string_view name) {
  std::lock_guard<std::mutex> lock(ContentMutex());
  auto found = OpenContentRoots().find(ContentNameHash(name));
  if (found == OpenContentRoots().end()) return std::nullopt;
  // Copied while the lock is held, so the result outlives a removal of the root.
  return found->second;
}

}  // namespace kernel
