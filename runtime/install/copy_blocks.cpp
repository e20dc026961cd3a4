#include "runtime/install/copy_blocks.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "platform/thread.h"

namespace install {
namespace {

constexpr std::size_t kJobCapacity = sizeof(CopyBlocks::jobs) / sizeof(CopyBlocks::jobs[0]);

std::atomic<void (*)(std::uint64_t)> g_before_write{nullptr};

// Written blocks still in the page cache, at most, before the oldest is waited for.
constexpr std::uint64_t kWritebackLag = 8 * kCopyBufferSize;

// Starts the disk writing the block just written, so that the flush at the file's end finds
// little left; waits for the block kWritebackLag behind it and drops it from the page cache,
// which a streaming copy of gigabytes would otherwise fill for nothing. Errors show in the
// flush.
void StreamWriteback(int fd, std::uint64_t offset, std::uint64_t length) {
  sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                  SYNC_FILE_RANGE_WRITE);
  if (offset < kWritebackLag) return;
  const auto behind = static_cast<off_t>(offset - kWritebackLag);
  sync_file_range(fd, behind, static_cast<off_t>(kCopyBufferSize),
                  SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
  posix_fadvise(fd, behind, static_cast<off_t>(kCopyBufferSize), POSIX_FADV_DONTNEED);
}

int ErrorOr(int error) { return error != 0 ? error : EIO; }

// A flush failure wins over the close's; a close interrupted by a signal has still closed.
int FlushAndCloseNow(int fd) {
  int failed = ::fsync(fd) != 0 ? ErrorOr(errno) : 0;
  if (::close(fd) != 0 && failed == 0 && errno != EINTR) failed = ErrorOr(errno);
  return failed;
}

int RunJob(const CopyBlocks::Job& job) {
  if (job.data == nullptr) return FlushAndCloseNow(job.fd);
  if (auto* hook = g_before_write.load(std::memory_order_acquire)) hook(job.offset);
  if (int failed = WriteAll(job.fd, job.data, job.length, job.offset)) return failed;
  StreamWriteback(job.fd, job.offset, job.length);
  return 0;
}

void Queue(CopyBlocks& blocks, CopyBlocks::Job job) {
  blocks.jobs[(blocks.queued_from + blocks.queued) % kJobCapacity] = std::move(job);
  ++blocks.queued;
}

void NoteFailure(CopyBlocks& blocks, int failed, const std::string& path) {
  if (failed != 0 && blocks.error == 0) {
    blocks.error = failed;
    blocks.error_path = path;
  }
}

void FlusherLoop(void* argument) {
  platform::SetThreadName("dfmnw-flush");
  auto& blocks = *static_cast<CopyBlocks*>(argument);
  std::unique_lock lock(blocks.mutex);
  for (;;) {
    blocks.changed.wait(lock, [&] { return blocks.stop || blocks.unflushed_count > 0; });
    if (blocks.unflushed_count == 0) return;  // stopping with nothing left
    CopyBlocks::Job file = std::move(blocks.unflushed[0]);
    for (std::size_t i = 1; i < blocks.unflushed_count; ++i)
      blocks.unflushed[i - 1] = std::move(blocks.unflushed[i]);
    --blocks.unflushed_count;
    blocks.flushing = true;
    lock.unlock();
    const int failed = FlushAndCloseNow(file.fd);
    lock.lock();
    blocks.flushing = false;
    NoteFailure(blocks, failed, file.path);
    blocks.changed.notify_all();
  }
}

void WriterLoop(void* argument) {
  platform::SetThreadName("dfmnw-install");
  auto& blocks = *static_cast<CopyBlocks*>(argument);
  std::unique_lock lock(blocks.mutex);
  for (;;) {
    blocks.changed.wait(lock, [&] { return blocks.stop || blocks.queued > 0; });
    if (blocks.queued == 0) return;  // stopping with nothing left
    // A written file goes to the flusher, in order, unless a failure stops the copy.
    if (blocks.has_flusher && blocks.jobs[blocks.queued_from].data == nullptr && blocks.error == 0) {
      if (blocks.unflushed_count == kFlushLag) {
        blocks.changed.wait(lock, [&] { return blocks.unflushed_count < kFlushLag; });
        continue;
      }
      blocks.unflushed[blocks.unflushed_count++] = std::move(blocks.jobs[blocks.queued_from]);
      blocks.queued_from = (blocks.queued_from + 1) % kJobCapacity;
      --blocks.queued;
      blocks.changed.notify_all();
      continue;
    }
    const CopyBlocks::Job job = std::move(blocks.jobs[blocks.queued_from]);
    blocks.queued_from = (blocks.queued_from + 1) % kJobCapacity;
    --blocks.queued;
    // After a failure no more blocks go to the disk and files are closed unflushed, until
    // the caller drops the rest.
    const bool after_failure = blocks.error != 0;
    blocks.working = true;
    lock.unlock();
    int failed = 0;
    if (!after_failure) {
      failed = RunJob(job);
    } else if (job.data == nullptr) {
      ::close(job.fd);
    }
    lock.lock();
    blocks.working = false;
    if (job.data != nullptr) --blocks.blocks_busy;
    NoteFailure(blocks, failed, job.path);
    blocks.changed.notify_all();
  }
}

BlockFailure TakeFailure(CopyBlocks& blocks) {
  BlockFailure failure{blocks.error, std::move(blocks.error_path)};
  blocks.error = 0;
  blocks.error_path.clear();
  return failure;
}

}  // namespace

CopyBlocks::~CopyBlocks() {
  if (!has_writer) return;
  {
    const std::lock_guard lock(mutex);
    stop = true;
  }
  changed.notify_all();
  platform::JoinThread(writer);
  if (has_flusher) platform::JoinThread(flusher);
}

std::unique_ptr<CopyBlocks> StartCopyRing() {
  auto blocks = std::make_unique<CopyBlocks>();
  auto* storage = static_cast<std::uint8_t*>(
      std::aligned_alloc(32, kCopyRingBlocks * kCopyBufferSize));
  if (storage == nullptr) throw std::bad_alloc();  // as new would: no ordinary failure
  std::memset(storage, 0, kCopyRingBlocks * kCopyBufferSize);
  blocks->owned = CopyBuffer(storage);
  blocks->first = storage;
  blocks->count = kCopyRingBlocks;
  // A system that refuses the thread still installs, one block after another.
  blocks->has_writer = platform::StartThread(&blocks->writer, 0, WriterLoop, blocks.get()) == 0;
  if (blocks->has_writer) {
    const std::lock_guard lock(blocks->mutex);
    blocks->has_flusher = platform::StartThread(&blocks->flusher, 0, FlusherLoop, blocks.get()) == 0;
  }
  return blocks;
}

void UseSingleBlock(CopyBlocks& blocks, std::uint8_t* buffer) {
  blocks.first = buffer;
  blocks.count = 1;
}

std::uint8_t* NextBlock(CopyBlocks& blocks, BlockFailure* failure) {
  std::uint8_t* block = blocks.first + (blocks.filled % blocks.count) * kCopyBufferSize;
  if (blocks.has_writer) {
    std::unique_lock lock(blocks.mutex);
    // Blocks are written in the order they were filled, so the next one in the ring is free
    // once fewer than all of them wait to be written.
    blocks.changed.wait(lock, [&] {
      return blocks.error != 0 ||
             (blocks.blocks_busy < blocks.count && blocks.queued < kJobCapacity);
    });
    if (blocks.error != 0) {
      // Kept, so the writer skips what is queued until the caller drops it.
      *failure = {blocks.error, blocks.error_path};
      return nullptr;
    }
  }
  ++blocks.filled;
  return block;
}

int WriteBlock(CopyBlocks& blocks, int fd, std::uint64_t offset, std::size_t length,
               const std::string& path) {
  CopyBlocks::Job job{fd, offset, length,
                      blocks.first + ((blocks.filled - 1) % blocks.count) * kCopyBufferSize,
                      path};
  if (!blocks.has_writer) return RunJob(job);
  {
    const std::lock_guard lock(blocks.mutex);
    ++blocks.blocks_busy;
    Queue(blocks, std::move(job));
  }
  blocks.changed.notify_all();
  return 0;
}

BlockFailure FlushAndClose(CopyBlocks& blocks, int fd, const std::string& path) {
  if (!blocks.has_writer) return {FlushAndCloseNow(fd), path};
  {
    std::unique_lock lock(blocks.mutex);
    blocks.changed.wait(lock, [&] { return blocks.queued < kJobCapacity; });
    Queue(blocks, CopyBlocks::Job{fd, 0, 0, nullptr, path});
  }
  blocks.changed.notify_all();
  return {};
}

BlockFailure FinishBlocks(CopyBlocks& blocks) {
  if (!blocks.has_writer) return {};
  std::unique_lock lock(blocks.mutex);
  blocks.changed.wait(lock, [&] {
    return blocks.queued == 0 && !blocks.working && blocks.unflushed_count == 0 && !blocks.flushing;
  });
  return TakeFailure(blocks);
}

void DropBlocks(CopyBlocks& blocks) {
  if (!blocks.has_writer) return;
  std::unique_lock lock(blocks.mutex);
  // Taken from the queue at once, so the writer starts nothing more; their files are closed
  // only once the writer and the flusher are done, since the block under way may be one of
  // theirs.
  std::vector<int> to_close;
  for (; blocks.queued > 0; --blocks.queued) {
    CopyBlocks::Job& job = blocks.jobs[blocks.queued_from];
    if (job.data == nullptr) {
      to_close.push_back(job.fd);
    } else {
      --blocks.blocks_busy;
    }
    job = {};
    blocks.queued_from = (blocks.queued_from + 1) % kJobCapacity;
  }
  blocks.changed.wait(lock, [&] { return !blocks.working && !blocks.flushing; });
  for (std::size_t i = 0; i < blocks.unflushed_count; ++i) {
    to_close.push_back(blocks.unflushed[i].fd);
    blocks.unflushed[i] = {};
  }
  blocks.unflushed_count = 0;
  TakeFailure(blocks);
  blocks.changed.notify_all();
  lock.unlock();
  for (int fd : to_close) ::close(fd);
}

void SetBeforeBlockWriteForTesting(void (*hook)(std::uint64_t offset)) {
  g_before_write.store(hook, std::memory_order_release);
}

}  // namespace install
