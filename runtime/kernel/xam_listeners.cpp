// Listeners and the notification broadcast.

#include "runtime/kernel/xam_listeners.h"

#include <algorithm>

#include "runtime/kernel/content_roots.h"
#include "runtime/kernel/import.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/xam_content.h"

// Leaves the registry under the lock before the queue member is destroyed, so a broadcast can't
// reach a listener that is half gone.
XamListener::~XamListener() {
  std::lock_guard<std::mutex> lock(kernel::ListenerMutex());
  kernel::ListenerRegistry().erase(this);
}

namespace kernel {

std::unordered_set<XamListener*>& ListenerRegistry() {
  static auto* registry = new std::unordered_set<XamListener*>();  // lives for the process
  return *registry;
}

std::mutex& ListenerMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

// The results are dropped on purpose: a first call builds the static object behind an accessor, so
// it exists before threads start using it.
void InitXamState() {
  ListenerRegistry();
  ListenerMutex();
  ContentMutex();
  ContentMaps();
  OpenContentRoots();
  SavesScanned();
}

void BroadcastNotification(uint32_t id, uint32_t parameter) {
  // Bits 16 to 20 of the id pick the area: 0x00030005 gives area 3 and bit 8, while id 9 gives
  // area 0 and bit 1.
  const uint64_t bit = uint64_t{1} << ((id >> 16) & 31);
  std::lock_guard<std::mutex> lock(ListenerMutex());
  for (XamListener* listener : ListenerRegistry()) {
    if ((listener->area_mask & bit) != 0) listener->queue.push_back({parameter, id});
  }
}

uint32_t NextNotification(uint32_t handle, uint32_t wanted, uint8_t* id_out,
                          uint8_t* parameter_out) {
  // The reference keeps another thread's close from freeing the listener under us.
  KernelObject* object =
      handle == GUEST_INVALID_HANDLE_VALUE ? nullptr : RetainKernelObject(handle);
  if (object == nullptr) return 0;
  uint32_t taken = 0;
  if (auto* listener = dynamic_cast<XamListener*>(object)) {
    std::lock_guard<std::mutex> lock(ListenerMutex());
    auto& queue = listener->queue;
    // With wanted 0 the oldest entry is taken; otherwise the oldest with that id, and the others
    // keep their order.
    auto entry = wanted == 0 ? queue.begin()
                             : std::find_if(queue.begin(), queue.end(),
                                            [&](const QueuedNotification& n) { return n.id == wanted; });
    if (entry != queue.end()) {
      if (id_out != nullptr) StoreBig32(id_out, entry->id);
      if (parameter_out != nullptr) StoreBig32(parameter_out, entry->parameter);
      // Erasing invalidates entry, so both values are stored first.
      queue.erase(entry);
      taken = 1;
    }
  }
  // ListenerMutex must be free here: if this drops the last reference, the destructor locks it
  // again, which would deadlock on a std::mutex.
  ReleaseObject(object);
  return taken;
}

uint32_t XamNotifyCreateListener(uint32_t mask) {
  XamListener* listener = NewObject<XamListener>(mask);
  if (listener == nullptr) return 0;  // the runtime heap is exhausted
  {
    std::lock_guard<std::mutex> lock(ListenerMutex());
    // A listener receives only what is broadcast after this insertion; earlier notifications
    // aren't replayed.
    ListenerRegistry().insert(listener);
  }
  return ObjectToHandle(listener);
}

uint32_t XNotifyGetNext(uint32_t handle, uint32_t wanted, uint8_t* id_out,
                        uint8_t* parameter_out) {
  // A destination outside guest memory is treated as not given.
  if (id_out != nullptr && !HostRangeFits(id_out, 4)) id_out = nullptr;
  if (parameter_out != nullptr && !HostRangeFits(parameter_out, 4)) parameter_out = nullptr;
  return NextNotification(handle, wanted, id_out, parameter_out);
}

}  // namespace kernel

DFMNW_IMPORT(XamNotifyCreateListener, kernel::XamNotifyCreateListener)
DFMNW_IMPORT(XNotifyGetNext, kernel::XNotifyGetNext)
