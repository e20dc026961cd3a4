/*
 * Streams a manifest's files out of a disc source block by block, hashing the bytes and writing
 * them when an output is given. CheckSourceBeforeStreaming settles which manifest counts and
 * resets the progress, ReadOrder pairs its rows with source entries, and CopyAndVerifyFile takes
 * one such pair at a time. The caller's Progress is shared between the calls and added to. Write
 * errors travel as errno values until ResultForWriteError turns them into a message.
 */
#include "runtime/install/copy.h"


#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fmt/format.h>

#include "platform/file.h"
#include "runtime/core/sha256.h"
#include "runtime/install/copy_blocks.h"
#include "runtime/install/recognise.h"

namespace install {

// The memory comes from aligned_alloc, so it has to go back through free; the default deleter
// would be undefined behaviour.
void CopyBufferFree::operator()(std::uint8_t* p) const { std::free(p); }

CopyBuffer MakeCopyBuffer() {
  // aligned_alloc wants a size that is a multiple of the alignment: 4 MiB is 131072 times 32. Keep
  // that true if either number changes.
  auto* block = static_cast<std::uint8_t*>(std::aligned_alloc(32, kCopyBufferSize));
  if (block == nullptr) throw std::bad_alloc();  // as new would: no ordinary failure
  std::memset(block, 0, kCopyBufferSize);
  return CopyBuffer(block);
}

std::vector<ReadOrderEntry> ReadOrder(const DiscSource& source,
                                      std::span<const ManifestFile> rows) {
  // The entries point into rows and at the source's files, so they are good only while both stay
  // alive and unchanged.
  std::vector<ReadOrderEntry> order;
  order.reserve(rows.size());
  for (const ManifestFile& row : rows) {
    if (const SourceFile* entry = FindSortedName(source, row.path)) order.push_back({&row, entry});
  }
  std::stable_sort(order.begin(), order.end(), [](const ReadOrderEntry& a, const ReadOrderEntry& b) {
    // Different files can share an offset, so the path breaks the tie and the order stays the same
    // from run to run.
    if (a.entry->offset != b.entry->offset) return a.entry->offset < b.entry->offset;
    return NameLess(a.row->path, b.row->path);
  });
  return order;
}

void Report(const ProgressCallback& callback, const Progress& progress) {
  if (callback) callback(progress);
}

Result CheckSourceBeforeStreaming(DiscSource& source, const Manifest** manifest,
                                  Progress& progress, const ProgressCallback& callback) {
  *manifest = ManifestForSource(source, *manifest);
  // Starts from zero, so counts left from an earlier run don't leak in. The totals come from the
  // manifest just chosen, which the caller must go on using.
  progress = Progress{};
  progress.phase = kPhaseChecking;
  progress.bytes_total = (*manifest)->total_bytes;
  progress.files_total = (*manifest)->files.size();
  Report(callback, progress);
  return CheckComplete(source, *manifest);
}

bool IsCancelled(CancelFlag cancel) {
  // Relaxed order is enough: the flag stands alone and no other data is published through it.
  return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

Result Cancelled() { return Result(ResultKind::cancelled, "Installation cancelled."); }

int WriteAll(int fd, const void* data, std::size_t length, std::uint64_t offset) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < length) {
    const std::size_t want = std::min(length - done, platform::kMaxTransfer);
    const std::int64_t wrote =
        platform::Write(fd, bytes + done, want, static_cast<std::int64_t>(offset + done));
    if (wrote < 0) {
      // Nothing was written, so done stays put and the same range is tried again.
      if (errno == EINTR) continue;
      // A failure must not come back as 0, which callers read as success.
      return errno != 0 ? errno : EIO;
    }
    if (wrote == 0) return ENOSPC;  // a regular file takes no bytes only when the disk is full
    done += static_cast<std::size_t>(wrote);
  }
  return 0;
}

