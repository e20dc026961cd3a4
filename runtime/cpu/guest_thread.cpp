/*
 * Keeps the calling thread's id and kernel object in thread-local slots, each filled on first
 * request unless a game thread has installed its own beforehand.
 */
#include "runtime/cpu/guest_thread.h"

#include <atomic>

namespace cpu {
namespace {

std::atomic<uint32_t> g_next_thread_id{1};
thread_local uint32_t t_thread_id = 0;
thread_local Waitable* t_thread_object = nullptr;

}  // namespace

uint32_t TakeThreadId() { return g_next_thread_id.fetch_add(1, std::memory_order_relaxed); }

void SetCurrentThreadId(uint32_t id) { t_thread_id = id; }

Waitable* CurrentThreadObject() {
  if (t_thread_object == nullptr) t_thread_object = kernel::NewObject<ForeignThreadObject>();
  return t_thread_object;
}

void SetCurrentThreadObject(Waitable* object) { t_thread_object = object; }

void NoOpHook() {}

}  // namespace cpu

uint32_t GuestThread::GetCurrentThreadId() {
  // 0 marks a thread without an id, since the counter starts at 1.
  if (cpu::t_thread_id == 0) cpu::t_thread_id = cpu::TakeThreadId();
  return cpu::t_thread_id;
}
