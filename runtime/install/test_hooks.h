// Seams through which tests reach inside an install: a call at each named point of the
// transaction (to kill the process there) or of a disc scan, and the free-space figure. Both
// are null in the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace install {

struct TestHooks {
  // Called with the point's name: "file copied", "marker written", "between renames",
  // "settling", "deleting"; "sub-folder" before a scan tests its cancel flag for one.
  void (*at_point)(const char* name) = nullptr;
  // Replaces the platform's free bytes of a folder when set.
  std::optional<std::uint64_t> (*free_space)(const std::filesystem::path& folder) = nullptr;
  // Replaces std::aligned_alloc for the buffer that reads default.xex when set.
  void* (*allocate_xex_buffer)(std::size_t alignment, std::size_t size) = nullptr;
};

TestHooks& Hooks();

// Calls the point hook when one is set.
void AtPoint(const char* name);

}  // namespace install
