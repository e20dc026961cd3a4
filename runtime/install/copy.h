// Streaming the manifest's files out of a source: the progress both an install and a
// verification report, the order files are read in, the copy-and-verify of one file (hashed
// from the very buffer it was read into) and the result of a failed write.
//
// Reading, hashing and the progress callback run on the caller's thread; an install's
// writes may go to the writer thread of its block ring (copy_blocks.h). The cancel flag
// belongs to the caller and is only read here, once per block.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/install/manifest.h"
#include "runtime/install/result.h"
#include "runtime/install/source.h"

namespace install {

inline constexpr std::int32_t kPhaseChecking = 0;
inline constexpr std::int32_t kPhaseCopying = 1;
inline constexpr std::int32_t kPhaseVerifying = 2;
inline constexpr std::int32_t kPhaseDone = 3;

struct Progress {
  std::int32_t phase = kPhaseChecking;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  std::uint64_t files_done = 0;
  std::uint64_t files_total = 0;
  std::string_view current_file;  // the manifest's own text; empty in checking and done
};

// May be empty: then it is not called.
using ProgressCallback = std::function<void(const Progress&)>;
// May be null: then nothing cancels.
using CancelFlag = const std::atomic<bool>*;

// The one copy buffer of an install or a verification: 4 MiB, 32-byte aligned, zero-filled.
inline constexpr std::size_t kCopyBufferSize = 4u << 20;
struct CopyBufferFree {
  void operator()(std::uint8_t* p) const;
};
using CopyBuffer = std::unique_ptr<std::uint8_t, CopyBufferFree>;
CopyBuffer MakeCopyBuffer();

struct ReadOrderEntry {
  const ManifestFile* row = nullptr;
  const SourceFile* entry = nullptr;  // the source's file for the row's path
};

// Every row paired with its source entry, by position in the source (an image front to back),
// ties by manifest path byte by byte. Rows the source lacks are left out (completeness is
// checked before).
std::vector<ReadOrderEntry> ReadOrder(const DiscSource& source,
                                      std::span<const ManifestFile> rows);

void Report(const ProgressCallback& callback, const Progress& progress);
// The opening of an install or a verification: the build's manifest for the source in place
// of *manifest, the checking report, then the check that the source holds every file.
Result CheckSourceBeforeStreaming(DiscSource& source, const Manifest** manifest,
                                  Progress& progress, const ProgressCallback& callback);
bool IsCancelled(CancelFlag cancel);
Result Cancelled();

struct CopyBlocks;

// Reads the entry block by block into the blocks, hashing each block and, when output is not
// -1, writing it there; compares the digest with the row's. With a writer thread the last
// blocks may still be on their way when it returns (FinishBlocks waits for them), and a
// write failure may show at a later file's block. Advances progress.bytes_done and reports
// after each block is read. After a cancel or a failure, no block is written but the one
// already being written. Never removes the output.
Result CopyAndVerifyFile(DiscSource& source, const SourceFile& entry, const ManifestFile& row,
                         int output, const std::string& output_path, CopyBlocks& blocks,
                         Progress& progress, const ProgressCallback& callback, CancelFlag cancel);
// The same through the one block buffer, written by the caller.
Result CopyAndVerifyFile(DiscSource& source, const SourceFile& entry, const ManifestFile& row,
                         int output, const std::string& output_path, std::uint8_t* buffer,
                         Progress& progress, const ProgressCallback& callback, CancelFlag cancel);

// Writes all of length bytes at offset, at most 1 GiB a call, going on after short writes and
// EINTR. 0, or the errno value (EIO when the system gave none).
int WriteAll(int fd, const void* data, std::size_t length, std::uint64_t offset);

// The result for a failed write, create or flush of path.
Result ResultForWriteError(int error, const std::string& path);

}  // namespace install
