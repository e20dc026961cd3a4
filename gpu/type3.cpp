// Type-3 packets: predication, the opcode table and the handlers of the short commands. Every
// packet leaves the reader just after its last data dword, whatever its handler read.

#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "gpu/diagnostics.h"
#include "gpu/executor.h"
#include "gpu/guest_words.h"
#include "gpu/jobs.h"
#include "gpu/command_processor.h"
#include "gpu/options.h"
#include "gpu/pending_stores.h"
#include "gpu/register_file.h"
#include "gpu/renderer/renderer.h"
#include "gpu/type3_packet.h"
#include "runtime/kernel/memory.h"

namespace gpu {
namespace {

constexpr uint32_t kRegVizQueryLow = 0x0C44;
constexpr uint32_t kRegVizQueryHigh = 0x0C45;
constexpr uint32_t kRegEventType = 0x21F9;
constexpr uint32_t kRegIndexBase = 0x21FA;
constexpr uint32_t kRegIndexSize = 0x21FB;
constexpr uint32_t kRegDrawInitiator = 0x21FC;
constexpr uint32_t kRegZpdAddress = 0x2325;
// A buffer that points at itself would otherwise recurse until the thread's stack ends.
constexpr uint32_t kMaxIndirectDepth = 16;

// Registers the event writes and the draws set in the file and, big-endian, in the mirror,
// without the write path's side effects.
void SetFileAndMirror(uint32_t index, uint32_t value) {
  Registers().values[index] = value;
  kernel::StoreBig32(MirrorWord(index), value);
}

// The modulo keeps a register number taken from a packet inside the file: one past the end wraps
// to a low register.
uint32_t File(uint32_t index) { return Registers().values[index % kRegisterCount]; }

// Bit 0 of the option, read once at the first call; a later change to the option has no effect.
bool BulkRunsOn() {
  static const bool on = ReadCpOpt() & 1;
  return on;
}

// Counts per opcode and prints only at the first, so a stream that repeats one doesn't flood
// stderr. Nothing has to be skipped here, as ExecuteType3 moves the reader on.
void Unhandled(const Type3Packet& packet) {
  uint32_t& count = Executor().unhandled[packet.opcode()];
  if (count++ == 0)
    std::fprintf(stderr, "[gpu] PM4 opcode %02X not handled (skipped, %u dwords)\n", packet.opcode(), packet.dwords);
}

// Writes (old AND p[1]) OR p[2]. Control bits 31 and 30 turn the AND and OR operands from literals
// into register numbers. With old 0x0F, AND 0x0C and OR 0x01 the register gets 0x0D. The result
// goes through WriteRegister, so the write's side effects happen too.
void RegRmw(const Type3Packet& p) {
  const uint32_t control = p[0];
  const uint32_t index = control & 0x1FFF;
  const uint32_t andValue = (control >> 31) & 1 ? File(p[1] & 0x1FFF) : p[1];
  const uint32_t orValue = (control >> 30) & 1 ? File(p[2] & 0x1FFF) : p[2];
  WriteRegister(index, (File(index) & andValue) | orValue);
}

void Draw(const Type3Packet& p) {
  Executor().draws.fetch_add(1, std::memory_order_relaxed);
  // Opcode 0x22 has one dword before the initiator; 0x36 starts with it.
  uint32_t k = p.opcode() == 0x22 ? 1 : 0;
  const uint32_t initiator = p[k++];
  SetFileAndMirror(kRegDrawInitiator, initiator);
  uint32_t base = 0, size = 0;
  // Base and size follow only when bits 6-7 of the initiator are 0. A 4-dword 0x22 packet has k at
  // 2 here, so both fit (2 + 2 <= 4); in a shorter one they stay 0 and the index registers keep
  // their old values.
  if (((initiator >> 6) & 3) == 0 && k + 2 <= p.dwords) {
    base = p[k];
    size = p[k + 1];
    SetFileAndMirror(kRegIndexBase, base);
    SetFileAndMirror(kRegIndexSize, size);
  }
  renderer::Draw(initiator, base, size);
}

// Acts only when bit 8 is set, and then marks the query's bit at once without asking the renderer.
// Id 37 sets bit 5 of the high register. Bits are only added here, never cleared.
void VizQuery(const Type3Packet& p) {
  const uint32_t query = p[0];
  if (((query >> 8) & 1) == 0) return;
  const uint32_t id = query & 0x3F;
  Registers().values[id < 32 ? kRegVizQueryLow : kRegVizQueryHigh] |= 1u << (id & 31);
}

// Opcode 0x27 points at microcode in guest memory; 0x2B carries it after two dwords. Either way
// the words stay big-endian, which is why the copy uses RawAt and not the swapping operator.
void LoadShader(const Type3Packet& p) {
  const uint32_t type = p[0] & 3;
  const uint32_t n = p[1] & 0xFFFF;
  std::vector<uint32_t> copied;
  const uint32_t* microcode = nullptr;
  if (p.opcode() == 0x27) {
    // The mask drops the two type bits, which share this dword with the address, and the top three
    // address bits.
    microcode = reinterpret_cast<const uint32_t*>(PhysicalHost(p[0] & 0x1FFFFFFC));
  } else if (n != 0) {
    // Only the words the packet holds; a larger n leaves the rest zero.
    copied.assign(n, 0);
    const uint32_t held = p.dwords > 2 ? p.dwords - 2 : 0;
    // RawAt doesn't check its index, so the loop stops at the packet's end as well as at n.
    for (uint32_t k = 0; k < n && k < held; ++k) copied[k] = p.RawAt(2 + k);
    microcode = copied.data();
  }
  DumpShader(type, microcode, n);
  // For an inline shader the pointer leads into `copied` and is valid only until this function
  // returns; with n 0 it is null.
  renderer::LoadShader(type, microcode, n);
}

// The packet's values after dword 0 into registers first..: in bulk when the reader's rule
// allows it and they don't wrap, else per register.
void RunFromPacket(const Type3Packet& p, uint32_t first) {
  // Needs at least one data dword, or the subtraction would wrap.
  const uint32_t number = p.dwords - 1;
  // Steps over dword 0, which may be the last in the buffer: with size 4096 and data at 4092, the
  // values start at 0.
  const uint32_t valuesOffset = p.dataOffset + 4 >= p.reader.size ? p.dataOffset + 4 - p.reader.size : p.dataOffset + 4;
  // The bulk copy reads one flat array, so the run must end by the buffer's end; the sum is 64-bit
  // so it can't overflow.
  if (BulkRunAllowedFast(first, number, BulkRunsOn()) && uint64_t{valuesOffset} + 4ull * number <= p.reader.size) {
    CopyRegisterRun(first, reinterpret_cast<const uint32_t*>(p.reader.buffer + valuesOffset), number);
    return;
  }
  for (uint32_t k = 0; k < number; ++k) WriteRegister(first + k, p[1 + k]);
}

// First register of each constant kind, indexed by bits 16-23 of the index word. Kind 1 with
// offset 6 gives 0x4806.
constexpr uint32_t kConstantBases[5] = {0x4000, 0x4800, 0x4900, 0x4908, 0x2000};

// Opcode 0x2D holds an index word and then the values; 0x2F holds a source address, the index word
// and a count, and takes the values from guest memory.
void ConstantRun(const Type3Packet& p) {
  const bool fromMemory = p.opcode() == 0x2F;
  const uint32_t indexWord = fromMemory ? p[1] : p[0];
  const uint32_t kind = (indexWord >> 16) & 0xFF;
  // Keeps the lookup inside the five-entry table; a packet of another kind is dropped.
  if (kind >= 5) return;
  const uint32_t first = kConstantBases[kind] + (indexWord & 0x7FF);
  if (fromMemory) {
    const uint32_t source = p[0] & kPhysicalMask;
    const uint32_t number = p[2] & 0xFFF;
    if (BulkRunAllowedFast(first, number, BulkRunsOn())) {
      CopyRegisterRun(first, reinterpret_cast<const uint32_t*>(PhysicalHost(source)), number);
      return;
    }
    // Masks each address anew, so a run past the top of physical memory goes on at its start.
    for (uint32_t k = 0; k < number; ++k)
      WriteRegister(first + k, kernel::LoadBig32(PhysicalHost((source + 4 * k) & kPhysicalMask)));
    return;
  }
  RunFromPacket(p, first);
}

// Here the low 16 bits of dword 0 are the register number itself, with no base from the table.
void RegisterRun(const Type3Packet& p) { RunFromPacket(p, p[0] & 0xFFFF); }

// Dword 0 is the address and the rest are values, queued in host order. Up to 64 go through the
// stack, which spares a heap allocation.
void MemWrite(const Type3Packet& p) {
  uint32_t values[64];
  const uint32_t number = p.dwords - 1;
  if (number <= 64) {
    for (uint32_t k = 0; k < number; ++k) values[k] = p[1 + k];
    QueueStores(p[0], std::span<const uint32_t>(values, number));
    return;
  }
  std::vector<uint32_t> many(number);
  for (uint32_t k = 0; k < number; ++k) many[k] = p[1 + k];
  QueueStores(p[0], many);
}

// Tests once and doesn't wait. Control bit 4 picks memory or a register as the source p[1], whose
// value is masked with p[3] and compared with p[2]; bit 8 picks memory or a register as the target
// p[4] for p[5].
void CondWrite(const Type3Packet& p) {
  const uint32_t control = p[0];
  uint32_t value;
  if ((control >> 4) & 1) {
    // A store still waiting for the GPU is what the memory will hold, as WAIT_REG_MEM sees it.
    const FoundStore pending = SelfWaitsOn() ? FindPendingStore(p[1]) : FoundStore{};
    value = pending.found ? pending.value : ReadGuestWord(p[1]);
  } else {
    value = File(p[1]);
  }
  if (!CompareWaitValue(control, value & p[3], p[2])) return;
  if ((control >> 8) & 1) {
    QueueStore(p[4], p[5]);
  } else {
    WriteRegister(p[4], p[5]);
  }
}

// Runs the nested buffer to its end with a reader of its own, so the outer one resumes after this
// packet. The depth is shared by all nesting levels and must go back down after each run.
void IndirectBuffer(const Type3Packet& p, PPCContext& context) {
  ExecutorState& state = Executor();
  if (state.indirectDepth >= kMaxIndirectDepth) {
    static bool reported = false;
    if (!reported) {
      reported = true;
      std::fprintf(stderr, "[gpu] INDIRECT_BUFFER nested deeper than %u: skipped\n", kMaxIndirectDepth);
    }
    return;
  }
  const uint32_t dwords = p[1] & 0xFFFFF;
  Reader nested = Reader::ForIndirectBuffer(PhysicalHost(p[0]), dwords);
  ++state.indirectDepth;
  nested.ExecutePackets(context);
  --state.indirectDepth;
}

// Prints each address once, beside the ring's write-back address for comparison.
void NoteD3dWait(uint32_t address) {
  static std::unordered_set<uint32_t> seen;
  if (!seen.insert(address).second) return;
  std::fprintf(stderr, "[d3dwait] EVENT_WRITE_SHD fence address %08X (read pointer write-back %08X)\n", address,
               Ring().writeBackAddress.load());
}

// Every event write records its type first; opcode 0x46 does nothing more.
void EventWrite(const Type3Packet& p) {
  SetFileAndMirror(kRegEventType, p[0] & 0x3F);
  switch (p.opcode()) {
    case 0x58: {
      // Bit 31 asks for the running event count, which swaps and vblanks advance, in place of the
      // packet's own value.
      const uint32_t value = (p[0] >> 31) & 1 ? EventCounter.load() : p[2];
      QueueStore(p[1], value);
      if (LogD3dWaitOn()) NoteD3dWait(p[1]);
      break;
    }
    case 0x5A: renderer::RunWhenGpuDone(ExtentsJob{p[1]}); break;
    case 0x5B: {
      // The report address comes from a register set earlier, not from this packet; 0 means there
      // is nowhere to report.
      const uint32_t address = File(kRegZpdAddress);
      if (address == 0) break;
      if (const uint32_t samples = OcclusionFakeSamples()) {
        // Only a 64-byte aligned address gets the fake count: 0x1000 does, 0x1020 gets the zero
        // job.
        if ((address & 0x3F) == 0) {
          renderer::RunWhenGpuDone(FakeOcclusionJob{address, samples});
        } else {
          renderer::RunWhenGpuDone(ZeroOcclusionJob{address});
        }
      } else if (!renderer::ReportZpd(address)) {
        renderer::RunWhenGpuDone(ZeroOcclusionJob{address});
      }
      break;
    }
    default: break;
  }
}

void SetLow(uint64_t& value, uint32_t low) { value = (value & 0xFFFFFFFF00000000ull) | low; }
void SetHigh(uint64_t& value, uint32_t high) { value = (value & 0xFFFFFFFFull) | (uint64_t{high} << 32); }

// Called only for packets that passed predication. The bin mask and select are set whole by 0x50
// and 0x51, high dword first, or by halves through 0x60 to 0x63.
void Dispatch(const Type3Packet& p, PPCContext& context) {
  ExecutorState& state = Executor();
  switch (p.opcode()) {
    case 0x10:  // NOP
    case 0x26:  // WAIT_FOR_IDLE
    case 0x3B:  // INVALIDATE_STATE
    case 0x48:  // ME_INIT
    case 0x5E:  // CONTEXT_UPDATE
      return;
    case 0x21: return RegRmw(p);
    case 0x22:
    case 0x36: return Draw(p);
    case 0x23: return VizQuery(p);
    case 0x27:
    case 0x2B: return LoadShader(p);
    case 0x2D:
    case 0x2F: return ConstantRun(p);
    case 0x37:
    case 0x3F: return IndirectBuffer(p, context);
    case 0x3C: return ExecuteWaitRegMem(p);
    case 0x3D: return MemWrite(p);
    case 0x3E: return QueueStore(p[1], File(p[0]));
    case 0x45: return CondWrite(p);
    case 0x46:
    case 0x58:
    case 0x5A:
    case 0x5B: return EventWrite(p);
    case 0x50: state.binMask = (uint64_t{p[0]} << 32) | p[1]; return;
    case 0x51: state.binSelect = (uint64_t{p[0]} << 32) | p[1]; return;
    // Waits for the GPU, so the guest isn't interrupted ahead of the work it queued before this
    // packet.
    case 0x54: return renderer::RunWhenGpuDone(InterruptJob{p[0]});
    case 0x55:
    case 0x56: return RegisterRun(p);
    case 0x60: return SetLow(state.binMask, p[0]);
    case 0x61: return SetHigh(state.binMask, p[0]);
    case 0x62: return SetLow(state.binSelect, p[0]);
    case 0x63: return SetHigh(state.binSelect, p[0]);
    case 0x64: return ExecuteSwap(p);
    default: return Unhandled(p);
  }
}

}  // namespace

uint32_t Type3Packet::RawAt(uint32_t k) const {
  // A packet is shorter than its buffer, so one subtraction wraps it (no division per dword).
  uint64_t at = uint64_t{dataOffset} + 4ull * k;
  // With size 4096 and data at 4088, dword 3 lies at 4100 - 4096 = 4.
  if (at >= reader.size) at -= reader.size;
  uint32_t word;
  std::memcpy(&word, reader.buffer + at, 4);
  return word;
}

// On entry the read offset is at the first data dword. The end is worked out before the handler
// runs: 3 dwords from 4092 in a 4096-byte buffer end at 8.
void ExecuteType3(Reader& reader, uint32_t header, PPCContext& context) {
  const Type3Packet packet{reader, header, reader.readOffset, pm4::DataDwords(header)};
  uint64_t end = uint64_t{reader.readOffset} + 4ull * packet.dwords;
  if (end >= reader.size) end -= reader.size;
  const uint32_t after = static_cast<uint32_t>(end);
  const ExecutorState& state = Executor();
  // A predicated packet runs only while mask and select share a bit; a predicated swap is dropped
  // whatever they hold.
  const bool skipped =
      pm4::Type3Predicated(header) && (packet.opcode() == 0x64 || (state.binMask & state.binSelect) == 0);
  if (!skipped) Dispatch(packet, context);
  reader.readOffset = after;
}

}  // namespace gpu
