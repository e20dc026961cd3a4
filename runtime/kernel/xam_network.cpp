// The network imports of a console with no network.

#include "runtime/kernel/xam_network.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/kernel/dispatcher.h"
#include "runtime/kernel/import.h"
#include "runtime/kernel/imports_sync.h"
#include "runtime/kernel/imports_wait.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/status.h"
#include "runtime/kernel/xdm.h"

namespace kernel {
namespace {

// A record the import can't write whole is treated as not given.
uint8_t* Writable(uint8_t* host, uint32_t length) {
  // Callers test the result and skip the record when it is null, but still return their usual
  // answer, so a bad pointer never changes what an import reports.
  return host != nullptr && HostRangeFits(host, length) ? host : nullptr;
}

// Sets the calling thread's last error and hands back the result, so a failing path is a single
// return statement.
uint32_t FailWith(uint32_t error, uint32_t result) {
  NetLastError() = error;
  return result;
}

void FillRandom(uint8_t* bytes, size_t length) {
  // getrandom may deliver fewer bytes than asked, so the loop moves on by what it got until the
  // length is used up.
  while (length > 0) {
    ssize_t got = getrandom(bytes, length, 0);
    if (got < 0) {
      // A signal that interrupts the call is no failure and the same request is simply repeated.
      // Any other error ends the process, so no caller goes on with a buffer that was only partly
      // filled.
      if (errno == EINTR) continue;
      std::fprintf(stderr, "[net] getrandom failed (%s)\n", std::strerror(errno));
      std::abort();
    }
    bytes += got;
    length -= static_cast<size_t>(got);
  }
}

// Set and reset: a live event, or error 6.
template <bool (EventObject::*Change)()>
uint32_t ChangeNetEvent(uint32_t handle) {
  // The invalid-handle value is turned into null before the lookup, so RetainKernelObject isn't
  // called with it.
  KernelObject* object =
      handle == GUEST_INVALID_HANDLE_VALUE ? nullptr : RetainKernelObject(handle);
  // The cast gives null both for a null object and for an object of another kind, such as a
  // thread's handle passed as an event.
  auto* event = dynamic_cast<EventObject*>(object);
  if (event != nullptr) (event->*Change)();
  // Tests object, not event: an object of the wrong kind was retained too and must give its
  // reference back.
  if (object != nullptr) ReleaseObject(object);
  return event != nullptr ? 1 : FailWith(kNetErrorInvalidHandle, 0);
}

}  // namespace

uint32_t& NetLastError() {
  // Starts at 0 in each thread. The reference names the calling thread's own slot, so it must not
  // be kept for use by another thread.
  thread_local uint32_t error = 0;
  return error;
}

std::set<std::string>& ReportedNetCalls() {
  // Allocated on first use and never freed, so threads still running while the process exits can
  // keep using it. The mutex below is held the same way.
  static auto* names = new std::set<std::string>();
  return *names;
}

std::mutex& ReportedNetCallsMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

void NoteNetCall(const char* name, const char* state) {
  // The lock covers both the insert and the print, so two threads noting the same name at once
  // produce one line.
  std::lock_guard<std::mutex> lock(ReportedNetCallsMutex());
  // Only the name is the key: insert reports true the first time, and a later call with the same
  // name but another state prints nothing.
  if (ReportedNetCalls().insert(name).second) {
    std::fprintf(stderr, "[net] %s: %s (no network: cable unplugged)\n", name, state);
  }
}

void CreateNetKey(uint8_t* identifier, uint8_t* key) {
  if (identifier != nullptr) {
    FillRandom(identifier, 8);
    // Clears the upper four bits, for example 0xA7 becomes 0x07. It has to follow the fill, which
    // would overwrite it.
    identifier[0] &= 0x0F;
  }
  if (key != nullptr) FillRandom(key, 16);
}

uint32_t WaitForNetEvents(uint32_t count, const uint8_t* handles, bool wait_all,
                          uint32_t timeout_ms) {
  // The upper limit on count is tested before count * 4 is computed, so the multiplication can't
  // wrap.
  if (count == 0 || count > kMaxWaitObjects || handles == nullptr ||
      !HostRangeFits(handles, count * 4)) {
    return FailWith(kNetErrorInvalidHandle, kNetFailure);
  }
  std::vector<Waitable*> objects;
  objects.reserve(count);
  // The loop ends at the first handle that names no waitable object. By then objects holds just
  // the ones already retained, which are the ones that must be released.
  bool all_found = true;
  for (uint32_t i = 0; i < count && all_found; ++i) {
    Waitable* object = RetainWaitable(LoadBig32(handles + 4 * i));
    if (object == nullptr) all_found = false;
    else objects.push_back(object);
  }
  uint32_t result = kNetFailure;
  // Nothing is waited on unless every handle was found. The references taken above are held
  // through the wait, so closing a handle on another thread doesn't free an object under it.
  if (all_found) result = WaitForObjects(objects, wait_all, DeadlineFromMs(timeout_ms));
  // Runs on both outcomes, since a failed lookup may leave earlier objects retained.
  for (Waitable* object : objects) ReleaseObject(object);
  return all_found ? result : FailWith(kNetErrorInvalidHandle, kNetFailure);
}

uint32_t NetDll_XNetStartup() {
  NoteNetCall("XNetStartup", "started");
  return 0;
}

uint32_t NetDll_XNetCleanup() {
  NoteNetCall("XNetCleanup", "stopped");
  return 0;
}

uint32_t NetDll_WSAStartup(uint32_t, uint16_t version, uint8_t* record) {
  NoteNetCall("WSAStartup", "started");
  // Without a usable record the call still succeeds and only the description is left out.
  if (uint8_t* out = Writable(record, kWsaStartupRecordSize)) {
    // Zeroing first supplies the terminators: the copies below take 11 and 9 characters and no
    // final zero.
    std::memset(out, 0, kWsaStartupRecordSize);
    StoreBig16(out, version);
    StoreBig16(out + 2, 0x0202);
    std::memcpy(out + 4, "WinSock 2.0", 11);
    // The description field starts at 4 and is 257 bytes long, which puts the status text at 4 +
    // 257 = 261.
    std::memcpy(out + 261, "Not Ready", 9);
  }
  // Clears an error left by an earlier call on this thread, so the game doesn't read it as the
  // result of this one.
  NetLastError() = 0;
  return 0;
}

uint32_t NetDll_WSACleanup() { return 0; }
uint32_t NetDll_WSAGetLastError() { return NetLastError(); }

void NetDll_WSASetLastError(uint32_t error) { NetLastError() = error; }

uint32_t NetDll_XNetGetEthernetLinkStatus() {
  NoteNetCall("XNetGetEthernetLinkStatus", "no link");
  return 0;
}

uint32_t NetDll_XNetGetTitleXnAddr(uint32_t, uint8_t* address) {
  NoteNetCall("XNetGetTitleXnAddr", "no address");
  // The address is cleared when it can be written, so the game reads zeros instead of whatever its
  // buffer held. The answer is 1 either way.
  if (uint8_t* out = Writable(address, kXnAddrSize)) std::memset(out, 0, kXnAddrSize);
  return 1;
}

uint32_t NetDll_XNetGetDebugXnAddr(uint32_t, uint8_t* address) {
  if (uint8_t* out = Writable(address, kXnAddrSize)) std::memset(out, 0, kXnAddrSize);
  return 1;
}

uint32_t NetDll_XNetCreateKey(uint32_t, uint8_t* identifier, uint8_t* key) {
  // The two buffers are checked separately: one that can't be written becomes null and is skipped,
  // while the other is still filled.
  CreateNetKey(Writable(identifier, 8), Writable(key, 16));
  return 0;
}

uint32_t NetDll_XNetRegisterKey() { return 0; }
uint32_t NetDll_XNetUnregisterKey() { return 0; }

uint32_t NetDll_socket() {
  NoteNetCall("socket", "fails");
  return FailWith(kNetErrorNetworkDown, kNetFailure);
}

uint32_t NetDll_closesocket() { return FailWith(kNetErrorNetworkDown, kNetFailure); }

uint32_t NetDll_WSACreateEvent() {
  EventObject* event = NewObject<EventObject>(true, false);
  return event != nullptr ? ObjectToHandle(event) : 0;  // 0: the runtime heap is exhausted
}

uint32_t NetDll_WSACloseEvent(uint32_t handle) {
  // Only a live object is closed: CloseGuestHandle asserts on values without bit 31.
  if (!IsKernelHandle(handle) || handle == GUEST_INVALID_HANDLE_VALUE ||
      CloseGuestHandle(handle) != 0) {
    // The tests run left to right and stop at the first that holds, so CloseGuestHandle sees only
    // values that passed the first two. Its own nonzero answer is reported as error 6 as well.
    return FailWith(kNetErrorInvalidHandle, 0);
  }
  return 1;
}

// Set and reset differ only in the member function given as the template argument; lookup, release
// and error are shared.
uint32_t NetDll_WSASetEvent(uint32_t handle) { return ChangeNetEvent<&EventObject::Set>(handle); }
uint32_t NetDll_WSAResetEvent(uint32_t handle) {
  return ChangeNetEvent<&EventObject::Reset>(handle);
}

uint32_t NetDll_WSAWaitForMultipleEvents(uint32_t count, const uint8_t* handles, bool wait_all,
                                         uint32_t timeout_ms) {
  return WaitForNetEvents(count, handles, wait_all, timeout_ms);
}

}  // namespace kernel

