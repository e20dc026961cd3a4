// The sixteen XMA imports of the console kernel over the contexts of xma_contexts.h. Each
// takes the XMA mutex for its work; the setters and getters act on the 64 bytes at the
// address they are given (nothing at all when those bytes would run past the end of guest
// memory: setters and getters then answer 0).

#include "runtime/apu/xma_contexts.h"
#include "runtime/kernel/import.h"
#include "runtime/kernel/imports_memory.h"

namespace apu::xma {
namespace {

// Each access by address below comes after this check, or the host address could lie outside guest
// memory.
bool Fits(uint32_t context) { return kernel::IsGuestRange(context, kContextBytes); }

uint32_t Word(uint32_t context, unsigned index) {
  return kernel::LoadBig32(kernel::HostAddress(context + 4 * index));
}
void SetWord(uint32_t context, unsigned index, uint32_t value) {
  kernel::StoreBig32(kernel::HostAddress(context + 4 * index), value);
}
// Reads the word, changes one field and writes the word back, so the neighbouring fields survive.
// The XMA mutex must be held, or two calls on one word could lose a change.
void ChangeBits(uint32_t context, unsigned index, unsigned low, unsigned count, uint32_t value) {
  uint32_t word = Word(context, index);
  PutBits(word, low, count, value);
  SetWord(context, index, word);
}

// Takes the mutex itself, so code that already holds it must not call this: std::mutex isn't
// recursive. The check and the load happen under one lock.
uint32_t ReadBits(uint32_t context, unsigned index, unsigned low, unsigned count) {
  std::lock_guard lock(XmaMutex());
  return Fits(context) ? GetBits(Word(context, index), low, count) : 0;
}

uint32_t CreateContext(uint32_t out) { return apu::CreateXmaContext(out); }

// Takes no lock of its own, unlike the setters below; the same goes for creating, initialising and
// enabling a context.
uint32_t ReleaseContext(uint32_t context) {
  apu::ReleaseXmaContext(context);
  return 0;
}

uint32_t InitializeContext(uint32_t context, uint32_t init) {
  apu::InitializeXmaContext(context, init);
  return 0;
}

// The address goes to word 5 or 6 as a physical address, the packet count to the low 12 bits of
// word 0 or 1. The buffer's valid bit isn't touched: the game raises it with a call of its own,
// once address and count are in place.
uint32_t SetInputBuffer(const char* name, unsigned buffer, uint32_t context, uint32_t address,
                        uint32_t packets) {
  std::lock_guard lock(XmaMutex());
  if (!Fits(context)) return 0;
  // Traced before the words change, so the line can still show the old state.
  TraceCall(name, context, address, packets);
  SetWord(context, 5 + buffer, kernel::GuestToPhysical(address));
  ChangeBits(context, buffer, 0, 12, packets);
  return 0;
}
uint32_t SetInputBuffer0(uint32_t context, uint32_t address, uint32_t packets) {
  return SetInputBuffer("XMASetInputBuffer0", 0, context, address, packets);
}
uint32_t SetInputBuffer1(uint32_t context, uint32_t address, uint32_t packets) {
  return SetInputBuffer("XMASetInputBuffer1", 1, context, address, packets);
}

uint32_t IsInputBuffer0Valid(uint32_t context) { return ReadBits(context, 0, 20, 1); }
uint32_t IsInputBuffer1Valid(uint32_t context) { return ReadBits(context, 0, 21, 1); }

// Shared by the three calls that raise a valid bit; `count` selects the statistic, and both input
// buffers add to the same one. The call is counted even when the context doesn't fit in guest
// memory. The bit is only ever set here: for input, the parser's SwitchBuffer clears it once a
// buffer is used up.
uint32_t SetValidBit(const char* name, uint32_t context, unsigned index, unsigned bit,
                     uint32_t Statistics::*count) {
  std::lock_guard lock(XmaMutex());
  ++(Stats().*count);
  if (!Fits(context)) return 0;
  TraceCall(name, context, 0, 0);
  ChangeBits(context, index, bit, 1, 1);
  return 0;
}
uint32_t SetInputBuffer0Valid(uint32_t context) {
  return SetValidBit("XMASetInputBuffer0Valid", context, 0, 20, &Statistics::input_valid);
}
uint32_t SetInputBuffer1Valid(uint32_t context) {
  return SetValidBit("XMASetInputBuffer1Valid", context, 0, 21, &Statistics::input_valid);
}
uint32_t SetOutputBufferValid(uint32_t context) {
  return SetValidBit("XMASetOutputBufferValid", context, 1, 31, &Statistics::output_valid);
}

uint32_t IsOutputBufferValid(uint32_t context) { return ReadBits(context, 1, 31, 1); }
uint32_t GetOutputBufferReadOffset(uint32_t context) { return ReadBits(context, 9, 0, 5); }

uint32_t SetOutputBufferReadOffset(uint32_t context, uint32_t offset) {
  std::lock_guard lock(XmaMutex());
  if (!Fits(context)) return 0;
  TraceCall("XMASetOutputBufferReadOffset", context, offset, 0);
  // The field has five bits, so the offset wraps at 32: 37 is stored as 5.
  ChangeBits(context, 9, 0, 5, offset & 31);
  return 0;
}

// Doesn't go through ReadBits, which would lock the mutex a second time; the poll is noted under
// the same lock as the read.
uint32_t GetOutputBufferWriteOffset(uint32_t context) {
  std::lock_guard lock(XmaMutex());
  if (!Fits(context)) return 0;
  NotePoll(context);
  return GetBits(Word(context, 0), 27, 5);
}

uint32_t EnableContext(uint32_t context) {
  apu::DecodeXmaContext(context);
  return 0;
}

// Only counts and traces. Decoding runs inside XMAEnableContext on the calling thread, so there is
// no background work to stop, and `wait` changes nothing but the trace line.
uint32_t DisableContext(uint32_t context, uint32_t wait) {
  std::lock_guard lock(XmaMutex());
  ++Stats().disable;
  TraceCall("XMADisableContext", context, wait, 0);
  return 0;
}

}  // namespace
}  // namespace apu::xma

