// The service's answer from raw bytes: as a raw HTTP answer through the parser and the
// evaluation, as the body of a status 200 answer, as a canned file's content, as the detail of
// a failed exchange and as a download page. Every result must hold only bounded plain lines and notes within their limits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/update/text_checks.h"
#include "update/addresses.h"
#include "update/check.h"
#include "update/evaluate.h"
#include "update/http_answer.h"

namespace {

using update_fuzz::IsPlainLine;
using update_fuzz::Require;

constexpr int64_t kNow = 1'700'000'000;

void CheckResult(const update::Result& r) {
  Require(r.this_version == "1.2.3");
  // Three numbers of at most 15 digits: an ignored pre-release never gets this far.
  Require(IsPlainLine(r.latest_version, 47));
  Require(IsPlainLine(r.title, 80));
  Require(!r.title.empty() && !r.message.empty() && !r.log_line.empty());
  Require(IsPlainLine(r.message, 260));
  Require(IsPlainLine(r.release_name, update::kMaxReleaseName));
  Require(IsPlainLine(r.log_line, 420));
  Require(IsPlainLine(r.download_page, 300));
  Require(r.download_page == update::LatestReleasePage() ||
          (r.kind == update::ResultKind::UpdateAvailable &&
           std::string_view(r.download_page).starts_with(update::ReleasesPage())));
  if (r.kind == update::ResultKind::UpdateAvailable) {
    Require(!r.latest_version.empty());
    update_fuzz::CheckNotes(r.notes, r.notes_cut, update::kMaxNotesBytes, update::kMaxNotesLines);
  } else {
    Require(r.notes.empty() && !r.notes_cut && r.release_name.empty());
    if (r.kind != update::ResultKind::UpToDate) {
      Require(r.latest_version.empty() && r.title == "Couldn't check for updates");
      Require(std::string_view(r.log_line).starts_with("check failed: "));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  update::HttpAnswer http;
  if (update::ParseHttpAnswer(bytes, &http)) {
    Require(http.status >= 0 && http.status <= 999);
    Require(std::string_view(bytes).ends_with(http.body));
    for (const auto& [name, value] : http.headers) {
      for (char c : name) Require(!(c >= 'A' && c <= 'Z') && c != '\n');
      Require(value.find('\n') == std::string::npos);
      Require(name.empty() || (name.front() != ' ' && name.front() != '\t' && name.back() != ' ' &&
                               name.back() != '\t'));
      Require(value.empty() || (value.front() != ' ' && value.front() != '\t' &&
                                value.back() != ' ' && value.back() != '\t'));
    }
    update::Answer answer;
    answer.kind = update::AnswerKind::Http;
    answer.http = std::move(http);
    CheckResult(update::Evaluate(answer, "1.2.3", kNow));
  }

  update::Answer as_body;
  as_body.kind = update::AnswerKind::Http;
  as_body.http.status = 200;
  as_body.http.body = std::string(bytes);
  CheckResult(update::Evaluate(as_body, "1.2.3", kNow));

  // A canned file: a word on its first line, the cap, a raw answer or a body; nothing else.
  const update::Answer canned = update::CannedAnswer(bytes);
  switch (canned.kind) {
    case update::AnswerKind::Offline:
    case update::AnswerKind::TimedOut:
      Require(bytes.starts_with(canned.kind == update::AnswerKind::Offline ? "offline" : "timeout"));
      Require(size == 7 || bytes[7] == '\r' || bytes[7] == '\n');
      break;
    case update::AnswerKind::TooLarge:
      Require(size > update::kMaxAnswerBytes);
      break;
    case update::AnswerKind::Unreadable:
      Require(bytes.starts_with("HTTP/") && canned.detail == "canned");
      break;
    case update::AnswerKind::Http:
      Require(size <= update::kMaxAnswerBytes);
      Require(bytes.starts_with("HTTP/") ||
              (canned.http.status == 200 && canned.http.body == bytes && canned.http.headers.empty()));
      break;
    default:
      Require(false);
  }
  CheckResult(update::Evaluate(canned, "1.2.3", kNow));

  if (size > 0) {
    update::Answer failed;
    failed.kind = static_cast<update::AnswerKind>(1 + data[0] % 7);
    failed.detail = std::string(bytes.substr(1));
    CheckResult(update::Evaluate(failed, "1.2.3", kNow));
  }

  const std::string page = update::ChooseDownloadPage(bytes);
  if (page != update::LatestReleasePage()) {
    Require(page == bytes && page.size() <= 300 && page.starts_with(update::ReleasesPage()));
    Require(page.find("/../") == std::string::npos && page.find("/./") == std::string::npos);
    for (std::size_t i = 0; i + 2 < page.size(); ++i) {
      Require(!(page[i] == '%' && page[i + 1] == '2' && (page[i + 2] | 0x20) == 'e'));
    }
  }
  return 0;
}
