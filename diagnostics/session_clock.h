#pragma once

namespace diag {

// Seconds since the process start time, which is taken at static initialisation.
double SessionSeconds();

}  // namespace diag
