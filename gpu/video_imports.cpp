/*
 * Answers the guest's video calls, mostly with fixed values written big-endian into the guest's
 * own records, and hands the ring, write-back and interrupt set-up to the command processor. Each
 * record pointer goes through a range check first, and one that fails is skipped without an error
 * to the guest. A swap does no drawing here: it writes packets into the guest's buffer, and the
 * frame ends when the command processor reaches them. The import lines at the end tie guest names
 * to these functions, several of them sharing one constant answer.
 */
#include "gpu/video_imports.h"

#include <cstring>

#include "diagnostics/startup_services.h"
#include "gpu/command_processor.h"
#include "gpu/executor.h"
#include "gpu/jobs.h"
#include "runtime/kernel/guest_memory.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/page_heap.h"

namespace gpu {
namespace {

constexpr uint32_t kNullPageEnd = 0x1000;
constexpr uint32_t kSystemCommandBufferBytes = 4 + 144;

// Host address of `length` bytes at a guest pointer, or null: a pointer into the first page
// (where a null record would fault the host) or a range past the guest space.
uint8_t* GuestRecord(kernel::GuestAddress address, uint32_t length) {
  if (address.value < kNullPageEnd || !kernel::IsGuestRange(address.value, length)) return nullptr;
  return kernel::HostAddress(address.value);
}

// Takes a byte offset and a host-order value.
void Put32(uint8_t* record, uint32_t offset, uint32_t value) { kernel::StoreBig32(record + offset, value); }
// High byte first: 1280 (0x0500) is stored as 05 00.
void Put16(uint8_t* record, uint32_t offset, uint16_t value) {
  record[offset] = static_cast<uint8_t>(value >> 8);
  record[offset + 1] = static_cast<uint8_t>(value);
}

constexpr uint32_t kSixtyHz = 0x42700000;  // 60.0f

// The record is cleared before it is filled, so the fields not set below read as 0 and not as what
// the guest left there.
void QueryVideoMode(kernel::GuestAddress address) {
  uint8_t* record = GuestRecord(address, 48);
  if (record == nullptr) return;
  std::memset(record, 0, 48);
  Put32(record, 0x00, 1280);
  Put32(record, 0x04, 720);
  Put32(record, 0x0C, 1);
  Put32(record, 0x10, 1);
  Put32(record, 0x14, kSixtyHz);
  Put32(record, 0x18, 1);
  Put32(record, 0x1C, 0x4A);
  Put32(record, 0x20, 1);
}

uint32_t QueryVideoFlags() { return 3; }

// Each pointer is checked by itself, so a null one doesn't keep the other from being filled.
void GetCurrentDisplayGamma(kernel::GuestAddress type, kernel::GuestAddress power) {
  if (uint8_t* out = GuestRecord(type, 4)) Put32(out, 0, 2);
  if (uint8_t* out = GuestRecord(power, 4)) Put32(out, 0, 0x400E38E4);  // 2.2222223f
}

// Mixes 16-bit and 32-bit fields, so the width of each Put matters. The last one, at 0x56, fills
// bytes 86 and 87, the end of the 88-byte record.
void GetCurrentDisplayInformation(kernel::GuestAddress address) {
  uint8_t* record = GuestRecord(address, 88);
  if (record == nullptr) return;
  std::memset(record, 0, 88);
  Put16(record, 0x00, 1280);
  Put16(record, 0x02, 720);
  Put32(record, 0x10, 1280);
  Put32(record, 0x14, 720);
  Put32(record, 0x18, 1280);
  Put32(record, 0x1C, 720);
  Put32(record, 0x20, 1);
  Put32(record, 0x30, 1);
  Put16(record, 0x40, 320);
  Put16(record, 0x42, 180);
  Put16(record, 0x44, 320);
  Put16(record, 0x46, 180);
  Put16(record, 0x48, 1280);
  Put16(record, 0x4A, 720);
  Put32(record, 0x4C, kSixtyHz);
  Put16(record, 0x56, 1280);
}

// Shared answers for imports that have no work to do here.
uint32_t Zero() { return 0; }
uint32_t One() { return 1; }
void Nothing() {}

void SetGraphicsInterruptCallback(uint32_t callback, uint32_t data) { SetInterruptCallback(callback, data); }
void InitializeRing(uint32_t address, uint32_t log2Size) { InitializeRingBuffer(address, log2Size); }
void EnableWriteBack(uint32_t address, uint32_t blockLog2) { EnableReadPointerWriteBack(address, blockLog2); }

// Fills in two recognisable marker words, the first at the head of a cleared record. Either
// pointer may be null without affecting the other.
void GetSystemCommandBuffer(kernel::GuestAddress buffer, kernel::GuestAddress out) {
  if (uint8_t* record = GuestRecord(buffer, kSystemCommandBufferBytes)) {
    std::memset(record, 0, kSystemCommandBufferBytes);
    Put32(record, 0, 0xBEEF0000);
  }
  if (uint8_t* word = GuestRecord(out, 4)) Put32(word, 0, 0xBEEF0001);
}

// The same work, but this import also returns a status, 0.
uint32_t QuerySystemCommandBuffer(kernel::GuestAddress buffer, kernel::GuestAddress out) {
  GetSystemCommandBuffer(buffer, out);
  return 0;
}

// The end of the guest-memory region that holds `address`: ordinary memory ends where the
// physical views begin, and each view is 512 MB, so a long count neither leaves the region
// nor wraps into another view of the same memory.
uint64_t RegionEnd(uint32_t address) {
  if (address < kernel::kPhysicalViews[0]) return kernel::kPhysicalViews[0];
  // For 0xA1234000 this gives 0xA0000000 + 0x20000000 = 0xC0000000. The sum is 64-bit because a
  // view starting at 0xE0000000 ends at 0x100000000, which would be 0 in 32 bits.
  return uint64_t{address & 0xE0000000u} + kernel::kPhysicalSize;
}

// Fills the buffer with type-2 packets, which the command processor steps over. Returns the count
// asked for, even when fewer dwords were written or none.
uint32_t InitializeScalerCommandBuffer(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                       uint32_t, uint32_t, kernel::GuestAddress buffer, uint32_t count) {
  if (count == 0 || buffer.value < kNullPageEnd) return count;
  // Room in whole dwords: a buffer 16 bytes before its region's end takes 4, however large the
  // count.
  const uint64_t room = (RegionEnd(buffer.value) - buffer.value) / 4;
  const uint64_t dwords = count < room ? count : room;
  uint8_t* out = kernel::HostAddress(buffer.value);
  for (uint64_t k = 0; k < dwords; ++k) Put32(out, static_cast<uint32_t>(4 * k), 0x80000000);
  return count;
}

uint32_t PersistDisplay(uint32_t, kernel::GuestAddress out) {
  uint8_t* word = GuestRecord(out, 4);
  // Checked before allocating, so a bad pointer doesn't cost a block nobody would learn the
  // address of.
  if (word == nullptr) return 1;
  const uint32_t address = kernel::PhysicalHeap().Allocate(64, 32, 0x3000, 1, false, 0, 0);
  Put32(word, 0, address);
  return 1;
}

// Needs all 256 bytes of the packet inside guest memory. The fetch constant (six dwords), width
// and height may each be null.
void Swap(kernel::GuestAddress buffer, kernel::GuestAddress fetch, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
          uint32_t, kernel::GuestAddress width, kernel::GuestAddress height) {
  auto* packet = reinterpret_cast<uint32_t*>(GuestRecord(buffer, 4 * kSwapPacketDwords));
  if (packet == nullptr) {
    // Nothing to write, but the crash test still fires on this thread.
    if (CrashAtNextSwap.load() != 0) diag::TestCrash();
    return;
  }
  WriteSwapPacket(packet, reinterpret_cast<const uint32_t*>(GuestRecord(fetch, 24)),
                  reinterpret_cast<const uint32_t*>(GuestRecord(width, 4)),
                  reinterpret_cast<const uint32_t*>(GuestRecord(height, 4)));
}

}  // namespace

// Dwords 0-6 write the fetch constant to its registers, 7-11 are the swap packet and 12-63 are
// filler. The order matters: ExecuteSwap reads the fetch constant from the registers, so it must
// be there first.
void WriteSwapPacket(uint32_t* buffer, const uint32_t* fetchConstant, const uint32_t* width, const uint32_t* height) {
  if (CrashAtNextSwap.load() != 0) diag::TestCrash();
  uint8_t* out = reinterpret_cast<uint8_t*>(buffer);
  std::memset(out + 4 * 7, 0, 4 * (kSwapPacketDwords - 7));
  uint32_t fetch[6] = {};
  if (fetchConstant != nullptr)
    for (int k = 0; k < 6; ++k) fetch[k] = kernel::LoadBig32(fetchConstant + k);
  // Type-0 header: a count field of 5 means six registers, from 0x4800 on, the ones ExecuteSwap
  // reads.
  Put32(out, 0, 0x00054800);
  Put32(out, 4 * 1, fetch[0]);
  // Clears the top three bits, which only select a view, so 0xA1234000 becomes 0x01234000.
  Put32(out, 4 * 2, fetch[1] & 0x1FFFFFFF);
  for (int k = 2; k < 6; ++k) Put32(out, 4 * (k + 1), fetch[k]);
  // Type-3 header: opcode 0x64, and a count field of 3 for four data dwords. The predicate bit is
  // clear, since ExecuteType3 drops a predicated swap.
  Put32(out, 4 * 7, 0xC0036400);
  Put32(out, 4 * 8, 0x53574150);  // "SWAP"
  Put32(out, 4 * 9, fetchConstant != nullptr ? fetch[1] & 0x1FFFF000 : 0);
  // Width and height are data dwords 2 and 3 of the swap packet, where ExecuteSwap looks for them.
  Put32(out, 4 * 10, width != nullptr ? kernel::LoadBig32(width) : 0);
  Put32(out, 4 * 11, height != nullptr ? kernel::LoadBig32(height) : 0);
  // Type-2 filler, so the reader passes over the rest of the space to the next packet.
  for (uint32_t k = 12; k < kSwapPacketDwords; ++k) Put32(out, 4 * k, 0x80000000);
}

}  // namespace gpu

