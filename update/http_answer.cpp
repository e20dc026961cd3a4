/*
 * Splits a raw HTTP answer into status, headers and body, and decides whether a release's address
 * may be offered as the download page. ParseHttpAnswer finds the end of each header block and
 * passes the block to ReadHeaderBlock, which reads the status line before the header lines; what
 * follows the last block is the body, taken unchanged. ChooseDownloadPage is independent of that
 * and falls back to the latest-release page when one of its tests fails.
 */
#include "update/http_answer.h"

#include <algorithm>

#include "update/addresses.h"
#include "update/ascii.h"

namespace update {
namespace {

constexpr std::size_t kMaxPageBytes = 300;
constexpr std::string_view kPageSymbols = "-._~/%+:?=&#@!$'()*,;";

std::string_view DropCarriageReturn(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// "HTTP/1.1 200" with an optional reason phrase after a blank.
bool ReadStatusLine(std::string_view line, int32_t* status) {
  const std::size_t blank = line.find(' ');
  // Three characters must follow the blank, or the digits below would be cut short.
  if (blank == std::string_view::npos || line.size() - blank - 1 < 3) return false;
  const std::string_view digits = line.substr(blank + 1, 3);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return ascii::IsDigit(c); }))
    return false;
  // The status must end after three digits: "HTTP/1.1 2000" fails, "HTTP/1.1 200" and "HTTP/1.1
  // 200 OK" pass.
  if (line.size() > blank + 4 && line[blank + 4] != ' ') return false;
  *status = (digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0');
  return true;
}

bool ReadHeaderBlock(std::string_view block, HttpAnswer* answer) {
  std::size_t end = block.find('\n');
  if (!ReadStatusLine(DropCarriageReturn(block.substr(0, end)), &answer->status)) return false;
  // The same answer object is reused for each block, so the headers of an interim answer must go
  // first.
  answer->headers.clear();
  while (end != std::string_view::npos) {
    const std::size_t start = end + 1;
    end = block.find('\n', start);
    const std::string_view line = DropCarriageReturn(
        block.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (line.empty()) continue;
    const std::size_t colon = line.find(':');
    // One line without a name before its colon makes the whole answer unreadable.
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string name(ascii::Trim(line.substr(0, colon)));
    std::transform(name.begin(), name.end(), name.begin(), ascii::Lower);
    answer->headers.emplace_back(std::move(name), std::string(ascii::Trim(line.substr(colon + 1))));
  }
  return true;
}

bool ContainsEncodedDot(std::string_view s) {
  for (std::size_t i = 0; i + 2 < s.size(); ++i) {
    if (s[i] == '%' && s[i + 1] == '2' && ascii::Lower(s[i + 2]) == 'e') return true;
  }
  return false;
}

}  // namespace

bool ParseHttpAnswer(std::string_view text, HttpAnswer* answer) {
  HttpAnswer parsed;
  bool read_block = false;
  while (text.size() >= 5 && text.substr(0, 5) == "HTTP/") {
    const std::size_t crlf = text.find("\r\n\r\n");
    const std::size_t lf = text.find("\n\n");
    if (crlf == std::string_view::npos && lf == std::string_view::npos) return false;
    // npos is the largest value, so a terminator that wasn't found loses this comparison. The
    // earlier one wins, which keeps a blank line inside the body from being taken for the end of
    // the headers.
    const bool crlf_first = crlf < lf;
    const std::size_t block_end = crlf_first ? crlf : lf;
    if (!ReadHeaderBlock(text.substr(0, block_end), &parsed)) return false;
    text.remove_prefix(block_end + (crlf_first ? 4 : 2));
    read_block = true;
  }
  if (!read_block) return false;
  parsed.body = text;
  *answer = std::move(parsed);
  return true;
}

std::string ChooseDownloadPage(std::string_view address) {
  const std::string_view releases = ReleasesPage();
  // The address must be longer than the releases page and start with it. The length and character
  // limits keep blanks, quotes and control characters out, and the segment tests refuse "." and
  // ".." parts that would lead out of that page.
  const bool plain =
      address.size() > releases.size() && address.size() <= kMaxPageBytes &&
      address.substr(0, releases.size()) == releases &&
      std::all_of(address.begin(), address.end(),
                  [](char c) {
                    return ascii::IsAlnum(c) || kPageSymbols.find(c) != std::string_view::npos;
                  }) &&
      address.find("/../") == std::string_view::npos &&
      address.find("/./") == std::string_view::npos && !address.ends_with("/..") &&
      // Browsers, and phones that scan the QR code, decode "%2e" before they resolve dot
      // segments, so an encoded dot could climb out of the releases page just the same.
      !ContainsEncodedDot(address);
  return std::string(plain ? address : LatestReleasePage());
}

}  // namespace update
