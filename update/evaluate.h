// The evaluation of one answer of the release query: what the settings menu's update row, the
// update dialog, the toast and the "[update]" log line show. It knows how GitHub answers (the
// statuses, the rate-limit headers, the release object), compares the newest release with this
// build's version, ignores drafts and pre-releases, keeps the download page to known addresses
// and prepares the notes. Every text taken from the answer is made one bounded plain line
// before it reaches a result.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/styled_line.h"
#include "update/answer.h"

namespace update {

enum class ResultKind : uint8_t {
  UpToDate = 0,         // the newest release isn't newer, or is a draft or pre-release
  UpdateAvailable = 1,  // a newer release exists
  NoConnection = 2,     // offline, the secure connection failed, or the check couldn't be made
  TimedOut = 3,         // no answer in time
  RateLimited = 4,      // the service's limit of checks is used up
  Unreadable = 5,       // the answer or a version in it can't be read, or compared
  HttpError = 6,        // the service answered with an error status
  Unavailable = 7,      // this platform can't check, or no thread could be started
};

struct Result {
  ResultKind kind = ResultKind::Unavailable;
  std::string this_version;    // as shown, without "v"
  std::string latest_version;  // formatted; empty on failures and for an ignored release
  std::string title;
  std::string message;
  std::string release_name;           // UpdateAvailable only
  std::string download_page;          // the page the dialog offers and encodes as a QR code
  std::vector<ui::StyledLine> notes;  // UpdateAvailable only
  bool notes_cut = false;
  std::string log_line;  // the "[update]" line, before its time and source
};

// The limits of the texts taken from an answer, in bytes.
constexpr std::size_t kMaxVersionText = 40;
constexpr std::size_t kMaxReleaseName = 120;
constexpr std::size_t kMaxErrorMessage = 160;
constexpr std::size_t kMaxDetail = 200;
constexpr std::size_t kMaxNotesBytes = 6000;
constexpr std::size_t kMaxNotesLines = 150;

// No side effects: the caller logs, publishes and shows. `now` is in seconds since 1970.
Result Evaluate(const Answer& answer, std::string_view this_version, int64_t now);

// A failure's kind, title, message and "check failed: " log line; the other fields keep what
// they hold.
void SetFailure(Result* result, ResultKind kind, std::string message, std::string_view log_text);

}  // namespace update
