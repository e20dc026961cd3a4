#pragma once
// A time as a session stamp ("%Y-%m-%d_%H-%M-%S", local time), for tests that place files
// named after sessions.
#include <time.h>

#include <string>

namespace test_support {

inline std::string LocalStamp(time_t when) {
  tm local{};
  localtime_r(&when, &local);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &local);
  return text;
}

}  // namespace test_support
