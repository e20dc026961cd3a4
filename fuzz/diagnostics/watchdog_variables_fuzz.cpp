// Feeds arbitrary text to the readers of the watchdog's variables (DFMNW_HANG_SECS,
// DFMNW_TEST_HANG, DFMNW_TEST_SUSPEND) and their start lines: no read past the text, and the
// suspend steps come back with lengths above 0, sorted, starts that are no number last.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "diagnostics/test_hooks.h"
#include "diagnostics/watchdog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // ends at the first NUL
  const diag::HangLimits limits = diag::ParseHangLimits(text.c_str());
  if (!diag::WatchdogOff(limits)) (void)diag::DescribeHangLimits(limits);
  const diag::HangTest hang = diag::ParseHangTest(text.c_str());
  (void)diag::HangTestLine(text.c_str(), hang);
  const auto steps = diag::ParseSuspendTest(text.c_str());
  for (size_t i = 0; i < steps.size(); ++i) {
    if (!(steps[i].length > 0)) std::abort();
    if (i > 0 && !std::isnan(steps[i].at) && (std::isnan(steps[i - 1].at) || steps[i - 1].at > steps[i].at)) std::abort();
  }
  (void)diag::SuspendTestLine(text.c_str(), steps, size % 2 == 0);
  return 0;
}
