// Scenario "network": the network imports as a game's online menu calls them, answered as a
// console with its cable unplugged.

#include "sample/title/scenario_kernel.h"

namespace {

constexpr uint32_t kData = sample::kKernelScratch;
constexpr uint32_t kStartup = kData;              // the 400-byte start-up record
constexpr uint32_t kAddress = kData + 0x200;      // the 36-byte address record
constexpr uint32_t kHandles = kData + 0x240;      // the events waited for
constexpr uint32_t kKeys = kData + 0x300;         // per key: identifier (8), key (16)
constexpr uint32_t kKeyCount = 16;
constexpr uint32_t kFailure = 0xFFFFFFFF;
constexpr uint32_t kNetworkDown = 10050;
constexpr uint32_t kInvalidHandle = 6;

uint32_t LastError(PPCContext& ctx, uint8_t* base) {
  SAMPLE_KERNEL_CALL(kNetDll_WSAGetLastError, 0);
  return ctx.r3.u32;
}

}  // namespace

PPC_FUNC_IMPL(sub_82192000) {
  {  // the checks leave through `done`, out of this block
  // 1. Start-up, and the socket library's record.
  SAMPLE_KERNEL_CALL(kNetDll_XNetStartup, 0, 0);
  SAMPLE_CHECK(1, ctx.r3.u32 == 0);
  for (uint32_t i = 0; i < 400; i += 4) PPC_STORE_U32(kStartup + i, 0xEEEEEEEE);
  SAMPLE_KERNEL_CALL(kNetDll_WSAStartup, 0, 0x0202, kStartup);
  SAMPLE_CHECK(1, ctx.r3.u32 == 0 && LastError(ctx, base) == 0);
  SAMPLE_CHECK(2, PPC_LOAD_U32(kStartup) == 0x02020202);
  const char* description = "WinSock 2.0";
  for (uint32_t i = 0; i <= 11; ++i) {
    SAMPLE_CHECK(2, PPC_LOAD_U8(kStartup + 4 + i) == static_cast<uint8_t>(description[i]));
  }
  SAMPLE_CHECK(2, PPC_LOAD_U8(kStartup + 399) == 0);

  // 2. No link and no address.
  SAMPLE_KERNEL_CALL(kNetDll_XNetGetEthernetLinkStatus, 0);
  SAMPLE_CHECK(3, ctx.r3.u32 == 0);
  for (uint32_t i = 0; i < 36; i += 4) PPC_STORE_U32(kAddress + i, 0xEEEEEEEE);
  SAMPLE_KERNEL_CALL(kNetDll_XNetGetTitleXnAddr, 0, kAddress);
  SAMPLE_CHECK(4, ctx.r3.u32 == 1);
  for (uint32_t i = 0; i < 36; i += 4) SAMPLE_CHECK(4, PPC_LOAD_U32(kAddress + i) == 0);

  // 3. Three sockets, each refused for want of a network.
  for (int i = 0; i < 3; ++i) {
    SAMPLE_KERNEL_CALL(kNetDll_socket, 0, 2, 1, 6);
    SAMPLE_CHECK(5, ctx.r3.u32 == kFailure && LastError(ctx, base) == kNetworkDown);
  }
  SAMPLE_KERNEL_CALL(kNetDll_WSASetLastError, 0);
  SAMPLE_CHECK(5, LastError(ctx, base) == 0);

  // 4. A socket event: set, then waited for; reset, then waited for without waiting.
  SAMPLE_KERNEL_CALL(kNetDll_WSACreateEvent);
  const uint32_t event = ctx.r3.u32;
  SAMPLE_CHECK(6, event != 0);
  PPC_STORE_U32(kHandles, event);
  SAMPLE_KERNEL_CALL(kNetDll_WSASetEvent, event);
  SAMPLE_CHECK(6, ctx.r3.u32 == 1);
  SAMPLE_KERNEL_CALL(kNetDll_WSAWaitForMultipleEvents, 1, kHandles, 0, kFailure, 0);
  SAMPLE_CHECK(6, ctx.r3.u32 == 0);
  SAMPLE_KERNEL_CALL(kNetDll_WSAWaitForMultipleEvents, 1, kHandles, 1, kFailure, 0);
  SAMPLE_CHECK(6, ctx.r3.u32 == 0);  // manual reset: still set
  SAMPLE_KERNEL_CALL(kNetDll_WSAResetEvent, event);
  SAMPLE_CHECK(7, ctx.r3.u32 == 1);
  SAMPLE_KERNEL_CALL(kNetDll_WSAWaitForMultipleEvents, 1, kHandles, 0, 0, 0);
  SAMPLE_CHECK(7, ctx.r3.u32 == 0x102);

  // 5. A handle that isn't an event is refused.
  SAMPLE_KERNEL_CALL(kXamNotifyCreateListener, 1);
  const uint32_t listener = ctx.r3.u32;
  SAMPLE_KERNEL_CALL(kNetDll_WSASetEvent, listener);
  SAMPLE_CHECK(8, ctx.r3.u32 == 0 && LastError(ctx, base) == kInvalidHandle);
  SAMPLE_KERNEL_CALL(kNetDll_WSASetLastError, 0);
  SAMPLE_KERNEL_CALL(kNetDll_WSAResetEvent, kFailure);
  SAMPLE_CHECK(8, ctx.r3.u32 == 0 && LastError(ctx, base) == kInvalidHandle);
  SAMPLE_KERNEL_CALL(kNtClose, listener);

  // 6. Keys: the identifier's first byte below 16, and no two keys alike.
  for (uint32_t k = 0; k < kKeyCount; ++k) {
    SAMPLE_KERNEL_CALL(kNetDll_XNetCreateKey, 0, kKeys + 24 * k, kKeys + 24 * k + 8);
    SAMPLE_CHECK(9, ctx.r3.u32 == 0 && PPC_LOAD_U8(kKeys + 24 * k) < 16);
  }
  for (uint32_t a = 0; a < kKeyCount; ++a) {
    for (uint32_t b = a + 1; b < kKeyCount; ++b) {
      SAMPLE_CHECK(10, PPC_LOAD_U64(kKeys + 24 * a + 8) != PPC_LOAD_U64(kKeys + 24 * b + 8) ||
                           PPC_LOAD_U64(kKeys + 24 * a + 16) != PPC_LOAD_U64(kKeys + 24 * b + 16));
    }
  }
  SAMPLE_KERNEL_CALL(kNetDll_XNetRegisterKey, 0, kKeys, kKeys + 8);
  SAMPLE_CHECK(10, ctx.r3.u32 == 0);
  SAMPLE_KERNEL_CALL(kNetDll_XNetUnregisterKey, 0, kKeys);
  SAMPLE_CHECK(10, ctx.r3.u32 == 0);

  // 7. The event closed once; a second close is refused. Then the library shuts down.
  SAMPLE_KERNEL_CALL(kNetDll_WSACloseEvent, event);
  SAMPLE_CHECK(11, ctx.r3.u32 == 1);
  SAMPLE_KERNEL_CALL(kNetDll_WSACloseEvent, event);
  SAMPLE_CHECK(11, ctx.r3.u32 == 0 && LastError(ctx, base) == kInvalidHandle);
  SAMPLE_KERNEL_CALL(kNetDll_WSACleanup, 0);
  SAMPLE_CHECK(12, ctx.r3.u32 == 0);
  SAMPLE_KERNEL_CALL(kNetDll_XNetCleanup, 0);
  SAMPLE_CHECK(12, ctx.r3.u32 == 0);
  ctx.r3.u64 = 0;
  }
done:;
}
