#pragma once
// How the command processor describes itself: its part of the hang report, the ring of recent
// packet headers, and dumps of every distinct shader's microcode (DFMNW_DUMP_SHADERS names
// the folder). The texts read the state without locks, so a value may be a frame stale.

#include <cstdint>
#include <string>

namespace gpu {

// The wait in progress (or "Not in a WAIT_REG_MEM."), the frame and ring counts, then the
// recent packets.
std::string DescribeHangState();

// "[gpu] last packets (oldest first):" and a line per type-0 and type-3 entry of the ring.
std::string FormatRecentPackets();
void PrintRecentPackets();

// FNV-1a 64 over the words as they lie in guest memory read as little-endian, starting from
// the basis XOR type: the key the renderer's shader cache uses too.
uint64_t ShaderKey(uint32_t type, const uint32_t* microcode, uint32_t dwordCount);

// Writes the big-endian microcode once per key to "<folder>/vs_<key>.bin" or "ps_...";
// nothing when n is 0 or no folder is set. The folder is read at the first load.
void DumpShader(uint32_t type, const uint32_t* microcode, uint32_t dwordCount);

}  // namespace gpu
