/*
 * Defines the one shared atomic counter, zero from program start.
 */
#include "runtime/kernel/file_bytes_read.h"

namespace kernel {

std::atomic<uint64_t> FileBytesRead{0};

}  // namespace kernel
