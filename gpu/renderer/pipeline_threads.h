#pragma once
// The pool of "dfmnw-pipelines" threads that build graphics pipelines off the command
// processor's thread: a FIFO of builds under one mutex, started at the first build handed to
// it, stopped by the save at quit. With no thread (none configured, or none could be started)
// builds run on the caller's thread, so no queued build ever waits for a thread that doesn't
// exist.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace gpu::renderer {

// A queued build, and what ends its waiters when the stop drops it unbuilt.
struct QueuedBuild {
  std::function<void()> build;
  std::function<void()> dropped;
};

struct PipelineQueue {
  std::mutex mutex;
  std::condition_variable changed;  // a build queued, a build finished, or the stop
  std::deque<QueuedBuild> jobs;
  uint32_t running = 0;
  bool stop = false;
  uint32_t started = 0;  // threads that started
};
PipelineQueue& ThePipelineQueue();

// Starts the configured threads at the first call (once across threads); the number that
// run. When none could be started it says so once and the answer is 0.
uint32_t StartPipelineThreads();
// Queues a build for the threads; false when there are none, and the caller builds.
// `dropped` runs instead of the build when the stop drops it.
bool QueueBuild(std::function<void()> build, std::function<void()> dropped);

// Body of each pipeline thread.
void PipelineWorker();

// Removes every queued build, waits at most `waitMs` for running ones, stops and wakes the
// threads; then runs the `dropped` of each removed build (so nothing waits for it); the number
// of builds dropped.
size_t StopPipelineThreads(int64_t waitMs);

// How threads are started, for tests that refuse some; null: std::thread, detached. The
// answer is false with the reason in `error` when the thread wasn't started.
using ThreadStarter = bool (*)(void (*body)(), std::string& error);
void SetThreadStarterForTesting(ThreadStarter starter);

}  // namespace gpu::renderer
