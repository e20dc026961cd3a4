#pragma once
// Bytes the game's file reads placed in guest memory since start; only ever added to. The
// hang watchdog reads it as a sign of disk activity. Until the file imports exist nothing
// adds to it.

#include <atomic>
#include <cstdint>

namespace kernel {

extern std::atomic<uint64_t> FileBytesRead;

}  // namespace kernel
