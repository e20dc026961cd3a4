#pragma once
// XMA decoder contexts: 320 contexts of the console's layout in one 20,480-byte block of
// physical guest memory (allocated at the first create, never freed), their host records,
// and decoding on the calling guest thread, frame by frame, into each context's output ring.
// One mutex, the XMA mutex, guards everything here; the game reads the ring and writes the
// read offset without it, which is why decoding merges its results into the game's current
// words.
//
// The sixteen XMA imports (xma_imports.cpp) are thin entries over these functions; the
// monitor thread (xma_monitor.cpp) logs what DFMNW_XMA_LOG and DFMNW_XMA_STATS ask for.

#include <cstdint>
#include <mutex>

#include "runtime/apu/xma_context.h"
#include "runtime/apu/xma_decoder.h"

namespace apu {

// XMACreateContext: writes a free context's guest address to `out`; 0, or 0xC0000017 when
// the block can't be allocated or every context is taken (0 is written then).
uint32_t CreateXmaContext(uint32_t out);
void ReleaseXmaContext(uint32_t context);
void InitializeXmaContext(uint32_t context, uint32_t init);
// XMAEnableContext: decodes what the ring has room for.
void DecodeXmaContext(uint32_t context);

}  // namespace apu

namespace apu::xma {

// The switches, read once.
struct Switches {
  bool xma2 = false;    // DFMNW_XMA begins with "2"
  bool silent = false;  // DFMNW_XMA_SILENT is "1"
  bool log = false;     // DFMNW_XMA_LOG is set
  bool stats = false;   // DFMNW_XMA_STATS is set
  int log_context = kTraceFirstFour;  // DFMNW_XMA_LOG_CTX
  static constexpr int kTraceFirstFour = -1;
  static constexpr int kTraceStereo = -2;
};
const Switches& GetSwitches();

struct Statistics {
  uint64_t frames = 0, silent = 0, skipped = 0, loops = 0, ring_full = 0, starved = 0,
           undone = 0, split_waits = 0;
  uint32_t create = 0, release = 0, init = 0, enable = 0, disable = 0, input_valid = 0,
           output_valid = 0;
};

// What a context's host record shows to the monitor.
struct HostView {
  bool in_use = false;
  uint64_t frames = 0;
};

std::mutex& XmaMutex();
// The guest address of the context block, 0 before the first create.
uint32_t ContextBlock();
// The context's index, or -1 for an address that isn't one of the 320 contexts.
int ContextIndex(uint32_t address);
// Under the XMA mutex.
Statistics& Stats();
HostView ContextHost(unsigned index);

// Prints the call-trace line when DFMNW_XMA_LOG asks for this context; under the mutex,
// before the call acts.
void TraceCall(const char* name, uint32_t context, uint32_t first, uint32_t second);
// XMAGetOutputBufferWriteOffset's hot-poll count, under the mutex.
void NotePoll(uint32_t context);

// Starts the monitor thread once per run (from the first create, when a log asks for it).
void StartMonitorOnce();
// One wake of the monitor at host time now_ns (takes the mutex).
void MonitorTick(int64_t now_ns);
// The monitor's clock back to before its first wake (under the mutex).
void ResetMonitorClock();

// Tests: a decoder in place of libavcodec's (null: libavcodec's again), other switches (null:
// the environment's; the monitor thread starts under them only when asked), a host clock, and
// all contexts free with the counts and the monitor's clock at zero (the block stays).
void SetDecoderForTesting(FrameDecoder* decoder);
void SetSwitchesForTesting(const Switches* switches, bool start_monitor = false);
void SetClockForTesting(int64_t (*clock)());
void ResetForTesting();

}  // namespace apu::xma
