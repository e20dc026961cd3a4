/*
 * Turns one answer, or the lack of one, into the texts an update check shows and logs. Evaluate
 * fills in what the outcomes have in common, then branches on the answer's kind; an HTTP answer
 * goes on to EvaluateHttp, which hands status 200 to EvaluateRelease and sorts other statuses into
 * rate limit or HTTP error. The release path stops at its first fault, in the order JSON, tag, the
 * tag's version, this build's version, and compares after that. Failures end in SetFailure, so
 * they share a title and a log prefix. No state is kept between calls, and the time comes in as an
 * argument.
 */
#include "update/evaluate.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "update/addresses.h"
#include "update/ascii.h"
#include "update/json.h"
#include "update/release_notes.h"
#include "update/version.h"

namespace update {
namespace {

// Shared by the unreadable cases, so the user reads one sentence while the log line carries the
// exact reason.
constexpr std::string_view kUnreadableMessage =
    "GitHub's answer couldn't be read. Try again later.";
// Fills the timed-out message and nothing else here; no waiting is done with it.
constexpr int kTimeoutSeconds = 10;

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // The sizes must match first: this form of std::equal reads as many characters from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii::Lower(x) == ascii::Lower(y);
         });
}

bool ContainsIgnoringCase(std::string_view text, std::string_view word) {
  return std::search(text.begin(), text.end(), word.begin(), word.end(), [](char x, char y) {
           return ascii::Lower(x) == ascii::Lower(y);
         }) != text.end();
}

// The value of the first header of that name (names compared without regard to case).
std::optional<std::string_view> FirstHeader(const HttpAnswer& http, std::string_view name) {
  for (const auto& [header, value] : http.headers) {
    // The view points into the answer's own header string, so it must not outlive `http`.
    if (EqualsIgnoringCase(header, name)) return value;
  }
  return std::nullopt;
}

// 1 to 15 digits without a leading zero ("0" itself passes).
std::optional<int64_t> Seconds(std::string_view value) {
  // Fifteen digits stay below 10^15, far inside int64_t, so the loop below can't overflow.
  if (value.empty() || value.size() > 15) return std::nullopt;
  if (!std::all_of(value.begin(), value.end(), [](char c) { return ascii::IsDigit(c); })) {
    return std::nullopt;
  }
  if (value.size() > 1 && value[0] == '0') return std::nullopt;
  int64_t v = 0;
  for (char c : value) v = v * 10 + (c - '0');
  return v;
}

// 429 is enough by itself. A 403 can have other causes, so it needs a sign of the limit in a
// header or in the body; without one it is reported as an HTTP error.
bool IsRateLimited(const HttpAnswer& http) {
  if (http.status == 429) return true;
  if (http.status != 403) return false;
  // A missing header gives an empty optional, which compares unequal to "0", so no separate test
  // is needed.
  if (FirstHeader(http, "x-ratelimit-remaining") == "0") return true;
  return http.body.size() >= 10 && ContainsIgnoringCase(http.body, "rate limit");
}

// "in 2 minutes", or "later" when the answer says nothing usable about the wait.
std::string RetryText(const HttpAnswer& http, int64_t now) {
  std::optional<uint64_t> wait;
  // x-ratelimit-reset is a point in time in seconds since 1970, so `now` is subtracted. A
  // malformed or past time leaves `wait` empty and lets retry-after, here a number of seconds from
  // now, decide.
  if (auto reset = FirstHeader(http, "x-ratelimit-reset")) {
    if (std::optional<int64_t> at = Seconds(*reset); at && *at > now) {
      // Unsigned: the difference of any later time fits.
      wait = static_cast<uint64_t>(*at) - static_cast<uint64_t>(now);
    }
  }
  if (!wait) {
    if (auto after = FirstHeader(http, "retry-after")) {
      // Zero is left out, so a wait that is set is at least 1 and the text can't say "in 0
      // minutes".
      if (std::optional<int64_t> seconds = Seconds(*after); seconds && *seconds != 0) {
        wait = static_cast<uint64_t>(*seconds);
      }
    }
  }
  if (!wait) return "later";
  // Rounds up to whole minutes and stops at a day: 60 seconds give 119 / 60 = 1, 61 give 120 / 60
  // = 2, anything above 86400 gives 1440. The singular below fits exactly the waits that round to
  // 1.
  const uint64_t minutes = *wait > 86400 ? 1440 : (*wait + 59) / 60;
  return fmt::format("in {} minute{}", minutes, *wait <= 60 ? "" : "s");
}