// Each name here must also stand in the header's GPU_VIDEO_IMPORTS list, which declares it.
DFMNW_IMPORT(VdQueryVideoMode, gpu::QueryVideoMode)
DFMNW_IMPORT(VdQueryVideoFlags, gpu::QueryVideoFlags)
DFMNW_IMPORT(VdGetCurrentDisplayGamma, gpu::GetCurrentDisplayGamma)
DFMNW_IMPORT(VdGetCurrentDisplayInformation, gpu::GetCurrentDisplayInformation)
DFMNW_IMPORT(VdSetDisplayMode, gpu::Zero)
DFMNW_IMPORT(VdInitializeEngines, gpu::One)
DFMNW_IMPORT(VdShutdownEngines, gpu::Nothing)
DFMNW_IMPORT(VdEnableDisableClockGating, gpu::Zero)
DFMNW_IMPORT(VdIsHSIOTrainingSucceeded, gpu::One)
DFMNW_IMPORT(VdRetrainEDRAMWorker, gpu::Zero)
DFMNW_IMPORT(VdRetrainEDRAM, gpu::Zero)
DFMNW_IMPORT(VdSetSystemCommandBufferGpuIdentifierAddress, gpu::Nothing)
DFMNW_IMPORT(VdCallGraphicsNotificationRoutines, gpu::Zero)
DFMNW_IMPORT(VdSetGraphicsInterruptCallback, gpu::SetGraphicsInterruptCallback)
DFMNW_IMPORT(VdInitializeRingBuffer, gpu::InitializeRing)
DFMNW_IMPORT(VdEnableRingBufferRPtrWriteBack, gpu::EnableWriteBack)
DFMNW_IMPORT(VdGetSystemCommandBuffer, gpu::GetSystemCommandBuffer)
DFMNW_IMPORT(VdQuerySystemCommandBuffer, gpu::QuerySystemCommandBuffer)
DFMNW_IMPORT(VdSetSystemCommandBuffer, gpu::Zero)
DFMNW_IMPORT(VdInitializeScalerCommandBuffer, gpu::InitializeScalerCommandBuffer)
DFMNW_IMPORT(VdPersistDisplay, gpu::PersistDisplay)
DFMNW_IMPORT(VdSwap, gpu::Swap)
