/*
 * Starts pthreads that run a plain function, and keeps each thread's self-given name. StartThread
 * hands function and argument over in a heap record that ThreadEntry frees, and the name copy is
 * thread-local, so OwnThreadName needs no lock.
 */
#include "platform/thread.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace platform {
namespace {

struct ThreadStart {
  ThreadFunction function;
  void* argument;
};

void* ThreadEntry(void* raw) {
  auto* start = static_cast<ThreadStart*>(raw);
  ThreadFunction function = start->function;
  void* argument = start->argument;
  // Freed before the function runs, so one that never returns doesn't hold on to the record.
  delete start;
  function(argument);
  return nullptr;
}

}  // namespace

int StartThread(ThreadHandle* thread, std::uint32_t stack_reservation, ThreadFunction function,
                void* argument) {
  auto* start = new (std::nothrow) ThreadStart{function, argument};
  if (start == nullptr) return ENOMEM;

  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error == 0 && stack_reservation != 0) {
    // glibc maps the whole stack at once without committing it, which is a reservation.
    std::size_t size = stack_reservation;
    const long page = sysconf(_SC_PAGESIZE);
    // Rounds up to whole pages: with 4,096-byte pages, 100,000 becomes 102,400.
    if (page > 0) size = (size + page - 1) / page * page;
    if (size < static_cast<std::size_t>(PTHREAD_STACK_MIN)) size = PTHREAD_STACK_MIN;
    error = pthread_attr_setstacksize(&attributes, size);
    // The block below is skipped once error is set, so the attributes are destroyed here instead.
    if (error != 0) pthread_attr_destroy(&attributes);
  }
  if (error == 0) {
    error = pthread_create(thread, &attributes, ThreadEntry, start);
    pthread_attr_destroy(&attributes);
  }
  if (error != 0) {
    // No thread took the record over; after a successful start it belongs to ThreadEntry.
    delete start;
    return error;
  }
  return 0;
}

void JoinThread(ThreadHandle thread) { pthread_join(thread, nullptr); }

void DetachThread(ThreadHandle thread) { pthread_detach(thread); }

namespace {
thread_local char t_own_name[kThreadNameMaxBytes + 1];
}  // namespace

void SetThreadName(const char* name) {
  if (name == nullptr || std::strlen(name) > kThreadNameMaxBytes) return;
  if (prctl(PR_SET_NAME, name, 0, 0, 0) == 0) std::strcpy(t_own_name, name);
}

const char* OwnThreadName() { return t_own_name; }

}  // namespace platform
