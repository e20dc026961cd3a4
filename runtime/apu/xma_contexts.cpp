/*
 * Keeps the table of guest XMA contexts and decodes them on the calling thread. Creation allocates
 * the guest block on first use and hands out slots, initialisation fills a context's words from
 * the game's record, and a decode moves frames from the input packets through a host staging
 * buffer into the game's ring. What the guest words cannot hold, such as blocks still waiting for
 * ring space, lives in a HostRecord under the same index. Create, release, initialise and decode
 * take one mutex that is not recursive, so the helpers they call must not lock it.
 */
#include "runtime/apu/xma_contexts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/clock.h"
#include "runtime/apu/xma_ffmpeg.h"
#include "runtime/apu/xma_parser.h"
#include "runtime/cpu/guest_thread.h"
#include "runtime/kernel/imports_memory.h"
#include "runtime/kernel/page_heap.h"

namespace apu::xma {
namespace {

constexpr uint32_t kNoMemory = 0xC0000017;
constexpr uint32_t kPageReadWrite = 0x04;
constexpr uint32_t kInitRecordBytes = 55;
constexpr unsigned kMaxLoopLines = 32;

struct HostRecord {
  bool in_use = false;
  // Room for a stereo frame: 2 channels of 512 samples at 2 bytes, which is 2,048 bytes or eight
  // ring blocks.
  uint8_t staging[2 * kSamplesPerFrame * 2] = {};
  uint32_t subframes = 0;  // of the staged frame
  // Blocks of the staged frame still to be copied to the ring; they outlast a call when the ring
  // fills up.
  uint32_t pending = 0;
  uint32_t loop_limit = 0;  // 0: none
  bool just_looped = false;
  bool undo_set = false;
  uint32_t undo_write = 0;
  uint32_t undo_read = 0;
  uint64_t frames = 0;
};

struct State {
  std::mutex mutex;
  uint32_t block = 0;
  HostRecord hosts[kContextCount];
  Statistics stats;
  ParserCounts parser;  // added into stats as they happen
  std::unique_ptr<FrameDecoder> ffmpeg;
  FrameDecoder* decoder_override = nullptr;
  const Switches* switches_override = nullptr;
  bool monitor_allowed = true;
  int64_t (*clock)() = nullptr;
  unsigned loop_lines = 0;
  uint32_t polls[kContextCount] = {};
  int64_t poll_window_start = 0;
  bool poll_window_open = false;
  // Scratch shared by all contexts, filled by FindFrame and used until the end of that pass, which
  // the mutex makes possible.
  uint8_t frame_bits[kFrameBitBytes] = {};
  uint8_t packets[2][kSyntheticPacketBytes] = {};
};

State& GetState() {
  static State* state = new State;  // lives for the run: guest threads may call at exit
  return *state;
}

Switches ReadSwitches() {
  Switches switches;
  const char* xma = std::getenv("DFMNW_XMA");
  switches.xma2 = xma != nullptr && xma[0] == '2';
  const char* silent = std::getenv("DFMNW_XMA_SILENT");
  switches.silent = silent != nullptr && std::strcmp(silent, "1") == 0;
  switches.log = std::getenv("DFMNW_XMA_LOG") != nullptr;
  switches.stats = std::getenv("DFMNW_XMA_STATS") != nullptr;
  const char* which = std::getenv("DFMNW_XMA_LOG_CTX");
  if (which != nullptr) {
    switches.log_context = which[0] == 's' ? Switches::kTraceStereo : std::atoi(which);
  }
  return switches;
}

int64_t Now() {
  State& state = GetState();
  return state.clock != nullptr ? state.clock() : platform::MonotonicNs();
}

FrameDecoder& Decoder() {
  State& state = GetState();
  if (state.decoder_override != nullptr) return *state.decoder_override;
  if (!state.ffmpeg) state.ffmpeg = MakeFfmpegDecoder(GetSwitches().xma2);
  return *state.ffmpeg;
}

void ClearHost(HostRecord& host) { host = HostRecord{}; }

void TakeParserCounts(State& state) {
  state.stats.skipped += state.parser.skipped;
  state.stats.loops += state.parser.loops;
  state.stats.split_waits += state.parser.split_waits;
  state.parser = {};
}

uint32_t LoadInit(uint32_t init, uint32_t offset) {
  return kernel::LoadBig32(kernel::HostAddress(init + offset));
}
uint8_t LoadInitByte(uint32_t init, uint32_t offset) { return *kernel::HostAddress(init + offset); }

// Decodes the found frame into the context's staging buffer.
void DecodeFrame(State& state, unsigned index, const Words& c, const FoundFrame& frame) {
  HostRecord& host = state.hosts[index];
  const unsigned channels = Stereo(c) ? 2 : 1;
  // Clears the previous frame first, so a decode that is skipped or delivers nothing plays as
  // silence. Frame and ring still advance then, which keeps the game's buffers moving.
  std::memset(host.staging, 0, channels * kSamplesPerFrame * 2);
  ++host.frames;
  ++state.stats.frames;
  bool sound = false;
  if (!GetSwitches().silent) {
    DecodeRequest request;
    request.context = index;
    request.rate = kSampleRates[RateIndex(c)];
    request.channels = channels;
    request.packet_count = BuildSyntheticPackets(state.frame_bits, frame.bits, state.packets);
    request.packets[0] = state.packets[0];
    request.packets[1] = state.packets[1];
    request.pcm = host.staging;
    sound = Decoder().Decode(request);
  }
  if (!sound) ++state.stats.silent;
}

// The ring and word merge: the game's block count, packet counts and valid bits stay, except
// that a buffer used up here is cleared; output valid is only ever cleared.
void StoreBack(uint32_t address, const Words& c, const bool input_at_start[2]) {
  // Read afresh because the game may have changed the words during the decode; storing the copy
  // taken at the start would wipe that out.
  Words game = LoadWords(address);
  uint32_t word0 = game.w[0];
  PutBits(word0, 27, 5, WriteOffset(c));
  PutBits(word0, 12, 8, LoopCount(c));
  for (unsigned buffer = 0; buffer < 2; ++buffer) {
    // A buffer that was not valid at the start may have been handed over meanwhile, so its bit is
    // left alone.
    if (input_at_start[buffer] && !InputValid(c, buffer)) PutBits(word0, 20 + buffer, 1, 0);
  }
  uint32_t word1 = game.w[1];
  if (!OutputValid(c)) PutBits(word1, 31, 1, 0);
  uint32_t word2 = game.w[2];
  PutBits(word2, 0, 26, ReadOffset(c));
  uint32_t word4 = game.w[4];
  PutBits(word4, 31, 1, CurrentBuffer(c));
  kernel::StoreBig32(kernel::HostAddress(address), word0);
  kernel::StoreBig32(kernel::HostAddress(address + 4), word1);
  kernel::StoreBig32(kernel::HostAddress(address + 8), word2);
  kernel::StoreBig32(kernel::HostAddress(address + 16), word4);
}

// Each pass first empties the staged frame into the ring, then finds and decodes the next; the
// loop ends when the ring is full, no frame is found or the pass limit is hit. Changes go to the
// copy c and reach the guest through StoreBack, apart from the undo.
void Decode(State& state, unsigned index, uint32_t address) {
  HostRecord& host = state.hosts[index];
  Words c = LoadWords(address);

  const bool has_input = InputValid(c, 0) || InputValid(c, 1);
  if (has_input && host.undo_set) {
    const uint32_t blocks = BlockCount(c);
    const uint32_t w0 = host.undo_write % blocks, r0 = host.undo_read % blocks;
    const uint32_t r = OutputReadOffset(c) % blocks;
    // Restores the rewound write offset if the game has not read past it. With 8 blocks, write 6
    // and read 2, four blocks were waiting: a read offset now at 4 has used two and the rest comes
    // back, while one at 7 has gone five and it does not. Adding the block count keeps the
    // unsigned differences from going below zero.
    if ((blocks + w0 - r0) % blocks >= (blocks + r - r0) % blocks) {
      SetWriteOffset(c, host.undo_write);
      SetOutputValid(c, true);
      // Stored at once because StoreBack can clear output valid but not set it.
      StoreWords(address, c);
      ++state.stats.undone;
    }
    host.undo_set = false;
  }

  if (!OutputValid(c) || OutputAddress(c) == 0) return;
  const uint32_t blocks = BlockCount(c);
  uint32_t write = WriteOffset(c) % blocks;
  const uint32_t read = OutputReadOffset(c) % blocks;
  // Equal offsets mean an empty ring, as a full one is marked by clearing output valid. Otherwise,
  // with 8 blocks, write 6 and read 2 leave (8 + 2 - 6) % 8 = 4 free.
  uint32_t free_blocks = write == read ? blocks : (blocks + read - write) % blocks;
  const uint32_t subframes = Stereo(c) ? 8 : 4;
  const bool input_at_start[2] = {InputValid(c, 0), InputValid(c, 1)};
  bool produced = false;

  // The limit stops the loop when frames yield no blocks, as when a loop's skip reaches its end
  // limit.
  for (uint32_t pass = 0; pass < blocks + 7; ++pass) {
    while (host.pending > 0 && free_blocks > 0) {
      const uint32_t subframe = host.subframes - host.pending;
      if (host.loop_limit != 0 && subframe >= host.loop_limit) {
        host.pending = 0;
        break;
      }
      WritePhysical(OutputAddress(c), write * kRingBlockBytes,
                    host.staging + subframe * kRingBlockBytes, kRingBlockBytes);
      write = (write + 1) % blocks;
      --free_blocks;
      --host.pending;
      produced = true;
    }
    if (host.pending > 0 || free_blocks == 0) break;

    FindState find{false, &host.just_looped, &state.parser};
    FoundFrame frame;
    if (!FindFrame(c, find, state.frame_bits, frame)) break;

    DecodeFrame(state, index, c, frame);
    host.subframes = subframes;
    host.pending = subframes;
    // The frame of a pass that looped ends early: stereo with a subframe end of 1 gives (1 + 1) <<
    // 1 = 4, so blocks 0 to 3 go out and the other four are dropped.
    host.loop_limit = find.looped_this_pass ? (LoopSubframeEnd(c) + 1) << Stereo(c) : 0;
    if (host.just_looped) {
      // The first frame after a loop starts late: a stereo skip of 1 is two blocks, so pending is
      // 6 and copying begins at block 2. A skip covering the whole frame is ignored.
      const uint32_t skip = LoopSubframeSkip(c) << Stereo(c);
      if (skip < subframes) host.pending = subframes - skip;
      host.just_looped = false;
    }
    AdvancePastFrame(c, frame, state.frame_bits);
  }
  TakeParserCounts(state);

  if (input_at_start[0] || input_at_start[1] || produced) {
    SetWriteOffset(c, write);
    // The offsets are equal again now, so output valid has to go or the full ring would look
    // empty.
    if (produced && free_blocks == 0) {
      SetOutputValid(c, false);
      ++state.stats.ring_full;
    }
  } else if (WriteOffset(c) != OutputReadOffset(c)) {
    // Starved: no input at the start and nothing produced, with the offsets still apart. An undo
    // already held is kept, since it has the position from before the first rewind.
    if (!host.undo_set) {
      host.undo_set = true;
      host.undo_write = WriteOffset(c);
      host.undo_read = OutputReadOffset(c);
    }
    SetWriteOffset(c, OutputReadOffset(c));
    SetOutputValid(c, false);
    ++state.stats.starved;
  }
  StoreBack(address, c, input_at_start);
}

// The index the trace prints: counted from the block even for an address off its grid.
int TraceIndex(uint32_t address) {
  const uint32_t block = GetState().block;
  if (block == 0) return -1;
  // Truncates, so an address 96 bytes into the block prints as 1, where ContextIndex answers -1.
  return static_cast<int32_t>(address - block) / static_cast<int32_t>(kContextBytes);
}

bool TraceShows(int index, const Words& c) {
  const Switches& switches = GetSwitches();
  if (!switches.log || index < 0) return false;
  if (switches.log_context == Switches::kTraceFirstFour) return index < 4;
  if (switches.log_context == Switches::kTraceStereo) return Stereo(c);
  return index == switches.log_context;
}

}  // namespace

const Switches& GetSwitches() {
  static const Switches environment = ReadSwitches();
  const Switches* override = GetState().switches_override;
  return override != nullptr ? *override : environment;
}

std::mutex& XmaMutex() { return GetState().mutex; }
uint32_t ContextBlock() { return GetState().block; }
Statistics& Stats() { return GetState().stats; }

int ContextIndex(uint32_t address) {
  const uint32_t block = GetState().block;
  if (block == 0) return -1;
  // Unsigned, so an address below the block wraps to a huge delta and fails the range test.
  const uint32_t delta = address - block;
  if (delta >= kContextBlockBytes || delta % kContextBytes != 0) return -1;
  return static_cast<int>(delta / kContextBytes);
}

HostView ContextHost(unsigned index) {
  const HostRecord& host = GetState().hosts[index];
  return {host.in_use, host.frames};
}

// Called with the mutex held by the entry points here, so it must not lock it.
void TraceCall(const char* name, uint32_t context, uint32_t first, uint32_t second) {
  if (!GetSwitches().log || !kernel::IsGuestRange(context, kContextBytes)) return;
  const Words c = LoadWords(context);
  const int index = TraceIndex(context);
  if (!TraceShows(index, c)) return;
  std::fprintf(stderr,
               "[xma] t%u call %s ctx %d (%08X, %08X) | in0 %u in1 %u cur %u rd %u out %u w %u "
               "r %u\n",
               GuestThread::GetCurrentThreadId(), name, index, first, second, InputValid(c, 0),
               InputValid(c, 1), CurrentBuffer(c), ReadOffset(c), OutputValid(c), WriteOffset(c),
               OutputReadOffset(c));
}

void NotePoll(uint32_t context) {
  if (!GetSwitches().log) return;
  State& state = GetState();
  const int64_t now = Now();
  if (!state.poll_window_open) {
    state.poll_window_open = true;
    state.poll_window_start = now;
  }
  const int index = ContextIndex(context);
  if (index >= 0) ++state.polls[index];
  if (now - state.poll_window_start <= 2'000'000'000) return;
  for (unsigned i = 0; i < kContextCount; ++i) {
    if (state.polls[i] > 20000) {
      std::fprintf(stderr, "[xma] hot poll: ctx %u polled %u times in 2 s\n", i, state.polls[i]);
    }
    state.polls[i] = 0;
  }
  state.poll_window_start = now;
}

void SetDecoderForTesting(FrameDecoder* decoder) { GetState().decoder_override = decoder; }
void SetSwitchesForTesting(const Switches* switches, bool start_monitor) {
  GetState().switches_override = switches;
  GetState().monitor_allowed = switches == nullptr || start_monitor;
}
void SetClockForTesting(int64_t (*clock)()) { GetState().clock = clock; }

// The guest block and the test overrides stay in place.
void ResetForTesting() {
  State& state = GetState();
  std::lock_guard lock(state.mutex);
  state.ffmpeg.reset();  // made again for the switches in force
  for (unsigned i = 0; i < kContextCount; ++i) {
    ClearHost(state.hosts[i]);
    state.polls[i] = 0;
  }
  state.stats = {};
  state.parser = {};
  state.loop_lines = 0;
  state.poll_window_open = false;
  ResetMonitorClock();
}

}  // namespace apu::xma

namespace apu {

using namespace xma;

uint32_t CreateXmaContext(uint32_t out) {
  State& state = GetState();
  std::lock_guard lock(state.mutex);
  ++state.stats.create;
  if (!kernel::IsGuestRange(out, 4)) return kNoMemory;
  // Allocated on the first create and shared by all contexts; after a failure the next create
  // tries again.
  if (state.block == 0) {
    state.block = kernel::PhysicalHeap().Allocate(kContextBlockBytes, 4096,
                                                  kernel::kMemCommit | kernel::kMemReserve,
                                                  kPageReadWrite, true, 0, 0);
    if (state.block == 0) {
      kernel::StoreBig32(kernel::HostAddress(out), 0);
      return kNoMemory;
    }
  }
  for (unsigned i = 0; i < kContextCount; ++i) {
    HostRecord& host = state.hosts[i];
    if (host.in_use) continue;
    // Drops decoder state left under this index, and the words are zeroed before the game learns
    // the address.
    Decoder().Release(i);
    ClearHost(host);
    host.in_use = true;
    const uint32_t address = state.block + i * kContextBytes;
    std::memset(kernel::HostAddress(address), 0, kContextBytes);
    kernel::StoreBig32(kernel::HostAddress(out), address);
    if ((GetSwitches().log || GetSwitches().stats) && state.monitor_allowed) StartMonitorOnce();
    return 0;
  }
  kernel::StoreBig32(kernel::HostAddress(out), 0);
  return kNoMemory;
}

void ReleaseXmaContext(uint32_t context) {
  State& state = GetState();
  std::lock_guard lock(state.mutex);
  ++state.stats.release;
  const int index = ContextIndex(context);
  if (index < 0) return;
  Decoder().Release(index);
  ClearHost(state.hosts[index]);
  std::memset(kernel::HostAddress(context), 0, kContextBytes);
}

void InitializeXmaContext(uint32_t context, uint32_t init) {
  State& state = GetState();
  std::lock_guard lock(state.mutex);
  ++state.stats.init;
  // Checked before anything reads either address, the trace included.
  if (!kernel::IsGuestRange(context, kContextBytes) || !kernel::IsGuestRange(init, kInitRecordBytes)) {
    return;
  }
  TraceCall("XMAInitializeContext", context, LoadInit(init, 4), LoadInit(init, 24) & 31);
  // Valid bits and both ring offsets start at 0, so a decode does nothing until the game sets
  // output valid.
  Words c{};
  // Three packets, a loop count of 2 and 8 ring blocks pack to 3 | 2 << 12 | 8 << 22 = 0x02002003.
  c.w[0] = (LoadInit(init, 4) & 0xFFF) | uint32_t{LoadInitByte(init, 52)} << 12 |
           (LoadInit(init, 24) & 31) << 22;
  c.w[1] = (LoadInit(init, 12) & 0xFFF) | (LoadInitByte(init, 53) & 7u) << 14 |
           (LoadInitByte(init, 54) & 7u) << 17 | (LoadInit(init, 32) & 15) << 20 |
           (LoadInit(init, 40) & 3) << 27 | uint32_t{LoadInit(init, 36) != 0} << 29;
  c.w[2] = LoadInit(init, 16) & 0x3FFFFFF;
  c.w[3] = LoadInit(init, 44) & 0x3FFFFFF;
  c.w[4] = LoadInit(init, 48) & 0x3FFFFFF;
  c.w[5] = kernel::GuestToPhysical(LoadInit(init, 0));
  c.w[6] = kernel::GuestToPhysical(LoadInit(init, 8));
  c.w[7] = kernel::GuestToPhysical(LoadInit(init, 20));
  StoreWords(context, c);
  if (GetSwitches().stats && LoopCount(c) != 0 && state.loop_lines < kMaxLoopLines) {
    ++state.loop_lines;
    std::fprintf(stderr,
                 "[xma] loop via %s: count %u start %u end %u subframe end %u skip %u | in0 %u "
                 "pk, read %u\n",
                 "init", LoopCount(c), LoopStart(c), LoopEnd(c), LoopSubframeEnd(c),
                 LoopSubframeSkip(c), PacketCount(c, 0), ReadOffset(c));
  }
  const int index = ContextIndex(context);
  // A context outside the block has its words set but has no host record to reset.
  if (index < 0) return;
  HostRecord& host = state.hosts[index];
  // Blocks staged from the earlier stream must not run into the new one.
  host.pending = 0;
  host.loop_limit = 0;
  host.just_looped = false;
  host.undo_set = false;
  Decoder().Flush(index);
}

void DecodeXmaContext(uint32_t context) {
  State& state = GetState();
  std::lock_guard lock(state.mutex);
  ++state.stats.enable;
  TraceCall("XMAEnableContext", context, 0, 0);
  const int index = ContextIndex(context);
  if (index < 0) return;
  Decode(state, static_cast<unsigned>(index), context);
}

}  // namespace apu
