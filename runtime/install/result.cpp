/*
 * Helpers for results and their messages: names for result kinds, a test for errors that mean a
 * path is gone, and readable sizes.
 */
#include "runtime/install/result.h"

#include <cerrno>
#include <cstdio>

namespace install {

const char* ResultKindName(ResultKind kind) {
  // Indexed by the enum's value, so the order here must follow ResultKind; a value past the end
  // yields "unknown".
  static const char* const kNames[] = {
      "none",          "not_found",           "not_a_disc_image", "unsupported_format",
      "truncated_image", "corrupt_image",     "wrong_game",       "unsupported_version",
      "missing_file",  "corrupt_file",        "read_error",       "destination_not_writable",
      "destination_not_empty", "not_enough_space", "write_error", "cancelled",
  };
  auto index = static_cast<std::uint32_t>(kind);
  if (index >= sizeof(kNames) / sizeof(kNames[0])) return "unknown";
  return kNames[index];
}

bool IsNotThere(int error) {
  // ENOTCONN and ESTALE typically come from a network or user-space mount that went away.
  return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG || error == ENOTCONN ||
         error == ESTALE;
}

std::string FormatSize(std::uint64_t bytes) {
  char text[32];
  double value = static_cast<double>(bytes);
  // Units are decimal, not powers of 1024: 999 gives "999 bytes", 1500 gives "1.5 KB" and
  // 2500000000 gives "2.50 GB".
  if (bytes < 1000) {
    std::snprintf(text, sizeof(text), "%llu bytes", static_cast<unsigned long long>(bytes));
  } else if (bytes < 1000000) {
    std::snprintf(text, sizeof(text), "%.1f KB", value / 1000.0);
  } else if (bytes < 1000000000) {
    std::snprintf(text, sizeof(text), "%.1f MB", value / 1000000.0);
  } else {
    std::snprintf(text, sizeof(text), "%.2f GB", value / 1000000000.0);
  }
  return text;
}

}  // namespace install
