// xma_packets: writes an XMA packet stream of frames of given bit lengths.
//   xma_packets --frames 6000x10 --out stream.bin
//   xma_packets --frames 6000x10 --cpp table.cpp --name kStream
// --cpp writes a C++ table: the packets' bytes, the packet count and every frame's start bit.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/xma_packets/xma_packets.h"

namespace {

// Returns the exit status for bad arguments, 2; a failed write gives 1.
int Usage() {
  std::fprintf(stderr,
               "usage: xma_packets --frames <bits[xcount],...> (--out <file> | --cpp <file> "
               "--name <identifier>)\n");
  return 2;
}

bool WriteRaw(const std::string& path, const xma_packets::Stream& stream) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = std::fwrite(stream.bytes.data(), 1, stream.bytes.size(), file) == stream.bytes.size();
  // fclose comes first so the file is closed even after a short write. Its result counts because
  // buffered bytes may fail to reach the disk only then.
  return std::fclose(file) == 0 && ok;
}

// Emits three definitions with the name as their prefix: kStream gives kStream, kStreamPackets and
// kStreamFrameStarts. The extern is needed because a const at namespace scope is otherwise local
// to its own source file.
bool WriteTable(const std::string& path, const std::string& name,
                const xma_packets::Stream& stream) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  std::fprintf(file, "// Written by tools/xma_packets at build time.\n#include <cstdint>\n\n");
  std::fprintf(file, "extern const uint8_t %s[%zu] = {", name.c_str(), stream.bytes.size());
  for (size_t i = 0; i < stream.bytes.size(); ++i) {
    std::fprintf(file, "%s0x%02X,", i % 16 == 0 ? "\n  " : " ", stream.bytes[i]);
  }
  std::fprintf(file, "\n};\nextern const uint32_t %sPackets = %u;\n", name.c_str(),
               stream.packets());
  std::fprintf(file, "extern const uint32_t %sFrameStarts[%zu] = {", name.c_str(),
               stream.frames.size());
  for (size_t i = 0; i < stream.frames.size(); ++i) {
    std::fprintf(file, "%s%u,", i % 8 == 0 ? "\n  " : " ", stream.frames[i].start_bit);
  }
  std::fprintf(file, "\n};\n");
  return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string frames_text, out, cpp, name;
  // Options come in pairs, and a repeated one overrides the earlier. A lone last argument isn't
  // visited here; the parity test below rejects it, since argc counts the program name and is odd
  // for whole pairs (--frames 6000x10 --out stream.bin gives 5).
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--frames") == 0) {
      frames_text = argv[i + 1];
    } else if (std::strcmp(argv[i], "--out") == 0) {
      out = argv[i + 1];
    } else if (std::strcmp(argv[i], "--cpp") == 0) {
      cpp = argv[i + 1];
    } else if (std::strcmp(argv[i], "--name") == 0) {
      name = argv[i + 1];
    } else {
      return Usage();
    }
  }
  std::vector<uint32_t> frames;
  if (argc % 2 == 0 || !xma_packets::ParseFrameList(frames_text, frames)) return Usage();
  // Equal emptiness means both outputs or neither were given; exactly one is required.
  if (out.empty() == cpp.empty() || (!cpp.empty() && name.empty())) return Usage();
  // ParseFrameList has already held the lengths to the range that WriteFrames asserts.
  const xma_packets::Stream stream = xma_packets::WriteFrames(frames);
  const bool ok = out.empty() ? WriteTable(cpp, name, stream) : WriteRaw(out, stream);
  if (!ok) {
    std::fprintf(stderr, "xma_packets: can't write %s\n", (out.empty() ? cpp : out).c_str());
    return 1;
  }
  return 0;
}
