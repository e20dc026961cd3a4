/*
 * Starts a detached host thread by passing a heap record through the platform's single-pointer
 * entry, which names the thread before running its function.
 */
#include "runtime/cpu/host_thread.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/thread.h"
#include "runtime/cpu/guest_thread.h"

namespace cpu {
namespace {

struct StartRecord {
  const char* name;
  void (*function)(void*);
  void* argument;
};

void ThreadEntry(void* raw) {
  StartRecord record = *static_cast<StartRecord*>(raw);
  // The running thread owns the record; copying it first means a function that never returns
  // doesn't hold on to it.
  delete static_cast<StartRecord*>(raw);
  // Named and registered like every host thread, so crash and hang reports know it.
  NameCurrentThread(record.name);
  record.function(record.argument);
}

}  // namespace

void StartDetachedThread(const char* name, void (*function)(void*), void* argument) {
  auto* record = new StartRecord{name, function, argument};
  platform::ThreadHandle thread;
  int error = platform::StartThread(&thread, 0, ThreadEntry, record);
  if (error != 0) {
    // ThreadEntry didn't run, so the record is still owned here.
    delete record;
    std::fprintf(stderr, "[cpu] starting the %s thread failed: error %d\n", name, error);
    std::fflush(stderr);
    std::abort();
  }
  platform::DetachThread(thread);
}

}  // namespace cpu