void EvaluateRelease(const HttpAnswer& http, bool this_parsed, const Version& this_build,
                     Result* result) {
  Release release;
  std::string error;
  if (!json::Parse(http.body, &release, &error)) {
    return SetFailure(result, ResultKind::Unreadable, std::string(kUnreadableMessage),
                      "unreadable answer: " + error);
  }
  // Well-formed JSON can still lack the tag, for example an object that holds just a message.
  if (!release.has_tag) {
    return SetFailure(result, ResultKind::Unreadable, std::string(kUnreadableMessage),
                      "unreadable answer: no tag_name");
  }
  // The cleaned, shortened tag is for log lines; the version is parsed from the tag as it was
  // received.
  const std::string tag = PlainLine(release.tag_name, kMaxVersionText);
  Version latest;
  if (!ParseVersion(release.tag_name, &latest)) {
    return SetFailure(result, ResultKind::Unreadable, std::string(kUnreadableMessage),
                      fmt::format("unreadable answer: the tag \"{}\" isn't a version", tag));
  }
  // Tested after the tag, so a fault in the answer is reported ahead of one in this build's
  // version.
  if (!this_parsed) {
    return SetFailure(
        result, ResultKind::Unreadable,
        fmt::format("This build's version ({}) can't be compared with releases.",
                    result->this_version),
        fmt::format("this build's version \"{}\" isn't a version", result->this_version));
  }
  // Any one of the three signs is enough: a tag with a pre-release part is ignored even if both
  // flags are false.
  const bool ignored = release.draft || release.prerelease || !latest.prerelease.empty();
  const int order = CompareVersions(latest, this_build);
  if (!ignored && order > 0) {
    result->kind = ResultKind::UpdateAvailable;
    result->latest_version = FormatVersion(latest);
    // Replaces the default page set in Evaluate. An empty or unsuitable html_url yields the
    // latest-release page again.
    result->download_page = ChooseDownloadPage(release.html_url);
    result->release_name = PlainLine(release.name, kMaxReleaseName);
    ReleaseNotes notes = ParseReleaseNotes(release.body, kMaxNotesBytes, kMaxNotesLines);
    result->notes = std::move(notes.lines);
    result->notes_cut = notes.cut;
    result->title = fmt::format("v{} is available", result->latest_version);
    result->message = fmt::format("You have v{}.", result->this_version);
    result->log_line = fmt::format("v{} is available (running v{}): {}", result->latest_version,
                                   result->this_version, result->download_page);
    return;
  }
  result->kind = ResultKind::UpToDate;
  // Stays empty for an ignored release, so the texts below may use it only where `ignored` is
  // false; the ignored log line names the tag instead.
  if (!ignored) result->latest_version = FormatVersion(latest);
  result->title = fmt::format("You're up to date (v{})", result->this_version);
  result->message =
      ignored || order == 0
          ? "This is the newest release of Vantrel: Kelvane."
          : fmt::format("The newest release is v{}; this build is newer.", result->latest_version);
  result->log_line = ignored
                         ? fmt::format(
                               "up to date: running v{}; the latest, {}, is a draft or pre-release "
                               "(ignored)",
                               result->this_version, tag)
                         : fmt::format("up to date: running v{}, the latest release is v{}",
                                       result->this_version, result->latest_version);
}

