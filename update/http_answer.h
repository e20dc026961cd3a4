// The two pieces of the update check that read outside text besides the JSON: the raw HTTP/1.x
// answer of a canned file, and the filter that decides which page the update dialog may offer
// and encode as a QR code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace update {

struct HttpAnswer {
  int32_t status = 0;
  // In the order of the lines; names trimmed and in ASCII lower case, values trimmed.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // bytes

  bool operator==(const HttpAnswer&) const = default;
};

// Splits a status line, header lines and the body. A later header block (after an interim
// answer such as 100 Continue) replaces an earlier one. On failure false, and `answer` is
// untouched.
bool ParseHttpAnswer(std::string_view text, HttpAnswer* answer);

// The address itself when it is a plain address under the releases page, else the
// latest-release page: never a page the answer could steer elsewhere on the same host.
std::string ChooseDownloadPage(std::string_view address);

}  // namespace update
