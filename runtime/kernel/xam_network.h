#pragma once
// The network imports (runtime/kernel/xam_network.cpp). The runtime has no network: they
// answer as a console whose cable is unplugged, so the game sees no link, no address and
// failing sockets and plays offline. The socket library's events are kernel events.

#include <cstdint>
#include <mutex>
#include <set>
#include <string>

namespace kernel {

inline constexpr uint32_t kNetErrorInvalidHandle = 6;
inline constexpr uint32_t kNetErrorNetworkDown = 10050;
inline constexpr uint32_t kNetFailure = 0xFFFFFFFF;
inline constexpr uint32_t kWsaStartupRecordSize = 400;
inline constexpr uint32_t kXnAddrSize = 36;

// The socket library's last error, one per host thread (each guest thread is one).
uint32_t& NetLastError();

// The names NoteNetCall has reported, with their mutex.
std::set<std::string>& ReportedNetCalls();
std::mutex& ReportedNetCallsMutex();

// Prints "[net] NAME: STATE (no network: cable unplugged)" the first time NAME is noted.
void NoteNetCall(const char* name, const char* state);

// Fills the 8-byte identifier and the 16-byte key (each may be null) with random bytes from
// the platform's random-number device; the identifier's first byte is left below 16.
void CreateNetKey(uint8_t* identifier, uint8_t* key);

// The wait of NetDll_WSAWaitForMultipleEvents: the index or 0x102 from the dispatcher, or
// kNetFailure with error 6 for a count of 0 or above 64, a null array or a handle that names
// no waitable object.
uint32_t WaitForNetEvents(uint32_t count, const uint8_t* handles, bool wait_all,
                          uint32_t timeout_ms);

}  // namespace kernel
