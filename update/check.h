// The update check itself: one check at a time, on request only, on its own thread
// "dfmnw-update". It builds the request, gets an answer from the transport or from the canned
// file that DFMNW_UPDATE_URL names, evaluates it, writes one "[update]" line, publishes the
// result for the settings menu and, while the update dialog is not on screen, shows a toast.
//
// The settings menu and the update dialog call StartCheck, ReadStatus, SetDialogOpen and
// ThisVersion on the main thread; everything else runs on the check thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "update/answer.h"
#include "update/evaluate.h"

namespace update {

struct Request {
  std::string url;         // the release endpoint, or DFMNW_UPDATE_URL's http(s) address
  std::string user_agent;  // "Vantrel/" and the build's own version (never the test version)
  std::vector<std::pair<std::string, std::string>> headers;
  double timeout_seconds = 10.0;
  uint64_t max_bytes = 1'048'576;  // the most bytes of answer the transport may accept
  bool from_environment = false;   // the endpoint came from DFMNW_UPDATE_URL
};

enum class Phase : uint8_t {
  Idle = 0,  // no check started yet
  Checking = 1,
  Done = 2,
};

// A snapshot of the check: the result stays valid for as long as the reader holds it.
struct Status {
  Phase phase = Phase::Idle;
  uint64_t generation = 0;  // checks started so far
  std::shared_ptr<const Result> result;  // the last published one; empty before the first
};

// A canned file is read up to one byte past this cap, so that a longer one is recognised.
constexpr uint64_t kMaxAnswerBytes = 1'048'576;

// Starts a check unless one is running (main thread).
void StartCheck();
Status ReadStatus();
// While set, a check that ends shows no toast: the dialog shows its result.
void SetDialogOpen(bool open);
// This build's version as the check compares it: build::Version, or DFMNW_TEST_VERSION when
// that is a version. Fixed at the first call of the process.
std::string ThisVersion();

// The request for an endpoint.
Request BuildRequest(std::string url, bool from_environment);
// The answer a canned file's bytes give (at most kMaxAnswerBytes + 1 of them are looked at).
Answer CannedAnswer(std::string_view bytes);
// Reads the canned file at `path`: an unreadable one gives Failed with its detail.
Answer ReadCannedAnswer(const std::string& path);

// The body of "dfmnw-update": one whole check, from the request to the toast.
void RunCheck();
// At exit: later checks queue no toast.
void MarkExiting();

}  // namespace update