// Only 200 is read as a release; another success status such as 204 ends as an HTTP error. The
// rate limit is tested before the general error, because a 403 could otherwise not tell the user
// when to try again.
void EvaluateHttp(const HttpAnswer& http, bool this_parsed, const Version& this_build, int64_t now,
                  Result* result) {
  if (http.status == 200) return EvaluateRelease(http, this_parsed, this_build, result);
  if (IsRateLimited(http)) {
    const std::string retry = RetryText(http, now);
    return SetFailure(
        result, ResultKind::RateLimited,
        fmt::format("GitHub's limit of 60 checks an hour is used up. Try again {}.", retry),
        fmt::format("rate-limited (HTTP {}, try again {})", http.status, retry));
  }
  // The body is read only for the service's own explanation.
  Release error_body;
  std::string ignored_error;
  std::string log_text = fmt::format("HTTP {}", http.status);
  // A body that isn't JSON is no further fault: the log then has the status alone. A message that
  // is found goes to the log, as in "HTTP 404: Not Found", and not into the user's text.
  if (json::Parse(http.body, &error_body, &ignored_error)) {
    const std::string message = PlainLine(error_body.message, kMaxErrorMessage);
    if (!message.empty()) log_text += ": " + message;
  }
  SetFailure(
      result, ResultKind::HttpError,
      http.status == 404
          ? "GitHub found no release of Vantrel: Kelvane (HTTP 404)."
          : fmt::format("GitHub answered with an error (HTTP {}). Try again later.", http.status),
      log_text);
}

}  // namespace

void SetFailure(Result* result, ResultKind kind, std::string message, std::string_view log_text) {
  result->kind = kind;
  result->title = "Couldn't check for updates";
  result->message = std::move(message);
  result->log_line = fmt::format("check failed: {}", log_text);
}

Result Evaluate(const Answer& answer, std::string_view this_version, int64_t now) {
  Result result;
  Version this_build;
  // A build version that can't be parsed isn't a failure yet. It matters only once there is a
  // release to compare with, so being offline is still reported as being offline.
  const bool this_parsed = ParseVersion(this_version, &this_build);
  result.this_version =
      this_parsed ? FormatVersion(this_build) : PlainLine(this_version, kMaxVersionText);
  // Set before the branches, so failures and up-to-date results also have a page to offer.
  result.download_page = LatestReleasePage();
  const std::string detail = PlainLine(answer.detail, kMaxDetail);
  // Carries its own leading blank and brackets, so it can be appended as it is: "offline" becomes
  // "offline (no route)", and an empty detail adds nothing.
  const std::string note = detail.empty() ? "" : fmt::format(" ({})", detail);

  switch (answer.kind) {
    case AnswerKind::Http:
      EvaluateHttp(answer.http, this_parsed, this_build, now, &result);
      break;
    case AnswerKind::Offline:
      SetFailure(&result, ResultKind::NoConnection,
                 "No connection to GitHub. Check that this device is online.", "offline" + note);
      break;
    case AnswerKind::TimedOut:
      SetFailure(
          &result, ResultKind::TimedOut,
          fmt::format("GitHub didn't answer within {} seconds. Try again later.", kTimeoutSeconds),
          "timed out" + note);
      break;
    case AnswerKind::TlsFailed:
      SetFailure(&result, ResultKind::NoConnection,
                 "Couldn't connect to GitHub securely. Check the date and time.",
                 "secure connection failed" + note);
      break;
    case AnswerKind::TooLarge:
      SetFailure(&result, ResultKind::Unreadable,
                 "GitHub's answer was too large to read. Try again later.",
                 "answer too large" + note);
      break;
    case AnswerKind::Unreadable:
      SetFailure(&result, ResultKind::Unreadable, std::string(kUnreadableMessage),
                 "unreadable answer" + note);
      break;
    case AnswerKind::Unavailable:
      // Here the detail is the whole message to the user, with a fixed sentence when it is empty.
      SetFailure(&result, ResultKind::Unavailable,
                 detail.empty() ? "Checking for updates isn't available here yet." : detail,
                 "not available" + note);
      break;
    case AnswerKind::Failed:
    // A kind outside the enumeration is treated like Failed, so `result` gets a title, message and
    // log line on every path.
    default:
      SetFailure(&result, ResultKind::NoConnection,
                 fmt::format("The check couldn't be made{}. Try again later.", note),
                 "failed" + note);
      break;
  }
  return result;
}

}  // namespace update
