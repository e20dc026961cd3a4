#pragma once
// System notifications (runtime/kernel/xam_listeners.cpp): the listener kind the game creates
// for the areas it cares about and polls once a frame, and the one broadcast every sender in
// the runtime (system panels, the music player, the on-screen UI) queues through.
//
// Lock order: kernel::ListenerMutex is taken last of all; nothing is called while it is held.

#include <cstdint>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "runtime/kernel/xdm.h"

namespace kernel {

// One queued notification, in host order.
struct QueuedNotification {
  uint32_t parameter;
  uint32_t id;
};

}  // namespace kernel

// Never signalled: the game polls it. Its destructor takes it out of the registry.
class XamListener : public KernelObject {
 public:
  explicit XamListener(uint32_t mask) : area_mask(mask) {}
  ~XamListener() override;

  uint64_t area_mask;  // only the low 32 bits are ever set
  std::vector<kernel::QueuedNotification> queue;  // oldest first, unbounded
};

namespace kernel {

// The live listeners and every listener's queue, guarded by ListenerMutex.
std::unordered_set<XamListener*>& ListenerRegistry();
std::mutex& ListenerMutex();

// Sets up the system library's process-wide state (the listener registry, the content
// maps and roots) at start.
void InitXamState();

// Queues {parameter, id} on every listener whose mask has bit (id >> 16) & 31 set. Any host
// thread may call it.
void BroadcastNotification(uint32_t id, uint32_t parameter);

// Takes the oldest notification (wanted 0) or the first with the wanted id, writing the id
// and parameter big-endian to whichever destinations are given; 1 when one was taken, 0 when
// none was or the handle names no live listener (nothing is written then).
uint32_t NextNotification(uint32_t handle, uint32_t wanted, uint8_t* id_out,
                          uint8_t* parameter_out);

}  // namespace kernel
