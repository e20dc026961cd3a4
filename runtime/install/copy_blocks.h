// The blocks an install streams its files through. With a writer, a small ring of 4 MiB
// blocks and one thread that writes them: the caller reads and hashes the next block while
// the writer puts the previous ones on the disk, so an install costs the larger of the hash
// and the copy rather than their sum. Without one (verification, or a caller's own single
// buffer), the caller writes each block itself before it reads the next.
//
// The caller fills blocks in order and hands each over; the writer writes them in the same
// order, starting each one's write-back as it goes, and passes each file after its last
// block to the flusher, which flushes and closes the files in order while the writer and the
// caller go on with the next ones. Only the caller talks to the progress callback and makes
// the messages: the writer and the flusher keep the first error met, with the file it was met
// in, and the caller collects it at its next block, at the end or when it drops what is
// queued.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/thread.h"
#include "runtime/install/copy.h"

namespace install {

// Blocks in an install's ring: one being written, the rest read and hashed ahead of it.
inline constexpr std::size_t kCopyRingBlocks = 4;
// Files whose blocks are all written that may wait for their flush. A flush waits until the
// file's data is on the disk; done by the writer it would hold the next file's writes behind
// it, so a second thread flushes and closes the written files in order while the writer goes
// on, and the writer waits only when this many files wait for it.
inline constexpr std::size_t kFlushLag = 4;

struct CopyBlocks {
  struct Job {
    int fd = -1;
    std::uint64_t offset = 0;
    std::size_t length = 0;
    const std::uint8_t* data = nullptr;  // null: flush the file to the disk and close it
    std::string path;                    // the file's, for its failure
  };

  CopyBlocks() = default;
  CopyBlocks(const CopyBlocks&) = delete;
  CopyBlocks& operator=(const CopyBlocks&) = delete;
  ~CopyBlocks();

  CopyBuffer owned;               // the ring's storage when it made its own
  std::uint8_t* first = nullptr;  // block i starts at first + i * kCopyBufferSize
  std::size_t count = 1;
  std::size_t filled = 0;  // blocks handed out since the start (the next is filled % count)

  // Shared with the writer thread, under mutex.
  std::mutex mutex;
  std::condition_variable changed;
  Job jobs[2 * kCopyRingBlocks];  // each block's write, and as many files' flushes
  std::size_t queued_from = 0;  // index into jobs of the oldest queued job
  std::size_t queued = 0;       // jobs waiting for the writer
  std::size_t blocks_busy = 0;  // blocks handed over and not yet written
  bool working = false;         // the writer holds a job outside the lock
  Job unflushed[kFlushLag];     // written files waiting for the flusher, oldest first
  std::size_t unflushed_count = 0;
  bool flushing = false;        // the flusher holds a file outside the lock
  int error = 0;                // the first write error since the caller last collected one
  std::string error_path;       // the file it was met in
  bool stop = false;
  bool has_writer = false;
  bool has_flusher = false;
  platform::ThreadHandle writer{};
  platform::ThreadHandle flusher{};
};

// A ring of kCopyRingBlocks zero-filled, 32-byte aligned blocks with its writer thread
// ("dfmnw-install") and its flusher ("dfmnw-flush", without which the writer flushes the
// files itself); the threads end when the ring is destroyed. Throws std::bad_alloc when
// the blocks can't be had, as MakeCopyBuffer does; without a thread the blocks are written
// by the caller.
std::unique_ptr<CopyBlocks> StartCopyRing();

// Borrows one caller-owned block of kCopyBufferSize bytes: no writer, one block.
void UseSingleBlock(CopyBlocks& blocks, std::uint8_t* buffer);

// A write, flush or close that failed: the errno value (0: none) and the file's path.
struct BlockFailure {
  int error = 0;
  std::string path;
};

// The next block to fill, once the writer has finished with it. Null with *failure set when
// an earlier write or flush failed; the caller then drops the rest.
std::uint8_t* NextBlock(CopyBlocks& blocks, BlockFailure* failure);

// Hands over the block NextBlock just gave, to be written at offset of fd (path names the
// file). Without a writer it is written here: 0 or the errno value.
int WriteBlock(CopyBlocks& blocks, int fd, std::uint64_t offset, std::size_t length,
               const std::string& path);

// Hands over fd, whose blocks are all handed over, to be flushed to the disk and closed
// after them; the ring owns it from here, failure or not. Without a writer that is done
// here, and a failure returned.
BlockFailure FlushAndClose(CopyBlocks& blocks, int fd, const std::string& path);

// Waits until every handed-over block is written and every file flushed and closed; the
// first failure, if any.
BlockFailure FinishBlocks(CopyBlocks& blocks);

// Forgets what is not yet started (closing, unflushed, the files it would have flushed) and
// waits for what is under way; any failure is dropped with them. After a cancel or a
// failure, so that no later block is written.
void DropBlocks(CopyBlocks& blocks);

// Tests only: called on the writer thread before each block it writes, with the block's
// offset in its file. Null in the program.
void SetBeforeBlockWriteForTesting(void (*hook)(std::uint64_t offset));

}  // namespace install
