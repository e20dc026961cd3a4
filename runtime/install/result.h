#pragma once

#include <cstdint>
#include <string>

// The outcome of every installer step: a kind callers branch on, and the texts the player is
// shown (the command line and the installer screen print the same ones).
namespace install {

enum class ResultKind : std::int32_t {
  none = 0,  // success
  not_found,
  not_a_disc_image,
  unsupported_format,
  truncated_image,
  corrupt_image,
  wrong_game,
  unsupported_version,
  missing_file,
  corrupt_file,
  read_error,
  destination_not_writable,
  destination_not_empty,
  not_enough_space,
  write_error,
  cancelled,
};

struct Result {
  ResultKind kind = ResultKind::none;
  std::string message;  // complete English sentences for the player
  std::string subject;  // the file or folder concerned; empty when none
  std::string detail;   // further text, set only by the few steps that have one

  Result() = default;
  Result(ResultKind kind, std::string message, std::string subject = {})
      : kind(kind), message(std::move(message)), subject(std::move(subject)) {}

  bool ok() const { return kind == ResultKind::none; }
};

// The kind's name as the command line prints it; "unknown" outside the sixteen kinds.
const char* ResultKindName(ResultKind kind);

// Whether a failed call's errno value means the path isn't there: missing, a file where a
// folder was expected, too long a name, or a mount that went away (FUSE, network).
bool IsNotThere(int error);

// A byte count in decimal units: "999 bytes", "1.0 KB", "1.0 MB", "5.74 GB".
std::string FormatSize(std::uint64_t bytes);

}  // namespace install
