#include "runtime/cpu/host_thread.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cpu {
namespace {

struct StartRecord {
  const char* name;
  void (*function)(void*);
  void* argument;
};

void* ThreadEntry(void* raw) {
  StartRecord record = *static_cast<StartRecord*>(raw);
  delete static_cast<StartRecord*>(raw);
  pthread_setname_np(pthread_self(), record.name);
  record.function(record.argument);
  return nullptr;
}

}  // namespace

void StartDetachedThread(const char* name, void (*function)(void*), void* argument) {
  auto* record = new StartRecord{name, function, argument};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int error = pthread_create(&thread, &attr, ThreadEntry, record);
  pthread_attr_destroy(&attr);
  if (error != 0) {
    delete record;
    std::fprintf(stderr, "[cpu] starting the %s thread failed: %s\n", name, std::strerror(error));
    std::fflush(stderr);
    std::abort();
  }
}

}  // namespace cpu
