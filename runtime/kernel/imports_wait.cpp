// Waits for one object (by guest header or by handle) and NtClose.

#include "runtime/kernel/imports_wait.h"

#include <cassert>

#include "runtime/kernel/apc_delivery.h"
#include "runtime/kernel/dispatcher.h"
#include "runtime/kernel/import.h"
#include "runtime/kernel/status.h"
#include "runtime/kernel/xdm.h"

namespace kernel {

uint32_t KeWaitForSingleObject(Required<uint8_t> header, uint32_t wait_reason,
                               uint32_t wait_mode, bool alertable, const uint8_t* timeout) {
  Waitable* object = HostObjectForHeader(header.get());
  if (object == nullptr) return kStatusNoMemory;
  uint32_t result = kStatusUserApc;
  if (!alertable || DeliverApcs("KeWaitForSingleObject") == 0) {
    Waitable* objects[1] = {object};
    result = WaitForObjects(objects, false, DeadlineFromTimeout(timeout));
  }
  ReleaseObject(object);
  return result;
}

uint32_t NtWaitForSingleObjectEx(uint32_t handle, uint32_t wait_mode, bool alertable,
                                 const uint8_t* timeout) {
  if (alertable && DeliverApcs("NtWaitForSingleObjectEx") > 0) return kStatusUserApc;
  // The wait holds its own reference: a close meanwhile leaves the object to the wait.
  Waitable* object = RetainWaitable(handle);
  if (object == nullptr) return kStatusInvalidHandle;
  Waitable* objects[1] = {object};
  uint32_t result = WaitForObjects(objects, false, DeadlineFromTimeout(timeout));
  ReleaseObject(object);
  return result;
}

uint32_t CloseGuestHandle(uint32_t handle) {
  if (handle == GUEST_INVALID_HANDLE_VALUE) return 0xFFFFFFFF;
  assert(IsKernelHandle(handle) && "Unrecognized kernel object.");
  KernelObject* object = RetainKernelObject(handle);
  // A handle with bit 31 that names no live object (closed twice, never made) is refused
  // like any other value that is no kernel object.
  assert(object != nullptr && "Unrecognized kernel object.");
  ReleaseObject(object);  // the handle's reference
  ReleaseObject(object);  // the look-up's
  return 0;
}

uint32_t NtClose(uint32_t handle) { return CloseGuestHandle(handle); }

}  // namespace kernel

DFMNW_IMPORT(KeWaitForSingleObject, kernel::KeWaitForSingleObject)
DFMNW_IMPORT(NtWaitForSingleObjectEx, kernel::NtWaitForSingleObjectEx)
DFMNW_IMPORT(NtClose, kernel::NtClose)