Result CopyAndVerifyFile(DiscSource& source, const SourceFile& entry, const ManifestFile& row,
                         int output, const std::string& output_path, CopyBlocks& blocks,
                         Progress& progress, const ProgressCallback& callback, CancelFlag cancel) {
  std::string error;
  std::unique_ptr<FileReader> reader = source.OpenFile(entry, &error);
  if (!reader) {
    return Result(ResultKind::read_error,
                  fmt::format("Cannot open {} in the source: {}.", entry.name, error), entry.name);
  }
  sha256::Context context;
  sha256::Init(context);
  std::uint64_t offset = 0;
  // An empty entry skips the loop: no block is taken, nothing is written, and the hash of no bytes
  // is compared with the row.
  while (offset < entry.size) {
    if (IsCancelled(cancel)) {
      DropBlocks(blocks);
      return Cancelled();
    }
    BlockFailure write_failed;
    std::uint8_t* buffer = NextBlock(blocks, &write_failed);
    if (buffer == nullptr) {
      DropBlocks(blocks);
      // The failure may belong to an earlier file still being written or flushed, so its own path
      // is named and not output_path.
      return ResultForWriteError(write_failed.error, write_failed.path);
    }
    // The last block is cut to what is left: a 10 MiB entry goes through as 4, 4 and 2 MiB.
    const std::uint64_t length = std::min<std::uint64_t>(entry.size - offset, kCopyBufferSize);
    if (!reader->Read(offset, buffer, length, &error)) {
      DropBlocks(blocks);
      return Result(ResultKind::read_error,
                    fmt::format("Cannot read {} from the source: {}. If the disc image is on a "
                                "removable drive, check that it is still connected.",
                                entry.name, error),
                    entry.name);
    }
    sha256::Update(context, buffer, length);
    if (output >= 0) {
      // Nonzero only without a writer thread, when the write was done in this call. Nothing is
      // queued then, so there is nothing to drop.
      if (int failed = WriteBlock(blocks, output, offset, length, output_path)) {
        return ResultForWriteError(failed, output_path);
      }
    }
    offset += length;
    // Counts bytes read and hashed, which can run ahead of the bytes on the disk. It is never
    // reset here, so it adds up across files.
    progress.bytes_done += length;
    Report(callback, progress);
  }
  std::uint8_t digest[32];
  sha256::Final(context, digest);
  const std::string found = sha256::ToHex(digest);
  // Compared as text, so the manifest must spell its digests the way ToHex does, letter case
  // included.
  if (found != row.sha256) {
    // A write that failed still names the failure, as when each block was written in turn.
    if (BlockFailure failed = FinishBlocks(blocks); failed.error != 0) {
      return ResultForWriteError(failed.error, failed.path);
    }
    Result result(ResultKind::corrupt_file,
                  fmt::format("{} does not match the original disc: its SHA-256 is {}, expected "
                              "{}. The dump is damaged; dump the disc again.",
                              row.path, found, row.sha256),
                  std::string(row.path));
    // Keeps the bare digest apart from the message, for callers that need the value itself.
    result.detail = found;
    return result;
  }
  return Result();
}

Result CopyAndVerifyFile(DiscSource& source, const SourceFile& entry, const ManifestFile& row,
                         int output, const std::string& output_path, std::uint8_t* buffer,
                         Progress& progress, const ProgressCallback& callback, CancelFlag cancel) {
  // This local has no writer thread and owns no storage, so its destructor leaves the caller's
  // buffer alone.
  CopyBlocks blocks;
  UseSingleBlock(blocks, buffer);
  return CopyAndVerifyFile(source, entry, row, output, output_path, blocks, progress, callback,
                           cancel);
}

// Takes the error as an argument because errno belongs to one thread and the write may have failed
// on another.
Result ResultForWriteError(int error, const std::string& path) {
  switch (error) {
    case EPERM:
    case EACCES:
    case EROFS:
      return Result(ResultKind::destination_not_writable,
                    fmt::format("Cannot write {}: {}. Choose another folder.", path,
                                std::strerror(error)),
                    path);
    case ENOSPC:
    case EDQUOT:
      return Result(ResultKind::not_enough_space,
                    fmt::format("The disk filled up while installing ({}). Free some space and "
                                "try again.",
                                path),
                    path);
    default:
      return Result(ResultKind::write_error,
                    fmt::format("Cannot write {}: {}.", path, std::strerror(error)), path);
  }
}

}  // namespace install
