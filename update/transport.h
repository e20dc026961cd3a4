// The platform transport of the release query: the one place where a network exchange would
// happen. This build exchanges nothing: every request is answered with Unavailable.
#pragma once

#include "update/answer.h"
#include "update/check.h"

namespace update {

inline constexpr const char* kUnavailableDetail =
    "Checking for updates isn't available on Linux yet. The releases page has every version.";

// Ignores the request: kind Unavailable, status 0, no headers, an empty body and
// kUnavailableDetail.
Answer FetchRelease(const Request& request);

}  // namespace update