// Every function bound here returns a uint32_t: XMACreateContext its status, the getters their
// field, and the rest 0 whatever happened.
DFMNW_IMPORT(XMACreateContext, apu::xma::CreateContext)
DFMNW_IMPORT(XMAReleaseContext, apu::xma::ReleaseContext)
DFMNW_IMPORT(XMAInitializeContext, apu::xma::InitializeContext)
DFMNW_IMPORT(XMASetInputBuffer0, apu::xma::SetInputBuffer0)
DFMNW_IMPORT(XMASetInputBuffer1, apu::xma::SetInputBuffer1)
DFMNW_IMPORT(XMAIsInputBuffer0Valid, apu::xma::IsInputBuffer0Valid)
DFMNW_IMPORT(XMAIsInputBuffer1Valid, apu::xma::IsInputBuffer1Valid)
DFMNW_IMPORT(XMASetInputBuffer0Valid, apu::xma::SetInputBuffer0Valid)
DFMNW_IMPORT(XMASetInputBuffer1Valid, apu::xma::SetInputBuffer1Valid)
DFMNW_IMPORT(XMAIsOutputBufferValid, apu::xma::IsOutputBufferValid)
DFMNW_IMPORT(XMASetOutputBufferValid, apu::xma::SetOutputBufferValid)
DFMNW_IMPORT(XMAGetOutputBufferReadOffset, apu::xma::GetOutputBufferReadOffset)
DFMNW_IMPORT(XMASetOutputBufferReadOffset, apu::xma::SetOutputBufferReadOffset)
DFMNW_IMPORT(XMAGetOutputBufferWriteOffset, apu::xma::GetOutputBufferWriteOffset)
DFMNW_IMPORT(XMAEnableContext, apu::xma::EnableContext)
DFMNW_IMPORT(XMADisableContext, apu::xma::DisableContext)