// Pairs each import name with its function above. Helpers such as CreateNetKey and
// WaitForNetEvents have no entry because the imports call them.
DFMNW_IMPORT(NetDll_XNetStartup, kernel::NetDll_XNetStartup)
DFMNW_IMPORT(NetDll_XNetCleanup, kernel::NetDll_XNetCleanup)
DFMNW_IMPORT(NetDll_WSAStartup, kernel::NetDll_WSAStartup)
DFMNW_IMPORT(NetDll_WSACleanup, kernel::NetDll_WSACleanup)
DFMNW_IMPORT(NetDll_WSAGetLastError, kernel::NetDll_WSAGetLastError)
DFMNW_IMPORT(NetDll_WSASetLastError, kernel::NetDll_WSASetLastError)
DFMNW_IMPORT(NetDll_XNetGetEthernetLinkStatus, kernel::NetDll_XNetGetEthernetLinkStatus)
DFMNW_IMPORT(NetDll_XNetGetTitleXnAddr, kernel::NetDll_XNetGetTitleXnAddr)
DFMNW_IMPORT(NetDll_XNetGetDebugXnAddr, kernel::NetDll_XNetGetDebugXnAddr)
DFMNW_IMPORT(NetDll_XNetCreateKey, kernel::NetDll_XNetCreateKey)
DFMNW_IMPORT(NetDll_XNetRegisterKey, kernel::NetDll_XNetRegisterKey)
DFMNW_IMPORT(NetDll_XNetUnregisterKey, kernel::NetDll_XNetUnregisterKey)
DFMNW_IMPORT(NetDll_socket, kernel::NetDll_socket)
DFMNW_IMPORT(NetDll_closesocket, kernel::NetDll_closesocket)
DFMNW_IMPORT(NetDll_WSACreateEvent, kernel::NetDll_WSACreateEvent)
DFMNW_IMPORT(NetDll_WSACloseEvent, kernel::NetDll_WSACloseEvent)
DFMNW_IMPORT(NetDll_WSASetEvent, kernel::NetDll_WSASetEvent)
DFMNW_IMPORT(NetDll_WSAResetEvent, kernel::NetDll_WSAResetEvent)
DFMNW_IMPORT(NetDll_WSAWaitForMultipleEvents, kernel::NetDll_WSAWaitForMultipleEvents)
