// What the transport, or a canned file standing for it, gives back for one release query.
#pragma once

#include <cstdint>
#include <string>

#include "update/http_answer.h"

namespace update {

// How the exchange ended.
enum class AnswerKind : uint8_t {
  Http = 0,         // an HTTP answer arrived (any status)
  Offline = 1,      // no network connection
  TimedOut = 2,     // no answer within the request's time-out
  TlsFailed = 3,    // the secure connection failed
  TooLarge = 4,     // longer than the request's cap
  Unreadable = 5,   // arrived but can't be read as HTTP
  Unavailable = 6,  // this platform has no way to check
  Failed = 7,       // the check can't be made; `detail` says why
};

struct Answer {
  AnswerKind kind = AnswerKind::Failed;
  HttpAnswer http;     // meaningful only for Http
  std::string detail;  // a short text explaining a failure; empty when there is nothing to add
};

}  // namespace update
