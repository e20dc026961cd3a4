/*
 * Passes builds to detached workers through one process-wide queue, whose fields are guarded by
 * its mutex. QueueBuild starts the threads on first use, each worker takes the oldest job and runs
 * it unlocked, and the stop empties the queue before telling the workers to leave. Since the start
 * happens once, a test's starter has to be set before the first build is queued.
 */
#include "gpu/renderer/pipeline_threads.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "gpu/renderer/background_threads.h"
#include "gpu/renderer/options.h"
#include "runtime/cpu/guest_thread.h"

namespace gpu::renderer {
namespace {

ThreadStarter g_starter = nullptr;

bool StartWorker(void (*body)(), std::string& error) { return StartDetachedUnhooked(body, &error); }

}  // namespace

PipelineQueue& ThePipelineQueue() {
  static PipelineQueue* queue = new PipelineQueue();  // detached workers outlive main
  return *queue;
}

void SetThreadStarterForTesting(ThreadStarter starter) { g_starter = starter; }

uint32_t StartPipelineThreads() {
  // The initialiser of a static runs once, and other threads arriving meanwhile wait for it, so
  // they all see the final count. Some threads failing is accepted silently as long as one
  // started.
  static const uint32_t started = [] {
    const int32_t wanted = RendererOptions().pipelineThreads;
    std::string error;
    uint32_t count = 0;
    for (int32_t i = 0; i < wanted; ++i) {
      std::string why;
      if ((g_starter != nullptr ? g_starter : StartWorker)(PipelineWorker, why))
        ++count;
      else if (error.empty())
        error = why;
    }
    if (wanted > 0 && count == 0)
      std::fprintf(stderr,
                   "[renderer] no pipeline compile thread could be started (%s): pipelines are built on the "
                   "command processor's thread\n",
                   error.c_str());
    PipelineQueue& q = ThePipelineQueue();
    std::lock_guard lock(q.mutex);
    q.started = count;
    return count;
  }();
  return started;
}

bool QueueBuild(std::function<void()> build, std::function<void()> dropped) {
  if (RendererOptions().pipelineThreads <= 0 || StartPipelineThreads() == 0) return false;
  PipelineQueue& q = ThePipelineQueue();
  {
    std::lock_guard lock(q.mutex);
    if (q.stop) return false;  // after the save at quit no thread takes it
    q.jobs.push_back(QueuedBuild{std::move(build), std::move(dropped)});
  }
  q.changed.notify_all();
  return true;
}

void PipelineWorker() {
  cpu::NameCurrentThread("dfmnw-pipelines");
  cpu::NoOpHook();
  PipelineQueue& q = ThePipelineQueue();
  std::unique_lock lock(q.mutex);
  for (;;) {
    q.changed.wait(lock, [&] { return q.stop || !q.jobs.empty(); });
    if (q.stop) return;
    std::function<void()> job = std::move(q.jobs.front().build);
    q.jobs.pop_front();
    ++q.running;
    // Unlocked so that others can queue and build meanwhile; `running` was raised first, which
    // lets the stop see this job.
    lock.unlock();
    job();
    lock.lock();
    --q.running;
    q.changed.notify_all();
  }
}

size_t StopPipelineThreads(int64_t waitMs) {
  PipelineQueue& q = ThePipelineQueue();
  std::deque<QueuedBuild> dropped;
  {
    std::unique_lock lock(q.mutex);
    dropped.swap(q.jobs);
    // Returns early once the last running build ends, or at the deadline with builds still going.
    q.changed.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return q.running == 0; });
    q.stop = true;
  }
  q.changed.notify_all();
  // Run without the queue's mutex, so a callback may take locks of its own or come back to the
  // queue.
  for (QueuedBuild& build : dropped) {
    if (build.dropped) build.dropped();
  }
  return dropped.size();
}

}  // namespace gpu::renderer
