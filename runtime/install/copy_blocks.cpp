#include "runtime/install/copy_blocks.h"

#include <fcntl.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/thread.h"

namespace install {
namespace {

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

int WriteAndStream(const CopyBlocks::Job& job) {
  if (auto* hook = g_before_write.load(std::memory_order_acquire)) hook(job.offset);
  if (int failed = WriteAll(job.fd, job.data, job.length, job.offset)) return failed;
  StreamWriteback(job.fd, job.offset, job.length);
  return 0;
}

void WriterLoop(void* argument) {
  platform::SetThreadName("dfmnw-install");
  auto& blocks = *static_cast<CopyBlocks*>(argument);
  std::unique_lock lock(blocks.mutex);
  for (;;) {
    blocks.changed.wait(lock, [&] { return blocks.stop || blocks.queued > 0; });
    if (blocks.queued == 0) return;  // stopping with nothing left
    const CopyBlocks::Job job = blocks.jobs[blocks.queued_from];
    blocks.queued_from = (blocks.queued_from + 1) % blocks.count;
    --blocks.queued;
    // After a failure nothing more of the file goes to the disk; the caller drops the rest.
    const bool skip = blocks.error != 0;
    blocks.writing = true;
    lock.unlock();
    const int failed = skip ? 0 : WriteAndStream(job);
    lock.lock();
    blocks.writing = false;
    if (failed != 0 && blocks.error == 0) blocks.error = failed;
    blocks.changed.notify_all();
  }
}

std::uint8_t* BlockAt(CopyBlocks& blocks, std::size_t index) {
  return blocks.first + index * kCopyBufferSize;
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
  return blocks;
}

void UseSingleBlock(CopyBlocks& blocks, std::uint8_t* buffer) {
  blocks.first = buffer;
  blocks.count = 1;
}

std::uint8_t* NextBlock(CopyBlocks& blocks, int* error) {
  std::uint8_t* block = BlockAt(blocks, blocks.filled % blocks.count);
  if (blocks.has_writer) {
    std::unique_lock lock(blocks.mutex);
    blocks.changed.wait(lock, [&] {
      return blocks.error != 0 || blocks.queued + (blocks.writing ? 1 : 0) < blocks.count;
    });
    if (blocks.error != 0) {
      *error = blocks.error;  // kept, so the writer skips what is queued until it is dropped
      return nullptr;
    }
  }
  ++blocks.filled;
  return block;
}

int WriteBlock(CopyBlocks& blocks, int fd, std::uint64_t offset, std::size_t length) {
  const CopyBlocks::Job job{fd, offset, length, BlockAt(blocks, (blocks.filled - 1) % blocks.count)};
  if (!blocks.has_writer) return WriteAndStream(job);
  {
    const std::lock_guard lock(blocks.mutex);
    blocks.jobs[(blocks.queued_from + blocks.queued) % blocks.count] = job;
    ++blocks.queued;
  }
  blocks.changed.notify_all();
  return 0;
}

int FinishBlocks(CopyBlocks& blocks) {
  if (!blocks.has_writer) return 0;
  std::unique_lock lock(blocks.mutex);
  blocks.changed.wait(lock, [&] { return blocks.queued == 0 && !blocks.writing; });
  const int failed = blocks.error;
  blocks.error = 0;
  return failed;
}

void DropBlocks(CopyBlocks& blocks) {
  if (!blocks.has_writer) return;
  std::unique_lock lock(blocks.mutex);
  blocks.queued = 0;
  blocks.changed.wait(lock, [&] { return !blocks.writing; });
  blocks.error = 0;
}

void SetBeforeBlockWriteForTesting(void (*hook)(std::uint64_t offset)) {
  g_before_write.store(hook, std::memory_order_release);
}

}  // namespace install
