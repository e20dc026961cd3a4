#pragma once
// Guest threads: thread ids and the kernel object of the calling thread.
//
// Every host thread that reaches the kernel gets a guest thread id from one process-wide
// counter (from 1, never reused) and, when it needs one, a thread object: the
// GuestThreadHandle of a thread the game started, else a ForeignThreadObject made on first
// use and kept for the thread's life.

#include <cstdint>

#include "runtime/kernel/xdm.h"

struct GuestThread {
  // The calling thread's id, taken from the counter on first use.
  static uint32_t GetCurrentThreadId();
};

namespace cpu {

// The start record of a guest thread.
struct GuestThreadStart {
  uint32_t entry;
  uint32_t argument1;        // r3
  uint32_t creation_flags;   // bit 0: start suspended; bits 24-31: processor affinity
  uint32_t argument2;        // r4
};

// The next id of the counter (for thread objects made before their thread runs).
uint32_t TakeThreadId();

// Gives the calling thread an id it was handed (a game thread takes its handle's id).
void SetCurrentThreadId(uint32_t id);

// The calling thread's kernel object (never released); null only when the physical
// runtime heap is exhausted.
Waitable* CurrentThreadObject();

// Makes `object` the calling thread's kernel object (a game thread's own handle).
void SetCurrentThreadObject(Waitable* object);

}  // namespace cpu

// The kernel object of a game thread: signalled once its guest function has returned.
class GuestThreadHandle : public Waitable {
 public:
  GuestThreadHandle(const cpu::GuestThreadStart& start, uint32_t thread_id)
      : start(start), thread_id(thread_id), suspended(start.creation_flags & 1) {}
  bool IsSignaled() override { return exited != 0; }
  void Acquire() override {}
  uint32_t GetThreadId() const { return thread_id; }

  cpu::GuestThreadStart start;
  uint32_t thread_id;
  std::atomic<uint8_t> suspended;
  uint8_t exited = 0;  // written under the dispatcher mutex
};

// The kernel object of a host thread that the game did not start: never signalled.
class ForeignThreadObject : public Waitable {
 public:
  bool IsSignaled() override { return false; }
  void Acquire() override {}
};
